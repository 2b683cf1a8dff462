// The NLS environment record, the process-wide object table and the loading
// of objects on first use.
//
// Invariants (under the global NLS lock; shared_ok asserts the first where
// the shared state changes):
//   - slxlobj is NULL exactly when slxlobc is 0 (no shared table, or one
//     forgotten by lxlfterm(NULL)); otherwise slxlobj is a live table that
//     slxlobc environments and lxlinit callers refer to;
//   - a live table has its boot block's count of slots, slot 0 the boot
//     block; slot i is NULL or the object of boot entry i; a slot goes from
//     NULL to its object once, under the lock, and is cleared only when the
//     whole table is released (lxdunld).
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "lxf.h"
#include "lxl.h"
#include "lxlint.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(lxglo) == 60 && offsetof(lxglo, status) == 28 && offsetof(lxglo, carry) == 43);
#else
static_assert(sizeof(lxglo) == 88 && offsetof(lxglo, status) == 56 && offsetof(lxglo, carry) == 71);
#endif
static_assert(offsetof(lxglo, repmark) == offsetof(lxglo, status) + 4);
static_assert(offsetof(lxglo, csnext) == offsetof(lxglo, status) + 14);
static_assert(sizeof(lxgcarry) == 16);

extern "C" {
// The shared table, its reference count and the loader block behind them. lxlfterm(NULL) resets
// all three without unloading anything.
lxlobj *slxlobj = nullptr;
lxldcb *slxlcbk = nullptr;
uintptr_t slxlobc = 0;
}

namespace {

// Resets every per-call result field but leaves ldcb, table and objtab alone, so lxinitc and
// lxGetGloPtr can clear a record before or after wiring its table.
void clear_results(lxglo *glo) {
  glo->nbytes = 0;
  glo->nbytes2 = 0;
  glo->status = 0;
  glo->repmark = 0;
  glo->csid[0] = glo->csid[1] = 0;
  glo->csidx[0] = glo->csidx[1] = 0;
  glo->csnext = 0;
  glo->carry.src_shift = glo->carry.dst_shift = 0;
  glo->carry.ncarried = glo->carry.npending = 0;
}

// Adds one reference rather than setting the count to 1. So a caller that shares the table already
// in slxlobj counts it again.
void make_shared(lxldcb *block, lxlobj *table) {
  slxlcbk = block;
  slxlobj = table;
  ++slxlobc;
}

[[maybe_unused]] bool shared_ok() { return (slxlobj == nullptr) == (slxlobc == 0); }

// The lxd2022arr objects are put into slots by lxlinit but never come from the loader. lxdunld
// therefore skips them.
bool is_static(const lxnlsobj *obj) {
  for (const lxnlsobj *s : lxd2022arr)
    if (obj == s) return true;
  return false;
}

// Falls back to the compiled-in table, with a null block meaning lxldcbk. Status is LXS_BUILTIN on
// success, or LXS_NOMEM with NULL when lxlinid fails.
lxlobj *fallback(lxldcb *block, int share, uint32_t *status) {
  *status = LXS_BUILTIN;
  lxlobj *t = lxlinid(block ? block : &lxldcbk);
  if (!t) {
    *status = LXS_NOMEM;
    return nullptr;
  }
  if (share) make_shared(block ? block : &lxldcbk, t);
  return t;
}

}  // namespace

