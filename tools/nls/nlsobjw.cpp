// Writer of NLS boot and data-object files.
#include "nlsobjw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>

#include "lxc.h"
#include "lxl.h"
#include "toolfiles.h"
#include "vzclient.h"

namespace nlsw {

// Every field is placed at its offset in the records the readers use
// (lxf.h), so that writer and reader share one layout.

bool host_big_endian() { return lxlhostorder() != 0; }

void Image::put16(size_t at, uint16_t v) {
  reserve_to(at + 2);
  std::memcpy(&bytes[at], &v, 2);
  nums_.push_back({at, 2});
}
void Image::put32(size_t at, uint32_t v) {
  reserve_to(at + 4);
  std::memcpy(&bytes[at], &v, 4);
  nums_.push_back({at, 4});
}
void Image::putname(size_t at, const std::string &s, size_t room) {
  if (room == 0) room = s.size() + 1;
  reserve_to(at + room);
  size_t n = std::min(s.size(), room - 1);
  std::memcpy(&bytes[at], s.data(), n);
  bytes[at + n] = 0;
  names_.push_back({at, n});
}
uint16_t Image::get16(size_t at) const {
  uint16_t v;
  std::memcpy(&v, &bytes[at], 2);
  return v;
}
uint32_t Image::get32(size_t at) const {
  uint32_t v;
  std::memcpy(&v, &bytes[at], 4);
  return v;
}
size_t Image::append(const Image &other, size_t align) {
  size_t at = (bytes.size() + align - 1) / align * align;
  reserve_to(at);
  bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
  for (auto &n : other.nums_) nums_.push_back({n.first + at, n.second});
  for (auto &n : other.names_) names_.push_back({n.first + at, n.second});
  return at;
}
void Image::to_other_order(size_t flagat) {
  std::set<size_t> done;  // a number placed twice is reversed once
  for (auto &n : nums_) {
    if (!done.insert(n.first).second) continue;
    std::reverse(bytes.begin() + n.first, bytes.begin() + n.first + n.second);
  }
  bytes[flagat] ^= LX_FMT_BIGENDIAN;
}
uint8_t ascii_to_ebcdic(uint8_t c) {
  static uint8_t inv[256];
  static bool made = false;
  if (!made) {
    for (int e = 255; e >= 0; --e) {
      uint8_t in = (uint8_t)e, out;
      slste2a(&out, &in, 1);
      inv[out] = in;
    }
    made = true;
  }
  return inv[c];
}
void Image::to_ebcdic(size_t flagat) {
  for (auto &n : names_)
    for (size_t i = 0; i < n.second; ++i) bytes[n.first + i] = ascii_to_ebcdic(bytes[n.first + i]);
  bytes[flagat] &= (uint8_t)~LX_FMT_ASCII;
}

void object_header(Image &img, uint16_t type) {
  img.put32(offsetof(lxnlsobj, version), LX_MINVERSION);
  img.put32(offsetof(lxnlsobj, release), LX_RELEASE);
  img.put32(offsetof(lxnlsobj, size), 0);
  img.put32(offsetof(lxnlsobj, word3), 0);
  img.put32(offsetof(lxnlsobj, word4), 0);
  img.put16(offsetof(lxnlsobj, type), type);
  img.put16(offsetof(lxnlsobj, reserved), 0);
  img.put8(offsetof(lxnlsobj, magic), LX_OBJMAGIC);
  img.put8(offsetof(lxnlsobj, fmtflags), (uint8_t)(lxlhostorder() | LX_FMT_ASCII));
  img.reserve_to(LX_OBJHDR);
}
void finish_object(Image &img) {
  size_t n = (img.size() + 3) / 4 * 4;
  img.reserve_to(n);
  uint32_t sz = (uint32_t)n;
  std::memcpy(&img.bytes[offsetof(lxnlsobj, size)], &sz, 4);  // already recorded as a number
}

// ---- Character sets -------------------------------------------------------

namespace {

uint16_t class_of(uint32_t cp) {
  uint16_t c = 0;
  bool up = (cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7);
  bool lo = (cp >= 'a' && cp <= 'z') || (cp >= 0xDF && cp <= 0xFF && cp != 0xF7);
  if (up) c |= LXCC_UPPER | LXCC_ALPHA;
  if (lo) c |= LXCC_LOWER | LXCC_ALPHA;
  if (cp >= '0' && cp <= '9') c |= LXCC_DIGIT | LXCC_XDIGIT;
  if ((cp >= 'a' && cp <= 'f') || (cp >= 'A' && cp <= 'F')) c |= LXCC_XDIGIT;
  if (cp == ' ' || (cp >= 9 && cp <= 13)) c |= LXCC_SPACE;
  if (cp == ' ' || cp == 0xA0) c |= LXCC_BLANK;
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) c |= LXCC_CNTRL;
  if ((cp > 0x20 && cp < 0x7F && !(c & (LXCC_ALPHA | LXCC_XDIGIT))) || (cp >= 0xA1 && cp <= 0xBF))
    c |= LXCC_PUNCT;
  return c;
}

uint32_t upper_cp(uint32_t cp) {
  if ((cp >= 'a' && cp <= 'z') || (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)) return cp - 0x20;
  return cp;
}
uint32_t lower_cp(uint32_t cp) {
  if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 0x20;
  return cp;
}

// id-799 code of a Unicode value, from the built-in wide object.
uint16_t code799(uint32_t cp) {
  const uint8_t *t = (const uint8_t *)lxdlwkb + LXCS_WKBVALUES;
  for (uint16_t code = 0; code < LXCS_WKBCODES; ++code) {
    uint16_t v;
    std::memcpy(&v, t + 2 * code, 2);
    if (v == cp && v != 0xFFFD) return code;
  }
  return 128;
}

// Encoding rows (table 14) for the code points in one plane.
Image build_rows(const std::map<uint16_t, std::vector<uint8_t>> &u2m, unsigned width,
                 bool sparse_ok) {
  Image t;
  t.reserve_to(LXCSR_ROWS * sizeof(lxcsrow));
  auto record = [&](unsigned hi, uint32_t at, uint8_t flags) {
    const size_t r = sizeof(lxcsrow) * hi;
    t.put32(r + offsetof(lxcsrow, at), at);
    t.put8(r + offsetof(lxcsrow, prefix), 0);
    t.put8(r + offsetof(lxcsrow, flags), flags);
    t.put16(r + offsetof(lxcsrow, h6), 0);
  };
  for (unsigned hi = 0; hi < LXCSR_ROWS; ++hi) {
    std::vector<std::pair<unsigned, const std::vector<uint8_t> *>> row;
    for (auto it = u2m.lower_bound((uint16_t)(hi << 8)); it != u2m.end() && (it->first >> 8) == hi;
         ++it)
      row.push_back({it->first & 0xFFu, &it->second});
    if (row.empty()) {
      record(hi, 0, 0);
      continue;
    }
    // A dense row reads an unmapped low byte's zero entry as U+0000's byte,
    // so a row with any gap is sparse, where a gap is a missing bit and the
    // encoder replaces the character and marks the loss.
    bool sparse = sparse_ok && row.size() < LXCSR_ENTRIES;
    Image d;
    auto entry = [&](size_t at, const std::vector<uint8_t> &b) {
      size_t off = width - std::min<size_t>(width, b.size());
      for (size_t i = 0; i < b.size() && i < width; ++i) d.put8(at + off + i, b[i]);
      d.reserve_to(at + width);
    };
    if (sparse) {
      d.reserve_to(LXCSR_BITMAP);
      for (size_t k = 0; k < row.size(); ++k) {
        unsigned lo = row[k].first;
        d.bytes[lo >> 3] |= (uint8_t)(1u << (lo & 7));
        entry(LXCSR_BITMAP + k * width, *row[k].second);
      }
    } else {
      d.reserve_to(LXCSR_ENTRIES * width);
      for (auto &r : row) entry(r.first * width, *r.second);
    }
    size_t at = t.append(d, 4);
    record(hi, (uint32_t)at, (uint8_t)(width | (sparse ? LXCSR_SPARSE : 0)));
  }
  return t;
}

uint32_t to_unit_value(uint32_t cp) {
  if (cp <= 0xFFFF) return cp;
  cp -= 0x10000;
  return ((0xD800u | (cp >> 10)) << 16) | (0xDC00u | (cp & 0x3FF));
}

// A byte trie: 256-node blocks {32-bit offset; flag bytes: leaf, 32-bit
// leaf}, one per prefix followed by more than its last byte, then leaf blocks
// of 256 values (fill where no character), indexed by the last byte.
// nodes receives the number of nodes ahead of the leaf blocks.
Image build_trie(const std::map<std::vector<uint8_t>, uint32_t> &entries, bool wide, uint32_t fill,
                 size_t &nodes) {
  Image t;
  std::map<std::vector<uint8_t>, size_t> nodeblk, leafblk;
  nodeblk[{}] = 0;
  for (auto &m : entries) {
    if (m.first.size() < 2) continue;
    for (size_t k = 1; k + 1 < m.first.size(); ++k)
      nodeblk.emplace(std::vector<uint8_t>(m.first.begin(), m.first.begin() + k), 0);
    leafblk.emplace(std::vector<uint8_t>(m.first.begin(), m.first.end() - 1), 0);
  }
  size_t at = 0;
  for (auto &n : nodeblk) {
    n.second = at;
    at += 256 * 8;
  }
  nodes = nodeblk.size() * kTrieBlockNodes;
  for (size_t i = 0; i < nodes; ++i) {
    t.put32(8 * i, 0);
    t.reserve_to(8 * i + 8);
  }
  size_t leafw = wide ? 4 : 2;
  for (auto &l : leafblk) {
    l.second = at;
    for (unsigned b = 0; b < 256; ++b) {
      if (wide)
        t.put32(at + 4 * b, fill);
      else
        t.put16(at + 2 * b, (uint16_t)fill);
    }
    at += 256 * leafw;
  }
  // Link every node to its child block or leaf.
  for (auto &n : nodeblk) {
    for (unsigned b = 0; b < 256; ++b) {
      std::vector<uint8_t> p = n.first;
      p.push_back((uint8_t)b);
      auto ni = nodeblk.find(p);
      auto li = leafblk.find(p);
      size_t slot = n.second + 8 * b;
      if (ni != nodeblk.end() && ni->second != 0) {
        uint32_t o = (uint32_t)ni->second;
        std::memcpy(&t.bytes[slot], &o, 4);
      } else if (li != leafblk.end()) {
        uint32_t o = (uint32_t)li->second;
        std::memcpy(&t.bytes[slot], &o, 4);
        t.bytes[slot + 4] = 1;
        t.bytes[slot + 5] = wide ? 1 : 0;
      }
    }
  }
  for (auto &m : entries) {
    if (m.first.size() < 2) continue;
    size_t leaf = leafblk[std::vector<uint8_t>(m.first.begin(), m.first.end() - 1)];
    if (wide) {
      uint32_t v = m.second;
      std::memcpy(&t.bytes[leaf + 4 * m.first.back()], &v, 4);
    } else {
      uint16_t v = (uint16_t)m.second;
      std::memcpy(&t.bytes[leaf + 2 * m.first.back()], &v, 2);
    }
  }
  return t;
}

// The 16-bit size of a trie's node area as the byte-order fix-up reads it:
// in nodes for the decoding trie, in bytes for the class and property tries.
// kTrieAreaTooLarge (no whole number of nodes) marks an area the field cannot
// hold; such a set is written in the host's byte order only.
uint16_t node_area(size_t nodes, size_t unit) {
  size_t n = nodes * unit;
  return n > kTrieAreaMax ? kTrieAreaTooLarge : (uint16_t)n;
}

// Sorted records {32-bit key; 32-bit value} (pairs, combining classes,
// numeric values).
Image build_records(const std::map<uint32_t, uint32_t> &recs) {
  Image t;
  size_t at = 0;
  for (auto &r : recs) {
    t.put32(at, r.first);
    t.put32(at + 4, r.second);
    at += 8;
  }
  return t;
}

Image build_deltas(const std::vector<int32_t> &d) {
  Image t;
  for (size_t i = 0; i < d.size(); ++i) t.put32(4 * i, (uint32_t)d[i]);
  return t;
}

}  // namespace

