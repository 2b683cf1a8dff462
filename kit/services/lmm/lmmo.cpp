// A heap's list of blocks taken straight from the process allocator.
//
// Invariants (asserted where the list changes):
//   - hp->blocks is NULL or the first node; the first node's prev is the
//     last node, the last node's next is NULL, and every other node is its
//     prev's next;
//   - a node's user area (user_ptr, user_size) lies inside its block:
//     alignoff is 0 unless the node has LMM_PAGEBLK.
#include <assert.h>
#include <string.h>

#include "lmmi.h"

namespace {

// Nodes come from the parent heap, tagged LMM_INTERNAL, or from the process allocator for a heap
// without a parent. node_free takes the same route, so hp->parent must not change while nodes
// exist.
void* node_alloc(lmm_ctx* ctx, lmm_heap* hp, int* mark) {
  if (hp->parent)
    return lmmi_palloc(ctx, hp->parent, sizeof(lmm_block), LMM_INTERNAL, "lmmoblk", 0, mark);
  size_t sz = sizeof(lmm_block);
  return slwmmgetmem(lmmi_tsctx(ctx), &sz);
}

int node_free(lmm_ctx* ctx, lmm_heap* hp, lmm_block* n, int* mark) {
  if (hp->parent) return lmmi_pfree(ctx, hp->parent, n, LMM_INTERNAL, mark);
  return slwmmputmem(lmmi_tsctx(ctx), n);
}

// The first node's prev names the last one, so appending needs no walk.
void append(lmm_heap* hp, lmm_block* n) {
  n->next = nullptr;
  if (!hp->blocks) {
    hp->blocks = n;
    n->prev = n;
    return;
  }
  lmm_block* last = hp->blocks->prev;
  assert(last->next == nullptr);
  last->next = n;
  n->prev = last;
  hp->blocks->prev = n;
}

// Example: unlinking head A from A, B, C makes B the head and gives it A's prev, C. Unlinking C
// instead points A's prev at B.
void unlink(lmm_heap* hp, lmm_block* n) {
  lmm_block* first = hp->blocks;
  assert(first && (n == first || n->prev->next == n) &&
         (n->next ? n->next->prev == n : first->prev == n));
  if (n == first) {
    hp->blocks = n->next;
    if (n->next) n->next->prev = n->prev;
  } else {
    n->prev->next = n->next;
    if (n->next)
      n->next->prev = n->prev;
    else
      first->prev = n->prev;
  }
  n->next = n->prev = nullptr;
}

// Walks from the head. A paged block matches both its raw start and its aligned user pointer, so
// either one may be passed to free or realloc.
lmm_block* find(lmm_heap* hp, void* p) {
  for (lmm_block* n = hp->blocks; n; n = n->next) {
    if (n->block == p) return n;
    if ((n->flags & LMM_PAGEBLK) && static_cast<char*>(n->block) + n->alignoff == p) return n;
  }
  return nullptr;
}

void* user_ptr(lmm_block* n) {
  return (n->flags & LMM_PAGEBLK) ? static_cast<char*>(n->block) + n->alignoff : n->block;
}

size_t user_size(lmm_block* n) {
  return (n->flags & LMM_PAGEBLK) ? n->size - n->alignoff : n->size;
}

// Allocates a list block of `size`, page-aligned with `paged`. Sites and texts
// are the caller's.
void* list_alloc(lmm_ctx* ctx, lmm_heap* hp, size_t size, bool paged, unsigned flags, int* mark,
                 int site, const char* text) {
  size_t total = size;
  const size_t page = slmmpgsz();
  // Paged requests add a page plus 8 bytes, because rounding the start up to a page moves it by
  // less than a page. Example: page 4096 and size 100 ask for 4204; a block starting 16 bytes past
  // a page boundary gets alignoff 4080 and 124 usable bytes.
  if (paged) total = size + page + 8;
  // total is passed by address, and n->size records its value after the call.
  void* mem = slwmmgetmem(lmmi_tsctx(ctx), &total);
  if (!mem) {
    lmmi_internal(ctx, site, text, mark, flags);
    return nullptr;
  }
  auto* n = static_cast<lmm_block*>(node_alloc(ctx, hp, mark));
  // The memory is handed back before the error is recorded, so a failed node leaves no block
  // behind.
  if (!n) {
    slwmmputmem(lmmi_tsctx(ctx), mem);
    lmmi_internal(ctx, 750, "lmmomallocblklist: Cannot create blk strc", mark, flags);
    return nullptr;
  }
  // Zeroing gives unpaged nodes alignoff 0 and flags 0, as the invariant requires.
  memset(n, 0, sizeof *n);
  n->size = total;
  n->block = mem;
  if (paged) {
    uintptr_t m = reinterpret_cast<uintptr_t>(mem);
    uintptr_t a = (m + page - 1) & ~(static_cast<uintptr_t>(page) - 1);
    n->alignoff = a - m;
    n->flags = LMM_PAGEBLK;
  }
  assert(user_size(n) >= size && user_size(n) <= n->size);
  append(hp, n);
  return user_ptr(n);
}

// Frees block and node; 0, or -1 after recording.
int release(lmm_ctx* ctx, lmm_heap* hp, lmm_block* n, unsigned flags, int* mark) {
  // The node leaves the list first; if either free then fails, find no longer reaches it.
  unlink(hp, n);
  if (slwmmputmem(lmmi_tsctx(ctx), n->block) != 0) {
    lmmi_internal(ctx, 755, "lmmofreeblklist: Cannot free memory", mark, flags);
    return -1;
  }
  if (node_free(ctx, hp, n, mark) != 0) {
    lmmi_internal(ctx, 756, "lmmofreeblklist: Cannot free blk strc", mark, flags);
    return -1;
  }
  return 0;
}

}  // namespace

