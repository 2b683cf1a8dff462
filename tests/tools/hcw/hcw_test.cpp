// hcwrite against an independent reader: hcread.py takes the file apart with
// Python's struct module from the layout table, in both widths.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "gimh_region.h"
#include "loop_fs.h"
#include "power_cut.h"
#include "shell.h"
#include "syscall_faults.h"
#include "temp_dir.h"
#include "text_file.h"
#include "vsnnum.h"

namespace {

const std::string kReader = QEN_SOURCE_DIR "/tests/tools/hcw/hcread.py";

// cmd's exit status, and its standard output and error together.
ShellRun shell(const std::string &cmd) { return shell_run(cmd + " 2>&1"); }

class Hcwrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(t_.path().empty());
    mkdir((t_.path() + "/dbs").c_str(), 0755);
    file_ = t_.path() + "/dbs/hc_vzdb.dat";
  }
  // Runs hcwrite with VIRUZE_HOME and VIRUZE_SID set to the test's home.
  ShellRun write(const std::string &args, const std::string &env = "") {
    return shell("VIRUZE_HOME=" + shell_quote(t_.path()) + " VIRUZE_SID=vzdb " + env + " " +
                 shell_quote(HCWRITE) + " " + args);
  }
  std::map<std::string, std::string> read(const char *width) {
    ShellRun r = shell(shell_quote(PYTHON3) + " " + shell_quote(kReader) + " " + shell_quote(file_) + " " + width);
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> fields;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
  }
  // Runs body(home) in a child (see IN_CHILD) with a file system of its own
  // of kind mounted at home: "ext2" (which cannot allocate ahead: fallocate
  // fails with EOPNOTSUPP) or "ext4" on a loop image, or "tmpfs"; home and
  // its dbs folder of mode folder_mode, and file_ the health file there.
  // Where no such file system can be made here the test is skipped and body
  // not run: a skip ends only this call, so it is a test's last step.
  // options: the mount's (kSmallTmpfs, say).
  template <class Body>
  void on_fs(const std::string &kind, mode_t folder_mode, Body body,
             const std::string &options = "") {
    const std::string home = t_.path() + "/" + kind;
    if (kind == "tmpfs") {
      if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    } else if (const std::string why = loop_fs_unavailable(home, kind); !why.empty()) {
      GTEST_SKIP() << why;
    }
    IN_CHILD({
      std::optional<LoopFs> fs;
      if (kind == "tmpfs") {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        ASSERT_EQ(mkdir(home.c_str(), folder_mode), 0) << strerror(errno);
        ASSERT_EQ(mount("tmpfs", home.c_str(), "tmpfs", 0, options.empty() ? nullptr : options.c_str()),
                  0)
            << strerror(errno);
      } else {
        fs.emplace(home, kind, options);
        ASSERT_TRUE(fs->ok()) << fs->why();
      }
      const std::string dbs = home + "/dbs";
      ASSERT_EQ(chmod(home.c_str(), folder_mode), 0);
      ASSERT_EQ(mkdir(dbs.c_str(), folder_mode), 0);
      ASSERT_EQ(chmod(dbs.c_str(), folder_mode), 0);  // whatever the umask took
      file_ = dbs + "/hc_vzdb.dat";
      body(home);
    });
  }
  template <class Body>
  void on_ext2(mode_t folder_mode, Body body) {
    on_fs("ext2", folder_mode, body);
  }
  // Runs body(home) on the test's own folder, then on ext2 (see on_ext2,
  // whose skip ends the call), each under a trace that names it.
  template <class Body>
  void on_both(mode_t ext2_folder_mode, Body body) {
    {
      SCOPED_TRACE("the test's folder");
      body(t_.path());
    }
    {
      SCOPED_TRACE("ext2");
      on_ext2(ext2_folder_mode, body);
    }
  }
  static constexpr mode_t kFolderMode = 0755;  // a folder's mode where the test needs none other
  // on_fs's options for a tmpfs that fills up within a few blocks
  static constexpr char kSmallTmpfs[] = "size=64k";

  // An earlier empty file of the plain user's, of group and mode, on the
  // file system of home, which is then filled up; a create run by root
  // without CAP_FSETID must fail for want of room and leave the file's
  // length and mode as they were.
  void create_without_room(const std::string &home, gid_t group, mode_t mode);

  TempDir t_;
  std::string file_;
};

// Every event supported and none set: what a new file's records hold.
const std::string kNoneSet = "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1";

// The plain user that root's tests run hcwrite as, and the command prefix
// that does it.
constexpr uid_t kNobody = 65534;
constexpr uid_t kRoot = 0;  // and root's group
std::string as_nobody() {
  const std::string nobody = std::to_string(kNobody);
  return "setpriv --reuid=" + nobody + " --regid=" + nobody + " --clear-groups ";
}

// The command that runs hcwrite in the 64-bit layout on instance vzdb's
// health file under home; a run's options follow it.
std::string hcwrite_in(const std::string &home) {
  return shell_quote(HCWRITE) + " --width 64 --home " + shell_quote(home) + " --sid vzdb ";
}

// What hcwrite prints when a write through its mapping fails, or finds the
// file cut short under it.
std::string mapping_failed(const std::string &file) {
  return "hcwrite: write " + file +
         ": a write through the mapping failed (no room on the file system, or the file cut "
         "short)\n";
}

TEST_F(Hcwrite, DefaultsInBothWidths) {
  for (const char *width : {"64", "32"}) {
    SCOPED_TRACE(width);
    ShellRun r = write(std::string("--width ") + width);
    ASSERT_EQ(r.status, 0) << r.out;
    auto f = read(width);
    EXPECT_EQ(f["size"], width == std::string("64") ? "1552" : "1544");
    EXPECT_EQ(f["magic"], "63044");
    EXPECT_EQ(f["magic2"], "63044");
    EXPECT_EQ(f["version"], std::to_string(VZ_VSNNUM));
    EXPECT_EQ(f["flags"], "8");
    EXPECT_EQ(f["index"], "0");
    EXPECT_EQ(f["pid"], "0");
    EXPECT_EQ(f["stime"], "0");
    for (int k = 0; k < 10; ++k) EXPECT_EQ(f["rec" + std::to_string(k)], kNoneSet);
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
  }
}

TEST_F(Hcwrite, EveryFieldGiven) {
  for (const char *width : {"64", "32"}) {
    SCOPED_TRACE(width);
    ShellRun r = write(std::string("--width ") + width +
                  " --magic 0x1234 --magic2 65535 --version 7 --flags 0x8003 --ready 0"
                  " --index 12 --pid 4242 --stime 1700000001"
                  " --record all=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1 --record 3=2,0,255 --record 9=2");
    ASSERT_EQ(r.status, 0) << r.out;
    auto f = read(width);
    EXPECT_EQ(f["magic"], "4660");
    EXPECT_EQ(f["magic2"], "65535");
    EXPECT_EQ(f["version"], "7");
    EXPECT_EQ(f["flags"], std::to_string(0x8003));
    EXPECT_EQ(f["index"], "12");
    EXPECT_EQ(f["pid"], "4242");
    EXPECT_EQ(f["stime"], "1700000001");
    EXPECT_EQ(f["rec0"], "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1");
    EXPECT_EQ(f["rec3"], "2,0,255,1,1,1,1,1,1,1,1,1,1,1,1");
    EXPECT_EQ(f["rec9"], "2,1,1,1,1,1,1,1,1,1,1,1,1,1,1");
  }
}

TEST_F(Hcwrite, StartTimeOfLiveProcessTheProbesWay) {
  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
  ASSERT_GT(child, 0);
  ShellRun start = shell(shell_quote(PYTHON3) + " " + shell_quote(kReader) + " --start " + std::to_string(child));
  for (const char *width : {"64", "32"}) {
    SCOPED_TRACE(width);
    ShellRun r = write(std::string("--width ") + width + " --pid " + std::to_string(child));
    ASSERT_EQ(r.status, 0) << r.out;
    auto f = read(width);
    EXPECT_EQ(f["pid"], std::to_string(child));
    EXPECT_EQ(f["stime"] + "\n", start.out);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  // Gone: no start time to record, and the file is left as it was.
  ShellRun r = write("--update --pid " + std::to_string(child) + " --index 5");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("give --stime"), std::string::npos) << r.out;
  EXPECT_EQ(read("32")["index"], "0");
}

TEST_F(Hcwrite, UpdateChangesOnlyTheFieldsGiven) {
  ASSERT_EQ(write("--width 64 --pid 77 --stime 5 --record 2=2,2").status, 0);
  ShellRun r = write("--width 64 --update --index 2 --ready 0 --record 2=1");
  ASSERT_EQ(r.status, 0) << r.out;
  auto f = read("64");
  EXPECT_EQ(f["index"], "2");
  EXPECT_EQ(f["flags"], "0");
  EXPECT_EQ(f["pid"], "77");
  EXPECT_EQ(f["stime"], "5");
  EXPECT_EQ(f["magic"], "63044");
  EXPECT_EQ(f["rec2"], "1,2,1,1,1,1,1,1,1,1,1,1,1,1,1");
  ASSERT_EQ(write("--width 64 --update --ready 1").status, 0);
  EXPECT_EQ(read("64")["flags"], "8");
}

// A new file's events that --record does not list are supported and not
// set; an update leaves them as they are, 0 (not supported) included.
TEST_F(Hcwrite, UnlistedEventsOfANewFileAreNotSet) {
  for (const char *width : {"64", "32"}) {
    SCOPED_TRACE(width);
    ShellRun r = write(std::string("--width ") + width + " --record all=1,1,1,1,1,1,1,1,1,2 --record 4=0");
    ASSERT_EQ(r.status, 0) << r.out;
    auto f = read(width);
    EXPECT_EQ(f["rec0"], "1,1,1,1,1,1,1,1,1,2,1,1,1,1,1");
    EXPECT_EQ(f["rec4"], "0,1,1,1,1,1,1,1,1,2,1,1,1,1,1");
    ASSERT_EQ(write(std::string("--width ") + width + " --update --record 4=2,2").status, 0);
    f = read(width);
    EXPECT_EQ(f["rec4"], "2,2,1,1,1,1,1,1,1,2,1,1,1,1,1");
    EXPECT_EQ(f["rec0"], "1,1,1,1,1,1,1,1,1,2,1,1,1,1,1");
  }
}

