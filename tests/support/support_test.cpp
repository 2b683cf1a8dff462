// The shared test helpers keep to their bounds: a temporary directory that
// could not be made, or a file that could not be written, gives no path and
// writes nothing elsewhere; a whole-file read and a command's captured output
// stop at their limits; a fuzz corpus that cannot be read whole fails, and
// so does a count of descriptors that cannot be made; a command holds its
// three standard streams only; a command or a child that the machine
// refuses says why; a seccomp filter of more rules than its jumps can pass
// is refused.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "cancel_check.h"
#include "child.h"
#include "fuzz_corpus.h"
#include "shell.h"
#include "syscall_faults.h"
#include "temp_dir.h"
#include "text_file.h"

namespace {

TEST(TempDirWrite, NothingWithoutTheDirectory) {
  TempDir none("/nonexistent/qen_support_test");
  ASSERT_EQ(none.path(), "");
  const std::string stray = "qen_support_test_stray";
  EXPECT_EQ(none.write(stray, "x"), "");
  struct stat st;
  const bool written = stat(("/" + stray).c_str(), &st) == 0;
  if (written) unlink(("/" + stray).c_str());
  EXPECT_FALSE(written) << "written at /" << stray;
}

TEST(TempDirWrite, FailedWriteGivesNoPath) {
  TempDir dir;
  ASSERT_NE(dir.path(), "");
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0755), 0);
  EXPECT_EQ(dir.write("sub", "x"), "");  // a directory is there
  const std::string made = dir.write("a/b/file", "body", 0640);
  EXPECT_EQ(made, dir.path() + "/a/b/file");
  EXPECT_EQ(read_file(made), "body");
}

TEST(ReadFile, WholeUpToTheLimit) {
  TempDir dir;
  const std::string path = dir.write("f", "abc", 0644);
  ASSERT_NE(path, "");
  EXPECT_EQ(read_file(path), "abc");
  EXPECT_EQ(read_file(path, 3), "abc");
  EXPECT_EQ(read_file(path, 2), "");
  EXPECT_EQ(read_file(dir.path() + "/missing"), "");
}

