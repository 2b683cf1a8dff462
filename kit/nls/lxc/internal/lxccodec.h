// The codec pair of a character-set object for the components written in
// C++ (the selection rule is lxcsdecoder and lxcsencoder of lxc.h), and the
// row-table reads of the encoders that a loop takes inline.
#ifndef QEN_KIT_NLS_LXCCODEC_H
#define QEN_KIT_NLS_LXCCODEC_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lxc.h"
#include "lxfglo.h"
#include "lxfobj.h"

namespace lxn {

using dec_fn = lxcsm2uf;
using enc_fn = lxcsu2mf;
inline dec_fn decoder(const uint8_t *cs) { return lxcsdecoder(csobj(cs)); }
inline enc_fn encoder(const uint8_t *cs) { return lxcsencoder(csobj(cs)); }
inline uint32_t decode(dec_fn f, const uint8_t *cs, const uint8_t *p, unsigned len) {
  return f(csobj(cs), p, static_cast<uint16_t>(len));
}
inline unsigned encode(enc_fn f, const uint8_t *cs, uint8_t *out, uint32_t v, unsigned width,
                       lxglo *g) {
  return f(csobj(cs), out, v, width, g);
}

// ---- Encoding rows (table 14) ---------------------------------------------

constexpr size_t kRowRecord = sizeof(lxcsrow);         // bytes of a row's record
constexpr size_t kRowAt = offsetof(lxcsrow, at);        // its data's offset
constexpr size_t kRowPrefix = offsetof(lxcsrow, prefix);
constexpr size_t kRowFlags = offsetof(lxcsrow, flags);  // LXCSR_*
// Entry widths of the rows the row encoder takes from the table alone.
constexpr unsigned kPairWidth = 2, kTripleWidth = 3;

// Bits set in a byte.
inline unsigned bits8(unsigned b) { return lxcsbm[b & 0x0F] + lxcsbm[b >> 4]; }

// Bits set in a 64-bit word, summed in place.
inline unsigned bits64(uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ull;
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (unsigned)((w * 0x0101010101010101ull) >> 56);
}

// The entry of the unit whose low byte is low, in the row whose record
// (lxcsrow) is rec, of a block of encoding rows with entries width bytes wide: dense
// (256 entries) or sparse (a 32-byte bitmap, then one entry per set bit).
// NULL when a sparse row has no entry for it, or the entry would lie outside
// the len bytes of the row table. below, when given, holds the row's set
// bits before each byte of its bitmap (lxcsranks).
[[gnu::always_inline]] inline const uint8_t *row_entry(const uint8_t *rows, size_t len,
                                                      const uint8_t *rec, unsigned low,
                                                      unsigned width,
                                                      const uint8_t *below = nullptr) {
  const size_t at = nlsobj::rd32(rec + kRowAt);
  if (!(rec[kRowFlags] & LXCSR_SPARSE)) {
    const size_t off = at + (size_t)low * width;
    return off <= len && width <= len - off ? rows + off : nullptr;
  }
  if (at > len || LXCSR_BITMAP > len - at) return nullptr;
  const uint8_t *data = rows + at;
  unsigned byte = low >> 3, bit = low & 7;
  if (!(data[byte] & (1u << bit))) return nullptr;
  // The entry's rank among the row's present entries: the set bits below
  // its own.
  unsigned rank = 0;
  if (below) {
    const unsigned under = data[byte] & lxcsbmr[bit];
    rank = below[byte] + bits8(under);
  } else {
    unsigned i = 0;
    for (; i + 8 <= byte; i += 8) {
      uint64_t w;
      memcpy(&w, data + i, 8);
      rank += bits64(w);
    }
    for (; i < byte; ++i) rank += bits8(data[i]);
    rank += bits8(data[byte] & lxcsbmr[bit]);
  }
  const size_t off = at + LXCSR_BITMAP + (size_t)rank * width;
  return off <= len && width <= len - off ? rows + off : nullptr;
}

// The set bits before each byte of a sparse row's bitmap (lxcsranks),
// counted on the row's first use; NULL for a dense row or one whose bitmap
// lies outside the len bytes of the row table (row_entry finds nothing
// there).
inline const uint8_t *row_ranks(lxcsranks *r, const uint8_t *rows, size_t len, const uint8_t *rec,
                                unsigned row) {
  if (!r || !(rec[kRowFlags] & LXCSR_SPARSE)) return nullptr;
  const uint8_t bit = (uint8_t)(1u << (row & 7));
  if (!(r->counted[row >> 3] & bit)) {
    const size_t at = nlsobj::rd32(rec + kRowAt);
    if (at > len || LXCSR_BITMAP > len - at) return nullptr;
    unsigned sum = 0;
    for (unsigned k = 0; k < LXCSR_BITMAP; ++k) {
      r->below[row][k] = (uint8_t)sum;
      sum += bits8(rows[at + k]);
    }
    r->counted[row >> 3] |= bit;
  }
  return r->below[row];
}

// The bytes the row encoder writes for the entry e of a row width bytes
// wide (2 or 3): its nonzero bytes, the last one always.
[[gnu::always_inline]] inline unsigned put_entry(const uint8_t *e, unsigned width, uint8_t *out) {
  unsigned n = 0;
  if (width == kTripleWidth && e[0]) out[n++] = e[0];
  const uint8_t *last2 = e + width - kPairWidth;
  if (last2[0]) out[n++] = last2[0];
  out[n++] = last2[1];
  return n;
}

// lxcsu2mr's common case, for a loop to take inline: a value of a plain row
// of two- or three-byte entries (dense, or sparse and already counted) that
// the row holds, written as the row encoder writes it (its nonzero bytes,
// the last one always). Returns the number of bytes written, or 0 when the
// case is not this one: lxcsu2mr then gives the answer, counting the row,
// replacing or marking as the charset's encoder does. Never touches the mark.
[[gnu::always_inline]] inline unsigned u2mr_plain(lxcsranks *r, uint8_t *out, uint32_t value) {
  constexpr uint32_t kReplacement = 0xFFFD;
  const unsigned row = value >> 8;
  const uint8_t bit = (uint8_t)(1u << (row & 7));
  if (value > 0xFFFF || value == kReplacement || !(r->plain[row >> 3] & bit)) return 0;
  const size_t at = kRowRecord * row;
  if (at > r->rowslen || kRowRecord > r->rowslen - at) return 0;
  const uint8_t *rec = r->rows + at;
  const unsigned flags = rec[kRowFlags];
  const unsigned width = flags & LXCSR_WIDTH;
  if ((flags & LXCSR_FOUR) || (width != kPairWidth && width != kTripleWidth)) return 0;
  const uint8_t *below = nullptr;
  if (flags & LXCSR_SPARSE) {
    if (!(r->counted[row >> 3] & bit)) return 0;
    below = r->below[row];
  }
  const uint8_t *e = row_entry(r->rows, r->rowslen, rec, value & 0xFF, width, below);
  if (!e) return 0;
  return put_entry(e, width, out);
}

// The rows of an lxcsranks that u2mr_plain takes, described for a loop
// that encodes many characters: on a row's first use (describe), a plain
// row of two- or three-byte entries whose entries all lie inside the row
// table is kept as its bitmap, the counts below each bitmap byte and its
// entries (a dense row as a full bitmap), so that an entry is found by a
// bit test and a rank with no bounds to check. find gives exactly the entry
// u2mr_plain reads for a value of a described row, NULL for a row not
// described or a value the row lacks (u2mr_plain and lxcsu2mr then answer).
class RowIndex {
 public:
  void reset() { memset(state_, kUnknown, sizeof state_); }
  // Whether the row is described, describing it on its first use.
  bool ready(lxcsranks *r, unsigned row) {
    if (state_[row] == kUnknown) describe(r, row);
    return state_[row] >= kPairWidth;
  }
  // The entry of the value (below U+10000) and its row's width.
  [[gnu::always_inline]] const uint8_t *find(uint32_t value, unsigned &width) const {
    const unsigned row = value >> 8, low = value & 0xFF;
    width = state_[row];
    if (width < kPairWidth) return nullptr;
    const Row &w = rows_[row];
    const unsigned byte = low >> 3, bit = low & 7, m = w.bits[byte];
    if (!((m >> bit) & 1u)) return nullptr;
    const unsigned rank = w.below[byte] + bits8(m & lxcsbmr[bit]);
    return w.entries + (size_t)rank * width;
  }

