// The built-in NLS objects: the boot block, language AMERICAN, territory
// AMERICA, character set US7ASCII, the UTF-16 and wide pseudo character sets
// and the four stateful escape-sequence sets. Each is laid out in full, so
// that a reader of any header field or table directory stays inside it.
#include <bit>
#include <cstddef>
#include <cstring>

#include "lxf.h"
#include "lxl.h"

namespace {

// Byte image of one object, filled by constexpr writers so the whole image is computed during
// compilation; p16 and p32 store values in host byte order, so the struct views taken at the end
// read them without swapping.
template <size_t N>
struct Obj {
  // Eight-byte alignment lets the exported pointers view the buffer as the record structs; the
  // zero initializer makes every field that is not written zero and supplies the terminator after
  // each name.
  alignas(8) uint8_t b[N] = {};
  constexpr void p8(size_t at, uint8_t v) { b[at] = v; }
  constexpr void p16(size_t at, uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      b[at] = (uint8_t)v;
      b[at + 1] = (uint8_t)(v >> 8);
    } else {
      b[at] = (uint8_t)(v >> 8);
      b[at + 1] = (uint8_t)v;
    }
  }
  constexpr void p32(size_t at, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      p16(at, (uint16_t)v);
      p16(at + 2, (uint16_t)(v >> 16));
    } else {
      p16(at, (uint16_t)(v >> 16));
      p16(at + 2, (uint16_t)v);
    }
  }
  // Copies the characters without a terminator, so the byte after them must still be zero from
  // initialization: name(at, "US") writes at and at+1 and relies on at+2 being 0.
  constexpr void name(size_t at, const char *s) {
    for (size_t i = 0; s[i]; ++i) b[at + i] = (uint8_t)s[i];
  }
};

// The built-in objects place every field at its offset in the records the
// readers use (lxl.h, lxc.h).

