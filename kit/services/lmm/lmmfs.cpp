// Fast arena strategy: allocation bumps a cursor through virtual blocks taken
// from the parent heap; single frees do nothing; heap free gives every virtual
// block back at once.
#include <string.h>

#include "lmmfs.h"

namespace {

// Each placed block is preceded by a header of this many bytes. lmmfs_capacity and lmmfsrealloc
// step back by it to reach the size field, and every placement needs sz + kHdr free bytes.
constexpr size_t kHdr = sizeof(lmmfs_bhdr);

// Usable bytes of a virtual block begin right after its lmmfs_vblock header, which is where a
// fresh block's cursor points.
inline char* data_start(lmmfs_vblock* v) { return reinterpret_cast<char*>(v + 1); }
// hp->strctx points at a single word, allocated in lmmfshinit, that holds the newest virtual
// block; older blocks hang off its next links.
inline lmmfs_vblock** current(lmm_heap* hp) { return static_cast<lmmfs_vblock**>(hp->strctx); }

// Takes a header plus s bytes from the parent heap and pushes the new virtual block at the front
// of the list, so later allocations use it. An s of 0 gives a block with no room, which is what
// lmmfshinit asks for.
lmmfs_vblock* vrt(lmm_ctx* ctx, lmm_heap* hp, uint64_t s, unsigned flags, int* mark) {
  void* p = nullptr;
  // Comparing s against LMM_MAXSIZE less the header keeps the sum passed to lmmi_palloc within
  // LMM_MAXSIZE.
  if (s <= LMM_MAXSIZE - sizeof(lmmfs_vblock))
    p = lmmi_palloc(ctx, hp->parent, sizeof(lmmfs_vblock) + static_cast<size_t>(s), LMM_INTERNAL,
                    "lmmfsvr", 97, mark);
  if (!p) {
    lmmi_internal(ctx, 630, "In Fast getvrt: generic malloc fail.", mark, flags);
    return nullptr;
  }
  auto* v = static_cast<lmmfs_vblock*>(p);
  v->cursor = reinterpret_cast<intptr_t*>(data_start(v));
  v->freeb = static_cast<size_t>(s);
  v->count = 0;
  // A zero-size block has nothing to write into, so only a block with room gets its first word
  // cleared.
  if (s > 0) *v->cursor = 0;
  lmmfs_vblock** cur = current(hp);
  v->next = *cur;
  *cur = v;
  return v;
}

// Opens a virtual block of max(5 x need, 8192), or of exactly `need` when that
// size is refused or too large. Products are taken in 64 bits in both widths.
lmmfs_vblock* grow(lmm_ctx* ctx, lmm_heap* hp, uint64_t need, unsigned flags, int* mark) {
  // Example: need 1000 gives 5000, which is raised to 8192; need 4000 gives 20000. A refused first
  // try is recorded by vrt as site 630 before the retry for exactly need.
  uint64_t five = 5 * need;
  lmmfs_vblock* v = nullptr;
  if (five <= LMM_MAXSIZE) v = vrt(ctx, hp, five > 8192 ? five : 8192, flags, mark);
  if (!v) v = vrt(ctx, hp, need, flags, mark);
  return v;
}

// The allocation that does not fit the current virtual block: a new one for a
// block of n bytes (1 <= n <= LMM_MAXSIZE), placed at its start.
void* open_for(lmm_ctx* ctx, lmm_heap* hp, size_t n, unsigned flags, int* mark) {
  // sz and need are computed as in lmmfsmalloc. The block lands at the very start because the new
  // virtual block is empty.
  const size_t sz = lmmfs_round(n);
  const size_t need = sz + kHdr;
  lmmfs_vblock* v = grow(ctx, hp, need, flags, mark);
  if (!v) {
    lmmi_internal(ctx, 610, "In Fast malloc: fast get vrt blk fail.", mark, flags);
    return nullptr;
  }
  // Both attempts in grow yield at least need free bytes, so freeb - need cannot wrap.
  return lmmfs_place(v, data_start(v), sz, v->freeb - need);
}

}  // namespace

// Meaningful only for pointers this strategy handed out: it reads the size field of the header
// kHdr bytes back.
size_t lmmfs_capacity(void* p) {
  auto* h = reinterpret_cast<lmmfs_bhdr*>(static_cast<char*>(p) - kHdr);
  return static_cast<size_t>(h->size);
}

