// Integer to numeric text and back, in ASCII, EBCDIC (code page 037 and the
// set 835), AL16UTF16, UTF8, AL32UTF8 and a shift-sensitive set, at byte
// strings and at cursors; against Python's str(), format() and int()
// (numcases.inc, generated at build time), glibc's snprintf and strtol, and
// a model of the Roman numeral tables.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "lxc.h"
#include "lxh.h"
#include "lxm.h"
#include "lxo.h"
#include "numtest.h"

namespace {

#include "numcases.inc"

using namespace numtest;

// Outcome of one write: the bytes up to the returned count, the returned count itself, and the
// status and ncount2 read from the global area right after the call.
struct Written {
  Bytes text;
  size_t ret;
  uint32_t status;
  size_t ncount2;
};

// Slack after the size the writer is told about. It is prefilled with '#', so a store anywhere
// past the limit changes a byte that write() checks.
constexpr size_t kGuard = 64;

// Writes into a guarded buffer of size bytes and checks that nothing was
// written past the bytes returned.
Written write(const lxlangid &h, Env &e, int32_t v, size_t width, uint32_t flags,
              size_t size = 48) {
  // The whole buffer, limit plus guard, starts as '#', and the writer only ever sees the first
  // size bytes.
  std::vector<char> buf(size + kGuard, '#');
  // Status and ncount2 are preset to 77 so that a call that never sets them shows up as 77 rather
  // than as a leftover value from an earlier call.
  e.glo.status = 77;
  e.glo.ncount2 = 77;
  size_t n = lxsCnvIntToNumStr(buf.data(), size, v, width, flags, &h, &e.glo);
  // The scan starts at the returned count, not at size. A failing call that returns 0 must
  // therefore leave every byte '#', and a successful one may touch nothing past its text.
  for (size_t i = n; i < buf.size(); ++i)
    if (buf[i] != '#') {
      ADD_FAILURE() << "byte " << i << " written past the text of " << v;
      break;
    }
  return {Bytes(buf.data(), n), n, e.glo.status, e.glo.ncount2};
}

// Outcome of one read: the returned value, the byte count left in glo.nbytes, and the status.
struct Read {
  int32_t v;
  size_t used;
  uint32_t status;
};
// Presets status and nbytes to 77 before reading, for the same reason as write(). The consumed
// count comes from glo.nbytes, not from the return value.
Read read(const lxlangid &h, Env &e, const Bytes &t, uint32_t flags) {
  e.glo.status = 77;
  e.glo.nbytes = 77;
  int32_t v = lxsCnvNumStrToInt(t.data(), t.size(), flags, &h, &e.glo);
  return {v, e.glo.nbytes, e.glo.status};
}

}  // namespace

// ---- integer to text ---------------------------------------------------------

