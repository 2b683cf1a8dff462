// What the file writers share (tools/common/toolfiles.h): the line reader
// takes "\r\n" as a line's end, the way it takes "\n", and every writer
// refuses an output path at which something other than a regular file is
// (a FIFO, a folder, a device), or a symbolic link to one, leaving it as it
// was; a link to a regular file, to nothing or to what the user cannot look
// at is replaced by the writers that put a new file in place. An output's
// name may be as long as its folder takes, and what a write reports done
// is on the disk.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "power_cut.h"
#include "shell.h"
#include "syscall_faults.h"
#include "temp_dir.h"
#include "text_file.h"
#include "tool_checks.h"
#include "toolfiles.h"

namespace {

// The lines of a file of body, or the reader's error after the lines before it.
struct Read {
  std::vector<std::string> lines;
  std::string error;
  bool operator==(const Read &) const = default;
};

Read read_lines(const std::string &path, toolfiles::Limits limits) {
  toolfiles::LineReader in(path, limits);
  Read r;
  for (std::string line; in.next(line);) r.lines.push_back(line);
  r.error = in.error();
  return r;
}

// "\r\n" ends a line as "\n" does, the last line's '\r' too; a '\r' elsewhere
// is the line's; the '\r' of a line's end is not counted in its limit, also
// where the end falls across two reads of the file.
TEST(LineReader, CarriageReturnBeforeTheLineEnd) {
  constexpr size_t kLine = 8;
  constexpr size_t kChunk = 64 * 1024;  // bytes the reader takes at a time
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string full(kLine, 'x'), over(kLine + 1, 'x');
  const std::string across(kChunk - 1, 'y');  // its '\r' the last byte of a read
  const struct {
    std::string body;
    std::vector<std::string> lines;
    std::string error;  // after the file's path
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}, ""},
      {"a\r\nb\r", {"a", "b"}, ""},
      {"a\nb\r\n\r\n", {"a", "b", ""}, ""},
      {"a\rb\r\n", {"a\rb"}, ""},
      {"a\r\r\n", {"a\r"}, ""},
      {"\r", {""}, ""},
      {full + "\r\n" + full + "\r", {full, full}, ""},
      {full + "\r\r\n", {}, ":1: line longer than 8 bytes (the limit of a line)"},
      {"a\r\n" + over + "\r\n", {"a"}, ":2: line longer than 8 bytes (the limit of a line)"},
      {"a\r\n" + over + "\r", {"a"}, ":2: line longer than 8 bytes (the limit of a line)"},
      {across + "\r\nz\r\n", {across, "z"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.body.substr(0, 40)));
    const std::string path = dir.write("in.txt", c.body, 0644);
    const bool long_line = c.body.size() > kChunk / 2;
    const Read got = read_lines(path, {long_line ? kChunk : kLine, 4 * kChunk});
    EXPECT_EQ(got.lines, c.lines);
    EXPECT_EQ(got.error, c.error.empty() ? "" : path + c.error);
  }
}

// The names in a folder, sorted, without opening any of its files (a FIFO
// among them would hold a reader up).
std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code err;
  for (std::filesystem::directory_iterator it(folder, err), end; !err && it != end;
       it.increment(err))
    names.push_back(it->path().filename().string());
  EXPECT_FALSE(err) << folder << ": " << err.message();
  std::sort(names.begin(), names.end());
  return names;
}

// What is at an output path before a writer runs.
enum class Kind { kFifo, kFolder, kLinkToFifo, kLinkToFolder, kLinkToDevice };

struct Tool {
  std::string name;
  std::string command;  // writes output
  std::string output;
  bool follows_links;    // writes into the file at its path
  std::string refusal;   // the message's start before the path
};

class Outputs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    const std::string form = dir_.write("in/form.txt", "msg 1 : one\n", 0644);
    const std::string desc = dir_.write(
        "in/nls.txt", "language 1 AMERICAN\nterritory 1 AMERICA\ncharset 1 US7ASCII\n", 0644);
    for (const char *folder : {"msbw", "nlsobjw", "calw", "calw/nls", "hcwrite", "hcwrite/dbs"})
      ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0) << folder;
    const std::string hc = shell_quote(HCWRITE) + " --home " + shell_quote(path("hcwrite")) +
                           " --sid vzdb";
    const std::string hc_file = path("hcwrite/dbs/hc_vzdb.dat");
    tools_ = {
        {"msbw",
         "env -u ZUR_NLS10 -u VIRUZE_HOME " + shell_quote(MSBW) + " " + shell_quote(form) + " " +
             shell_quote(path("msbw/out.msb")),
         path("msbw/out.msb"), false, "msbw: cannot write "},
        {"nlsobjw", shell_quote(NLSOBJW) + " " + shell_quote(desc) + " " + shell_quote(path("nlsobjw")),
         path("nlsobjw/lx1boot.nlb"), false, "nlsobjw: cannot write "},
        {"calw", shell_quote(CALW) + " " + shell_quote(path("calw")) + " ji era A A 1 2",
         path("calw/nls/lxecalji.nlb"), false, "calw: cannot write "},
        {"hcwrite", hc, hc_file, true, "hcwrite: create "},
        {"hcwrite --update", hc + " --update", hc_file, true, "hcwrite: attach "},
    };
  }
  std::string path(const std::string &rel) const { return dir_.path() + "/" + rel; }

  TempDir dir_;
  std::vector<Tool> tools_;
};

