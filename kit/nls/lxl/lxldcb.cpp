// The loader callback block and its default callbacks, which read the NLS
// boot file and the data-object files of the installation.
#include <cstdlib>
#include <cstring>

#include "lxc.h"
#include "lxl.h"
#include "lxlint.h"
#include "vzclient.h"


namespace {

constexpr size_t kNameBuf = 512;
// Upper bound on boot entries, used to cap the size read from a boot header.
constexpr uint32_t kMaxEntries = 0xFFFF;

inline uint16_t bswap16(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }
inline uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }

lxldcb *blk(void *ctx) { return (lxldcb *)ctx; }

// The directory of lx1boot.nlb and the object files: ZUR_NLS10, else
// VIRUZE_HOME with "nls/data". 0 when neither is set.
bool data_dir(char *buf) {
  // The smaller limit for VIRUZE_HOME leaves room for "nls/data" and its NUL, which are appended
  // at n with no separator added.
  if (slxldgnv("ZUR_NLS10", buf, kNameBuf) > 0) return true;
  int n = slxldgnv("VIRUZE_HOME", buf, 504);
  if (n <= 0) return false;
  std::memcpy(buf + n, "nls/data", 9);
  return true;
}

bool profile_dir(char *buf) { return slxldgnv("ZUR_NLS_PROFILE33", buf, kNameBuf) > 0; }

// A boot block whose entries and type ranges lie inside it, with every name
// terminated within its room.
bool boot_sane(const lxboot *b, uint32_t size) {
  // Type starts must rise from 1 and stay within count, so every range first[t]..first[t+1] is
  // valid; a name that fills its whole room has no terminator. Entry 0 is skipped.
  if (b->count < 1 || size < LX_BOOTHDR + (uint32_t)LX_BENTSIZE * b->count) return false;
  uint16_t prev = 1;
  for (unsigned t = 0; t < LX_NELEM(lxboot, first); ++t) {
    if (b->first[t] < prev || b->first[t] > b->count) return false;
    prev = b->first[t];
  }
  for (unsigned i = 1; i < b->count; ++i) {
    const lxbent *e = lxbootent(b, i);
    size_t room = e->type == LX_TTERR ? LX_TERNAME : LX_BOOTNAME;
    if (strnlen(e->name, room) == room) return false;
  }
  return true;
}

// A block of 256 encoding-row records at at, and the data of every row,
// dense (256 entries) or sparse (a 32-byte bitmap, then one entry per set
// bit), lie within room bytes of the table t.
bool rows_fit(const uint8_t *t, uint64_t at, uint64_t room) {
  // Offsets are widened to 64 bits so that at plus an offset read from the file cannot wrap. A row
  // with flags 0 is absent; a sparse row of width 2 with 10 bits set needs 32 + 20 bytes after its
  // offset, while a dense row of width 1 needs LXCSR_ENTRIES.
  if (at + LXCSR_ROWS * sizeof(lxcsrow) > room) return false;
  for (unsigned r = 0; r < LXCSR_ROWS; ++r) {
    const uint8_t *rec = t + at + sizeof(lxcsrow) * r;
    uint8_t rflags = rec[offsetof(lxcsrow, flags)];
    if (rflags == 0) continue;
    uint32_t off;
    // memcpy reads the offset without assuming the record is aligned.
    std::memcpy(&off, rec + offsetof(lxcsrow, at), sizeof off);
    uint64_t data = at + off, width = rflags & LXCSR_WIDTH, need = LXCSR_ENTRIES * width;
    if (rflags & LXCSR_SPARSE) {
      if (data + LXCSR_BITMAP > room) return false;
      unsigned bits = 0;
      for (unsigned k = 0; k < LXCSR_BITMAP; ++k) bits += (unsigned)__builtin_popcount(t[data + k]);
      need = LXCSR_BITMAP + bits * width;
    }
    if (data + need > room) return false;
  }
  return true;
}