TEST_F(Hcwrite, Truncation) {
  for (const char *len : {"1551", "100", "0"}) {
    ASSERT_EQ(write(std::string("--width 64 --truncate ") + len).status, 0);
    EXPECT_EQ(read("64")["size"], len);
  }
  // An update needs the whole layout in the file.
  ShellRun r = write("--width 64 --update --index 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("sskgmsmr_13"), std::string::npos) << r.out;
}

// Over the file-size limit (a write error, SIGXFSZ not ending the run) a
// run is refused before the file is touched: no file is left where none
// was, also where a symbolic link at the path named a file not there (the
// link stays), and a file that was there keeps its bytes and its mode, also
// under an update that would then have grown it. A run that fails after
// creating the file removes it again.
TEST_F(Hcwrite, FailedRunLeavesNoFileItCreated) {
  enum Before { kNothing, kLinkToNoFile, kEarlierFile, kHealthFile };
  const std::string dbs = t_.path() + "/dbs";
  const std::string earlier = "an earlier health file";  // shorter than the layout
  constexpr mode_t kEarlierMode = 0604;                  // not a health file's 0660
  // The limits in blocks of 512 bytes, below the layout's 1552 and above.
  const std::string below = "ulimit -f 1;", above = "ulimit -f 4;";
  const std::string grow = "create " + file_ + ": File too large";
  const std::string cut = "truncate " + file_ + ": File too large";
  const struct {
    Before before;
    std::string limit, args;
    std::string err;   // after "hcwrite: "
    std::string left;  // ls -A of dbs afterwards
  } cases[] = {
      {kNothing, below, "", grow, ""},
      {kNothing, above, " --truncate 4096", cut, ""},
      {kLinkToNoFile, below, "", grow, "hc_vzdb.dat\n"},
      {kEarlierFile, below, "", grow, "hc_vzdb.dat\n"},
      {kHealthFile, above, " --update --index 7 --truncate 4096", cut, "hc_vzdb.dat\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before);
    if (c.before == kLinkToNoFile) {
      ASSERT_EQ(symlink("made.dat", file_.c_str()), 0);
    } else if (c.before == kEarlierFile) {
      ASSERT_NE(t_.write("dbs/hc_vzdb.dat", earlier, kEarlierMode), "");
    } else if (c.before == kHealthFile) {
      ASSERT_EQ(write("--width 64").status, 0);
      ASSERT_EQ(chmod(file_.c_str(), kEarlierMode), 0);
    }
    const std::string bytes_before = read_file(file_);
    ShellRun r = shell(c.limit + " " + shell_quote(HCWRITE) + " --width 64 --home " +
                       shell_quote(t_.path()) + " --sid vzdb" + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "hcwrite: " + c.err + "\n");
    EXPECT_EQ(shell_run("ls -A " + shell_quote(dbs)).out, c.left);
    if (c.before == kEarlierFile || c.before == kHealthFile) {
      EXPECT_EQ(read_file(file_), bytes_before);
      struct stat st;
      ASSERT_EQ(stat(file_.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, kEarlierMode);
    }
    unlink(file_.c_str());
    unlink((dbs + "/made.dat").c_str());
  }
}

// Fills the file system of folder with a file of its own until it takes no
// more.
void fill_up(const std::string &folder) {
  constexpr size_t kChunk = 4096;
  const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << strerror(errno);
  static const char zeros[kChunk] = {};
  for (size_t want = kChunk; want > 0;) {
    const ssize_t n = write(fd, zeros, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ASSERT_EQ(errno, ENOSPC) << strerror(errno);
      want /= 2;  // down to the last byte the file system takes
    }
  }
  close(fd);
}

// Makes an earlier file at path that holds body, of user and group, with
// mode (given after the owner, so that a set-ID bit stays).
void earlier_file(const std::string &path, const std::string &body, uid_t user, gid_t group,
                  mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << strerror(errno);
  const bool whole = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  close(fd);
  ASSERT_TRUE(whole) << strerror(errno);
  ASSERT_EQ(chown(path.c_str(), user, group), 0) << strerror(errno);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << strerror(errno);
}

void Hcwrite::create_without_room(const std::string &home, gid_t group, mode_t mode) {
  ASSERT_NO_FATAL_FAILURE(earlier_file(file_, "", kNobody, group, mode));
  fill_up(home);
  const ShellRun r = shell("setpriv --bounding-set -fsetid " + hcwrite_in(home));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "hcwrite: allocate " + file_ + ": No space left on device\n");
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode);
  EXPECT_EQ(st.st_size, 0);
}

// On a full file system the blocks the mapping writes to are allocated
// before anything is written: an update of a sparse file (here all holes)
// and a create over one fail with a message and exit code 1, not a SIGBUS,
// and the file keeps its bytes, its length and its mode; a create where
// nothing was leaves nothing. A file that holds the blocks already (a health
// file; a short file, whose one block takes the layout) is written all the
// same. Where the file system cannot allocate ahead (fallocate refused, as on
// ext2), the blocks are allocated by writes all the same: the same refusals,
// an empty earlier file among them (whose mode the service would have
// changed before its own write found no room), and the same files written.
TEST_F(Hcwrite, FullFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs to fill up needs root";
  enum Before { kNothing, kSparse, kEarlierFile, kHealthFile, kEmptyFile };
  constexpr mode_t kEarlierMode = 0604;  // not a health file's 0660
  constexpr int kFailed = 1;
  const std::string home = t_.path() + "/full";
  const std::string file = home + "/dbs/hc_vzdb.dat";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  const std::string hc = hcwrite_in(home);
  const std::string no_room = "hcwrite: allocate " + file + ": No space left on device\n";
  const struct {
    Before before;
    bool fallocate_refused;
    std::string args;
    int status;
    std::string out;
    std::string index;  // the file's current record after a run that wrote it
  } cases[] = {
      {kSparse, false, "--update --index 3", kFailed, no_room, ""},
      {kSparse, false, "", kFailed, no_room, ""},
      {kNothing, false, "", kFailed, no_room, ""},
      {kHealthFile, false, "--update --index 3", 0, "", "3"},
      {kEarlierFile, false, "--index 4", 0, "", "4"},
      {kSparse, true, "--update --index 3", kFailed, no_room, ""},
      {kSparse, true, "", kFailed, no_room, ""},
      {kEmptyFile, true, "", kFailed, no_room, ""},
      {kNothing, true, "", kFailed, no_room, ""},
      {kHealthFile, true, "--update --index 3", 0, "", "3"},
      {kEarlierFile, true, "--index 4", 0, "", "4"},
  };
  // Whether a filter can refuse fallocate here (tried in a child: a filter
  // stays for good).
  const bool can_refuse = in_child([] { return fail_call(__NR_fallocate, EOPNOTSUPP) ? 0 : 1; }) == 0;
  bool not_run = false;
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << c.before << " " << c.args
                                      << (c.fallocate_refused ? ", fallocate refused" : ""));
    if (c.fallocate_refused && !can_refuse) {
      not_run = true;
      continue;
    }
    IN_CHILD({
      // The mount lives in this child's own namespace and goes with it.
      ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
      ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
      ASSERT_EQ(mount("tmpfs", home.c_str(), "tmpfs", 0, kSmallTmpfs), 0) << strerror(errno);
      ASSERT_EQ(mkdir((home + "/dbs").c_str(), 0755), 0);
      if (c.before == kSparse) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kEarlierMode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, GIMH_REGION64_SIZE), 0);
        close(fd);
      } else if (c.before == kEmptyFile) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kEarlierMode);
        ASSERT_GE(fd, 0);
        close(fd);
      } else if (c.before == kEarlierFile) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kEarlierMode);
        ASSERT_GE(fd, 0);
        const std::string earlier = "an earlier health file";
        ASSERT_EQ(::write(fd, earlier.data(), earlier.size()),
                  static_cast<ssize_t>(earlier.size()));
        close(fd);
      } else if (c.before == kHealthFile) {
        ASSERT_EQ(shell(hc).status, 0);
      }
      fill_up(home);
      struct stat before {};
      const bool existed = stat(file.c_str(), &before) == 0;
      const std::string bytes = read_file(file);
      if (c.fallocate_refused) {
        ASSERT_TRUE(fail_call(__NR_fallocate, EOPNOTSUPP));
      }
      ShellRun r = shell(hc + c.args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      struct stat after {};
      EXPECT_EQ(stat(file.c_str(), &after) == 0, existed);
      if (c.status != 0 && existed) {
        EXPECT_EQ(read_file(file), bytes);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode, before.st_mode);
      }
      if (c.status == 0) {
        file_ = file;
        EXPECT_EQ(read("64")["index"], c.index);
      }
      EXPECT_EQ(shell_run("ls -A " + shell_quote(home + "/dbs")).out, existed ? "hc_vzdb.dat\n" : "");
      EXPECT_EQ(umount2(home.c_str(), MNT_DETACH), 0) << strerror(errno);
    });
  }
  if (not_run) GTEST_SKIP() << "seccomp filters are not available here: fallocate was not refused";
}

// Without /proc (a chroot or a container that has none), where a file
// made without a name cannot be linked through its entry there, a create
// where no file was makes its file under a temporary name, locked, as on a
// file system without unnamed files: on a full file system it fails at its
// allocation and leaves nothing; with room it writes the file whole and
// leaves no temporary name.
TEST_F(Hcwrite, ACreateWithoutProcMakesItsFileAsAnyCreate) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "hcwrite's sanitizer run time reads /proc (its maps, its threads) and fails "
                  "without it";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "hiding /proc and mounting a tmpfs need root";
  const std::string home = t_.path() + "/noproc";
  const std::string file = home + "/dbs/hc_vzdb.dat";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "a full file system" : "room");
    IN_CHILD({
      // The mounts live in this child's own namespace and go with it.
      ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
      ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
      ASSERT_EQ(mount("tmpfs", home.c_str(), "tmpfs", 0, kSmallTmpfs), 0) << strerror(errno);
      ASSERT_EQ(mkdir((home + "/dbs").c_str(), 0755), 0);
      if (full) fill_up(home);
      ASSERT_EQ(mount("tmpfs", "/proc", "tmpfs", 0, nullptr), 0) << strerror(errno);
      const ShellRun r = shell(hcwrite_in(home));
      ASSERT_EQ(umount2("/proc", MNT_DETACH), 0) << strerror(errno);
      if (full) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "hcwrite: allocate " + file + ": No space left on device\n");
        EXPECT_EQ(shell_run("ls -A " + shell_quote(home + "/dbs")).out, "");
      } else {
        EXPECT_EQ(r.status, 0) << r.out;
        file_ = file;
        EXPECT_EQ(read("64")["size"], "1552");
        EXPECT_EQ(shell_run("ls -A " + shell_quote(home + "/dbs")).out, "hc_vzdb.dat\n");
      }
    });
  }
}

