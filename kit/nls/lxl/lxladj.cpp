// Byte-order and character-code fix-ups of NLS data objects, applied in
// place right after an object file has been read. Every access is bounded by
// the object's size: an offset or count that points outside the object is
// skipped and the object is reported as damaged.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "lxf.h"
#include "lxl.h"
#include "lxlint.h"
#include "vzclient.h"

namespace {

// Fixes NLS data objects in place once they are read: lxladjust picks the work by object type,
// swapping byte order when the object's byte-order bit differs from the host's and converting
// names to ASCII when the object lacks the ASCII flag. Fix holds the buffer and its size, and
// every read, swap and conversion goes through in(), which clears ok on the first out-of-range
// access so that later loops stop and lxladjust reports the object as damaged. Counts and offsets
// are only read after their own fields have been swapped, so within each fixer the header swaps
// must come before the reads that follow them. Mapping objects are sorted into kinds by their
// number or name, and the kind chooses which lists are swapped and converted. lxlswap,
// lxdnip_name_cmp and lxlfrdQsort are the C-callable helpers next to it.
struct Fix {
  uint8_t *b;
  size_t n;
  bool ok = true;

  bool in(uint64_t at, uint64_t len) {
    // at > n is tested first so that n - at cannot wrap, and comparing len against n - at avoids
    // an overflowing at + len; e.g. n 100, at 98, len 4 fails because 4 > 2.
    if (at > n || len > n - at) {
      ok = false;
      return false;
    }
    return true;
  }
  // An out-of-range value is left as it is and only marks the object damaged.
  void h(uint64_t at) {
    if (in(at, 2)) std::swap(b[at], b[at + 1]);
  }
  void w(uint64_t at) {
    if (in(at, 4)) {
      std::swap(b[at], b[at + 3]);
      std::swap(b[at + 1], b[at + 2]);
    }
  }
  void hs(uint64_t at, size_t count) {
    // Stops at the first failure, since ok is then false.
    for (size_t i = 0; i < count && ok; ++i) h(at + 2 * i);
  }
  void ws(uint64_t at, size_t count) {
    for (size_t i = 0; i < count && ok; ++i) w(at + 4 * i);
  }
  // Every 16-bit (or 32-bit) value from a to e.
  void hrange(uint64_t a, uint64_t e) {
    // The whole range is checked up front, so a range leaving the object swaps nothing; an odd
    // trailing byte is left, e.g. a 10, e 15 swaps the values at 10 and 12 but not byte 14.
    if (e > a && in(a, e - a)) hs(a, (e - a) / 2);
  }
  void wrange(uint64_t a, uint64_t e) {
    if (e > a && in(a, e - a)) ws(a, (e - a) / 4);
  }
  uint16_t rh(uint64_t at) {
    // Gives 0 (and marks damaged) out of range; the value is read as stored, so it is in host
    // order only after its field was swapped.
    uint16_t v = 0;
    if (in(at, 2)) std::memcpy(&v, b + at, 2);
    return v;
  }
  uint32_t rw(uint64_t at) {
    uint32_t v = 0;
    if (in(at, 4)) std::memcpy(&v, b + at, 4);
    return v;
  }
  // Converts a NUL-terminated name (at most the rest of the object) to ASCII.
  void name(uint64_t at) {
    // Even an empty name needs its terminator inside the object.
    if (at >= n) {
      ok = false;
      return;
    }
    // An unterminated name is converted up to the end of the object; the terminator itself is not
    // passed to slste2a.
    size_t len = strnlen((const char *)b + at, n - at);
    slste2a(b + at, b + at, len);
  }
  void bytes(uint64_t at, size_t len) {
    if (in(at, len)) slste2a(b + at, b + at, len);
  }
};

// Trie nodes (lxcsnode): the 32-bit offset of each.
constexpr size_t kNode = sizeof(lxcsnode);
void nodes(Fix &f, size_t at, size_t count) {
  // Only each node's 32-bit offset is swapped; the other node fields are bytes.
  for (size_t i = 0; i < count && f.ok; ++i) f.w(at + kNode * i + offsetof(lxcsnode, at));
}

// Node blocks a walk may pass through: a character has at most four bytes.
constexpr unsigned kMaxDepth = 4;

void travnd(Fix &f, size_t base, size_t node, unsigned depth, size_t leaflen,
            std::set<size_t> &seen) {
  // A node block must lie wholly inside the object; beyond kMaxDepth the trie is treated as
  // damaged rather than walked further.
  if (depth > kMaxDepth || !f.in(node, LXCS_NODES * kNode)) {
    f.ok = false;
    return;
  }
  for (unsigned s = 0; s < LXCS_NODES && f.ok; ++s) {
    size_t slot = node + kNode * s;
    // The offset was already swapped by nodes(), so it is read in host order; offsets are relative
    // to base, the section start, and 0 marks an empty slot.
    uint32_t off = f.rw(slot + offsetof(lxcsnode, at));
    if (off == 0) continue;
    size_t at = base + off;
    // Slots whose leaf byte is not 1 lead to another node block; a leaf array is swapped only the
    // first time it is met, since a shared leaf swapped twice would return to its stored order.
    if (f.b[slot + offsetof(lxcsnode, leaf)] != 1) {
      travnd(f, base, at, depth + 1, leaflen, seen);
    } else if (seen.insert(at).second) {
      if (f.b[slot + offsetof(lxcsnode, wide)])
        f.ws(at, leaflen);
      else
        f.hs(at, leaflen);
    }
  }
}

// Table 0: 256 16-bit display-map values.
constexpr size_t kDisplayBytes = LX_NELEM(lxcsobj, bclass) * sizeof(uint16_t);

void fix_charset(Fix &f) {
  f.h(offsetof(lxcsobj, id));
  f.h(offsetof(lxcsobj, w94));
  f.w(offsetof(lxcsobj, flags));
  for (size_t o : {offsetof(lxcsobj, rowlen), LX_ELEM(lxcsobj, h102, 0), LX_ELEM(lxcsobj, h102, 1),
                   LX_ELEM(lxcsobj, h102, 2), offsetof(lxcsobj, h122)})
    f.h(o);
  for (size_t o : {offsetof(lxcsobj, mb_repl), offsetof(lxcsobj, pad), offsetof(lxcsobj, w132),
                   offsetof(lxcsobj, w136)})
    f.w(o);
  // id and flags are read only after their swaps succeeded, so they hold host-order values.
  if (!f.ok) return;
  uint16_t id = f.rh(offsetof(lxcsobj, id));
  uint32_t flags = f.rw(offsetof(lxcsobj, flags));
  f.hs(offsetof(lxcsobj, bclass), LX_NELEM(lxcsobj, bclass));
  // the AL16UTF16 object keeps 16-bit property values over its case bytes
  if (id == LXCS_AL16UTF16) f.hs(offsetof(lxcsobj, upper), LX_NELEM(lxcsobj, upper));
  f.hs(offsetof(lxcsobj, sbu), LX_NELEM(lxcsobj, sbu));
  f.hs(offsetof(lxcsobj, sb799), LX_NELEM(lxcsobj, sb799));
  // The section counts and directory must be in host order before the loop reads them.
  f.hs(offsetof(lxcsobj, counts), LXCT_COUNT);
  f.ws(offsetof(lxcsobj, dir), LXCT_COUNT);
  if (!f.ok) return;
  auto cnt = [&](unsigned k) { return (size_t)f.rh(LX_ELEM(lxcsobj, counts, k)); };
  auto dir = [&](unsigned k) { return (size_t)f.rw(LX_ELEM(lxcsobj, dir, k)); };
  const size_t d = LXCS_DATA;
  // Section k ends where section k + 1 starts, hence the last directory word only closes the
  // previous one; empty or reversed sections are skipped, and one leaving the object ends the
  // fix-up as damaged.
  for (unsigned k = 0; k < LXCT_COUNT - 1 && f.ok; ++k) {
    size_t s = d + dir(k), e = d + dir(k + 1);
    if (e <= s) continue;
    if (!f.in(s, e - s)) return;
    switch (k) {
      case LXCT_DISPLAY:
        // At most the 256 display-map values are swapped, even in a longer section.
        f.hrange(s, std::min(e, s + kDisplayBytes));
        break;
      case LXCT_CLASS:
        // Here the count gives the nodes' length in bytes; the 16-bit values follow the nodes.
        nodes(f, s, cnt(LXCN_CLASSNODES) / kNode);
        f.hrange(s + cnt(LXCN_CLASSNODES), e);
        break;
      case LXCT_EQUIV:
      case LXCT_PAIRS5:
      case LXCT_COMBINING:
      case LXCT_UPPER:
      case LXCT_LOWER:
      case LXCT_PAIRS10:
      case LXCT_PAIRS11:
      case LXCT_PAIRS16:
      case LXCT_NUMERIC:
        // These sections hold only 32-bit values.
        f.wrange(s, e);
        break;
      case LXCT_M2U:
        // Here, unlike the class section, the count is in nodes, not bytes.
        nodes(f, s, cnt(LXCN_M2UNODES));
        if (flags & LXCSF_LEAF32) {
          std::set<size_t> seen;
          uint8_t hi = f.b[offsetof(lxcsobj, lead_lo)], lo = f.b[offsetof(lxcsobj, trail_lo)];
          // The leaf length is lead_lo - trail_lo + 1, e.g. bytes 10 and 3 give 8 values, and 0
          // when lead_lo is below trail_lo.
          size_t leaflen = hi >= lo ? (size_t)(hi - lo + 1) : 0;
          travnd(f, s, s, 1, leaflen, seen);
        } else {
          // With a trie the 16-bit values follow the nodes; without one the whole section is
          // 16-bit.
          f.hrange(flags & LXCSF_TRIE ? s + kNode * cnt(LXCN_M2UNODES) : s, e);
        }
        break;
      case LXCT_PROP:
        nodes(f, s, cnt(LXCN_PROPNODES) / kNode);
        f.hrange(s + cnt(LXCN_PROPNODES), e);
        break;
      case LXCT_U2M: {
        // Each of the LXCSR_ROWS row records has a 32-bit offset and a 16-bit field to swap.
        auto rows = [&](size_t at) {
          for (unsigned r = 0; r < LXCSR_ROWS && f.ok; ++r) {
            f.w(at + sizeof(lxcsrow) * r + offsetof(lxcsrow, at));
            f.h(at + sizeof(lxcsrow) * r + offsetof(lxcsrow, h6));
          }
        };
        if (flags & LXCSF_LEAF32) {
          // The plane table is swapped before its offsets are read; planes marked LXCSR_NOPLANE
          // have no rows.
          f.ws(s, LXCSR_PLANES);
          for (unsigned p = 0; p < LXCSR_PLANES && f.ok; ++p) {
            uint32_t off = f.rw(s + sizeof off * p);
            if (off != LXCSR_NOPLANE) rows(s + LXCSR_PLANETAB + off);
          }
        } else {
          rows(s);
        }
        break;
      }
      case LXCT_COMPOSE:
        f.hrange(s, e);
        break;
      case LXCT_KEY18:
        nodes(f, s, cnt(LXCN_KEY18NODES) / kNode);
        f.hrange(s + cnt(LXCN_KEY18NODES), e);
        break;
      default:
        break;
    }
  }
}

// The flags word, every 16-bit field from hfirst up to the pool, and the
// pool's texts from the first text's start to the name's.
void fix_pool(Fix &f, size_t flags, size_t hfirst, size_t pool, size_t from, size_t to) {
  f.w(flags);
  // A 16-bit field left over at an odd distance to the pool is not swapped.
  f.hs(hfirst, (pool - hfirst) / 2);
  if (!f.ok) return;
  // from and to name header fields holding pool-relative offsets, read after their swap; e.g. pool
  // 200 with text at 4 and name at 40 swaps bytes 200 to 240.
  size_t a = pool + f.rh(from), e = pool + f.rh(to);
  f.hrange(a, e);
}

// 16-bit fields at the start of a special casing record (lxsrtrec12).
constexpr size_t kSpecialHalves = offsetof(lxsrtrec12, match) / 2;

void fix_sort(Fix &f) {
  // Every 16-bit header field from id up to the section directory.
  f.hs(offsetof(lxsrtobj, id), (offsetof(lxsrtobj, sect) - offsetof(lxsrtobj, id)) / 2);
  f.ws(offsetof(lxsrtobj, sect), LX_NELEM(lxsrtobj, sect));
  if (!f.ok) return;
  const size_t d = LXSRT_NAME;
  // section k and its count
  auto s = [&](unsigned k) { return d + f.rw(LX_ELEM(lxsrtobj, sect, k)); };
  // Counts are stored from the second section on, so c(k) needs k of at least 1.
  auto c = [&](unsigned k) { return (size_t)f.rh(LX_ELEM(lxsrtobj, h108, k - 1)); };
  // Special letters and contracting pairs: their two 16-bit values.
  constexpr size_t kRec8Halves = offsetof(lxpsplet, major1) / 2;
  static_assert(offsetof(lxpcpair, major) == offsetof(lxpsplet, major1));
  // One count covers both record kinds because the contracting pair's major field sits where the
  // special letter's major1 does.
  for (unsigned k = LXSRT_SPECIAL; k <= LXSRT_CONTRACT; ++k)
    for (size_t r = 0; r < c(k) && f.ok; ++r) f.hs(s(k) + LXSRT_REC8 * r, kRec8Halves);
  // Special upper-case, lower-case and base-letter entries share one record:
  // two keys and three outputs, 16 bits each, then two counting bytes.
  for (unsigned k = LXSRT_SUPPER; k <= LXSRT_SBASE; ++k)
    for (size_t r = 0; r < c(k) && f.ok; ++r) f.hs(s(k) + LXSRT_REC12 * r, kSpecialHalves);
  // The block entries of the two-level tables; the base letters' tables of
  // 16-bit values follow their entries.
  for (unsigned k = LXSRT_MAJOR; k <= LXSRT_BASE; ++k)
    for (size_t r = 0; r < c(k) && f.ok; ++r)
      f.h(s(k) + sizeof(lxsrtblk) * r + offsetof(lxsrtblk, off));
  // Each base entry owns LXSRT_BASETAB 16-bit values after all the entries.
  if (c(LXSRT_BASE))
    f.hs(s(LXSRT_BASE) + sizeof(lxsrtblk) * c(LXSRT_BASE), LXSRT_BASETAB * c(LXSRT_BASE));
  // Section 9 exists only when it starts before section 10; its byte count is swapped and then
  // read to size the 32-bit words after it, a remainder below four bytes being left.
  if (s(LXSRT_S9) < s(LXSRT_S10)) {
    const size_t at = s(LXSRT_S9);
    f.hs(at + offsetof(lxsrts9, h), LX_NELEM(lxsrts9, h));
    f.w(at + offsetof(lxsrts9, nbytes));
    size_t m = f.rw(at + offsetof(lxsrts9, nbytes));
    f.ws(at + sizeof(lxsrts9), m / sizeof(uint32_t));
  }
  // Only records that fit wholly before the next section are fixed.
  for (size_t a = s(LXSRT_S10); a + sizeof(lxsrts10) <= s(LXSRT_S11) && f.ok; a += sizeof(lxsrts10))
    f.w(a + offsetof(lxsrts10, w));
  f.wrange(s(LXSRT_S11), s(LXSRT_S12));
  for (size_t a = s(LXSRT_S12); a + sizeof(lxsrts12) <= s(LXSRT_S13) && f.ok; a += sizeof(lxsrts12))
    f.w(a + offsetof(lxsrts12, w));
  f.wrange(s(LXSRT_S13), s(LXSRT_S14));
}

// Map kinds decide which lists fix_map_order and fix_map_names touch.
enum class Map { Other, Iso, Superset, Email, Timezones, Currencies, Entities, BinaryAi, CaseFold };

// The kind of a mapping object by its number or its name, which is read
// only within the object; a name outside it marks the object damaged.
Map map_kind(Fix &f, uint64_t nm, uint16_t objnum) {
  // These two objects are known by number, since their name lies at an absolute offset
  // (map_name_at).
  if (objnum == LXMAP_BINARY_AI) return Map::BinaryAi;
  if (objnum == LXMAP_CASEFOLD) return Map::CaseFold;
  // A name outside the object marks it damaged and leaves the kind Other.
  if (!f.in(nm, 1)) return Map::Other;
  std::string_view name((const char *)f.b + nm, strnlen((const char *)f.b + nm, f.n - nm));
  struct {
    const char *n;
    Map k;
  } const names[] = {{"ISO_VIRUZE_NAME_MAPPING", Map::Iso}, {"CHAR_SUPERSET_MAPPING", Map::Superset},
                     {"EMAIL_CHARSET_MAPPING", Map::Email}, {"TIMEZONES", Map::Timezones},
                     {"CURRENCIES", Map::Currencies},       {"CHAR_ENTITIES", Map::Entities},
                     {"BINARY_AI", Map::BinaryAi},          {"CASE_FOLDING", Map::CaseFold}};
  for (auto &x : names)
    if (name == x.n) return x.k;
  return Map::Other;
}

uint64_t map_name_at(Fix &f, uint16_t objnum) {
  // The directory word is absolute for the two numbered objects and relative to LXMAP_DATA for the
  // rest; it must already be swapped.
  uint32_t w46 = f.rw(LX_ELEM(lxmapobj, dir, LXMAP_W_NAME));
  return (objnum == LXMAP_BINARY_AI || objnum == LXMAP_CASEFOLD) ? w46 : LXMAP_DATA + (uint64_t)w46;
}

// Reads a list head (lxmaplist) at at.
struct ListHdr {
  size_t count;
  uint8_t a, b;
};
ListHdr list_hdr(Fix &f, size_t at) {
  // An out-of-range head gives count 0 and damaged; the size bytes are read only when the whole
  // head fits.
  ListHdr l{f.rh(at + offsetof(lxmaplist, count)), 0, 0};
  if (f.in(at, sizeof(lxmaplist))) {
    l.a = f.b[at + offsetof(lxmaplist, a)];
    l.b = f.b[at + offsetof(lxmaplist, b)];
  }
  return l;
}

// Record r of size rs of the list whose head is at at.
constexpr size_t list_rec(size_t at, size_t r, size_t rs) {
  return at + sizeof(lxmaplist) + r * rs;
}

// The directory words of ISO_VIRUZE_NAME_MAPPING's lists of lxmapiso
// records: the third only when its word differs from the one after it.
template <class Word>
std::vector<unsigned> iso_name_lists(const Word &wv) {
  std::vector<unsigned> lists = {LXMAP_W_ISONAMES1, LXMAP_W_ISONAMES2};
  // The third list exists only when its word differs from the slots word after it.
  if (wv(LXMAP_W_ISONAMES3) != wv(LXMAP_W_ISOSLOTS3)) lists.push_back(LXMAP_W_ISONAMES3);
  return lists;
}

void fix_map_order(Fix &f, Map kind) {
  const size_t d = LXMAP_DATA;
  auto wv = [&](unsigned k) { return (size_t)f.rw(LX_ELEM(lxmapobj, dir, k)); };
  switch (kind) {
    case Map::Iso: {
      for (unsigned k : {LXMAP_W_ISOKEYED1, LXMAP_W_ISOKEYED2}) {
        size_t at = d + wv(k);
        // The head count is swapped before list_hdr reads it; only the first 16-bit field of each
        // record is swapped, and a record size of 0 skips the list.
        f.h(at);
        ListHdr l = list_hdr(f, at);
        size_t rs = (size_t)l.a + l.b;
        for (size_t r = 0; r < l.count && f.ok && rs; ++r) f.h(list_rec(at, r, rs));
      }
      for (unsigned k : iso_name_lists(wv)) {
        size_t at = d + wv(k);
        f.h(at);
        size_t count = f.rh(at);
        for (size_t r = 0; r < count && f.ok; ++r)
          f.h(list_rec(at, r, sizeof(lxmapiso)) + offsetof(lxmapiso, value));
      }
      f.h(d + wv(LXMAP_W_ISOPAIRS));
      f.h(d + wv(LXMAP_W_ISOPAIRS8));
      break;
    }
    case Map::Superset: {
      size_t at = d + wv(LXMAP_W_LIST);
      f.h(at);
      size_t count = f.rh(at);
      // The pair records are swapped as a run of 16-bit values.
      f.hs(list_rec(at, 0, 0), count * sizeof(lxmappair) / sizeof(uint16_t));
      break;
    }
    case Map::Email:
      for (unsigned k = LXMAP_W_EMAIL1; k <= LXMAP_W_EMAIL4 && f.ok; ++k) {
        size_t at = d + wv(k);
        f.h(at);
        ListHdr l = list_hdr(f, at);
        // Records are 2 * (a + b + 1) bytes rounded up to four, e.g. a 2, b 2 gives 10, rounded to
        // 12.
        size_t rs = (2 * ((size_t)l.a + l.b + 1) + 3) / 4 * 4;
        f.hs(list_rec(at, 0, 0), l.count * rs / sizeof(uint16_t));
      }
      break;
    case Map::Timezones:
    case Map::Currencies:
    case Map::Entities:
      f.h(d + wv(LXMAP_W_LIST));
      break;
    case Map::BinaryAi:
    case Map::CaseFold: {
      // The fold area's word is an absolute offset; the words swapped end where the object's name
      // begins.
      size_t at = wv(LXMAP_W_FOLDAREA);
      uint64_t name = map_name_at(f, kind == Map::BinaryAi ? LXMAP_BINARY_AI : LXMAP_CASEFOLD);
      f.ws(at, sizeof(lxfoldarea) / sizeof(uint32_t));
      // Then every word from BINARY_AI's first block on; the case-folding
      // table's second level starts right after the area, so that no value
      // is reversed twice.
      static_assert(offsetof(lxfoldarea, first) + LXFOLD_LEVEL2 == sizeof(lxfoldarea));
      // BINARY_AI's words start at its first block inside the area, the case-folding table's right
      // after the area, which the area swap already covered.
      size_t from = at + (kind == Map::BinaryAi ? LXFOLD_BALEVEL2 + LXFOLD_BABLOCK0
                                                : sizeof(lxfoldarea));
      f.wrange(from, name);
      break;
    }
    case Map::Other:
      break;
  }
}

// ISO_VIRUZE_NAME_MAPPING's names to ASCII: the keyed lists (the first
// sorted again by name), the lists of lxmapiso records, the string slots and
// both strings of each pair record.
void fix_iso_names(Fix &f) {
  const size_t d = LXMAP_DATA;
  auto wv = [&](unsigned k) { return (size_t)f.rw(LX_ELEM(lxmapobj, dir, k)); };
  // The string slots from word k up to word k + 1.
  auto slots = [&](unsigned k) {
    // Fixed slots of LXMAP_SLOT bytes while a whole slot fits before the next word's start; each
    // is converted up to its NUL inside the slot.
    for (size_t at = d + wv(k); at + LXMAP_SLOT <= d + wv(k + 1) && f.in(at, LXMAP_SLOT);
         at += LXMAP_SLOT)
      f.bytes(at, strnlen((const char *)f.b + at, LXMAP_SLOT));
  };
  constexpr size_t kName = LXMAP_ISOKEYED_NAME;
  for (unsigned k : {LXMAP_W_ISOKEYED1, LXMAP_W_ISOKEYED2}) {
    size_t at = d + wv(k);
    ListHdr l = list_hdr(f, at);
    size_t rs = (size_t)l.a + l.b;
    // Lists whose records have no room after the key, or which leave the object, are skipped.
    if (rs <= kName || !f.in(list_rec(at, 0, 0), l.count * rs)) continue;
    bool ended = true;  // every name ends inside its record
    for (size_t r = 0; r < l.count; ++r) {
      size_t len = strnlen((const char *)f.b + list_rec(at, r, rs) + kName, rs - kName);
      f.bytes(list_rec(at, r, rs) + kName, len);
      // A name filling the rest of its record has no terminator.
      ended = ended && len < rs - kName;
    }
    if (k != LXMAP_W_ISOKEYED1) continue;
    // The sort compares the names as strings.
    if (!ended) {
      f.ok = false;
      return;
    }
    // Sorted after conversion, so the order follows the ASCII names lxdnip_name_cmp compares.
    std::qsort(f.b + list_rec(at, 0, 0), l.count, rs, lxdnip_name_cmp);
  }
  for (unsigned k : iso_name_lists(wv)) {
    size_t at = d + wv(k);
    size_t count = f.rh(at);
    for (size_t r = 0; r < count; ++r) {
      size_t rec = list_rec(at, r, sizeof(lxmapiso));
      // The first record outside the object ends the list (in() has marked it damaged).
      if (!f.in(rec, sizeof(lxmapiso))) break;
      f.bytes(rec, strnlen((const char *)f.b + rec, sizeof(lxmapiso::name)));
    }
  }
  slots(LXMAP_W_ISOSLOTS1);
  slots(LXMAP_W_ISOSLOTS2);
  slots(LXMAP_W_ISOSLOTS3);
  {
    constexpr size_t kSecond = LXMAP_ISOPAIR_SECOND;
    size_t at = d + wv(LXMAP_W_ISOPAIRS);
    ListHdr l = list_hdr(f, at);
    size_t rs = (size_t)l.a + l.b;
    // The first string lies within the first kSecond bytes, the second in the rest of the record.
    for (size_t r = 0; r < l.count && f.ok && rs > kSecond; ++r) {
      size_t rec = list_rec(at, r, rs);
      if (!f.in(rec, rs)) break;
      f.bytes(rec, strnlen((const char *)f.b + rec, kSecond));
      f.bytes(rec + kSecond, strnlen((const char *)f.b + rec + kSecond, rs - kSecond));
    }
  }
  {
    size_t at = d + wv(LXMAP_W_ISOPAIRS8);
    size_t count = f.rh(at);
    for (size_t r = 0; r < count && f.ok; ++r) {
      size_t rec = list_rec(at, r, sizeof(lxmapiso8));
      if (!f.in(rec, sizeof(lxmapiso8))) break;
      for (size_t at8 : {rec + offsetof(lxmapiso8, first), rec + offsetof(lxmapiso8, second)})
        f.bytes(at8, strnlen((const char *)f.b + at8, sizeof(lxmapiso8::first)));
      static_assert(sizeof(lxmapiso8::first) == sizeof(lxmapiso8::second));
    }
  }
}

void fix_map_names(Fix &f, Map kind) {
  const size_t d = LXMAP_DATA;
  auto wv = [&](unsigned k) { return (size_t)f.rw(LX_ELEM(lxmapobj, dir, k)); };
  switch (kind) {
    case Map::Iso:
      fix_iso_names(f);
      break;
    case Map::Timezones: {
      size_t at = d + wv(LXMAP_W_LIST);
      ListHdr l = list_hdr(f, at);
      // Each record's a key bytes are converted; records are a bytes rounded up to four.
      size_t rs = ((size_t)l.a + 3) / 4 * 4;
      for (size_t r = 0; r < l.count && f.ok && rs; ++r) f.bytes(list_rec(at, r, rs), l.a);
      break;
    }
    case Map::Currencies: {
      size_t at = d + wv(LXMAP_W_LIST);
      ListHdr l = list_hdr(f, at);
      size_t rs = ((size_t)l.a + l.b + 3) / 4 * 4;
      for (size_t r = 0; r < l.count && f.ok && rs; ++r) {
        size_t rec = list_rec(at, r, rs);
        if (!f.in(rec, rs)) break;
        f.bytes(rec, strnlen((const char *)f.b + rec, rs));
      }
      break;
    }
    case Map::Entities: {
      size_t at = d + wv(LXMAP_W_LIST);
      ListHdr l = list_hdr(f, at);
      size_t rs = ((size_t)l.a + l.b + 3) / 4 * 4;
      // The keys are converted first and then sorted on their a bytes, so the order follows ASCII.
      if (!rs || !f.in(list_rec(at, 0, 0), l.count * rs)) break;
      for (size_t r = 0; r < l.count; ++r) f.bytes(list_rec(at, r, rs), l.a);
      if (l.count > 1) lxlfrdQsort(f.b + list_rec(at, 0, 0), rs, l.a, 0, (long)l.count - 1);
      break;
    }
    default:
      break;
  }
}

void fix_map(Fix &f, bool order, bool ebcdic) {
  // The header swaps come first because the id and directory are read right after.
  if (order) {
    f.w(offsetof(lxmapobj, w92));
    f.ws(offsetof(lxmapobj, dir), LX_NELEM(lxmapobj, dir));
    f.h(offsetof(lxmapobj, id));
    f.h(offsetof(lxmapobj, h290));
  }
  if (!f.ok) return;
  uint16_t objnum = f.rh(offsetof(lxmapobj, id));
  uint64_t nm = map_name_at(f, objnum);
  // The name is converted before map_kind compares it with the ASCII names.
  if (ebcdic) f.name(nm);
  if (!f.ok || !(order || ebcdic)) return;
  Map kind = map_kind(f, nm, objnum);
  if (order) fix_map_order(f, kind);
  if (ebcdic && f.ok) fix_map_names(f, kind);
}

}  // namespace

