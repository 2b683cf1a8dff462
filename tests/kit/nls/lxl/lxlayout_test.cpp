// The object writer (tools/nls) and the readers of the runtime agree on every
// record of the NLS file formats. Objects are built from descriptions that
// give each field a value of its own, installed in the host's and in the
// other byte order, loaded through the loader and its byte-order fix-ups,
// and read back field by field: through the records of lxf.h (members and
// offsetof) and through the readers that place their fields with them. The
// suite runs in both widths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lxfobj.h"
#include "lxl.h"
#include "lxlig.h"
#include "lxp.h"
#include "lxlboot.h"
#include "nlskit.h"
#include "nlsobjw.h"
#include "nlstest.h"

namespace {

// Ids and names of the objects, each a value no other field holds.
constexpr uint16_t kLangId = 0x0123, kTerId = 0x0234, kCsId = 0x0345, kStId = 0x0456,
                   kSortId = 0x0567;
// Two language flags at once, so the flags word read back through the record and through
// nlsobj::lan_flags must hold both bits.
constexpr uint32_t kLangFlags = LXLAN_F_RTL | LXLAN_F_FLAG4;
// Stored on the territory's boot entry by installation() and read back through the boot readers
// and at a raw byte offset.
constexpr uint8_t kLangKey = 0x3C, kGroup = 0x5A;

// An American base with every linked id set to this suite's own values; lengthening one name in
// each of the four name lists fixes what the writer stores in longest[0..3], which are checked as
// 14, 12, 4 and 6.
nlsw::LanguageDesc language() {
  nlsw::LanguageDesc d = nlsw::american();
  d.name = "LAYOUTLANG";
  d.id = kLangId;
  d.flags = kLangFlags;
  d.territory = kTerId;
  d.charset = kCsId;
  d.sort = kSortId;
  d.abbrev = "LL";
  d.months[8] = "septembermonth";   // the longest month name: 14
  d.abbr_months[4] = "mayy";        // 4
  d.days[3] = "wednesdayish";       // 12
  d.abbr_days[6] = "saturd";        // 6
  return d;
}

// Territory numbers num[k] = kNumBase + k.
constexpr uint16_t kNumBase = 0x0700;
// The element count of lxterobj::num taken from the record, so the filling loop and the checking
// loop cover the whole array without a separate count.
constexpr unsigned kTerNums = LX_NELEM(lxterobj, num);

// Each territory number gets its own value, so a slot read at the wrong place fails: num[3] must
// read back 0x0703.
nlsw::TerritoryDesc territory() {
  nlsw::TerritoryDesc d = nlsw::america();
  d.name = "LAYOUTTER";
  d.id = kTerId;
  d.abbrev = "LT";
  d.strings[LXTER_CURRENCY] = "L$";
  d.strings[LXTER_ISOCURR] = "LYT";
  // LX_ELEM names the description's key for num[k] in the record.
  for (unsigned k = 0; k < kTerNums; ++k)
    d.numbers[LX_ELEM(lxterobj, num, k)] = uint16_t(kNumBase + k);
  return d;
}

// An ASCII set plus one byte 0xC4 mapped to U+00C4, with replacement and pad values the ASCII base
// does not hold; sbu, the name table and the class table are checked against these.
nlsw::CharsetDesc charset() {
  nlsw::CharsetDesc d = nlsw::ascii_charset("LAYOUTCS", kCsId);
  d.sb_repl = '#';
  d.mb_repl = 0x2A2B;
  d.pad = 0x5F;
  d.map.push_back({{0xC4}, 0x00C4});
  return d;
}

// Two entries: one with a designation and no shift bytes, one with a shift pair, a two-byte
// pattern and a single shift, so each entry field is read back with a distinct length.
nlsw::StatefulDesc stateful() {
  nlsw::StatefulDesc d;
  d.name = "LAYOUTST";
  d.id = kStId;
  d.locking_shifts = true;
  d.longest = 7;
  d.base_longest = 2;
  d.one_base = true;
  nlsw::StatefulEntry a;
  a.designation = {0x1B, 0x28, 0x42};
  a.base = kCsId;
  a.pattern = {0x00};
  a.base_len = 1;
  nlsw::StatefulEntry b;
  b.designation = {0x1B, 0x24, 0x29, 0x43};
  b.shift = {0x0E, 0x0F};
  b.base = kCsId;
  b.pattern = {0xFF, 0xA1};
  b.single_shift = true;
  b.base_len = 2;
  d.entries = {a, b};
  return d;
}

// any selects whether the record matches any second character; the check expects LXSRT_ANY then
// and LXSRT_BOTH otherwise, and compares second only when any is false.
nlsw::SortRecord rec(uint16_t ch, uint16_t second, uint16_t v0, uint16_t v1, uint16_t v2,
                     bool any) {
  nlsw::SortRecord r;
  r.ch = ch;
  r.second = second;
  r.v[0] = v0;
  r.v[1] = v1;
  r.v[2] = v2;
  r.any_second = any;
  return r;
}

// One value in each sort section, so every reader lookup has a known target; the major keys fall
// in the high bytes 0x00 ('a', 'b'), 0x03 (U+0391) and 0x20 (U+2000), which gives the three block
// entries the test expects.
nlsw::SortDesc sort() {
  nlsw::SortDesc d;
  d.name = "LAYOUTSORT";
  d.id = kSortId;
  d.flags = 0x1;
  d.cmp_fn = 0x1234;
  d.key_fn = 0x2345;
  d.special = {{0x00DF, 0x1111}};
  d.contracting = {{'c', 'h'}};
  nlsw::SpecialLetter l;
  l.ch = 0x0153;
  l.major1 = 21;
  l.minor1 = 22;
  l.major2 = 23;
  l.minor2 = 24;
  d.letters = {l};
  nlsw::ContractingPair p;
  p.first = 'l';
  p.second = 'l';
  p.major = 31;
  p.minor = 32;
  d.pairs = {p};
  d.upper = {rec(0x00DF, 0, 0x53, 0x54, 0x55, true)};
  d.lower = {rec(0x0130, 0x0307, 0x69, 0x6A, 0x6B, false)};
  d.base_records = {rec('a', 0x0301, 0xE1, 0xE2, 0xE3, false)};
  d.major = {{'a', 10}, {'b', 11}, {0x0391, 40}, {0x2000, 41}};
  d.minor = {{'a', 1}, {0x0391, 5}};
  d.base_letters = {{0x00E9, 'e'}, {0x0391, 0x03B1}};
  return d;
}

// A one-to-one fold, a one-to-two expansion and a supplementary letter; U+10400 is the pair D801
// DC00 and folds to U+10428, read back as 0xD801DC28.
nlsw::FoldMap folds() {
  return {{'A', {'a'}}, {0x00DF, {'s', 's'}}, {0x10400, {0x10428}}};
}

// units map a character to one or two units; pairs are keyed by a surrogate pair as lead<<16|trail
// and give either one unit or another pair.
nlsw::BinaryAiDesc binary_ai() {
  nlsw::BinaryAiDesc d;
  d.units[0x00E9] = {'e'};
  d.units[0x00C6] = {'A', 'E'};
  d.units[0x1EA1] = {'a'};
  d.pairs[0xD835DC00u] = 'A';         // a supplementary letter to one unit
  d.pairs[0xD835DC01u] = 0xD801DC00u;  // and to a pair
  return d;
}

nlsw::Installation installation(bool other_order) {
  // the loader wants language, territory and charset 1 first in their types
  nlsw::Installation inst = nlsw::base_installation();
  // true writes the byte order opposite to the host's, so the loader's byte-order fix-ups are
  // exercised.
  inst.big_endian = other_order ? !nlsw::host_big_endian() : nlsw::host_big_endian();
  nlsw::add_language(inst, language());
  nlsw::add_territory(inst, territory());
  // objects.back() is the territory just added, so these two lines must stay directly after
  // add_territory.
  inst.objects.back().first.langkey = kLangKey;
  inst.objects.back().first.group = kGroup;
  nlsw::add_charset(inst, charset());
  // Stateful sets are read in the host's order only: the byte-order fix-up
  // knows the character-set record, not the stateful header.
  if (!other_order)
    nlsw::add_object(inst, LX_TCS, kStId, "LAYOUTST", nlsw::build_stateful(stateful()));
  // Sort, case folding and BINARY_AI are written in both orders, unlike the stateful set.
  nlsw::add_object(inst, LX_TSORT, kSortId, "LAYOUTSORT", nlsw::build_sort_object(sort()));
  nlsw::add_case_folding(inst, folds());
  nlsw::add_object(inst, LX_TMAP, LXMAP_BINARY_AI, "BINARY_AI", nlsw::build_binary_ai(binary_ai()));
  return inst;
}

// The boot index of the object of that type and id, through the boot readers.
uint16_t index_of(const uint8_t *b, unsigned type, uint16_t id) {
  // Walks the entries of one type, from that type's first index up to the next type's first; 0
  // stands for not found, and the test asserts the index is nonzero.
  for (unsigned i = lxlboot::first(b, type); i < lxlboot::first(b, type + 1); ++i)
    if (lxlboot::ent_id(lxlboot::entry(b, i)) == id) return uint16_t(i);
  return 0;
}

// The loaded object of that type and id as its record.
template <class R>
const R *object(const uint8_t *b, unsigned type, uint16_t id, lxglo *g) {
  // The caller picks R to match the type; the pointer is whatever lxdgetobj returns, so it may be
  // null.
  return reinterpret_cast<const R *>(lxdgetobj(index_of(b, type, id), type, g));
}

// Builds the pool text unit by unit through nlsobj::rd16 rather than a direct 16-bit load; a field
// of count 0 gives an empty string.
std::u16string pool(const uint8_t *o, unsigned pool_at, unsigned field) {
  nlsobj::PoolText t = nlsobj::pool_text(o, pool_at, field);
  std::u16string s;
  for (uint32_t i = 0; i < t.count; ++i)
    s += char16_t(nlsobj::rd16(reinterpret_cast<const uint8_t *>(t.units + i)));
  return s;
}

// Widens each byte to one UTF-16 unit, which matches only for the ASCII texts compared here.
std::u16string u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// The parameter is true for the byte order opposite to the host's.
class Layout : public ::testing::TestWithParam<bool> {};

TEST_P(Layout, EveryRecordReadsBackAsWritten) {
  const nlsw::Installation inst = installation(GetParam());
  nlstest::in_installation(nlskit::write(inst), [&](nlstest::Env &e) {
    lxglo *g = &e.glo;
    // Slot 0 of the table holds the loaded boot object.
    const auto *boot = reinterpret_cast<const lxboot *>(lxlslot(e.table, 0));
    const uint8_t *b = reinterpret_cast<const uint8_t *>(boot);
    ASSERT_NE(boot, nullptr);

    // Boot header and entries: one entry per object, each type's entries
    // from first[type], every field as the boot description gave it.
    EXPECT_EQ(boot->version, LX_MINVERSION);
    EXPECT_EQ(boot->release, uint32_t(LX_RELEASE));
    EXPECT_EQ(boot->magic, LX_BOOTMAGIC);
    // The boot holds one entry more than the description lists objects, and its stored count must
    // agree with the boot reader.
    EXPECT_EQ(lxlboot::count(b), inst.objects.size() + 1);
    EXPECT_EQ(boot->count, lxlboot::count(b));
    // Each entry is read twice, through the lxbent members and through the lxlboot accessors, so
    // the record and the readers must agree on the layout.
    for (const auto &[o, img] : inst.objects) {
      SCOPED_TRACE(o.name);
      uint16_t i = index_of(b, o.type, o.id);
      ASSERT_NE(i, 0);
      const lxbent *ent = lxbootent(boot, i);
      EXPECT_EQ(ent->type, o.type);
      EXPECT_EQ(lxlboot::ent_type(lxlboot::entry(b, i)), o.type);
      EXPECT_EQ(ent->size, img.size());
      EXPECT_EQ(lxlboot::ent_size(lxlboot::entry(b, i)), img.size());
      EXPECT_EQ(std::string(ent->name), o.name);
      EXPECT_EQ(std::string(lxlboot::ent_name(lxlboot::entry(b, i))), o.name);
      EXPECT_EQ(ent->namelen, o.name.size() + 1);  // with its NUL
      EXPECT_EQ(lxlboot::ent_namelen(lxlboot::entry(b, i)), ent->namelen);
      // The object header, once loaded.
      const lxnlsobj *h = lxdgetobj(i, o.type, g);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->version, LX_MINVERSION);
      EXPECT_EQ(h->release, uint32_t(LX_RELEASE));
      EXPECT_EQ(h->size, img.size());
      EXPECT_EQ(h->type, o.type);
      EXPECT_EQ(h->magic, LX_OBJMAGIC);
    }
    const uint16_t ti = index_of(b, LX_TTERR, kTerId);
    EXPECT_EQ(lxlboot::ent_langkey(lxlboot::entry(b, ti)), kLangKey);
    EXPECT_EQ(lxlboot::ent_group(lxlboot::entry(b, ti)), kGroup);
    // Raw arithmetic on the boot bytes, checking the layout constants apart from the struct.
    EXPECT_EQ(b[LX_BOOTHDR + LX_BENTSIZE * ti + LX_BENT_LANGKEY], kLangKey);

    // Language.
    const nlsw::LanguageDesc ld = language();
    const auto *lan = object<lxlanobj>(b, LX_TLANG, kLangId, g);
    ASSERT_NE(lan, nullptr);
    const uint8_t *lo = reinterpret_cast<const uint8_t *>(lan);
    EXPECT_EQ(lan->id, kLangId);
    EXPECT_EQ(nlsobj::lan_id(lo), kLangId);
    EXPECT_EQ(lan->flags, kLangFlags);
    EXPECT_EQ(nlsobj::lan_flags(lo), kLangFlags);
    EXPECT_EQ(nlsobj::lan_ter(lo), kTerId);
    EXPECT_EQ(nlsobj::lan_cs(lo), kCsId);
    EXPECT_EQ(nlsobj::lan_sort(lo), kSortId);
    EXPECT_STREQ(nlsobj::lan_name(lo), "LAYOUTLANG");
    // longest: month, day, short month, short day name
    EXPECT_EQ(lan->longest[0], 14);
    EXPECT_EQ(lan->longest[1], 12);
    EXPECT_EQ(lan->longest[2], 4);
    EXPECT_EQ(lan->longest[3], 6);
    // Names sit at every second field, so day k is field LXLAN_DAY + 2*k.
    for (unsigned k = 0; k < 7; ++k)
      EXPECT_EQ(pool(lo, LXLAN_POOL, LXLAN_DAY + 2 * k), u16(ld.days[k]));
    for (unsigned k = 0; k < 12; ++k)
      EXPECT_EQ(pool(lo, LXLAN_POOL, LXLAN_ABMONTH + 2 * k), u16(ld.abbr_months[k]));
    EXPECT_EQ(pool(lo, LXLAN_POOL, LXLAN_ABBR), u"LL");
    // BC is not set here; it comes from the American base.
    EXPECT_EQ(pool(lo, LXLAN_POOL, LXLAN_BC), u"BC");

    // Territory.
    const auto *ter = reinterpret_cast<const lxterobj *>(lxdgetobj(ti, LX_TTERR, g));
    ASSERT_NE(ter, nullptr);
    const uint8_t *to = reinterpret_cast<const uint8_t *>(ter);
    EXPECT_EQ(ter->id, kTerId);
    EXPECT_EQ(nlsobj::ter_id(to), kTerId);
    for (unsigned k = 0; k < kTerNums; ++k) EXPECT_EQ(ter->num[k], kNumBase + k) << "num " << k;
    EXPECT_EQ(pool(to, LXTER_POOL, LXTER_CURRENCY), u"L$");
    EXPECT_EQ(pool(to, LXTER_POOL, LXTER_ISOCURR), u"LYT");
    // The date format comes from the America base, not from territory().
    EXPECT_EQ(pool(to, LXTER_POOL, LXTER_DATEFMT), u"DD-MON-YY");

    // Character set.
    const auto *cs = object<lxcsobj>(b, LX_TCS, kCsId, g);
    ASSERT_NE(cs, nullptr);
    const uint8_t *co = reinterpret_cast<const uint8_t *>(cs);
    EXPECT_EQ(cs->id, kCsId);
    EXPECT_EQ(nlsobj::cs_id(co), kCsId);
    EXPECT_EQ(cs->sb_repl, '#');
    EXPECT_EQ(nlsobj::cs_repl(co), '#');
    EXPECT_EQ(cs->mb_repl, 0x2A2Bu);
    EXPECT_EQ(cs->pad, 0x5Fu);
    EXPECT_EQ(nlsobj::cs_padword(co, 0), 0x5Fu);
    // The ASCII set stays single-byte, so its maximum is 1.
    EXPECT_EQ(nlsobj::cs_max(co), 1);
    EXPECT_EQ(cs->sbu[0xC4], 0x00C4);
    // 'Z' was not mapped explicitly and still maps to itself.
    EXPECT_EQ(nlsobj::cs_sbu(co, 'Z'), 'Z');
    EXPECT_TRUE(cs->bclass['Q'] & LXCC_UPPER);
    EXPECT_TRUE(nlsobj::cs_class(co, '7') & LXCC_DIGIT);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(lxcstab(cs, LXCT_NAME))), "LAYOUTCS");

