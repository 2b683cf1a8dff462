// hcwrite against an independent reader: hcread.py takes the file apart with
// Python's struct module from the layout table, in both widths.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "gimh_region.h"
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
    file_ = t_.path() + "/dbs/hc_orcl.dat";
  }
  // Runs hcwrite with VIRUZE_HOME and VIRUZE_SID set to the test's home.
  ShellRun write(const std::string &args, const std::string &env = "") {
    return shell("VIRUZE_HOME=" + shell_quote(t_.path()) + " VIRUZE_SID=orcl " + env + " " +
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
  TempDir t_;
  std::string file_;
};

// Every event supported and none set: what a new file's records hold.
const std::string kNoneSet = "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1";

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
      {kLinkToNoFile, below, "", grow, "hc_orcl.dat\n"},
      {kEarlierFile, below, "", grow, "hc_orcl.dat\n"},
      {kHealthFile, above, " --update --index 7 --truncate 4096", cut, "hc_orcl.dat\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before);
    if (c.before == kLinkToNoFile) {
      ASSERT_EQ(symlink("made.dat", file_.c_str()), 0);
    } else if (c.before == kEarlierFile) {
      ASSERT_NE(t_.write("dbs/hc_orcl.dat", earlier, kEarlierMode), "");
    } else if (c.before == kHealthFile) {
      ASSERT_EQ(write("--width 64").status, 0);
      ASSERT_EQ(chmod(file_.c_str(), kEarlierMode), 0);
    }
    const std::string bytes_before = read_file(file_);
    ShellRun r = shell(c.limit + " " + shell_quote(HCWRITE) + " --width 64 --home " +
                       shell_quote(t_.path()) + " --sid orcl" + c.args);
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
  constexpr char kTmpfsOptions[] = "size=64k";
  constexpr mode_t kEarlierMode = 0604;  // not a health file's 0660
  constexpr int kFailed = 1;
  const std::string home = t_.path() + "/full";
  const std::string file = home + "/dbs/hc_orcl.dat";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  const std::string hc = shell_quote(HCWRITE) + " --width 64 --home " + shell_quote(home) +
                         " --sid orcl ";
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
      ASSERT_EQ(mount("tmpfs", home.c_str(), "tmpfs", 0, kTmpfsOptions), 0) << strerror(errno);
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
      EXPECT_EQ(shell_run("ls -A " + shell_quote(home + "/dbs")).out, existed ? "hc_orcl.dat\n" : "");
      EXPECT_EQ(umount2(home.c_str(), MNT_DETACH), 0) << strerror(errno);
    });
  }
  if (not_run) GTEST_SKIP() << "seccomp filters are not available here: fallocate was not refused";
}

// A create where no file was works for whoever runs it, not only for root,
// and under any umask, one that takes the owner's write bit included: the
// file is its user's, with a health file's mode, and reads back whole. (As
// root the run is made as nobody, in folders open to everyone.)
TEST_F(Hcwrite, ANewFileIsMadeForItsUser) {
  constexpr mode_t kOpenToAll = 0777;
  constexpr uid_t kNobody = 65534;
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(t_.path().c_str(), kOpenToAll), 0);
  ASSERT_EQ(chmod((t_.path() + "/dbs").c_str(), kOpenToAll), 0);
  const std::string nobody = std::to_string(kNobody);
  const std::string as_user =
      root ? "setpriv --reuid=" + nobody + " --regid=" + nobody + " --clear-groups" : "";
  for (const char *umask : {"022", "0200", "0222", "0277", "0777"}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    ShellRun r = shell(std::string("umask ") + umask + "; " + as_user + " " +
                       shell_quote(HCWRITE) + " --width 64 --home " + shell_quote(t_.path()) +
                       " --sid orcl");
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

// The ready flag vouches for the fields written with it: a probe that reads
// the file while hcwrite writes it (here at each of hcwrite's stops, which
// its test builds make between the groups of fields they write) finds it
// not ready, or ready with every field as the run leaves it. An update of a
// ready file keeps it ready throughout.
constexpr int kStopsBoundSeconds = 60;      // a whole run with its stops, under an emulator too
constexpr useconds_t kStopsPollMicros = 1000;

TEST_F(Hcwrite, TheReadyFlagIsWrittenLast) {
  const std::string fields =
      " --pid 4242 --stime 1700000001 --index 5 --record all=2,2,2 --magic2 7";
  auto run_with_stops = [&](const std::string &args, bool ready_throughout) {
    SCOPED_TRACE(args);
    const std::string line = "QEN_TEST_HCWRITE_STOPS=1 VIRUZE_HOME=" + shell_quote(t_.path()) +
                             " VIRUZE_SID=orcl exec " + shell_quote(HCWRITE) + " " + args;
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // hcwrite's next stop or its end, within the bound of the whole run
    // (past it, it is killed and the test fails).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStopsBoundSeconds);
    int status = 0;
    const auto next_event = [&] {
      for (;;) {
        const pid_t got = waitpid(pid, &status, WUNTRACED | WNOHANG);
        if (got != 0) return got == pid;
        if (std::chrono::steady_clock::now() >= until) {
          ADD_FAILURE() << "hcwrite neither stopped nor ended within " << kStopsBoundSeconds
                        << " s: killed";
          kill(pid, SIGKILL);  // not reaped yet: the pid is still hcwrite's
          while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
          }
          return false;
        }
        usleep(kStopsPollMicros);
      }
    };
    int stops = 0;
    while (next_event() && WIFSTOPPED(status)) {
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
      kill(pid, SIGCONT);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
    const std::string hc = shell_quote(HCWRITE) + " --width 64 --home " + shell_quote(home) +
                           " --sid orcl ";
    ASSERT_EQ(shell(hc + "--pid 4242 --stime 5 --record 1=2").status, 0);
    ASSERT_TRUE(power.cut_after_a_commit()) << power.why();
    file_ = home + "/dbs/hc_orcl.dat";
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
      {"env -u VIRUZE_HOME VIRUZE_SID=orcl " + hc, 2,
       "hcwrite: no home: give --home DIR or set VIRUZE_HOME"},
      {"env -u VIRUZE_HOME VIRUZE_SID=orcl " + hc + " --update", 2,
       "hcwrite: no home: give --home DIR or set VIRUZE_HOME"},
      {"env VIRUZE_HOME= VIRUZE_SID=orcl " + hc, 2,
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

}  // namespace