constexpr size_t slen(const char *s) {
  // Counts characters the way strlen does, but can run during constant evaluation.
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Writes the header shared by every object type; size records N, the whole image including its
// pool and name.
template <size_t N>
constexpr void header(Obj<N> &o, uint16_t type) {
  o.p32(offsetof(lxnlsobj, version), LX_BUILTINVERSION);
  o.p32(offsetof(lxnlsobj, release), LX_RELEASE);
  o.p32(offsetof(lxnlsobj, size), (uint32_t)N);
  o.p16(offsetof(lxnlsobj, type), type);
  o.p8(offsetof(lxnlsobj, magic), LX_OBJMAGIC);
  o.p8(offsetof(lxnlsobj, fmtflags), LX_FMT_BIGENDIAN | LX_FMT_ASCII);
}

// ---- Language AMERICAN ----------------------------------------------------

struct Text {
  // Offset within the object of the 16-bit slot that will hold the text's pool offset; slots lie 2
  // bytes apart, hence the 2 * i steps in the tables.
  unsigned field;
  const char *s;
};

// Texts are matched to slots by offset, not by position, so their order here is free; a slot
// between the text and name fields with no entry gets an empty string.
constexpr Text kLangTexts[] = {
    {LXLAN_ABBR, "US"},
    {LXLAN_ABDAY + 2 * 0, "sun"},
    {LXLAN_ABDAY + 2 * 1, "mon"},
    {LXLAN_ABDAY + 2 * 2, "tue"},
    {LXLAN_ABDAY + 2 * 3, "wed"},
    {LXLAN_ABDAY + 2 * 4, "thu"},
    {LXLAN_ABDAY + 2 * 5, "fri"},
    {LXLAN_ABDAY + 2 * 6, "sat"},
    {LXLAN_DAY + 2 * 0, "sunday"},
    {LXLAN_DAY + 2 * 1, "monday"},
    {LXLAN_DAY + 2 * 2, "tuesday"},
    {LXLAN_DAY + 2 * 3, "wednesday"},
    {LXLAN_DAY + 2 * 4, "thursday"},
    {LXLAN_DAY + 2 * 5, "friday"},
    {LXLAN_DAY + 2 * 6, "saturday"},
    {LXLAN_ABMONTH + 2 * 0, "jan"},
    {LXLAN_ABMONTH + 2 * 1, "feb"},
    {LXLAN_ABMONTH + 2 * 2, "mar"},
    {LXLAN_ABMONTH + 2 * 3, "apr"},
    {LXLAN_ABMONTH + 2 * 4, "may"},
    {LXLAN_ABMONTH + 2 * 5, "jun"},
    {LXLAN_ABMONTH + 2 * 6, "jul"},
    {LXLAN_ABMONTH + 2 * 7, "aug"},
    {LXLAN_ABMONTH + 2 * 8, "sep"},
    {LXLAN_ABMONTH + 2 * 9, "oct"},
    {LXLAN_ABMONTH + 2 * 10, "nov"},
    {LXLAN_ABMONTH + 2 * 11, "dec"},
    {LXLAN_MONTH + 2 * 0, "january"},
    {LXLAN_MONTH + 2 * 1, "february"},
    {LXLAN_MONTH + 2 * 2, "march"},
    {LXLAN_MONTH + 2 * 3, "april"},
    {LXLAN_MONTH + 2 * 4, "may"},
    {LXLAN_MONTH + 2 * 5, "june"},
    {LXLAN_MONTH + 2 * 6, "july"},
    {LXLAN_MONTH + 2 * 7, "august"},
    {LXLAN_MONTH + 2 * 8, "september"},
    {LXLAN_MONTH + 2 * 9, "october"},
    {LXLAN_MONTH + 2 * 10, "november"},
    {LXLAN_MONTH + 2 * 11, "december"},
    {LXLAN_YES, "yes"},
    {LXLAN_NO, "no"},
    {LXLAN_AM, "AM"},
    {LXLAN_PM, "PM"},
    {LXLAN_AD, "AD"},
    {LXLAN_BC, "BC"}};

constexpr Text kTerrTexts[] = {
    {LXTER_ABBR, "US"},
    {LXTER_DECIMAL, "."},
    {LXTER_GROUP, ","},
    {LXTER_ISOCURR, "USD"},
    {LXTER_CURRENCY, "$"},
    {LXTER_MONDECIMAL, "."},
    {LXTER_MONGROUP, ","},
    {LXTER_LISTSEP, ","},
    {LXTER_DEBIT, "<"},
    {LXTER_CREDIT, ">"},
    {LXTER_SYSDATEFMT, "%m/%d/%y"},
    {LXTER_SYSTIMEFMT, "%H:%M:%S"},
    {LXTER_DATEFMT, "DD-MON-YY"},
    {LXTER_TIMEFMT, "HH.MI.SSXFF AM"},
    {LXTER_TIMEFMT2, "HH.MI.SSXFF AM"},
    {LXTER_TSFMT, "DD-MON-YY HH.MI.SSXFF AM"},
    {LXTER_TIMETZFMT, "HH.MI.SSXFF AM TZR"},
    {LXTER_TSTZFMT, "DD-MON-YY HH.MI.SSXFF AM TZR"}};

// Linear search by slot; a missing slot yields "", which the pool stores as a lone terminator
// unit.
template <size_t M>
constexpr const char *text_of(const Text (&t)[M], unsigned field) {
  for (const Text &x : t)
    if (x.field == field) return x.s;
  return "";
}

// Bytes of a string pool over fields first..last (pool offsets) followed by
// the ASCII name, rounded up to 4.
template <size_t M>
constexpr size_t pool_size(const Text (&t)[M], unsigned first, unsigned last, const char *nm) {
  // Each character takes one 16-bit unit and each text a 16-bit terminator, so "US" needs 6 bytes;
  // the name follows as bytes with its NUL. With only "US" and the name "AMERICA": 6 + 7 + 1 = 14,
  // rounded up to 16.
  size_t n = 0;
  for (unsigned f = first; f < last; f += 2) n += 2 * (slen(text_of(t, f)) + 1);
  return (n + slen(nm) + 1 + 3) / 4 * 4;
}

template <size_t N, size_t M>
constexpr void pool(Obj<N> &o, size_t base, const Text (&t)[M], unsigned first, unsigned last,
                    const char *nm) {
  // Walks the same 2-byte slots as pool_size, from first up to last, writing into each slot the
  // pool-relative offset of its text and then the text as 16-bit units; the slot at last receives
  // the name's offset. If the two walks differed, the computed size would not match what is
  // written.
  size_t at = 0;
  for (unsigned f = first; f < last; f += 2) {
    o.p16(f, (uint16_t)at);
    const char *s = text_of(t, f);
    // Each source byte is cast to uint8_t before widening, so the high byte of every unit is zero.
    for (size_t i = 0; s[i]; ++i, at += 2) o.p16(base + at, (uint8_t)s[i]);
    at += 2;
  }
  o.p16(last, (uint16_t)at);
  o.name(base + at, nm);
}

// Text slots run from the text field up to the name field, which serves as the last slot of the
// walk.
constexpr unsigned kLanTexts = offsetof(lxlanobj, text), kLanName = offsetof(lxlanobj, name);
constexpr unsigned kTerTexts = offsetof(lxterobj, text), kTerName = offsetof(lxterobj, name);
// Object size: the fixed fields before the pool plus the pool as pool_size computes it.
constexpr size_t kLanSize = LXLAN_POOL + pool_size(kLangTexts, kLanTexts, kLanName, "AMERICAN");
constexpr size_t kTerSize = LXTER_POOL + pool_size(kTerrTexts, kTerTexts, kTerName, "AMERICA");

constexpr Obj<kLanSize> make_language() {
  Obj<kLanSize> o;
  header(o, LX_TLANG);
  o.p16(offsetof(lxlanobj, id), 1);
  o.p16(offsetof(lxlanobj, ter), 1);
  o.p16(offsetof(lxlanobj, cs), 1);
  pool(o, LXLAN_POOL, kLangTexts, kLanTexts, kLanName, "AMERICAN");
  // Longest lengths: "september" and "wednesday" give 9, "jan" and "sun" give 3; these must follow
  // the texts above if those change.
  o.p16(LX_ELEM(lxlanobj, longest, LXLAN_LMONTH), slen("september"));
  o.p16(LX_ELEM(lxlanobj, longest, LXLAN_LDAY), slen("wednesday"));
  o.p16(LX_ELEM(lxlanobj, longest, LXLAN_LABMONTH), slen("jan"));
  o.p16(LX_ELEM(lxlanobj, longest, LXLAN_LABDAY), slen("sun"));
  return o;
}

constexpr Obj<kTerSize> make_territory() {
  Obj<kTerSize> o;
  header(o, LX_TTERR);
  o.p16(offsetof(lxterobj, id), 1);
  pool(o, LXTER_POOL, kTerrTexts, kTerTexts, kTerName, "AMERICA");
  return o;
}

// ---- Character sets -------------------------------------------------------

constexpr uint16_t ascii_class(unsigned c) {
  // Digits also get XDIGIT, which together with ALPHA keeps digits and letters out of PUNCT: '5'
  // gives XDIGIT|DIGIT, '!' gives PUNCT, tab gives SPACE|CNTRL, and space gives only SPACE|BLANK,
  // since PUNCT starts above 0x20.
  uint16_t k = 0;
  if (c >= 'A' && c <= 'Z') k |= LXCC_ALPHA | LXCC_UPPER;
  if (c >= 'a' && c <= 'z') k |= LXCC_ALPHA | LXCC_LOWER;
  if (c >= '0' && c <= '9') k |= LXCC_XDIGIT | LXCC_DIGIT;
  if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) k |= LXCC_XDIGIT;
  if (c == ' ' || (c >= 9 && c <= 13)) k |= LXCC_SPACE;
  if (c == ' ') k |= LXCC_BLANK;
  if (c < 0x20 || c == 0x7F) k |= LXCC_CNTRL;
  if (c > 0x20 && c < 0x7F && !(k & (LXCC_ALPHA | LXCC_XDIGIT))) k |= LXCC_PUNCT;
  return k;
}

