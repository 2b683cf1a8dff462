// msbw as a user runs it: a text form it cannot read or take is refused
// with the file, the line and the reason (exit 1), an endless input after at
// most a limit's worth of bytes, and a refusal or a failed write leaves no
// message file, empty or partial, behind; what it takes gives the bytes of
// the writer library.
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msbw.h"
#include "shell.h"
#include "temp_dir.h"
#include "text_file.h"
#include "tool_checks.h"

using namespace std::string_literals;

namespace {

const std::string kEarlier = "an earlier message file";

// The bytes the library builds from a text form (empty, with a failure, when
// it refuses the form): what the program must write for it.
std::string built_from(const std::string &text) {
  msbw::Desc d;
  std::vector<uint8_t> bytes;
  std::string err;
  if (!msbw::parse(text, d, err) || !msbw::build(d, bytes, err)) {
    ADD_FAILURE() << "the library refuses the text form: " << err;
    return "";
  }
  return std::string(bytes.begin(), bytes.end());
}

class Msbw : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string path(const std::string &rel) const { return dir_.path() + "/" + rel; }
  // msbw with args, outside any NLS installation (the built-in set only).
  ShellRun msbw(const std::string &args, const std::string &env = "") {
    return shell_run("env -u ZUR_NLS10 -u VIRUZE_HOME " + env + " " + shell_quote(MSBW) + " " +
                     args);
  }
  // The names in the test's folder.
  std::set<std::string> names() const {
    std::set<std::string> n;
    for (const auto &file : folder_files(dir_.path())) n.insert(file.first);
    return n;
  }
  TempDir dir_;
};

// Each text form is refused at its line with its reason; the message file
// that was there stays as it was and nothing else is left.
TEST_F(Msbw, RefusesWhatItCannotTake) {
  const std::string long_name(LMSF_NAMEMAX, 'A');
  const std::string long_text(msbw::kMaxText + 1, 'x');
  const std::string long_line(msbw::kMaxLine + 1, '#');
  const struct {
    std::string form;
    int line;
    std::string why;
  } cases[] = {
      {"version -5\n", 1, "version takes a whole number from 0 to 2 (readers refuse a later one)"},
      {"version 3\n", 1, "version takes a whole number from 0 to 2 (readers refuse a later one)"},
      {"version 2 2\n", 1, "version takes a whole number from 0 to 2 (readers refuse a later one)"},
      {"version\n", 1, "version takes a whole number from 0 to 2 (readers refuse a later one)"},
      {"version 2\nversion 2\n", 2, "version given again (first at line 1)"},
      {"charset\n", 1, "charset takes one name"},
      {"charset US7ASCII WE8ISO8859P1\n", 1, "charset takes one name"},
      {"charset " + long_name + "\n", 1, "charset name longer than 51 bytes"},
      {"# a\ncharset US7ASCII\ncharset us7ascii\n", 3, "charset given again (first at line 2)"},
      {"charset NOSUCHSET\nmsg 1 : a\n", 1,
       "charset NOSUCHSET: not a character set of the NLS installation (ZUR_NLS10, else "
       "VIRUZE_HOME/nls/data, else the built-in set)"},
      {"msg 5x : a\n", 1, "the number is not a whole number from 1 to 65535"},
      {"msg 0 : a\n", 1, "the number is not a whole number from 1 to 65535"},
      {"msg 65536 : a\n", 1, "the number is not a whole number from 1 to 65535"},
      {"msg -1 : a\n", 1, "the number is not a whole number from 1 to 65535"},
      {"msg +5 : a\n", 1, "the number is not a whole number from 1 to 65535"},
      {"msg : a\n", 1, "the number is not a whole number from 1 to 65535"},
      {"msg 5 7x : a\n", 1, "the attribute is not a whole number from 0 to 65535"},
      {"msg 5 65536 : a\n", 1, "the attribute is not a whole number from 0 to 65535"},
      {"cmt 5 1 2 : a\n", 1, "the attribute is not a whole number from 0 to 65535"},
      {"msg 5 a\n", 1, "no \": \" before the text"},
      {"msg 5 : a\\x4g\n", 1, "bad escape (\\n, \\t, \\\\ or \\xHH)"},
      {"msg 5 : a\\q\n", 1, "bad escape (\\n, \\t, \\\\ or \\xHH)"},
      {"msg 5 : " + long_text + "\n", 1, "text longer than 498 bytes (what a block holds)"},
      {"msg 5 : a\nmsg 5 : b\n", 2, "message 5 given again (first at line 1)"},
      {"cmt 5 : a\n# b\ncmt 5 : c\n", 3, "comment 5 given again (first at line 1)"},
      {"message 5 : a\n", 1, "unknown statement message (charset, version, msg or cmt)"},
      {"msg 1 : a\nmsg 2 : b\0c\n"s, 2, "a NUL byte (not a text file)"},
      {"msg 1 : a\n" + long_line + "\n", 2, "line longer than 4096 bytes (the limit of a line)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.form.substr(0, 60));
    const std::string form = dir_.write("form.txt", c.form, 0644);
    const std::string out = dir_.write("out.msb", kEarlier, 0644);
    ShellRun r = msbw(shell_quote(form) + " " + shell_quote(out));
    EXPECT_EQ(r.status, kToolRefused);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "msbw: " + form + ":" + std::to_string(c.line) + ": " + c.why + "\n");
    EXPECT_EQ(read_file(out), kEarlier);
    EXPECT_EQ(names(), (std::set<std::string>{"form.txt", "out.msb"}));
  }
}