bool lxladjust(lxnlsobj *obj, size_t size) {
  Fix f{(uint8_t *)obj, size};
  // An object shorter than the common header is rejected untouched.
  if (size < LX_OBJHDR) return false;
  // Swapping is needed when the object's byte-order bit differs from the host's value from
  // lxlhostorder.
  bool order = (obj->fmtflags & LX_FMT_BIGENDIAN) != lxlhostorder();
  bool ebcdic = !(obj->fmtflags & LX_FMT_ASCII);
  switch (obj->type) {
    case LX_TLANG:
      if (order)
        fix_pool(f, offsetof(lxlanobj, flags), offsetof(lxlanobj, id), LXLAN_POOL,
                 offsetof(lxlanobj, text), offsetof(lxlanobj, name));
      // The name's pool offset is read after fix_pool swapped it (or as stored when no swap was
      // needed).
      if (ebcdic && f.ok) f.name(LXLAN_POOL + (uint64_t)f.rh(offsetof(lxlanobj, name)));
      break;
    case LX_TTERR:
      if (order)
        fix_pool(f, offsetof(lxterobj, flags), offsetof(lxterobj, id), LXTER_POOL,
                 offsetof(lxterobj, text), offsetof(lxterobj, name));
      if (ebcdic && f.ok) f.name(LXTER_POOL + (size_t)f.rh(offsetof(lxterobj, name)));
      break;
    case LX_TCS:
      if (order) fix_charset(f);
      if (ebcdic && f.ok) f.name(LXCS_DATA + (uint64_t)f.rw(LX_ELEM(lxcsobj, dir, LXCT_NAME)));
      break;
    case LX_TSORT:
      if (order) fix_sort(f);
      if (ebcdic && f.ok)
        f.name(LXSRT_NAME + (uint64_t)f.rw(LX_ELEM(lxsrtobj, sect, LXSRT_SECT_NAME)));
      break;
    case LX_TMAP:
      fix_map(f, order, ebcdic);
      break;
    // Other types are left as read and count as undamaged.
    default:
      break;
  }
  return f.ok;
}

