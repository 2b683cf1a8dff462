// The realm service's Solaris layer: set-up, segments, the stable-address map
// and the hooks.
//
// Invariants: the private list holds each id once, newest first; a bit of the
// stable-address map is set only while some attach of this process made with
// this context covers part of its unit.
#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ism.h"
#include "skgm.h"
#include "sskgm.h"

namespace {

constexpr uint32_t kAcceptedAreaFlags = SKGM_AF_ALL;
constexpr uint32_t kAcceptedRealmFlags = SKGM_RF_ALL;
constexpr rlim_t kStackCap = 0x10000000;       // deepest stack the guard assumes
constexpr rlim_t kStackReserve = 0x80000;      // kept free below the guard
constexpr uint32_t kModeBase = 0x1B0;          // rw for owner and group
constexpr mode_t kUmaskProbe = 0x1FF;
constexpr int kCreateFlags = IPC_CREAT | IPC_EXCL;
constexpr uint64_t kProbeSizes[] = {0x400000, 0x800000, 0x1000000, 0x2000000, 0x4000000};

// Process-wide, not per context. sskgminit resets it, and sskgmsetsubareasz stores any value given
// without checking it against the min and max.
uint32_t g_subareasz = SKGM_SUBAREA_DEFAULT;
// Head of the private-segment list, newest first. Entries leave it only through priv_free.
sskgm_privseg *g_priv = nullptr;
// Last private id handed out. It is incremented before use, so the first id is 1.
int32_t g_privid = 0;

void *const kShmFailed = reinterpret_cast<void *>(-1);

// Matches removed segments too, so attach, detach, stat and rm still reach a segment that was
// removed while attached.
sskgm_privseg *priv_byid(int32_t id) {
  for (sskgm_privseg *p = g_priv; p != nullptr; p = p->next)
    if (p->id == id) return p;
  return nullptr;
}

// Skips removed segments, so rm frees a key for a new get at once, even while the old segment
// stays attached.
sskgm_privseg *priv_bykey(int32_t key) {
  for (sskgm_privseg *p = g_priv; p != nullptr; p = p->next)
    if (p->key == key && !p->removed) return p;
  return nullptr;
}

void priv_free(sskgm_privseg *seg) {
  // Walking a pointer to the link unlinks the head and an inner node the same way. A segment not
  // found is still freed.
  for (sskgm_privseg **pp = &g_priv; *pp != nullptr; pp = &(*pp)->next)
    if (*pp == seg) {
      *pp = seg->next;
      break;
    }
  free(seg->mem);
  free(seg);
}

// Addresses of a local in this frame (outer) and in one nested frame (inner).
__attribute__((noinline)) void stack_probe(uintptr_t *outer, uintptr_t *inner, int depth) {
  volatile char here = 0;
  *(depth == 0 ? outer : inner) = reinterpret_cast<uintptr_t>(&here);
  // One nested call fills inner, and sskgminit compares it with outer to learn the stack's growth
  // direction.
  if (depth == 0) stack_probe(outer, inner, 1);
  (void)here;  // keeps this frame alive across the nested call (no tail call)
}

// v rounded up to a multiple of unit (not 0).
uintptr_t round_up(uintptr_t v, uint32_t unit) {
  assert(unit != 0);
  // Example: v 0x1003 with unit 0x1000 gives 0x2000, while v 0x1000 stays 0x1000.
  return (v + unit - 1) / unit * unit;
}

bool any_area_flag(const skgm_realm *h, uint32_t flag) {
  for (uint32_t i = 0; i < h->hdr.nareas; i++)
    if (h->areas[i].area.flags & flag) return true;
  return false;
}

// Marks or clears every window unit that [addr, addr+len) touches even partly, ignoring the part
// outside the window. Unit u is bit 31 - u%32 of word u/32, highest bit first, as unit_used reads
// it. Example: with U = SKGM_UNIT, addr = base + 2.5U and len = U give first 2 and last 3.
void mark(skgm_ctx *ctx, uintptr_t addr, uint64_t len, bool set) {
  const uint64_t base = sskgm_window_base();
  const uint64_t end = base + SKGM_WINDOW_LEN;
  const uint64_t lo = addr, hi = static_cast<uint64_t>(addr) + len;
  if (len == 0 || hi <= base || lo >= end) return;
  const uint64_t first = ((lo > base ? lo : base) - base) / SKGM_UNIT;
  // hi is exclusive, so one is taken off before dividing: a range ending exactly on a unit
  // boundary leaves the next unit alone.
  const uint64_t last = ((hi < end ? hi : end) - 1 - base) / SKGM_UNIT;
  for (uint64_t u = first; u <= last; u++) {
    const uint32_t bit = 1u << (31 - u % 32);
    if (set)
      ctx->usedmap[u / 32] |= bit;
    else
      ctx->usedmap[u / 32] &= ~bit;
  }
}

bool unit_used(const skgm_ctx *ctx, uint32_t u) {
  return (ctx->usedmap[u / 32] >> (31 - u % 32)) & 1u;
}

}  // namespace

