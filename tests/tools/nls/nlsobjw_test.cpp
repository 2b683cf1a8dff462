// nlsobjw as a user runs it: a description (or a mapping file it names) that
// it cannot read or take is refused with the file, the line and the reason
// (exit 1), an endless input after at most a limit's worth of bytes, and a
// refusal or a failed write leaves OUTDIR as it was; what it takes gives the
// files of the writer library.
#include <sys/stat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "lxf.h"
#include "nlsobjw.h"
#include "shell.h"
#include "temp_dir.h"
#include "text_file.h"
#include "tool_checks.h"

using namespace std::string_literals;

namespace {

// What lx1boot.nlb holds before each refused or failed run. Finding it unchanged afterwards shows
// the run neither overwrote nor removed the earlier installation.
const std::string kEarlier = "an earlier boot file";

// Gives each test a fresh temporary folder with an empty "out" subfolder to use as OUTDIR. Every
// run goes through the shell, so a test can put a command such as a ulimit ahead of the tool.
class Nlsobjw : public ::testing::Test {
 protected:
  // The ASSERT stops the test if the temporary folder could not be made, since every path below
  // would then hang off an empty string.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    out_ = dir_.path() + "/out";
    mkdir(out_.c_str(), 0755);
  }
  std::string path(const std::string &rel) const { return dir_.path() + "/" + rel; }
  // The before text goes on the same shell line ahead of the tool, so "ulimit -f 1;" limits only
  // this run. With the default empty text, the leading space is ignored by the shell.
  ShellRun nlsobjw(const std::string &args, const std::string &before = "") {
    return shell_run(before + " " + shell_quote(NLSOBJW) + " " + args);
  }
  TempDir dir_;
  std::string out_;
};

