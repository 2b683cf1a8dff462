// Special and multilingual linguistic sort objects.
#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

#include "lxl.h"
#include "lxuc.h"
#include "nlsobjw.h"

namespace nlsw {

Image build_special_sort(const std::string &name, uint16_t id, uint16_t cmp_fn, uint16_t key_fn) {
  Image img = build_sort(name, id);
  img.put16(offsetof(lxsrtobj, flags), LXSRT_SPECIALSORT);
  img.put16(offsetof(lxsrtobj, cmp_fn), cmp_fn);
  img.put16(offsetof(lxsrtobj, key_fn), key_fn);
  return img;
}

}  // namespace nlsw

namespace nlsw {

namespace {

constexpr size_t kData = LXSRT_NAME;  // table offsets are relative to it
// References: the kind in the high 16 bits, an index in the low ones.
constexpr uint32_t kRefContract = uint32_t(LXUC_CONTRACT) << 16;
constexpr uint32_t kRefExpand = uint32_t(LXUC_EXPAND) << 16;
constexpr uint32_t kRefCanon = uint32_t(LXUC_CANON) << 16;
constexpr uint32_t kRefSurr = uint32_t(LXUC_SURROGATE) << 16;
constexpr size_t kBlock = LXSRT_BLOCKCHARS;  // elements of a main-table block
constexpr size_t kElem = sizeof(uint32_t);
constexpr uint16_t kHighFirst = 0xD800, kLowFirst = 0xDC00;
constexpr unsigned kSurrGroups = LXSRT_SURRLOWS / LXSRT_SURRGROUP;  // groups of high surrogates

// The element values being written: the expansions met so far and the
// collation flags of the tables that hold something.
struct Writer {
  const MultiSortDesc &d;
  std::vector<uint32_t> expand{0};  // index 0: no expansion
  uint32_t flags;