extern "C" void sskgm_trace_err(sl_status *err, const skgm_ctx *ctx, int32_t code, int32_t oserr,
                                long i1, long i2, long i3, long i4) {
  // The status is filled in every case; the trace hook, when present, also gets the errno and the
  // four info values.
  sskgm_seterr(err, code, oserr);
  if (ctx != nullptr && ctx->ops != nullptr && ctx->ops->trace != nullptr)
    ctx->ops->trace(ctx->osdctx, "skgm error %d: errno = %d, info = %ld, %ld, %ld, %ld\n", code,
                    oserr, i1, i2, i3, i4);
}

extern "C" uintptr_t sskgm_window_base(void) { return static_cast<uintptr_t>(QEN_STABLE_BASE); }

extern "C" int sskgminit(sl_status *err, skgm_ctx *ctx) {
  ctx->areaflags = kAcceptedAreaFlags;
  ctx->realmflags = kAcceptedRealmFlags;
  // Cleared because sysconf can return -1 without setting errno, so the traced errno then reads 0.
  errno = 0;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) {
    sskgm_trace_err(err, ctx, SKGM_ERR_SYSQUERY, errno, 1, 0, 0, 0);
    return 0;
  }
  ctx->mapsize = ctx->protectsize = ctx->seglen = static_cast<uint32_t>(page);
  ctx->largestsize = SKGM_LARGEST;
  ctx->smallestsize = SKGM_SMALLEST;
  ctx->maxtotal = SKGM_LARGEST;
  g_subareasz = SKGM_SUBAREA_DEFAULT;
  memset(ctx->usedmap, 0, sizeof ctx->usedmap);

  uintptr_t outer = 0, inner = 0;
  stack_probe(&outer, &inner, 0);
  // A nested frame at a lower address means the stack grows down (-1).
  ctx->stackdir = inner < outer ? -1 : 1;

  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) != 0) {
    sskgm_trace_err(err, ctx, SKGM_ERR_SYSQUERY, errno, 2, 0, 0, 0);
    return 0;
  }
  rlim_t depth = rl.rlim_cur;
  // Example: a limit of 0x800000 gives depth 0x780000. An unlimited one gives 0x10000000 - 0x80000
  // = 0xFF80000. A limit under the reserve gives 0.
  if (depth == RLIM_INFINITY || depth > kStackCap) depth = kStackCap;
  depth = depth > kStackReserve ? depth - kStackReserve : 0;
  // stacklimit lies depth bytes from this frame's local, in the growth direction.
  ctx->stacklimit = ctx->stackdir > 0 ? outer + depth : outer - depth;

  // umask can only be read by setting it, so the probe value is set and the old mask restored at
  // once.
  const mode_t mask = umask(kUmaskProbe);
  umask(mask);
  // Example: a umask of 022 gives 0660 & ~022 = 0640.
  ctx->mode = kModeBase & ~static_cast<uint32_t>(mask);
  ctx->sharedmmu = 0;
  ctx->shareddec = 0;
  return 1;
}

// Any op other than set or clear leaves openenv unchanged, as does a null context.
extern "C" void sskgmsetopenv(sl_status *, skgm_ctx *ctx, uint32_t bits, int op) {
  if (ctx == nullptr) return;
  if (op == SKGM_OPENV_SET)
    ctx->openenv |= bits;
  else if (op == SKGM_OPENV_CLEAR)
    ctx->openenv &= ~bits;
}

extern "C" int sskgmgetopenv(sl_status *, const skgm_ctx *ctx, uint32_t bits) {
  return ctx != nullptr && (ctx->openenv & bits) != 0;
}