namespace {

constexpr unsigned kBytes = LX_NELEM(lxcsobj, bclass);  // single-byte codes
constexpr uint16_t kUnset = 0xFFFF;                      // a byte the map does not name yet
constexpr uint16_t kNoChar = 0xFFFD;                     // U+FFFD: a byte without a character

// What the map says: the UTF-16 value and byte class of each single byte,
// and the multibyte characters with their code points (their lead bytes'
// classes counting the bytes that follow).
struct Chars {
  uint16_t sbu[kBytes];
  uint16_t bclass[kBytes];
  std::map<std::vector<uint8_t>, uint32_t> mb;
};

Chars chars_of(const CharsetDesc &desc) {
  Chars c;
  std::fill(c.sbu, c.sbu + kBytes, kUnset);
  std::fill(c.bclass, c.bclass + kBytes, 0);
  for (auto &m : desc.map) {
    if (m.first.size() == 1) {
      c.sbu[m.first[0]] = (uint16_t)(m.second <= 0xFFFF ? m.second : kNoChar);
      c.bclass[m.first[0]] = class_of(m.second);
    } else if (!m.first.empty()) {
      c.mb[m.first] = m.second;
      uint16_t &lead = c.bclass[m.first[0]];
      lead = (uint16_t)((lead & ~LXCC_TRAIL) | (m.first.size() - 1));
    }
  }
  return c;
}

// The lead and trail bytes of the multibyte characters: the fixed two-byte
// table's bounds and row length, and the highest last byte of a trie set
// (a 32-bit trie takes every last byte).
struct Ranges {
  uint8_t lead_lo = 0, lead_hi = 0, trail_lo = 0, trail_hi = 0;
  uint16_t rowlen = 0;
};

Ranges ranges_of(const CharsetDesc &desc, const Chars &c) {
  Ranges r;
  if (!c.mb.empty()) {
    r.lead_lo = r.trail_lo = 0xFF;
    for (auto &m : c.mb) {
      r.lead_lo = std::min(r.lead_lo, m.first[0]);
      r.lead_hi = std::max(r.lead_hi, m.first[0]);
      r.trail_lo = std::min(r.trail_lo, m.first.back());
      r.trail_hi = std::max(r.trail_hi, m.first.back());
    }
    r.rowlen = (uint16_t)(r.trail_hi - r.trail_lo + 1);
  }
  if (desc.kind == CsKind::Trie32) {
    r.trail_lo = 0;
    r.trail_hi = 0xFF;
  }
  return r;
}

// The fields from the id to the words after the pad character.
void put_header(Image &img, const CharsetDesc &desc, uint32_t flags, const Ranges &r) {
  const bool fixed2 = desc.kind == CsKind::Fixed2;
  img.put16(offsetof(lxcsobj, id), desc.id);
  img.put16(offsetof(lxcsobj, w94), LXCS_W94);
  img.put32(offsetof(lxcsobj, flags), flags);
  img.put16(offsetof(lxcsobj, rowlen), fixed2 ? r.rowlen : 0);
  for (unsigned k = 0; k < LX_NELEM(lxcsobj, h102); ++k) img.put16(LX_ELEM(lxcsobj, h102, k), 0);
  img.put8(offsetof(lxcsobj, sb_repl), desc.sb_repl);
  // Fixed table: lowest lead byte; trie: highest allowed last byte.
  img.put8(offsetof(lxcsobj, lead_lo), fixed2 ? r.lead_lo : r.trail_hi);
  img.put8(offsetof(lxcsobj, trail_lo), r.trail_lo);
  img.put8(offsetof(lxcsobj, shift_in), desc.shift_in);
  img.put8(offsetof(lxcsobj, shift_out), desc.shift_out);
  img.put8(offsetof(lxcsobj, maxbytes), desc.maxbytes);
  img.put8(offsetof(lxcsobj, lead_hi), r.lead_hi);
  img.put16(offsetof(lxcsobj, h122), 0);
  img.put32(offsetof(lxcsobj, mb_repl), desc.mb_repl);
  img.put32(offsetof(lxcsobj, pad), desc.pad);
  img.put32(offsetof(lxcsobj, w132), '_');
  img.put32(offsetof(lxcsobj, w136), '%');
}

// The tables by single byte: classes, case forms, UTF-16 values and wide
// codes, the counts cleared; then what the description sets over them.
void put_byte_tables(Image &img, const CharsetDesc &desc, const Chars &c) {
  for (unsigned b = 0; b < kBytes; ++b) img.put16(LX_ELEM(lxcsobj, bclass, b), c.bclass[b]);
  // A UTF-16 set has a 16-bit case table where the byte tables would be.
  const bool utf16 = desc.id == LXCS_AL16UTF16;
  if (utf16)
    for (unsigned b = 0; b < kBytes; ++b) img.put16(offsetof(lxcsobj, upper) + 2 * b, 0);
  for (unsigned b = 0; b < kBytes; ++b) {
    const uint16_t v = c.sbu[b];
    uint8_t up = (uint8_t)b, lo = (uint8_t)b;
    for (unsigned k = 0; k < kBytes; ++k) {
      if (v != kNoChar && c.sbu[k] == upper_cp(v) && upper_cp(v) != v) up = (uint8_t)k;
      if (v != kNoChar && c.sbu[k] == lower_cp(v) && lower_cp(v) != v) lo = (uint8_t)k;
    }
    if (!utf16) {
      img.put8(LX_ELEM(lxcsobj, upper, b), up);
      img.put8(LX_ELEM(lxcsobj, lower, b), lo);
    }
    img.put16(LX_ELEM(lxcsobj, sbu, b), v);
    img.put16(LX_ELEM(lxcsobj, sb799, b), code799(v));
  }
  for (unsigned k = 0; k < LXCT_COUNT; ++k) img.put16(LX_ELEM(lxcsobj, counts, k), 0);
  for (auto &bc : desc.byte_classes) img.put16(LX_ELEM(lxcsobj, bclass, bc.first), bc.second);
  for (size_t b = 0; b < desc.upper16.size() && b < kBytes; ++b)
    img.put16(LX_ELEM(lxcsobj, sbu, b), desc.upper16[b]);
  for (size_t b = 0; b < desc.lower16.size() && b < kBytes; ++b)
    img.put16(LX_ELEM(lxcsobj, sb799, b), desc.lower16[b]);
  for (size_t b = 0; b < desc.latin_props.size() && b < kBytes; ++b)
    img.put16(offsetof(lxcsobj, upper) + 2 * b, desc.latin_props[b]);
}

// Table LXCT_M2U: the fixed two-byte table's rows, or the byte trie (nodes
// receives its node count); empty for a set without multibyte characters.
Image decoding_table(const CharsetDesc &desc, const Chars &c, const Ranges &r, size_t &nodes) {
  Image t12;
  nodes = 0;
  if (c.mb.empty()) return t12;
  if (desc.kind == CsKind::Fixed2) {
    size_t rows = (size_t)(r.lead_hi - r.lead_lo + 1);
    for (size_t i = 0; i < rows * r.rowlen; ++i) t12.put16(2 * i, kNoChar);
    for (auto &m : c.mb) {
      if (m.first.size() != 2) continue;
      size_t at = (size_t)(m.first[0] - r.lead_lo) * r.rowlen + (m.first[1] - r.trail_lo);
      uint16_t v = (uint16_t)to_unit_value(m.second);
      std::memcpy(&t12.bytes[2 * at], &v, 2);
    }
  } else if (desc.kind == CsKind::Trie || desc.kind == CsKind::Trie32) {
    bool wide = desc.kind == CsKind::Trie32;
    std::map<std::vector<uint8_t>, uint32_t> leaves;
    for (auto &m : c.mb) leaves[m.first] = wide ? m.second : to_unit_value(m.second);
    t12 = build_trie(leaves, wide, kNoChar, nodes);
  }
  return t12;
}

// Table LXCT_U2M: encoding rows of every character, shortest byte form
// first; a 32-bit trie set keeps a row table per plane after the plane
// offsets.
Image encoding_table(const CharsetDesc &desc) {
  std::map<uint32_t, std::vector<uint8_t>> cp2b;
  for (auto &m : desc.map) {
    auto it = cp2b.find(m.second);
    if (it == cp2b.end() || m.first.size() < it->second.size()) cp2b[m.second] = m.first;
  }
  unsigned width = 1;
  for (auto &cb : cp2b) width = std::max<unsigned>(width, (unsigned)cb.second.size());
  if (width == 1 && desc.maxbytes > 1) width = 2;
  if (desc.kind != CsKind::Trie32) {
    std::map<uint16_t, std::vector<uint8_t>> bmp;
    for (auto &cb : cp2b)
      if (cb.first <= 0xFFFF) bmp[(uint16_t)cb.first] = cb.second;
    return build_rows(bmp, width, desc.sparse_rows);
  }
  Image t14;
  std::map<unsigned, std::map<uint16_t, std::vector<uint8_t>>> planes;
  for (auto &cb : cp2b) planes[(cb.first >> 16) & 0xFF][(uint16_t)cb.first] = cb.second;
  for (unsigned p = 0; p < LXCSR_PLANES; ++p) t14.put32(sizeof(uint32_t) * p, LXCSR_NOPLANE);
  t14.reserve_to(LXCSR_PLANETAB);
  for (auto &pl : planes) {
    Image rows = build_rows(pl.second, width, desc.sparse_rows);
    size_t at = t14.append(rows, sizeof(lxcsrow));
    uint32_t off = (uint32_t)(at - LXCSR_PLANETAB);
    std::memcpy(&t14.bytes[sizeof(uint32_t) * pl.first], &off, sizeof off);
  }
  return t14;
}

// The tables of the data area by directory index, with the node counts of
// the class and property tries; the equivalence list's bounds go into img.
struct Tables {
  std::map<int, Image> by_index;  // laid out in this order
  size_t class_nodes = 0, prop_nodes = 0;
  bool equivalents = false, deltas = false;
};

Tables tables_of(Image &img, const CharsetDesc &desc, uint32_t flags) {
  Tables t;
  t.equivalents = !desc.equivalents.empty();
  if (t.equivalents) {
    // one 32-bit value per single byte, indexed by the byte itself
    Image t4;
    uint8_t first = desc.equivalents.begin()->first, last = desc.equivalents.rbegin()->first;
    for (unsigned b = 0; b <= last; ++b) t4.put32(4 * b, 0);
    for (auto &e : desc.equivalents) t4.put32(4 * e.first, e.second);
    t.by_index[LXCT_EQUIV] = t4;
    img.put8(offsetof(lxcsobj, eq_first), first);
    img.put8(offsetof(lxcsobj, eq_last), last);
  }
  if (!desc.classes.empty()) {
    std::map<std::vector<uint8_t>, uint32_t> c(desc.classes.begin(), desc.classes.end());
    t.by_index[LXCT_CLASS] = build_trie(c, false, 0, t.class_nodes);
  }
  if (!desc.properties.empty()) {
    std::map<std::vector<uint8_t>, uint32_t> c(desc.properties.begin(), desc.properties.end());
    t.by_index[LXCT_PROP] = build_trie(c, false, 0, t.prop_nodes);
  }
  t.deltas = (flags & LXCSF_CASEDELTA) != 0;
  t.by_index[LXCT_UPPER] =
      t.deltas ? build_deltas(desc.upper_deltas) : build_records(desc.upper_pairs);
  t.by_index[LXCT_LOWER] =
      t.deltas ? build_deltas(desc.lower_deltas) : build_records(desc.lower_pairs);
  t.by_index[LXCT_COMBINING] = build_records(desc.combining);
  t.by_index[LXCT_NUMERIC] = build_records(desc.numeric);
  if (!desc.compose.empty()) {
    Image t15;
    for (size_t i = 0; i < desc.compose.size(); ++i) t15.put16(2 * i, desc.compose[i]);
    t.by_index[LXCT_COMPOSE] = t15;
  }
  return t;
}

// The data area after the fixed part, each table at the offset its
// directory entry gives (an absent table empty at the next 4-byte
// boundary), and the counts the readers and the byte-order fix-up take.
void put_data(Image &img, const CharsetDesc &desc, const Tables &t, size_t m2u_nodes) {
  Image data;
  uint32_t dir[LXCT_COUNT];
  static_assert(sizeof dir == sizeof(lxcsobj::dir));
  for (int k = 0; k < LXCT_END; ++k) {
    auto it = t.by_index.find(k);
    dir[k] = (uint32_t)(it == t.by_index.end() ? (data.size() + 3) / 4 * 4
                                               : data.append(it->second, 4));
  }
  dir[LXCT_END] = (uint32_t)data.size();
  for (int k = 0; k < LXCT_COUNT; ++k) img.put32(LX_ELEM(lxcsobj, dir, k), dir[k]);
  img.put16(LX_ELEM(lxcsobj, counts, LXCN_CLASSNODES), node_area(t.class_nodes, kTrieNodeSize));
  img.put16(LX_ELEM(lxcsobj, counts, LXCN_PROPNODES), node_area(t.prop_nodes, kTrieNodeSize));
  img.put16(LX_ELEM(lxcsobj, counts, LXCN_M2UNODES), node_area(m2u_nodes, 1));
  img.put16(LX_ELEM(lxcsobj, counts, LXCN_EQUIV), t.equivalents ? 1 : 0);
  img.put16(LX_ELEM(lxcsobj, counts, LXCN_UPPER), t.deltas ? 0 : (uint16_t)desc.upper_pairs.size());
  img.put16(LX_ELEM(lxcsobj, counts, LXCN_LOWER), t.deltas ? 0 : (uint16_t)desc.lower_pairs.size());
  img.append(data, 4);
}

}  // namespace

