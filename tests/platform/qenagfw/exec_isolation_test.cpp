// QENAgExecInContainer2 seen from the agent's own process: what the call
// starts is set apart from the agent.
//   - A signal handler the agent installed runs in the agent only, never in
//     a process the call starts (its keeper, the program), however densely
//     signals reach the agent's process group while the call starts them.
//   - Near the limit of open descriptors a call either runs the program with
//     its output collected, or fails with EMFILE; the program's output never
//     goes into another of the agent's descriptors, and the call returns.
// Signal handlers, process groups and descriptor limits belong to the whole
// process: each case runs in a forked child that leads a process group of
// its own, killed (with its group) past a bound; the child reports through
// a pipe, its exit code and stderr, and the parent makes the checks.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cgroup_paths.h"
#include "qenagfw.h"
#include "syscall_faults.h"
#include "temp_dir.h"
#include "text_file.h"

namespace {

double monotonic_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Removes the homes that the ended child pid, forked from this process
// without exec, made in this process's cgroup ("qenagfw-<pid>-<tag>"),
// with the empty cgroups right below them: a child that ends through
// _exit leaves them, as any agent that ends without exit leaves its
// homes for a later agent of the cgroup.
void remove_homes_of(pid_t pid)
{
    const std::string dir = own_cgroup_folder();
    const std::string prefix = "qenagfw-" + std::to_string(pid) + "-";
    std::error_code ec;
    for (auto e = std::filesystem::directory_iterator(dir, ec);
         !dir.empty() && !ec && e != std::filesystem::directory_iterator(); e.increment(ec)) {
        if (e->path().filename().string().rfind(prefix, 0) != 0)
            continue;
        std::error_code sub_ec;
        for (auto run = std::filesystem::directory_iterator(e->path(), sub_ec);
             !sub_ec && run != std::filesystem::directory_iterator(); run.increment(sub_ec))
            if (run->is_directory(sub_ec))
                rmdir(run->path().c_str());
        rmdir(e->path().c_str());
    }
}

// Runs body() in a forked child that leads a process group of its own and
// is killed by SIGALRM after bound_seconds; the child's exit code (what
// body returned), or 128 + the signal that ended it. Whatever of the
// child's group is left afterwards is killed, and the homes the child
// made are removed.
template <class F>
int in_group_child(unsigned bound_seconds, F body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        alarm(bound_seconds);
        const int rc = body();
        fflush(nullptr);
        _exit(rc);
    }
    if (pid < 0)
        return -1;
    setpgid(pid, pid); // as the child does: whichever comes first
    // The group outlives its leader only by a fault; it is killed while the
    // leader, ended but not reaped, keeps the group's id its own.
    siginfo_t ended = {};
    while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    remove_homes_of(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// --- An agent's signal handler and what the call starts ---

// Where the handler notes, by path (a process the call starts may have
// closed any descriptor), each pid other than the agent's it ran in.
char g_foreign_path[PATH_MAX];
pid_t g_agent_pid;
volatile sig_atomic_t g_agent_runs; // handler runs in the agent itself

void note_usr1(int)
{
    const int saved = errno;
    const pid_t self = getpid();
    if (self == g_agent_pid) {
        g_agent_runs = g_agent_runs + 1;
    } else {
        char text[24];
        size_t n = sizeof text;
        text[--n] = '\n';
        for (pid_t v = self; v > 0 && n > 0; v /= 10)
            text[--n] = static_cast<char>('0' + v % 10);
        const int fd = open(g_foreign_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t ignored = write(fd, text + n, sizeof text - n);
            (void)ignored;
            close(fd);
        }
    }
    errno = saved;
}

// A process that sends SIGUSR1 to the agent's process group from a group of
// its own, one every kFloodGapSeconds: some 100,000 a second, far denser
// than the calls (each takes a millisecond or more), yet leaving the
// kernel's process table to the calls' forks and exits (a flood without a
// gap slows them several times over). It stops by itself after
// kFloodMaxSeconds at most, or when the agent (its parent) dies.
constexpr double kFloodGapSeconds = 10e-6;
constexpr double kFloodMaxSeconds = 150; // past the agent's bound (kFloodChildBound)
constexpr int kFloodClockEvery = 1024; // signals between two looks at the deadline

// Forks a flooder of group pgid; its pid once it has left the group, or -1.
// It begins when go_fd (the read end of a pipe, whose write end go_write it
// closes) reaches its end.
pid_t start_flooder(pid_t pgid, int go_fd, int go_write)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(go_write);
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        ssize_t ignored = write(ready[1], "r", 1);
        (void)ignored;
        char c;
        while (read(go_fd, &c, 1) < 0 && errno == EINTR) {
        }
        const double deadline = monotonic_seconds() + kFloodMaxSeconds;
        for (long n = 1;; ++n) {
            if (kill(-pgid, SIGUSR1) != 0 && errno == ESRCH)
                _exit(0);
            // Spinning, not sleeping: the gap is far below a timer's.
            for (const double next = monotonic_seconds() + kFloodGapSeconds;
                 monotonic_seconds() < next;) {
            }
            if (n % kFloodClockEvery == 0 &&
                (monotonic_seconds() > deadline || getppid() == 1))
                _exit(0);
        }
    }
    close(ready[1]);
    char c = 0;
    ssize_t got;
    do
        got = read(ready[0], &c, 1);
    while (got < 0 && errno == EINTR);
    close(ready[0]);
    if (pid > 0 && got != 1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// What the flooded agent reports.
struct FloodReport {
    int32_t flooding;  // 1: the flooder was started
    int32_t runs;      // calls made
    int32_t failed;    // calls that did not run /bin/true to exit 0
    int32_t first_rc;  // the first failed call: its result, errno and status
    int32_t first_errno;
    int32_t first_status;
    int64_t agent_runs; // handler runs in the agent during the calls
};

// Calls made under the flood: as many as fit in kFloodSeconds, up to
// kFloodRuns, and at least kMinFloodRuns however long they take: what is
// watched is a call's fork, so the count is what the test needs, not the
// time (a handler inherited through a fork ran in a child hundreds of
// times in that many). On a busy machine, under a sanitizer and the flood,
// a call takes tens of milliseconds, and has been seen to take most of a
// second: only the agent's bound (kFloodChildBound, which the flood
// outlasts) tells a hung agent from a slow one.
constexpr int kFloodRuns = 3000;
constexpr double kFloodSeconds = 2;
constexpr int kMinFloodRuns = 50;         // fewer: the test saw too little
constexpr int kMinAgentHandlerRuns = 100; // fewer: the flood did not reach the agent
constexpr unsigned kFloodChildBound = 120;

struct FloodOutcome {
    int child_rc = -1;        // the agent's exit code (128 + signal)
    bool reported = false;    // report holds what the agent reported
    FloodReport report{};
    std::string foreign_pids; // a line for each handler run in another process
};

// An agent (a forked child leading a process group of its own) that handles
// SIGUSR1 runs /bin/true over and over while its process group is flooded
// with SIGUSR1.
FloodOutcome run_flooded_agent()
{
    FloodOutcome outcome;
    TempDir dir;
    const std::string foreign = dir.path() + "/foreign_pids";
    int report_pipe[2];
    if (dir.path().empty() || foreign.size() >= sizeof g_foreign_path ||
        pipe2(report_pipe, O_CLOEXEC) != 0)
        return outcome;

    outcome.child_rc = in_group_child(kFloodChildBound, [&]() -> int {
        close(report_pipe[0]);
        FloodReport rep{};
        strcpy(g_foreign_path, foreign.c_str());
        g_agent_pid = getpid();
        // The flooder is forked (and leaves the group) before the handler is
        // installed, and begins once it is.
        int go[2];
        if (pipe2(go, O_CLOEXEC) != 0)
            return 1;
        const pid_t flooder = start_flooder(getpid(), go[0], go[1]);
        rep.flooding = flooder > 0 ? 1 : 0;
        close(go[0]);
        struct sigaction sa = {};
        sa.sa_handler = note_usr1;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, nullptr);
        close(go[1]);

        char prog[] = "/bin/true";
        char* argv[] = {prog, nullptr};
        const sig_atomic_t agent_runs_before = g_agent_runs;
        const double began = monotonic_seconds();
        const double deadline = began + kFloodSeconds;
        while (rep.runs < kFloodRuns &&
               (monotonic_seconds() < deadline || rep.runs < kMinFloodRuns)) {
            char out[64];
            int status = -1;
            errno = 0;
            const int r = QENAgExecInContainer2(prog, argv, out, sizeof out, &status);
            const int e = errno;
            ++rep.runs;
            if (r != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                if (rep.failed++ == 0) {
                    rep.first_rc = r;
                    rep.first_errno = e;
                    rep.first_status = status;
                }
            }
        }
        rep.agent_runs = g_agent_runs - agent_runs_before;
        if (flooder > 0) {
            kill(flooder, SIGKILL);
            while (waitpid(flooder, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        signal(SIGUSR1, SIG_IGN); // any SIGUSR1 still in flight
        return write(report_pipe[1], &rep, sizeof rep) == static_cast<ssize_t>(sizeof rep) ? 0
                                                                                          : 1;
    });
    close(report_pipe[1]);
    outcome.reported = read(report_pipe[0], &outcome.report, sizeof outcome.report) ==
                       static_cast<ssize_t>(sizeof outcome.report);
    close(report_pipe[0]);
    outcome.foreign_pids = read_file(foreign);
    return outcome;
}

// The flooded agent did what the tests watch: many calls, with the flood
// reaching the agent meanwhile.
void expect_a_flooded_run(const FloodOutcome& f)
{
    ASSERT_EQ(f.child_rc, 0) << "the agent did not finish (128 + SIGALRM: it hung)";
    ASSERT_TRUE(f.reported);
    ASSERT_EQ(f.report.flooding, 1);
    EXPECT_GE(f.report.runs, kMinFloodRuns);
    EXPECT_GE(f.report.agent_runs, kMinAgentHandlerRuns);
}

// An agent that handles SIGUSR1 runs /bin/true thousands of times while its
// process group is flooded with SIGUSR1: its handler runs in the agent, and
// never in a process the calls start (the keeper, the program before its
// exec).
TEST(Exec, AgentsSignalHandlerNeverRunsInWhatTheCallStarts)
{
    const FloodOutcome f = run_flooded_agent();
    expect_a_flooded_run(f);
    const long foreign_runs = std::count(f.foreign_pids.begin(), f.foreign_pids.end(), '\n');
    std::string pids = f.foreign_pids.substr(0, 120);
    std::replace(pids.begin(), pids.end(), '\n', ' ');
    EXPECT_EQ(foreign_runs, 0) << "the agent's SIGUSR1 handler ran in another process "
                               << foreign_runs << " times in " << f.report.runs
                               << " calls (pids: " << pids << "...)";
}

// The same flood: signals sent to the agent's process group never reach the
// program, which leads a process group of its own (and finds SIGUSR1 at its
// default action, which would end it): every call runs /bin/true to exit 0.
TEST(Exec, SignalsToTheAgentsGroupNeverReachTheProgram)
{
    const FloodOutcome f = run_flooded_agent();
    expect_a_flooded_run(f);
    const FloodReport& r = f.report;
    EXPECT_EQ(r.failed, 0) << "of " << r.runs << " calls; the first returned " << r.first_rc
                           << " (" << strerror(r.first_errno) << "), wait status "
                           << r.first_status
                           << (r.first_rc == 0 && WIFSIGNALED(r.first_status)
                                   ? std::string(": the program was killed by ") +
                                         strsignal(WTERMSIG(r.first_status))
                                   : std::string());
}

// --- The agent's descriptors near their limit ---

// The agent's own descriptor the program's output must never reach.
constexpr int kAgentFileFd = 3;
// Outcomes of one call, as the child's exit code.
constexpr int kCallRan = 10;     // rc 0, output "leaked\n", exit status 0
constexpr int kCallRefused = 11; // rc -1, errno EMFILE
constexpr int kCallWrong = 12;   // anything else (stderr says what)
constexpr unsigned kLimitCallBound = 5; // seconds a call may take before the child is killed

// With descriptors 0 to 3 open (3: a file of the agent's) and the limit of
// open descriptors at n, the agent runs /bin/echo leaked. Whatever the
// limit, the call returns; either it fails with EMFILE, or the output comes
// back with exit status 0; the agent's file never receives a byte. A limit
// with room to spare always runs the program.
TEST(Exec, DescriptorLimitNeverSendsTheOutputElsewhere)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.path() + "/agent_file";
    constexpr rlim_t kRoomy = 64;
    std::vector<rlim_t> limits;
    for (rlim_t n = kAgentFileFd + 1; n <= 20; ++n)
        limits.push_back(n);
    limits.push_back(kRoomy);
    for (rlim_t limit : limits) {
        SCOPED_TRACE("descriptor limit " + std::to_string(limit));
        {
            std::ofstream(file, std::ios::trunc);
        }
        const int rc = in_group_child(kLimitCallBound, [&]() -> int {
            const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0 || dup2(fd, kAgentFileFd) != kAgentFileFd) {
                perror("the agent's file");
                return kCallWrong;
            }
            close_range(kAgentFileFd + 1, ~0U, 0);
            struct rlimit rl;
            getrlimit(RLIMIT_NOFILE, &rl);
            rl.rlim_cur = limit;
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
                perror("setrlimit");
                return kCallWrong;
            }
            char prog[] = "/bin/echo";
            char word[] = "leaked";
            char* argv[] = {prog, word, nullptr};
            char out[64];
            out[0] = '\0';
            int status = -1;
            errno = 0;
            const int r = QENAgExecInContainer2(prog, argv, out, sizeof out, &status);
            const int e = errno;
            if (r == -1 && e == EMFILE)
                return kCallRefused;
            if (r == 0 && strcmp(out, "leaked\n") == 0 && WIFEXITED(status) &&
                WEXITSTATUS(status) == 0)
                return kCallRan;
            fprintf(stderr, "limit %d: returned %d (%s), output |%s|, wait status %d\n",
                    static_cast<int>(limit), r, strerror(e), r == 0 ? out : "", status);
            return kCallWrong;
        });
        EXPECT_TRUE(rc == kCallRan || rc == kCallRefused)
            << "child ended with " << rc
            << (rc == 128 + SIGALRM ? " (SIGALRM: the call did not return)" : "");
        if (limit == kRoomy) {
            EXPECT_EQ(rc, kCallRan);
        }
        EXPECT_EQ(read_file(file), "") << "the program's output went into the agent's file";
    }
}

// An agent that closes every descriptor it inherited and opens a file of its
// own (on the lowest free descriptor) before its first call (the program
// qenagfw_own_descriptor, a process of its own, whose first call is its
// first) keeps that file through its calls: the same file stays on that
// descriptor, and what the agent writes there lands in it, never a byte of
// a program's output.
TEST(Exec, AFileOnTheLowestFreeDescriptorStaysTheAgents)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.path() + "/agent_file";
    const std::string err = dir.path() + "/stderr";
    {
        std::ofstream(file, std::ios::trunc);
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            dup2(fd, STDERR_FILENO);
        execl(OWN_DESCRIPTOR_PATH, OWN_DESCRIPTOR_PATH, file.c_str(), "3", nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0) << strerror(errno);
    int status = 0; // the program bounds itself (SIGALRM)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << ": " << read_file(err);
    EXPECT_EQ(read_file(file), "call 1\ncall 2\ncall 3\n");
}

// --- The agent's own forks ---

constexpr int kForkedChildren = 40;
constexpr unsigned kForkedCallBound = 3; // seconds a child's call may take
constexpr unsigned kForkingBound = 200;  // seconds the forking agent may take

// What the forking agent reports.
struct ForkReport {
    int32_t children; // forked
    int32_t hung;     // killed by their bound (SIGALRM): the call did not return
    int32_t failed;   // any other end than a call that did what it should
    int32_t loop_calls; // calls the other thread made meanwhile
};

// One call of /bin/true; whether it ran to exit 0.
bool true_ran()
{
    char prog[] = "/bin/true";
    char* argv[] = {prog, nullptr};
    char out[16];
    int status = -1;
    return QENAgExecInContainer2(prog, argv, out, sizeof out, &status) == 0 &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the other thread of the agent does, over and over, and what each
// child forked meanwhile does once: a call of the framework that takes what
// the other thread's may hold at the fork.
struct ForkCase {
    const char* name;
    bool (*other)();
    bool (*child)();
};

constexpr char kForkCookie[] = "fork-test";
int g_cookie_value;

const ForkCase kForkCases[] = {
    {"calls", true_ran, true_ran},
    {"cookies",
     [] {
         return QENAgSetCookie(kForkCookie, &g_cookie_value) == 0 &&
                QENAgSetCookie(kForkCookie, nullptr) == 0;
     },
     [] { return QENAgSetCookie("fork-test-child", &g_cookie_value) == 0 &&
                 QENAgGetCookie("fork-test-child") == &g_cookie_value; }},
    {"entry_points",
     [] { return QENAgSetEntryPoint(QENAG_EP_ID_MONITOR, nullptr) == 0; },
     [] { return QENAgInitEntryPointStruct(QENAG_EP_INIT_VERSION) == 0; }},
};

class ForkedChild : public ::testing::TestWithParam<ForkCase> {};

// While one thread of the agent does one thing of the framework after
// another, another forks children (without exec), one after the other,
// each of which does one thing of the framework and ends: every child's
// runs to its end, whatever the other thread was doing at the fork.
TEST_P(ForkedChild, DoesWhatItsParentsOtherThreadWasDoing)
{
    const ForkCase& c = GetParam();
    int report_pipe[2];
    ASSERT_EQ(pipe2(report_pipe, O_CLOEXEC), 0);
    const int rc = in_group_child(kForkingBound, [&]() -> int {
        close(report_pipe[0]);
        ForkReport rep{};
        std::atomic<bool> stop{false};
        std::atomic<int32_t> loop_calls{0};
        std::thread loop([&] {
            while (!stop.load())
                if (c.other())
                    ++loop_calls;
        });
        for (; rep.children < kForkedChildren; ++rep.children) {
            const pid_t child = fork();
            if (child == 0) {
                alarm(kForkedCallBound);
                _exit(c.child() ? 0 : 1);
            }
            if (child < 0)
                break;
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            remove_homes_of(child);
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
                ++rep.hung;
            else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ++rep.failed;
        }
        stop = true;
        loop.join();
        rep.loop_calls = loop_calls.load();
        return write(report_pipe[1], &rep, sizeof rep) == static_cast<ssize_t>(sizeof rep) ? 0 : 1;
    });
    close(report_pipe[1]);
    ForkReport rep{};
    const bool reported = read(report_pipe[0], &rep, sizeof rep) == static_cast<ssize_t>(sizeof rep);
    close(report_pipe[0]);
    ASSERT_EQ(rc, 0) << "the forking agent did not finish (128 + SIGALRM: it hung)";
    ASSERT_TRUE(reported);
    EXPECT_EQ(rep.children, kForkedChildren);
    EXPECT_GT(rep.loop_calls, 0);
    EXPECT_EQ(rep.hung, 0) << "children that never got to their end, of " << rep.children;
    EXPECT_EQ(rep.failed, 0) << "children that failed, of " << rep.children;
}

INSTANTIATE_TEST_SUITE_P(Exec, ForkedChild, ::testing::ValuesIn(kForkCases),
                         [](const ::testing::TestParamInfo<ForkCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Without close_range ---

constexpr int kNoCloseRangeRan = 10;   // the program had descriptors 0 to 2 only
constexpr int kNoCloseRangeWrong = 11; // anything else (stderr says what)
constexpr int kNoCloseRangeSkip = 12;  // no seccomp filter here

// Where close_range fails (a kernel before 5.9, or a container's seccomp
// profile), the program still holds only its three standard descriptors:
// none of the keeper's reaches it (one would keep a background child of a
// script holding the call open). The shell lists its own with its built-in
// test, fd 3 to 9.
TEST(Exec, ProgramHoldsItsStandardStreamsOnlyWithoutCloseRange)
{
    const int rc = in_group_child(kLimitCallBound, []() -> int {
        if (!fail_call(__NR_close_range, ENOSYS))
            return kNoCloseRangeSkip;
        char prog[] = "/bin/sh";
        char c[] = "-c";
        char script[] = "for fd in 3 4 5 6 7 8 9; do if (: >&$fd) 2>/dev/null; then echo $fd; fi; "
                        "done; echo listed";
        char* argv[] = {prog, c, script, nullptr};
        char out[256];
        out[0] = '\0';
        int status = -1;
        const int r = QENAgExecInContainer2(prog, argv, out, sizeof out, &status);
        if (r == 0 && strcmp(out, "listed\n") == 0 && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0)
            return kNoCloseRangeRan;
        fprintf(stderr, "returned %d (%s), output |%s|, wait status %d\n", r, strerror(errno),
                r == 0 ? out : "", status);
        return kNoCloseRangeWrong;
    });
    if (rc == kNoCloseRangeSkip)
        GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(rc, kNoCloseRangeRan);
}

} // namespace