extern "C" uint32_t sskgmqsubareasz(void) { return g_subareasz; }
extern "C" void sskgmsetsubareasz(uint32_t size) { g_subareasz = size; }
extern "C" uint32_t sskgmqsubareasz_min(void) { return SKGM_SUBAREA_MIN; }
extern "C" uint32_t sskgmqsubareasz_max(void) { return SKGM_SUBAREA_MAX; }

extern "C" int sskgmget(sl_status *err, skgm_ctx *ctx, int32_t key, int create, uint64_t size,
                        const skgm_area *area, int *oserr, int priv) {
  if (priv) {
    // Key 0 always creates. The duplicate check needs a nonzero key, and key 0 never reaches the
    // lookup, so each key-0 get makes a new segment.
    if (create || key == 0) {
      if (key != 0 && priv_bykey(key) != nullptr) {
        *oserr = EEXIST;
        sskgm_seterr(err, SKGM_ERR_GET, EEXIST);
        return -1;
      }
      // The extra protectsize bytes let addr round up to a protectsize boundary and still have
      // size bytes behind it. Example: protectsize 0x1000, size 0x3000, mem 0x5010 give total
      // 0x4000 ending at 0x9010, addr 0x6000, last byte 0x8FFF.
      const uint64_t total = size + ctx->protectsize;
      // total < size catches a wrapped sum, and total > SIZE_MAX a size calloc cannot take on a
      // 32-bit build.
      void *mem = total < size || total > SIZE_MAX ? nullptr : calloc(1, static_cast<size_t>(total));
      // The header is allocated only when the block was, so free(mem) covers every failure.
      auto *seg = mem != nullptr ? static_cast<sskgm_privseg *>(calloc(1, sizeof(sskgm_privseg)))
                                 : nullptr;
      if (seg == nullptr) {
        free(mem);
        *oserr = ENOMEM;
        sskgm_seterr(err, SKGM_ERR_GET, ENOMEM);
        return -1;
      }
      seg->key = key;
      seg->mem = mem;
      seg->addr = round_up(reinterpret_cast<uintptr_t>(mem), ctx->protectsize);
      seg->id = ++g_privid;
      seg->size = static_cast<size_t>(size);
      // Ids only grow: newest first keeps them in falling order, each once.
      assert(g_priv == nullptr || g_priv->id < seg->id);
      seg->next = g_priv;
      g_priv = seg;
      return seg->id;
    }
    const sskgm_privseg *seg = priv_bykey(key);
    // Size 0 accepts any segment. A size above the segment's gives EINVAL, and no segment with the
    // key gives ENOENT.
    const int e = seg == nullptr ? ENOENT : (size != 0 && size > seg->size ? EINVAL : 0);
    if (e != 0) {
      *oserr = e;
      sskgm_seterr(err, SKGM_ERR_GET, e);
      return -1;
    }
    return seg->id;
  }

  // With IPC_EXCL a create fails on a key already in use. An open passes size 0 and no flags, so
  // it finds a segment of any size.
  const int id = create ? qen_shmget(key, static_cast<size_t>(size),
                                     static_cast<int>(ctx->mode) | kCreateFlags)
                        : qen_shmget(key, 0, 0);
  if (id < 0) {
    *oserr = errno;
    sskgm_seterr(err, SKGM_ERR_GET, errno);
    return -1;
  }
  // A failed lock removes the segment id and returns -1 with the lock's errno, saved before shmctl
  // can change it.
  if (area != nullptr && (area->flags & SKGM_AF_LOCK)) {
    if (shmctl(id, SHM_LOCK, nullptr) != 0) {
      const int e = errno;
      sskgm_trace_err(err, ctx, SKGM_ERR_LOCK, e, 1, 0, 0, 0);
      shmctl(id, IPC_RMID, nullptr);
      *oserr = e;
      return -1;
    }
  }
  return id;
}