Image build_charset(const CharsetDesc &desc) {
  Image img;
  object_header(img, LX_TCS);
  img.reserve_to(LXCS_DATA);
  uint32_t flags = desc.flags;
  if (desc.kind == CsKind::Trie) flags |= LXCSF_TRIE;
  if (desc.kind == CsKind::Trie32) flags |= LXCSF_TRIE | LXCSF_LEAF32;
  if (desc.maxbytes == 1) flags |= LXCSF_FIXED;
  Chars c = chars_of(desc);
  if (c.sbu[unsigned('A')] == 'A' && c.sbu[unsigned('0')] == '0') flags |= LXCSF_ASCII;
  for (unsigned b = 0; b < kBytes; ++b)
    if (c.sbu[b] == kUnset) c.sbu[b] = kNoChar;
  const Ranges r = ranges_of(desc, c);

  put_header(img, desc, flags, r);
  put_byte_tables(img, desc, c);
  size_t nodes = 0;
  Image t12 = decoding_table(desc, c, r, nodes);
  Image t14 = encoding_table(desc);
  Tables t = tables_of(img, desc, flags);
  t.by_index[LXCT_M2U] = t12;
  t.by_index[LXCT_U2M] = t14;
  Image nm;
  nm.putname(0, desc.name);
  t.by_index[LXCT_NAME] = nm;
  put_data(img, desc, t, nodes);
  finish_object(img);
  return img;
}