extern "C" {

// Block priority is the caller's block, then the shared block, then a new one from lxldini. Table
// priority is the caller's table, then the shared table, then a new shared table from lxlinit.
lxglo *lxinitc(lxglo *glo, lxlobj *table, lxldcb *block, int share) {
  clear_results(glo);
  lxlglock();
  bool chosen = true;  // given or defaulted, not taken from the shared state
  if (!block && slxlcbk) {
    block = slxlcbk;
    chosen = false;
  } else if (!block) {
    block = lxldini(nullptr, nullptr);
  }
  // Only a block the caller gave or lxldini made is published. One taken from slxlcbk already is
  // the shared block.
  if (chosen && share) slxlcbk = block;
  glo->ldcb = block;
  if (table) {
    glo->table = table;
    // A table handed in for sharing becomes the shared one only when no
    // other shared table is live.
    if (share && (slxlobc == 0 || slxlobj == table)) {
      // A table that is already shared keeps its count, so this environment adds no reference. A
      // newly adopted table starts at 1.
      slxlobj = table;
      if (slxlobc == 0) slxlobc = 1;
    }
  } else if (slxlobj) {
    // Borrowing the shared table does not raise slxlobc.
    glo->table = slxlobj;
  } else {
    // Here slxlobj is NULL, so by the invariant slxlobc is 0 and lxlinit builds a new shared
    // table.
    glo->table = lxlinit(glo->ldcb, 1, &glo->status);
  }
  // objtab points at the record's own table field. Lookups through it therefore see later changes
  // to glo->table, including lxlfterm clearing it.
  glo->objtab = &glo->table;
  assert(shared_ok());
  lxlgunlock();
  return glo;
}

// Apart from the fallbacks, only a failed slot-array allocation returns NULL (status LXS_NOMEM).
lxlobj *lxlinit(lxldcb *block, int share, uint32_t *status) {
  lxlglock();
  *status = 0;
  lxlobj *result = nullptr;
  // The do/while(false) lets every outcome break out to the single unlock.
  do {
    if (slxlfvinit() != 0) {
      result = fallback(block, share, status);
      break;
    }
    if (share && slxlobc) {
      ++slxlobc;
      result = slxlobj;
      break;
    }
    lxldcb *b = block ? block : &lxldcbk;
    b->loadboot_ctx = b;
    char name[512];
    // The boot block is tried under lxfgnb's name for kind 2, then kind 1, and loadboot gets 0 or
    // 1 to tell the attempts apart.
    lxfgnb(2, name, sizeof name);
    lxboot *boot = b->loadboot(b->loadboot_ctx, name, 0);
    if (!boot) {
      lxfgnb(1, name, sizeof name);
      boot = b->loadboot(b->loadboot_ctx, name, 1);
    }
    if (!boot) {
      result = fallback(block, share, status);
      break;
    }
    // A boot block that is rejected goes back to freeboot, if set, before the fallback.
    if (boot->magic != LX_BOOTMAGIC || boot->version < LX_MINVERSION) {
      if (b->freeboot) b->freeboot(b->freeboot_ctx, boot);
      result = fallback(block, share, status);
      break;
    }
    // There is one zeroed pointer per boot entry. Every slot except the boot block and the
    // ISO-2022 objects is loaded on first use by lxdgetobj.
    lxlobj *t = (lxlobj *)b->alloc(b->alloc_ctx, sizeof(lxnlsobj *) * boot->count);
    if (!t) {
      if (b->freeboot) b->freeboot(b->freeboot_ctx, boot);
      *status = LXS_NOMEM;
      break;
    }
    std::memset((void *)t, 0, sizeof(lxnlsobj *) * boot->count);
    lxlsetslot(t, 0, (lxnlsobj *)boot);
    // Static object i goes to the slot of charset id LXCS_ISO2022JP - i; for example, i = 1 uses
    // id LXCS_ISO2022JP - 1. A result of 0 from lxlcsbyid means the id is absent, since slot 0 is
    // the boot block.
    for (unsigned i = 0; i < sizeof lxd2022arr / sizeof lxd2022arr[0]; ++i) {
      unsigned at = lxlcsbyid(boot, (uint16_t)(LXCS_ISO2022JP - i));
      if (at) lxlsetslot(t, at, (lxnlsobj *)lxd2022arr[i]);
    }
    bool ok = true;
    // Every type from LX_TLANG to LX_TCS needs a non-empty range whose first entry has id 1. Any
    // failure unloads the table, boot block included, and falls back.
    for (unsigned ty = LX_TLANG; ty <= LX_TCS && ok; ++ty)
      ok = boot->first[ty] < boot->first[ty + 1] && lxbootent(boot, boot->first[ty])->id == 1;
    if (!ok) {
      lxdunld(b, t);
      result = fallback(block, share, status);
      break;
    }
    if (share) make_shared(b, t);
    slxdfsync(boot);
    result = t;
  } while (false);
  assert(shared_ok() && (!result || lxlslot(result, 0)));
  lxlgunlock();
  return result;
}

// The boot block is copied and flagged LX_BOOT_BUILTIN, so lxdunld releases everything through
// block->free. Only the first language, territory and charset slots get copies; the other slots
// stay NULL.
lxlobj *lxlinid(lxldcb *block) {
  const lxboot *src = lxdlbot;
  lxboot *boot = (lxboot *)block->alloc(block->alloc_ctx, lxdlbotsz);
  if (!boot) return nullptr;
  std::memcpy(boot, src, lxdlbotsz);
  boot->flags |= LX_BOOT_BUILTIN;
  lxlobj *t = (lxlobj *)block->alloc(block->alloc_ctx, sizeof(lxnlsobj *) * boot->count);
  if (!t) {
    if (block->free) block->free(block->free_ctx, boot);
    return nullptr;
  }
  std::memset((void *)t, 0, sizeof(lxnlsobj *) * boot->count);
  lxlsetslot(t, 0, (lxnlsobj *)boot);
  struct {
    unsigned type;
    const lxnlsobj *obj;
    uint32_t size;
  } const objs[] = {{LX_TLANG, lxdllan, lxdllansz}, {LX_TTERR, lxdlter, lxdltersz},
                    {LX_TCS, lxdlchr, lxdlchrsz}};
  for (auto &o : objs) {
    void *copy = block->alloc(block->alloc_ctx, o.size);
    if (!copy) {
      // The builtin flag makes lxdunld free the copies placed so far, the array and the boot
      // block.
      lxdunld(block, t);
      return nullptr;
    }
    std::memcpy(copy, o.obj, o.size);
    lxlsetslot(t, boot->first[o.type], (lxnlsobj *)copy);
  }
  return t;
}

// Slots are released from count-1 down to 1, then the array, then the boot block. The result is
// LXS_FREEFAIL if any release call failed, else 0. A NULL table returns 0.
uint32_t lxdunld(lxldcb *block, lxlobj *table) {
  if (!table) return 0;
  lxboot *boot = (lxboot *)lxlslot(table, 0);
  unsigned count = boot ? boot->count : 1;
  bool failed = false;
  if (boot && (boot->flags & LX_BOOT_BUILTIN)) {
    // A builtin table with no free callback is left as it is, and success is reported.
    if (!block->free) return 0;
    for (unsigned i = count - 1; i >= 1; --i) {
      lxnlsobj *obj = lxlslot(table, i);
      if (obj && !is_static(obj)) {
        // The slot is cleared before its object is freed.
        lxlsetslot(table, i, nullptr);
        if (!block->free(block->free_ctx, obj)) failed = true;
      }
    }
    if (!block->free(block->free_ctx, table)) failed = true;
    if (!block->free(block->free_ctx, boot)) failed = true;
    return failed ? LXS_FREEFAIL : 0;
  }
  // Each loaded object goes to unload with its slot's address. With count 1 there is only the boot
  // block.
  if (count > 1 && block->unload) {
    block->unload_ctx = block;
    for (unsigned i = count - 1; i >= 1; --i) {
      lxnlsobj *obj = lxlslot(table, i);
      if (obj && !is_static(obj) && !block->unload(block->unload_ctx, &lxlslots(table)[i]))
        failed = true;
    }
  }
  if (block->free && !block->free(block->free_ctx, table)) failed = true;
  if (boot && block->freeboot && !block->freeboot(block->freeboot_ctx, boot)) failed = true;
  return failed ? LXS_FREEFAIL : 0;
}

// Without NULL, unloads the environment's table and stores a failure in glo->status. If that table
// is the shared one, the shared state is cleared whatever the count. Always returns 1.
int lxlfterm(lxglo *glo) {
  if (!glo) {
    slxlobj = nullptr;
    slxlobc = 0;
    slxlcbk = nullptr;
    return 1;
  }
  glo->status = 0;
  lxlobj *t = glo->table;
  if (!t) return 1;
  uint32_t r = lxdunld(glo->ldcb ? glo->ldcb : &lxldcbk, t);
  if (r) glo->status = r;
  if (t == slxlobj) {
    slxlobj = nullptr;
    slxlobc = 0;
    slxlcbk = nullptr;
  }
  glo->table = nullptr;
  assert(shared_ok());
  return 1;
}

// lxlinit with share 1 counts one reference. The record is then wired with share 0, so lxinitc
// adds no second reference.
lxglo *lxlownenv(lxldcb *block) {
  uint32_t status = 0;
  lxlobj *table = lxlinit(nullptr, 1, &status);
  if (!table) return nullptr;
  auto g = static_cast<lxglo *>(std::calloc(1, sizeof(lxglo)));
  if (!g) {
    // The table's reference goes back through a transient environment.
    lxglo tmp{};
    lxinitc(&tmp, table, nullptr, 0);
    lxlterm(&tmp);
    return nullptr;
  }
  return lxinitc(g, table, block, 0);
}

// With slxlobc 2 and two environments on the shared table, the first call leaves 1 and the second
// unloads it. A table other than the shared one is unloaded at once. With a count of 0 nothing is
// unloaded.
int lxlterm(lxglo *glo) {
  lxlglock();
  bool freed = false;
  if (slxlobc != 0) {
    if (glo->table == slxlobj) {
      if (--slxlobc == 0) {
        lxlfterm(glo);
        freed = true;
      }
    } else {
      lxlfterm(glo);
      freed = true;
    }
  }
  if (!freed) glo->status = 0;
  assert(shared_ok());
  lxlgunlock();
  return 1;
}

// With out NULL this returns the owner itself. Otherwise out shares the owner's block and current
// table, but its objtab points to its own field.
lxglo *lxGetGloPtr(const lxlangid *handle, lxglo *out) {
  lxglo *owner = handle->owner;
  if (!out) return owner;
  out->ldcb = owner->ldcb;
  out->table = owner->objtab ? *owner->objtab : owner->table;
  out->objtab = &out->table;
  clear_results(out);
  return out;
}

// The slot is read without the lock, because slots only go from NULL to an object. An empty slot
// is reread under the lock before loading. Index 0 or an index at or past count gives LXS_NOLOAD.
lxnlsobj *lxdgetobj(unsigned index, unsigned type, lxglo *glo) {
  index &= 0xFFFF;
  lxlobj *t = glo->objtab ? *glo->objtab : nullptr;
  const lxboot *boot = t ? (const lxboot *)lxlslot(t, 0) : nullptr;
  if (!boot || index == 0 || index >= boot->count) {
    glo->status = LXS_NOLOAD;
    return nullptr;
  }
  lxnlsobj *obj = lxlslot(t, index);
  if (obj) return obj;
  lxlglock();
  obj = lxlslot(t, index);
  // The object is read back from the slot, so a load that reports success without filling it
  // yields NULL.
  if (!obj && lxdlobj(index, type, glo)) obj = lxlslot(t, index);
  lxlgunlock();
  return obj;
}

// Expects a valid objtab, boot block and index, which lxdgetobj checks. The load callback gets the
// file name built from the type and the entry's id.
int lxdlobj(unsigned index, unsigned type, lxglo *glo) {
  lxlobj *t = *glo->objtab;
  const lxboot *boot = (const lxboot *)lxlslot(t, 0);
  char name[512];
  lxfgno(type, lxbootent(boot, index)->id, name, sizeof name);
  lxldcb *b = glo->ldcb ? glo->ldcb : &lxldcbk;
  b->load_ctx = b;
  b->unload_ctx = b;
  if (!b->load(b->load_ctx, name, t, index)) {
    glo->status = LXS_NOLOAD;
    return 0;
  }
  return 1;
}

}  // extern "C"
