// What a monitor script's run leaves to others, and what it cannot end, with
// the framework's main driving the test agent as a real process:
//   - a script that has ended keeps its pid, and so its process group, until
//     the call that ran it ends: a process that is not the script's can never
//     take them meanwhile, and the call's cancel never signals such a one;
//   - a cancel that meets a process the agent may not signal (a setuid-root
//     program the script started, under an agent of another user) ends
//     within its bound all the same, names that process in agent.log, and
//     leaves nothing of its own behind; the other resources go on.
// Both need root: to place a pid (/proc/sys/kernel/ns_last_pid), to run the
// agent as nobody and to install a setuid-root program. They skip, saying
// why, where that cannot be done.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "agent_run.h"
#include "marked.h"
#include "text_file.h"

namespace {

// The user the tests run unprivileged processes as.
struct Nobody {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

Nobody nobody_user()
{
    Nobody n;
    if (const struct passwd* pw = getpwnam("nobody")) {
        n.uid = pw->pw_uid;
        n.gid = pw->pw_gid;
    }
    return n;
}

// The pids in a file of one pid per line.
std::vector<pid_t> pids_in(const std::string& file)
{
    std::vector<pid_t> out;
    for (const std::string& line : lines_of(read_file(file)))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            out.push_back(static_cast<pid_t>(std::stol(line)));
    return out;
}

// --- Placing a pid ---

constexpr char kLastPid[] = "/proc/sys/kernel/ns_last_pid";

// Sets the pid the kernel gave last, so that the next process made gets
// pid + 1 unless that is taken (or another process is made first). false
// when it cannot be set.
bool set_last_pid(pid_t pid)
{
    const int fd = open(kLastPid, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string text = std::to_string(pid);
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Why pids cannot be placed here, or "" when they can (the last pid is
// written back unchanged).
std::string why_pids_cannot_be_placed()
{
    const std::string last = read_file(kLastPid, 64);
    if (last.empty())
        return std::string("cannot read ") + kLastPid;
    if (!set_last_pid(static_cast<pid_t>(std::stol(last))))
        return std::string("cannot write ") + kLastPid + ": " + strerror(errno);
    return "";
}

// The unrelated process's SIGTERM record: a descriptor of a file of the
// test's, written by its handler.
int g_term_record = -1;

void record_sigterm(int)
{
    ssize_t ignored = write(g_term_record, "TERM\n", 5);
    (void)ignored;
}

constexpr unsigned kUnrelatedLifeSeconds = 60; // it ends by itself after this at most
constexpr int kReadyMillis = 5000;             // its set-up takes a few milliseconds

// A child of the test that, when fork gave it pid `wanted`, becomes an
// unrelated process: user nobody, the leader of a process group of its own,
// noting each SIGTERM in record_fd (and surviving it), sleeping. Its pid
// once it is set up, 0 when fork gave another pid (that child has ended and
// is reaped), -1 when it could not be made.
pid_t fork_unrelated_at(pid_t wanted, const Nobody& user, int record_fd)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (getpid() != wanted)
            _exit(0);
        g_term_record = record_fd;
        struct sigaction sa = {};
        sa.sa_handler = record_sigterm;
        sigemptyset(&sa.sa_mask);
        const bool ok = setpgid(0, 0) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0 &&
                        setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 &&
                        setuid(user.uid) == 0 &&
                        prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent;
        if (!ok)
            _exit(1);
        alarm(kUnrelatedLifeSeconds);
        ssize_t ignored = write(ready[1], "r", 1);
        (void)ignored;
        for (;;)
            pause();
    }
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        return -1;
    }
    if (pid != wanted) {
        close(ready[0]);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return 0;
    }
    struct pollfd p = {ready[0], POLLIN, 0};
    char c = 0;
    const bool up = poll(&p, 1, kReadyMillis) == 1 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!up) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

// A child of the test, killed and reaped when the test ends.
struct OwnChild {
    pid_t pid = 0;
    ~OwnChild()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

constexpr int kTimeoutSeconds = 3;         // the resource's @Timeout
constexpr double kLookMarginSeconds = 0.5; // the test looks no later than this before it
constexpr int kTakeAttempts = 40;          // other processes may be made first: try again
constexpr useconds_t kTakeRetryMicros = 5 * 1000;
constexpr useconds_t kPollMicros = 10 * 1000;
constexpr double kAgentBoundSeconds = 30;
constexpr double kLeftoverBoundSeconds = 5;

// A script writes its pid, starts a process that keeps the agent's output
// pipe open (so the call goes on until its time-out) and ends. While the
// agent waits, the script's pid stays taken: an unrelated process of user
// nobody, made to get that very pid (the kernel's last pid set just below
// it) as the leader of a process group of its own, gets another pid. Were
// it to get it, the cancel at the time-out would signal it (and its
// group): should it, that process must come out alive, not having seen
// SIGTERM.
TEST_F(AgentRun, EndedScriptsPidStaysTakenUntilTheCallEnds)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to place a pid with " << kLastPid;
    if (const std::string why = why_pids_cannot_be_placed(); !why.empty())
        GTEST_SKIP() << "cannot place a pid: " << why;
    const Nobody user = nobody_user();
    const std::string mark = dir_.path();
    const std::string pid_file = path("script.pid");
    const std::string script = dir_.write(
        "gone.sh", "#!/bin/sh\n" + mark_line(mark) + "setsid sleep 1010 &\n" +
                       "echo $$ > '" + pid_file + ".new'\n" +
                       "mv '" + pid_file + ".new' '" + pid_file + "'\n" +
                       "exit 0\n");
    write_config("[gone]\n@Timeout=" + std::to_string(kTimeoutSeconds) + "\nRun=" + script + "\n");
    const int term_record = open(path("sigterm.txt").c_str(),
                                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(term_record, 0);
    OwnChild unrelated;

    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"})) << err_;
    const double look_until = monotonic_now() + kTimeoutSeconds - kLookMarginSeconds;
    // The script's pid (written as it ends), once the script has ended: its
    // process a zombie, or none at all.
    pid_t script_pid = 0;
    std::optional<ProcStat> st;
    bool ended = false;
    while (!ended && monotonic_now() < look_until) {
        if (script_pid == 0) {
            const std::vector<pid_t> pids = pids_in(pid_file);
            script_pid = pids.empty() ? 0 : pids[0];
        }
        if (script_pid != 0) {
            st = proc_stat(script_pid);
            ended = !st || st->state == 'Z';
        }
        if (!ended)
            usleep(kPollMicros);
    }
    ASSERT_NE(script_pid, 0) << "the script did not run before the time-out";
    ASSERT_EQ(read_file(path("out.txt")), "") << "the call was over before the test looked";
    EXPECT_TRUE(st && st->state == 'Z' && st->pgrp == script_pid)
        << "while the agent waited, the script's pid " << script_pid << " was "
        << (st ? "a live process's (state " + std::string(1, st->state) + ")"
               : std::string("free: any process could take it and its process group"));

    // An unrelated process tries to take the pid meanwhile.
    int attempts = 0;
    for (; attempts < kTakeAttempts && unrelated.pid == 0 && monotonic_now() < look_until;
         ++attempts) {
        ASSERT_TRUE(set_last_pid(script_pid - 1)) << strerror(errno);
        const pid_t got = fork_unrelated_at(script_pid, user, term_record);
        ASSERT_GE(got, 0) << "the unrelated process could not be set up";
        unrelated.pid = got;
        if (got == 0)
            usleep(kTakeRetryMicros);
    }
    EXPECT_GT(attempts, 0) << "no attempt to take the pid was made before the time-out";
    EXPECT_EQ(unrelated.pid, 0) << "an unrelated process of user nobody took the pid "
                                << script_pid << " of the script, and its process group, "
                                << "while the agent waited for the call";

    EXPECT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=gone cancelled\n");
    if (unrelated.pid > 0) {
        int status = 0;
        const pid_t r = waitpid(unrelated.pid, &status, WNOHANG);
        EXPECT_EQ(r, 0) << "the cancel ended the unrelated process that had the script's pid "
                        << "(wait status " << status << ")";
        if (r == unrelated.pid)
            unrelated.pid = 0;
        EXPECT_EQ(read_file(path("sigterm.txt")), "")
            << "the cancel sent SIGTERM to the unrelated process that had the script's pid";
    }
    close(term_record);
    // What the script left running was ended by the cancel.
    std::vector<pid_t> left = marked_processes(mark);
    for (const double until = monotonic_now() + kLeftoverBoundSeconds;
         !left.empty() && monotonic_now() < until; left = marked_processes(mark))
        usleep(kPollMicros);
    EXPECT_EQ(left, std::vector<pid_t>{});
}

// --- What a cancel cannot end ---

constexpr char kKeeperName[] = "qenagfw_keeper";
constexpr int kCycles = 3;
constexpr double kStuckBoundSeconds = 40; // the run takes some 10 seconds
constexpr double kHelpBoundSeconds = 30;

// The live processes that carry the mark or belong to session sid, less
// those of keep, each as "pid (comm)".
std::vector<std::string> left_behind(const std::string& mark, pid_t sid,
                                     const std::vector<pid_t>& keep)
{
    std::vector<pid_t> pids = marked_processes(mark);
    for (pid_t pid : live_session_members(sid))
        if (std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    std::vector<std::string> out;
    for (pid_t pid : pids) {
        if (std::find(keep.begin(), keep.end(), pid) != keep.end())
            continue;
        std::optional<ProcStat> st = proc_stat(pid);
        if (st && st->state != 'Z')
            out.push_back(std::to_string(pid) + " (" + st->comm + ")");
    }
    return out;
}

// An agent of user nobody whose monitor script starts a setuid-root
// program (which no other user may signal) and then runs past its
// time-out, cycle after cycle; another resource's script is quick. Every
// cancel ends within its bound: the run ends, the quick resource reports
// in every cycle, agent.log names each setuid program as a process that
// could not be ended, and no keeper (nor anything else of the run but
// those programs) is left.
TEST_F(AgentRun, CancelNamesWhatItCannotEndAndEndsWithinItsBound)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the agent as nobody and to install a setuid-root "
                        "program";
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dir_.path().c_str(), &vfs), 0) << strerror(errno);
    if ((vfs.f_flag & ST_NOSUID) != 0)
        GTEST_SKIP() << dir_.path() << " is on a file system mounted nosuid: a setuid-root "
                                       "program cannot run there";
    const Nobody user = nobody_user();
    std::filesystem::create_directory(path("logs"));
    ASSERT_EQ(chmod(path("logs").c_str(), 0777), 0);
    ASSERT_TRUE(start({"--help"}, {}, user.uid, user.gid)) << err_;
    if (const int rc = finish(kHelpBoundSeconds); rc != 0)
        GTEST_SKIP() << "the agent does not run as nobody here (is the build tree open to "
                        "every user?): exit code " << rc << ": " << err_;