// A create where no file was works for whoever runs it, not only for root,
// and under any umask, one that takes the owner's write bit included: the
// file is its user's, with a health file's mode, and reads back whole. (As
// root the run is made as nobody, in folders open to everyone.)
TEST_F(Hcwrite, ANewFileIsMadeForItsUser) {
  constexpr mode_t kOpenToAll = 0777;
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(t_.path().c_str(), kOpenToAll), 0);
  ASSERT_EQ(chmod((t_.path() + "/dbs").c_str(), kOpenToAll), 0);
  const std::string as_user = root ? as_nobody() : "";
  for (const char *umask : {"022", "0200", "0222", "0277", "0777"}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    ShellRun r = shell(std::string("umask ") + umask + "; " + as_user + " " +
                       shell_quote(HCWRITE) + " --width 64 --home " + shell_quote(t_.path()) +
                       " --sid vzdb");
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, root ? kNobody : geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    auto f = read("64");
    EXPECT_EQ(f["size"], "1552");
    EXPECT_EQ(f["magic"], "63044");
    EXPECT_EQ(f["rec0"], kNoneSet);
    ASSERT_EQ(unlink(file_.c_str()), 0);
  }
}

// How long a run held at its test stops may take, and how often it is
// looked at.
constexpr int kStopsBoundSeconds = 60;      // a whole run with its stops, under an emulator too
constexpr useconds_t kStopsPollMicros = 1000;

// A run of hcwrite (command: the program and its arguments) with its test
// stops on (QEN_TEST_HCWRITE_STOPS=stops; "lock" adds the stop before the
// lock, "link" the stops before and after a new file is linked at its
// path), held at
// each: next() waits for its next stop (true) or its end (false), within
// kStopsBoundSeconds for the whole run (past it, it is killed and the test
// fails); at() names the stop it is held at (the names of hcwrite's test
// stops: "work", "before-sync", "found-locked", "before-lock",
// "before-link", "linked"); resume() lets a stopped run go on; kill_now() ends it
// with SIGKILL. A run not ended is killed with the object.
class StoppingRun {
 public:
  explicit StoppingRun(const std::string &command, const std::string &stops = "1") {
    char log[] = "/tmp/hcw-stops-XXXXXX";
    const int fd = mkstemp(log);
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0) {
      fchmod(fd, 0666);  // for a run as another user too
      close(fd);
      log_ = log;
    }
    const std::string line = "QEN_TEST_HCWRITE_STOPS=" + stops + " QEN_TEST_HCWRITE_STOP_LOG=" +
                             shell_quote(log_) + " exec " + command;
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    EXPECT_GT(pid_, 0);
    ended_ = pid_ <= 0;
  }
  ~StoppingRun() {
    kill_unended();
    if (!log_.empty()) unlink(log_.c_str());
  }
  StoppingRun(const StoppingRun &) = delete;
  StoppingRun &operator=(const StoppingRun &) = delete;

  bool next() {
    while (!ended_) {
      const pid_t got = waitpid(pid_, &status_, WUNTRACED | WNOHANG);
      if (got == pid_) {
        ended_ = !WIFSTOPPED(status_);
        return !ended_;
      }
      if (got < 0 && errno != EINTR) {
        // No status to read: the test fails instead of taking the zero for success.
        const int err = errno;
        ADD_FAILURE() << "waitpid: " << strerror(err);
        ended_ = true;
        return false;
      }
      if (std::chrono::steady_clock::now() >= until_) {
        ADD_FAILURE() << "hcwrite neither stopped nor ended within " << kStopsBoundSeconds
                      << " s: killed";
        kill_unended();
        return false;
      }
      usleep(kStopsPollMicros);
    }
    return false;
  }
  void resume() {
    if (!ended_) kill(pid_, SIGCONT);  // not reaped yet: the pid is still hcwrite's
  }
  void kill_now() { kill_unended(); }
  // The name of the stop the run was last held at ("" before any).
  std::string at() const {
    std::string names = read_file(log_);
    if (!names.empty() && names.back() == '\n') names.pop_back();
    return names.substr(names.rfind('\n') == std::string::npos ? 0 : names.rfind('\n') + 1);
  }
  // Whether the run ended with exit code 0.
  bool succeeded() const { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }
  // The exit code of a run that ended by exit, -1 for any other.
  int exit_code() const { return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  void kill_unended() {
    if (ended_) return;
    kill(pid_, SIGKILL);  // not reaped yet: the pid is still hcwrite's
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
  }
  std::string log_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  const std::chrono::steady_clock::time_point until_ =
      std::chrono::steady_clock::now() + std::chrono::seconds(kStopsBoundSeconds);
};

// How long a run that waits for another in a test may wait: the whole of a
// held run, under an emulator too.
constexpr char kLongWait[] = " --wait 120";

// Runs a run that the held run makes wait (command: with its --wait) to its
// end: it must first stop where it finds the file locked, then wait while
// held.resume() lets the held run go on to its end, and then do its work.
// The waiting run is left ended, the held one too.
void waits_for(StoppingRun &held, StoppingRun &waiting) {
  ASSERT_TRUE(waiting.next()) << "the second run neither stopped nor waited";
  EXPECT_EQ(waiting.at(), "found-locked") << "the second run went on while the first held the file";
  waiting.resume();
  do held.resume();
  while (held.next());
  while (waiting.next()) waiting.resume();
}

// The ready flag vouches for the fields written with it: a probe that reads
// the file while hcwrite writes it (here at each of hcwrite's stops, which
// its test builds make between the groups of fields they write) finds it
// not ready, or ready with every field as the run leaves it. An update of a
// ready file keeps it ready throughout.
TEST_F(Hcwrite, TheReadyFlagIsWrittenLast) {
  const std::string fields =
      " --pid 4242 --stime 1700000001 --index 5 --record all=2,2,2 --magic2 7";
  auto run_with_stops = [&](const std::string &args, bool ready_throughout) {
    SCOPED_TRACE(args);
    StoppingRun run("env VIRUZE_HOME=" + shell_quote(t_.path()) + " VIRUZE_SID=vzdb " +
                    shell_quote(HCWRITE) + " " + args);
    int stops = 0;
    while (run.next()) {
      ++stops;
      gimh_region64 r{};
      const std::string bytes = read_file(file_);
      if (bytes.size() >= sizeof r) memcpy(&r, bytes.data(), sizeof r);
      const bool ready = (r.flags & GIMH_FLG_READY) != 0;
      if (ready_throughout) {
        EXPECT_TRUE(ready) << "at stop " << stops;
      }
      if (ready) {
        EXPECT_EQ(r.pid.pid, 4242) << "at stop " << stops;
        EXPECT_EQ(r.pid.stime, 1700000001) << "at stop " << stops;
        EXPECT_EQ(r.curidx, 5) << "at stop " << stops;
        EXPECT_EQ(r.magic2, 7) << "at stop " << stops;
        EXPECT_EQ(r.rec[9].state[2], GIMH_STATE_SET) << "at stop " << stops;
      }
      run.resume();
    }
    EXPECT_TRUE(run.succeeded()) << "exit code " << run.exit_code();
    EXPECT_GT(stops, 1) << "hcwrite stopped between the fields it writes";
    auto f = read("64");
    EXPECT_EQ(f["flags"], "8");
    EXPECT_EQ(f["pid"], "4242");
    EXPECT_EQ(f["rec9"], "2,2,2,1,1,1,1,1,1,1,1,1,1,1,1");
  };
  run_with_stops("--width 64" + fields, false);
  run_with_stops("--width 64 --update" + fields, true);
}

// Once hcwrite reports success a power cut leaves the file it wrote: a new
// file, and an update of it, read back whole, not as the zeros and the one
// byte the service had put on the disk itself.
TEST_F(Hcwrite, WhatSucceededSurvivesAPowerCut) {
  const std::string home = t_.path() + "/fs";
  if (const std::string why = power_cut_unavailable(home); !why.empty()) GTEST_SKIP() << why;
  IN_CHILD({
    PowerCut power(home);
    ASSERT_TRUE(power.ok()) << power.why();
    ASSERT_EQ(mkdir((home + "/dbs").c_str(), 0755), 0);
    sync();
    const std::string hc = hcwrite_in(home);
    ASSERT_EQ(shell(hc + "--pid 4242 --stime 5 --record 1=2").status, 0);
    ASSERT_TRUE(power.cut_after_a_commit()) << power.why();
    file_ = home + "/dbs/hc_vzdb.dat";
    auto f = read("64");
    EXPECT_EQ(f["size"], "1552");
    EXPECT_EQ(f["magic"], "63044");
    EXPECT_EQ(f["flags"], "8");
    EXPECT_EQ(f["pid"], "4242");
    EXPECT_EQ(f["rec1"], "2,1,1,1,1,1,1,1,1,1,1,1,1,1,1");
    ASSERT_EQ(shell(hc + "--update --index 6").status, 0);
    ASSERT_TRUE(power.cut_after_a_commit()) << power.why();
    EXPECT_EQ(read("64")["index"], "6");
  });
}

// A run started with its error stream closed (and its output) opens no
// file in their place: its message on a refusal (here an update of a file
// too short for the layout, refused after the file was opened) goes
// nowhere, and the file keeps its bytes and its length.
TEST_F(Hcwrite, ClosedStandardStreamsTakeNoMessageIntoTheFile) {
  const std::string earlier(100, 'e');
  for (const char *closed : {"2>&-", "1>&- 2>&-", "0<&- 2>&-", "0<&- 1>&- 2>&-"}) {
    SCOPED_TRACE(closed);
    ASSERT_NE(t_.write("dbs/hc_vzdb.dat", earlier, 0660), "");
    const ShellRun r = shell_run("VIRUZE_HOME=" + shell_quote(t_.path()) + " VIRUZE_SID=vzdb " +
                                 shell_quote(HCWRITE) + " --width 64 --update --index 7 " + closed);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(file_) == earlier) << read_file(file_);
  }
}

// Where no /dev/null can be opened in a closed standard descriptor's place,
// the tool ends before it opens anything, saying why on its error stream.
TEST_F(Hcwrite, AClosedStreamWithoutDevNullEndsTheRunSayingWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "hiding /dev needs root";
  // The mount lives in a mount namespace of the run's own (unshare's
  // mounts are private there) and goes with it.
  const ShellRun r = shell_run(
      "VIRUZE_HOME=" + shell_quote(t_.path()) + " VIRUZE_SID=vzdb unshare -m sh -c " +
      "'mount -t tmpfs none /dev && exec \"$0\" --width 64 0<&-' " + shell_quote(HCWRITE));
  if (r.status == 1 && r.err.find("unshare") == 0) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hcwrite: standard descriptor 0 is closed and /dev/null cannot be opened in "
                   "its place: No such file or directory\n");
  EXPECT_EQ(shell_run("ls -A " + shell_quote(t_.path() + "/dbs")).out, "");
}

