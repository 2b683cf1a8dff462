// One-character codecs: bytes of one character to a UTF-16 value and back.
#include "lxc.h"
#include "lxccodec.h"

#include <cstring>

extern "C" {
// Indexed by a four-bit value: 0xB (1011) gives 3, so bits8 counts a byte as the sum of its two
// halves, e.g. 0xB7 gives lxcsbm[7] + lxcsbm[0xB] = 3 + 3 = 6.
const uint8_t lxcsbm[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
// Entry k is (1 << k) - 1. ANDed with a bitmap byte, it keeps only the bits below an entry's own
// bit: for bit 3 the mask is 0x07, so 0b01101101 leaves 0b101, two entries ranked before it in
// that byte.
const uint8_t lxcsbmr[8] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};
}

namespace {

// Decoders return this on any failure. Encoders treat it as an input to be replaced and marked.
constexpr uint32_t kBad = 0xFFFD;

// The reads go through memcpy, so table offsets need no alignment; values come back in host byte
// order.
inline uint16_t rd16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// A UTF-8 continuation byte, 10xxxxxx: 0x80 to 0xBF.
inline bool cont(uint8_t b) { return (b & 0xC0) == 0x80; }
// A packed pair has a high unit in D800..DBFF and a low unit in DC00..DFFF; the mask drops each
// unit's low ten bits. 0xD83DDE00 passes.
inline bool is_pair(uint32_t v) { return (v & 0xFC00FC00u) == 0xD800DC00u; }
// 0xD83DDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
inline uint32_t pair_to_cp(uint32_t v) {
  return 0x10000u + (((v >> 16) & 0x3FF) << 10) + (v & 0x3FF);
}
// The caller must pass 0x10000..0x10FFFF. Every caller below checks that range first.
inline uint32_t cp_to_pair(uint32_t cp) {
  cp -= 0x10000u;
  return ((0xD800u | (cp >> 10)) << 16) | (0xDC00u | (cp & 0x3FF));
}
// glo may be null. The mark is only ever set here, never cleared, so it gathers over a run of
// calls.
inline void mark(lxglo *glo) {
  if (glo) glo->repmark = LX_REPMARK;
}

// Writes a UTF-8 sequence of a value below 0x10000 (one, two or three bytes).
uint16_t put_utf8(uint8_t *out, uint32_t u) {
  // A surrogate unit is written as an ordinary three-byte sequence. U+20AC gives E2 82 AC.
  if (u < 0x80) {
    out[0] = (uint8_t)u;
    return 1;
  }
  if (u < 0x800) {
    out[0] = (uint8_t)(0xC0 | (u >> 6));
    out[1] = (uint8_t)(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = (uint8_t)(0xE0 | (u >> 12));
  out[1] = (uint8_t)(0x80 | ((u >> 6) & 0x3F));
  out[2] = (uint8_t)(0x80 | (u & 0x3F));
  return 3;
}

// Writes EF BF BD.
uint16_t put_bad_utf8(uint8_t *out, lxglo *glo) {
  mark(glo);
  return put_utf8(out, kBad);
}

// Writes a UTF-16 unit or packed pair, big- or little-endian; anything else
// becomes the marked replacement.
uint16_t put_utf16(uint8_t *out, uint32_t value, lxglo *glo, bool le) {
  // A value above 0xFFFF that is no pair, or U+FFFD itself, is marked and written as FFFD.
  if ((value > 0xFFFF && !is_pair(value)) || value == kBad) {
    mark(glo);
    value = kBad;
  }
  // Big-endian puts the high byte first: 0x20AC becomes 20 AC, or AC 20 when le is set.
  auto unit = [le](uint8_t *at, uint32_t u) {
    at[le ? 1 : 0] = (uint8_t)(u >> 8);
    at[le ? 0 : 1] = (uint8_t)u;
  };
  if (value <= 0xFFFF) {
    unit(out, value);
    return 2;
  }
  // The high unit goes first and each unit keeps the chosen byte order: 0xD83DDE00 gives D8 3D DE
  // 00 big-endian.
  unit(out, value >> 16);
  unit(out + 2, value & 0xFFFF);
  return 4;
}

// The value is built as I8 bytes and each byte is mapped through lxcsi2e. Trail bytes are
// 101xxxxx, carrying five bits each; e.g. 0x100 becomes I8 C8 A0 before mapping.
uint16_t put_utfe(uint8_t *out, uint32_t v) {
  if (v < 0xA0) {
    out[0] = lxcsi2e[v];
    return 1;
  }
  if (v <= 0x3FF) {
    out[0] = lxcsi2e[0xC0 | (v >> 5)];
    out[1] = lxcsi2e[0xA0 | (v & 0x1F)];
    return 2;
  }
  if (v <= 0x3FFF) {
    out[0] = lxcsi2e[0xE0 | (v >> 10)];
    out[1] = lxcsi2e[0xA0 | ((v >> 5) & 0x1F)];
    out[2] = lxcsi2e[0xA0 | (v & 0x1F)];
    return 3;
  }
  // For values up to 0xFFFF the lead is F0 or F1.
  out[0] = lxcsi2e[0xF0 | (v >> 15)];
  out[1] = lxcsi2e[0xA0 | ((v >> 10) & 0x1F)];
  out[2] = lxcsi2e[0xA0 | ((v >> 5) & 0x1F)];
  out[3] = lxcsi2e[0xA0 | (v & 0x1F)];
  return 4;
}

// Bytes of table 12 up to the end of the object: offsets read from a trie
// are checked against it, as the walk's length depends on the character.
uint64_t m2u_room(const lxcsobj *cs) {
  // The sum is taken in 64 bits, so a large directory entry cannot wrap. Room is 0 when the table
  // starts at or past hdr.size.
  uint64_t at = (uint64_t)LXCS_DATA + cs->dir[LXCT_M2U];
  return cs->hdr.size > at ? cs->hdr.size - at : 0;
}

// Walks a byte trie (table 12) over p[0..len-1]; the leaf block is indexed
// by the raw last byte. Returns the leaf entry's address and whether it is a
// 32-bit leaf, or NULL when the character does not exist or a node or leaf
// would lie outside the object.
const uint8_t *trie_leaf(const lxcsobj *cs, const uint8_t *p, uint16_t len, bool *wide) {
  // A single byte never reaches a leaf. A last byte outside trail_lo..lead_lo is rejected before
  // any node is read.
  if (len < 2) return nullptr;
  uint8_t last = p[len - 1];
  if (last < cs->trail_lo || last > cs->lead_lo) return nullptr;
  const uint8_t *base = lxcstab(cs, LXCT_M2U);
  const uint64_t room = m2u_room(cs);
  // The first node is found directly by the lead byte, counted from the table's start.
  uint64_t node = sizeof(lxcsnode) * p[0];
  for (uint16_t i = 1;; ++i) {
    // Each node is checked against room before its fields are read. Offsets come from the object
    // itself, so the next hop can point anywhere.
    if (node + sizeof(lxcsnode) > room) return nullptr;
    uint32_t off = rd32(base + node + offsetof(lxcsnode, at));
    // An offset of 0 means the child is absent.
    if (off == 0) return nullptr;
    // This is the node reached by every byte but the last. For len 3: p[0] picks a node, p[1]
    // picks its child, and p[2] then indexes that child's leaf block.
    if (i + 1 >= len) {
      *wide = base[node + offsetof(lxcsnode, wide)] != 0;
      // Entries are 4 bytes in a wide block and 2 otherwise. The whole entry, not just its start,
      // must lie inside room.
      uint64_t at = off + (uint64_t)last * (*wide ? 4 : 2);
      return at + (*wide ? 4 : 2) <= room ? base + at : nullptr;
    }
    // Child offsets are relative to the table's start, not to the parent node.
    node = off + sizeof(lxcsnode) * p[i];
  }
}

// A 32-bit leaf comes back whole, a 16-bit leaf widened. kBad is returned where no leaf exists.
uint32_t trie_decode16(const lxcsobj *cs, const uint8_t *p, uint16_t len) {
  bool wide = false;
  const uint8_t *e = trie_leaf(cs, p, len, &wide);
  if (!e) return kBad;
  return wide ? rd32(e) : rd16(e);
}

using lxn::row_entry;

using lxn::row_ranks;

// The row encoder over a row table of len bytes: a row record or an entry
// outside the table reads as unmapped.
[[gnu::always_inline]] inline uint16_t u22m_bounded(const uint8_t *rows, size_t len,
                                                    uint16_t unit, uint8_t *out,
                                                    lxcsranks *ranks = nullptr);

}  // namespace

extern "C" {

// ---- Decoders -------------------------------------------------------------

}  // extern "C"

namespace {

// lxcsm2ux's forms other than the fixed two-byte table: the UTF-8 shaped
// ranges and the trie.
[[gnu::noinline]] uint32_t m2ux_trie(const lxcsobj *cs, const uint8_t *p, uint16_t len) {
  // In UTF-8 shaped sets, any length of 2 or more other than 3 is read as a two-byte sequence. A
  // three-byte value is returned directly only outside 0x3400..0x4DFF and 0xAC00..0xD7A3; those
  // two spans fall through to the trie, matching what u2mx sends to the row table.
  if (cs->flags & LXCSF_UTF8SHAPE) {
    if (len < 2) return kBad;
    if (len != 3) {
      if (!cont(p[1])) return kBad;
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    }
    // E0 followed by a byte below A0 is an overlong form.
    if (!cont(p[1]) || !cont(p[2]) || (p[0] == 0xE0 && p[1] < 0xA0)) return kBad;
    uint32_t v = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if (v < 0x3400 || (v >= 0x4E00 && v <= 0xABFF) || v > 0xD7A3) return v;
  }
  uint32_t v = trie_decode16(cs, p, len);
  // A 32-bit leaf keeps only its low unit here.
  return v & 0xFFFF;
}

// lxcsm2ux, inline in the decoders built on it: the fixed two-byte table
// here, the other forms out of line, so that the common one stays short.
[[gnu::always_inline]] inline uint32_t m2ux(const lxcsobj *cs, const uint8_t *p, uint16_t len) {
  // Trie and UTF-8 shaped sets go out of line; the rest use a dense lead-by-trail grid.
  if (cs->flags & (LXCSF_TRIE | LXCSF_UTF8SHAPE)) return m2ux_trie(cs, p, len);
  if (len < 2) return kBad;
  uint8_t lead = p[0], trail = p[1];
  // Leads run lead_lo..lead_hi and trails trail_lo..trail_lo + rowlen - 1; anything outside is
  // kBad without a table read.
  if (lead < cs->lead_lo || lead > cs->lead_hi || trail < cs->trail_lo ||
      trail >= cs->trail_lo + cs->rowlen)
    return kBad;
  // With lead_lo 0x81, trail_lo 0x40 and rowlen 191, bytes 82 41 give 2 * (1 * 191 + 1) = 384.
  uint64_t at = 2 * ((uint64_t)(lead - cs->lead_lo) * cs->rowlen + (trail - cs->trail_lo));
  if (at + 2 > m2u_room(cs)) return kBad;
  return rd16(lxcstab(cs, LXCT_M2U) + at);
}

}  // namespace

extern "C" {

// Besides being selected for default sets, this is the fallback gb_four uses for four-byte indexes
// that no range holds.
uint32_t lxcsm2ux(const lxcsobj *cs, const uint8_t *p, uint16_t len) { return m2ux(cs, p, len); }

// A 16-bit leaf is returned as is. A 32-bit leaf above 0xFFFF becomes a packed pair, and above
// 0x10FFFF it becomes kBad.
uint32_t lxcsm2uUTF32(const lxcsobj *cs, const uint8_t *p, uint16_t len) {
  bool wide = false;
  const uint8_t *e = trie_leaf(cs, p, len, &wide);
  if (!e) return kBad;
  if (!wide) return rd16(e);
  uint32_t cp = rd32(e);
  if (cp <= 0xFFFF) return cp;
  if (cp > 0x10FFFF) return kBad;
  return cp_to_pair(cp);
}

// Only lengths 2, 3 and 6 or more are decoded; lengths 0, 1, 4 and 5 give kBad.
uint32_t lxcsm2uUTF8(const lxcsobj *, const uint8_t *p, uint16_t len) {
  switch (len) {
    case 2:
      if (!cont(p[1])) return kBad;
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      if (!cont(p[1]) || !cont(p[2]) || (p[0] == 0xE0 && p[1] < 0xA0)) return kBad;
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      // The six-byte form of a surrogate pair: two three-byte sequences.
      // Shorter input is never read past its length.
      if (len < 6) return kBad;
      uint32_t hi = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      uint32_t lo = ((p[3] & 0x0Fu) << 12) | ((p[4] & 0x3Fu) << 6) | (p[5] & 0x3Fu);
      // Each half is decoded unchecked and packed high << 16 | low: ED A0 BD ED B8 80 gives
      // 0xD83DDE00, the form lxcsu2mUTF8 writes.
      return (hi << 16) | lo;
  }
}

uint32_t lxcsm2uAL32UTF8(const lxcsobj *, const uint8_t *p, uint16_t len) {
  switch (len) {
    case 2:
      // C0 and C1 leads only make overlong forms.
      if (!cont(p[1]) || p[0] < 0xC2) return kBad;
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      // E0 below A0 is overlong; ED above 9F would encode a surrogate.
      if (!cont(p[1]) || !cont(p[2]) || (p[0] == 0xE0 && p[1] < 0xA0) ||
          (p[0] == 0xED && p[1] > 0x9F))
        return kBad;
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    case 4: {
      // F0 below 90 is overlong, F4 above 8F passes U+10FFFF, and leads above F4 never start a
      // character.
      if (!cont(p[1]) || !cont(p[2]) || !cont(p[3]) || (p[0] == 0xF0 && p[1] < 0x90) ||
          (p[0] == 0xF4 && p[1] > 0x8F) || p[0] > 0xF4)
        return kBad;
      uint32_t cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                    (p[3] & 0x3Fu);
      if (cp < 0x10000 || cp > 0x10FFFF) return kBad;
      // F0 9F 98 80 gives 0x1F600, returned as 0xD83DDE00.
      return cp_to_pair(cp);
    }
    default:
      return kBad;
  }
}

uint32_t lxcsm2uAL16UTF16(const lxcsobj *, const uint8_t *p, uint16_t len) {
  // Four bytes are packed as two units exactly as read, without a surrogate check.
  if (len == 2) return ((uint32_t)p[0] << 8) | p[1];
  if (len == 4)
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
  return kBad;
}

uint32_t lxcsm2uAL16UTF16LE(const lxcsobj *, const uint8_t *p, uint16_t len) {
  // The two bytes of each unit are swapped: 3D D8 00 DE gives 0xD83DDE00.
  if (len == 2) return ((uint32_t)p[1] << 8) | p[0];
  if (len == 4)
    return ((uint32_t)p[1] << 24) | ((uint32_t)p[0] << 16) | ((uint32_t)p[3] << 8) | p[2];
  return kBad;
}

uint32_t lxcsm2uUTFE(const lxcsobj *, const uint8_t *p, uint16_t len) {
  // Every byte is mapped to I8 first; trail bytes add their low five bits. Lengths 0 and 1 return
  // the mapped lead itself.
  uint32_t i0 = lxcse2i[p[0]];
  switch (len) {
    case 0:
    case 1:
      return i0;
    case 2:
      return ((i0 & 0x1F) << 5) | (lxcse2i[p[1]] & 0x1Fu);
    case 3:
      return ((i0 & 0x0F) << 10) | ((lxcse2i[p[1]] & 0x1Fu) << 5) | (lxcse2i[p[2]] & 0x1Fu);
    default:
      // The four-byte result is cut to 16 bits.
      return ((i0 << 15) | ((lxcse2i[p[1]] & 0x1Fu) << 10) | ((lxcse2i[p[2]] & 0x1Fu) << 5) |
              (lxcse2i[p[3]] & 0x1Fu)) &
             0xFFFF;
  }
}

}  // extern "C"

namespace {

constexpr uint32_t kGbBmpLast = 39419;  // four-byte index of U+FFFF
constexpr uint32_t kGbBlock = 32;       // indexes per block of GbBlocks

// Per block of 32 four-byte indexes, the first range whose last index lies
// in or after the block.
struct GbBlocks {
  // 39419 / 32 + 1 = 1232 blocks, so index 39419's block, 1231, exists.
  uint8_t first[kGbBmpLast / kGbBlock + 1];
  // The ranges are sorted by last index, so k only moves forward and one pass fills every block. A
  // block past every range holds LXCGB_RANGES.
  GbBlocks() {
    unsigned k = 0;
    for (unsigned b = 0; b < sizeof first; ++b) {
      while (k < LXCGB_RANGES && lxcgbMaping[k][3] < b * kGbBlock) ++k;
      first[b] = static_cast<uint8_t>(k);
    }
  }
};

// The four-byte characters of GB18030.
[[gnu::noinline]] uint32_t gb_four(const lxcsobj *cs, const uint8_t *p) {
  uint32_t lin = 0;
  // When the last two bytes are out of range, lin stays 0, below both bases, and the result is
  // kBad.
  if (p[2] >= 0x81 && p[2] <= 0xFE && p[3] >= 0x30 && p[3] <= 0x39)
    lin = p[0] * 12600u + p[1] * 1260u + p[2] * 10u + p[3];
  if (lin >= LXCGB_BMP0 && lin <= LXCGB_BMP0 + kGbBmpLast) {
    // The ranges are sorted and disjoint by index as well: from the first
    // one that reaches into the index's block, the block's own ranges.
    const uint32_t idx = lin - LXCGB_BMP0;
    // Built once, on the first call; C++ makes that initialisation thread-safe.
    static const GbBlocks blocks;
    unsigned k = blocks.first[idx / kGbBlock];
    while (k < LXCGB_RANGES && lxcgbMaping[k][3] < idx) ++k;
    // If the range found starts after idx, the index falls in a gap between ranges and is looked
    // up in the object's own table as four bytes.
    if (k < LXCGB_RANGES && lxcgbMaping[k][2] <= idx) return lxcgbMaping[k][0] + (idx - lxcgbMaping[k][2]);
    return lxcsm2ux(cs, p, 4);
  }
  // An offset of up to 0xFFFFF from 90 30 81 30 covers U+10000..U+10FFFF and is returned as a
  // packed pair.
  if (lin >= LXCGB_SUPP0 && lin - LXCGB_SUPP0 <= 0xFFFFF) return cp_to_pair(0x10000 + (lin - LXCGB_SUPP0));
  return kBad;
}

}  // namespace

extern "C" {

uint32_t lxcsm2uGB18030(const lxcsobj *cs, const uint8_t *p, uint16_t len) {
  // Lengths other than 4 use the set's table or trie.
  return len == 4 ? gb_four(cs, p) : m2ux(cs, p, len);
}

// ---- Encoders -------------------------------------------------------------

uint16_t lxcsureplace(const lxcsobj *cs, uint8_t *out, uint32_t value, unsigned srcwidth,
                      lxglo *glo) {
  // Every call marks. In srcwidth's low byte, 1 takes the single-byte replacement unless sb_repl
  // is 0, and 2 or more takes mb_repl when it is set. 0 takes mb_repl only for values from 0x3000
  // up.
  mark(glo);
  srcwidth &= 0xFF;
  bool multi;
  if (srcwidth == 1)
    multi = cs->sb_repl == 0;
  else if (srcwidth >= 2)
    multi = cs->mb_repl != 0;
  else
    multi = value >= 0x3000 && cs->mb_repl != 0;
  if (!multi) {
    out[0] = cs->sb_repl;
    return 1;
  }
  uint32_t r = cs->mb_repl;
  // mb_repl is written big-endian in as few bytes as its magnitude needs: 0xA1A1 gives A1 A1.
  uint16_t n = r < 0x100 ? 1 : r < 0x10000 ? 2 : r < 0x1000000 ? 3 : 4;
  for (uint16_t i = 0; i < n; ++i) out[i] = (uint8_t)(r >> (8 * (n - 1 - i)));
  return n;
}

uint16_t lxcsu22m(const uint8_t *rows, uint16_t unit, uint8_t *out) {
  // The bound is SIZE_MAX, so the checks never stop a read. The caller must pass a whole row
  // table.
  return u22m_bounded(rows, SIZE_MAX, unit, out);
}

}  // extern "C"

namespace {

using lxn::kRowFlags;
using lxn::kRowPrefix;
using lxn::kRowRecord;

inline uint16_t u22m_bounded(const uint8_t *rows, size_t len, uint16_t unit, uint8_t *out,
                             lxcsranks *ranks) {
  // Units 0xhhll use row hh's record and entry ll.
  const size_t at = kRowRecord * (unit >> 8);
  if (at > len || kRowRecord > len - at) return 0;
  const uint8_t *rec = rows + at;
  uint8_t rflags = rec[kRowFlags];
  // Flags of 0 mark a row with no entries. The return of 0 tells the caller to replace.
  if (rflags == 0) return 0;
  unsigned width = rflags & LXCSR_WIDTH;
  // row_ranks returns NULL without ranks and for dense rows, so row_entry then counts bits itself.
  // With ranks, a sparse row is counted on this first visit.
  const uint8_t *e = row_entry(rows, len, rec, unit & 0xFF, width,
                               row_ranks(ranks, rows, len, rec, unit >> 8));
  if (!e) return 0;
  // With a nonzero first byte, a FOUR row writes its prefix byte before the entry's three: prefix
  // P and entry 31 32 33 give P 31 32 33.
  if ((rflags & LXCSR_FOUR) && width >= 3 && e[0] != 0) {
    out[0] = rec[kRowPrefix];
    out[1] = e[0];
    out[2] = e[1];
    out[3] = e[2];
    return 4;
  }
  uint16_t n = 0;
  // A zero first byte is dropped: 00 41 writes one byte, 81 40 two.
  if (width == 2) {
    if (e[0]) out[n++] = e[0];
    out[n++] = e[1];
    return n;
  }
  if (width == 3) {
    // Zeros among the first two bytes are dropped; the last byte always stays. 00 00 41 writes 41,
    // and 00 41 00 writes 41 00.
    if (e[0]) out[n++] = e[0];
    if (e[1]) out[n++] = e[1];
    out[n++] = e[2];
    return n;
  }
  for (unsigned i = 0; i < width && i < 4; ++i)
    if (e[i]) out[n++] = e[i];
  // An all-zero entry still writes one 00 byte, so the count stays nonzero and is not taken as
  // unmapped.
  if (n == 0) out[n++] = 0;
  return n;
}

}  // namespace

extern "C" {

uint8_t lxcsu2sb(const lxcsobj *cs, uint32_t value, lxglo *glo) {
  const uint8_t repl = cs->sb_repl;
  uint8_t out = repl;
  if (value <= 0xFFFF) {
    const uint8_t *rows = lxcstab(cs, LXCT_U2M);
    const size_t len = lxcstablen(cs, LXCT_U2M);
    const size_t at = kRowRecord * (value >> 8);
    if (at <= len && kRowRecord <= len - at) {
      const uint8_t *rec = rows + at;
      uint8_t rflags = rec[kRowFlags];
      unsigned width = rflags & LXCSR_WIDTH;
      const uint8_t *e =
          rflags ? row_entry(rows, len, rec, value & 0xFF, width ? width : 1) : nullptr;
      if (e) out = e[0];
    }
  }
  // Any value whose byte equals the replacement is marked unless it is sbu[repl], whether the
  // table held it or not. With sb_repl 0x3F and sbu[0x3F] U+003F, U+003F is unmarked, while an
  // unmapped U+20AC gives 3F marked.
  if (out == repl && value != cs->sbu[repl]) mark(glo);
  return out;
}

void lxcsu2sbrow(const lxcsobj *cs, unsigned hh, uint8_t byte[256], uint8_t lossy[256]) {
  const uint8_t repl = cs->sb_repl;
  // Filling with the replacement first covers a missing record, flags of 0, and entries a sparse
  // row lacks.
  std::memset(byte, repl, 256);
  const uint8_t *rows = lxcstab(cs, LXCT_U2M);
  const size_t len = lxcstablen(cs, LXCT_U2M);
  const size_t at = kRowRecord * (hh & 0xFFu);
  if (at <= len && kRowRecord <= len - at) {
    const uint8_t *rec = rows + at;
    uint8_t rflags = rec[kRowFlags];
    unsigned width = rflags & LXCSR_WIDTH;
    for (unsigned lo = 0; rflags && lo < 256; ++lo) {
      // No ranks are used here, so each entry of a sparse row counts its bitmap again.
      const uint8_t *e = row_entry(rows, len, rec, lo, width ? width : 1);
      if (e) byte[lo] = e[0];
    }
  }
  // The rule is the same as lxcsu2sb's mark, applied to the value hh:lo.
  for (unsigned lo = 0; lo < 256; ++lo)
    lossy[lo] = byte[lo] == repl && ((hh & 0xFFu) << 8 | lo) != cs->sbu[repl];
}

}  // extern "C"

namespace {

// lxcsu2mx, with the row ranks when given.
[[gnu::always_inline]] inline uint16_t u2mx(const lxcsobj *cs, uint8_t *out, uint32_t value,
                                            unsigned srcwidth, lxglo *glo, lxcsranks *ranks) {
  // Only the low 16 bits are looked up. The full value goes to lxcsureplace, whose srcwidth-0 rule
  // compares it with 0x3000.
  uint32_t u = value & 0xFFFF;
  if (cs->flags & LXCSF_UTF8SHAPE) {
    // These are the ranges m2ux_trie decodes itself, so they are written as UTF-8 with no table
    // read. U+FFFD lies above 0xD7A3 and is written here as EF BF BD, unmarked.
    if (u < 0x800 || u < 0x3400 || (u >= 0x4E00 && u <= 0xABFF) || u > 0xD7A3)
      return put_utf8(out, u);
  } else if (u == kBad) {
    return lxcsureplace(cs, out, value, srcwidth, glo);
  }
  uint16_t n =
      u22m_bounded(lxcstab(cs, LXCT_U2M), lxcstablen(cs, LXCT_U2M), (uint16_t)u, out, ranks);
  // A 0 from the row table means unmapped, so the value is replaced.
  return n ? n : lxcsureplace(cs, out, value, srcwidth, glo);
}

}  // namespace

extern "C" {

uint16_t lxcsu2mx(const lxcsobj *cs, uint8_t *out, uint32_t value, unsigned srcwidth,
                  lxglo *glo) {
  return u2mx(cs, out, value, srcwidth, glo, nullptr);
}

uint16_t lxcsu2mUTF32(const lxcsobj *cs, uint8_t *out, uint32_t value, unsigned srcwidth,
                      lxglo *glo) {
  uint32_t cp = value;
  if (value > 0xFFFF) {
    // A value above 0xFFFF that is no pair goes through lxcsu2mx as kBad and comes back as the
    // set's replacement.
    if (!is_pair(value)) return lxcsu2mx(cs, out, kBad, srcwidth, glo);
    cp = pair_to_cp(value);
  }
  // Table 14 of a UTF-32 set: 256 plane offsets, then each plane's rows.
  constexpr size_t kPlanes = LXCSR_PLANETAB;
  const uint8_t *tab = lxcstab(cs, LXCT_U2M);
  const size_t len = lxcstablen(cs, LXCT_U2M);
  // A table shorter than the plane offsets holds no plane at all.
  if (len < kPlanes) return lxcsureplace(cs, out, value, srcwidth, glo);
  int32_t plane;
  // Bits 16-23 of the code point pick the plane's signed four-byte offset.
  std::memcpy(&plane, tab + sizeof plane * ((cp >> 16) & 0xFF), sizeof plane);
  if ((uint32_t)plane == LXCSR_NOPLANE) return lxcsureplace(cs, out, value, srcwidth, glo);
  // A plane's rows start kPlanes past its offset. The remaining length bounds every row and entry
  // read in u22m_bounded; e.g. U+1F600 reads row 0xF6 of plane 1.
  const size_t at = (size_t)(uint32_t)plane + kPlanes;
  if (at > len) return lxcsureplace(cs, out, value, srcwidth, glo);
  uint16_t n = u22m_bounded(tab + at, len - at, (uint16_t)(cp & 0xFFFF), out);
  return n ? n : lxcsureplace(cs, out, value, srcwidth, glo);
}

uint16_t lxcsu2mUTF8(const lxcsobj *, uint8_t *out, uint32_t value, unsigned, lxglo *glo) {
  if (value > 0xFFFF) {
    if (!is_pair(value)) return put_bad_utf8(out, glo);
    // A pair becomes two three-byte sequences, six bytes that lxcsm2uUTF8 reads back.
    uint16_t n = put_utf8(out, value >> 16);
    return (uint16_t)(n + put_utf8(out + n, value & 0xFFFF));
  }
  // Lone surrogate units below 0x10000 pass through as three bytes, unmarked.
  if (value == kBad) return put_bad_utf8(out, glo);
  return put_utf8(out, value);
}

uint16_t lxcsu2mAL32UTF8(const lxcsobj *, uint8_t *out, uint32_t value, unsigned,
                         lxglo *glo) {
  if (value > 0xFFFF) {
    if (!is_pair(value)) return put_bad_utf8(out, glo);
    uint32_t cp = pair_to_cp(value);
    // 0x1F600 gives F0 9F 98 80.
    out[0] = (uint8_t)(0xF0 | (cp >> 18));
    out[1] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (uint8_t)(0x80 | (cp & 0x3F));
    return 4;
  }
  // Surrogate units that are not part of a pair cannot be written in this form and are replaced.
  if (value == kBad || (value >= 0xD800 && value <= 0xDFFF)) return put_bad_utf8(out, glo);
  return put_utf8(out, value);
}

uint16_t lxcsu2mAL16UTF16(const lxcsobj *, uint8_t *out, uint32_t value, unsigned,
                          lxglo *glo) {
  // Big-endian.
  return put_utf16(out, value, glo, false);
}

uint16_t lxcsu2mAL16UTF16LE(const lxcsobj *, uint8_t *out, uint32_t value, unsigned,
                            lxglo *glo) {
  // Little-endian.
  return put_utf16(out, value, glo, true);
}

uint16_t lxcsu2mUTFE(const lxcsobj *, uint8_t *out, uint32_t value, unsigned, lxglo *glo) {
  if (value > 0xFFFF) {
    if (!is_pair(value)) {
      mark(glo);
      return put_utfe(out, kBad);
    }
    // Each unit of a pair is written as its own sequence.
    uint16_t n = put_utfe(out, value >> 16);
    return (uint16_t)(n + put_utfe(out + n, value & 0xFFFF));
  }
  // U+FFFD is written as itself but marked.
  if (value == kBad) mark(glo);
  return put_utfe(out, value);
}

}  // extern "C"

namespace {

constexpr unsigned kGbSpan = 32;  // values per entry of GbRows

// Per span of 32 values, the first four-byte range whose last value lies in
// or after the span.
struct GbRows {
  // 0x10000 / 32 = 2048 spans cover every value below U+10000.
  uint8_t first[0x10000 / kGbSpan];
  // The ranges are sorted by last value, so one forward pass fills every span.
  GbRows() {
    unsigned k = 0;
    for (unsigned span = 0; span < sizeof first; ++span) {
      while (k < LXCGB_RANGES && lxcgbMaping[k][1] < span * kGbSpan) ++k;
      first[span] = static_cast<uint8_t>(k);
    }
  }
};
static_assert(LXCGB_RANGES <= 255, "range indexes fit a byte");

// Built once on first use and shared by gb_row_plain and u2mgb.
inline const GbRows &gb_rows() {
  static const GbRows rows;
  return rows;
}

// Whether no four-byte range of GB18030 holds a value of the row.
bool gb_row_plain(unsigned row) {
  // Row hh starts span hh * 8. The range found is the first to end at or after the row's start; if
  // it starts after the row's end, the later ones, sorted, do too.
  const unsigned k = gb_rows().first[(row << 8) / kGbSpan];
  return k >= LXCGB_RANGES || lxcgbMaping[k][0] > ((row << 8) | 0xFF);
}

// lxcsu2mGB18030, with the row ranks when given.
[[gnu::always_inline]] inline uint16_t u2mgb(const lxcsobj *cs, uint8_t *out, uint32_t value,
                                             unsigned srcwidth, lxglo *glo, lxcsranks *ranks) {
  if (is_pair(value)) {
    // The linear value is cp + (LXCGB_SUPP0 - 0x10000), so U+10000 becomes 90 30 81 30.
    lxcgbunLinear(pair_to_cp(value) + (LXCGB_SUPP0 - 0x10000u), out);
    return 4;
  }
  // Other values above 0xFFFF, and U+FFFD, reach the table path as kBad and are replaced.
  if (value > 0xFFFF || value == kBad) return u2mx(cs, out, kBad, srcwidth, glo, ranks);
  // The four-byte ranges are sorted and disjoint: from the first one that
  // reaches into the value's span of 32, at most the span's own ranges are
  // looked at (none in the spans the two-byte table covers).
  const GbRows &rows = gb_rows();
  // The loop stops at the first range that starts past the value. A value inside a range becomes
  // the range's first index plus its distance from the range's first value.
  for (unsigned k = rows.first[value / kGbSpan]; k < LXCGB_RANGES && lxcgbMaping[k][0] <= value; ++k)
    if (value <= lxcgbMaping[k][1]) {
      lxcgbunLinear(LXCGB_BMP0 + lxcgbMaping[k][2] + (value - lxcgbMaping[k][0]), out);
      return 4;
    }
  // Values no range holds take the two-byte table.
  return u2mx(cs, out, value, srcwidth, glo, ranks);
}

}  // namespace

extern "C" {

uint16_t lxcsu2mGB18030(const lxcsobj *cs, uint8_t *out, uint32_t value, unsigned srcwidth,
                        lxglo *glo) {
  return u2mgb(cs, out, value, srcwidth, glo, nullptr);
}

void lxcsranksinit(lxcsranks *r, const lxcsobj *cs) {
  // rows and rowslen point into cs, so the object must outlive r. below is filled per row only
  // when that row is counted.
  r->cs = cs;
  r->enc = lxcsencoder(cs);
  r->rows = lxcstab(cs, LXCT_U2M);
  r->rowslen = lxcstablen(cs, LXCT_U2M);
  std::memset(r->counted, 0, sizeof r->counted);
  std::memset(r->plain, 0, sizeof r->plain);
  // Only the table encoders, in sets that are not UTF-8 shaped, read a row's values from the table
  // alone; for GB18030 only rows no four-byte range touches qualify.
  const bool table =
      (r->enc == lxcsu2mx || r->enc == lxcsu2mGB18030) && !(cs->flags & LXCSF_UTF8SHAPE);
  for (unsigned row = 0; table && row < LXCSR_ROWS; ++row)
    if (r->enc != lxcsu2mGB18030 || gb_row_plain(row)) r->plain[row >> 3] |= (uint8_t)(1u << (row & 7));
}

}  // extern "C"

namespace {

// Passing r as ranks lets a sparse row be counted on its first visit here, so u2mr_plain can take
// that row from then on. Other encoders get no ranks.
[[gnu::noinline]] uint16_t ranked(lxcsranks *r, uint8_t *out, uint32_t value, unsigned srcwidth,
                                  lxglo *glo) {
  if (r->enc == lxcsu2mx) return u2mx(r->cs, out, value, srcwidth, glo, r);
  if (r->enc == lxcsu2mGB18030) return u2mgb(r->cs, out, value, srcwidth, glo, r);
  return r->enc(r->cs, out, value, srcwidth, glo);
}

}  // namespace

extern "C" {

uint16_t lxcsu2mr(lxcsranks *r, uint8_t *out, uint32_t value, unsigned srcwidth, lxglo *glo) {
  // A return of 0 means u2mr_plain did not take the case, never that it wrote nothing.
  if (const unsigned n = lxn::u2mr_plain(r, out, value)) return (uint16_t)n;
  return ranked(r, out, value, srcwidth, glo);
}

// ---- Selection ------------------------------------------------------------

lxcsm2uf lxcsdecoder(const lxcsobj *cs) {
  // Sets not named by id choose by LXCSF_LEAF32, which decides whether trie leaves may hold 32-bit
  // code points.
  switch (cs->id) {
    case LXCS_AL32UTF8: return lxcsm2uAL32UTF8;
    case LXCS_UTF8: return lxcsm2uUTF8;
    case LXCS_AL16UTF16: return lxcsm2uAL16UTF16;
    case LXCS_AL16UTF16LE: return lxcsm2uAL16UTF16LE;
    case LXCS_UTFE: return lxcsm2uUTFE;
    case LXCS_GB18030: return lxcsm2uGB18030;
    default: return (cs->flags & LXCSF_LEAF32) ? lxcsm2uUTF32 : lxcsm2ux;
  }
}

lxcsu2mf lxcsencoder(const lxcsobj *cs) {
  // Each case mirrors lxcsdecoder, so a set always gets a matching decoder and encoder pair.
  switch (cs->id) {
    case LXCS_AL32UTF8: return lxcsu2mAL32UTF8;
    case LXCS_UTF8: return lxcsu2mUTF8;
    case LXCS_AL16UTF16: return lxcsu2mAL16UTF16;
    case LXCS_AL16UTF16LE: return lxcsu2mAL16UTF16LE;
    case LXCS_UTFE: return lxcsu2mUTFE;
    case LXCS_GB18030: return lxcsu2mGB18030;
    default: return (cs->flags & LXCSF_LEAF32) ? lxcsu2mUTF32 : lxcsu2mx;
  }
}

}  // extern "C"
