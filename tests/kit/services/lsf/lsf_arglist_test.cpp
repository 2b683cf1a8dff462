/*
 * Tests the argument-list layer: building lists from variadic code/value pairs, inserting into
 * them, reading values back, releasing them, and converting UTF-16 texts. The fixture's error
 * context reaches a counting memory handle, and TearDown requires the live count to return to its
 * starting value, so each test must drop every list it builds. The build and insert helpers turn
 * C++ variadic calls into the va_list form the layer takes. Values are read by 1-based argument
 * number, so entries[i] is argument i + 1.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lem.h"
#include "lml.h"
#include "lpm.h"
#include "lsf.h"
#include "lxo.h"
#include "lxs.h"

namespace {

// Counts the live allocations of a memory handle, so that tests can see
// every copy released.
struct Counter {
  // Allocations minus frees made through the handle. Each list and each copied text adds to it
  // until released.
  long live = 0;
};

void *count_alloc(void *user, size_t size) {
  static_cast<Counter *>(user)->live++;
  return std::malloc(size);
}

void count_free(void *user, void *p) {
  static_cast<Counter *>(user)->live--;
  std::free(p);
}

// An error-store context whose process block carries a counting handle; the
// list layer takes its memory from there.
class ArgList : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_ = lmlinit(&counter_, count_alloc, count_free);
    ASSERT_NE(mem_, nullptr);
    // TearDown compares against this value, not zero, so only list memory counts as a leak.
    base_ = counter_.live;  // the handle record itself
    // The layer finds its memory only through errs_.block->mem, so mem_ must exist before this
    // link is made. env_ stays zeroed, which leaves UTF-16 off unless a test sets it.
    block_.mem = mem_;
    errs_.block = &block_;
  }
  void TearDown() override {
    EXPECT_EQ(counter_.live, base_) << "list memory not released";
    lmlterm(mem_);
  }

  // The status pointer is the last named parameter, so va_start anchors on it. Callers must end
  // the pairs with LSFEND.
  lsf_arglist *build(int *status, ...) {
    va_list ap;
    va_start(ap, status);
    lsf_arglist *l = lwsfdlv(&errs_, &env_, status, ap);
    va_end(ap);
    return l;
  }
  // On success this returns the same list pointer, grown in place. On refusal it returns nullptr
  // and sets *status.
  lsf_arglist *insert(lsf_arglist *l, int pos, int *status, ...) {
    va_list ap;
    va_start(ap, status);
    lsf_arglist *r = lwsfdiv(&errs_, &env_, l, pos, status, ap);
    va_end(ap);
    return r;
  }
  // A list of N text arguments "t", the last of them `last`.
  template <size_t N>
  lsf_arglist *build_texts(int *status, const char *last = "t") {
    // Expands to N (LSFTXTP, text) pairs and flattens them into one call. For example, N = 3 gives
    // LSFTXTP,"t",LSFTXTP,"t",LSFTXTP,last,LSFEND.
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return std::apply([&](auto... a) { return build(status, a..., LSFEND); },
                        std::tuple_cat(std::make_tuple(LSFTXTP, I + 1 < N ? "t" : last)...));
    }(std::make_index_sequence<N>{});
  }
  // An ASSERT failure here returns only from this helper, not from the test.
  void drop(lsf_arglist *l) {
    int st = LSFST_OK;
    ASSERT_EQ(lwsfdrm(&errs_, &env_, l, &st), 0);
  }
  // n is 1-based. A non-OK status fails the test but still returns the value.
  int64_t val(lsf_arglist *l, int n) {
    int st = LSFST_OK;
    int64_t v = lwsfdval(l->entries, n, &st);
    EXPECT_EQ(st, LSFST_OK);
    return v;
  }

  Counter counter_;
  long base_ = 0;
  lml_ctx *mem_ = nullptr;
  lpm_meta block_{};
  lwem_ctx errs_{};
  lsf_env env_{};
};

TEST_F(ArgList, EndAloneGivesEmptyList) {
  int st = LSFST_OK;
  // An empty list still holds one entry: the end marker at index 0.
  lsf_arglist *l = build(&st, LSFEND);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(st, LSFST_OK);
  EXPECT_EQ(lwsfdcnt(l), 0);
  EXPECT_EQ(l->entries[0].type, LSFEND);
  drop(l);
}

// Gives a function address for LSFFUNCP to store.
void some_function() {}

// Every accepted code, with doubles and 64-bit integers interleaved with
// smaller arguments so that each is read by its own type.
TEST_F(ArgList, EveryTypeCodeKeepsItsValue) {
  uint8_t ub1 = 200;
  uint16_t ub2 = 60000;
  uint32_t ub4 = 4000000000u;
  int8_t sb1 = -5;
  int16_t sb2 = -300;
  int32_t sb4 = -70000;
  int8_t eb1 = -1;
  int16_t eb2 = -2;
  int32_t eb4 = -3;
  unsigned uw = 0xFFFFFFF0u;
  int sw = -9;
  int ew = 17;
  size_t sz = 123456;
  float f = 1.5f;
  double d = 2.25;
  char c = 'x';
  int dummy = 0;
  uint64_t buflen = 4;
  int64_t bigbuflen = 3;
  uint64_t txtlen = 10;
  uint64_t cols = 2;
  int64_t bigtxtlen = 5;
  int64_t big = -(int64_t(1) << 40);
  uint64_t ubig = uint64_t(1) << 63;
  int64_t sb8 = (int64_t(1) << 32) + 5;
  uint64_t ub8 = (uint64_t(7) << 32) | 0xFFFFFFFFu;
  unsigned char number[3] = {0xC1, 2, 0};

  int st = LSFST_OK;
  // LSFIVALUE and LSFFVALUE take their values directly. Most other codes take a pointer that the
  // build reads. The length codes take a text followed by a pointer to its length.
  lsf_arglist *l = build(&st, LSFIVALUE, int64_t(-(int64_t(1) << 35)), LSFFVALUE, 3.75,
                         LSFUB1, &ub1, LSFUB2, &ub2, LSFUB4, &ub4, LSFSB1, &sb1, LSFSB2, &sb2,
                         LSFSB4, &sb4, LSFEB1, &eb1, LSFEB2, &eb2, LSFEB4, &eb4, LSFUWORD, &uw,
                         LSFSWORD, &sw, LSFEWORD, &ew, LSFSIZET, &sz, LSFFLTP, &f, LSFDBLP, &d,
                         LSFTXT, &c, LSFDVOID, static_cast<void *>(&dummy), LSFTXTP, "hello",
                         LSFBUFLN, "ab\0cd", &buflen, LSFBIGBUFLN, "xyz", &bigbuflen, LSFTXTLN,
                         "abc", &txtlen, LSFTXTDP, "wxyz", &cols, LSFBIGTXTLN, "12345678",
                         &bigtxtlen, LSFFUNCP, &some_function, LSFSBIG_ZUR, &big, LSFUBIG_ZUR,
                         &ubig, LSFSB8, &sb8, LSFUB8, &ub8, LSFEND);
  ASSERT_NE(l, nullptr) << "status " << st;
  ASSERT_EQ(lwsfdcnt(l), 30);

  struct Want {
    int type;
    int64_t value;
  };
  // lwsfdval yields 0 for floating, text and pointer entries. For 8-byte codes it keeps only the
  // low 32 bits: sb8 = 2^32 + 5 reads 5, and ub8 reads 0xFFFFFFFF. LSFFLTP and LSFDBLP are stored
  // under the codes LSFFLOAT and LSFDOUBLE.
  const Want want[] = {
      {LSFIVALUE, -(int64_t(1) << 35)},
      {LSFFVALUE, 0},
      {LSFUB1, 200},
      {LSFUB2, 60000},
      {LSFUB4, 4000000000},
      {LSFSB1, -5},
      {LSFSB2, -300},
      {LSFSB4, -70000},
      {LSFEB1, -1},
      {LSFEB2, -2},
      {LSFEB4, -3},
      {LSFUWORD, 0xFFFFFFF0},
      {LSFSWORD, -9},
      {LSFEWORD, 17},
      {LSFSIZET, 123456},
      {LSFFLOAT, 0},
      {LSFDOUBLE, 0},
      {LSFTXT, 'x'},
      {LSFDVOID, 0},
      {LSFTXTP, 0},
      {LSFBUFLN, 0},
      {LSFBIGBUFLN, 0},
      {LSFTXTLN, 0},
      {LSFTXTDP, 0},
      {LSFBIGTXTLN, 0},
      {LSFFUNCP, 0},
      {LSFSBIG_ZUR, -(int64_t(1) << 40)},
      {LSFUBIG_ZUR, int64_t(uint64_t(1) << 63)},
      {LSFSB8, 5},
      {LSFUB8, 0xFFFFFFFF},
  };
  for (int i = 0; i < 30; i++) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(l->entries[i].type, want[i].type);
    EXPECT_EQ(val(l, i + 1), want[i].value);
  }
  const lsf_entry *e = l->entries;
  EXPECT_EQ(e[1].value.dbl, 3.75);
  EXPECT_EQ(e[15].value.flt, 1.5f);
  EXPECT_EQ(e[16].value.dbl, 2.25);
  EXPECT_EQ(e[18].value.ptr, &dummy);
  EXPECT_STREQ(static_cast<const char *>(e[19].value.ptr), "hello");
  // The length 6 is "hello" plus its terminator.
  EXPECT_EQ(e[19].length, 6u);
  // buflen 4 copies "ab\0c" and then appends a NUL. The stored length stays 4.
  EXPECT_EQ(e[20].length, 4u);
  EXPECT_EQ(std::memcmp(e[20].value.ptr, "ab\0c", 4), 0);  // four bytes and a NUL
  EXPECT_EQ(static_cast<const char *>(e[20].value.ptr)[4], 0);
  EXPECT_STREQ(static_cast<const char *>(e[21].value.ptr), "xyz");
  EXPECT_STREQ(static_cast<const char *>(e[22].value.ptr), "abc");
  EXPECT_EQ(e[22].length, 3u);
  // cols = 2 keeps "wx" of "wxyz".
  EXPECT_STREQ(static_cast<const char *>(e[23].value.ptr), "wx");
  EXPECT_EQ(e[23].length, 2u);
  // bigtxtlen = 5 takes the first five bytes of "12345678".
  EXPECT_EQ(e[24].length, 5u);
  EXPECT_EQ(std::memcmp(e[24].value.ptr, "12345", 5), 0);
  EXPECT_EQ(e[25].value.fn, &some_function);
  EXPECT_EQ(e[29].value.u64, ub8);
  EXPECT_EQ(e[30].type, LSFEND);
  drop(l);

  // LSFORANUM reads the number's first byte.
  l = build(&st, LSFORANUM, static_cast<void *>(number), 3, LSFEND);
  // This code takes a pointer and an int length. The entry keeps the caller's pointer rather than
  // a copy, and the value read is the first byte, 0xC1.
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->entries[0].value.ptr, number);
  EXPECT_EQ(l->entries[0].length, 3u);
  EXPECT_EQ(val(l, 1), 0xC1);
  drop(l);
}

TEST_F(ArgList, ValuesPassedByPointerAreCopiedAtBuild) {
  int32_t v = 1;
  char text[] = "abc";
  int st = LSFST_OK;
  lsf_arglist *l = build(&st, LSFSB4, &v, LSFTXTP, text, LSFEND);
  ASSERT_NE(l, nullptr);
  // Changing the sources after the build must not reach the list.
  v = 2;
  text[0] = 'z';
  EXPECT_EQ(val(l, 1), 1);
  EXPECT_STREQ(static_cast<const char *>(l->entries[1].value.ptr), "abc");
  drop(l);
}

TEST_F(ArgList, ThirtyArgumentsBuildThirtyOneAreRefusedAndReleased) {
  int st = LSFST_OK;
  lsf_arglist *l = build_texts<30>(&st);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(lwsfdcnt(l), 30);
  drop(l);

  long before = counter_.live;
  // The first 30 text copies are made before the 31st is refused, so an unchanged count shows they
  // were freed.
  l = build_texts<31>(&st);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(st, LSFST_TOOMANY);
  EXPECT_EQ(counter_.live, before);
}

// A build that fails part-way releases the copies made before the failure.
TEST_F(ArgList, FailedBuildReleasesEarlierCopies) {
  int64_t neg = -1;
  struct Case {
    const char *what;
    int code;
    int status;
  };
  // LSFFLOAT is a stored code and is not accepted as input. Each code is followed by a 0 that is
  // never read.
  const Case cases[] = {{"code 18", 18, LSFST_BADTYPE},
                        {"code 42", 42, LSFST_BADTYPE},
                        {"code 16", LSFFLOAT, LSFST_BADTYPE},
                        {"code 38", LSFBAD, LSFST_BADTYPE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int st = LSFST_OK;
    // The two texts are copied before the bad code is met.
    EXPECT_EQ(build(&st, LSFTXTP, "one", LSFTXTP, "two", c.code, 0, LSFEND), nullptr);
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(counter_.live, base_);
  }
  int st = LSFST_OK;
  // A negative 64-bit length is refused for both big length codes.
  EXPECT_EQ(build(&st, LSFTXTP, "one", LSFBIGBUFLN, "x", &neg, LSFEND), nullptr);
  EXPECT_EQ(st, LSFST_NEGLEN);
  EXPECT_EQ(build(&st, LSFTXTP, "one", LSFBIGTXTLN, "x", &neg, LSFEND), nullptr);
  EXPECT_EQ(st, LSFST_NEGLEN);
  EXPECT_EQ(counter_.live, base_);
}

TEST_F(ArgList, ReaderReportsWhatItRead) {
  int32_t a = 1, b = 2;
  lsf_entry buf[4];
  int st = LSFST_OK, count = -1;
  auto read = [&](int max, ...) {
    va_list ap;
    va_start(ap, max);
    // Fills the caller's buffer with at most max entries. count receives the number of arguments
    // read. It returns 0 after storing LSFEND; otherwise it returns the code where it stopped.
    int r = lwsfdsev(&errs_, &env_, buf, &st, max, &count, ap);
    va_end(ap);
    return r;
  };
  EXPECT_EQ(read(4, LSFSB4, &a, LSFUB4, &b, LSFEND), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(buf[2].type, LSFEND);
  // With room for one entry, the end marker cannot be stored, so the result is that entry's code
  // instead of 0.
  EXPECT_EQ(read(1, LSFUB4, &b, LSFEND), LSFUB4);
  EXPECT_EQ(count, 1);
  // An unknown code is stored as LSFBAD at its place and is also returned.
  EXPECT_EQ(read(4, LSFSB4, &a, 18, LSFEND), LSFBAD);
  EXPECT_EQ(st, LSFST_BADTYPE);
  EXPECT_EQ(buf[1].type, LSFBAD);
}

TEST_F(ArgList, TextLengthCodes) {
  uint64_t ten = 10, zero = 0;
  int64_t szero = 0, big = 10;
  int st = LSFST_OK;
  // Expected outcomes: a length past the NUL is cut to 3 and terminated; a length of 0 gives a
  // null pointer, except that LSFBIGBUFLN gives a one-byte NUL copy; LSFBIGDPTXT is cut at the NUL
  // with no terminator; a null text gives no copy.
  lsf_arglist *l = build(&st, LSFTXTLN, "abc", &ten, LSFTXTLN, "abc", &zero, LSFBUFLN, "abc",
                         &zero, LSFBIGBUFLN, "abc", &szero, LSFBIGDPTXT, "abc", &big, LSFTXTDP,
                         "abc", &zero, LSFBIGTXTLN, static_cast<const char *>(nullptr), &szero,
                         LSFEND);
  ASSERT_NE(l, nullptr);
  const lsf_entry *e = l->entries;
  EXPECT_STREQ(static_cast<const char *>(e[0].value.ptr), "abc");
  EXPECT_EQ(e[0].length, 3u);
  EXPECT_EQ(e[1].value.ptr, nullptr);
  EXPECT_EQ(e[1].length, 0u);
  EXPECT_EQ(e[2].value.ptr, nullptr);
  ASSERT_NE(e[3].value.ptr, nullptr);  // one byte, the NUL
  EXPECT_EQ(static_cast<const char *>(e[3].value.ptr)[0], 0);
  EXPECT_EQ(e[3].length, 0u);
  EXPECT_EQ(e[4].length, 3u);  // cut at the NUL, no terminator kept
  EXPECT_EQ(std::memcmp(e[4].value.ptr, "abc", 3), 0);
  EXPECT_EQ(e[5].value.ptr, nullptr);
  EXPECT_EQ(e[6].type, LSFBIGTXTLN);  // no text: no copy, length 0
  EXPECT_EQ(e[6].value.ptr, nullptr);
  EXPECT_EQ(e[6].length, 0u);
  drop(l);
}

TEST_F(ArgList, InsertionPlacesTheArgument) {
  int32_t a = 1, b = 2, c = 3, x = 99;
  struct Case {
    int position;
    int becomes;
  };
  // Position 0 and position 1 both insert first. Positions 2 to 4 give that 1-based place. A
  // position past the end, or -1, appends.
  const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {9, 4}, {-1, 4}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.position);
    int st = LSFST_OK;
    lsf_arglist *l = build(&st, LSFSB4, &a, LSFSB4, &b, LSFSB4, &c, LSFEND);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(insert(l, k.position, &st, LSFTXTP, "new", LSFEND), l);
    ASSERT_EQ(lwsfdcnt(l), 4);
    EXPECT_EQ(l->entries[k.becomes - 1].type, LSFTXTP);
    EXPECT_STREQ(static_cast<const char *>(l->entries[k.becomes - 1].value.ptr), "new");
    int64_t rest[3];
    int j = 0;
    // The other three values must keep their order around the new entry.
    for (int i = 1; i <= 4; i++)
      if (i != k.becomes) rest[j++] = val(l, i);
    EXPECT_EQ(rest[0], 1);
    EXPECT_EQ(rest[1], 2);
    EXPECT_EQ(rest[2], 3);
    EXPECT_EQ(l->entries[4].type, LSFEND);
    drop(l);
  }
  int st = LSFST_OK;
  lsf_arglist *l = build(&st, LSFEND);
  // On an empty list, a position past the end appends.
  ASSERT_EQ(insert(l, 5, &st, LSFSB4, &x, LSFEND), l);
  EXPECT_EQ(lwsfdcnt(l), 1);
  EXPECT_EQ(val(l, 1), 99);
  drop(l);
}

TEST_F(ArgList, InsertionRefusals) {
  int32_t a = 1;
  int st = LSFST_OK;
  lsf_arglist *l = build(&st, LSFSB4, &a, LSFEND);
  ASSERT_NE(l, nullptr);
  // Kept so the test can show that refused insertions leave the entry array in place.
  lsf_entry *old = l->entries;

  st = LSFST_OK;
  // -1 means append, so only values below -1 are refused.
  EXPECT_EQ(insert(l, -2, &st, LSFSB4, &a, LSFEND), nullptr);
  EXPECT_EQ(st, LSFST_BADPOS);
  st = LSFST_OK;
  EXPECT_EQ(insert(l, 0, &st, LSFEND), nullptr);
  EXPECT_EQ(st, LSFST_ENDINSERT);
  st = LSFST_OK;
  EXPECT_EQ(insert(nullptr, 0, &st, LSFSB4, &a, LSFEND), nullptr);
  EXPECT_EQ(st, LSFST_NOLIST);
  st = LSFST_OK;
  EXPECT_EQ(insert(l, 0, &st, 42, LSFEND), nullptr);
  EXPECT_EQ(st, LSFST_BADTYPE);
  EXPECT_EQ(l->entries, old);
  EXPECT_EQ(lwsfdcnt(l), 1);
  drop(l);
}

TEST_F(ArgList, InsertionIntoAFullListKeepsIt) {
  int st = LSFST_OK;
  lsf_arglist *l = build_texts<30>(&st, "last");
  ASSERT_NE(l, nullptr);
  long before = counter_.live;
  // The copy of "extra" is freed again, and the 30 entries are left untouched.
  EXPECT_EQ(insert(l, 0, &st, LSFTXTP, "extra", LSFEND), nullptr);
  EXPECT_EQ(st, LSFST_TOOMANY);
  EXPECT_EQ(counter_.live, before);
  EXPECT_EQ(lwsfdcnt(l), 30);
  EXPECT_STREQ(static_cast<const char *>(l->entries[29].value.ptr), "last");
  drop(l);
}

TEST_F(ArgList, QueriesAndReleaseErrors) {
  int st = LSFST_OK;
  lsf_entry e{};
  // Argument numbers start at 1, so 0 is refused and yields 0.
  EXPECT_EQ(lwsfdval(&e, 0, &st), 0);
  EXPECT_EQ(st, LSFST_ARGZERO);

  st = LSFST_OK;
  // A null list gives -17 as well as the status.
  EXPECT_EQ(lwsfdrm(&errs_, &env_, nullptr, &st), -17);
  EXPECT_EQ(st, LSFST_NOLIST);

  e.type = 18;
  st = LSFST_OK;
  EXPECT_EQ(lwsfder(&errs_, &env_, &e, &st), LSFBAD);
  EXPECT_EQ(st, LSFST_BADTYPE);

  void *o1 = &e, *o2 = &e;
  st = LSFST_OK;
  // Both output pointers are cleared even though the call is refused.
  EXPECT_EQ(lwsfdg(&errs_, &env_, &o1, &o2, &st), LSFBAD);
  EXPECT_EQ(st, LSFST_UNSUPPORTED);
  EXPECT_EQ(o1, nullptr);
  EXPECT_EQ(o2, nullptr);
  EXPECT_EQ(lwsfdcnt(nullptr), 0);
}

TEST_F(ArgList, ListLockAndUnlock) {
  int st = LSFST_OK;
  lsf_arglist *l = build(&st, LSFEND);
  ASSERT_NE(l, nullptr);
  // A null first argument is accepted by both calls, which return 0.
  EXPECT_EQ(lwsfdal(nullptr, l), 0);
  EXPECT_EQ(lwsfdrl(nullptr, l), 0);
  drop(l);
}

TEST_F(ArgList, Utf16TextsArriveAsUtf8) {
  // "hé" and U+1F600 as a surrogate pair, in host order, ending with a
  // two-byte NUL.
  const uint16_t text[] = {u'h', 0x00E9, 0xD83D, 0xDE00, 0};
  // With utf16 set, LSFTXTP reads 16-bit units up to a zero unit and stores UTF-8. The length 8 is
  // h (1 byte) + é (2) + the pair (4) + NUL (1).
  env_.utf16 = 1;
  int st = LSFST_OK;
  lsf_arglist *l = build(&st, LSFTXTP, text, LSFEND);
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(static_cast<const char *>(l->entries[0].value.ptr), "h\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(l->entries[0].length, 8u);
  drop(l);
}

TEST_F(ArgList, Utf16LoneSurrogatesBecomeTheReplacement) {
  struct Case {
    std::vector<uint16_t> units;  // without the ending NUL
    const char *utf8;
  };
  // Unpaired surrogates become U+FFFD (EF BF BD). The last case tests the encoding boundaries:
  // 0x7FF takes two bytes, 0x800 and 0xFFFF take three each.
  const Case cases[] = {
      {{0xD83D, u'a'}, "\xEF\xBF\xBD" "a"},         // high surrogate, no low one
      {{u'a', 0xDE00}, "a\xEF\xBF\xBD"},             // low surrogate alone
      {{0xD83D}, "\xEF\xBF\xBD"},                    // high surrogate at the end
      {{0x07FF, 0x0800, 0xFFFF}, "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  env_.utf16 = 1;
  for (const Case &c : cases) {
    std::vector<uint16_t> text = c.units;
    text.push_back(0);
    int st = LSFST_OK;
    lsf_arglist *l = build(&st, LSFTXTP, text.data(), LSFEND);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(static_cast<const char *>(l->entries[0].value.ptr), c.utf8);
    // The length includes the terminator.
    EXPECT_EQ(l->entries[0].length, std::strlen(c.utf8) + 1);
    drop(l);
  }
}

// Counts bytes up to a zero 16-bit unit and ignores zero bytes inside a unit. In two, the units
// 'a' and 0 ahead of the zero unit give 4.
TEST(Lxsulen, CountsBytesBeforeTheTwoByteNul) {
  const unsigned char empty[] = {0, 0};
  const unsigned char two[] = {'a', 0, 0, 'b', 0, 0};  // a zero byte inside a unit
  EXPECT_EQ(lxsulen(empty), 0u);
  EXPECT_EQ(lxsulen(two), 4u);
}

}  // namespace