template <size_t N>
constexpr void cs_header(Obj<N> &o, uint16_t id, uint32_t flags, uint8_t maxbytes) {
  header(o, LX_TCS);
  o.p16(offsetof(lxcsobj, id), id);
  o.p16(offsetof(lxcsobj, w94), LXCS_W94);
  o.p32(offsetof(lxcsobj, flags), flags);
  o.p8(offsetof(lxcsobj, sb_repl), '?');
  o.p8(offsetof(lxcsobj, maxbytes), maxbytes);
  o.p32(offsetof(lxcsobj, pad), ' ');
}

// Directory: every table empty except the name (table LXCT_NAME) at name_at.
template <size_t N>
constexpr void cs_dir(Obj<N> &o, uint32_t name_at, uint32_t end) {
  // All entries before LXCT_END get one offset and LXCT_END gets end, so the offsets never
  // decrease and end inside the data, as lxlfrd demands of a loaded directory; each caller's end
  // must stay within the 16 data bytes of kCsMin, where 12 covers "AL16UTF16LE" and its NUL.
  for (unsigned k = 0; k < LXCT_END; ++k) o.p32(LX_ELEM(lxcsobj, dir, k), name_at);
  o.p32(LX_ELEM(lxcsobj, dir, LXCT_END), end);
}