TEST_F(NumText, WriterExamples) {
  child([](Env &e) {
    Sets s(e);
    // Each case gives the expected text, status and ncount2. ncount2 counts characters, not bytes:
    // "123" in AL16UTF16 is 6 bytes with ncount2 3, and 1994 as UTF8 numeral characters is 18
    // bytes with ncount2 6. The width counts the sign and the separators: -1 in width 12 is "-"
    // plus 11 digits.
    struct Case {
      const lxlangid *h;
      int32_t v;
      size_t width;
      uint32_t flags;
      Bytes text;
      uint32_t status;
      size_t ncount2;
    } cases[] = {
        {&s.as, 0, 0, kDec, "0", 0, 1},
        {&s.as, -1, 0, kDec, "-1", 0, 2},
        {&s.as, -1, 12, kDec, "-00000000001", 0, 12},
        {&s.as, -1, 0, kDec | kUns, "4294967295", 0, 10},
        {&s.as, INT32_MIN, 0, kDec, "-2147483648", 0, 11},
        {&s.as, 1234567, 0, kDec | kGroup, "1,234,567", 0, 9},
        {&s.as, 2147483647, 12, kDec | kGroup, "", 6, 0},
        {&s.as, 1, 12, kDec | kGroup, "0000,000,001", 0, 12},
        {&s.as, -1, 12, kDec | kGroup, "-000,000,001", 0, 12},
        {&s.as, 5, 1, kDec, "5", 0, 1},
        {&s.as, 55, 1, kDec, "", 6, 0},
        {&s.as, 123, 0, kHex, "7b", 0, 2},
        {&s.as, 123, 0, kHex | kUp, "7B", 0, 2},
        {&s.as, -1, 0, kHex | kUns, "ffffffff", 0, 8},
        {&s.as, 2147483647, 0, kHex | kGroup, "7f,fff,fff", 0, 10},
        {&s.as, -123, 0, kHex, "-7b", 0, 3},
        {&s.as, 7, 0, 0, "", 11, 0},
        {&s.as, 7, 0, kUp | kGroup, "", 11, 0},
        {&s.eb, -123, 0, kDec, "\x60\xF1\xF2\xF3", 0, 4},
        {&s.eb, 255, 0, kHex, "\x86\x86", 0, 2},
        {&s.eb, 255, 0, kHex | kUp, "\xC6\xC6", 0, 2},
        {&s.e835, 255, 0, kHex, "\x67\x67", 0, 2},
        {&s.e835, 255, 0, kHex | kUp, "\xC6\xC6", 0, 2},
        {&s.u16, 123, 0, kDec, Bytes("\0" "1\0" "2\0" "3", 6), 0, 3},
        {&s.u16, -5, 6, kDec, Bytes("\0-\0" "0\0" "5", 6), 0, 3},
        {&s.u16, -5, 7, kDec, Bytes("\0-\0" "0\0" "5", 6), 0, 3},  // width rounded down
        {&s.u16, 12, 1, kDec, Bytes("\0" "1\0" "2", 4), 0, 2},      // below 2: none
        {&s.u16, 1234, 0, kDec | kGroup, Bytes("\0" "1\0,\0" "2\0" "3\0" "4", 10), 0, 5},
        {&s.as, 1994, 0, kRom, "mcmxciv", 0, 7},
        {&s.as, 1994, 0, kURom, "mcmxciv", 0, 7},  // no numeral characters in ASCII
        {&s.u8, 1994, 0, kURom, "\u217f\u217d\u217f\u2179\u217d\u2173", 0, 6},
        {&s.u8, 13, 0, kURom, "\u2179\u2172", 0, 2},
        {&s.u8, 11, 0, kURom, "\u217a", 0, 1},
        {&s.u8, 12, 0, kURom, "\u217b", 0, 1},
        {&s.u8, 12, 0, kURom | kRom, "xii", 0, 3},  // not exactly 0x2: letters
        {&s.u16, 12, 0, kURom, Bytes("\x21\x7b", 2), 0, 1},
        {&s.as, 0, 0, kRom, "", 10, 0},
        {&s.as, -1, 0, kRom, "", 10, 0},
        {&s.as, 4000, 0, kRom, "", 10, 0},
        {&s.u8, 4000, 0, kURom, "", 10, 0},
        {&s.as, 3999, 0, kRom, "mmmcmxcix", 0, 9},
        {&s.eb, 14, 0, kRom, "\xA7\x89\xA5", 0, 3},
        {&s.sh, 4, 0, kDec, "4", 0, 1},
    };
    // Failing cases expect empty text, and ret must equal that size. So a failure returns 0, and
    // the guard check in write() confirms nothing was stored.
    for (const auto &c : cases) {
      Written w = write(*c.h, e, c.v, c.width, c.flags);
      SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
      EXPECT_EQ(w.text, c.text);
      EXPECT_EQ(w.status, c.status);
      EXPECT_EQ(w.ret, c.text.size());
      // The tables list 0 for ncount2 on failing cases, but only successful cases compare it.
      if (c.status == 0) {
        EXPECT_EQ(w.ncount2, c.ncount2);
      }
    }
  });
}