Image build_stateful(const StatefulDesc &desc) {
  Image img;
  object_header(img, LX_TCS);
  img.reserve_to(LXCS_DATA);
  img.put16(offsetof(lxcsstobj, id), desc.id);
  img.put16(offsetof(lxcsstobj, w94), LXCS_W94);
  img.put32(offsetof(lxcsstobj, flags), LXCSF_STATEFUL | (desc.locking_shifts ? LXCSF_SHIFT : 0u));
  img.put8(offsetof(lxcsstobj, longest), desc.longest);
  img.put8(offsetof(lxcsstobj, base_longest), desc.base_longest);
  img.put8(offsetof(lxcsstobj, one_base), desc.one_base ? 1 : 0);
  img.put8(offsetof(lxcsstobj, h103), 0);
  constexpr size_t kDesig = sizeof(lxcsstent::desig), kShift = sizeof(lxcsstent::shift),
                   kPattern = sizeof(lxcsstent::pattern);
  for (size_t i = 0; i < desc.entries.size() && i < LXCS_STENTRIES; ++i) {
    const StatefulEntry &e = desc.entries[i];
    size_t at = LX_ELEM(lxcsstobj, ent, i);
    for (size_t k = 0; k < e.designation.size() && k < kDesig; ++k)
      img.put8(at + LX_ELEM(lxcsstent, desig, k), e.designation[k]);
    for (size_t k = 0; k < e.shift.size() && k < kShift; ++k)
      img.put8(at + LX_ELEM(lxcsstent, shift, k), e.shift[k]);
    img.put16(at + offsetof(lxcsstent, dlen), (uint16_t)std::min(e.designation.size(), kDesig));
    img.put16(at + offsetof(lxcsstent, slen), (uint16_t)std::min(e.shift.size(), kShift));
    img.put16(at + offsetof(lxcsstent, base), e.base);
    for (size_t k = 0; k < e.pattern.size() && k < kPattern; ++k)
      img.put8(at + LX_ELEM(lxcsstent, pattern, k), e.pattern[k]);
    img.put32(at + offsetof(lxcsstent, single), e.single_shift ? 1u : 0u);
    img.put8(at + offsetof(lxcsstent, blen), e.base_len);
  }
  Image data;
  data.putname(0, desc.name);
  size_t end = data.size();
  for (unsigned k = 0; k < LXCT_COUNT - 1; ++k) img.put32(LX_ELEM(lxcsobj, dir, k), 0);
  img.put32(LX_ELEM(lxcsobj, dir, LXCT_COUNT - 1), (uint32_t)end);
  img.append(data, 4);
  finish_object(img);
  return img;
}

