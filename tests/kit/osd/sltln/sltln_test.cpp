// Logical name translation, the VIRUZE_PATH search and path composition.
// The search list is cached in the client library's data words; every test
// starts from an empty cache.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sltln.h"
#include "temp_dir.h"
#include "vzclient.h"

namespace {

// The "?" marker expands to this value. Its 15 characters are why the table's "?" case fails with
// a 14-byte buffer and fits exactly with a 15-byte one.
constexpr char kHome[] = "/u01/app/viruze";

// The search list and its loaded flag persist for the whole process. Clearing both makes the next
// sslpath read VIRUZE_PATH again, so no test sees a list cached by an earlier one.
void reset_path_cache() {
  free(slorpath);
  slorpath = nullptr;
  slphinit = 0;
}

struct Result {
  int32_t code;
  std::string out;  // the buffer up to its terminator
  size_t len;
  intptr_t detail0;
};

// Runs sltln over src with a guarded output buffer of dstlen + 1 bytes.
Result translate(const std::string &src, size_t dstlen) {
  sl_status st;
  // The 0x55 fill makes any status field the call leaves unset show up as non-zero. ExpansionTable
  // relies on this to prove that detail[0] is cleared on success.
  memset(&st, 0x55, sizeof st);
  // The first dstlen + 1 bytes hold the output and its terminator. Eight more '#' guard bytes
  // follow, and the loop below checks that none of them changed.
  std::vector<char> buf(dstlen + 1 + 8, '#');
  // The odd preset shows whether sltln wrote len. Every failing case in the table expects it reset
  // to 0.
  size_t len = 12345;
  sltln(&st, src.data(), src.size(), buf.data(), dstlen, &len);
  for (size_t i = dstlen + 1; i < buf.size(); ++i)
    EXPECT_EQ(buf[i], '#') << "written past the buffer for " << src;
  EXPECT_EQ(memchr(buf.data(), '\0', dstlen + 1) != nullptr, true) << "unterminated for " << src;
  // The output is taken up to the first NUL, so for the source "ab\0" the output is "ab" while len
  // reports 3.
  return {st.code, std::string(buf.data()), len, st.detail[0]};
}

class Sltln : public ::testing::Test {
 protected:
  // VIRUZE_HOME feeds "?" and VIRUZE_SID feeds "@". The QTLN variables cover set, empty and long
  // "$" references. The unset names and the cleared VIRUZE_PATH give the failing and no-search
  // cases.
  void SetUp() override {
    reset_path_cache();
    setenv("VIRUZE_HOME", kHome, 1);
    setenv("VIRUZE_SID", "vzdb", 1);
    unsetenv("VIRUZE_PATH");
    setenv("QTLN_V", "val", 1);
    setenv("QTLN_EMPTY", "", 1);
    setenv("QTLNL", "abcdefgh", 1);
    unsetenv("QTLN_UNSET");
    unsetenv("RIVEVAV_TRC");
  }
  void TearDown() override { reset_path_cache(); }
};

TEST_F(Sltln, ExpansionTable) {
  const std::string home = kHome;
  // With the 32-character name the reference is refused. The 31-character name is still resolved.
  const std::string name32(32, 'N');
  setenv(name32.c_str(), "x", 1);
  const std::string name31(31, 'M');
  setenv(name31.c_str(), "y", 1);
  struct Case {
    std::string src;
    size_t dstlen;
    int32_t code;
    std::string out;
    size_t len;
  } cases[] = {
      {"?/dbs", 512, 0, home + "/dbs", home.size() + 4},
      {"x?y@z", 512, 0, "x" + home + "yvzdbz", home.size() + 7},
      {"\\?", 512, 0, "?", 1},
      {"a\\@b\\\\", 512, 0, "a@b\\", 4},
      {"tail\\", 512, 0, "tail\\", 5},  // a final backslash stays
      {"$QTLN_V/x", 512, 0, "val/x", 5},
      {"$QTLN_V", 512, 0, "val", 3},
      {"$QTLN_V.log", 512, 0, "val.log", 7},
      {"${QTLN_V}x", 512, 0, "valx", 4},
      {"a${QTLN_V}${QTLN_V}b", 512, 0, "avalvalb", 8},
      {"$QTLN_V?", 512, 0, "val" + home, 3 + home.size()},  // "?" ends the name
      {"$QTLN_V$QTLN_V", 512, 0, "valval", 6},
      {"x}y", 512, 0, "x}y", 3},        // "}" without an open brace
      {"${QTLN_V", 512, 0, "${QTLN_V", 8},  // never closed: kept as written
      {"ab", 512, 0, "ab", 2},
      {std::string("ab\0", 3), 512, 0, "ab", 3},  // a final NUL is ordinary
      {"$" + name31, 512, 0, "y", 1},
      // Unset, empty and unnamed references: the rest of the source stays.
      {"${RIVEVAV_TRC}", 512, SLTLN_ERR_VAR, "${RIVEVAV_TRC}", 0},
      {"a/$QTLN_UNSET/b?", 512, SLTLN_ERR_VAR, "a/$QTLN_UNSET/b?", 0},
      {"a$QTLN_EMPTY", 512, SLTLN_ERR_VAR, "a$QTLN_EMPTY", 0},
      {"a$", 512, SLTLN_ERR_VAR, "a$", 0},
      {"$/x", 512, SLTLN_ERR_VAR, "$/x", 0},
      {"$" + name32, 512, SLTLN_ERR_VAR, "$" + name32, 0},
      {"${" + name32 + "}", 512, SLTLN_ERR_VAR, "${" + name32 + "}", 0},
      // A value that does not fit the rest of the buffer: 7217, the rest of
      // the source cut at the end of the buffer.
      {"ab?cdef", 5, SLTLN_ERR_VAR, "ab?cd", 0},
      {"?", 14, SLTLN_ERR_VAR, "?", 0},
      // Plain characters (a reference's name included) that do not fit: 7204,
      // the output so far.
      {"abcdef", 4, SLTLN_ERR_FULL, "abcd", 0},
      {"$QTLN_V", 2, SLTLN_ERR_FULL, "$Q", 0},
      {"$QTLNL/", 8, SLTLN_ERR_FULL, "abcdefgh", 0},  // the value fits, "/" not
      {"$QTLNL", 8, 0, "abcdefgh", 8},                // exactly fits
      {"?", 15, 0, home, 15},
      // A NUL before the last character.
      {std::string("a\0b", 3), 512, SLTLN_ERR_BADARG, "a", 0},
      {std::string("a\\\0b", 4), 512, SLTLN_ERR_BADARG, "a", 0},
  };
  // Worked example: "x?y@z" becomes "x" + 15 home characters + "y" + "vzdb" + "z", which is 22
  // characters, or home.size() + 7.
  for (const Case &c : cases) {
    Result r = translate(c.src, c.dstlen);
    EXPECT_EQ(r.code, c.code) << c.src;
    EXPECT_EQ(r.out, c.out) << c.src;
    EXPECT_EQ(r.len, c.len) << c.src;
    // A full buffer reports the buffer length in detail[0]. A success must leave it zero. An
    // unresolved reference's detail is not checked.
    if (c.code == SLTLN_ERR_FULL) {
      EXPECT_EQ(r.detail0, static_cast<intptr_t>(c.dstlen)) << c.src;
    } else if (c.code == 0) {
      EXPECT_EQ(r.detail0, 0) << "status cleared on entry: " << c.src;
    }
  }
}

// An empty VIRUZE_HOME counts as unset, so "?" stays in the output and the call fails with the
// reference error.
TEST_F(Sltln, EmptyHomeIsUnset) {
  setenv("VIRUZE_HOME", "", 1);
  Result r = translate("?", 512);
  EXPECT_EQ(r.code, SLTLN_ERR_VAR);
  EXPECT_EQ(r.out, "?");
  unsetenv("VIRUZE_HOME");
  r = translate("?/dbs", 512);
  EXPECT_EQ(r.code, SLTLN_ERR_VAR);
  EXPECT_EQ(r.out, "?/dbs");
  EXPECT_EQ(r.len, 0u);
}

TEST_F(Sltln, BadArguments) {
  sl_status st;
  char buf[16];
  size_t len = 7;
  // Each call in this test leaves exactly one argument null or zero. The first call also shows
  // that len is reset to 0 on refusal.
  sltln(&st, nullptr, 1, buf, 8, &len);
  EXPECT_EQ(st.code, SLTLN_ERR_BADARG);
  EXPECT_EQ(len, 0u);
  sltln(&st, "a", 1, nullptr, 8, &len);
  EXPECT_EQ(st.code, SLTLN_ERR_BADARG);
  sltln(&st, "a", 0, buf, 8, &len);
  EXPECT_EQ(st.code, SLTLN_ERR_BADARG);
  sltln(&st, "a", 1, buf, 0, &len);
  EXPECT_EQ(st.code, SLTLN_ERR_BADARG);
  sltln(&st, "a", 1, buf, 8, nullptr);
  EXPECT_EQ(st.code, SLTLN_ERR_BADARG);
}

TEST_F(Sltln, RelativeResultSearchedAlongViruzePath) {
  TempDir t;
  ASSERT_FALSE(t.path().empty());
  t.write("b/vzdb", "");
  setenv("VIRUZE_PATH", (t.path() + "/a:" + t.path() + "/b").c_str(), 1);
  // "@" expands to the relative name "vzdb". It is looked up in entry a, then entry b, and only b
  // holds it, so the full path comes back.
  Result r = translate("@", 512);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, t.path() + "/b/vzdb");
  EXPECT_EQ(r.len, r.out.size());