    // Stateful set: the header bytes and each entry.
    if (!GetParam()) {
      const auto *st = object<lxcsstobj>(b, LX_TCS, kStId, g);
      ASSERT_NE(st, nullptr);
      const nlsw::StatefulDesc sd = stateful();
      EXPECT_EQ(st->id, kStId);
      EXPECT_EQ(st->flags, LXCSF_STATEFUL | LXCSF_SHIFT);
      EXPECT_EQ(st->longest, sd.longest);
      EXPECT_EQ(st->base_longest, sd.base_longest);
      EXPECT_EQ(st->one_base, 1);
      for (size_t i = 0; i < sd.entries.size(); ++i) {
        SCOPED_TRACE(i);
        const lxcsstent &en = st->ent[i];
        const nlsw::StatefulEntry &de = sd.entries[i];
        EXPECT_EQ(en.dlen, de.designation.size());
        EXPECT_EQ(std::vector<uint8_t>(en.desig, en.desig + en.dlen), de.designation);
        EXPECT_EQ(en.slen, de.shift.size());
        EXPECT_EQ(std::vector<uint8_t>(en.shift, en.shift + en.slen), de.shift);
        EXPECT_EQ(en.base, de.base);
        // Compared over the description's pattern length.
        EXPECT_EQ(std::vector<uint8_t>(en.pattern, en.pattern + de.pattern.size()), de.pattern);
        EXPECT_EQ(en.single != 0, de.single_shift);
        EXPECT_EQ(en.blen, de.base_len);
    }
      // An entry with dlen 0 follows the last one and ends the list.
      EXPECT_EQ(st->ent[sd.entries.size()].dlen, 0);
    }