namespace {

// Bytes of the longest character: of a mapping file's line, and maxbytes.
constexpr uint32_t kMaxCharBytes = 4;

// "0x" and then from min to max hexadecimal digits, as a number in v.
bool hex_word(const std::string &w, size_t min, size_t max, uint32_t &v) {
  if (w.size() < 2 + min || w.size() > 2 + max || w.compare(0, 2, "0x") != 0) return false;
  v = 0;
  for (size_t i = 2; i < w.size(); ++i) {
    const char c = w[i];
    const int d = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | uint32_t(d);
  }
  return true;
}

// The blank-separated words of line up to a '#'.
std::vector<std::string> words_before_comment(const std::string &line) {
  std::istringstream ls(line.substr(0, line.find('#')));
  std::vector<std::string> w;
  for (std::string t; ls >> t;) w.push_back(t);
  return w;
}

}  // namespace

bool read_map(const std::string &path, CharsetDesc &desc, std::string &err) {
  constexpr uint32_t kMaxCodePoint = 0x10FFFF;
  toolfiles::LineReader in(path, {kMaxLine, kMaxFile});
  for (std::string line; in.next(line);) {
    const std::vector<std::string> w = words_before_comment(line);
    if (w.empty()) continue;
    uint32_t bytes = 0, cp = 0;
    if (w.size() != 2 || w[0].size() % 2 != 0 || !hex_word(w[0], 2, 2 * kMaxCharBytes, bytes) ||
        !hex_word(w[1], 1, 8, cp) || cp > kMaxCodePoint) {
      err = in.where() + "not \"0xBYTES 0xCODEPOINT\" (1 to 4 bytes, a code point to 0x10FFFF)";
      return false;
    }
    // the bytes of the number read, first byte highest
    std::vector<uint8_t> b((w[0].size() - 2) / 2);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(bytes >> 8 * (b.size() - 1 - i));
    desc.map.push_back({b, cp});
  }
  err = in.error();
  return err.empty();
}

// ---- Languages and territories --------------------------------------------

namespace {

// Places UTF-16 strings in a pool: field f of fields gets the pool offset of
// texts[f]; the entry at fields.back() gets the ASCII name.
void pool_strings(Image &img, size_t pool, const std::vector<std::pair<unsigned, std::string>> &texts,
                  unsigned namefield, const std::string &name) {
  size_t at = 0;
  for (auto &t : texts) {
    img.put16(t.first, (uint16_t)at);
    for (unsigned char c : t.second) {
      img.put16(pool + at, c);
      at += 2;
    }
    img.put16(pool + at, 0);
    at += 2;
  }
  img.put16(namefield, (uint16_t)at);
  img.putname(pool + at, name);
}

}  // namespace

CharsetDesc ascii_charset(const std::string &name, uint16_t id) {
  CharsetDesc s;
  s.name = name;
  s.id = id;
  for (uint32_t c = 0; c < 128; ++c) s.map.push_back({{static_cast<uint8_t>(c)}, c});
  return s;
}

LanguageDesc american() {
  LanguageDesc s;
  s.name = "AMERICAN";
  s.days = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  s.abbr_days = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  s.months = {"january", "february", "march", "april", "may", "june", "july", "august",
              "september", "october", "november", "december"};
  s.abbr_months = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  return s;
}

Image build_language(const LanguageDesc &s) {
  Image img;
  object_header(img, LX_TLANG);
  img.put32(offsetof(lxlanobj, flags), s.flags);
  for (unsigned o = offsetof(lxlanobj, id); o < LXLAN_POOL; o += 2) img.put16(o, 0);
  img.put16(offsetof(lxlanobj, id), s.id);
  img.put16(offsetof(lxlanobj, ter), s.territory);
  img.put16(offsetof(lxlanobj, cs), s.charset);
  img.put16(offsetof(lxlanobj, sort), s.sort);
  // Texts by their field number (the offset of their pool-offset field).
  std::map<unsigned, std::string> f;
  f[LXLAN_ABBR] = s.abbrev;
  auto list = [&](unsigned first, const std::vector<std::string> &v) {
    for (size_t i = 0; i < v.size(); ++i) f[first + 2 * (unsigned)i] = v[i];
  };
  list(LXLAN_ABDAY, s.abbr_days);
  list(LXLAN_DAY, s.days);
  list(LXLAN_ABMONTH, s.abbr_months);
  list(LXLAN_MONTH, s.months);
  f[LXLAN_YES] = s.yes;
  f[LXLAN_NO] = s.no;
  f[LXLAN_AM] = s.am;
  f[LXLAN_PM] = s.pm;
  f[LXLAN_AD] = s.ad;
  f[LXLAN_BC] = s.bc;
  std::vector<std::pair<unsigned, std::string>> texts;
  for (unsigned o = offsetof(lxlanobj, text); o < offsetof(lxlanobj, name); o += 2)
    texts.push_back({o, f.count(o) ? f[o] : ""});
  auto longest = [&](unsigned k, const std::vector<std::string> &names) {
    size_t n = 0;
    for (auto &m : names) n = std::max(n, m.size());
    img.put16(LX_ELEM(lxlanobj, longest, k), (uint16_t)n);
  };
  longest(LXLAN_LMONTH, s.months);
  longest(LXLAN_LABMONTH, s.abbr_months);
  longest(LXLAN_LDAY, s.days);
  longest(LXLAN_LABDAY, s.abbr_days);
  pool_strings(img, LXLAN_POOL, texts, offsetof(lxlanobj, name), s.name);
  finish_object(img);
  return img;
}