  // A relative name that no entry holds still succeeds and is returned as written.
  r = translate("vzdb2", 512);  // no such file anywhere: unchanged
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "vzdb2");
  EXPECT_EQ(r.len, 5u);

  r = translate("?/dbs", 512);  // absolute: never searched
  EXPECT_EQ(r.out, std::string(kHome) + "/dbs");
}

TEST_F(Sltln, NoSearchAfterFailedExpansion) {
  TempDir t;
  // A file literally named "?" exists in the search directory, so the search would succeed if it
  // ran on the unexpanded text.
  t.write("a/?", "");
  setenv("VIRUZE_PATH", (t.path() + "/a").c_str(), 1);
  unsetenv("VIRUZE_HOME");
  Result r = translate("?", 512);
  EXPECT_EQ(r.code, SLTLN_ERR_VAR);
  EXPECT_EQ(r.out, "?");
  // slphinit stays 0 because the failed expansion returned before the search list was ever loaded.
  EXPECT_EQ(slphinit, 0) << "the path search did not run";
}

// --- the search itself ----------------------------------------------------

struct Search {
  int32_t code;
  std::string name;
  size_t len;
  intptr_t detail0, detail1;
};

// The 600 spare zero bytes give room past dstlen. len is preset to 99 so that cases which leave
// the name alone show an untouched len.
Search search_cached(const std::string &name, size_t dstlen) {
  sl_status st{};
  std::vector<char> buf(dstlen + 600, '\0');
  memcpy(buf.data(), name.c_str(), name.size() + 1);
  size_t len = 99;
  sslpath(&st, "VIRUZE_PATH", buf.data(), dstlen, &len);
  return {st.code, std::string(buf.data()), len, st.detail[0], st.detail[1]};
}