// Needs a parent heap, since the head cell and every virtual block come from it.
int lmmfshinit(lmm_ctx* ctx, lmm_heap* hp, void** place, unsigned flags, int* mark) {
  if (!hp->parent) {
    lmmi_internal(ctx, 600, "In Fast hpinit: generic malloc fail.", mark, flags);
    return -1;
  }
  void* w = lmmi_palloc(ctx, hp->parent, sizeof(void*), LMM_INTERNAL, "lmmfshi", 100, mark);
  if (!w) {
    lmmi_internal(ctx, 600, "In Fast hpinit: generic malloc fail.", mark, flags);
    return -1;
  }
  *static_cast<lmmfs_vblock**>(w) = nullptr;
  *place = w;
  // Opening an empty virtual block leaves the list head non-null after a successful init.
  if (!vrt(ctx, hp, 0, flags, mark)) {
    lmmi_internal(ctx, 601, "In Fast hpinit: fast get vrt blk fail.", mark, flags);
    // Leave nothing behind: the heap has no context then.
    lmmi_pfree(ctx, hp->parent, w, LMM_INTERNAL, mark);
    *place = nullptr;
    return -1;
  }
  return 0;
}

int lmmfshfree(lmm_ctx* ctx, lmm_heap* hp, unsigned flags, int* mark) {
  lmmfs_vblock** cur = current(hp);
  // Frees from newest to oldest. The head word moves to the older block only after a free
  // succeeds, so on failure the list still holds the failing block and all older ones.
  while (lmmfs_vblock* v = *cur) {
    lmmfs_vblock* older = v->next;
    int r = lmmi_pfree(ctx, hp->parent, v, LMM_INTERNAL, mark);
    if (r != 0) {
      lmmi_internal(ctx, 605, "In Fast hpfree: generic free w/ vrt blk fail.", mark, flags);
      return r;
    }
    *cur = older;
  }
  // cur is the head cell itself and is freed last. strctx is cleared only once everything has gone
  // back.
  int r = lmmi_pfree(ctx, hp->parent, cur, LMM_INTERNAL, mark);
  if (r != 0) {
    lmmi_internal(ctx, 606, "In Fast hpfree: generic free w/ realhp fail.", mark, flags);
    return r;
  }
  hp->strctx = nullptr;
  return 0;
}

void* lmmfsmalloc(lmm_ctx* ctx, lmm_heap* hp, size_t n, unsigned flags, int* mark) {
  if (n > LMM_MAXSIZE) {
    lmmi_error(ctx, LMM_ETOOLARGE, "lmmfsmalloc", mark, flags);
    return nullptr;
  }
  // Only the newest virtual block is tried; free space left in older ones is never reused.
  lmmfs_vblock* v = *current(hp);
  const size_t sz = lmmfs_round(n);
  const size_t need = sz + kHdr;
  // Example: with freeb 100 and need 80, the block goes after the cursor and 20 bytes stay free;
  // with need 120, open_for takes a new virtual block.
  if (v != nullptr && v->freeb >= need)
    return lmmfs_place(v, lmmfs_next_pos(v->cursor), sz, v->freeb - need);
  return open_for(ctx, hp, n, flags, mark);
}

// Single frees do nothing; memory comes back only through lmmfshfree.
int lmmfsfree(lmm_ctx*, lmm_heap*, void*, unsigned, int*) { return 0; }

namespace {

void* memalign(lmm_ctx* ctx, lmm_heap* hp, size_t a, size_t n, unsigned flags, int* mark) {
  // Alignments below 8 are raised to 8. The mask in align_up requires a to be a power of two.
  if (a < 8) a = 8;
  if (n > LMM_MAXSIZE || a > LMM_MAXSIZE) {
    lmmi_error(ctx, LMM_ETOOLARGE, "lmmfsmemalign", mark, flags);
    return nullptr;
  }
  const uint64_t e = lmmfs_round(n);
  // f is the size asked of grow for a new block: the alignment slack plus the rounded payload and
  // one header.
  const uint64_t f = static_cast<uint64_t>(a) + e + kHdr;
  auto open = [&]() -> lmmfs_vblock* {
    lmmfs_vblock* v = grow(ctx, hp, f, flags, mark);
    if (!v) lmmi_internal(ctx, 625, "In Fast memalign: fast get vrt blk fail.", mark, flags);
    return v;
  };
  auto align_up = [&](char* p) {
    // g is the payload address: a multiple of a, at least 16 bytes past p and less than a + 16
    // past it, leaving room for the header in front. Example: a 64, p at 0x1008: 0x1008 + 79 =
    // 0x1057, masked to 0x1040, which is 56 bytes on.
    uintptr_t g = (reinterpret_cast<uintptr_t>(p) + a + 15) & ~(static_cast<uintptr_t>(a) - 1);
    return reinterpret_cast<char*>(g);
  };
  lmmfs_vblock* v = *current(hp);
  char* p;
  char* g;
  if (!v || v->freeb < e + kHdr) {
    if (!(v = open())) return nullptr;
    p = lmmfs_next_pos(v->cursor);
    g = align_up(p);
  } else {
    p = lmmfs_next_pos(v->cursor);
    g = align_up(p);
    // g - p counts the header, so after the skip freeb still holds at least e + kHdr, and the
    // lmmfsmalloc below fits in this same block.
    if (v->freeb < e + static_cast<uint64_t>(g - p)) {
      if (!(v = open())) return nullptr;
      p = lmmfs_next_pos(v->cursor);
      g = align_up(p);
    }
  }
  // When the payload would not already start at g, the gap ahead of the header is recorded at p as
  // a negative length. The cursor is then set to p and the gap's bytes are taken off freeb before
  // lmmfsmalloc places the block.
  if (g != p + kHdr) {
    intptr_t skip = static_cast<intptr_t>(g - p - kHdr);
    *reinterpret_cast<intptr_t*>(p) = -skip;
    v->cursor = reinterpret_cast<intptr_t*>(p);
    v->count++;
    v->freeb -= static_cast<size_t>(skip);
  }
  void* q = lmmfsmalloc(ctx, hp, static_cast<size_t>(e), flags, mark);
  if (!q) return nullptr;
  // Recording the alignment lets lmmfsrealloc move the block through memalign with the same a.
  reinterpret_cast<lmmfs_bhdr*>(static_cast<char*>(q) - kHdr)->align = static_cast<intptr_t>(a);
  return q;
}

}  // namespace