extern "C" int sskgmat(sl_status *err, skgm_ctx *ctx, int32_t id, uint64_t size, uintptr_t addr,
                       const skgm_area *area, uintptr_t *actual, int priv) {
  if (priv) {
    // No requested address applies: the caller gets the rounded address fixed at get, and the
    // stable map is not marked.
    sskgm_privseg *seg = priv_byid(id);
    if (seg == nullptr) {
      sskgm_trace_err(err, ctx, SKGM_ERR_ATTACH, EINVAL, 4, id, 0, 0);
      return 0;
    }
    *actual = seg->addr;
    seg->attached++;
    return 1;
  }
  const uint32_t af = area != nullptr ? area->flags : 0;
  int flags = 0;
  void *at = kShmFailed;
  const void *want = reinterpret_cast<const void *>(addr);
  // The read-only request is also recorded in openenv, where it stays until cleared.
  if (af & SKGM_AF_RDONLY) {
    sskgmsetopenv(err, ctx, SKGM_OE_RDONLY, SKGM_OPENV_SET);
    flags |= QEN_SHM_RDONLY;
  }
  if (af & SKGM_AF_INTIMATE) {
    // Pageable (DISM) attach when the context already records DISM or the area asks for it.
    // Otherwise an ISM attach with shared MMU is tried, retried as a plain attach if it fails.
    if (sskgmgetopenv(err, ctx, SKGM_OE_DISM) || (af & SKGM_AF_DISM)) {
      if (af & SKGM_AF_DISM) sskgmsetopenv(err, ctx, SKGM_OE_DISM, SKGM_OPENV_SET);
      at = qen_shmat(id, want, flags | QEN_SHM_PAGEABLE);
    } else {
      sskgmsetopenv(err, ctx, SKGM_OE_ISM, SKGM_OPENV_SET);
      at = qen_shmat(id, want, flags | QEN_SHM_SHARE_MMU);
      if (at == kShmFailed) {
        at = qen_shmat(id, want, flags);
        // The fallback warning prints at most once while FALLBACKWARNED stays set, and only when
        // WARNFALLBACK asks for it.
        if (at != kShmFailed && sskgmgetopenv(err, ctx, SKGM_OE_WARNFALLBACK) &&
            !sskgmgetopenv(err, ctx, SKGM_OE_FALLBACKWARNED)) {
          if (ctx->ops != nullptr && ctx->ops->warning != nullptr)
            ctx->ops->warning(ctx->osdctx,
                              "WARNING: Not enough physical memory for SHM_SHARE_MMU segment of "
                              "size 0x%08lx%08lx [flag=0x%x]\n",
                              static_cast<unsigned long>(sskgm_hi(size)),
                              static_cast<unsigned long>(sskgm_lo(size)), QEN_SHM_SHARE_MMU);
          sskgmsetopenv(err, ctx, SKGM_OE_FALLBACKWARNED, SKGM_OPENV_SET);
        }
      }
    }
  } else {
    at = qen_shmat(id, want, flags);
  }
  if (at == kShmFailed) {
    const int e = errno;
    // ENOMEM and EINVAL are recorded without a trace, with detail 1 and the id. Any other errno is
    // traced with info 1.
    if (e == ENOMEM || e == EINVAL) {
      sskgm_seterr(err, e == ENOMEM ? SKGM_ERR_NOMEM : SKGM_ERR_ATTACH, e);
      err->detail[0] = 1;
      err->detail[1] = id;
    } else {
      sskgm_trace_err(err, ctx, SKGM_ERR_ATTACH, e, 1, id, 0, 0);
    }
    return 0;
  }
  // When a fixed address was asked and the segment landed elsewhere, the attach is undone and
  // reported as failed.
  if (addr != 0 && at != want) {
    const int e = errno;
    shmdt(at);
    sskgm_trace_err(err, ctx, SKGM_ERR_ATTACH, e, 2, id, 0, 0);
    return 0;
  }
  *actual = reinterpret_cast<uintptr_t>(at);
  // Marks the window units this attach covers, so sskgmqstable will not offer them.
  sskgmblock(ctx, *actual, size);
  return 1;
}

extern "C" int sskgmdt(sl_status *err, skgm_ctx *ctx, int32_t id, uint64_t size,
                       const skgm_area *, uintptr_t *actual, int priv) {
  if (priv) {
    // As shmdt of an address with nothing attached: a segment this process
    // has not attached is no success.
    sskgm_privseg *seg = priv_byid(id);
    if (seg == nullptr || seg->attached == 0) {
      sskgm_trace_err(err, ctx, SKGM_ERR_DETACH, EINVAL, 1, id, 0, 0);
      return 0;
    }
    // The last detach of a segment already removed frees it, as IPC_RMID does for System V
    // segments.
    if (--seg->attached == 0 && seg->removed) priv_free(seg);
    return 1;
  }
  if (shmdt(reinterpret_cast<void *>(*actual)) != 0) {
    sskgm_trace_err(err, ctx, SKGM_ERR_DETACH, errno, 1, id, 0, 0);
    return 0;
  }
  sskgmunblock(ctx, *actual, size);
  return 1;
}