// A gtest check that fails in a child of IN_CHILD fails the test that ran
// it. Seen from a child that runs IN_CHILD itself, its printed report
// silenced.
TEST(InChild, ChecksFailedInAChildReachTheTest) {
  const int rc = in_child([] {
    const int devnull = open("/dev/null", O_WRONLY);
    CHILD_CHECK(devnull >= 0 && dup2(devnull, STDOUT_FILENO) >= 0);
    IN_CHILD({ ADD_FAILURE() << "a check failed in the child"; });
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 1);
}

// A child that runs past its limit is killed and reaped: the wait ends.
TEST(InChild, AChildPastItsLimitIsKilled) {
  constexpr int kLimitMillis = 200;
  EXPECT_EQ(in_child([] { pause(); }, kLimitMillis), 128 + SIGKILL);
}

TEST(ShellRun, OutputKeptUpToTheLimit) {
  const std::string over = std::to_string(kShellOutputMax + 100);
  ShellRun r = shell_run("head -c " + over + " /dev/zero; head -c " + over + " /dev/zero >&2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), kShellOutputMax);
  EXPECT_EQ(r.err.size(), kShellOutputMax);
  r = shell_run("printf 'a b'; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "a b");
}

// Where the machine refuses a process (here RLIMIT_NPROC at 0, for a user
// it holds: root is exempt), a command that could not be started says why,
// and a child that could not be made is -1. Both also say so on stderr,
// silenced here.
TEST(ShellRun, ACommandNotStartedSaysWhy) {
  constexpr uid_t kNobody = 65534;
  const int rc = in_child([] {
    const int devnull = open("/dev/null", O_WRONLY);
    const struct rlimit none = {0, 0};
    if (devnull < 0 || dup2(devnull, STDERR_FILENO) < 0) return 2;
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 3;
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return 4;
    const ShellRun r = shell_run("true");
    if (r.status != -1) return 5;
    if (r.err != std::string("shell_run: fork: ") + strerror(EAGAIN) + "\n") return 6;
    return in_child([] {}) == -1 ? 0 : 7;
  });
  EXPECT_EQ(rc, 0);
}

// The shell looks at its own descriptors with its built-in test, one number
// at a time, and starts no program: a shell that runs a lone command in its
// own place (bash does) makes `ls /proc/$$/fd` list the descriptors of ls,
// the one of the folder it reads among them. The numbers looked at reach far
// past the few that shell_run opens in a process that holds its standard
// streams only.
TEST(ShellRun, CommandHoldsItsStandardStreamsOnly) {
  constexpr unsigned kFdsLooked = 64;
  const std::string list_own = "fd=0; while [ $fd -lt " + std::to_string(kFdsLooked) +
                               " ]; do [ -L /proc/$$/fd/$fd ] && echo $fd; fd=$((fd + 1)); done;"
                               " exit 0";
  IN_CHILD({
    // none of the test runner's descriptors: only what shell_run hands on
    constexpr unsigned kFirstOther = STDERR_FILENO + 1;
    if (close_range(kFirstOther, ~0U, 0) != 0)
      for (long fd = kFirstOther, max = sysconf(_SC_OPEN_MAX); fd < max; ++fd) close(int(fd));
    ShellRun r = shell_run(list_own);
    CHILD_CHECK(r.status == 0);
    if (r.out != "0\n1\n2\n") {
      fprintf(stderr, "the shell holds:\n%s", r.out.c_str());
      _exit(1);
    }
  });
}

TEST(CorpusInputs, EveryFileWholeOrAFailure) {
  TempDir dir;
  ASSERT_NE(dir.write("b", "bb", 0644), "");
  ASSERT_NE(dir.write("a", "a", 0644), "");
  const auto inputs = corpus_inputs(dir.path());
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0], std::vector<uint8_t>{'a'});
  EXPECT_EQ(inputs[1], (std::vector<uint8_t>{'b', 'b'}));
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0755), 0);
  EXPECT_NONFATAL_FAILURE(corpus_inputs(dir.path()), "/sub\": not read");
}

TEST(OpenFds, UnreadableListingAborts) {
  constexpr int kNoSeccomp = 2;
  EXPECT_GT(open_fd_count(), 2);
  const int rc = in_child([] {
    if (!fail_directory_opens(EACCES)) _exit(kNoSeccomp);
    open_fds();
    _exit(0);
  });
  if (rc == kNoSeccomp) GTEST_SKIP() << "no seccomp filters here";
  EXPECT_EQ(rc, 128 + SIGABRT);
}

// The filters of rules meet their calls by this width's numbers (the 64-bit
// tree's program makes x86-64 calls, the 32-bit tree's i386 ones): an errno
// is answered, kill-process and trap end the process by SIGSYS, kill-thread
// ends the calling thread alone; other calls run. The call is made in a
// thread of its own, which the child joins.
TEST(Filters, MeetTheirCallsInThisWidth) {
  using namespace syscall_faults;
  SKIP_WITHOUT_FILTERS();
  constexpr int kThreadEnded = 6;  // the calling thread never came back
  struct Case {
    const char *name;
    uint32_t action;
    int ends;  // the child's end: an exit code, or 128 + the signal
  } cases[] = {
      {"errno", answer(EACCES), 0},
      {"kill the process", kKillProcess, 128 + SIGSYS},
      {"kill the thread", kKillThread, kThreadEnded},
      {"trap", kTrap, 128 + SIGSYS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    static uint32_t action;
    action = c.action;
    const int rc = in_child([] {
      const struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (!install_filter(filter_of({{kPrctl, answer(0)}, {kProcessVmReadv, action}})))
        _exit(2);
      // prctl answers 0 without a look: no filter shows
      if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) != 0) _exit(3);
      if (getppid() <= 0) _exit(4);
      // The call's thread is detached and watched, not joined: a join waits
      // on what the thread's end leaves behind, which a thread killed by the
      // kernel leaves to the kernel alone (a sanitizer's join never returns).
      static std::atomic<int> outcome{-1};  // -1: the call has not come back
      static std::atomic<pid_t> tid{0};
      pthread_t caller;
      if (pthread_create(&caller, nullptr, [](void *) -> void * {
            tid = gettid();
            char byte = 0;
            struct iovec into = {&byte, 1}, from = {&byte, 1};
            const ssize_t got = process_vm_readv(getpid(), &into, 1, &from, 1, 0);
            outcome = got < 0 && errno == EACCES ? 0 : 5;
            return nullptr;
          }, nullptr) != 0 || pthread_detach(caller) != 0)
        _exit(7);
      constexpr int kWaitSteps = 10000, kStepMicros = 1000;  // 10 s at most
      for (int i = 0; i < kWaitSteps; ++i) {
        if (outcome >= 0) _exit(outcome);
        const std::string task = "/proc/self/task/" + std::to_string(tid.load());
        if (tid != 0 && access(task.c_str(), F_OK) != 0)
          _exit(outcome >= 0 ? outcome.load() : kThreadEnded);
        usleep(kStepMicros);
      }
      _exit(8);
    });
    EXPECT_EQ(rc, c.ends);
  }
}