// A file that cannot be read as text is refused with the system's reason.
TEST_F(Msbw, RefusesWhatItCannotRead) {
  const std::string folder = path("folder");
  mkdir(folder.c_str(), 0755);
  const struct {
    std::string input, err;
  } cases[] = {
      {folder, "msbw: " + folder + ": Is a directory\n"},
      {path("absent.txt"), "msbw: " + path("absent.txt") + ": No such file or directory\n"},
      {"/dev/zero", "msbw: /dev/zero:1: a NUL byte (not a text file)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    ShellRun r = msbw(shell_quote(c.input) + " " + shell_quote(path("out.msb")));
    EXPECT_EQ(r.status, kToolRefused);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(names(), std::set<std::string>{"folder"});
  }
}

// A line or a file over the limit ends the reading there.
TEST_F(Msbw, StopsReadingAtTheLimits) {
  expect_stops_at_the_limits("msbw",
                             "env -u ZUR_NLS10 -u VIRUZE_HOME " + shell_quote(MSBW) +
                                 " /dev/stdin " + shell_quote(path("out.msb")),
                             4096, 67108864);
  EXPECT_TRUE(names().empty());
}

// A message file that cannot be written is named with the system's reason;
// one written short (here: over the file-size limit, a write error rather
// than SIGXFSZ ending the tool) is not left behind, and the earlier file
// stays.
TEST_F(Msbw, OutputWholeOrNotAtAll) {
  const std::string form = dir_.write("form.txt", "msg 1 : one\n", 0644);
  const std::string folder = path("folder");
  mkdir(folder.c_str(), 0755);
  const struct {
    std::string out, before, err;
  } cases[] = {
      {path("absent/out.msb"), "",
       "msbw: cannot write " + path("absent/out.msb") + ": No such file or directory\n"},
      {folder, "", "msbw: cannot write " + folder + ": Is a directory\n"},
      // 512 bytes at most, less than a message file's four blocks
      {path("out.msb"), "ulimit -f 1;",
       "msbw: cannot write " + path("out.msb") + ": File too large\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out);
    dir_.write("out.msb", kEarlier, 0644);
    ShellRun r = shell_run(c.before + " " + shell_quote(MSBW) + " " + shell_quote(form) + " " +
                           shell_quote(c.out));
    EXPECT_EQ(r.status, kToolRefused);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(path("out.msb")), kEarlier);
    EXPECT_EQ(names(), (std::set<std::string>{"folder", "form.txt", "out.msb"}));
  }
}

// What it takes, the edges included, gives the library's bytes; the kit's
// own message texts among them.
TEST_F(Msbw, WritesTheLibrarysBytes) {
  const std::string edges =
      "# every statement and escape\n"
      "charset us7ascii\n"
      "version 0\n"
      "  msg 7 3 : a\\x41\\tb\\\\c: d \\n\n"
      "msg 8 :\n"
      "msg 9 0: ends in a backslash\\\n"
      "\tcmt 7 65535 : the comment of 7\n"
      "msg 65535 : " +
      std::string(msbw::kMaxText, 'z') + "\n";
  std::vector<std::string> forms = {dir_.write("edges.txt", edges, 0644)};
  for (const char *facility : {"lem", "lsf", "vuv"})
    forms.push_back(std::string(QEN_SOURCE_DIR) + "/tools/msb/mesg/" + facility + "us.txt");
  for (const std::string &form : forms) {
    SCOPED_TRACE(form);
    ShellRun r = msbw(shell_quote(form) + " " + shell_quote(path("out.msb")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string written = read_file(path("out.msb"));
    EXPECT_EQ(written, built_from(read_file(form)));
    // The escapes as the text's bytes.
    if (form == forms[0]) {
      EXPECT_NE(written.find("aA\tb\\c: d \n"), std::string::npos);
    }
  }
}

// A text form written with "\r\n" line ends reads as the same form with
// "\n" (the last line's end a lone '\r' here): no text takes the '\r', the
// statements that take a number or a name take theirs, and a refusal names
// its line without one.
TEST_F(Msbw, CarriageReturnLineEnds) {
  const std::string lf =
      "# every statement\ncharset US7ASCII\nversion 2\nmsg 1 : one\nmsg 2 3 :\n"
      "cmt 1 4 : why\nmsg 5 : a\\x0d\nmsg 6 : last";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string form = dir_.write("form.txt", crlf + "\r", 0644);
  ShellRun r = msbw(shell_quote(form) + " " + shell_quote(path("out.msb")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read_file(path("out.msb")), built_from(lf));

  const std::string refused = dir_.write("refused.txt", "msg 1 : one\r\nversion 3\r\n", 0644);
  r = msbw(shell_quote(refused) + " " + shell_quote(path("out.msb")));
  EXPECT_EQ(r.status, kToolRefused);
  EXPECT_EQ(r.err, "msbw: " + refused +
                       ":2: version takes a whole number from 0 to 2 (readers refuse a later one)\n");
}

// A character set is known when the NLS installation has it: one written by
// nlsobjw and named by ZUR_NLS10 makes WE8ISO8859P1 known.
TEST_F(Msbw, CharacterSetsOfTheInstallation) {
  const std::string nls = path("nls");
  mkdir(nls.c_str(), 0755);
  const std::string desc = dir_.write(
      "nls.txt",
      "language 1 AMERICAN\nterritory 1 AMERICA\ncharset 1 US7ASCII\ncharset 31 WE8ISO8859P1\n",
      0644);
  ShellRun r = shell_run(shell_quote(NLSOBJW) + " " + shell_quote(desc) + " " + shell_quote(nls));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string form = dir_.write("form.txt", "charset WE8ISO8859P1\nmsg 1 : eins\n", 0644);
  const std::string out = shell_quote(form) + " " + shell_quote(path("out.msb"));
  r = msbw(out);
  EXPECT_EQ(r.status, kToolRefused);
  EXPECT_NE(r.err.find(":1: charset WE8ISO8859P1: not a character set"), std::string::npos)
      << r.err;
  r = msbw(out, "ZUR_NLS10=" + shell_quote(nls));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // the coded name: w e 8 i s o 8 8 5 9 p 1 as the alphabet a-z 0-9 $ _
  // numbers them from 1
  const std::string coded = {23, 5, 35, 9, 19, 15, 35, 35, 32, 36, 16, 28, 0};
  EXPECT_EQ(read_file(path("out.msb")).rfind(coded, 0), 0u);
}

TEST_F(Msbw, HelpDescribesTheTextForm) {
  ShellRun r = msbw("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("usage: msbw <text form> <message file>\n", 0), 0u) << r.out;
  for (const char *word :
       {"charset NAME", "version N", "format version, 0 to 2", "msg NUMBER [ATTRIBUTE] : TEXT",
        "cmt NUMBER [ATTRIBUTE] : TEXT", "\\n, \\t, \\\\ and \\xHH", "at most 498 bytes",
        "at most 4096 bytes", "67108864 bytes", "2 for bad usage"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  for (const char *args : {"", "one", "one two three"}) {
    SCOPED_TRACE(args);
    r = msbw(args);
    EXPECT_EQ(r.status, kToolUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: msbw <text form> <message file>\n");
  }
}

}  // namespace
