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

constexpr size_t kRowRecord = 8;  // bytes of a row's record

// Bits set in a 64-bit word, summed in place.
inline unsigned bits64(uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ull;
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (unsigned)((w * 0x0101010101010101ull) >> 56);
}

// The entry of the unit whose low byte is low, in the row whose 8-byte record
// is rec, of a block of encoding rows with entries width bytes wide: dense
// (256 entries) or sparse (a 32-byte bitmap, then one entry per set bit).
// NULL when a sparse row has no entry for it, or the entry would lie outside
// the len bytes of the row table. below, when given, holds the row's set
// bits before each byte of its bitmap (lxcsranks).
[[gnu::always_inline]] inline const uint8_t *row_entry(const uint8_t *rows, size_t len,
                                                      const uint8_t *rec, unsigned low,
                                                      unsigned width,
                                                      const uint8_t *below = nullptr) {
  const size_t at = nlsobj::rd32(rec);
  if (!(rec[5] & LXCSR_SPARSE)) {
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
    rank = below[byte] + lxcsbm[under & 0x0F] + lxcsbm[under >> 4];
  } else {
    unsigned i = 0;
    for (; i + 8 <= byte; i += 8) {
      uint64_t w;
      memcpy(&w, data + i, 8);
      rank += bits64(w);
    }
    for (; i < byte; ++i) rank += lxcsbm[data[i] & 0x0F] + lxcsbm[data[i] >> 4];
    unsigned under = data[byte] & lxcsbmr[bit];
    rank += lxcsbm[under & 0x0F] + lxcsbm[under >> 4];
  }
  const size_t off = at + LXCSR_BITMAP + (size_t)rank * width;
  return off <= len && width <= len - off ? rows + off : nullptr;
}

// lxcsu2mr's common case, for a loop to take inline: a value of a plain row
// of two- or three-byte entries (dense, or sparse and already counted) that
// the row holds, written as the row encoder writes it (its nonzero bytes,
// the last one always). Returns the number of bytes written, or 0 when the
// case is not this one: lxcsu2mr then gives the answer, counting the row,
// replacing or marking as the charset's encoder does. Never touches the mark.
[[gnu::always_inline]] inline unsigned u2mr_plain(lxcsranks *r, uint8_t *out, uint32_t value) {
  constexpr unsigned kPairWidth = 2, kTripleWidth = 3;
  constexpr uint32_t kReplacement = 0xFFFD;
  const unsigned row = value >> 8;
  const uint8_t bit = (uint8_t)(1u << (row & 7));
  if (value > 0xFFFF || value == kReplacement || !(r->plain[row >> 3] & bit)) return 0;
  const size_t at = kRowRecord * row;
  if (at > r->rowslen || kRowRecord > r->rowslen - at) return 0;
  const uint8_t *rec = r->rows + at;
  const unsigned flags = rec[5];
  const unsigned width = flags & LXCSR_WIDTH;
  if ((flags & LXCSR_FOUR) || (width != kPairWidth && width != kTripleWidth)) return 0;
  const uint8_t *below = nullptr;
  if (flags & LXCSR_SPARSE) {
    if (!(r->counted[row >> 3] & bit)) return 0;
    below = r->below[row];
  }
  const uint8_t *e = row_entry(r->rows, r->rowslen, rec, value & 0xFF, width, below);
  if (!e) return 0;
  unsigned n = 0;
  if (width == kTripleWidth && e[0]) out[n++] = e[0];
  const uint8_t *last2 = e + width - kPairWidth;
  if (last2[0]) out[n++] = last2[0];
  out[n++] = last2[1];
  return n;
}

}  // namespace lxn

#endif