// A FIFO or a folder at the path, or a symbolic link to a FIFO, a folder or
// a device, is refused with its file named and stays as it was (a link
// still naming what it named), and nothing else is left beside it.
TEST_F(Outputs, NonRegularFilesAreRefused) {
  constexpr mode_t kMode = 0604;  // neither the umask's nor a health file's
  const std::string fifo = path("in/fifo"), folder_target = path("in/folder");
  const std::string device = "/dev/null";
  ASSERT_EQ(mkfifo(fifo.c_str(), kMode), 0);
  ASSERT_EQ(chmod(fifo.c_str(), kMode), 0);
  ASSERT_EQ(mkdir(folder_target.c_str(), kMode), 0);
  ASSERT_EQ(chmod(folder_target.c_str(), kMode), 0);
  const std::string fifo_why = "not a regular file (a FIFO)", folder_why = "Is a directory";
  const struct {
    Kind kind;
    const char *what;
    std::string link_to;  // "" for no link
    mode_t type;          // what is at the path (lstat)
    std::string why;
  } kinds[] = {
      {Kind::kFifo, "a FIFO", "", S_IFIFO, fifo_why},
      {Kind::kFolder, "a folder", "", S_IFDIR, folder_why},
      {Kind::kLinkToFifo, "a link to a FIFO", fifo, S_IFLNK, fifo_why},
      {Kind::kLinkToFolder, "a link to a folder", folder_target, S_IFLNK, folder_why},
      {Kind::kLinkToDevice, "a link to a device", device, S_IFLNK,
       "not a regular file (a character device)"},
  };
  struct stat device_before;
  ASSERT_EQ(stat(device.c_str(), &device_before), 0);
  ASSERT_TRUE(S_ISCHR(device_before.st_mode));
  for (const Tool &tool : tools_) {
    for (const auto &k : kinds) {
      SCOPED_TRACE(tool.name + ", " + k.what);
      const std::string &out = tool.output;
      const std::string folder = out.substr(0, out.rfind('/'));
      const std::string name = out.substr(out.rfind('/') + 1);
      switch (k.kind) {
        case Kind::kFifo: ASSERT_EQ(mkfifo(out.c_str(), kMode), 0); break;
        case Kind::kFolder: ASSERT_EQ(mkdir(out.c_str(), kMode), 0); break;
        default: ASSERT_EQ(symlink(k.link_to.c_str(), out.c_str()), 0); break;
      }
      if (k.link_to.empty()) {
        ASSERT_EQ(chmod(out.c_str(), kMode), 0);
      }
      ShellRun r = shell_run(tool.command);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, kToolRefused);
      EXPECT_EQ(r.err, tool.refusal + out + ": " + k.why + "\n");
      struct stat st;
      ASSERT_EQ(lstat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, k.type);
      if (k.link_to.empty()) {
        EXPECT_EQ(st.st_mode & 07777, kMode);
      } else {
        std::error_code err;
        EXPECT_EQ(std::filesystem::read_symlink(out, err).string(), k.link_to) << err.message();
      }
      ASSERT_EQ(stat(fifo.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode) && (st.st_mode & 07777) == kMode) << "the FIFO as it was";
      ASSERT_EQ(stat(folder_target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode) && (st.st_mode & 07777) == kMode) << "the folder as it was";
      EXPECT_EQ(names_in(folder_target), std::vector<std::string>{}) << "the folder as it was";
      ASSERT_EQ(stat(device.c_str(), &st), 0);
      EXPECT_TRUE(st.st_mode == device_before.st_mode && st.st_rdev == device_before.st_rdev)
          << "the device as it was";
      EXPECT_EQ(names_in(folder), std::vector<std::string>{name}) << "nothing beside it";
      for (const std::string &n : names_in(folder)) std::filesystem::remove_all(folder + "/" + n);
    }
  }
}