// Every mode in every set against Python's str() and format(), read back by
// the reader in the same set.
TEST_F(NumText, WriterAgainstPythonAndReadBack) {
  child([](Env &e) {
    Sets s(e);
    // All seven sets of the installation, so each mode is checked in single-byte, EBCDIC,
    // multibyte, two-byte and shift-sensitive encodings.
    const lxlangid *sets[] = {&s.as, &s.eb, &s.e835, &s.u8, &s.u32, &s.u16, &s.sh};
    for (const lxlangid *h : sets) {
      for (const auto &r : kWriterRefs) {
        SCOPED_TRACE(testing::Message() << "set " << h->cs << " value " << r.v);
        // readflags 0 marks a mode whose text is not read back. Only signed hex such as "-7b" uses
        // it.
        struct Mode {
          uint32_t flags;
          const char *want;
          uint32_t readflags;
        } modes[] = {{kDec, r.dec, kDec},
                     {kDec | kGroup, r.grouped, kDec | kGroup},
                     {kHex | kUns, r.hexu, kHex | kUns},
                     {kHex, r.hexs, 0}};
        for (const auto &m : modes) {
          // The Python reference is ASCII. in_set carries it into the set under test, so one
          // reference serves all seven sets.
          Bytes want = in_set(*h, e, m.want);
          Written w = write(*h, e, r.v, 0, m.flags);
          // ASSERT ends the whole child body on the first failing write, since the read-back below
          // would be meaningless.
          ASSERT_EQ(w.status, 0u);
          EXPECT_EQ(w.text, want) << m.want;
          if (m.readflags == 0) continue;
          Read back = read(*h, e, w.text, m.readflags);
          // INT32_MIN read back as signed text fails with status 10, as in ReaderExamples where
          // "-2147483648" stops with value 0. Its unsigned hex "80000000" reads back normally.
          if (r.v == INT32_MIN && m.readflags != (kHex | kUns)) {
            EXPECT_EQ(back.status, 10u);  // the signed range ends at 2147483647
            continue;
          }
          EXPECT_EQ(back.status, 0u);
          EXPECT_EQ(back.v, r.v);
          // The reader must consume exactly what the writer produced, no more and no less.
          EXPECT_EQ(back.used, w.text.size());
        }
      }
    }
  });
}

// Zero padding in a field against glibc's "%0*d" and "%0*x".
TEST_F(NumText, PaddingAgainstSnprintf) {
  child([](Env &e) {
    Sets s(e);
    for (const auto &r : kWriterRefs) {
      // Widths run up to 14, past the 11 characters of "-2147483648", so both the failing narrow
      // fields and the padded wide fields are covered.
      for (size_t width = 1; width <= 14; ++width) {
        char want[32];
        snprintf(want, sizeof want, "%0*d", int(width), r.v);
        Written w = write(s.as, e, r.v, width, kDec);
        // When snprintf needs more than the width, the writer must fail with status 6 instead of
        // widening the field. Example: -1 in width 1 gives "-1", 2 > 1, so status 6. The continue
        // also skips the hex check at that width.
        if (strlen(want) > width) {
          EXPECT_EQ(w.status, 6u) << r.v << " " << width;
          continue;
        }
        EXPECT_EQ(w.text, want) << width;
        // The cast to uint32_t makes snprintf print negatives as two's complement, which is what
        // kHex | kUns writes.
        snprintf(want, sizeof want, "%0*x", int(width), uint32_t(r.v));
        w = write(s.as, e, r.v, width, kHex | kUns);
        if (strlen(want) > width) {
          EXPECT_EQ(w.status, 6u);
        } else {
          EXPECT_EQ(w.text, want);
        }
      }
    }
  });
}