    // Sort: the fixed part and every section the writer fills.
    const auto *so = object<lxsrtobj>(b, LX_TSORT, kSortId, g);
    ASSERT_NE(so, nullptr);
    const uint8_t *sp = reinterpret_cast<const uint8_t *>(so);
    EXPECT_EQ(nlsobj::sort_id(sp), kSortId);
    EXPECT_EQ(nlsobj::sort_flags(sp), 0x1);
    EXPECT_EQ(so->cmp_fn, 0x1234);
    EXPECT_EQ(nlsobj::sort_cmp_fn(sp), 0x1234);
    EXPECT_EQ(nlsobj::sort_key_fn(sp), 0x2345);
    EXPECT_STREQ(reinterpret_cast<const char *>(sp + LXSRT_NAME), "LAYOUTSORT");
    EXPECT_EQ(so->h108[LXSRT_SPECIAL - 1], 2);  // one special value, one special letter
    // One contracting sequence and one contracting pair.
    EXPECT_EQ(so->h108[LXSRT_CONTRACT - 1], 2);
    const uint8_t *ss = lxligss(so, 0x00DF);
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(nlsobj::rd16(ss + offsetof(lxpsplet, ch)), 0x00DF);
    // The special value 0x1111 sits where lxpsplet has its unused member.
    EXPECT_EQ(nlsobj::rd16(ss + offsetof(lxpsplet, unused)), 0x1111);
    const auto *let = reinterpret_cast<const lxpsplet *>(lxligss(so, 0x0153));
    ASSERT_NE(let, nullptr);
    EXPECT_EQ(let->major1, 21);
    EXPECT_EQ(let->minor1, 22);
    EXPECT_EQ(let->major2, 23);
    EXPECT_EQ(let->minor2, 24);
    EXPECT_NE(lxligcs(so, 'c', 'h'), nullptr);
    const auto *pr = reinterpret_cast<const lxpcpair *>(lxligcs(so, 'l', 'l'));
    ASSERT_NE(pr, nullptr);
    EXPECT_EQ(pr->major, 31);
    EXPECT_EQ(pr->minor, 32);
    // The 12-byte records (lxsrtrec12).
    struct R12 {
      const uint8_t *r;
      nlsw::SortRecord want;
      uint8_t nout;
    } const recs[] = {{lxligsu(so, 0x00DF, 'x'), sort().upper[0], 3},
                      {lxligsl(so, 0x0130, 0x0307), sort().lower[0], 3},
                      {lxligsbl(so, 'a', 0x0301), sort().base_records[0], 3}};
    for (const R12 &c : recs) {
      ASSERT_NE(c.r, nullptr);
      const auto *r = reinterpret_cast<const lxsrtrec12 *>(c.r);
      EXPECT_EQ(r->ch, c.want.ch);
      // A record matching any second character stores no second worth comparing.
      if (!c.want.any_second) {
        EXPECT_EQ(r->second, c.want.second);
      }
      for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(r->v[k], c.want.v[k]);
      EXPECT_EQ(r->match, c.want.any_second ? LXSRT_ANY : LXSRT_BOTH);
      EXPECT_EQ(r->nout, c.nout);
    }
    // The two-level tables: block entries (lxsrtblk) and their blocks.
    lxlig::Section major = lxlig::section(so, LXSRT_MAJOR, sizeof(lxsrtblk));
    ASSERT_NE(major.p, nullptr);
    // The block entries are counted by the section reader from their size.
    EXPECT_EQ(major.count, 3);  // blocks 0x00, 0x03 and 0x20
    const auto *blk = reinterpret_cast<const lxsrtblk *>(major.p);
    EXPECT_EQ(blk[0].hi, 0x00);
    EXPECT_EQ(blk[1].hi, 0x03);
    EXPECT_EQ(blk[2].hi, 0x20);
    // blk[1] is block 0x03, and its offset plus the low byte 0x91 reaches the key of U+0391, which
    // is 40.
    EXPECT_EQ(major.p[blk[1].off + 0x91], 40);
    for (const auto &[ch, key] : sort().major) EXPECT_EQ(lxlig::key(major, ch), key) << ch;
    lxlig::Section minor = lxlig::section(so, LXSRT_MINOR, sizeof(lxsrtblk));
    for (const auto &[ch, key] : sort().minor) EXPECT_EQ(lxlig::key(minor, ch), key) << ch;
    for (const auto &[ch, base] : sort().base_letters) EXPECT_EQ(lxligbl(so, ch), base) << ch;
    // U+00E8 has no base letter listed, so the reader returns it unchanged.
    EXPECT_EQ(lxligbl(so, 0x00E8), 0x00E8);