// A symbolic link to a regular file, or to nothing, is replaced by the
// writers that put a new file in place: the link's target stays as it was
// (or absent), and the folder holds what a run without the link leaves.
TEST_F(Outputs, LinksToRegularFilesOrNothingAreReplaced) {
  const std::string earlier = "an earlier file";
  const std::string target = dir_.write("in/earlier", earlier, 0644);
  ASSERT_NE(target, "");
  const std::string absent = path("in/absent");
  for (const Tool &tool : tools_) {
    if (tool.follows_links) continue;
    const std::string &out = tool.output;
    const std::string folder = out.substr(0, out.rfind('/'));
    ASSERT_EQ(shell_run(tool.command).status, 0) << tool.name;
    const std::vector<std::string> written = names_in(folder);
    for (const std::string &n : written) std::filesystem::remove_all(folder + "/" + n);
    for (const std::string &link_to : {target, absent}) {
      SCOPED_TRACE(tool.name + ", a link to " + link_to);
      ASSERT_EQ(symlink(link_to.c_str(), out.c_str()), 0);
      ShellRun r = shell_run(tool.command);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out + r.err, "");
      struct stat st;
      ASSERT_EQ(lstat(out.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link replaced by the new file";
      EXPECT_EQ(read_file(target), earlier);
      EXPECT_NE(access(absent.c_str(), F_OK), 0);
      EXPECT_EQ(names_in(folder), written) << "nothing else beside it";
      for (const std::string &n : names_in(folder)) std::filesystem::remove_all(folder + "/" + n);
    }
  }
}

// The command prefix that runs a tool as a plain user: as root, as nobody;
// "" for any other user, who is one.
std::string as_plain_user() {
  constexpr uid_t kNobody = 65534;
  if (geteuid() != 0) return "";
  const std::string nobody = std::to_string(kNobody);
  return "setpriv --reuid=" + nobody + " --regid=" + nobody + " --clear-groups ";
}

// A link to a file that this user cannot look at (in a folder it may not
// search) is replaced like a link to nothing: the target stays as it was.
// (As root the tools run as nobody, the folder's mode shutting it out.)
TEST_F(Outputs, LinksToFilesThisUserCannotSeeAreReplaced) {
  constexpr mode_t kOpenToAll = 0777, kShut = 0;
  const std::string as_user = as_plain_user();
  const std::string earlier = "an earlier file";
  const std::string target = dir_.write("shut/earlier", earlier, 0644);
  ASSERT_NE(target, "");
  const std::string shut = path("shut");
  ASSERT_EQ(chmod(dir_.path().c_str(), kOpenToAll), 0);
  ASSERT_EQ(chmod(shut.c_str(), kShut), 0);
  for (const Tool &tool : tools_) {
    if (tool.follows_links) continue;
    SCOPED_TRACE(tool.name);
    const std::string &out = tool.output;
    const std::string folder = out.substr(0, out.rfind('/'));
    ASSERT_EQ(chmod(folder.c_str(), kOpenToAll), 0);
    ASSERT_EQ(symlink(target.c_str(), out.c_str()), 0);
    ShellRun r = shell_run(as_user + tool.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    struct stat st;
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link replaced by the new file";
    ASSERT_EQ(chmod(shut.c_str(), 0755), 0);
    EXPECT_EQ(read_file(target), earlier);
    ASSERT_EQ(chmod(shut.c_str(), kShut), 0);
  }
  ASSERT_EQ(chmod(shut.c_str(), 0755), 0);
}

// A folder its user may write and search but not read (mode 0333) cannot
// be opened for its sync: every writer writes there all the same, reports
// success, and leaves its output whole, as in any folder. (As root the
// tools run as nobody.)
TEST_F(Outputs, AFolderThatCannotBeReadIsWrittenInto) {
  constexpr mode_t kOpen = 0755, kWriteAndSearch = 0333;
  const std::string as_user = as_plain_user();
  const auto folder_of = [](const std::string &out) { return out.substr(0, out.rfind('/')); };
  // What each writer leaves in a folder it may read, one after another (an
  // update after its create).
  std::vector<std::string> expected;
  for (const Tool &tool : tools_) {
    ShellRun r = shell_run(tool.command);
    ASSERT_EQ(r.status, 0) << tool.name << ": " << r.err;
    expected.push_back(read_file(tool.output));
  }
  for (const Tool &tool : tools_) {
    const std::string folder = folder_of(tool.output);
    for (const std::string &n : names_in(folder)) std::filesystem::remove_all(folder + "/" + n);
    ASSERT_EQ(chmod(folder.c_str(), kWriteAndSearch), 0);
  }
  for (size_t i = 0; i < tools_.size(); ++i) {
    const Tool &tool = tools_[i];
    SCOPED_TRACE(tool.name);
    ShellRun r = shell_run(as_user + tool.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string folder = folder_of(tool.output);
    ASSERT_EQ(chmod(folder.c_str(), kOpen), 0);
    EXPECT_EQ(read_file(tool.output).size(), expected[i].size());
    EXPECT_TRUE(read_file(tool.output) == expected[i]) << "the output whole";
    ASSERT_EQ(chmod(folder.c_str(), kWriteAndSearch), 0);
  }
  for (const Tool &tool : tools_) ASSERT_EQ(chmod(folder_of(tool.output).c_str(), kOpen), 0);
}

// Once a write reports success a power cut leaves the new file at its path,
// and a second write's files all new, not an empty file where the data had
// yet to reach the disk.
TEST(WriteWhole, WhatSucceededSurvivesAPowerCut) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string fs = dir.path() + "/fs";
  if (const std::string why = power_cut_unavailable(fs); !why.empty()) GTEST_SKIP() << why;
  IN_CHILD({
    PowerCut power(fs);
    ASSERT_TRUE(power.ok()) << power.why();
    const std::string one = fs + "/one.nlb", two = fs + "/two.nlb";
    const std::vector<uint8_t> old_bytes(100, 'o'), new_bytes(10000, 'n');
    std::string error;
    ASSERT_TRUE(toolfiles::write_whole(one, old_bytes, error)) << error;
    ASSERT_TRUE(toolfiles::write_whole(two, old_bytes, error)) << error;
    sync();
    toolfiles::Outputs out;
    ASSERT_TRUE(out.stage(one, new_bytes.data(), new_bytes.size(), error)) << error;
    ASSERT_TRUE(out.stage(two, new_bytes.data(), new_bytes.size(), error)) << error;
    ASSERT_TRUE(out.commit(error)) << error;
    ASSERT_TRUE(power.cut_after_a_commit()) << power.why();
    const std::string expected(new_bytes.begin(), new_bytes.end());
    EXPECT_EQ(read_file(one).size(), expected.size());
    EXPECT_TRUE(read_file(one) == expected);
    EXPECT_TRUE(read_file(two) == expected);
  });
}

// A file that cannot be put on the disk (fsync fails) fails the write with
// the output named: the earlier file stays, and nothing else is left.
TEST(WriteWhole, AFailedSyncIsAFailedWrite) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string out = dir.write("out.msb", "an earlier file", 0644);
  ASSERT_NE(out, "");
  const int rc = in_child([&] {
    if (!fail_call(__NR_fsync, EIO)) return 2;
    std::string error;
    CHILD_CHECK(!toolfiles::write_whole(out, {'n', 'e', 'w'}, error));
    CHILD_CHECK(error == "cannot write " + out + ": Input/output error");
    return 0;
  });
  if (rc == 2) GTEST_SKIP() << "seccomp filters are not available here: fsync was not refused";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file(out), "an earlier file");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.msb"});
}