// Roman numerals 1-3999 against the model, in letters and in numeral
// characters, read back in free mode.
TEST_F(NumText, RomanAgainstModelAndReadBack) {
  child([](Env &e) {
    Sets s(e);
    // The loop covers only 1 to 3999. 0, negatives and 4000 fail with status 10 in WriterExamples.
    for (int32_t v = 1; v < 4000; ++v) {
      SCOPED_TRACE(v);
      Written w = write(s.as, e, v, 0, kRom, 64);
      ASSERT_EQ(w.text, kRomanLetters[v]);
      Bytes upper = w.text;
      // The reader must accept capitals as well as the lowercase letters the writer produces.
      for (char &c : upper) c = char(toupper(c));
      EXPECT_EQ(read(s.as, e, upper, kRom).v, v);
      EXPECT_EQ(read(s.as, e, w.text, kRom).v, v);
      Written eb = write(s.eb, e, v, 0, kRom, 64);
      EXPECT_EQ(eb.text, in_set(s.eb, e, kRomanLetters[v]));
      EXPECT_EQ(read(s.eb, e, eb.text, kRom).v, v);
      // In UTF8 and AL32UTF8, kURom yields the numeral characters of kRomanUnicode rather than
      // letters, and free mode reads them back in full.
      for (const lxlangid *h : {&s.u8, &s.u32}) {
        Written u = write(*h, e, v, 0, kURom, 64);
        ASSERT_EQ(u.text, kRomanUnicode[v]);
        Read back = read(*h, e, u.text, kRom);
        EXPECT_EQ(back.status, 0u);
        EXPECT_EQ(back.v, v);
        EXPECT_EQ(back.used, u.text.size());
      }
      Written u16 = write(s.u16, e, v, 0, kURom, 64);
      ASSERT_EQ(u16.text, utf16(kRomanUnicode[v]));
      // For AL16UTF16, ncount2 counts two-byte units, so twice ncount2 is the byte length.
      EXPECT_EQ(u16.ncount2 * 2, u16.text.size());
      EXPECT_EQ(read(s.u16, e, u16.text, kRom).v, v);
      // kRom in AL16UTF16 writes letters. This read covers letters in that set, next to the
      // numeral characters above.
      Written l16 = write(s.u16, e, v, 0, kRom, 64);
      EXPECT_EQ(read(s.u16, e, l16.text, kRom).v, v);
    }
  });
}

// A field one byte short fails with status 6 and writes nothing, in every
// mode and set; the exact size succeeds.
TEST_F(NumText, OutputOneByteShort) {
  child([](Env &e) {
    Sets s(e);
    const lxlangid *sets[] = {&s.as, &s.eb, &s.u8, &s.u16, &s.sh};
    const uint32_t modes[] = {kDec, kDec | kGroup, kHex, kHex | kUns | kUp, kRom, kURom};
    const int32_t values[] = {0, 1, -1, 9, 1994, 3888, 12, INT32_MIN, INT32_MAX};
    for (const lxlangid *h : sets)
      for (uint32_t m : modes)
        for (int32_t v : values) {
          Written full = write(*h, e, v, 0, m);
          // Combinations that fail even with 48 bytes are skipped, for example Roman output for 0,
          // -1, INT32_MIN or INT32_MAX.
          if (full.status != 0) continue;
          SCOPED_TRACE(testing::Message() << h->cs << " " << m << " " << v);
          // A limit equal to the produced length must still succeed with identical text.
          Written exact = write(*h, e, v, 0, m, full.ret);
          EXPECT_EQ(exact.text, full.text);
          // full.ret is at least 1 after a success, so full.ret - 1 does not wrap. Returning 0
          // means nothing was written, and write() has already checked the guard.
          Written short1 = write(*h, e, v, 0, m, full.ret - 1);
          EXPECT_EQ(short1.status, 6u);
          EXPECT_EQ(short1.ret, 0u);
        }
    // Roman numerals in a buffer of 4 bytes for 1994
    EXPECT_EQ(write(s.as, e, 1994, 0, kRom, 4).status, 6u);
    // the shift-in flag moves the field by one byte and waives no check
    EXPECT_EQ(write(s.sh, e, 123, 0, kDec | kMonth, 3).status, 6u);
    // With four bytes the call succeeds. The first byte is the one the flag adds, and its value is
    // not checked here.
    Written w = write(s.sh, e, 123, 0, kDec | kMonth, 4);
    EXPECT_EQ(w.ret, 4u);
    EXPECT_EQ(w.text.substr(1), "123");
  });
}