void* lmmomallocblklist(lmm_ctx* ctx, lmm_heap* hp, size_t size, unsigned flags, int* mark) {
  // Null context or heap, size 0 and oversized requests are refused. The error is LMM_ETOOLARGE
  // only for oversized ones and LMM_EBADARG otherwise.
  if (!ctx || !hp || size == 0 || size > LMM_MAXSIZE) {
    lmmi_error(ctx, size > LMM_MAXSIZE ? LMM_ETOOLARGE : LMM_EBADARG, "lmmomallocblklist", mark,
               flags);
    return nullptr;
  }
  return list_alloc(ctx, hp, size, false, flags, mark, 751,
                    "lmmomallocblklist: Cannot allocate memory");
}

int lmmofreeblklist(lmm_ctx* ctx, lmm_heap* hp, void* ptr, unsigned flags, int* mark) {
  lmm_block* n = find(hp, ptr);
  // Returning 1, distinct from 0 and -1, tells the caller that ptr is not on this heap's list.
  if (!n) return 1;
  return release(ctx, hp, n, flags, mark);
}

int lmmohfreeblklist(lmm_ctx* ctx, lmm_heap* hp, unsigned flags, int* mark) {
  int rc = 0;
  while (lmm_block* n = hp->blocks) {
    // Clearing the paged flag does not change what is freed, because n->block is the raw start
    // either way.
    n->flags &= ~LMM_PAGEBLK;
    unlink(hp, n);
    bool ok = slwmmputmem(lmmi_tsctx(ctx), n->block) == 0;
    // node_free stands first in the && so it runs even when the block free failed. The loop
    // continues past failures and returns -1 once any has occurred.
    ok = node_free(ctx, hp, n, mark) == 0 && ok;
    if (!ok) {
      lmmi_internal(ctx, 770, "lmmohfreeblklist: Error freeing mem blk", mark, flags);
      rc = -1;
    }
  }
  return rc;
}

void* lmmocallocblklist(lmm_ctx* ctx, lmm_heap* hp, size_t count, size_t size, unsigned flags,
                        int* mark) {
  return lmmi_calloc(ctx, count, size, "lmmocallocblklist", 775,
                     "lmmocallocblklist: Cannot allocate memory", mark, flags, [&](size_t n) {
                       // A zero total yields nullptr instead of reaching list_alloc.
                       return n ? list_alloc(ctx, hp, n, false, flags, mark, 751,
                                             "lmmomallocblklist: Cannot allocate memory")
                                : nullptr;
                     });
}