 private:
  // A row's state: its width once described (kPairWidth or kTripleWidth),
  // else one of these, both below it.
  enum : uint8_t { kUnknown = 0, kNone = 1 };
  static_assert(kNone < kPairWidth);
  struct Row {
    const uint8_t *bits, *below, *entries;
  };
  static constexpr uint8_t kFull[LXCSR_BITMAP] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  static constexpr uint8_t kFullBelow[LXCSR_BITMAP] = {
      0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112, 120,
      128, 136, 144, 152, 160, 168, 176, 184, 192, 200, 208, 216, 224, 232, 240, 248};
  void describe(lxcsranks *r, unsigned row) {
    state_[row] = kNone;
    if (!(r->plain[row >> 3] & (1u << (row & 7)))) return;
    const size_t len = r->rowslen, at = kRowRecord * row;
    if (at > len || kRowRecord > len - at) return;
    const uint8_t *rec = r->rows + at;
    const unsigned flags = rec[kRowFlags], width = flags & LXCSR_WIDTH;
    if ((flags & LXCSR_FOUR) || (width != kPairWidth && width != kTripleWidth)) return;
    const size_t start = nlsobj::rd32(rec + kRowAt);
    Row &w = rows_[row];
    if (flags & LXCSR_SPARSE) {
      const uint8_t *below = row_ranks(r, r->rows, len, rec, row);
      if (!below) return;  // the bitmap lies outside the table
      const uint8_t *bits = r->rows + start;
      const uint8_t last = bits[LXCSR_BITMAP - 1];
      const size_t entries = below[LXCSR_BITMAP - 1] + bits8(last);
      if (entries * width > len - start - LXCSR_BITMAP) return;
      w.bits = bits;
      w.below = below;
      w.entries = bits + LXCSR_BITMAP;
    } else {
      if (start > len || (size_t)LXCSR_ENTRIES * width > len - start) return;
      w.bits = kFull;
      w.below = kFullBelow;
      w.entries = r->rows + start;
    }
    state_[row] = (uint8_t)width;
  }
  uint8_t state_[LXCSR_ROWS];
  Row rows_[LXCSR_ROWS];
};

}  // namespace lxn

#endif