// A folder that cannot be opened for its sync for want of a descriptor or
// of memory fails the write, with the folder named and the new file in its
// place; only a folder that its user may not read (EACCES) is no failure.
TEST(WriteWhole, AFolderThatCannotBeOpenedForItsSync) {
  const int cases[] = {EMFILE, ENFILE, ENOMEM, EACCES};
  for (const int err : cases) {
    SCOPED_TRACE(strerror(err));
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string out = dir.write("out.msb", "an earlier file", 0644);
    ASSERT_NE(out, "");
    const int rc = in_child([&] {
      if (!fail_directory_opens(err)) return 2;
      std::string error;
      const bool written = toolfiles::write_whole(out, {'n', 'e', 'w'}, error);
      CHILD_CHECK(written == (err == EACCES));
      CHILD_CHECK(error == (written ? "" : "cannot sync the folder of " + out + ": " + strerror(err)));
      return 0;
    });
    if (rc == 2) GTEST_SKIP() << "seccomp filters are not available here: no open was refused";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(out), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.msb"});
  }
}

// A name as long as the folder takes is written whole, its temporary file
// gone; one longer is refused with the system's reason, and nothing is left.
TEST(WriteWhole, NamesAsLongAsTheFolderTakes) {
  constexpr size_t kShorter = 5;  // a long name below the limit
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const long longest = pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, static_cast<long>(kShorter));
  const size_t limit = static_cast<size_t>(longest);
  const std::vector<uint8_t> bytes = {'o', 'u', 't', '\0', 0xFF};
  for (const size_t length : {limit - kShorter, limit, limit + 1}) {
    SCOPED_TRACE(length);
    const std::string out = dir.path() + "/" + std::string(length, 'n');
    std::string error;
    const bool fits = length <= limit;
    EXPECT_EQ(toolfiles::write_whole(out, bytes, error), fits);
    if (fits) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(read_file(out), std::string(bytes.begin(), bytes.end()));
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{std::string(length, 'n')});
    } else {
      EXPECT_EQ(error, "cannot write " + out + ": File name too long");
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    }
    for (const std::string &n : names_in(dir.path())) unlink((dir.path() + "/" + n).c_str());
  }
}

}  // namespace