TerritoryDesc america() {
  TerritoryDesc t;
  t.name = "AMERICA";
  t.strings = {{LXTER_DECIMAL, "."}, {LXTER_GROUP, ","}, {LXTER_ISOCURR, "USD"},
               {LXTER_CURRENCY, "$"}, {LXTER_MONDECIMAL, "."}, {LXTER_MONGROUP, ","},
               {LXTER_LISTSEP, ","}, {LXTER_DEBIT, "<"}, {LXTER_CREDIT, ">"},
               {LXTER_SYSDATEFMT, "%m/%d/%y"}, {LXTER_SYSTIMEFMT, "%H:%M:%S"},
               {LXTER_DATEFMT, "DD-MON-YY"}, {LXTER_TIMEFMT, "HH.MI.SSXFF AM"},
               {LXTER_TIMEFMT2, "HH.MI.SSXFF AM"}, {LXTER_TSFMT, "DD-MON-YY HH.MI.SSXFF AM"},
               {LXTER_TIMETZFMT, "HH.MI.SSXFF AM TZR"},
               {LXTER_TSTZFMT, "DD-MON-YY HH.MI.SSXFF AM TZR"}};
  return t;
}

Image build_territory(const TerritoryDesc &s) {
  Image img;
  object_header(img, LX_TTERR);
  img.put32(offsetof(lxterobj, flags), 0);
  for (unsigned o = offsetof(lxterobj, id); o < LXTER_POOL; o += 2) img.put16(o, 0);
  img.put16(offsetof(lxterobj, id), s.id);
  for (auto &n : s.numbers) img.put16(n.first, n.second);
  std::map<unsigned, std::string> f = s.strings;
  f[LXTER_ABBR] = s.abbrev;
  std::vector<std::pair<unsigned, std::string>> texts;
  for (unsigned o = offsetof(lxterobj, text); o < offsetof(lxterobj, name); o += 2)
    texts.push_back({o, f.count(o) ? f[o] : ""});
  pool_strings(img, LXTER_POOL, texts, offsetof(lxterobj, name), s.name);
  finish_object(img);
  return img;
}

Image build_sort(const std::string &name, uint16_t id) {
  Image img;
  object_header(img, LX_TSORT);
  for (unsigned o = offsetof(lxsrtobj, id); o < offsetof(lxsrtobj, sect); o += 2) img.put16(o, 0);
  for (unsigned k = 0; k < LX_NELEM(lxsrtobj, sect); ++k) img.put32(LX_ELEM(lxsrtobj, sect, k), 0);
  img.put16(offsetof(lxsrtobj, id), id);
  img.reserve_to(LXSRT_NAME);
  img.putname(LXSRT_NAME, name);
  finish_object(img);
  return img;
}

// ---- Boot file ------------------------------------------------------------

Image build_boot(BootDesc desc) {
  std::stable_sort(desc.objects.begin(), desc.objects.end(), [](const BootObject &a, const BootObject &b) {
    return a.type != b.type ? a.type < b.type : a.id < b.id;
  });
  uint16_t count = (uint16_t)(desc.objects.size() + 1);
  Image img;
  img.put32(offsetof(lxboot, version), desc.version);
  img.put32(offsetof(lxboot, release), LX_RELEASE);
  img.put32(offsetof(lxboot, size), (uint32_t)(LX_BOOTHDR + LX_BENTSIZE * count));
  img.put32(offsetof(lxboot, size2), 0);
  img.put32(offsetof(lxboot, flags), 0);
  for (unsigned t = 0; t < LX_NELEM(lxboot, first); ++t) {
    uint16_t first = count;
    for (size_t i = 0; i < desc.objects.size(); ++i)
      if (desc.objects[i].type >= t) {
        first = (uint16_t)(i + 1);
        break;
      }
    img.put16(LX_ELEM(lxboot, first, t), first);
  }
  img.put16(offsetof(lxboot, count), count);
  img.put16(offsetof(lxboot, reserved), 0);
  img.put8(offsetof(lxboot, magic), desc.magic);
  img.put8(offsetof(lxboot, fmtflags), (uint8_t)(lxlhostorder() | LX_FMT_ASCII));
  img.reserve_to(LX_BOOTHDR + LX_BENTSIZE * count);
  for (size_t i = 0; i < desc.objects.size(); ++i) {
    const BootObject &o = desc.objects[i];
    size_t at = LX_BOOTHDR + LX_BENTSIZE * (i + 1);
    img.put32(at + offsetof(lxbent, size), o.size);
    img.put16(at + offsetof(lxbent, type), o.type);
    img.put16(at + offsetof(lxbent, id), o.id);
    // A territory's name ends before its language key and group byte.
    size_t room = o.type == LX_TTERR ? LX_TERNAME : LX_BOOTNAME;
    img.put8(at + offsetof(lxbent, namelen), (uint8_t)(std::min(o.name.size(), room - 1) + 1));
    img.putname(at + offsetof(lxbent, name), o.name, room);
    if (o.type == LX_TTERR) {
      img.put8(at + LX_BENT_LANGKEY, o.langkey);
      img.put8(at + LX_BENT_GROUP, o.group);
    }
  }
  return img;
}

std::string object_name(unsigned type, unsigned id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "lx%01x%04x", type & 0xF, id & 0xFFFF);
  return buf;
}

namespace {

// Whether the loader can find every trie's node area of a charset written
// in the other byte order.
bool order_fixable(const Image &img) {
  if (img.size() < LXCS_DATA) return true;
  for (int t : {LXCT_CLASS, LXCT_M2U, LXCT_PROP})
    if (img.get16(LX_ELEM(lxcsobj, counts, t)) == kTrieAreaTooLarge) return false;
  return true;
}

}  // namespace