void* lmmovallocblklist(lmm_ctx* ctx, lmm_heap* hp, size_t size, unsigned flags, int* mark) {
  // Summed in 64 bits and capped with the page and 8 bytes list_alloc adds. With a 4096-byte page,
  // sizes up to 61432 pass.
  const uint64_t total = static_cast<uint64_t>(size) + slmmpgsz() + 8;
  if (total > 65536) {
    lmmi_error(ctx, LMM_ETOOLARGE, "lmmvallocblklist", mark, flags);
    return nullptr;
  }
  // list_alloc pages the block because paged is true; it does not look at flags for that.
  void* p = list_alloc(ctx, hp, size, true, flags | LMM_PAGEBLK, mark, 780,
                       "lmmovallocblklist: Allocate memory fail");
  return p;
}

void* lmmoreallocblklist(lmm_ctx* ctx, lmm_heap* hp, void* ptr, size_t size, size_t copylen,
                         unsigned flags, int* found, int listflag, int* mark) {
  if (!ctx || !hp || !ptr || size == 0 || size > LMM_MAXSIZE) {
    lmmi_error(ctx, size > LMM_MAXSIZE ? LMM_ETOOLARGE : LMM_EBADARG, "lmmoreallocblklist", mark,
               flags);
    return nullptr;
  }
  lmm_block* n = find(hp, ptr);
  // found reports whether ptr was a list block, and is set before any failure below.
  if (found) *found = n != nullptr;
  auto copy_len = [&](size_t old) {
    size_t c = old < size ? old : size;
    // Example: old 100, size 300 and copylen 50 copy 50 bytes, or 100 with LMM_COPYALL.
    if (!(flags & LMM_COPYALL) && copylen < c) c = copylen;
    return c;
  };
  if (n) {
    size_t old = user_size(n);
    bool paged = (n->flags & LMM_PAGEBLK) != 0;
    // Small shrinks stay in place: old 4096 with size 2048 keeps the block, while size 2047 (a
    // difference of 2049) moves it.
    if (size <= old && old - size < 2049) return ptr;
    void* q;
    // Growing, or a set listflag, gives a new list block with the same pagedness. A shrink without
    // listflag moves to the heap's strategy, through valloc when the block is paged.
    if (listflag || size > old) {
      q = list_alloc(ctx, hp, size, paged, flags, mark, 760,
                     "lmmoreallocblklist: (2a) Allocate memory fail");
    } else {
      // Shrinking out of the list: the strategy takes the block.
      q = paged ? hp->strategy->valloc(ctx, hp, size, flags, mark)
                : hp->strategy->malloc(ctx, hp, size, flags, mark);
      if (!q)
        lmmi_internal(ctx, 760, "lmmoreallocblklist: (2a) Allocate memory fail", mark, flags);
    }
    if (!q) return nullptr;
    // The copy comes before release, which frees the old block and its node.
    memcpy(q, ptr, copy_len(old));
    if (release(ctx, hp, n, flags, mark) != 0) {
      lmmi_internal(ctx, 761, "lmmoreallocblklist: (2a) Free memory fail", mark, flags);
      return nullptr;
    }
    return q;
  }
  // A block of the standard strategy moves as case 1a; one of the fast
  // strategy (or of any other) as case 1b/c.
  const bool standard = hp->strategy == &lmmgstand;
  // Not a list block, so the strategy owns ptr. Its capacity is read through that strategy's own
  // layout, and for any strategy other than these two old is 0, so nothing is copied.
  size_t old;
  if (standard)
    old = lmmst_capacity(ptr);
  else if (hp->strategy == &lmmgfast)
    old = lmmfs_capacity(ptr);
  else
    old = 0;
  // In both cases the data moves into a list block; only the error sites and texts differ.
  void* q = standard ? list_alloc(ctx, hp, size, false, flags, mark, 762,
                                  "lmmoreallocblklist: (1a) Allocate memory fail")
                     : list_alloc(ctx, hp, size, false, flags, mark, 764,
                                  "lmmoreallocblklist:(1b/c)Allocate memory fail");
  if (!q) return nullptr;
  memcpy(q, ptr, copy_len(old));
  // Once the copy is done, the old block goes back through the strategy's own free.
  if (hp->strategy->free(ctx, hp, ptr, flags, mark) != 0) {
    if (standard)
      lmmi_internal(ctx, 763, "lmmoreallocblklist: (1a) Free memory fail", mark, flags);
    else
      lmmi_internal(ctx, 765, "lmmoreallocblklist: (1b/c) Free memory fail", mark, flags);
    return nullptr;
  }
  return q;
}