// Slpath reuses Sltln's environment and its cache reset.
class Slpath : public Sltln {};

TEST_F(Slpath, EntriesInOrderEmptyEntryIsCurrentDirectory) {
  TempDir t;
  t.write("b/f", "");
  t.write("c/f", "");
  t.write("f", "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Moving into the temporary directory lets an empty list entry, which stands for the current
  // directory, find "f".
  ASSERT_EQ(chdir(t.path().c_str()), 0);

  struct Case {
    std::string list;
    int32_t code;
    std::string name;
    size_t len;
  } cases[] = {
      {"/nonexistent:" + t.path() + "/b:" + t.path() + "/c", 0, t.path() + "/b/f", 0},
      {t.path() + "/c:" + t.path() + "/b", 0, t.path() + "/c/f", 0},
      {"/nonexistent::" + t.path() + "/b", 0, "f", 1},  // empty entry between colons
      {":" + t.path() + "/b", 0, "f", 1},              // empty entry at the start
      {"/nonexistent:", 0, "f", 99},                   // a final colon adds nothing
      {"/nonexistent", 0, "f", 99},
      {"", 0, "f", 99},
  };
  for (const Case &c : cases) {
    reset_path_cache();
    setenv("VIRUZE_PATH", c.list.c_str(), 1);
    Search s = search_cached("f", 512);
    // A table len of 0 means "the expected name's length". Cases that find nothing keep the preset
    // 99, and a find through the current directory gives 1.
    size_t len = c.len == 0 ? c.name.size() : c.len;
    EXPECT_EQ(s.code, c.code) << c.list;
    EXPECT_EQ(s.name, c.name) << c.list;
    EXPECT_EQ(s.len, len) << c.list;
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(Slpath, ListReadOnceThenCached) {
  TempDir t;
  t.write("b/f", "");
  setenv("VIRUZE_PATH", (t.path() + "/a").c_str(), 1);
  Search s = search_cached("f", 512);
  EXPECT_EQ(s.name, "f");
  // After the first call the list is cached, so the later change of VIRUZE_PATH below is ignored
  // by sslpath.
  EXPECT_EQ(slphinit, 1);
  setenv("VIRUZE_PATH", (t.path() + "/b").c_str(), 1);
  s = search_cached("f", 512);
  EXPECT_EQ(s.name, "f") << "a later change of VIRUZE_PATH is not seen";

  // sslpath2 reads the variable at every call.
  sl_status st{};
  char name[600] = "f";
  size_t len = 1;
  sslpath2(&st, "VIRUZE_PATH", name, sizeof name, &len);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(std::string(name), t.path() + "/b/f");
  EXPECT_EQ(len, strlen(name));
}

TEST_F(Slpath, AbsoluteNameAndUnsetVariableUnchanged) {
  TempDir t;
  t.write("b/f", "");
  setenv("VIRUZE_PATH", (t.path() + "/b").c_str(), 1);
  // A name starting with "/" is not searched. Neither the name nor len is written, so len keeps
  // 99.
  Search s = search_cached("/f", 512);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.name, "/f");
  EXPECT_EQ(s.len, 99u);

  sl_status st;
  st.code = 77;
  char name[16] = "f";
  size_t len = 42;
  // An unset list variable sets the status code to 0 but leaves the name and len as they were.
  sslpath2(&st, "QTLN_UNSET", name, sizeof name, &len);
  EXPECT_EQ(st.code, 0);
  EXPECT_STREQ(name, "f");
  EXPECT_EQ(len, 42u);
}

TEST_F(Slpath, FoundPathTooLongAndCandidateTooLong) {
  TempDir t;
  t.write("b/f", "");
  setenv("VIRUZE_PATH", (t.path() + "/b").c_str(), 1);
  const std::string found = t.path() + "/b/f";
  // The found path needs room for its terminator. A dstlen equal to its length fails, with both
  // detail words carrying that length, and the name is left unchanged.
  Search s = search_cached("f", found.size());  // must be below dstlen
  EXPECT_EQ(s.code, SLPATH_ERR_FOUNDLONG);
  EXPECT_EQ(s.name, "f");
  EXPECT_EQ(s.len, 0u);
  EXPECT_EQ(s.detail0, static_cast<intptr_t>(found.size()));
  EXPECT_EQ(s.detail1, static_cast<intptr_t>(found.size()));
  s = search_cached("f", found.size() + 1);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.name, found);

  // A candidate that does not fit 512 bytes stops the search.
  reset_path_cache();
  // The first entry plus "/" plus the name gives 300 + 1 + 210 = 511 characters and a terminator,
  // exactly 512. With a 211-character name it is 513, so composition fails before the second entry
  // is tried.
  setenv("VIRUZE_PATH", (std::string(300, 'd') + ":" + t.path() + "/b").c_str(), 1);
  s = search_cached(std::string(210, 'n'), 1024);
  EXPECT_EQ(s.code, 0) << "300 + 1 + 210 characters and the terminator fit 512 bytes";
  reset_path_cache();
  s = search_cached(std::string(211, 'n'), 1024);
  EXPECT_EQ(s.code, SLPATH_ERR_COMPOSE);
  EXPECT_EQ(s.len, 0u);
  reset_path_cache();
  // A single entry of 600 characters can never be composed, whatever the name.
  setenv("VIRUZE_PATH", std::string(600, 'd').c_str(), 1);
  s = search_cached("f", 1024);
  EXPECT_EQ(s.code, SLPATH_ERR_COMPOSE);
}

// --- composition ----------------------------------------------------------

TEST(Slgfn, CompositionTable) {
  // From the table: a "/" is added only when dir lacks one, and a "." is added only before a
  // non-empty extension. A null dir or ext counts as empty, and a null name is refused.
  struct Case {
    const char *dir, *name, *ext;
    size_t dstlen;
    int32_t code;
    std::string out;
  } cases[] = {
      {"/d/", "f", "", 64, 0, "/d/f"},
      {"", "f", "", 64, 0, "f"},
      {nullptr, "f", nullptr, 64, 0, "f"},
      {"/d", "f", "log", 64, 0, "/d/f.log"},
      {"/", "f", "x", 64, 0, "/f.x"},
      {"d", "", "", 64, 0, "d/"},
      {"/d", "f", "log", 9, 0, "/d/f.log"},  // exactly fits with its terminator
      {"/d", "f", "log", 8, SLPATH_ERR_COMPOSE, "untouched"},
      {"", "", "", 1, 0, ""},
      {"/d", nullptr, "", 64, SLTLN_ERR_BADARG, "untouched"},
  };
  for (const Case &c : cases) {
    sl_status st;
    memset(&st, 0x55, sizeof st);
    char buf[80];
    strcpy(buf, "untouched");
    slgfn(&st, c.dir, c.name, c.ext, "ignored", buf, c.dstlen);
    EXPECT_EQ(st.code, c.code) << c.out;
    EXPECT_EQ(std::string(buf), c.out);
    // oserr was filled with 0x55 beforehand. Seeing it zero in every case, failures included,
    // shows that slgfn clears the whole status record on entry.
    EXPECT_EQ(st.oserr, 0) << "whole record cleared";
  }
}

}  // namespace