// The encoding rows (table 14) that the charset's encoder reads lie inside
// the object; the directory has been checked already.
bool encoder_rows_fit(const lxcsobj *cs) {
  if (cs->flags & LXCSF_STATEFUL) return true;  // encoded through its base charsets
  // room is what is left of the object from the table's start; the directory check in lxlfrd keeps
  // that start within size.
  uint64_t start = (uint64_t)LXCS_DATA + cs->dir[LXCT_U2M];
  uint64_t room = cs->hdr.size - start;
  const uint8_t *t = lxcstab(cs, LXCT_U2M);
  lxcsu2mf enc = lxcsencoder(cs);
  if (enc == lxcsu2mx || enc == lxcsu2mGB18030) return rows_fit(t, 0, room);
  if (enc != lxcsu2mUTF32) return true;  // the encoder uses no table
  // For the UTF-32 encoder the table opens with LXCSR_PLANES 32-bit plane offsets, each counted
  // from the end of that plane table and each checked as its own block of rows.
  if (room < LXCSR_PLANETAB) return false;
  for (unsigned p = 0; p < LXCSR_PLANES; ++p) {
    uint32_t plane;
    std::memcpy(&plane, t + sizeof plane * p, sizeof plane);
    if (plane != LXCSR_NOPLANE && !rows_fit(t, LXCSR_PLANETAB + (uint64_t)plane, room))
      return false;
  }
  return true;
}

}  // namespace