constexpr size_t kChrSize = 5560;

// One-byte fixed set: case maps cover only A-Z and a-z, and in the two decode maps bytes from 128
// up become 0xFFFD in sbu and code 128 in sb799, which wide799 also turns into 0xFFFD.
constexpr Obj<kChrSize> make_us7ascii() {
  Obj<kChrSize> o;
  cs_header(o, LXCS_US7ASCII, LXCSF_ASCII | LXCSF_FIXED, 1);
  o.p32(offsetof(lxcsobj, w132), '_');
  o.p32(offsetof(lxcsobj, w136), '%');
  for (unsigned b = 0; b < LX_NELEM(lxcsobj, bclass); ++b) {
    o.p16(LX_ELEM(lxcsobj, bclass, b), b < 128 ? ascii_class(b) : 0);
    o.p8(LX_ELEM(lxcsobj, upper, b), (uint8_t)(b >= 'a' && b <= 'z' ? b - 32 : b));
    o.p8(LX_ELEM(lxcsobj, lower, b), (uint8_t)(b >= 'A' && b <= 'Z' ? b + 32 : b));
    o.p16(LX_ELEM(lxcsobj, sbu, b), (uint16_t)(b < 128 ? b : 0xFFFD));
    o.p16(LX_ELEM(lxcsobj, sb799, b), (uint16_t)(b < 128 ? b : 128));
  }
  // Table 14 at 0: 256 row records of one-byte entries; row 0 dense after
  // them, rows 1 to 255 share one block of "?" after row 0. The name follows.
  const size_t d = LXCS_DATA;
  // Row data starts right after the row records: row 0 at kRow0, the shared row one dense row
  // later at kRowQ, then the name; kEnd leaves 12 bytes for "US7ASCII" and its NUL, rounded up to
  // 4.
  constexpr uint32_t kRow0 = LXCSR_ROWS * sizeof(lxcsrow), kRowQ = kRow0 + LXCSR_ENTRIES;
  constexpr uint32_t kName = kRowQ + LXCSR_ENTRIES, kEnd = kName + 12;  // "US7ASCII" padded
  for (unsigned r = 0; r < LXCSR_ROWS; ++r) {
    // Offsets count from the start of the record block, as rows_fit adds them to at; because rows
    // 1 to 255 all point at kRowQ, only two data blocks are needed.
    o.p32(d + sizeof(lxcsrow) * r + offsetof(lxcsrow, at), r == 0 ? kRow0 : kRowQ);
    o.p8(d + sizeof(lxcsrow) * r + offsetof(lxcsrow, flags), 1);  // width 1, dense
  }
  for (unsigned l = 0; l < LXCSR_ENTRIES; ++l) {
    // Row 0 maps entries below 128 to themselves and the rest to '?': entry 0x41 holds 0x41, entry
    // 0xE9 holds '?'.
    o.p8(d + kRow0 + l, (uint8_t)(l < 128 ? l : '?'));
    o.p8(d + kRowQ + l, '?');
  }
  o.name(d + kName, "US7ASCII");
  // Tables through LXCT_U2M start at 0 and those after it through LXCT_NAME start at kName, so the
  // row data lies in 0..kName; every remaining entry holds kEnd, which keeps the directory
  // nondecreasing.
  for (unsigned k = 0; k < LXCT_COUNT; ++k)
    o.p32(LX_ELEM(lxcsobj, dir, k), k <= LXCT_U2M ? 0u : k <= LXCT_NAME ? kName : kEnd);
  return o;
}