extern "C" {

// Trusts the object's own size field; the damaged result is dropped.
void lxladjobj(lxnlsobj *obj) { lxladjust(obj, obj->size); }

void lxlswap(void *addr, size_t records, unsigned fields, ...) {
  // Records follow one another: p keeps advancing, so the record stride is the sum of the field
  // sizes.
  uint8_t *p = (uint8_t *)addr;
  for (size_t r = 0; r < records; ++r) {
    va_list ap;
    // The field list is reread for each record.
    va_start(ap, fields);
    for (unsigned k = 0; k < fields; ++k) {
      // Sizes 2 and 4 are swapped; 0 takes a following int as a byte count to skip; any other size
      // skips that many bytes, e.g. 2, 0, 6, 4 gives a 12-byte record.
      int sz = va_arg(ap, int);
      if (sz == 2) {
        std::swap(p[0], p[1]);
        p += 2;
      } else if (sz == 4) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
        p += 4;
      } else if (sz == 0) {
        p += va_arg(ap, int);
      } else {
        p += sz;
      }
    }
    va_end(ap);
  }
}

int lxdnip_name_cmp(const void *a, const void *b) {
  // Compares the names at the keyed record's name offset.
  return lstclo((const char *)a + LXMAP_ISOKEYED_NAME, (const char *)b + LXMAP_ISOKEYED_NAME);
}