TEST(Filters, RulesAsText) {
  using namespace syscall_faults;
  std::vector<Rule> rules;
  ASSERT_TRUE(parse_rules("prctl=errno:1,process_vm_readv=kill-thread", &rules));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_STREQ(rules[0].call.name, "prctl");
  EXPECT_EQ(rules[0].action, answer(EPERM));
  EXPECT_STREQ(rules[1].call.name, "process_vm_readv");
  EXPECT_EQ(rules[1].action, kKillThread);
  ASSERT_TRUE(parse_rules("madvise=kill-process,linkat=errno:13,pipe2=trap", &rules));
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].call.x86_64, kMadvise.x86_64);
  EXPECT_EQ(rules[0].action, kKillProcess);
  EXPECT_EQ(rules[1].call.i386, kLinkat.i386);
  EXPECT_EQ(rules[1].action, answer(EACCES));
  EXPECT_STREQ(rules[2].call.name, "pipe2");
  EXPECT_EQ(rules[2].action, kTrap);
  for (const char *bad : {"", "prctl", "prctl=", "open=trap", "prctl=errno:", "prctl=errno:1x",
                          "prctl=errno:5000", "prctl=trap,", "prctl=stop"})
    EXPECT_FALSE(parse_rules(bad, &rules)) << bad;
}

// A filter of as many rules as a jump over one width's part can pass is
// installed and meets its last rule's call, in this width; one rule more
// gives no filter, which install_filter refuses, rather than a jump whose
// offset wrapped.
TEST(Filters, NoMoreRulesThanAJumpPasses) {
  using namespace syscall_faults;
  constexpr size_t kMostRules = 126;
  std::vector<Rule> rules(kMostRules - 1, Rule{kLinkat, answer(EPERM)});
  rules.push_back({kMadvise, answer(EACCES)});
  const std::vector<sock_filter> most = filter_of(rules);
  rules.push_back({kPipe2, answer(EACCES)});
  const std::vector<sock_filter> over = filter_of(rules);
  ASSERT_FALSE(most.empty());
  EXPECT_TRUE(over.empty());
  SKIP_WITHOUT_FILTERS();
  IN_CHILD({
    errno = 0;
    EXPECT_FALSE(install_filter(over));
    EXPECT_EQ(errno, EINVAL);
    ASSERT_TRUE(install_filter(most));
    const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    errno = 0;
    EXPECT_EQ(madvise(page, size, MADV_NORMAL), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(linkat(AT_FDCWD, "/nonexistent/a", AT_FDCWD, "/nonexistent/b", 0), -1);
    EXPECT_EQ(errno, EPERM);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    close(ends[1]);
  });
}

}  // namespace