// Each description is refused at its line with its reason; OUTDIR keeps the
// file it had and gets nothing.
TEST_F(Nlsobjw, RefusesWhatItCannotTake) {
  dir_.write("good.map", "0x41 0x41\n", 0644);
  dir_.write("bad.map", "# ok\n0x41 0x41 # A\n0x 0x42\n", 0644);
  dir_.write("far.map", "0x41 0x110000\n", 0644);
  dir_.write("long.map", "0x4142434445 0x41\n", 0644);
  dir_.write("odd.map", "0x414 0x41\n", 0644);
  dir_.write("junk.map", "0x41 0x4g\n", 0644);
  const std::string mapline = "not \"0xBYTES 0xCODEPOINT\" (1 to 4 bytes, a code point to 0x10FFFF)";
  const std::string long_line(nlsw::kMaxLine + 1, '#');
  const struct {
    std::string desc;
    int line;
    std::string why;
  } cases[] = {
      {"boot 7\n", 1, "boot 7 is not a whole number from 1 to 2"},
      {"boot 1\nboot 2\n", 2, "boot given again (first at line 1)"},
      {"order sideways\n", 1, "order is big, little or host, not sideways"},
      {"order\n", 1, "order takes 1 word before its keys, not 0"},
      {"names ascii\nnames ebcdic\n", 2, "names given again (first at line 1)"},
      {"names latin\n", 1, "names is ascii or ebcdic, not latin"},
      {"bootmagic 256\n", 1, "bootmagic 256 is not a whole number from 0 to 255"},
      {"bootversion 4294967296\n", 1,
       "bootversion 4294967296 is not a whole number from 0 to 4294967295"},
      {"language 70000 X\n", 1, "language ID 70000 is not a whole number from 0 to 65535"},
      {"language 1x X\n", 1, "language ID 1x is not a whole number from 0 to 65535"},
      {"language -1 X\n", 1, "language ID -1 is not a whole number from 0 to 65535"},
      {"language 1 X territory=-1\n", 1, "territory=-1 is not a whole number from 0 to 65535"},
      {"language 1 X territory=12abc\n", 1,
       "territory=12abc is not a whole number from 0 to 65535"},
      {"language 1 X terr=1\n", 1, "language has no key terr"},
      {"language 1 X sort=1 sort=2\n", 1, "key sort given twice"},
      {"language 1\n", 1, "language takes 2 words before its keys, not 1"},
      {"language 1 ABCDEFGHIJKLMNOPQRSTUVWXYZabcde\n", 1,
       "name ABCDEFGHIJKLMNOPQRSTUVWXYZabcde is longer than 30 bytes"},
      {"territory 1 ABCDEFGHIJKLMNOPQRSTUVWXYZabc\n", 1,
       "name ABCDEFGHIJKLMNOPQRSTUVWXYZabc is longer than 28 bytes"},
      {"territory 1 X langkey=300\n", 1, "langkey=300 is not a whole number from 0 to 255"},
      {"charset 1 A kind=weird\n", 1, "kind is single, fixed2, trie, trie32 or utf, not weird"},
      {"charset 1 A maxbytes=0\n", 1, "maxbytes=0 is not a whole number from 1 to 4"},
      {"charset 1 A maxbytes=5\n", 1, "maxbytes=5 is not a whole number from 1 to 4"},
      {"charset 1 A map=absent.map\n", 1,
       "map: " + path("absent.map") + ": No such file or directory"},
      {"charset 1 A map=bad.map\n", 1, "map: " + path("bad.map") + ":3: " + mapline},
      {"charset 1 A map=far.map\n", 1, "map: " + path("far.map") + ":1: " + mapline},
      {"charset 1 A map=long.map\n", 1, "map: " + path("long.map") + ":1: " + mapline},
      {"charset 1 A map=odd.map\n", 1, "map: " + path("odd.map") + ":1: " + mapline},
      {"charset 1 A map=junk.map\n", 1, "map: " + path("junk.map") + ":1: " + mapline},
      {"sort 2 A B\n", 1, "sort takes 2 words before its keys, not 3"},
      {"sort 2 A kind=x\n", 1, "sort has no key kind"},
      {"sort 1 A\n# two\nsort 1 B\n", 3, "an object of type 3 with id 1 was given at line 1"},
      {"charset 1 A map=good.map\nentry 2 1 B 100\n", 2,
       "an object of type 2 with id 1 was given at line 1"},
      {"entry 10 1 X 5\n", 1, "entry TYPE 10 is not a whole number from 0 to 9"},
      {"entry 1 1 X\n", 1, "entry takes 4 words before its keys, not 3"},
      {"language 1 AMERICAN\nlanguages 2 X\n", 2, "unknown statement languages"},
      {"language 1 AMERICAN\nsort 1\0X\n"s, 2, "a NUL byte (not a text file)"},
      {"sort 1 A\n" + long_line + "\n", 2, "line longer than 4096 bytes (the limit of a line)"},
  };
  // Each case rewrites desc.txt and restores the earlier boot file, so a case that touches OUTDIR
  // fails on its own and does not spoil the next case.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.desc.substr(0, 60));
    const std::string desc = dir_.write("desc.txt", c.desc, 0644);
    dir_.write("out/lx1boot.nlb", kEarlier, 0644);
    ShellRun r = nlsobjw(shell_quote(desc) + " " + shell_quote(out_));
    EXPECT_EQ(r.status, kToolRefused);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nlsobjw: " + desc + ":" + std::to_string(c.line) + ": " + c.why + "\n");
    // The map pairs each file name with its bytes, so this catches both a new file in OUTDIR and a
    // changed lx1boot.nlb.
    EXPECT_EQ(folder_files(out_), (std::map<std::string, std::string>{{"lx1boot.nlb", kEarlier}}));
  }
}