// Sorts records first..last inclusive by their first keylen bytes, compared with memcmp.
void lxlfrdQsort(void *records, size_t size, size_t keylen, long first, long last) {
  uint8_t *base = (uint8_t *)records;
  auto rec = [&](long i) { return base + (size_t)i * size; };
  if (keylen > size) keylen = size;
  // Records of any length: the work records are as long as a record.
  std::vector<uint8_t> pivot(size), tmp(size);
  while (first < last) {
    // The pivot is copied because the swaps can move the record it came from.
    std::memcpy(pivot.data(), rec((first + last) / 2), size);
    long i = first, j = last;
    for (;;) {
      while (std::memcmp(rec(i), pivot.data(), keylen) < 0) ++i;
      while (std::memcmp(pivot.data(), rec(j), keylen) < 0) --j;
      if (i >= j) break;
      std::memcpy(tmp.data(), rec(i), size);
      std::memcpy(rec(i), rec(j), size);
      std::memcpy(rec(j), tmp.data(), size);
      ++i;
      --j;
    }
    // i >= j: [first, j] and [j + 1, last] (Hoare partition); recurse on the
    // smaller side.
    if (j - first < last - j - 1) {
      if (j > first) lxlfrdQsort(records, size, keylen, first, j);
      first = j + 1;
    } else {
      if (last > j + 1) lxlfrdQsort(records, size, keylen, j + 1, last);
      last = j;
    }
  }
}

}  // extern "C"