bool write_installation(const Installation &inst, const std::string &dir, unsigned bootdigit,
                        std::string &err) {
  BootDesc boot = inst.boot;
  for (auto &o : inst.objects) {
    BootObject b = o.first;
    if (b.size == 0) b.size = (uint32_t)o.second.size();
    boot.objects.push_back(b);
  }
  Image bi = build_boot(boot);
  bool other = inst.big_endian != host_big_endian();
  if (other) bi.to_other_order(offsetof(lxboot, fmtflags));
  if (inst.ebcdic) bi.to_ebcdic(offsetof(lxboot, fmtflags));
  // Every file is written before any takes its place: a refused object or a
  // failed write leaves the directory as it was.
  toolfiles::Outputs out;
  const std::string bootpath = dir + "/lx" + std::to_string(bootdigit) + "boot.nlb";
  if (!out.stage(bootpath, bi.bytes.data(), bi.bytes.size(), err)) return false;
  for (auto &o : inst.objects) {
    if (o.second.size() == 0) continue;
    Image img = o.second;
    if (other && o.first.type == LX_TCS && !order_fixable(img)) {
      err = "charset " + std::to_string(o.first.id) + ": trie too large for the other byte order";
      return false;
    }
    if (other) img.to_other_order(offsetof(lxnlsobj, fmtflags));
    if (inst.ebcdic) img.to_ebcdic(offsetof(lxnlsobj, fmtflags));
    const std::string path = dir + "/" + object_name(o.first.type, o.first.id) + ".nlb";
    if (!out.stage(path, img.bytes.data(), img.bytes.size(), err)) return false;
  }
  return out.commit(err);
}

// ---- Description files ----------------------------------------------------
//
// One statement per line, "#" starts a comment:
//   order big|little|host          byte order of every file (default host)
//   names ascii|ebcdic             character code of the names (default ascii)
//   boot 1|2                       lx1boot.nlb or lx2boot.nlb (default 1)
//   bootversion N, bootmagic N     header values of the boot file
//   language ID NAME [territory=ID] [charset=ID] [sort=ID] [abbrev=XX]
//   territory ID NAME [langkey=N] [group=N] [abbrev=XX]
//   charset ID NAME [kind=single|fixed2|trie|trie32|utf] [map=FILE]
//           [maxbytes=N] [flags=N] [sbrepl=N] [mbrepl=N]
//   sort ID NAME
//   entry TYPE ID NAME SIZE        an entry with no file
// Numbers are decimal, or hexadecimal after 0x, within their fields: an ID
// 0 to 65535, a TYPE 0 to 9, maxbytes 1 to 4, bootmagic, langkey, group and
// sbrepl 0 to 255, the others 32-bit. A NAME holds at most 30 bytes (a
// territory's 28), as its boot entry does. Each statement takes only the
// words and keys shown; an object type and id, and each of the first five
// statements, are given once. A relative map FILE is read from the
// description's directory (a mapping file, read_map). Lines and the file are
// read within kMaxLine and kMaxFile.

namespace {

// Why a statement is refused.
struct Refused {
  std::string why;
};

constexpr unsigned kBootTypes = LX_NELEM(lxboot, first);  // object types the boot file indexes
constexpr unsigned kAsciiChars = 128;                     // a set without a map: US7ASCII's
// Entries a boot file counts in 16 bits, its unused entry 0 besides.
constexpr size_t kMaxBootObjects = UINT16_MAX - 1;

// A whole number from lo to hi: decimal, or hexadecimal after 0x; what
// names it in a refusal ("boot ", "sort=").
uint32_t number(const std::string &w, uint32_t lo, uint32_t hi, const std::string &what) {
  constexpr size_t kMaxDecimal = 10;  // digits of UINT32_MAX
  uint32_t v = 0;
  bool ok = hex_word(w, 1, 8, v);
  if (!ok && w.compare(0, 2, "0x") != 0 && !w.empty() && w.size() <= kMaxDecimal &&
      w.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long long d = std::stoull(w);
    ok = d <= UINT32_MAX;
    v = uint32_t(d);
  }
  if (!ok || v < lo || v > hi)
    throw Refused{what + w + " is not a whole number from " + std::to_string(lo) + " to " +
                  std::to_string(hi)};
  return v;
}

uint16_t id_of(const std::string &w, const char *what) {
  return uint16_t(number(w, 0, UINT16_MAX, std::string(what) + " "));
}

// A name that fits a boot entry of its type.
const std::string &name_of(const std::string &w, unsigned type) {
  const size_t room = type == LX_TTERR ? LX_TERNAME : LX_BOOTNAME;
  if (w.size() >= room)
    throw Refused{"name " + w + " is longer than " + std::to_string(room - 1) + " bytes"};
  return w;
}

// The words of a statement: the command, its positional words and its keys.
struct Statement {
  std::string cmd;
  std::vector<std::string> pos;
  std::map<std::string, std::string> kv;

  // Refuses other than n positional words or a key not among keys.
  void expect(size_t n, std::initializer_list<std::string_view> keys) const {
    if (pos.size() != n)
      throw Refused{cmd + " takes " + std::to_string(n) + " word" + (n == 1 ? "" : "s") +
                    " before its keys, not " + std::to_string(pos.size())};
    for (const auto &k : kv)
      if (std::find(keys.begin(), keys.end(), k.first) == keys.end())
        throw Refused{cmd + " has no key " + k.first};
  }
  // The number of key k from lo to hi, or dflt when k is not given.
  uint32_t opt(const char *k, uint32_t lo, uint32_t hi, uint32_t dflt) const {
    auto it = kv.find(k);
    return it == kv.end() ? dflt : number(it->second, lo, hi, std::string(k) + "=");
  }
};

Statement split(const std::vector<std::string> &w) {
  Statement st;
  st.cmd = w[0];
  for (size_t i = 1; i < w.size(); ++i) {
    const size_t eq = w[i].find('=');
    if (eq == std::string::npos) {
      st.pos.push_back(w[i]);
    } else if (!st.kv.emplace(w[i].substr(0, eq), w[i].substr(eq + 1)).second) {
      throw Refused{"key " + w[i].substr(0, eq) + " given twice"};
    }
  }
  return st;
}

}  // namespace

namespace {

// A description being read: the installation it builds, and the line of
// each setting and object given, so that none is given twice.
class Description {
 public:
  Description(const std::string &path, toolfiles::LineReader &in)
      : in_(in), base_(path.substr(0, path.find_last_of('/') + 1)) {
    inst_.big_endian = host_big_endian();
  }
  // One statement; throws Refused.
  void statement(const Statement &st);
  bool write(const std::string &outdir, std::string &err) const {
    return write_installation(inst_, outdir, bootdigit_, err);
  }

 private:
  void once(const std::string &what);
  void object(unsigned type, unsigned id);
  void layout(const Statement &st);
  void boot(const Statement &st);
  void language(const Statement &st);
  void territory(const Statement &st);
  void charset(const Statement &st);
  void sort(const Statement &st);
  void entry(const Statement &st);