TEST_F(NumText, WriterAtCursors) {
  child([](Env &e) {
    Sets s(e);
    // room is the buffer size given to lxmopen, and max is the byte limit passed to the writer.
    // shifted is the cursor state before the call and shifted_after the state after. Every
    // successful shifted-in case starts with 0x0F and leaves the cursor at 0, while every failure
    // leaves it unchanged.
    struct Case {
      int32_t v;
      size_t width, room, max;
      int shifted;
      Bytes text;
      uint32_t status;
      int shifted_after;
    } cases[] = {
        {123, 0, 20, 20, 1, "\x0F" "123", 0, 0},
        {-5, 6, 20, 20, 1, "\x0F-0005", 0, 0},
        {123, 0, 20, 20, 0, "123", 0, 0},
        {123, 0, 3, 20, 1, "", 6, 1},   // the shift-in byte needs room too
        {123, 0, 20, 3, 1, "", 6, 1},
        {123, 3, 20, 20, 1, "", 6, 1},  // a width below the count with the shift-in byte
        {123, 0, 4, 20, 1, "\x0F" "123", 0, 0},
        {123, 0, 2, 20, 0, "", 6, 0},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(&c - cases);
      char buf[40];
      // '#' fill lets the check below see that nothing was stored past the returned count.
      memset(buf, '#', sizeof buf);
      lxmcur cur;
      lxmopen(buf, c.room, &cur, &s.sh, &e.glo, 1);
      cur.shifted = c.shifted;
      // mark2 is preset to 5 so the check below can tell growth by ncount2 on success from an
      // untouched 5 on failure.
      cur.mark2 = 5;
      size_t n = lxoCnvIntToNumStr(&cur, c.max, c.v, c.width, kDec, &e.glo);
      EXPECT_EQ(Bytes(buf, n), c.text);
      // The cursor position must move by exactly the bytes returned, including any shift-in byte.
      EXPECT_EQ(size_t(cur.pos - cur.start), n);
      EXPECT_EQ(e.glo.status, c.status);
      EXPECT_EQ(cur.shifted, c.shifted_after);
      EXPECT_EQ(buf[n], '#');
      EXPECT_EQ(cur.mark2, c.status == 0 ? 5u + e.glo.ncount2 : 5u);
    }
    // a Roman numeral at a shifted-out cursor gets no shift-in byte
    char buf[16];
    lxmcur cur;
    lxmopen(buf, sizeof buf, &cur, &s.as, &e.glo, 1);
    // SIZE_MAX imposes no byte limit. In ASCII the shift state plays no part, so only the two
    // letters are written.
    EXPECT_EQ(lxoCnvIntToNumStr(&cur, SIZE_MAX, 9, 0, kRom, &e.glo), 2u);
    EXPECT_EQ(Bytes(buf, 2), "ix");
    EXPECT_EQ(cur.mark2, 2u);
  });
}

// ---- text to integer ---------------------------------------------------------