    // Mapping: the fixed part and the fold area at w0.
    const auto *mo = object<lxmapobj>(b, LX_TMAP, LXMAP_CASEFOLD, g);
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(mo->id, LXMAP_CASEFOLD);
    EXPECT_STREQ(reinterpret_cast<const char *>(mo) + mo->dir[LXMAP_W_NAME], "CASE_FOLDING");
    lxpfmap m;
    lxpfmopen(&m, mo, LXFOLD_LEVEL2);
    ASSERT_NE(m.first, nullptr);
    // The fold table begins at the first member of the fold area that dir[0] points to.
    EXPECT_EQ(m.table, mo->dir[0] + offsetof(lxfoldarea, first));
    lxpfent fe;
    lxpfmget(&m, 'A', &fe);
    EXPECT_EQ(fe.kind, LXP_FOLD_ONE);
    EXPECT_EQ(fe.u[0], 'a');
    lxpfmget(&m, 0x00DF, &fe);
    ASSERT_EQ(fe.kind, LXP_FOLD_EXPAND);
    ASSERT_EQ(fe.n, 2);
    EXPECT_EQ(fe.u[0], 's');
    EXPECT_EQ(fe.u[1], 's');
    // 0xD801 is the lead unit of U+10400; the lookup gives a cell for the trail unit.
    lxpfmget(&m, 0xD801, &fe);
    ASSERT_EQ(fe.kind, LXP_FOLD_SUPP);
    EXPECT_EQ(lxpfmsupp(&m, fe.cell, 0xDC00), 0xD801DC28u);
    lxpfmget(&m, 'b', &fe);
    EXPECT_EQ(fe.kind, LXP_FOLD_KEEP);