// Header and tables plus 16 data bytes, enough for the longest name stored here with its NUL.
constexpr size_t kCsMin = LXCS_DATA + 16;

// Two-byte fixed set in which each byte class is 1 and the sbu and sb799 slots carry upper- and
// lowercase maps over 0-255: a-z and 0xE0-0xFE move down by 32 except 0xF7, A-Z and 0xC0-0xDE move
// up by 32 except 0xD7. So 0xE9 maps up to 0xC9, while 0xFF and 0xF7 stay as they are.
constexpr Obj<kCsMin> make_ucs() {
  Obj<kCsMin> o;
  cs_header(o, LXCS_UCS, LXCSF_UNIT16 | LXCSF_FIXED, 2);
  o.p32(offsetof(lxcsobj, mb_repl), 0xFFFD);
  for (unsigned b = 0; b < LX_NELEM(lxcsobj, bclass); ++b) {
    o.p16(LX_ELEM(lxcsobj, bclass, b), 1);  // one byte follows each
    unsigned up = b, lo = b;
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) up = b - 32;
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) lo = b + 32;
    // A wide set keeps its case tables where the single-byte values would be.
    o.p16(LX_ELEM(lxcsobj, sbu, b), (uint16_t)up);
    o.p16(LX_ELEM(lxcsobj, sb799, b), (uint16_t)lo);
  }
  o.name(LXCS_DATA, "UTF16");
  cs_dir(o, 0, 8);
  return o;
}

// Same layout as the UCS set but without the FIXED flag, with identity in sbu and 128 in every
// sb799 slot; its directory ends at 12, the length of "AL16UTF16LE" with its NUL.
constexpr Obj<kCsMin> make_utf16le() {
  Obj<kCsMin> o;
  cs_header(o, LXCS_AL16UTF16LE, 0, 2);
  o.p32(offsetof(lxcsobj, mb_repl), 0xFFFD);
  for (unsigned b = 0; b < LX_NELEM(lxcsobj, bclass); ++b) {
    o.p16(LX_ELEM(lxcsobj, bclass, b), 1);  // one byte follows each
    o.p16(LX_ELEM(lxcsobj, sbu, b), (uint16_t)b);
    o.p16(LX_ELEM(lxcsobj, sb799, b), 128);
  }
  o.name(LXCS_DATA, "AL16UTF16LE");
  cs_dir(o, 0, 12);
  return o;
}