void* lmmfsvalloc(lmm_ctx* ctx, lmm_heap* hp, size_t n, unsigned flags, int* mark) {
  return memalign(ctx, hp, slmmpgsz(), n, flags, mark);
}

void* lmmfscalloc(lmm_ctx* ctx, lmm_heap* hp, size_t count, size_t size, unsigned flags,
                  int* mark) {
  return lmmi_calloc(ctx, count, size, "lmmfscalloc", 615, "In Fast calloc: fast malloc fail.",
                     mark, flags, [&](size_t n) { return lmmfsmalloc(ctx, hp, n, flags, mark); });
}

void* lmmfsrealloc(lmm_ctx* ctx, lmm_heap* hp, void* ptr, size_t n, size_t k, unsigned flags,
                   int* mark) {
  // A null pointer reallocates as a plain malloc.
  if (!ptr) return lmmfsmalloc(ctx, hp, n, flags, mark);
  if (n > LMM_MAXSIZE) {
    lmmi_error(ctx, LMM_ETOOLARGE, "lmmfsrealloc", mark, flags);
    return nullptr;
  }
  auto* h = reinterpret_cast<lmmfs_bhdr*>(static_cast<char*>(ptr) - kHdr);
  const size_t m = lmmfs_round(n);
  const size_t c = static_cast<size_t>(h->size);
  if (m == c) return ptr;
  lmmfs_vblock* v = *current(hp);
  // Only the block whose header the cursor points at, the last one placed in the newest virtual
  // block, can resize in place by growing into or giving back the free tail. Example: c 64, freeb
  // 100, m 128 leaves freeb at 36.
  if (v && v->cursor == &h->size && c + v->freeb >= m) {
    v->freeb = c + v->freeb - m;
    h->size = static_cast<intptr_t>(m);
    return ptr;
  }
  // Anywhere else a shrink only lowers the recorded size; the bytes behind it stay unused.
  if (m < c) {
    h->size = static_cast<intptr_t>(m);
    return ptr;
  }
  void* q;
  // A block from memalign moves through memalign with its recorded alignment.
  if (h->align) {
    q = memalign(ctx, hp, static_cast<size_t>(h->align), n, flags, mark);
    if (!q) lmmi_internal(ctx, 620, "In Fast realloc: fast memalign fail.", mark, flags);
  } else {
    q = lmmfsmalloc(ctx, hp, n, flags, mark);
    if (!q) lmmi_internal(ctx, 621, "In Fast realloc: fast malloc fail.", mark, flags);
  }
  if (!q) return nullptr;
  // Copies c bytes when LMM_COPYALL is set or k exceeds c, otherwise k, and never more than m. The
  // old block is left in place, since single frees do nothing.
  size_t kk = ((flags & LMM_COPYALL) || k > c) ? c : k;
  memcpy(q, ptr, kk < m ? kk : m);
  return q;
}

// Entries follow the same order as lmmgstand: heap init, heap free, malloc, free, calloc, realloc,
// valloc.
const lmm_strategy lmmgfast = {lmmfshinit,  lmmfshfree,   lmmfsmalloc, lmmfsfree,
                               lmmfscalloc, lmmfsrealloc, lmmfsvalloc};
