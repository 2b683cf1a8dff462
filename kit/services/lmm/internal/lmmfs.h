// Layout of the fast arena strategy, in machine words.
//
// Invariants of a virtual block (asserted where a block is placed):
//   - the cursor names the newest record placed in it: the size word 0 of a
//     fresh virtual block, a pad record (minus the bytes it skips) or a
//     block's header; the next record goes at lmmfs_next_pos(cursor), and
//     the freeb bytes from there are free;
//   - every block's size is a multiple of 8; count counts the records.
#ifndef QEN_KIT_CORE_LMMFS_H
#define QEN_KIT_CORE_LMMFS_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "lmmi.h"

// A virtual block: this header, then its data area.
struct lmmfs_vblock {
  lmmfs_vblock* next;   // next older virtual block
  intptr_t* cursor;     // header of the newest block placed here
  size_t freeb;         // free bytes left
  uint32_t count;       // blocks placed, alignment pads included
};

// A block: {size rounded up to 8, alignment or 0}, then its bytes. A pad record
// is one word holding minus the bytes to skip.
struct lmmfs_bhdr {
  intptr_t size;
  intptr_t align;
};

static_assert(sizeof(lmmfs_vblock) == 4 * sizeof(void*));
static_assert(sizeof(lmmfs_bhdr) == 2 * sizeof(void*));

// A request's size as the arena places it: rounded up to 8.
inline size_t lmmfs_round(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// The header position that follows the cursor's record: the cursor itself
// for the size word 0 of a fresh block, past a pad record, or past a block.
inline char* lmmfs_next_pos(intptr_t* cur) {
  const intptr_t s = *cur;
  char* c = reinterpret_cast<char*>(cur);
  if (s < 0) return c - s;
  if (s > 0) return c + static_cast<size_t>(s) + sizeof(lmmfs_bhdr);
  return c;
}

// Places a block of sz bytes (a multiple of 8) with its header at pos in v,
// which had room for it and its header and keeps `left` free bytes: the
// cursor moves to it and the block's bytes are returned.
inline void* lmmfs_place(lmmfs_vblock* v, char* pos, size_t sz, size_t left) {
  assert(pos == lmmfs_next_pos(v->cursor) && sz % 8 == 0 && left <= v->freeb);
  auto* h = reinterpret_cast<lmmfs_bhdr*>(pos);
  h->size = static_cast<intptr_t>(sz);
  h->align = 0;
  v->cursor = &h->size;
  v->freeb = left;
  v->count++;
  return pos + sizeof(lmmfs_bhdr);
}

// The allocation of nearly every call, inline so that lmmmalloc bumps a fast
// heap without a call: a block of sz bytes (a request of 1 to LMM_MAXSIZE
// bytes, lmmfs_round) placed past the newest block of the current virtual
// block. NULL when there is no current virtual block, it has too little room,
// or the cursor's record is not a block (a pad, or the size word 0 of a fresh
// virtual block or of a block shrunk to nothing): lmmfsmalloc places or opens
// then.
inline void* lmmfs_bump_after_block(lmm_heap* hp, size_t sz) {
  lmmfs_vblock* v = *static_cast<lmmfs_vblock**>(hp->strctx);
  size_t left;
  if (v == nullptr || __builtin_sub_overflow(v->freeb, sz + sizeof(lmmfs_bhdr), &left))
    return nullptr;
  intptr_t* cur = v->cursor;
  const intptr_t s = *cur;
  if (s <= 0) return nullptr;
  return lmmfs_place(v, reinterpret_cast<char*>(cur) + s + sizeof(lmmfs_bhdr), sz, left);
}

#endif