// A description that cannot be read as text is refused with the system's
// reason.
TEST_F(Nlsobjw, RefusesWhatItCannotRead) {
  const struct {
    std::string input, err;
  } cases[] = {
      {out_, "nlsobjw: " + out_ + ": Is a directory\n"},
      {path("absent.txt"), "nlsobjw: " + path("absent.txt") + ": No such file or directory\n"},
      {"/dev/zero", "nlsobjw: /dev/zero:1: a NUL byte (not a text file)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    ShellRun r = nlsobjw(shell_quote(c.input) + " " + shell_quote(out_));
    EXPECT_EQ(r.status, kToolRefused);
    EXPECT_EQ(r.err, c.err);
    // SetUp left OUTDIR empty, and no refused read may put anything there.
    EXPECT_TRUE(folder_files(out_).empty());
  }
}

// A line or a file over the limit ends the reading there.
TEST_F(Nlsobjw, StopsReadingAtTheLimits) {
  // The helper feeds the tool through /dev/stdin. 4096 is the line limit and 67108864 the file
  // limit, the same figures the help text must give below.
  expect_stops_at_the_limits("nlsobjw", shell_quote(NLSOBJW) + " /dev/stdin " + shell_quote(out_),
                             4096, 67108864);
  EXPECT_TRUE(folder_files(out_).empty());
}

// Files that cannot be written are named with the system's reason, and none
// of an installation takes its place unless all were written: over the
// file-size limit the small boot file would fit but the objects do not (the
// limit a write error, SIGXFSZ not ending the tool half way).
TEST_F(Nlsobjw, OutputWholeOrNotAtAll) {
  const std::string desc = dir_.write(
      "desc.txt", "language 1 AMERICAN\nterritory 1 AMERICA\ncharset 1 US7ASCII\n", 0644);
  // The folder "absent" does not exist, so the first file the tool writes fails. With no boot
  // statement, that file is named lx1boot.nlb.
  ShellRun r = nlsobjw(shell_quote(desc) + " " + shell_quote(path("absent")));
  EXPECT_EQ(r.status, kToolRefused);
  EXPECT_EQ(r.err,
            "nlsobjw: cannot write " + path("absent") + "/lx1boot.nlb: No such file or directory\n");

  // Puts the earlier boot file back so the size-limited run has something it must leave intact.
  dir_.write("out/lx1boot.nlb", kEarlier, 0644);
  // 512 bytes at most
  r = nlsobjw(shell_quote(desc) + " " + shell_quote(out_), "ulimit -f 1;");
  EXPECT_EQ(r.status, kToolRefused);
  // Only the "/lx" start and the ".nlb: File too large" end are checked; which file crossed the
  // 512-byte limit is left open.
  EXPECT_EQ(r.err.rfind("nlsobjw: cannot write " + out_ + "/lx", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(".nlb: File too large\n"), std::string::npos) << r.err;
  // The small boot file would fit under the limit, yet the old one must remain and no new object
  // may be kept.
  EXPECT_EQ(folder_files(out_), (std::map<std::string, std::string>{{"lx1boot.nlb", kEarlier}}));
}

// Every statement, as the library builds the same installation.
TEST_F(Nlsobjw, WritesTheLibrarysInstallation) {
  // A comment line, a trailing comment, a blank line, extra spaces and the padded 0x00E9 all
  // appear here. latin1.map below expects exactly three pairs, so only those pairs may count.
  dir_.write("maps/latin1.map", "# a few\n0x41 0x41 # A\n\n0xC4 0xC4\n  0xE9   0x00E9\n", 0644);
  const std::string desc = dir_.write(
      "desc.txt",
      "# every statement\n"
      "order big\n"
      "names ebcdic\n"
      "boot 2\n"
      "bootversion 0x02100000\n"
      "bootmagic 165\n"
      "  language 1 AMERICAN\n"
      "language 5 GERMAN territory=3 charset=31 sort=2 abbrev=D  # German\n"
      "territory 1 AMERICA\n"
      "territory 3 GERMANY langkey=5 group=0x21 abbrev=DE\n"
      "charset 1 US7ASCII\n"
      "charset 31 WE8ISO8859P1 kind=single map=maps/latin1.map sbrepl=0x3F flags=0\n"
      "sort 2 GERMAN\n"
      "entry 4 17 CASE_FOLDING 1234\n",
      0644);
  ShellRun r = nlsobjw(shell_quote(desc) + " " + shell_quote(out_));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");

  // Builds by hand, through the library, the installation the description should give: "order big"
  // sets big_endian, "names ebcdic" sets ebcdic, and bootversion and bootmagic fill the boot
  // fields.
  nlsw::Installation inst;
  inst.big_endian = true;
  inst.ebcdic = true;
  inst.boot.version = 0x02100000;
  inst.boot.magic = 165;
  // GERMAN starts from the library's american() values and changes only what its keys give. A
  // field no key names must therefore come out at the american() value for the folders to match.
  nlsw::LanguageDesc american = nlsw::american();
  american.id = 1;
  nlsw::LanguageDesc german = nlsw::american();
  german.id = 5;
  german.name = "GERMAN";
  german.territory = 3;
  german.charset = 31;
  german.sort = 2;
  german.abbrev = "D";
  nlsw::TerritoryDesc america = nlsw::america();
  // GERMANY's langkey=5 and group=0x21 do not go into the TerritoryDesc; they show up in its
  // object header below as 5 and 0x21.
  nlsw::TerritoryDesc germany = nlsw::america();
  germany.id = 3;
  germany.name = "GERMANY";
  germany.abbrev = "DE";
  nlsw::CharsetDesc ascii = nlsw::ascii_charset("US7ASCII", 1);
  nlsw::CharsetDesc latin1;
  latin1.id = 31;
  latin1.name = "WE8ISO8859P1";
  latin1.map = {{{0x41}, 0x41}, {{0xC4}, 0xC4}, {{0xE9}, 0xE9}};
  // Objects go in the order of the description. Each pairs a header of type, id and name with the
  // bytes the library builds for it.
  inst.objects.push_back({{LX_TLANG, 1, "AMERICAN", 0, 0, 0}, nlsw::build_language(american)});
  inst.objects.push_back({{LX_TLANG, 5, "GERMAN", 0, 0, 0}, nlsw::build_language(german)});
  inst.objects.push_back({{LX_TTERR, 1, "AMERICA", 0, 0, 0}, nlsw::build_territory(america)});
  inst.objects.push_back({{LX_TTERR, 3, "GERMANY", 0, 5, 0x21}, nlsw::build_territory(germany)});
  inst.objects.push_back({{LX_TCS, 1, "US7ASCII", 0, 0, 0}, nlsw::build_charset(ascii)});
  inst.objects.push_back({{LX_TCS, 31, "WE8ISO8859P1", 0, 0, 0}, nlsw::build_charset(latin1)});
  inst.objects.push_back({{LX_TSORT, 2, "GERMAN", 0, 0, 0}, nlsw::build_sort("GERMAN", 2)});
  // The entry statement only adds to the boot file's list (type 4, id 17, size 1234); it is given
  // no built bytes and no file of its own.
  inst.boot.objects.push_back({4, 17, "CASE_FOLDING", 1234, 0, 0});
  const std::string lib = path("lib");
  mkdir(lib.c_str(), 0755);
  std::string err;
  // The 2 here matches "boot 2" in the description, which is why the boot file is named
  // lx2boot.nlb.
  ASSERT_TRUE(nlsw::write_installation(inst, lib, 2, err)) << err;
  const auto written = folder_files(out_), expected = folder_files(lib);
  // Eight files: the seven objects pushed above plus the boot file. The equality then compares
  // every name and its bytes against the library's folder.
  EXPECT_EQ(written.size(), 8u);
  EXPECT_TRUE(written.count("lx2boot.nlb"));
  EXPECT_TRUE(written == expected);
}

TEST_F(Nlsobjw, HelpDescribesTheDescription) {
  ShellRun r = nlsobjw("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 only matches at the start, so this requires the help text to begin with
  // the usage line.
  EXPECT_EQ(r.out.rfind("usage: nlsobjw DESCRIPTION OUTDIR\n", 0), 0u) << r.out;
  for (const char *word :
       {"order big|little|host", "names ascii|ebcdic", "boot 1|2", "bootversion N, bootmagic N",
        "language ID NAME [territory=ID]", "territory ID NAME [langkey=N]",
        "charset ID NAME [kind=single|fixed2|trie|trie32|utf] [map=FILE]", "sort ID NAME",
        "entry TYPE ID NAME SIZE", "0xBYTES 0xCODEPOINT", "at most 4096 bytes",
        "67108864 bytes", "2 for bad usage"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  // Zero, one or three arguments are bad usage. Unlike --help, which prints on stdout and exits 0,
  // these print only the usage line on stderr and exit kToolUsage.
  for (const char *args : {"", "one", "one two three"}) {
    SCOPED_TRACE(args);
    r = nlsobjw(args);
    EXPECT_EQ(r.status, kToolUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: nlsobjw DESCRIPTION OUTDIR\n");
  }
}

}  // namespace