  toolfiles::LineReader &in_;
  const std::string base_;  // the description's directory, for relative map files
  Installation inst_;
  unsigned bootdigit_ = 1;
  std::map<std::string, unsigned> settings_;                   // statement -> its line
  std::map<std::pair<unsigned, unsigned>, unsigned> objects_;  // (type, id) -> its line
};

// A setting statement given the first time.
void Description::once(const std::string &what) {
  auto [it, fresh] = settings_.emplace(what, in_.number());
  if (!fresh)
    throw Refused{what + " given again (first at line " + std::to_string(it->second) + ")"};
}

// An object of a type and id given the first time, within the boot file's
// count.
void Description::object(unsigned type, unsigned id) {
  auto [it, fresh] = objects_.emplace(std::make_pair(type, id), in_.number());
  if (!fresh)
    throw Refused{"an object of type " + std::to_string(type) + " with id " + std::to_string(id) +
                  " was given at line " + std::to_string(it->second)};
  if (objects_.size() > kMaxBootObjects)
    throw Refused{"more than " + std::to_string(kMaxBootObjects) +
                  " objects (a boot file counts its entries in 16 bits)"};
}

// "order" and "names": the files' byte order and the names' character code.
void Description::layout(const Statement &st) {
  st.expect(1, {});
  once(st.cmd);
  const std::string &v = st.pos[0];
  if (st.cmd == "order" && v != "big" && v != "little" && v != "host")
    throw Refused{"order is big, little or host, not " + v};
  if (st.cmd == "names" && v != "ascii" && v != "ebcdic")
    throw Refused{"names is ascii or ebcdic, not " + v};
  if (st.cmd == "order") inst_.big_endian = v == "big" || (v == "host" && host_big_endian());
  else inst_.ebcdic = v == "ebcdic";
}

// "boot", "bootversion" and "bootmagic": the boot file's digit and header.
void Description::boot(const Statement &st) {
  st.expect(1, {});
  once(st.cmd);
  const std::string &v = st.pos[0];
  if (st.cmd == "boot") bootdigit_ = number(v, 1, 2, "boot ");
  else if (st.cmd == "bootversion") inst_.boot.version = number(v, 0, UINT32_MAX, st.cmd + " ");
  else inst_.boot.magic = uint8_t(number(v, 0, UINT8_MAX, st.cmd + " "));
}

void Description::language(const Statement &st) {
  st.expect(2, {"territory", "charset", "sort", "abbrev"});
  LanguageDesc s = american();
  s.id = id_of(st.pos[0], "language ID");
  s.name = name_of(st.pos[1], LX_TLANG);
  s.territory = uint16_t(st.opt("territory", 0, UINT16_MAX, 1));
  s.charset = uint16_t(st.opt("charset", 0, UINT16_MAX, 1));
  s.sort = uint16_t(st.opt("sort", 0, UINT16_MAX, 0));
  if (st.kv.count("abbrev")) s.abbrev = st.kv.at("abbrev");
  object(LX_TLANG, s.id);
  inst_.objects.push_back({{LX_TLANG, s.id, s.name, 0, 0, 0}, build_language(s)});
}

void Description::territory(const Statement &st) {
  st.expect(2, {"langkey", "group", "abbrev"});
  TerritoryDesc s = america();
  s.id = id_of(st.pos[0], "territory ID");
  s.name = name_of(st.pos[1], LX_TTERR);
  if (st.kv.count("abbrev")) s.abbrev = st.kv.at("abbrev");
  const auto langkey = uint8_t(st.opt("langkey", 0, UINT8_MAX, 0));
  const auto group = uint8_t(st.opt("group", 0, UINT8_MAX, 0));
  object(LX_TTERR, s.id);
  inst_.objects.push_back({{LX_TTERR, s.id, s.name, 0, langkey, group}, build_territory(s)});
}

// A character set of a kind, from a mapping file or the ASCII characters.
void Description::charset(const Statement &st) {
  st.expect(2, {"kind", "map", "maxbytes", "flags", "sbrepl", "mbrepl"});
  CharsetDesc s;
  s.id = id_of(st.pos[0], "charset ID");
  s.name = name_of(st.pos[1], LX_TCS);
  const std::string kind = st.kv.count("kind") ? st.kv.at("kind") : "single";
  static const std::pair<std::string_view, CsKind> kKinds[] = {
      {"single", CsKind::Single}, {"fixed2", CsKind::Fixed2}, {"trie", CsKind::Trie},
      {"trie32", CsKind::Trie32}, {"utf", CsKind::Utf}};
  const auto *k = std::find_if(std::begin(kKinds), std::end(kKinds),
                               [&](const auto &e) { return e.first == kind; });
  if (k == std::end(kKinds)) throw Refused{"kind is single, fixed2, trie, trie32 or utf, not " + kind};
  s.kind = k->second;
  s.flags = st.opt("flags", 0, UINT32_MAX, 0);
  s.sb_repl = uint8_t(st.opt("sbrepl", 0, UINT8_MAX, '?'));
  s.mb_repl = st.opt("mbrepl", 0, UINT32_MAX, 0);
  if (st.kv.count("map")) {
    const std::string &map = st.kv.at("map");
    std::string why;
    if (!read_map(map[0] == '/' ? map : base_ + map, s, why)) throw Refused{"map: " + why};
  } else {
    for (unsigned b = 0; b < kAsciiChars; ++b) s.map.push_back({{(uint8_t)b}, b});
  }
  unsigned longest = 1;
  for (auto &m : s.map) longest = std::max<unsigned>(longest, (unsigned)m.first.size());
  s.maxbytes = uint8_t(st.opt("maxbytes", 1, kMaxCharBytes, longest));
  object(LX_TCS, s.id);
  inst_.objects.push_back({{LX_TCS, s.id, s.name, 0, 0, 0}, build_charset(s)});
}

void Description::sort(const Statement &st) {
  st.expect(2, {});
  const uint16_t id = id_of(st.pos[0], "sort ID");
  const std::string &name = name_of(st.pos[1], LX_TSORT);
  object(LX_TSORT, id);
  inst_.objects.push_back({{LX_TSORT, id, name, 0, 0, 0}, build_sort(name, id)});
}

// A boot entry without an object file.
void Description::entry(const Statement &st) {
  st.expect(4, {});
  const auto type = uint16_t(number(st.pos[0], 0, kBootTypes - 1, "entry TYPE "));
  const uint16_t id = id_of(st.pos[1], "entry ID");
  const std::string &name = name_of(st.pos[2], type);
  const uint32_t size = number(st.pos[3], 0, UINT32_MAX, "entry SIZE ");
  object(type, id);
  inst_.boot.objects.push_back({type, id, name, size, 0, 0});
}

void Description::statement(const Statement &st) {
  const std::string &cmd = st.cmd;
  if (cmd == "order" || cmd == "names") layout(st);
  else if (cmd == "boot" || cmd == "bootversion" || cmd == "bootmagic") boot(st);
  else if (cmd == "language") language(st);
  else if (cmd == "territory") territory(st);
  else if (cmd == "charset") charset(st);
  else if (cmd == "sort") sort(st);
  else if (cmd == "entry") entry(st);
  else throw Refused{"unknown statement " + cmd};
}

}  // namespace

bool write_from_description(const std::string &desc_path, const std::string &outdir,
                            std::string &err) {
  toolfiles::LineReader in(desc_path, {kMaxLine, kMaxFile});
  Description d(desc_path, in);
  for (std::string line; in.next(line);) {
    const std::vector<std::string> w = words_before_comment(line);
    if (w.empty()) continue;
    try {
      d.statement(split(w));
    } catch (const Refused &r) {
      err = in.where() + r.why;
      return false;
    }
  }
  if (!in.error().empty()) {
    err = in.error();
    return false;
  }
  return d.write(outdir, err);
}

}  // namespace nlsw