TEST_F(NumText, ReaderExamples) {
  child([](Env &e) {
    Sets s(e);
    struct Case {
      const lxlangid *h;
      Bytes text;
      uint32_t flags;
      int32_t v;
      size_t used;
      uint32_t status;
    } cases[] = {
        {&s.as, "123abc", kDec, 123, 3, 0},
        {&s.as, "2147483648", kDec, 0, 9, 10},
        {&s.as, "-2147483648", kDec, 0, 10, 10},
        {&s.as, "1,234", kDec, 1, 1, 0},
        {&s.as, "", kDec, 0, 0, 0},
        {&s.as, "123", 0, 0, 0, 0},  // no mode: nothing read
        {&s.as, "80000000", kHex | 0x400, INT32_MIN, 8, 0},
        {&s.eb, "\x4E\xF1\xF2\xF3", kDec, 123, 4, 0},
        {&s.eb, "\x60\xF1\xF2\xF3", kDec, -123, 4, 0},
        {&s.eb, "\x86\xC6", kHex, 255, 2, 0},
        {&s.eb, "\xF1\x62", kHex, 1, 1, 0},
        {&s.e835, "\xF1\x62\x67", kHex, 0x1AF, 3, 0},
        {&s.e835, "\xF1\x81", kHex, 1, 1, 0},
        {&s.u16, Bytes("\0" "1\0" "2\0" "3", 6), kDec, 123, 6, 0},
        {&s.u16, Bytes("\0-\0" "1\0" "2", 6), kDec, -12, 6, 0},
        {&s.u16, Bytes("\0" "f\0" "f", 4), kHex, 255, 4, 0},
        {&s.u16, Bytes("\xff\x11\xff\x12", 4), kDec, 12, 4, 0},       // full-width digits
        {&s.u16, Bytes("\x06\x63\x06\x64", 4), kDec, 34, 4, 0},       // Arabic-Indic
        {&s.u16, Bytes("\0" "1\x21\x6f", 4), kDec, 1, 2, 0},           // U+216F is no digit
        {&s.u16, Bytes("\x21\x6f", 2), kDec, 0, 0, 9},
        {&s.u16, Bytes("\x21\x6f", 2), kHex, 0, 0, 9},
        {&s.u16, Bytes("\0" "1\0,\0" "2", 6), kDec | kGroup, 12, 6, 0},
        {&s.u16, Bytes("\0", 1), kDec, 0, 0, 0},
        {&s.u16, Bytes("\0" "1\0", 3), kDec, 1, 2, 0},
        {&s.u8, "12\xe2\x85\xa0", kDec, 12, 2, 0},
        {&s.sh, "12\x0F" "34", kDec, 1234, 5, 0},
        {&s.sh, "12\x0E" "34", kDec, 12, 3, 0},
        {&s.sh, "\x0F" "12", kDec, 0, 0, 9},
        // Roman numerals, free mode
        {&s.as, "MCMXCIV", kRom, 1994, 7, 0},
        {&s.as, "xlv", kRom, 45, 3, 0},
        {&s.as, "xii ", kRom, 0, 3, 9},
        {&s.as, "iiii", kRom, 4, 4, 0},
        {&s.as, "ic", kRom, 101, 2, 0},
        {&s.as, "vx", kRom, 15, 2, 0},
        {&s.as, "mmmm", kRom, 4000, 4, 0},
        {&s.as, "mmmcmxcixi", kRom, 4000, 10, 0},
        {&s.as, Bytes("xv\0x", 4), kRom, 15, 2, 0},
        {&s.as, "", kRom, 0, 0, 9},
        {&s.u16, utf16("\u2169\u216c\u2164"), kRom, 45, 6, 0},
        {&s.u16, utf16("\u216f\u216d\u216f\u2169\u216d\u2163"), kRom, 1994, 12, 0},
        {&s.u16, utf16("\u216f\u2182"), kRom, 9000, 4, 0},
        {&s.u16, utf16("\u2181\u217f\u217f"), kRom, 7000, 6, 0},
        {&s.u16, utf16("\u216b"), kRom, 12, 2, 0},
        {&s.u16, utf16("\u2183"), kRom, 0, 0, 9},
        {&s.u16, utf16("x\u2170"), kRom, 11, 4, 0},
        {&s.u8, "\xe2\x85\xa9\xe2\x85\xac\xe2\x85\xa4", kRom, 45, 9, 0},
        {&s.as, "m\xe2", kRom, 0, 1, 9},
        // Roman numerals, month mode
        {&s.as, "xii", kRom | kMonth, 12, 3, 0},
        {&s.as, "xiii", kRom | kMonth, 12, 3, 0},
        {&s.as, "x1", kRom | kMonth, 10, 1, 0},
        {&s.as, "zx", kRom | kMonth, 0, 0, 12},
        {&s.as, "xiv", kRom | kMonth, 14, 3, 0},
        {&s.as, "mmm", kRom | kMonth, 3000, 3, 0},
        {&s.as, "iv", kRom | kMonth, 4, 2, 0},
        {&s.as, "", kRom | kMonth, 0, 0, 12},
        {&s.eb, in_set(s.eb, e, "IX"), kRom | kMonth, 9, 2, 0},
    };
    // Value, consumed count and status are compared independently, so a case can show a partial
    // read with a nonzero status, such as "xii " consuming 3 bytes with status 9.
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
      Read r = read(*c.h, e, c.text, c.flags);
      EXPECT_EQ(r.v, c.v);
      EXPECT_EQ(r.used, c.used);
      EXPECT_EQ(r.status, c.status);
    }
  });
}