// The wide object 799: a table of 2000 UTF-16 values from offset 140.
// Codes 396 and up (but 1999) are unassigned, which also leaves the part of
// the table that lies over the directory pointing at one empty place.
constexpr uint16_t wide799(unsigned code) {
  // Codes below 128 map to themselves, 128 to 0xFFFD and 129 to 0xBF. Codes 130-224 run upward
  // from 0xA0 but skip 0xBF, which 129 already has, so 161 gives 0xC0 and 224 gives 0xFF. Codes
  // 225-352 give 0x100-0x17F, 353-395 give 0x2010-0x203A, and 1999 gives 0x20AC.
  if (code < 128) return (uint16_t)code;
  if (code == 128) return 0xFFFD;
  if (code == 129) return 0xBF;
  if (code < 130 + 95) {
    unsigned u = 0xA0 + (code - 130);
    return (uint16_t)(u >= 0xBF ? u + 1 : u);
  }
  if (code < 225 + 128) return (uint16_t)(0x100 + (code - 225));
  if (code < 353 + 43) return (uint16_t)(0x2010 + (code - 353));
  if (code == 1999) return 0x20AC;
  return 0xFFFD;
}

// 4140 is 140 + 2 * 2000, the end of the value table.
constexpr size_t kWkbSize = 4140;

constexpr Obj<kWkbSize> make_wide() {
  Obj<kWkbSize> o;
  cs_header(o, LXCS_WIDE799, LXCSF_FIXED, 2);
  for (unsigned c = 0; c < LXCS_WKBCODES; ++c) o.p16(LXCS_WKBVALUES + 2 * c, wide799(c));
  return o;
}

// ---- Stateful escape-sequence sets ---------------------------------------

struct Entry {
  const char *desig;   // bytes, "" for none
  // Byte counts of desig, shift and pattern; make_2022 copies exactly this many bytes, never up to
  // a terminator, so each count must match its string and fit the matching lxcsstent array.
  unsigned dlen;
  const char *shift;
  unsigned slen;
  uint16_t base;
  const char *pattern;
  unsigned plen;
  uint8_t single;
  uint8_t blen;
};

// Only the name occupies the 16 bytes after LXCS_DATA.
constexpr size_t k2022Size = LXCS_DATA + 16;

// Builds a stateful set without cs_header, so sb_repl, maxbytes and pad stay zero; h0 to h3 go to
// the four lxcsstobj fields in order, entry i is written at ent[i], and unused entries stay zero.
template <size_t M>
constexpr Obj<k2022Size> make_2022(uint16_t id, uint32_t flags, uint8_t h0, uint8_t h1, uint8_t h2,
                                   uint8_t h3, const Entry (&e)[M], const char *nm) {
  Obj<k2022Size> o;
  header(o, LX_TCS);
  o.p16(offsetof(lxcsobj, id), id);
  o.p16(offsetof(lxcsobj, w94), LXCS_W94);
  o.p32(offsetof(lxcsobj, flags), flags);
  o.p8(offsetof(lxcsstobj, longest), h0);
  o.p8(offsetof(lxcsstobj, base_longest), h1);
  o.p8(offsetof(lxcsstobj, one_base), h2);
  o.p8(offsetof(lxcsstobj, h103), h3);
  // A table with more rows than LXCS_STENTRIES fails to compile instead of writing past ent.
  static_assert(M <= LXCS_STENTRIES);
  for (size_t i = 0; i < M; ++i) {
    size_t at = LX_ELEM(lxcsstobj, ent, i);
    for (unsigned k = 0; k < e[i].dlen; ++k) o.p8(at + LX_ELEM(lxcsstent, desig, k), (uint8_t)e[i].desig[k]);
    for (unsigned k = 0; k < e[i].slen; ++k) o.p8(at + LX_ELEM(lxcsstent, shift, k), (uint8_t)e[i].shift[k]);
    o.p16(at + offsetof(lxcsstent, dlen), (uint16_t)e[i].dlen);
    o.p16(at + offsetof(lxcsstent, slen), (uint16_t)e[i].slen);
    o.p16(at + offsetof(lxcsstent, base), e[i].base);
    for (unsigned k = 0; k < e[i].plen; ++k)
      o.p8(at + LX_ELEM(lxcsstent, pattern, k), (uint8_t)e[i].pattern[k]);
    o.p32(at + offsetof(lxcsstent, single), e[i].single);
    o.p8(at + offsetof(lxcsstent, blen), e[i].blen);
  }
  o.name(LXCS_DATA, nm);
  cs_dir(o, 0, 16);
  return o;
}