  // The element value for a list of elements: itself, or an expansion.
  uint32_t value(const std::vector<uint32_t> &e) {
    if (e.size() == 1) return e[0];
    if (e.empty()) return 0;
    flags |= LXUC_F_EXPAND;
    uint32_t i = static_cast<uint32_t>(expand.size());
    expand.push_back(static_cast<uint32_t>(e.size()));
    expand.insert(expand.end(), e.begin(), e.end());
    return kRefExpand | i;
  }
  // A unit's own element value (0 when it has none).
  uint32_t own(uint16_t u) {
    auto x = d.expansions.find(u);
    if (x != d.expansions.end()) return value(x->second);
    auto e = d.elements.find(u);
    return e == d.elements.end() ? 0 : e->second;
  }
};

void put_be16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// The main table's value of each unit: an element or a reference.
using Units = std::map<uint16_t, uint32_t>;
// Supplementary characters: high surrogate -> low surrogate -> element.
using Highs = std::map<uint16_t, std::map<uint16_t, uint32_t>>;

// Contractions, chained by first unit, longest first, each chain ending
// with the first unit alone; the first unit refers to its chain.
Image contraction_table(Writer &w, Units &unit) {
  std::map<uint16_t, std::vector<std::pair<std::vector<uint16_t>, std::vector<uint32_t>>>> chains;
  for (const auto &c : w.d.contractions) chains[c.first.at(0)].push_back(c);
  constexpr size_t kUnits = sizeof(lxsrts10::rest) / 2;
  Image con;
  uint32_t nentries = 0;
  for (auto &ch : chains) {
    auto &list = ch.second;
    std::stable_sort(list.begin(), list.end(),
                     [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    if (list.back().first.size() != 1) list.push_back({{ch.first}, {}});
    uint32_t first = nentries;
    for (size_t k = 0; k < list.size(); ++k) {
      const auto &units = list[k].first;
      size_t at = sizeof(lxsrts10) * nentries;
      con.reserve_to(at + sizeof(lxsrts10));
      const bool alone = units.size() == 1 && list[k].second.empty();
      uint32_t v = alone ? w.own(ch.first) : w.value(list[k].second);
      con.put32(at + offsetof(lxsrts10, w), v);
      con.put8(at + LX_ELEM(lxsrts10, b, 0), k + 1 < list.size() ? 1 : 0);  // more follow
      con.put8(at + LX_ELEM(lxsrts10, b, 1), static_cast<uint8_t>(2 * units.size()));
      for (size_t i = 0; i < units.size() && i < kUnits; ++i)
        put_be16(con.bytes, at + LX_ELEM(lxsrts10, rest, 2 * i), units[i]);
      ++nentries;
    }
    unit[ch.first] = kRefContract | first;
    w.flags |= LXUC_F_CONTRACT;
  }
  return con;
}

// Canonical entries, by combining unit, sorted by key, key 0 (the unit's
// own element) first; the combining unit refers to its run.
Image canonical_table(Writer &w, Units &unit) {
  Image can;
  uint32_t ncan = 0;
  std::map<uint16_t, std::vector<std::pair<uint32_t, uint32_t>>> marks;
  for (const auto &c : w.d.canonicals)
    marks[c.first.mark].push_back(
        {static_cast<uint32_t>(c.first.base) << 16 | c.first.between, c.second});
  for (auto &m : marks) {
    auto &list = m.second;
    uint32_t self = w.own(m.first);
    if (self != 0) list.push_back({0, self});
    std::sort(list.begin(), list.end());
    uint32_t first = ncan;
    for (size_t k = 0; k < list.size(); ++k) {
      size_t at = sizeof(lxsrts12) * ncan;
      can.reserve_to(at + sizeof(lxsrts12));
      const uint32_t key = list[k].first;
      put_be16(can.bytes, at + LX_ELEM(lxsrts12, lead, 0), static_cast<uint16_t>(key >> 16));
      put_be16(can.bytes, at + LX_ELEM(lxsrts12, lead, 2), static_cast<uint16_t>(key));
      can.put32(at + offsetof(lxsrts12, w), list[k].second);
      put_be16(can.bytes, at + offsetof(lxsrts12, h8), m.first);
      can.put8(at + LX_ELEM(lxsrts12, b, 0), k == 0 ? static_cast<uint8_t>(list.size()) : 0);
      ++ncan;
    }
    unit[m.first] = kRefCanon | first;
    w.flags |= LXUC_F_CANON;
  }
  return can;
}

Highs supplementary(Writer &w) {
  Highs highs;
  for (const auto &s : w.d.supplementary) {
    uint32_t v = s.first - 0x10000;
    const auto high = static_cast<uint16_t>(kHighFirst + (v >> 10));
    const auto low = static_cast<uint16_t>(kLowFirst + (v & 0x3FF));
    highs[high][low] = w.value(s.second);
  }
  return highs;
}

// The main table: the block of each high byte used (block 0 all zeros),
// then the blocks of elements.
struct MainTable {
  Image img;
  std::map<unsigned, unsigned> blocks;  // high byte -> block number
  void set(uint16_t u, uint32_t v) {
    img.put32(sizeof(lxsrts9) + kElem * (kBlock * blocks.at(u >> 8) + (u & 0xFF)), v);
  }
};

MainTable main_table(const Units &unit, const Highs &highs) {
  MainTable m;
  for (const auto &u : unit) m.blocks.emplace(u.first >> 8, 0);
  for (const auto &h : highs) m.blocks.emplace(h.first >> 8, 0);
  unsigned nb = 1;
  for (auto &b : m.blocks) b.second = nb++;
  m.img.reserve_to(sizeof(lxsrts9) + kElem * kBlock * nb);
  for (unsigned hb = 0; hb < LX_NELEM(lxsrts9, h); ++hb) {
    auto b = m.blocks.find(hb);
    const size_t first = b == m.blocks.end() ? 0 : kBlock * b->second;
    m.img.put16(LX_ELEM(lxsrts9, h, hb), static_cast<uint16_t>(first));
  }
  for (unsigned i = 0; i < kBlock * nb; ++i) m.img.put32(sizeof(lxsrts9) + kElem * i, 0);
  // The bytes of the element blocks: what a reader of the other byte order
  // turns into its own.
  m.img.put32(offsetof(lxsrts9, nbytes), static_cast<uint32_t>(kElem * kBlock * nb));
  for (const auto &u : unit) m.set(u.first, u.second);
  return m;
}

// The surrogate blocks, one per group of high surrogates used, with the
// elements of each high surrogate in it; each high surrogate refers to its
// place in its block.
std::map<unsigned, Image> surrogate_blocks(const Highs &highs, MainTable &m) {
  std::map<unsigned, std::vector<uint16_t>> groups;  // group -> its highs in order
  for (const auto &h : highs) groups[(h.first - kHighFirst) / LXSRT_SURRGROUP].push_back(h.first);
  std::map<unsigned, Image> sblocks;
  for (const auto &g : groups) {
    Image blk;
    blk.reserve_to(kElem * LXSRT_SURRLOWS * g.second.size());
    for (size_t k = 0; k < g.second.size(); ++k) {
      uint16_t hi = g.second[k];
      m.set(hi, kRefSurr | static_cast<uint32_t>(k * LXSRT_SURRLOWS));
      for (unsigned lo = 0; lo < LXSRT_SURRLOWS; ++lo)
        blk.put32(kElem * (k * LXSRT_SURRLOWS + lo), 0);
      for (const auto &l : highs.at(hi))
        blk.put32(kElem * (k * LXSRT_SURRLOWS + (l.first - kLowFirst)), l.second);
    }
    sblocks[g.first] = blk;
  }
  return sblocks;
}

// The direct table: two elements per unit below LXSRT_DIRECTUNITS (an
// expansion of two, or the unit's main-table value and 0).
Image direct_table(const MultiSortDesc &d, const Units &unit) {
  Image dir;
  for (unsigned u = 0; u < LXSRT_DIRECTUNITS; ++u) {
    auto x = d.expansions.find(static_cast<uint16_t>(u));
    uint32_t a = 0, b = 0;
    if (x != d.expansions.end() && x->second.size() == 2) {
      a = x->second[0];
      b = x->second[1];
    } else {
      auto m = unit.find(static_cast<uint16_t>(u));
      if (m != unit.end()) a = m->second;
    }
    dir.put32(2 * kElem * u, a);
    dir.put32(2 * kElem * u + kElem, b);
  }
  return dir;
}

}  // namespace

Image build_multi_sort(const MultiSortDesc &d) {
  Image img = build_sort(d.name, d.id);
  Writer w{d, {0}, d.flags};
  Units unit;
  for (const auto &e : d.elements) unit[e.first] = e.second;
  for (const auto &x : d.expansions) unit[x.first] = w.value(x.second);
  const Image con = contraction_table(w, unit);
  const Image can = canonical_table(w, unit);
  const Highs highs = supplementary(w);
  MainTable main = main_table(unit, highs);
  const std::map<unsigned, Image> sblocks = surrogate_blocks(highs, main);
  Image exp;
  for (size_t i = 0; i < w.expand.size(); ++i) exp.put32(kElem * i, w.expand[i]);
  Image dir;
  if (d.direct) {
    dir = direct_table(d, unit);
    w.flags |= LXUC_F_DIRECT;
  }

  auto place = [&](const Image &t) { return static_cast<uint32_t>(img.append(t, 4) - kData); };
  auto word = [](unsigned k) { return LX_ELEM(lxsrtobj, sect, k); };
  img.reserve_to(kData + 64);  // past the name
  img.put32(word(LXSRT_MMAIN), place(main.img));
  img.put32(word(LXSRT_MEXPAND), place(exp));
  // The comparison tells a contraction table by its offset differing from
  // the expansion table's.
  img.put32(word(LXSRT_MCONTRACT), con.size() ? place(con) : img.get32(word(LXSRT_MEXPAND)));
  img.put32(word(LXSRT_MCANON), place(can.size() ? can : Image{}));
  Image surr;
  for (unsigned g = 0; g < kSurrGroups; ++g) surr.put32(kElem * g, 0);
  for (auto &sb : sblocks) surr.put32(kElem * sb.first, place(sb.second));
  img.put32(word(LXSRT_MSURR), place(surr));
  if (d.direct) img.put32(word(LXSRT_MDIRECT), place(dir));
  img.put32(word(LXSRT_MFLAGS), w.flags);
  img.put8(LXSRT_COMPOSE, d.compose);
  finish_object(img);
  return img;
}

}  // namespace nlsw