// Generated texts against Python's int() under the reader's rules, in ASCII,
// EBCDIC and AL16UTF16; glibc's strtol where its rules agree.
TEST_F(NumText, ReaderAgainstPythonAndStrtol) {
  child([](Env &e) {
    Sets s(e);
    for (const auto &r : kReaderRefs) {
      // The length is explicit because generated texts may contain NUL bytes.
      Bytes t(r.text, r.len);
      SCOPED_TRACE(testing::Message() << '"' << t << "\" flags " << r.flags);
      Read a = read(s.as, e, t, r.flags);
      EXPECT_EQ(a.v, r.v);
      EXPECT_EQ(a.used, r.used);
      EXPECT_EQ(a.status, r.status);
      // Each ASCII byte becomes a two-byte unit in AL16UTF16, so the consumed count doubles.
      Read u = read(s.u16, e, in_set(s.u16, e, t), r.flags);
      EXPECT_EQ(u.v, r.v);
      EXPECT_EQ(u.used, 2 * r.used);
      EXPECT_EQ(u.status, r.status);
      // Texts containing a NUL or 0xFF byte are not carried into WE8EBCDIC37.
      if (t.find('\0') == Bytes::npos && t.find('\xff') == Bytes::npos) {
        Read b = read(s.eb, e, in_set(s.eb, e, t), r.flags);
        EXPECT_EQ(b.v, r.v);
        EXPECT_EQ(b.used, r.used);
        EXPECT_EQ(b.status, r.status);
      }
      // strtol: decimal without separators, a number that starts at once
      if (r.flags == kDec && r.status == 0 && t[0] != ' ') {
        // A std::string copy is used so that c_str() provides the terminating NUL strtol needs.
        const Bytes z(t);  // NUL-terminated
        errno = 0;
        char *end = nullptr;
        long v = strtol(z.c_str(), &end, 10);
        // Only compared when strtol set no errno, its long result fits 32 bits, and the text has
        // no NUL, since strtol stops at the first NUL while the reader has an explicit length.
        if (errno == 0 && v >= INT32_MIN && v <= INT32_MAX && t.find('\0') == Bytes::npos) {
          EXPECT_EQ(a.v, v);
          // strtol's end offset gives the expected consumed count.
          EXPECT_EQ(a.used, size_t(end - z.c_str()));
        }
      }
    }
  });
}