// Rows are in Entry field order; rows with no pattern have blen 1, the others a blen equal to
// their pattern count.
constexpr Entry k9999[] = {
    {"\x1B\x28\x42", 3, "", 0, 830, "", 0, 0, 1},
    {"\x1B\x28\x4A", 3, "", 0, 830, "", 0, 0, 1},
    {"\x1B\x24\x42", 3, "", 0, 830, "\xFF\xFF", 2, 0, 2},
    {"\x1B\x24\x40", 3, "", 0, 830, "\xFF\xFF", 2, 0, 2},
    {"\x1B\x26\x40\x1B\x24\x42", 6, "", 0, 830, "\xFF\xFF", 2, 0, 2},
    {"\x1B\x28\x49", 3, "", 0, 830, "\x8E\xFF", 2, 0, 2},
    {"\x1B\x24\x28\x44", 4, "", 0, 830, "\x8F\xFF\xFF", 3, 0, 3}};
constexpr Entry k9998[] = {
    {"", 0, "\x0F", 1, 850, "", 0, 0, 1},
    {"\x1B\x24\x29\x41", 4, "\x0E", 1, 850, "\xFF\xFF", 2, 0, 2},
    {"\x1B\x24\x29\x47", 4, "\x0E", 1, 863, "\x8E\xA1\xFF\xFF", 4, 0, 4},
    {"\x1B\x24\x2A\x48", 4, "\x1B\x4E", 2, 863, "\x8E\xA2\xFF\xFF", 4, 1, 4}};
constexpr Entry k9997[] = {
    {"", 0, "\x0F", 1, 840, "", 0, 0, 1},
    {"\x1B\x24\x29\x43", 4, "\x0E", 1, 840, "\xFF\xFF", 2, 0, 2}};
constexpr Entry k9996[] = {
    {"\x7E\x7D", 2, "", 0, 850, "", 0, 0, 1},
    {"\x7E\x7B", 2, "", 0, 850, "\xFF\xFF", 2, 0, 2}};

// ---- Boot block -----------------------------------------------------------

constexpr size_t kBotSize = LX_BOOTHDR + 4 * LX_BENTSIZE;

template <size_t N>
constexpr void boot_entry(Obj<N> &o, unsigned i, uint32_t size, uint16_t type, const char *nm) {
  size_t at = LX_BOOTHDR + LX_BENTSIZE * i;
  o.p32(at + offsetof(lxbent, size), size);
  o.p16(at + offsetof(lxbent, type), type);
  o.p16(at + offsetof(lxbent, id), 1);
  // namelen counts the terminator, so "AMERICAN" gives 9.
  o.p8(at + offsetof(lxbent, namelen), (uint8_t)(slen(nm) + 1));
  o.name(at + offsetof(lxbent, name), nm);
}