extern "C" int sskgmrm(sl_status *err, skgm_ctx *ctx, int32_t id, const skgm_area *, int priv) {
  if (priv) {
    sskgm_privseg *seg = priv_byid(id);
    // A second rm of the same private id fails, with OS error 0.
    if (seg == nullptr || seg->removed) {
      sskgm_trace_err(err, ctx, SKGM_ERR_RM, 0, 1, id, 0, 0);
      return 0;
    }
    // While attached, the segment only drops out of key lookup, and its last detach frees it.
    if (seg->attached > 0)
      seg->removed = 1;
    else
      priv_free(seg);
    return 1;
  }
  if (shmctl(id, IPC_RMID, nullptr) != 0) {
    sskgm_trace_err(err, ctx, SKGM_ERR_RM, errno, 1, id, 0, 0);
    return 0;
  }
  return 1;
}

extern "C" int sskgmstat(sl_status *err, skgm_ctx *ctx, int32_t id, uint64_t *value, int what,
                         int priv) {
  if (priv) {
    const sskgm_privseg *seg = priv_byid(id);
    if (seg == nullptr) {
      sskgm_trace_err(err, ctx, SKGM_ERR_STAT, EINVAL, 2, id, 0, 0);
      return 0;
    }
    *value = what == SKGM_STAT_SIZE ? seg->size : seg->attached;
    return 1;
  }
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) {
    sskgm_trace_err(err, ctx, SKGM_ERR_STAT, errno, 1, id, 0, 0);
    return 0;
  }
  *value = what == SKGM_STAT_SIZE ? ds.shm_segsz : ds.shm_nattch;
  return 1;
}

extern "C" int sskgmprotect(sl_status *err, skgm_ctx *ctx, uint32_t areaflags, uintptr_t addr,
                            size_t len, uint32_t prot, int intimate, uint32_t *newprot) {
  if (prot > SKGM_PROT_RW) prot = SKGM_PROT_RW;
  // When the area's intimate flag and the intimate argument disagree, nothing is changed and
  // read-write is reported.
  if (((areaflags & SKGM_AF_INTIMATE) != 0) != (intimate != 0)) {
    *newprot = SKGM_PROT_RW;
    return 1;
  }
  // Protection 0 maps to PROT_NONE.
  const int p = (prot & SKGM_PROT_READ ? PROT_READ : 0) | (prot & SKGM_PROT_WRITE ? PROT_WRITE : 0);
  if (mprotect(reinterpret_cast<void *>(addr), len, p) != 0) {
    sskgm_trace_err(err, ctx, SKGM_ERR_PROTECT, errno, static_cast<long>(1),
                   static_cast<long>(len), static_cast<long>(prot), 0);
    return 0;
  }
  *newprot = prot;
  return 1;
}

extern "C" int sskgmflags(sl_status *, skgm_ctx *ctx, uintptr_t addr, size_t,
                          uint32_t *flags) {
  // Only while sharedmmu counts an intimate realm does an address inside a subsegment of an
  // unconcealed realm return 0, leaving flags untouched.
  if (ctx->sharedmmu != 0) {
    for (const skgm_realm *h = ctx->handles; h != nullptr; h = h->next)
      for (uint32_t i = 0; !h->concealed && i < h->hdr.nsub; i++)
        if (addr >= h->addrs[i] && addr - h->addrs[i] < h->subs[i].size) return 0;
  }
  *flags = 0;
  return 1;
}