TEST_F(Hcwrite, HomeAndSidOptionsAndEnvironment) {
  TempDir other;
  mkdir((other.path() + "/dbs").c_str(), 0755);
  ASSERT_EQ(write("--home " + shell_quote(other.path()) + " --sid db2").status, 0);
  EXPECT_EQ(access((other.path() + "/dbs/hc_db2.dat").c_str(), F_OK), 0);
}

// Without a home or an instance there is no file to name: bad usage. A file
// that cannot be created or attached is named with the system's reason.
TEST_F(Hcwrite, FileItCannotWriteIsNamed) {
  const std::string hc = shell_quote(HCWRITE);
  const struct {
    std::string cmd;
    int status;
    std::string first_line;
  } cases[] = {
      {"env -u VIRUZE_HOME VIRUZE_SID=vzdb " + hc, 2,
       "hcwrite: no home: give --home DIR or set VIRUZE_HOME"},
      {"env -u VIRUZE_HOME VIRUZE_SID=vzdb " + hc + " --update", 2,
       "hcwrite: no home: give --home DIR or set VIRUZE_HOME"},
      {"env VIRUZE_HOME= VIRUZE_SID=vzdb " + hc, 2,
       "hcwrite: no home: give --home DIR or set VIRUZE_HOME"},
      {"env -u VIRUZE_SID VIRUZE_HOME=/tmp " + hc, 2,
       "hcwrite: no instance: give --sid NAME or set VIRUZE_SID"},
      {"env -u VIRUZE_HOME -u VIRUZE_SID " + hc + " --home /tmp", 2,
       "hcwrite: no instance: give --sid NAME or set VIRUZE_SID"},
      {hc + " --sid nodir --home /nonexistent", 1,
       "hcwrite: create /nonexistent/dbs/hc_nodir.dat: open failed at sskgmsmr_7: No such file "
       "or directory"},
      {"VIRUZE_HOME=" + shell_quote(t_.path()) + " VIRUZE_SID=absent " + hc + " --update", 1,
       "hcwrite: attach " + t_.path() + "/dbs/hc_absent.dat: open failed at sskgmsmr_7: No such "
       "file or directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cmd);
    ShellRun r = shell(c.cmd);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line) << r.out;
    if (c.status == 2) {
      EXPECT_NE(r.out.find("usage: hcwrite [--home DIR]"), std::string::npos) << r.out;
    }
  }
  EXPECT_NE(access(file_.c_str(), F_OK), 0) << "nothing was written";
}