// first[t] is the index of the first entry of type t, and a type's entries run up to the next
// type's first: language 1, territory 2, charset 3, and every later type 4, which equals count, so
// those ranges are empty and lxlcsbyid searches only entry 3. Entry 0 stays zero; these values
// pass boot_sane's order and range checks.
constexpr Obj<kBotSize> make_boot() {
  Obj<kBotSize> o;
  o.p32(offsetof(lxboot, version), LX_BUILTINVERSION);
  o.p32(offsetof(lxboot, release), LX_RELEASE);
  o.p32(offsetof(lxboot, size), (uint32_t)kBotSize);
  o.p32(offsetof(lxboot, flags), LX_BOOT_BUILTIN);
  o.p16(LX_ELEM(lxboot, first, LX_TLANG), 1);
  o.p16(LX_ELEM(lxboot, first, LX_TTERR), 2);
  o.p16(LX_ELEM(lxboot, first, LX_TCS), 3);
  for (unsigned t = LX_TSORT; t < LX_NELEM(lxboot, first); ++t) o.p16(LX_ELEM(lxboot, first, t), 4);
  o.p16(offsetof(lxboot, count), 4);
  o.p8(offsetof(lxboot, magic), LX_BOOTMAGIC);
  o.p8(offsetof(lxboot, fmtflags), LX_FMT_BIGENDIAN | LX_FMT_ASCII);
  // lxlgsz reads object sizes from these entries, so each must equal its image's size.
  boot_entry(o, 1, (uint32_t)kLanSize, LX_TLANG, "AMERICAN");
  boot_entry(o, 2, (uint32_t)kTerSize, LX_TTERR, "AMERICA");
  boot_entry(o, 3, (uint32_t)kChrSize, LX_TCS, "US7ASCII");
  return o;
}

// Because these are constexpr, each image is built during compilation, and a write outside an
// image's bounds is a compile error instead of a run-time fault.
constexpr auto kBoot = make_boot();
constexpr auto kLan = make_language();
constexpr auto kTer = make_territory();
constexpr auto kChr = make_us7ascii();
constexpr auto kUcs = make_ucs();
constexpr auto kU16le = make_utf16le();
constexpr auto kWkb = make_wide();
// Only the sets whose entries carry shift bytes, k9998 and k9997, get LXCSF_SHIFT.
constexpr uint32_t kDesignated = LXCSF_STATEFUL, kLocking = LXCSF_STATEFUL | LXCSF_SHIFT;
constexpr auto k2022a = make_2022(LXCS_ISO2022JP, kDesignated, 8, 3, 1, 1, k9999, "ISO2022-JP");
constexpr auto k2022b = make_2022(LXCS_ISO2022CN, kLocking, 8, 4, 0, 1, k9998, "ISO2022-CN");
constexpr auto k2022c = make_2022(LXCS_ISO2022KR, kLocking, 5, 2, 1, 0, k9997, "ISO2022-KR");
constexpr auto k2022d = make_2022(LXCS_HZGB2312, kDesignated, 4, 2, 1, 0, k9996, "HZ-GB-2312");

}  // namespace

extern "C" {
// These casts work because each buffer is 8-aligned and holds its fields at their record offsets.
const lxboot *const lxdlbot = (const lxboot *)kBoot.b;
const lxnlsobj *const lxdllan = (const lxnlsobj *)kLan.b;
const lxnlsobj *const lxdlter = (const lxnlsobj *)kTer.b;
const lxnlsobj *const lxdlchr = (const lxnlsobj *)kChr.b;
const lxnlsobj *const lxdlucs = (const lxnlsobj *)kUcs.b;
const lxnlsobj *const lxdlutf16le = (const lxnlsobj *)kU16le.b;
const lxnlsobj *const lxdlwkb = (const lxnlsobj *)kWkb.b;
const lxnlsobj *const lxd2022arr[4] = {(const lxnlsobj *)k2022a.b, (const lxnlsobj *)k2022b.b,
                                       (const lxnlsobj *)k2022c.b, (const lxnlsobj *)k2022d.b};
// Sizes of the four objects that the boot block lists; the other objects give their size only in
// their own headers.
const uint32_t lxdlbotsz = (uint32_t)kBotSize, lxdllansz = (uint32_t)kLanSize,
               lxdltersz = (uint32_t)kTerSize, lxdlchrsz = (uint32_t)kChrSize;
}