    const std::string holder = path("holder");
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::copy_file(SETUID_HOLDER_PATH, holder, ec)) << ec.message();
    ASSERT_EQ(chown(holder.c_str(), 0, 0), 0) << strerror(errno);
    ASSERT_EQ(chmod(holder.c_str(), 04755), 0) << strerror(errno); // after chown, which clears it
    const std::string holders = path("holders.txt");
    const std::string mark = dir_.path();
    const std::string stuck = dir_.write("stuck.sh", "#!/bin/sh\n" + mark_line(mark) + "'" +
                                                         holder + "' '" + holders + "' &\n"
                                                         "sleep 30\n");
    const std::string quick = dir_.write("quick.sh", "#!/bin/sh\nexit 0\n");
    write_config("[stuck]\n@Timeout=2\nRun=" + stuck + "\n[quick]\n@Timeout=2\nState=1\nRun=" +
                 quick + "\n");

    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", std::to_string(kCycles), "--interval",
                       "0.5", "--log-dir", "logs"},
                      {"QEN_TEST_MARK=" + mark}, user.uid, user.gid))
        << err_;
    const pid_t sid = agent_pid();
    const double began = monotonic_now();
    const int rc = finish(kStuckBoundSeconds);
    ASSERT_NE(rc, -1) << "the agent did not end within " << kStuckBoundSeconds
                      << " s: a cancel waited for what it could not end; output so far:\n"
                      << out_;
    EXPECT_EQ(rc, 0) << err_;
    std::string expected;
    for (int cycle = 1; cycle <= kCycles; ++cycle)
        expected += "cycle=" + std::to_string(cycle) + " resource=stuck cancelled\n" +
                    "cycle=" + std::to_string(cycle) + " resource=quick state=1 confidence=0\n";
    EXPECT_EQ(out_, expected) << "after " << monotonic_now() - began << " s";

    const std::vector<pid_t> held = pids_in(holders);
    EXPECT_EQ(held.size(), static_cast<size_t>(kCycles)) << read_file(holders);
    const std::string agent_log = read_file(path("logs/agent.log"));
    for (pid_t pid : held) {
        const std::string named = "process " + std::to_string(pid) + " could not be ended: ";
        const size_t at = agent_log.find(named);
        ASSERT_NE(at, std::string::npos) << "agent.log does not name " << pid << ":\n"
                                         << agent_log;
        const size_t reason = at + named.size();
        EXPECT_TRUE(reason < agent_log.size() && agent_log[reason] != '\n')
            << "no reason given for " << pid;
        EXPECT_EQ(kill(pid, 0), 0) << "the named process " << pid << " is not the running "
                                      "setuid program";
    }
    // Only the setuid programs are left: no keeper, nothing else of the run.
    std::vector<std::string> left = left_behind(mark, sid, held);
    for (const double until = monotonic_now() + kLeftoverBoundSeconds;
         !left.empty() && monotonic_now() < until; left = left_behind(mark, sid, held))
        usleep(kPollMicros);
    EXPECT_EQ(left, std::vector<std::string>{}) << "left behind by the run (a keeper is named "
                                                << kKeeperName << ")";
    for (pid_t pid : held)
        kill(pid, SIGKILL);
}

} // namespace