extern "C" int sskgmqstable(sl_status *err, skgm_ctx *ctx, uint64_t size, uint32_t,
                            uintptr_t *addr, int priv) {
  if (priv) {
    *addr = 0;
    return 1;
  }
  // b is the floor of size in units, and the search wants b+1 free units in a row. Example: 2.5
  // units needs units f..f+2, and a whole number of units gets one spare.
  const uint64_t b = size / SKGM_UNIT;
  const uint32_t n = SKGM_MAPBITS;
  if (b + 1 <= n) {
    // b + 1 <= n keeps this from going below 0. A later start would run past the map's last unit.
    const uint32_t top = static_cast<uint32_t>(n - b - 1);  // last start that fits
    // i is the lowest used unit at or below top, or 0 when none is. The search starts there and
    // only then wraps to the window's start.
    uint32_t i = 0;
    for (uint32_t u = 0; u <= top; u++)
      if (unit_used(ctx, u)) {
        i = u;
        break;
      }
    auto scan = [&](uint32_t from, uint32_t to) -> bool {  // starts from..to inclusive
      // From start f, k walks free units up to f+b. A used unit k moves the next start to k+1,
      // since any start up to k would include it. Example: with b 1, unit 0 used and units 1 and 2
      // free, f 0 stops at k 0, and f 1 reaches k 3 and yields base + 1 unit.
      for (uint32_t f = from; f <= to;) {
        uint32_t k = f;
        while (k <= f + b && !unit_used(ctx, k)) k++;
        if (k > f + b) {
          *addr = static_cast<uintptr_t>(sskgm_window_base() + f * SKGM_UNIT);
          return true;
        }
        f = k + 1;
      }
      return false;
    };
    if (scan(i, top)) return 1;
    // The second pass tries only starts whose run ends before the used unit i. It is skipped when
    // i <= b, which leaves no such start.
    if (i > b && scan(0, static_cast<uint32_t>(i - b - 1))) return 1;
  }
  // No fitting run: reported as an attach error with OS error 0, info 4 and b.
  sskgm_trace_err(err, ctx, SKGM_ERR_ATTACH, 0, 4, static_cast<long>(b), 0, 0);
  return 0;
}

extern "C" void sskgmblock(skgm_ctx *ctx, uintptr_t addr, uint64_t len) { mark(ctx, addr, len, true); }
extern "C" void sskgmunblock(skgm_ctx *ctx, uintptr_t addr, uint64_t len) {
  mark(ctx, addr, len, false);
}

extern "C" void sskgmdism_preprocess(skgm_ctx *ctx, uint32_t nareas, skgm_area *areas) {
  int id = -1;
  for (uint64_t s : kProbeSizes) {
    // Each probe is a private segment with the context's mode, smallest size first.
    id = qen_shmget(IPC_PRIVATE, static_cast<size_t>(s), static_cast<int>(ctx->mode));
    if (id >= 0) break;
  }
  if (id < 0) return;
  // A successful share-MMU pageable attach clears every area's dynsize, which keeps PRECREATE from
  // recording DISM.
  void *at = qen_shmat(id, nullptr, QEN_SHM_SHARE_MMU | QEN_SHM_PAGEABLE);
  if (at != kShmFailed) {
    for (uint32_t i = 0; i < nareas; i++) areas[i].dynsize = 0;
    shmdt(at);
  }
  // The probe segment is removed whether or not the attach worked.
  shmctl(id, IPC_RMID, nullptr);
}