TEST_F(Hcwrite, BadUsage) {
  for (const char *args :
       {"--width 16", "--record 10=1", "--record 0=", "--record 0=1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1",
        "--record 0=256", "--index 256", "--magic 65536", "--pid 1 --stime x", "--stime 5",
        "--width 32 --pid 1 --stime 5000000000", "--bogus 1", "--index", "--version -1",
        "--index 010x"}) {
    ShellRun r = write(args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.out;
  }
  EXPECT_NE(access(file_.c_str(), F_OK), 0) << "nothing was written";
}

// Each refusal names what is wrong, then gives the usage line.
TEST_F(Hcwrite, RefusalsSayWhy) {
  struct {
    const char *args, *why;
  } cases[] = {
      {"--bogus", "hcwrite: unknown option --bogus\n"},
      {"--width 64 -x 1", "hcwrite: unknown option -x\n"},
      {"--index", "hcwrite: --index needs a value\n"},
      {"--record", "hcwrite: --record needs a value\n"},
      {"--pid 12ab", "hcwrite: bad pid: 12ab\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    ShellRun r = write(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind(c.why, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("usage: hcwrite [--home DIR]"), std::string::npos) << r.out;
  }
  EXPECT_NE(access(file_.c_str(), F_OK), 0) << "nothing was written";
}

TEST_F(Hcwrite, HelpGivesUsageAndStates) {
  for (const char *args : {"--help", "-h", "--width 32 --help"}) {
    SCOPED_TRACE(args);
    ShellRun r = shell(shell_quote(HCWRITE) + " " + args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: hcwrite [--home DIR]", 0), 0u) << r.out;
    for (const char *word : {"--record K=V,...", "0 not supported, 1 not set, 2 set",
                             "1 (supported, not set)", "--truncate BYTES"})
      EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  EXPECT_NE(access(file_.c_str(), F_OK), 0) << "nothing was written";
}

// The health file's first bytes as the 64-bit layout, zeros past its end.
gimh_region64 region_of(const std::string &file) {
  gimh_region64 r{};
  const std::string bytes = read_file(file);
  memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
  return r;
}

// A run that clears the ready flag clears it before it writes any other
// field, and one that sets it sets it after every other: at each of
// hcwrite's stops a probe finds the file not ready, or ready with none of
// the run's new values (clearing) or with all of them (setting).
TEST_F(Hcwrite, AClearedReadyFlagGoesFirst) {
  const std::string fields = " --pid 4242 --stime 7 --magic 0x1234 --record 1=2";
  const struct {
    std::string before;  // the file's flags before the run
    std::string args;
    bool new_values_when_ready;  // else the earlier values
    std::string flags;           // as the run leaves them
  } cases[] = {
      {"--ready 1", "--update --ready 0" + fields, false, "0"},
      {"--ready 1", "--update --flags 0x8003" + fields, false, std::to_string(0x8003)},
      {"--ready 0", "--update --ready 1" + fields, true, "8"},
      {"--ready 0", "--update --flags 0x8008" + fields, true, std::to_string(0x8008)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(write("--width 64 " + c.before).status, 0);
    const gimh_region64 earlier = region_of(file_);
    StoppingRun run(shell_quote(HCWRITE) + " --home " + shell_quote(t_.path()) +
                    " --sid vzdb --width 64 " + c.args);
    int stops = 0;
    while (run.next()) {
      ++stops;
      const gimh_region64 r = region_of(file_);
      if ((r.flags & GIMH_FLG_READY) != 0) {
        if (c.new_values_when_ready) {
          EXPECT_EQ(r.pid.pid, 4242) << "at stop " << stops;
          EXPECT_EQ(r.pid.stime, 7) << "at stop " << stops;
          EXPECT_EQ(r.magic, 0x1234) << "at stop " << stops;
          EXPECT_EQ(r.rec[1].state[0], GIMH_STATE_SET) << "at stop " << stops;
        } else {
          EXPECT_EQ(r.pid.pid, earlier.pid.pid) << "at stop " << stops;
          EXPECT_EQ(r.pid.stime, earlier.pid.stime) << "at stop " << stops;
          EXPECT_EQ(r.magic, earlier.magic) << "at stop " << stops;
          EXPECT_EQ(r.rec[1].state[0], earlier.rec[1].state[0]) << "at stop " << stops;
        }
      }
      run.resume();
    }
    EXPECT_TRUE(run.succeeded());
    EXPECT_GT(stops, 1) << "hcwrite stopped between the fields it writes";
    auto f = read("64");
    EXPECT_EQ(f["flags"], c.flags);
    EXPECT_EQ(f["pid"], "4242");
    EXPECT_EQ(f["magic"], std::to_string(0x1234));
    EXPECT_EQ(f["rec1"], "2,1,1,1,1,1,1,1,1,1,1,1,1,1,1");
  }
}

// Where the file system cannot allocate ahead (ext2), an update takes back
// nothing another writer stored in the file: not the fields of a second
// update that waits while the first is held before its allocation writes
// anything and then does its whole work, nor any of the stores of a process
// that keeps writing the file through its own mapping, as a running
// instance does, while updates of another field run one after another.
TEST_F(Hcwrite, AnUpdateTakesBackNothingAnotherWriterStored) {
  constexpr int kUpdates = 60;
  constexpr int kWriterBoundSeconds = 120;  // the writer's own end, should the test's never come
  on_ext2(kFolderMode, [&](const std::string &home) {
    const std::string hc = hcwrite_in(home);
    ASSERT_EQ(shell(hc + "--pid 1111 --stime 9 --record 1=2").status, 0);

    // A second update while the first is held at its first stop.
    {
      StoppingRun first(hc + "--update --index 3");
      ASSERT_TRUE(first.next()) << "the first update stopped";
      StoppingRun second(hc + "--update --pid 777 --stime 5 --record 1=1" + kLongWait);
      waits_for(first, second);
      EXPECT_TRUE(second.succeeded()) << "exit code " << second.exit_code();
      EXPECT_TRUE(first.succeeded());
      auto f = read("64");
      EXPECT_EQ(f["pid"], "777");
      EXPECT_EQ(f["stime"], "5");
      EXPECT_EQ(f["rec1"], "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1");
      EXPECT_EQ(f["index"], "3");
    }

    // A writer that stores a count in the pid and the flags word through
    // its own mapping, and checks before each store that the last is still
    // there.
    struct Shared {
      std::atomic<bool> stop;
      std::atomic<long> stores, taken_back;
    };
    void *shared_page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                             MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared_page, MAP_FAILED);
    Shared *shared = new (shared_page) Shared{};
    const int fd = open(file_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    void *mapped = mmap(nullptr, GIMH_REGION64_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED) << strerror(errno);
    close(fd);
    auto *r = static_cast<gimh_region64 *>(mapped);
    const pid_t writer = fork();
    if (writer == 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kWriterBoundSeconds);
      std::atomic_ref<int32_t> pid(r->pid.pid);
      std::atomic_ref<uint16_t> flags(r->flags);
      for (int32_t n = 1; !shared->stop.load() && std::chrono::steady_clock::now() < until; ++n) {
        if (n > 1 && (pid.load() != n - 1 || flags.load() != static_cast<uint16_t>(n - 1)))
          shared->taken_back.fetch_add(1);
        pid.store(n);
        flags.store(static_cast<uint16_t>(n));
        shared->stores.fetch_add(1);
      }
      // Exit code 0 only when it wrote until the test stopped it.
      _exit(shared->stop.load() ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    int failed = 0;
    for (int i = 0; i < kUpdates; ++i) failed += shell(hc + "--update --index 3").status != 0;
    shared->stop.store(true);
    int status = 0;
    while (waitpid(writer, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the writer wrote throughout the updates: " << status;
    EXPECT_EQ(failed, 0);
    EXPECT_GT(shared->stores.load(), 0);
    EXPECT_EQ(shared->taken_back.load(), 0)
        << "stores taken back during " << kUpdates << " updates, of " << shared->stores.load();
    munmap(mapped, GIMH_REGION64_SIZE);
    munmap(shared_page, sizeof(Shared));
  });
}

// Fills the file system of folder as the plain user, who then finds no
// room where root still has its reserved blocks.
void fill_up_as_nobody(const std::string &folder) {
  IN_CHILD({
    ASSERT_EQ(setgid(kNobody), 0) << strerror(errno);
    ASSERT_EQ(setuid(kNobody), 0) << strerror(errno);
    fill_up(folder);
  });
}

// A create that fails cuts an earlier file back only from what it grew it
// to itself, never another run's file, and another run never reports a
// success that the failing create then takes back: here a plain user's
// create over an earlier file of its own (16 bytes), on ext2 with only
// root's reserved blocks left, held after it has grown the file for its
// allocation, while root's create, or root's update, waits for it. The
// plain user's create then fails for want of room and cuts the file back to
// its 16 bytes; root's create then writes the file whole, and root's update
// finds the file too short for its fields and fails (it never exits 0 with
// its fields gone).
TEST_F(Hcwrite, AFailedCreateLeavesAnotherRunsFileWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "an earlier file of another user's needs root";
  constexpr mode_t kOpenToAll = 0777, kEveryoneWrites = 0666;
  const std::string early = "16 early bytes.";
  ASSERT_EQ(chmod(t_.path().c_str(), kOpenToAll), 0);
  const struct {
    const char *root_args;
    int root_exit;
    off_t size;  // the file's length at the end
  } cases[] = {
      {"--pid 4242 --stime 7", 0, static_cast<off_t>(GIMH_REGION64_SIZE)},
      {"--update --pid 4242 --stime 7", 1, 16},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.root_args);
    on_ext2(kOpenToAll, [&](const std::string &home) {
      ASSERT_NO_FATAL_FAILURE(
          earlier_file(file_, std::string(early.c_str(), 16), kNobody, kNobody, kEveryoneWrites));
      fill_up_as_nobody(home);
      const std::string hc = hcwrite_in(home);
      StoppingRun refused(as_nobody() + hc + "2>/dev/null");
      ASSERT_TRUE(refused.next()) << "the plain user's create stopped in its allocation";
      ASSERT_EQ(refused.at(), "work");
      struct stat st;
      ASSERT_EQ(stat(file_.c_str(), &st), 0);
      ASSERT_EQ(st.st_size, static_cast<off_t>(GIMH_REGION64_SIZE)) << "grown for its allocation";
      StoppingRun root(hc + c.root_args + kLongWait + " 2>/dev/null");
      waits_for(refused, root);
      EXPECT_EQ(refused.exit_code(), 1);
      EXPECT_EQ(root.exit_code(), c.root_exit);
      ASSERT_EQ(stat(file_.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, c.size);
      if (c.root_exit == 0) {
        auto f = read("64");
        EXPECT_EQ(f["pid"], "4242");
        EXPECT_EQ(f["magic"], std::to_string(GIMH_MAGIC));
      } else {
        EXPECT_TRUE(read_file(file_) == std::string(early.c_str(), 16)) << "the earlier bytes";
      }
    });
  }
}

// Where the file system cannot allocate ahead (ext2), a file cut short
// while the run allocates its blocks through the mapping fails the run as
// any write through the mapping that faults: exit code 1, and a message
// that does not blame a full file system, which this one is not.
TEST_F(Hcwrite, AFileCutShortWhileItIsAllocatedIsNoFullFileSystem) {
  on_ext2(kFolderMode, [&](const std::string &home) {
    const std::string &file = file_;
    const std::string errors = t_.path() + "/errors";
    const std::string hc = hcwrite_in(home);
    for (const char *args : {"--update --index 3", "--index 3"}) {
      SCOPED_TRACE(args);
      ASSERT_EQ(shell(hc).status, 0);
      StoppingRun run(hc + args + " 2>" + shell_quote(errors));
      ASSERT_TRUE(run.next()) << "the run stopped before it allocates";
      ASSERT_EQ(truncate(file.c_str(), 0), 0) << strerror(errno);
      do run.resume();
      while (run.next());
      EXPECT_EQ(run.exit_code(), 1);
      EXPECT_EQ(read_file(errors), mapping_failed(file));
    }
  });
}

// A run that fails leaves an earlier file's length and bytes as they were,
// whichever step refused it: here the service's mode change, for a user
// that does not own the file (an earlier file of root's, of 16 bytes, that
// every user may write), on a file system that can allocate ahead and on
// one that cannot (ext2), where the allocation grows a shorter file.
TEST_F(Hcwrite, ARefusedCreateLeavesTheEarlierFile) {
  if (geteuid() != 0) GTEST_SKIP() << "an earlier file of another user's needs root";
  constexpr mode_t kOpenToAll = 0777, kEveryoneWrites = 0666;
  const std::string earlier = "16 early bytes.";
  ASSERT_EQ(chmod(t_.path().c_str(), kOpenToAll), 0);
  const auto refused = [&](const std::string &home) {
    const std::string dbs = home + "/dbs";
    ASSERT_TRUE(mkdir(dbs.c_str(), kOpenToAll) == 0 || errno == EEXIST);
    ASSERT_EQ(chmod(dbs.c_str(), kOpenToAll), 0);
    const std::string file = dbs + "/hc_vzdb.dat";
    ASSERT_NO_FATAL_FAILURE(
        earlier_file(file, std::string(earlier.c_str(), 16), kRoot, kRoot, kEveryoneWrites));
    ShellRun r = shell(as_nobody() + hcwrite_in(home));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Operation not permitted"), std::string::npos) << r.out;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 16);
    EXPECT_EQ(st.st_mode & 07777, kEveryoneWrites);
    EXPECT_TRUE(read_file(file) == std::string(earlier.c_str(), 16)) << "the earlier bytes";
  };
  on_both(kOpenToAll, refused);
}

// A create that fails never shortens a file that another run has written
// meanwhile: here a plain user's 64-bit create over a finished 32-bit file
// of root's (1544 bytes, every user may write it), held at its first stop
// where it has one while root's 64-bit create writes the file whole (it has
// none: it asks whether it may give the file its mode before it changes
// anything, and is refused there). The plain user's run fails, as it may
// not give root's file its mode, and root's file keeps its length and its
// fields, and takes an update.
TEST_F(Hcwrite, AFailingCreateNeverShortensAnotherRunsFile) {
  if (geteuid() != 0) GTEST_SKIP() << "an earlier file of another user's needs root";
  constexpr mode_t kOpenToAll = 0777, kEveryoneWrites = 0666;
  ASSERT_EQ(chmod(t_.path().c_str(), kOpenToAll), 0);
  const auto overtaken = [&](const std::string &home) {
    const std::string dbs = home + "/dbs";
    ASSERT_TRUE(mkdir(dbs.c_str(), kOpenToAll) == 0 || errno == EEXIST);
    ASSERT_EQ(chmod(dbs.c_str(), kOpenToAll), 0);
    file_ = dbs + "/hc_vzdb.dat";
    const std::string hc = hcwrite_in(home);
    ASSERT_EQ(shell(hc + "--width 32").status, 0);
    ASSERT_EQ(chmod(file_.c_str(), kEveryoneWrites), 0);
    StoppingRun refused(as_nobody() + hc + "2>/dev/null");
    const bool held = refused.next();
    ShellRun r = shell(hc + "--pid 4242 --stime 7");
    ASSERT_EQ(r.status, 0) << r.out;
    if (held) {
      do refused.resume();
      while (refused.next());
    }
    EXPECT_EQ(refused.exit_code(), 1);
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(GIMH_REGION64_SIZE));
    auto f = read("64");
    EXPECT_EQ(f["pid"], "4242");
    EXPECT_EQ(f["magic"], std::to_string(GIMH_MAGIC));
    EXPECT_EQ(shell(hc + "--update --index 2").status, 0);
    EXPECT_EQ(read("64")["index"], "2");
  };
  on_both(kOpenToAll, overtaken);
}

// A run whose file another process cuts short under it (here to 100 bytes
// at each of the run's stops, or only at its last, after its last field and
// before its sync) fails with the message of a write through the mapping
// that faults and exit code 1, and leaves the file as it was cut: its
// stores past the file's end within the mapping's last page do not fault,
// and are lost, and a cut after them is seen when the run looks at the
// file's length once more after its sync. An update, and a create over a
// health file, on a file system that can allocate ahead and on one that
// cannot (ext2).
TEST_F(Hcwrite, ARunWhoseFileIsCutShortUnderItFails) {
  constexpr off_t kCutTo = 100;
  const auto cut_short = [&](const std::string &home) {
    const std::string hc = hcwrite_in(home);
    const std::string errors = t_.path() + "/errors";
    for (const bool before_sync_only : {false, true}) {
      for (const char *args : {"--update --index 7 --record 9=2,2,2", "--index 7 --record 9=2,2,2"}) {
        SCOPED_TRACE(::testing::Message()
                     << args << (before_sync_only ? ", cut before the sync" : ", cut at each stop"));
        ASSERT_EQ(shell(hc).status, 0);
        StoppingRun run(hc + args + " 2>" + shell_quote(errors));
        int stops = 0, cuts = 0;
        while (run.next()) {
          ++stops;
          if (!before_sync_only || run.at() == "before-sync") {
            ASSERT_EQ(truncate(file_.c_str(), kCutTo), 0) << strerror(errno);
            ++cuts;
          }
          run.resume();
        }
        EXPECT_GT(stops, 0);
        EXPECT_GT(cuts, 0);
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_EQ(read_file(errors), mapping_failed(file_));
        struct stat st;
        ASSERT_EQ(stat(file_.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, kCutTo);
      }
    }
  };
  on_both(kFolderMode, cut_short);
}

// A create that made its file, held where its file has just come to its
// path, whole (the "linked" stop): another run (an update that cuts the
// file with --truncate) waits for it, and then does its whole work after
// the create has succeeded; a process that is not a run of hcwrite, which
// takes no lock, cuts the file short under the create, which then fails as
// any run whose file is cut short, but leaves the file as that process left
// it (not removed, though the run made it). On a file system that can
// allocate ahead and on one that cannot (ext2).
TEST_F(Hcwrite, ACreateLeavesItsNewFileThatAnotherRunCutShort) {
  constexpr off_t kCutTo = 1000;
  const auto cut_while_held = [&](const std::string &home) {
    const std::string hc = hcwrite_in(home);
    const std::string errors = t_.path() + "/errors";
    for (const bool by_hcwrite : {true, false}) {
      SCOPED_TRACE(by_hcwrite ? "cut by another run" : "cut by another process");
      unlink(file_.c_str());
      StoppingRun run(hc + "--index 3 2>" + shell_quote(errors), "link");
      bool cut = false;
      while (!cut && run.next()) {
        struct stat st;
        if (stat(file_.c_str(), &st) == 0 && st.st_size >= static_cast<off_t>(GIMH_REGION64_SIZE) &&
            region_of(file_).magic == GIMH_MAGIC) {
          EXPECT_EQ(run.at(), "linked") << "the new file at its path before it was linked";
          cut = true;
          if (by_hcwrite) {
            StoppingRun other(hc + "--update --index 5 --truncate " + std::to_string(kCutTo) +
                              kLongWait);
            waits_for(run, other);
            EXPECT_TRUE(other.succeeded()) << "exit code " << other.exit_code();
            break;
          }
          ASSERT_EQ(truncate(file_.c_str(), kCutTo), 0) << strerror(errno);
        }
        run.resume();
      }
      while (run.next()) run.resume();
      EXPECT_TRUE(cut) << "the run never stopped with its file whole";
      struct stat st;
      ASSERT_EQ(stat(file_.c_str(), &st), 0) << strerror(errno);
      EXPECT_EQ(st.st_size, kCutTo);
      if (by_hcwrite) {
        EXPECT_TRUE(run.succeeded()) << "exit code " << run.exit_code();
        EXPECT_EQ(read_file(errors), "");
        EXPECT_EQ(read("64")["index"], "5");
      } else {
        EXPECT_EQ(run.exit_code(), 1);
        EXPECT_EQ(read_file(errors), mapping_failed(file_));
      }
    }
  };
  on_both(kFolderMode, cut_while_held);
}

// One run at a time on a file: two runs of hcwrite on one file, the first
// held at each of its stops in turn, on ext2 (which cannot allocate ahead),
// ext4 and tmpfs. Held after it took the file's lock, it makes the second
// wait (the second stops where it finds the file locked) until it ends, and
// the second then does its whole work; held before (its file open, the
// lock not yet taken), it lets the second run first and then works on what
// the second left. Where no file was, the first holds only its own new
// file, not yet at the path, wherever it is held: the second makes and
// links its own without waiting, and the first, finding the path taken when
// it comes to link its file, starts again on the second's file. Both exit
// 0, and the file ends with the fields of the run that came last, and those
// of the earlier too where the last is an update of the same layout; a
// create leaves the length of its layout.
TEST_F(Hcwrite, OneRunAtATime) {
  struct Run {
    const char *width;
    bool update;
  };
  // (Two updates: AnUpdateTakesBackNothingAnotherWriterStored.)
  const struct {
    Run first, second;
    const char *before;  // the width of the health file there before; none: no file
  } pairs[] = {
      {{"64", false}, {"32", false}, nullptr},  // creates of either width, the first makes
                                                // the file
      {{"64", false}, {"32", false}, "64"},
      {{"32", false}, {"64", false}, "32"},
      {{"64", true}, {"64", false}, "64"},  // an update and a create
      {{"64", false}, {"64", true}, "64"},
  };
  // The two runs' fields, apart from each other; a new file's value of each.
  const std::string first_fields = " --pid 111 --stime 11 --record 1=2";
  const std::string second_fields = " --index 5 --record 2=2";
  const std::string set_first = "2,1,1,1,1,1,1,1,1,1,1,1,1,1,1";
  const auto layout = [](const char *width) {
    return std::to_string(std::string(width) == "64" ? GIMH_REGION64_SIZE : GIMH_REGION32_SIZE);
  };
  const auto command = [](const std::string &hc, const Run &run, const std::string &fields) {
    return hc + "--width " + run.width + (run.update ? " --update" : "") + fields;
  };
  for (const char *kind : {"ext2", "ext4", "tmpfs"}) {
    SCOPED_TRACE(kind);
    on_fs(kind, kFolderMode, [&](const std::string &home) {
      const std::string hc = shell_quote(HCWRITE) + " --home " + shell_quote(home) + " --sid vzdb ";
      for (const auto &pair : pairs) {
        for (int k = 0;; ++k) {
          SCOPED_TRACE(::testing::Message()
                       << "first " << pair.first.width << (pair.first.update ? " update" : " create")
                       << ", second " << pair.second.width
                       << (pair.second.update ? " update" : " create") << ", first held at stop "
                       << k);
          unlink(file_.c_str());
          if (pair.before != nullptr) {
            ASSERT_EQ(shell(hc + "--width " + pair.before).status, 0);
          }
          StoppingRun first(command(hc, pair.first, first_fields), "lock");
          int stop = -1;
          while (first.next() && ++stop < k) first.resume();
          if (stop < k) {
            EXPECT_TRUE(first.succeeded()) << "exit code " << first.exit_code();
            break;  // held at each of its stops
          }
          const bool first_last = first.at() == "before-lock" || pair.before == nullptr;
          if (first_last) {
            const ShellRun second = shell(command(hc, pair.second, second_fields));
            EXPECT_EQ(second.status, 0) << second.out;
            do first.resume();
            while (first.next());
          } else {
            StoppingRun second(command(hc, pair.second, second_fields) + kLongWait);
            waits_for(first, second);
            EXPECT_TRUE(second.succeeded()) << "exit code " << second.exit_code();
          }
          EXPECT_TRUE(first.succeeded()) << "exit code " << first.exit_code();
          const Run &last = first_last ? pair.first : pair.second;
          const Run &earlier = first_last ? pair.second : pair.first;
          auto f = read(last.width);
          const bool both = last.update && std::string(last.width) == earlier.width;
          const bool first_in = first_last || both, second_in = !first_last || both;
          EXPECT_EQ(f["pid"], first_in ? "111" : "0");
          EXPECT_EQ(f["rec1"], first_in ? set_first : kNoneSet);
          EXPECT_EQ(f["index"], second_in ? "5" : "0");
          EXPECT_EQ(f["rec2"], second_in ? set_first : kNoneSet);
          if (!last.update)
            EXPECT_EQ(f["size"], layout(last.width));
          else
            EXPECT_EQ(f["size"], layout(earlier.update ? pair.before : earlier.width));
        }
      }
    });
  }
}

// A run that holds the file's lock and is stopped (SIGSTOP) makes the next
// run, an update or a create, wait for its bound (--wait) and then fail with
// exit code 1, naming the file, with nothing of the file changed; once the
// holder is killed its lock is free at once, and the next run works without
// waiting.
TEST_F(Hcwrite, AStoppedHolderMakesTheNextRunFailAfterItsBound) {
  const std::string busy = "hcwrite: " + file_ + " is being written by another run\n";
  for (const char *held_args : {"--index 3", "--update --index 3"}) {
    SCOPED_TRACE(held_args);
    ASSERT_EQ(write("--width 64").status, 0);
    StoppingRun held("env VIRUZE_HOME=" + shell_quote(t_.path()) + " VIRUZE_SID=vzdb " +
                     shell_quote(HCWRITE) + " --width 64 " + held_args);
    ASSERT_TRUE(held.next()) << "the holder stopped";
    const std::string bytes = read_file(file_);
    struct stat before;
    ASSERT_EQ(stat(file_.c_str(), &before), 0);
    for (const char *args : {"--width 64 --update --index 9 --wait 1", "--width 32 --wait 1"}) {
      SCOPED_TRACE(args);
      const ShellRun r = write(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, busy);
      struct stat after;
      ASSERT_EQ(stat(file_.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_TRUE(read_file(file_) == bytes) << "the file as the holder left it";
    }
    held.kill_now();
    const ShellRun r = write("--width 64 --update --index 9 --wait 0");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read("64")["index"], "9");
  }
}

// A run that waits for another checks, once it holds the lock, that its
// path still names the file it locked: where the file was replaced (a new
// health file renamed into its place) or removed meanwhile, it works on the
// file the path names now (an update of a removed file fails as an update
// of a missing file does; a create makes it anew), and the file at the path
// ends with its fields.
TEST_F(Hcwrite, ARunThatWaitedWorksOnTheFileItsPathNamesNow) {
  const std::string errors = t_.path() + "/errors";
  const std::string other = t_.path() + "/dbs/hc_other.dat";
  const std::string hc = hcwrite_in(t_.path());
  const struct {
    bool replaced;  // else removed
    const char *args;
    int status;
  } cases[] = {
      {true, "--update --index 5", 0},
      {true, "--index 5", 0},
      {false, "--update --index 5", 1},
      {false, "--index 5", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.replaced ? "replaced, " : "removed, ") << c.args);
    ASSERT_EQ(shell(hc).status, 0);
    StoppingRun first(hc + "--update --pid 111 --stime 11");
    ASSERT_TRUE(first.next()) << "the first run stopped";
    StoppingRun second(hc + c.args + kLongWait + " 2>" + shell_quote(errors));
    ASSERT_TRUE(second.next());
    ASSERT_EQ(second.at(), "found-locked");
    if (c.replaced) {
      ASSERT_EQ(shell(hcwrite_in(t_.path()) + "--sid other --pid 222 --stime 22").status, 0);
      ASSERT_EQ(rename(other.c_str(), file_.c_str()), 0) << strerror(errno);
    } else {
      ASSERT_EQ(unlink(file_.c_str()), 0);
    }
    second.resume();
    do first.resume();
    while (first.next());
    while (second.next()) second.resume();
    EXPECT_TRUE(first.succeeded());
    EXPECT_EQ(second.exit_code(), c.status);
    if (c.status == 0) {
      EXPECT_EQ(read_file(errors), "");
      auto f = read("64");
      EXPECT_EQ(f["index"], "5");
      EXPECT_EQ(f["pid"], c.replaced && std::string(c.args).find("--update") != std::string::npos
                              ? "222"
                              : "0");
    } else {
      EXPECT_EQ(read_file(errors), "hcwrite: attach " + file_ +
                                       ": open failed at sskgmsmr_7: No such file or directory\n");
      EXPECT_NE(access(file_.c_str(), F_OK), 0);
    }
  }
}

// Every change a run makes goes to the file it holds the lock of, never to
// one put at its path meanwhile: an update of hc_y held in the middle of its
// fields, under hc_y's lock, while a create of hc_x is held at its first
// stop under hc_x's lock (where a file system cannot allocate ahead, ext2,
// in its allocation, having grown a 100-byte file, before the region is
// created; elsewhere among its fields), and hc_y.dat is renamed onto
// hc_x.dat. The create goes on, then the update ends: it exits
// 0 and its file, now at hc_x.dat, holds its fields and the earlier ones
// whole, also once the create has ended (it wrote the file it had locked,
// which the rename took from the path). On ext2, ext4 and tmpfs.
TEST_F(Hcwrite, ARunNeverChangesAFileRenamedOntoItsPath) {
  for (const char *kind : {"ext2", "ext4", "tmpfs"}) {
    SCOPED_TRACE(kind);
    on_fs(kind, kFolderMode, [&](const std::string &home) {
      const std::string hc = shell_quote(HCWRITE) + " --width 64 --home " + shell_quote(home);
      const std::string x = home + "/dbs/hc_x.dat", y = home + "/dbs/hc_y.dat";
      ASSERT_EQ(shell(hc + " --sid y --pid 777 --stime 7").status, 0);
      const int fd = open(x.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << strerror(errno);
      ASSERT_EQ(ftruncate(fd, 100), 0);
      close(fd);
      StoppingRun update(hc + " --sid y --update --magic2 222 --index 5 --record 4=2");
      while (update.next() && region_of(y).magic2 != 222) update.resume();
      ASSERT_EQ(region_of(y).magic2, 222) << "the update held after its first fields";
      ASSERT_EQ(region_of(y).curidx, 0) << "the update held before its index";
      StoppingRun create(hc + " --sid x");
      ASSERT_TRUE(create.next()) << "the create held under its lock";
      ASSERT_EQ(rename(y.c_str(), x.c_str()), 0) << strerror(errno);
      create.resume();
      create.next();
      do update.resume();
      while (update.next());
      EXPECT_TRUE(update.succeeded()) << "exit code " << update.exit_code();
      file_ = x;
      const auto expect_update_whole = [&] {
        auto f = read("64");
        EXPECT_EQ(f["magic"], std::to_string(GIMH_MAGIC));
        EXPECT_EQ(f["magic2"], "222");
        EXPECT_EQ(f["index"], "5");
        EXPECT_EQ(f["flags"], "8");
        EXPECT_EQ(f["pid"], "777");
        EXPECT_EQ(f["rec4"], "2,1,1,1,1,1,1,1,1,1,1,1,1,1,1");
      };
      {
        SCOPED_TRACE("the update ended");
        expect_update_whole();
      }
      do create.resume();
      while (create.next());
      EXPECT_TRUE(create.succeeded()) << "exit code " << create.exit_code();
      {
        SCOPED_TRACE("the create ended");
        expect_update_whole();
      }
    });
  }
}

// The ways a create makes a new file: without a name, and (where a file
// system has no unnamed files) under a temporary name; each command that
// runs hcwrite starts with one.
const char *const kMakings[] = {"env ", "env QEN_TEST_HCWRITE_NO_TMPFILE=1 "};

// A run that fails after it took the lock: the file-size limit lets the
// create through and refuses the cut.
constexpr char kFailsAfterItsLock[] = "prlimit --fsize=4096 ";
constexpr char kCutPastTheLimit[] = " --truncate 8192";

// A create held before its lock where no file was, while another create
// makes the file, cuts it to nothing and succeeds, then fails (after it
// took the lock): the file it finds is the other run's, and stays, empty,
// with the service's mode; nothing else is left in the folder.
TEST_F(Hcwrite, AFailedCreateLeavesTheFileAnotherRunMadeFirst) {
  const std::string errors = t_.path() + "/errors";
  const std::string dbs = t_.path() + "/dbs";
  for (const char *making : kMakings) {
    SCOPED_TRACE(making);
    unlink(file_.c_str());
    StoppingRun failing(making + std::string(kFailsAfterItsLock) + hcwrite_in(t_.path()) +
                            kCutPastTheLimit + " 2>" + shell_quote(errors),
                        "lock");
    ASSERT_TRUE(failing.next());
    ASSERT_EQ(failing.at(), "before-lock");
    const ShellRun other = shell(making + hcwrite_in(t_.path()) + "--index 4 --truncate 0");
    EXPECT_EQ(other.status, 0) << other.out;
    do failing.resume();
    while (failing.next());
    EXPECT_EQ(failing.exit_code(), 1);
    EXPECT_EQ(read_file(errors), "hcwrite: truncate " + file_ + ": File too large\n");
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0) << "the other run's file removed";
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(shell_run("ls -A " + shell_quote(dbs)).out, "hc_vzdb.dat\n");
  }
}

// A create's new file comes to its path only when it is whole: held with
// its file written and on the disk but not yet at its path, the run lets a
// create of the other width run (without waiting) and make the file; the
// held run, finding the path taken, starts again on that file under its
// lock: it writes it whole and exits 0, or, refused (as the plain user,
// where the other run was root's, whose file it may not open), leaves it as
// the other run left it, having changed nothing. On ext2, ext4 and tmpfs,
// made either way; no temporary name is left.
// A create whose folder is removed, or replaced by another, before it links
// its new file starts again on what the path names then: no folder, and
// the run fails in the service's words, leaving nothing; another folder,
// and the run makes its file there. So also where the folder lies in an
// overlay's lower layer (as in a container's image), whose folder removed
// keeps its links.
TEST_F(Hcwrite, ACreateWhoseFolderGoesBeforeItsLinkStartsAgain) {
  const std::string errors = t_.path() + "/errors";
  struct Change {
    const char *what;
    const char *command;  // run in the home
    bool replaced;
  };
  const Change changes[] = {{"removed", "rm -rf dbs", false},
                            {"replaced", "rm -rf dbs && mkdir dbs", true}};
  // base: where the runs' homes are, one for each case, each with its
  // folder: the test's own temporary folder, or an overlay whose lower
  // layer holds them.
  const size_t cases = std::size(kMakings) * std::size(changes);
  const auto each_change = [&](const std::string &base) {
    size_t n = 0;
    for (const char *making : kMakings)
      for (const Change &c : changes) {
        SCOPED_TRACE(::testing::Message() << making << c.what);
        const std::string home = base + "/h" + std::to_string(n++);
        const std::string dbs = home + "/dbs";
        StoppingRun held(making + shell_quote(HCWRITE) + " --home " + shell_quote(home) +
                             " --sid vzdb --width 64 2>" + shell_quote(errors),
                         "link");
        while (held.next() && held.at() != "before-link") held.resume();
        ASSERT_EQ(held.at(), "before-link");
        ASSERT_EQ(shell_run("cd " + shell_quote(home) + " && " + c.command).status, 0);
        do held.resume();
        while (held.next());
        const std::string file = dbs + "/hc_vzdb.dat";
        if (c.replaced) {
          EXPECT_TRUE(held.succeeded()) << "exit code " << held.exit_code() << ": "
                                        << read_file(errors);
          EXPECT_EQ(shell_run("ls -A " + shell_quote(dbs)).out, "hc_vzdb.dat\n");
        } else {
          EXPECT_EQ(held.exit_code(), 1);
          EXPECT_EQ(read_file(errors), "hcwrite: create " + file +
                                           ": open failed at sskgmsmr_7: No such file or directory\n");
          EXPECT_NE(access(dbs.c_str(), F_OK), 0);
        }
      }
  };
  const auto make_homes = [&](const std::string &base) {
    for (size_t n = 0; n < cases; ++n)
      ASSERT_EQ(shell_run("mkdir -p " + shell_quote(base + "/h" + std::to_string(n) + "/dbs")).status,
                0);
  };
  {
    SCOPED_TRACE("a folder of its own");
    make_homes(t_.path() + "/own");
    each_change(t_.path() + "/own");
  }
  if (geteuid() != 0) return;  // an overlay needs root
  SCOPED_TRACE("an overlay's lower folder");
  const std::string layers = t_.path() + "/layers";
  make_homes(layers + "/lower");
  ASSERT_EQ(shell_run("mkdir -p " + shell_quote(layers) + "/upper " + shell_quote(layers) +
                      "/work " + shell_quote(layers) + "/merged")
                .status,
            0);
  IN_CHILD({
    // The mount lives in this child's own namespace and goes with it.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    const std::string options = "lowerdir=" + layers + "/lower,upperdir=" + layers +
                                "/upper,workdir=" + layers + "/work";
    if (mount("overlay", (layers + "/merged").c_str(), "overlay", 0, options.c_str()) != 0)
      GTEST_SKIP() << "no overlay here: " << strerror(errno);
    each_change(layers + "/merged");
  });
}

// A link of the new file that is refused with ENOENT while its folder is
// still there (a filter or a security module may answer so) fails the run
// at once, with that reason, leaving nothing: it is not taken for a folder
// removed, which would make the run start again, and again, until its wait.
TEST_F(Hcwrite, ACreateWhoseLinkIsRefusedFailsAtOnce) {
  using namespace syscall_faults;
  const std::string errors = t_.path() + "/errors";
  for (const char *making : kMakings) {
    SCOPED_TRACE(making);
    IN_CHILD({
      if (!install_filter(filter_of({{kLinkat, answer(ENOENT)}})))
        GTEST_SKIP() << "no seccomp filter here: " << strerror(errno);
      const ShellRun r = shell_run(making + shell_quote(HCWRITE) + " --home " +
                                   shell_quote(t_.path()) + " --sid vzdb --width 64 --wait 30 2>" +
                                   shell_quote(errors));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(read_file(errors), "hcwrite: create " + file_ + ": No such file or directory\n");
      EXPECT_EQ(shell_run("ls -A " + shell_quote(t_.path() + "/dbs")).out, "");
    });
  }
}

TEST_F(Hcwrite, ACreateWhoseFileAnotherRunMadeFirstWorksOnThatOne) {
  constexpr mode_t kOpenToAll = 0777;
  const std::string errors = t_.path() + "/errors";
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(t_.path().c_str(), kOpenToAll), 0);
  for (const char *kind : {"ext2", "ext4", "tmpfs"}) {
    SCOPED_TRACE(kind);
    on_fs(kind, kOpenToAll, [&](const std::string &home) {
      const std::string hc = shell_quote(HCWRITE) + " --home " + shell_quote(home) + " --sid vzdb ";
      for (const char *making : kMakings) {
        for (const bool refused : {false, true}) {
          if (refused && !root) continue;  // a file of another user's needs root
          SCOPED_TRACE(::testing::Message() << making << (refused ? "the held run refused" : ""));
          unlink(file_.c_str());
          StoppingRun held(making + std::string(refused ? as_nobody() : "") + hc +
                               "--width 64 --pid 111 --stime 11 2>" + shell_quote(errors),
                           "link");
          while (held.next() && held.at() != "before-link") held.resume();
          ASSERT_EQ(held.at(), "before-link");
          EXPECT_NE(access(file_.c_str(), F_OK), 0) << "the held run's file at its path";
          const ShellRun other = shell(making + hc + "--width 32 --index 5 --wait 0");
          EXPECT_EQ(other.status, 0) << other.out;
          do held.resume();
          while (held.next());
          if (refused) {
            EXPECT_EQ(held.exit_code(), 1);
            EXPECT_EQ(read_file(errors), "hcwrite: create " + file_ +
                                             ": open failed at sskgmsmr_7: Permission denied\n");
            auto f = read("32");
            EXPECT_EQ(f["size"], std::to_string(GIMH_REGION32_SIZE));
            EXPECT_EQ(f["index"], "5");
            EXPECT_EQ(f["pid"], "0");
          } else {
            EXPECT_TRUE(held.succeeded()) << "exit code " << held.exit_code();
            EXPECT_EQ(read_file(errors), "");
            auto f = read("64");
            EXPECT_EQ(f["size"], std::to_string(GIMH_REGION64_SIZE));
            EXPECT_EQ(f["pid"], "111");
            EXPECT_EQ(f["index"], "0");
          }
          EXPECT_EQ(shell_run("ls -A " + shell_quote(home + "/dbs")).out, "hc_vzdb.dat\n");
        }
      }
    });
  }
}

// Two creates where no file was, both held with their new files written
// whole and not yet at the path; the first puts its file there and holds
// its lock. The second, without time to wait (--wait 0), finds the path
// taken and fails as a run that finds the file locked does, having written
// nothing there: the first ends with its file whole.
TEST_F(Hcwrite, ACreateThatFindsItsPathTakenWritesNothingWithoutTheLock) {
  const std::string errors = t_.path() + "/errors";
  for (const char *making : kMakings) {
    SCOPED_TRACE(making);
    unlink(file_.c_str());
    StoppingRun first(making + hcwrite_in(t_.path()) + "--pid 111 --stime 11", "link");
    while (first.next() && first.at() != "before-link") first.resume();
    ASSERT_EQ(first.at(), "before-link");
    StoppingRun second(making + shell_quote(HCWRITE) + " --width 32 --home " +
                           shell_quote(t_.path()) + " --sid vzdb --index 5 --wait 0 2>" +
                           shell_quote(errors),
                       "link");
    while (second.next() && second.at() != "before-link") second.resume();
    ASSERT_EQ(second.at(), "before-link");
    first.resume();
    ASSERT_TRUE(first.next());
    ASSERT_EQ(first.at(), "linked") << "the first run holds the file at its path";
    do second.resume();
    while (second.next());
    EXPECT_EQ(second.exit_code(), 1);
    EXPECT_EQ(read_file(errors), "hcwrite: " + file_ + " is being written by another run\n");
    do first.resume();
    while (first.next());
    EXPECT_TRUE(first.succeeded()) << "exit code " << first.exit_code();
    auto f = read("64");
    EXPECT_EQ(f["size"], std::to_string(GIMH_REGION64_SIZE));
    EXPECT_EQ(f["magic"], "63044");
    EXPECT_EQ(f["pid"], "111");
    EXPECT_EQ(f["index"], "0");
    EXPECT_EQ(f["flags"], "8");
    EXPECT_EQ(shell_run("ls -A " + shell_quote(t_.path() + "/dbs")).out, "hc_vzdb.dat\n");
  }
}

// A create's new file and its entry are put on the disk in the folder the
// run made it in, whatever the folder's path leads to meanwhile: the folder
// moved away while the run is held before its file is linked, or just
// after, the run links its file there, syncs that folder and exits 0; the
// file is whole there, and nothing is left at the path nor under a
// temporary name.
TEST_F(Hcwrite, ANewFileIsSyncedInTheFolderItWasLinkedIn) {
  const std::string errors = t_.path() + "/errors";
  const std::string dbs = t_.path() + "/dbs", moved = t_.path() + "/moved";
  for (const char *making : kMakings) {
    for (const char *stop : {"before-link", "linked"}) {
      SCOPED_TRACE(::testing::Message() << making << stop);
      StoppingRun run(making + hcwrite_in(t_.path()) + "--index 3 2>" + shell_quote(errors),
                      "link");
      while (run.next() && run.at() != stop) run.resume();
      ASSERT_EQ(run.at(), stop);
      ASSERT_EQ(rename(dbs.c_str(), moved.c_str()), 0) << strerror(errno);
      do run.resume();
      while (run.next());
      EXPECT_TRUE(run.succeeded()) << "exit code " << run.exit_code();
      EXPECT_EQ(read_file(errors), "");
      EXPECT_NE(access(dbs.c_str(), F_OK), 0) << "nothing at the folder's path";
      EXPECT_EQ(shell_run("ls -A " + shell_quote(moved)).out, "hc_vzdb.dat\n");
      file_ = moved + "/hc_vzdb.dat";
      auto f = read("64");
      EXPECT_EQ(f["size"], std::to_string(GIMH_REGION64_SIZE));
      EXPECT_EQ(f["index"], "3");
      EXPECT_EQ(f["flags"], "8");
      ASSERT_EQ(unlink(file_.c_str()), 0);
      ASSERT_EQ(rename(moved.c_str(), dbs.c_str()), 0);
      file_ = dbs + "/hc_vzdb.dat";
    }
  }
}

// A create that cannot make its file where none is (its folder closed to
// the run's user, no inode left, a read-only file system) is refused as
// the service refuses a create whose open fails, with the system's reason,
// made either way, and leaves nothing in the folder.
TEST_F(Hcwrite, ACreateThatCannotMakeItsFileSaysSoInTheServicesWords) {
  if (geteuid() != 0) GTEST_SKIP() << "the cases mount file systems and run as another user";
  constexpr mode_t kSearchable = 0755;
  ASSERT_EQ(chmod(t_.path().c_str(), kSearchable), 0);
  on_fs("tmpfs", kSearchable, [&](const std::string &home) {
    // A home on a tmpfs of its own with inodes for its root and dbs alone.
    const std::string full = home + "/full";
    ASSERT_EQ(mkdir(full.c_str(), kSearchable), 0);
    ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "nr_inodes=2"), 0) << strerror(errno);
    ASSERT_EQ(mkdir((full + "/dbs").c_str(), kSearchable), 0);
    const struct {
      int err;
      std::string home;  // with its dbs folder; the EACCES case runs as nobody
    } cases[] = {{EACCES, home}, {ENOSPC, full}, {EROFS, home}};
    for (const auto &c : cases) {
      SCOPED_TRACE(strerror(c.err));
      if (c.err == EROFS) {
        ASSERT_EQ(mount(nullptr, home.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << strerror(errno);
      }
      for (const char *making : kMakings) {
        SCOPED_TRACE(making);
        const ShellRun r = shell(making + std::string(c.err == EACCES ? as_nobody() : "") +
                                 hcwrite_in(c.home));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "hcwrite: create " + c.home + "/dbs/hc_vzdb.dat: open failed at "
                             "sskgmsmr_7: " + strerror(c.err) + "\n");
        EXPECT_EQ(shell_run("ls -A " + shell_quote(c.home + "/dbs")).out, "");
      }
    }
  });
}

// A create refused because it may not give an earlier file its mode (a
// plain user, an empty earlier file of root's that every user may write)
// allocates nothing for it: the file keeps its length, its mode and its
// blocks (none), on ext4 and tmpfs (which allocate ahead) and on ext2.
TEST_F(Hcwrite, ARefusedCreateAllocatesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "an earlier file of another user's needs root";
  constexpr mode_t kOpenToAll = 0777, kEveryoneWrites = 0666;
  ASSERT_EQ(chmod(t_.path().c_str(), kOpenToAll), 0);
  for (const char *kind : {"ext4", "tmpfs", "ext2"}) {
    SCOPED_TRACE(kind);
    on_fs(kind, kOpenToAll, [&](const std::string &home) {
      ASSERT_NO_FATAL_FAILURE(earlier_file(file_, "", kRoot, kRoot, kEveryoneWrites));
      const ShellRun r = shell(as_nobody() + hcwrite_in(home));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "hcwrite: create " + file_ + ": Operation not permitted\n");
      struct stat st;
      ASSERT_EQ(stat(file_.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(st.st_blocks, 0);
      EXPECT_EQ(st.st_mode & 07777, kEveryoneWrites);
    });
  }
}

// A create that fails for want of room, run by root without CAP_FSETID over
// a file of another user's and group (whose set-group-ID bit a change of
// mode by root would then clear), leaves the file's mode whole, the bit
// included. On tmpfs, whose refused fallocate leaves the mode alone (ext4's,
// on the kernels since 6.2, drops the bit before it finds no room, as a
// write by such a process does, whatever the run asks).
TEST_F(Hcwrite, ACreateWithoutRoomKeepsTheSetGroupIdBit) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user's needs root";
  constexpr mode_t kSetGroupId = 02666;
  on_fs(
      "tmpfs", kFolderMode,
      [&](const std::string &home) { create_without_room(home, kNobody, kSetGroupId); },
      kSmallTmpfs);
}

// A create that fails for want of room gives an earlier file back the mode
// its allocation took from it: run by root without CAP_FSETID, a growth or
// a fallocate drops a set-user-ID bit (ext2, ext4), and a set-group-ID bit
// where the group may execute the file; root, of the file's group here,
// may give both back. The file keeps its length. On ext2, ext4 and tmpfs.
TEST_F(Hcwrite, ACreateWithoutRoomGivesBackTheModeItFound) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user's needs root";
  for (const char *kind : {"ext2", "ext4", "tmpfs"}) {
    SCOPED_TRACE(kind);
    on_fs(
        kind, kFolderMode,
        [&](const std::string &home) {
          for (const mode_t mode : {04666, 02676, 06676}) {
            SCOPED_TRACE(::testing::Message() << std::oct << mode);
            unlink(file_.c_str());
            unlink((home + "/filler").c_str());
            create_without_room(home, kRoot, mode);
          }
        },
        std::string(kind) == "tmpfs" ? kSmallTmpfs : "");
  }
}

// A create whose folder cannot be opened for its sync for want of a
// descriptor or of memory fails with the system's reason and exit code 1,
// the file whole in its place; only a folder that its user may not read
// (EACCES) is no failure. (A filter fails the folder's open; a real folder
// of mode 0333 is in the tools' shared tests.)
TEST_F(Hcwrite, AFolderThatCannotBeOpenedForItsSync) {
  const struct {
    int err;
    int status;
  } cases[] = {{EMFILE, 1}, {ENOMEM, 1}, {EACCES, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(strerror(c.err));
    unlink(file_.c_str());
    const int rc = in_child([&] {
      if (!fail_directory_opens(c.err)) return 2;
      ShellRun r = write("--index 6");
      const std::string expected =
          c.status == 0 ? ""
                        : "hcwrite: sync the folder of " + file_ + ": " + strerror(c.err) + "\n";
      CHILD_CHECK(r.status == c.status);
      CHILD_CHECK(r.out == expected);
      return 0;
    });
    if (rc == 2) GTEST_SKIP() << "seccomp filters are not available here: no open was refused";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read("64")["index"], "6");
  }
}

}  // namespace