    // BINARY_AI: its table at w0 itself, the longer first level.
    const auto *ba = object<lxmapobj>(b, LX_TMAP, LXMAP_BINARY_AI, g);
    ASSERT_NE(ba, nullptr);
    EXPECT_EQ(ba->id, LXMAP_BINARY_AI);
    // For BINARY_AI the table offset equals the fold area's offset, so the table starts at w0
    // itself.
    EXPECT_EQ(ba->dir[LXMAP_W_FOLDTABLE], ba->dir[LXMAP_W_FOLDAREA]);
    EXPECT_STREQ(reinterpret_cast<const char *>(ba) + ba->dir[LXMAP_W_NAME], "BINARY_AI");
    // Opened at the base-letter level rather than the fold level.
    lxpfmopen(&m, ba, LXP_BASELETTER_LEVEL2);
    ASSERT_NE(m.first, nullptr);
    lxpfmget(&m, 0x00E9, &fe);
    EXPECT_EQ(fe.kind, LXP_FOLD_ONE);
    EXPECT_EQ(fe.u[0], 'e');
    lxpfmget(&m, 0x1EA1, &fe);
    EXPECT_EQ(fe.kind, LXP_FOLD_ONE);
    EXPECT_EQ(fe.u[0], 'a');
    lxpfmget(&m, 0x00C6, &fe);
    ASSERT_EQ(fe.kind, LXP_FOLD_EXPAND);
    ASSERT_EQ(fe.n, 2);
    EXPECT_EQ(fe.u[0], 'A');
    EXPECT_EQ(fe.u[1], 'E');
    lxpfmget(&m, 0xD835, &fe);
    ASSERT_EQ(fe.kind, LXP_FOLD_SUPP);
    EXPECT_EQ(lxpfmsupp(&m, fe.cell, 0xDC00), uint32_t('A'));
    EXPECT_EQ(lxpfmsupp(&m, fe.cell, 0xDC01), 0xD801DC00u);
    // A trail unit not listed under this lead gives 0.
    EXPECT_EQ(lxpfmsupp(&m, fe.cell, 0xDC02), 0u);
  });
}

// false runs in host order and true in the other order, named so in the test output.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Layout, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return i.param ? std::string("OtherOrder") : std::string("HostOrder");
                         });

}  // namespace