extern "C" int sskgmcrealm(sl_status *err, skgm_ctx *ctx, int event, int ok,
                           const skgm_realmdesc *, uint32_t nareas, skgm_area *areas,
                           skgm_realm *handle) {
  // Each event returns 1, and an unknown event does nothing.
  switch (event) {
    case SKGM_EV_PREATTACH:
      sskgmsetopenv(err, ctx, SKGM_OE_HOOKMASK, SKGM_OPENV_CLEAR);
      break;
    case SKGM_EV_POSTATTACH:
      // sharedmmu counts successful attaches and creates of realms with any intimate area;
      // sskgmflags reads it.
      if (ok && handle != nullptr && any_area_flag(handle, SKGM_AF_INTIMATE)) ctx->sharedmmu++;
      break;
    case SKGM_EV_PREDETACH:
      // POSTDETACH reads only this flag, not the handle, so PREDETACH must run first for the same
      // realm.
      ctx->shareddec = handle != nullptr && any_area_flag(handle, SKGM_AF_INTIMATE) ? 1 : 0;
      break;
    case SKGM_EV_POSTDETACH:
      if (ok && ctx->shareddec && ctx->sharedmmu > 0) ctx->sharedmmu--;
      sskgmsetopenv(err, ctx, SKGM_OE_HOOKMASK, SKGM_OPENV_CLEAR);
      break;
    case SKGM_EV_PRECREATE:
      sskgmsetopenv(err, ctx, SKGM_OE_HOOKMASK, SKGM_OPENV_CLEAR);
      // Only the first area's intimate flag decides on the probe. DISM is recorded when some area
      // still has a dynsize after it.
      if (nareas > 0 && (areas[0].flags & SKGM_AF_INTIMATE)) {
        sskgmdism_preprocess(ctx, nareas, areas);
        for (uint32_t i = 0; i < nareas; i++)
          if (areas[i].dynsize != 0) {
            sskgmsetopenv(err, ctx, SKGM_OE_DISM, SKGM_OPENV_SET);
            break;
          }
      }
      break;
    case SKGM_EV_POSTCREATE:
      if (handle != nullptr && sskgmgetopenv(err, ctx, SKGM_OE_DISM)) {
        for (uint32_t i = 0; i < handle->hdr.nareas; i++)
          if (handle->areas[i].area.dynsize != 0) {
            // The DISM flag goes on the realm's last area, not on the area that has the dynsize.
            handle->areas[handle->hdr.nareas - 1].area.flags |= SKGM_AF_DISM;
            break;
          }
      }
      if (ok && handle != nullptr && any_area_flag(handle, SKGM_AF_INTIMATE)) ctx->sharedmmu++;
      break;
    case SKGM_EV_POSTDESTROY:
      if (sskgmgetopenv(err, ctx, SKGM_OE_DISM)) {
        // A local status keeps a failure of the DISM exit out of the caller's err.
        sl_status local{};
        sskgmdism_comm(&local, ctx, nullptr, SSKGM_OP_EXIT, 0, 0, 0, 0, 0, nullptr, 0);
      }
      sskgmsetopenv(err, ctx, SKGM_OE_HOOKMASK, SKGM_OPENV_CLEAR);
      break;
    default:
      break;
  }
  return 1;
}

extern "C" int sskgmdumprealm(void *, skgm_ctx *ctx, skgm_realm *handle, uint32_t flags) {
  // Without a trace hook nothing is printed, and the call still succeeds.
  if (ctx->ops == nullptr || ctx->ops->trace == nullptr) return 1;
  auto trace = ctx->ops->trace;
  void *o = ctx->osdctx;
  if (flags & SKGM_DUMP_SEGMENTS) {
    bool any = false;
    if (handle != nullptr && !handle->concealed) {
      const bool priv = (handle->hdr.realm.flags & SKGM_RF_PRIVATE) != 0;
      for (uint32_t i = 0; i < handle->hdr.nsub; i++) {
        // Only subsegments that start a segment are listed, with the header printed once before
        // the first.
        if (!sskgm_segstart(handle, i)) continue;
        if (!any) trace(o, "Shared Memory:\nID\t\tKEY\n");
        any = true;
        // The placeholder stays when the realm is private or IPC_STAT fails.
        char key[16] = "0x????????";
        struct shmid_ds ds;
        // A private segment has no System V key (its id is no System V id).
        if (!priv && shmctl(handle->subs[i].shmid, IPC_STAT, &ds) == 0)
          snprintf(key, sizeof key, "0x%08x", static_cast<unsigned>(ds.shm_perm.__key));
        trace(o, "%-8d\t%s\n", handle->subs[i].shmid, key);
      }
    }
    if (!any) trace(o, "No shared memory segments used\n");
    return 1;
  }
  trace(o, "Dump of Solaris-specific skgm context\nsharedmmu %08lx\nshareddec %8ld\n",
        static_cast<unsigned long>(ctx->sharedmmu), static_cast<long>(ctx->shareddec));
  int run = 0;
  // Each maximal run of used units prints as one region. Example: units 3, 4 and 5 used give start
  // base + 3 units and length 3 units.
  for (uint32_t u = 0; u < SKGM_MAPBITS;) {
    if (!unit_used(ctx, u)) {
      u++;
      continue;
    }
    uint32_t end = u;
    while (end < SKGM_MAPBITS && unit_used(ctx, end)) end++;
    const uint64_t start = sskgm_window_base() + u * SKGM_UNIT;
    const uint64_t len = (end - u) * SKGM_UNIT;
    trace(o, "used region %8d: start %08lx%08lx length %08lx%08lx\n", run++,
          static_cast<unsigned long>(sskgm_hi(start)), static_cast<unsigned long>(sskgm_lo(start)),
          static_cast<unsigned long>(sskgm_hi(len)), static_cast<unsigned long>(sskgm_lo(len)));
    u = end;
  }
  return 1;
}