unsigned lxlcsbyid(const lxboot *boot, uint16_t id) {
  // Binary search over the boot list's charset range, which must be sorted by id; 0 means not
  // found, since index 0 is never a real entry. With the built-in boot the range holds only entry
  // 3.
  unsigned lo = boot->first[LX_TCS], hi = boot->first[LX_TCS + 1];
  while (lo < hi) {
    unsigned mid = (lo + hi) / 2;
    uint16_t v = lxbootent(boot, mid)->id;
    if (v == id) return mid;
    if (v < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return 0;
}

// Smallest size an object of each type may have, the offset where its variable data begin; unknown
// types need only the header and 4 bytes.
size_t lxlobjmin(unsigned type) {
  switch (type) {
    case LX_TLANG: return LXLAN_POOL;
    case LX_TTERR: return LXTER_POOL;
    case LX_TCS: return LXCS_DATA;
    case LX_TSORT: return LXSRT_NAME;
    case LX_TMAP: return LXMAP_DATA;
    default: return LX_OBJHDR + 4;
  }
}

extern "C" {

// Default block: each callback's context is the block itself, and boot blocks are freed with
// lxldfre.
lxldcb lxldcbk = {lxldalc, &lxldcbk, lxldfre, &lxldcbk, lxldlod, &lxldcbk,
                  lxldunl, &lxldcbk, lxldlbb, &lxldcbk, lxldfre, &lxldcbk};

lxldcb *lxldini(lxldcb *block, void *) {
  if (!block) return &lxldcbk;
  // Fills only the callbacks left null, each with the block as its context; freeboot is set last
  // so that it takes over a free supplied by the caller.
  if (!block->alloc) block->alloc = lxldalc, block->alloc_ctx = block;
  if (!block->free) block->free = lxldfre, block->free_ctx = block;
  if (!block->load) block->load = lxldlod, block->load_ctx = block;
  if (!block->unload) block->unload = lxldunl, block->unload_ctx = block;
  if (!block->loadboot) block->loadboot = lxldlbb, block->loadboot_ctx = block;
  if (!block->freeboot) block->freeboot = block->free, block->freeboot_ctx = block->free_ctx;
  return block;
}

int lxldfcb(lxldcb *) { return 1; }

// Size 0 yields null, so a load whose size lxlgsz could not find fails at allocation.
void *lxldalc(void *, size_t size) { return size ? std::malloc(size) : nullptr; }

int lxldfre(void *, void *mem) {
  std::free(mem);
  return 1;
}

lxboot *lxldlbb(void *ctx, const char *name, int flag) {
  lxldcb *b = blk(ctx);
  char dir[kNameBuf];
  // Flag 0 reads from the profile directory; any other value reads from the data directory.
  if (!(flag == 0 ? profile_dir(dir) : data_dir(dir))) return nullptr;
  slxfh *fh = slxcfot(dir, name, ".nlb", "r");
  if (!fh) return nullptr;
  lxboot hdr;
  if (slxcfread(fh, &hdr, sizeof hdr) != sizeof hdr) {
    slxcfct(fh);
    return nullptr;
  }
  bool swap = (hdr.fmtflags & LX_FMT_BIGENDIAN) != lxlhostorder();
  // The header is swapped when its byte order differs from the host's; the five 32-bit words from
  // version on are swapped as one run.
  if (swap) {
    uint32_t *w = &hdr.version;
    for (int i = 0; i < 5; ++i) w[i] = bswap32(w[i]);
    for (size_t i = 0; i < LX_NELEM(lxboot, first); ++i) hdr.first[i] = bswap16(hdr.first[i]);
    hdr.count = bswap16(hdr.count);
    hdr.reserved = bswap16(hdr.reserved);
  }
  // The header's size must cover the header and its entries, and no more
  // than the most entries a table can have.
  if (hdr.count < 1 || hdr.size < LX_BOOTHDR + (uint32_t)LX_BENTSIZE * hdr.count ||
      hdr.size > LX_BOOTHDR + (uint32_t)LX_BENTSIZE * (kMaxEntries + 1)) {
    slxcfct(fh);
    return nullptr;
  }
  lxboot *boot = (lxboot *)b->alloc(b->alloc_ctx, hdr.size);
  if (!boot) {
    slxcfct(fh);
    return nullptr;
  }
  std::memcpy(boot, &hdr, sizeof hdr);
  size_t body = hdr.size - LX_BOOTHDR;
  bool ok = slxcfread(fh, (char *)boot + LX_BOOTHDR, body) == body;
  slxcfct(fh);
  if (ok) {
    // Entries are swapped and their names turned to ASCII before boot_sane reads first[] and the
    // names.
    for (unsigned i = 0; i < boot->count; ++i) {
      lxbent *e = lxbootent(boot, i);
      if (swap) {
        e->size = bswap32(e->size);
        e->type = bswap16(e->type);
        e->id = bswap16(e->id);
      }
      if (!(boot->fmtflags & LX_FMT_ASCII))
        slste2a(e->name, e->name, strnlen(e->name, e->type == LX_TTERR ? LX_TERNAME : LX_BOOTNAME));
    }
    ok = boot_sane(boot, hdr.size);
  }
  if (!ok) {
    if (b->free) b->free(b->free_ctx, boot);
    return nullptr;
  }
  return boot;
}

slxfh *lxlfopn(lxldcb *, const char *name, int profile) {
  char dir[kNameBuf];
  if (!(profile ? profile_dir(dir) : data_dir(dir))) return nullptr;
  return slxcfot(dir, name, ".nlb", "r");
}

uint32_t lxlgsz(lxldcb *, const char *name, lxlobj *table) {
  // The third character gives the type as a digit 0-6 and the next four give the id in hex:
  // characters "2001F" from the third on mean type 2, id 0x1F, and the result is the size of the
  // entry of that type and id, or 0 if there is none.
  if (!name || std::strlen(name) < 7 || name[2] < '0' || name[2] > '6') return 0;
  unsigned type = (unsigned)(name[2] - '0');
  int id = 0;
  if (lcvb2w(name + 3, 4, &id, 16) != 0) return 0;
  // Slot 0 of the table holds the boot block.
  const lxboot *boot = (const lxboot *)lxlslot(table, 0);
  for (unsigned i = boot->first[type]; i < (type < 9 ? boot->first[type + 1] : boot->count); ++i) {
    const lxbent *e = lxbootent(boot, i);
    if (e->id == id) return e->size;
  }
  return 0;
}

int lxlfrd(lxldcb *, slxfh *fh, void *buffer, lxlobj *table, unsigned index, uint32_t size) {
  lxnlsobj *obj = (lxnlsobj *)buffer;
  bool ok = false;
  do {
    // Runs once through do/while(false): each failed check breaks to the single close, so the file
    // is closed on every path and the result is 1 only when every check passes.
    if (size <= LX_OBJHDR) break;
    if (slxcfread(fh, obj, LX_OBJHDR) != LX_OBJHDR) break;
    if ((obj->fmtflags & LX_FMT_BIGENDIAN) != lxlhostorder()) {
      uint32_t *w = &obj->version;
      for (int i = 0; i < 5; ++i) w[i] = bswap32(w[i]);
      obj->type = bswap16(obj->type);
      obj->reserved = bswap16(obj->reserved);
    }
    if (obj->size > size || obj->version < LX_MINVERSION) break;
    // The object must be of its entry's type and at least as long as the
    // fields of that type.
    const lxboot *boot = (const lxboot *)lxlslot(table, 0);
    if (index == 0 || index >= boot->count || obj->type != lxbootent(boot, index)->type) break;
    if (obj->size < lxlobjmin(obj->type)) break;
    // The rest read is the boot entry's size less the header, not the object header's own size,
    // which may be smaller.
    size_t body = size - LX_OBJHDR;
    if (slxcfread(fh, (char *)buffer + LX_OBJHDR, body) != body) break;
    if (!lxladjust(obj, obj->size)) break;
    if (obj->type == LX_TCS) {
      // Every table of the directory must lie inside the object.
      const lxcsobj *cs = (const lxcsobj *)obj;
      size_t data = obj->size - LXCS_DATA;
      // Table offsets must never decrease and the last must fall within the data, so every table
      // dir[k]..dir[k+1] lies inside the object.
      bool dirok = cs->dir[LXCT_END] <= data;
      for (int k = 0; k < LXCT_END && dirok; ++k) dirok = cs->dir[k] <= cs->dir[k + 1];
      if (!dirok || !encoder_rows_fit(cs)) break;
    }
    ok = true;
  } while (false);
  slxcfct(fh);
  return ok ? 1 : 0;
}

lxnlsobj *lxldlod(void *ctx, const char *name, lxlobj *table, unsigned index) {
  lxldcb *b = blk(ctx);
  uint32_t size = lxlgsz(b, name, table);
  void *buf = b->alloc(b->alloc_ctx, size);
  if (!buf) return nullptr;
  // Objects are always read from the data directory.
  slxfh *fh = lxlfopn(b, name, 0);
  if (fh && lxlfrd(b, fh, buf, table, index, size)) {
    // Only a fully checked object is stored in the table's slot; on failure the buffer is released
    // and the slot left as it was.
    lxlsetslot(table, index, (lxnlsobj *)buf);
    return (lxnlsobj *)buf;
  }
  if (b->free) b->free(b->free_ctx, buf);
  return nullptr;
}

int lxldunl(void *ctx, lxnlsobj **slot) {
  lxldcb *b = blk(ctx);
  int r = 1;
  lxlglock();
  // Under the global lock the slot is emptied before the object is freed, so a second unload of
  // the same slot finds it null and returns 1 without freeing.
  lxnlsobj *obj = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (obj) {
    __atomic_store_n(slot, (lxnlsobj *)nullptr, __ATOMIC_RELEASE);
    if (b->free) r = b->free(b->free_ctx, obj);
  }
  lxlgunlock();
  return r;
}

// ---- Default boot list ----------------------------------------------------

#define SLXDF_COUNT 459

// Static boot list of SLXDF_COUNT entries; slxdfoblt holds the built-in object behind each entry.
static struct {
  lxboot hdr;
  lxbent ent[SLXDF_COUNT];
} slxdflbot;
lxnlsobj *slxdfoblt[SLXDF_COUNT];
static bool slxdfready, slxdfdone;

// Spreads the three built-in entries over index ranges: [1, ter) copies the language entry, [ter,
// cs) the territory and [cs, sort) the charset, each pointing at its built-in object; indices from
// sort on stay zero with no object. With (1, 59, 172, 429), indices 1-58 are language, 59-171
// territory, 172-428 charset and 429-458 empty.
static void slxdfinit(unsigned lang, unsigned ter, unsigned cs, unsigned sort) {
  const lxboot *src = lxdlbot;
  slxdflbot.hdr = *src;
  slxdflbot.hdr.count = SLXDF_COUNT;
  slxdflbot.hdr.size = sizeof slxdflbot;
  slxdflbot.hdr.first[0] = (uint16_t)lang;
  slxdflbot.hdr.first[1] = (uint16_t)ter;
  slxdflbot.hdr.first[2] = (uint16_t)cs;
  for (unsigned t = LX_TSORT; t < LX_NELEM(lxboot, first); ++t)
    slxdflbot.hdr.first[t] = (uint16_t)sort;
  std::memset(slxdflbot.ent, 0, sizeof slxdflbot.ent);
  for (unsigned i = 1; i < SLXDF_COUNT; ++i) {
    unsigned k = i < ter ? 1 : i < cs ? 2 : i < sort ? 3 : 0;
    slxdfoblt[i] = nullptr;
    if (!k) continue;
    slxdflbot.ent[i] = *lxbootent(src, k);
    slxdfoblt[i] = (lxnlsobj *)(k == 1 ? lxdllan : k == 2 ? lxdlter : lxdlchr);
  }
}

void slxdfsync(const lxboot *boot) {
  // The first call builds the list with fixed type starts; after that, one boot list with
  // different starts may replace them, only once, and only when its sort start is within
  // SLXDF_COUNT.
  if (!slxdfready) {
    slxdfinit(1, 59, 172, 429);
    slxdfready = true;
  }
  if (slxdfdone || !boot || SLXDF_COUNT < boot->first[3]) return;
  if (boot->first[0] == slxdflbot.hdr.first[0] && boot->first[1] == slxdflbot.hdr.first[1] &&
      boot->first[2] == slxdflbot.hdr.first[2] && boot->first[3] == slxdflbot.hdr.first[3])
    return;
  slxdfinit(boot->first[0], boot->first[1], boot->first[2], boot->first[3]);
  slxdfdone = true;
}

}  // extern "C"