// Free-mode sums beyond the 32-bit range give status 10, never a wrapped sum.
TEST_F(NumText, RomanOverflow) {
  child([](Env &e) {
    Sets s(e);
    Bytes big;
    // U+2182 is worth 10000 here, per ReaderExamples where U+216F U+2182 reads as 9000.
    const Bytes tenk = utf16("\u2182\u2182\u2182");  // 30000 per group
    // INT32_MAX / 30000 is 71582, so groups is 71583. 71583 × 30000 = 2147490000 exceeds
    // 2147483647, while 71582 × 30000 = 2147460000 fits.
    const size_t groups = size_t(INT32_MAX) / 30000 + 1;
    for (size_t i = 0; i < groups; ++i) big += tenk;
    Read r = read(s.u16, e, big, kRom);
    EXPECT_EQ(r.status, 10u);
    EXPECT_EQ(r.v, 0);
    // On overflow the consumed count stops at the start of the last group, 71582 × 6 bytes, and
    // the value is 0 rather than a wrapped sum.
    EXPECT_EQ(r.used, (groups - 1) * tenk.size());
    Read ok = read(s.u16, e, big.substr(0, (groups - 1) * tenk.size()), kRom);
    EXPECT_EQ(ok.status, 0u);
    // The text without its last group reads as 2147460000 with status 0, so the overflow is caused
    // by the last group alone.
    EXPECT_EQ(ok.v, int32_t((groups - 1) * 30000));
  });
}

TEST_F(NumText, ReaderAtCursors) {
  child([](Env &e) {
    Sets s(e);
    // "12", then the shift-out byte 0x0E, then two bytes read in shifted-out state.
    Bytes t = "12\x0E\xA3\xB1";
    lxmcur cur;
    lxmopen(t.data(), t.size(), &cur, &s.sh, &e.glo, 1);
    // Reading stops at the shift-out byte, but the cursor consumes that byte: position 3 and
    // shifted 1.
    EXPECT_EQ(lxoCnvNumStrToInt(&cur, SIZE_MAX, kDec, &e.glo), 12);
    EXPECT_EQ(cur.pos - cur.start, 3);
    EXPECT_EQ(cur.shifted, 1);
    EXPECT_EQ(lxoCnvNumStrToInt(&cur, SIZE_MAX, kDec, &e.glo), 0);  // shifted out: nothing
    EXPECT_EQ(e.glo.nbytes, 0u);
    EXPECT_EQ(cur.pos - cur.start, 3);
    // at most maxlen bytes
    Bytes a = "123456";
    lxmopen(a.data(), a.size(), &cur, &s.as, &e.glo, 1);
    // A maxlen of 4 stops after "1234". The second call continues from where the first stopped and
    // reads "56", so the position is the only state carried between the calls.
    EXPECT_EQ(lxoCnvNumStrToInt(&cur, 4, kDec, &e.glo), 1234);
    EXPECT_EQ(lxoCnvNumStrToInt(&cur, SIZE_MAX, kDec, &e.glo), 56);
    EXPECT_EQ(cur.pos - cur.start, 6);
    Bytes m = "xiii";
    lxmopen(m.data(), m.size(), &cur, &s.as, &e.glo, 1);
    // Month mode stops "xiii" after "xii", leaving the last 'i' unread.
    EXPECT_EQ(lxoCnvNumStrToInt(&cur, SIZE_MAX, kRom | kMonth, &e.glo), 12);
    EXPECT_EQ(cur.pos - cur.start, 3);
  });
}

TEST(NumTextUnit, HexLetterOfAUnit) {
  // A unit is two bytes, high byte first. Only a zero high byte with an ASCII hex digit of either
  // case gives 0 to 15; anything else gives 0x7FFFFFFF.
  struct {
    uint8_t b[2];
    int32_t v;
  } cases[] = {{{0, '0'}, 0}, {{0, '9'}, 9}, {{0, 'a'}, 10}, {{0, 'F'}, 15}, {{0, 'g'}, 0x7FFFFFFF},
               {{1, '1'}, 0x7FFFFFFF}, {{0xFF, 0x21}, 0x7FFFFFFF}, {{0, 0}, 0x7FFFFFFF}};
  // The failure message prints the low byte as a number, since it may be unprintable.
  for (const auto &c : cases) EXPECT_EQ(lxsCnvNuInvalidNumber(c.b), c.v) << int(c.b[1]);
}
