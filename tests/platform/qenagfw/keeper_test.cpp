// What a monitor script's run leaves to others, what its cancel ends and
// what it cannot end, with the framework's main driving the test agent as a
// real process:
//   - a script that has ended keeps its pid, and so its process group, until
//     the call that ran it ends: a process that is not the script's can never
//     take them meanwhile, and the call's cancel never signals such a one;
//   - a cancel that meets a process the agent may not signal (a setuid-root
//     program the script started, under an agent of another user) ends
//     within its bound all the same, names that process in agent.log, and
//     leaves nothing of its own behind; the other resources go on;
//   - a cancel ends what the script left, whatever /proc shows of it (a
//     process whose main thread has ended, a process hidden by hidepid, a
//     /proc of another pid namespace), and counts what it cannot end;
//   - the late resources of a cycle are cancelled all at once;
//   - a keeper lost once it has reaped its script (on a kernel without
//     group signals through process handles) ends no process that took
//     the script's pid, and so its group's id, since.
// They need root: to place a pid (/proc/sys/kernel/ns_last_pid), to run the
// agent as nobody, to install a setuid-root program, to mount a /proc of
// the agent's own. They skip, saying why, where that cannot be done.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "agent_run.h"
#include "marked.h"
#include "text_file.h"

namespace {

// --- Placing a pid ---

constexpr char kLastPid[] = "/proc/sys/kernel/ns_last_pid";

// Sets the pid the kernel gave last, so that the next process made gets
// pid + 1 unless that is taken (or another process is made first). false
// when it cannot be set. The setting is the whole pid namespace's: set
// back, it hands pids just freed to whatever process any test beside makes
// next, so a test that uses it on the machine's own namespace runs alone
// (CMakeLists.txt: qenagfw_keeper_alone).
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
constexpr double kLeftoverBoundSeconds = 5;
// The @Timeout of a script that must have started what it leaves behind
// before it is cancelled: a shell and a few programs, started by a keeper
// that may be a sanitizer build, on a machine that also builds and runs
// other tests' agents at the same time (2 s was seen to be too short there).
constexpr int kStartTimeout = 6;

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
constexpr double kStuckBoundSeconds = 60; // the run takes some 25 seconds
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
// Agent runs of user nobody with setuid-root programs to leave behind.
class NobodyRun : public AgentRun {
protected:
    // Why the agent cannot run here as nobody with a setuid-root holder in
    // the test's directory, or "" when it can: then logs/ and pids/ (where
    // the holders note their pids) are open to the agent, and holder_ and
    // root_holder_ are the holder's copies, the second setuid root.
    std::string why_not()
    {
        if (geteuid() != 0)
            return "needs root to run the agent as nobody and to install a setuid-root program";
        struct statvfs vfs;
        if (statvfs(dir_.path().c_str(), &vfs) != 0)
            return std::string("statvfs: ") + strerror(errno);
        if ((vfs.f_flag & ST_NOSUID) != 0)
            return dir_.path() + " is on a file system mounted nosuid: a setuid-root program "
                                 "cannot run there";
        for (const char* open_dir : {"logs", "pids"}) {
            std::filesystem::create_directory(path(open_dir));
            if (chmod(path(open_dir).c_str(), 0777) != 0)
                return std::string("chmod ") + open_dir + ": " + strerror(errno);
        }
        if (!start({"--help"}, {}, user_.uid, user_.gid))
            return "the agent could not be started as nobody: " + err_;
        if (const int rc = finish(kHelpBoundSeconds); rc != 0)
            return "the agent does not run as nobody here (is the build tree open to every "
                   "user?): exit code " + std::to_string(rc) + ": " + err_;
        holder_ = path("holder");
        root_holder_ = path("root_holder");
        std::error_code ec;
        if (!std::filesystem::copy_file(HOLDER_PATH, holder_, ec) ||
            !std::filesystem::copy_file(HOLDER_PATH, root_holder_, ec))
            return "copy of the holder: " + ec.message();
        // chmod after chown, which clears the set-user-ID bit
        if (chown(root_holder_.c_str(), 0, 0) != 0 || chmod(root_holder_.c_str(), 04755) != 0 ||
            chmod(holder_.c_str(), 0755) != 0)
            return std::string("installing the holders: ") + strerror(errno);
        return "";
    }

    // Starts the agent as nobody with the test's mark in its environment.
    bool start_as_nobody(const std::vector<std::string>& args)
    {
        return start(args, {"QEN_TEST_MARK=" + dir_.path()}, user_.uid, user_.gid);
    }

    // Kills the holders a test left, the pids of the pid files named that
    // still run a holder: the others may have been ended, reaped and given
    // to another process since.
    void kill_held(const std::vector<std::string>& files)
    {
        const auto runs_a_holder = [](const std::string& dir) {
            const std::string comm = read_file(dir + "/comm");
            return comm == "holder\n" || comm == "root_holder\n";
        };
        for (const std::string& f : files)
            for (pid_t pid : pids_in(f))
                kill_if(pid, runs_a_holder);
    }

    void TearDown() override
    {
        kill_held(held_files_);
        AgentRun::TearDown();
    }

    const Nobody user_ = nobody_user();
    std::string holder_, root_holder_;
    std::vector<std::string> held_files_; // killed at the end
};

// An agent of user nobody whose monitor script starts a setuid-root
// program (which no other user may signal) and then runs past its
// time-out, cycle after cycle; another resource's script is quick. Every
// cancel ends within its bound: the run ends, the quick resource reports
// in every cycle, agent.log names each setuid program as a process that
// could not be ended, and no keeper (nor anything else of the run but
// those programs) is left.
TEST_F(NobodyRun, CancelNamesWhatItCannotEndAndEndsWithinItsBound)
{
    if (const std::string why = why_not(); !why.empty())
        GTEST_SKIP() << why;
    const std::string holder = root_holder_;
    const std::string holders = path("holders.txt");
    held_files_.push_back(holders);
    const std::string mark = dir_.path();
    const std::string stuck = dir_.write("stuck.sh", "#!/bin/sh\n" + mark_line(mark) + "'" +
                                                         holder + "' --root '" + holders +
                                                         "' &\n"
                                                         "sleep 30\n");
    const std::string quick = dir_.write("quick.sh", "#!/bin/sh\nexit 0\n");
    const std::string timeout = "\n@Timeout=" + std::to_string(kStartTimeout);
    write_config("[stuck]" + timeout + "\nRun=" + stuck + "\n[quick]" + timeout +
                 "\nState=1\nRun=" + quick + "\n");

    ASSERT_TRUE(start_as_nobody({"--config", "agent.cfg", "--cycles", std::to_string(kCycles),
                                 "--interval", "0.5", "--log-dir", "logs"}))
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
}


// --- What a cancel ends, whatever /proc shows ---

// What a script leaves behind, made hard to end (holder's options), and
// whether the cancel must end it even when the keeper cannot trust /proc
// (in_group: it stays in the script's process group).
struct Leftover {
    const char* name;
    const char* options;
    bool root;     // the setuid-root copy: the agent's user cannot end it
    bool in_group; // ended through the group alone
};
constexpr Leftover kLeftovers[] = {
    {"leaderless", "--setsid --leaderless", false, false},
    {"stubborn", "--undumpable --ignore-term", false, true},
    {"stubborn_apart", "--undumpable --ignore-term --setsid", false, false},
    {"stubborn_leaderless", "--undumpable --ignore-term --leaderless", false, true},
    {"root", "--root --setsid", true, false},
};

struct ProcView {
    const char* name;
    Confinement confine;
    bool trusted; // the keeper can list its children: everything is ended or named
};

class Leftovers : public NobodyRun, public ::testing::WithParamInterface<ProcView> {};

constexpr double kLeftoverRunBound = 30;

// An agent of user nobody runs a script that leaves processes behind and
// runs past its time-out. The cancel ends every one the agent's user may
// end, and names in agent.log each one it may not; where /proc is not the
// keeper's own (another pid namespace's), the script's process group is
// ended all the same. What is left is looked at while the agent still runs
// (the end of the first process of a pid namespace would end them all).
TEST_P(Leftovers, CancelEndsWhatTheScriptLeft)
{
    const ProcView& view = GetParam();
    if (const std::string why = why_not(); !why.empty())
        GTEST_SKIP() << why;
    std::string script = "#!/bin/sh\n" + mark_line(dir_.path());
    for (const Leftover& l : kLeftovers) {
        const std::string file = path("pids/" + std::string(l.name));
        held_files_.push_back(file);
        script += "'" + (l.root ? root_holder_ : holder_) + "' " + l.options + " '" + file +
                  "' &\n";
    }
    script += "sleep 30\n";
    write_config("[left]\n@Timeout=" + std::to_string(kStartTimeout) +
                 "\nRun=" + dir_.write("left.sh", script) + "\n");
    confine_ = view.confine;
    if (!start_as_nobody({"--config", "agent.cfg", "--cycles", "2", "--interval",
                          std::to_string(kLeftoverRunBound), "--log-dir", "logs"})) {
        if (confinement_refused())
            GTEST_SKIP() << "cannot confine the agent here: " << err_;
        FAIL() << err_;
    }
    ASSERT_TRUE(wait_for_output("cycle=1 resource=left cancelled\n", kLeftoverRunBound))
        << "output: " << out_ << "; standard error: " << read_file(path("err.txt"));
    const std::string agent_log = read_file(path("logs/agent.log"));
    for (const Leftover& l : kLeftovers) {
        SCOPED_TRACE(l.name);
        const std::vector<pid_t> pids = pids_in(path("pids/" + std::string(l.name)));
        ASSERT_EQ(pids.size(), 1u) << "the script did not start it before the time-out";
        const pid_t pid = pids[0];
        if (l.root) {
            if (view.trusted) {
                EXPECT_NE(agent_log.find("process " + std::to_string(pid) +
                                         " could not be ended: "),
                          std::string::npos)
                    << "agent.log does not name " << pid << ":\n" << agent_log;
            }
            continue;
        }
        if (!view.trusted && !l.in_group)
            continue;
        bool alive = running(pid);
        for (const double until = monotonic_now() + kLeftoverBoundSeconds;
             alive && monotonic_now() < until; alive = running(pid))
            usleep(kPollMicros);
        EXPECT_FALSE(alive) << "process " << pid << " survived the cancel";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ProcViews, Leftovers,
    ::testing::Values(ProcView{"own", {}, true},
                      ProcView{"hidepid", {.hidepid_proc = true}, true},
                      ProcView{"foreign", {.new_pid_ns = true}, false}),
    [](const ::testing::TestParamInfo<ProcView>& info) { return std::string(info.param.name); });

// --- What a cancel counts ---

constexpr int kManyLeft = 300; // more than the keeper names, and than it remembers
constexpr int kManyTimeout = kStartTimeout + 4; // and 300 forks

// A script leaves more setuid-root processes than the keeper names one by
// one: agent.log names kMaxNamed of them and counts the rest exactly.
TEST_F(NobodyRun, EveryProcessLeftIsCounted)
{
    if (const std::string why = why_not(); !why.empty())
        GTEST_SKIP() << why;
    const std::string file = path("many.pid");
    const std::string why_file = path("logs/many.err"); // open to the script
    held_files_.push_back(file);
    write_config("[many]\n@Timeout=" + std::to_string(kManyTimeout) + "\nRun=" +
                 dir_.write("many.sh", "#!/bin/sh\n" + mark_line(dir_.path()) + "'" +
                                           root_holder_ + "' --root --copies " +
                                           std::to_string(kManyLeft) + " '" + file + "' 2> '" +
                                           why_file + "'\nsleep 30\n") +
                 "\n");
    ASSERT_TRUE(start_as_nobody({"--config", "agent.cfg", "--cycles", "1", "--log-dir", "logs"}))
        << err_;
    ASSERT_EQ(finish(kLeftoverRunBound), 0) << err_;
    if (const size_t started = pids_in(file).size(); started != static_cast<size_t>(kManyLeft)) {
        if (const std::string why = fork_refused_in(why_file); !why.empty())
            GTEST_SKIP() << "this machine did not start " << kManyLeft << " processes: " << why;
        FAIL() << "the script started " << started << " of its " << kManyLeft
               << " processes before its time-out: " << read_file(why_file);
    }
    const std::string agent_log = read_file(path("logs/agent.log"));
    constexpr size_t kNamed = 32; // the keeper's kMaxNamed
    size_t named = 0;
    for (size_t at = 0; (at = agent_log.find(" could not be ended: ", at)) != std::string::npos;
         ++at)
        ++named;
    EXPECT_EQ(named, kNamed) << agent_log;
    EXPECT_NE(agent_log.find(std::to_string(kManyLeft - kNamed) +
                             " more processes could not be ended"),
              std::string::npos)
        << agent_log;
}

// --- Cancels at once ---

constexpr int kLateResources = 12;
// A cancel that meets what it cannot end takes the keeper's whole bound
// (0.5 s of grace, 1 s of SIGKILL rounds). The cycle is allowed its
// time-out and 8.5 s more (one such bound, its margin, and some seconds for
// a loaded machine), well below the 18 s that twelve such cancels take one
// after another.
constexpr double kOneBoundSeconds = 2.5;
constexpr double kLoadMarginSeconds = 6;

// Every resource of a cycle runs past its time-out and leaves a process
// its cancel cannot end: the cancels run at once, so the cycle takes its
// time-out and one keeper's bound, not one bound per resource.
TEST_F(NobodyRun, LateResourcesAreCancelledAtOnce)
{
    if (const std::string why = why_not(); !why.empty())
        GTEST_SKIP() << why;
    std::string config;
    std::string expected;
    for (int i = 0; i < kLateResources; ++i) {
        const std::string name = "late" + std::to_string(i);
        const std::string file = path(name + ".pid");
        held_files_.push_back(file);
        config += "[" + name + "]\n@Timeout=" + std::to_string(kStartTimeout) + "\nRun=" +
                  dir_.write(name + ".sh", "#!/bin/sh\n" + mark_line(dir_.path()) + "'" +
                                               root_holder_ + "' --root '" + file +
                                               "' &\nsleep 30\n") +
                  "\n";
        expected += "cycle=1 resource=" + name + " cancelled\n";
    }
    write_config(config);
    const double began = monotonic_now();
    ASSERT_TRUE(start_as_nobody({"--config", "agent.cfg", "--cycles", "1", "--log-dir", "logs"}))
        << err_;
    ASSERT_EQ(finish(kLeftoverRunBound + kLateResources * kOneBoundSeconds), 0) << err_;
    const double took = monotonic_now() - began;
    EXPECT_EQ(out_, expected);
    for (const std::string& file : held_files_)
        EXPECT_EQ(pids_in(file).size(), 1u) << file << ": its holder did not start";
    EXPECT_LT(took, kStartTimeout + kOneBoundSeconds + kLoadMarginSeconds)
        << "the cancels ran one after another";
}

// --- What comes after many ended processes ---

constexpr int kEndedBefore = 1000; // ended children, listed before the live ones
constexpr int kLiveAfter = 50;
// The script's time-out: room for its 1,050 forks on a loaded machine (a
// fork can take milliseconds in a virtual machine: 3 s for them all there,
// 11 s with four such scripts at once on two cores).
constexpr int kManyEndedTimeout = 20;

// A script leaves a session leader that ignores SIGTERM and holds many
// ended, unreaped children and then live ones. The leader dies in the
// cancel's SIGKILL round, and all its children come to the keeper at once,
// the ended ones first in its list of children (a list longer than the
// kernel gives in one read). Every live one is ended, or named.
// The test runs alone (tests/platform/qenagfw/CMakeLists.txt): its
// processes count against the machine's limit of processes with those of
// every test beside it. Where that limit leaves too few even so, it skips
// and says so.
TEST_F(AgentRun, ACancelEndsWhatComesAfterManyEndedProcesses)
{
    const std::string mark = dir_.path();
    const std::string file = path("live.pid");
    const std::string why_file = path("holder.err");
    write_config("[many]\n@Timeout=" + std::to_string(kManyEndedTimeout) + "\nRun=" +
                 dir_.write("many.sh", "#!/bin/sh\n" + mark_line(mark) + "'" HOLDER_PATH
                                       "' --setsid --ignore-term --zombies " +
                                           std::to_string(kEndedBefore) + " --children " +
                                           std::to_string(kLiveAfter) + " '" + file +
                                           "' 2> '" + why_file + "' &\nsleep 30\n") +
                 "\n");
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"})) << err_;
    ASSERT_EQ(finish(kManyEndedTimeout + kLeftoverRunBound), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=many cancelled\n");
    const std::vector<pid_t> live = pids_in(file);
    if (live.size() != static_cast<size_t>(kLiveAfter)) {
        if (const std::string why = fork_refused_in(why_file); !why.empty())
            GTEST_SKIP() << "this machine did not start " << kEndedBefore + kLiveAfter
                         << " processes: " << why;
        FAIL() << "the script started " << live.size() << " of its " << kLiveAfter
               << " live processes before its time-out: " << read_file(why_file);
    }
    const std::string agent_log = read_file(path("agent.log"));
    std::vector<pid_t> unnamed;
    const double until = monotonic_now() + kLeftoverBoundSeconds;
    for (pid_t pid : live) {
        bool alive = running(pid);
        for (; alive && monotonic_now() < until; alive = running(pid))
            usleep(kPollMicros);
        if (alive && agent_log.find("process " + std::to_string(pid) + " could not be ended: ") ==
                         std::string::npos)
            unnamed.push_back(pid);
    }
    EXPECT_EQ(unnamed, std::vector<pid_t>{})
        << "left running by the cancel, and not named in agent.log:\n" << agent_log;
}

// --- What a cancel leaves where /proc cannot show it ---

// An agent that is the first process of a pid namespace of its own, under
// the host's /proc (the keeper can list no child): a script moves a process
// to a session of its own and runs past its time-out. Without a cgroup,
// the process outlives the cancel, and agent.log says that processes are
// left running; with one, the run's cgroup ends it, and nothing is said to
// be left.
class LeftWithoutProc : public AgentRun, public ::testing::WithParamInterface<RunWay> {};

TEST_P(LeftWithoutProc, WhatACancelLeavesOutsideTheGroupIsLoggedWithoutProc)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start the agent in a pid namespace of its own";
    const RunWay& way = GetParam();
    const std::string mark = dir_.path();
    const std::string file = path("apart.pid");
    write_config("[apart]\n@Timeout=" + std::to_string(kStartTimeout) + "\nRun=" +
                 dir_.write("apart.sh", "#!/bin/sh\n" + mark_line(mark) + "'" HOLDER_PATH
                                        "' --setsid '" + file + "' &\nsleep 30\n") +
                 "\n");
    confine_.new_pid_ns = true;
    if (!start({"--config", "agent.cfg", "--cycles", "2", "--interval",
                std::to_string(kLeftoverRunBound)},
               way_env(way))) {
        if (confinement_refused())
            GTEST_SKIP() << "cannot confine the agent here: " << err_;
        FAIL() << err_;
    }
    if (const std::string why = why_no_cgroup(way); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    ASSERT_TRUE(wait_for_output("cycle=1 resource=apart cancelled\n", kLeftoverRunBound))
        << "output: " << out_ << "; standard error: " << read_file(path("err.txt"));
    const std::vector<pid_t> apart = pids_in(file);
    ASSERT_EQ(apart.size(), 1u) << "the script did not start it before the time-out";
    const std::string agent_log = read_file(path("agent.log"));
    const size_t said_left = agent_log.find(
        "processes the run started outside its program's process group are left running");
    if (way.cgroup) {
        EXPECT_FALSE(running(apart[0])) << "the process of the run's cgroup outlived the cancel";
        EXPECT_EQ(said_left, std::string::npos) << agent_log;
    } else {
        EXPECT_TRUE(running(apart[0])) << "the process outside the group was ended after all";
        EXPECT_NE(said_left, std::string::npos) << agent_log;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LeftWithoutProc, ::testing::Values(kCgroupWay, kFallbackWay),
                         [](const auto& info) { return std::string(info.param.name); });

// --- What comes to an agent that is the first process of a pid namespace ---

constexpr int kOrphanCycles = 18;

// The live children of pid whose state is 'Z', as /proc shows them.
std::vector<pid_t> zombie_children(pid_t parent)
{
    std::vector<pid_t> out;
    for (pid_t pid : all_pids()) {
        std::optional<ProcStat> st = proc_stat(pid);
        if (st && st->ppid == parent && st->state == 'Z')
            out.push_back(pid);
    }
    return out;
}

// An agent that is the first process of a pid namespace of its own (as a
// container's entry point is) runs, cycle after cycle, a script that leaves
// a process of 0.6 s behind: what comes to the agent once it has ended is
// reaped, not left a zombie. The agent runs on while the test looks (the
// end of the namespace's first process would take its zombies with it).
TEST_F(AgentRun, AnAgentThatIsTheFirstProcessReapsWhatComesToIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start the agent in a pid namespace of its own";
    write_config("[short]\nState=1\nRun=" +
                 dir_.write("short.sh", "#!/bin/sh\n" + mark_line(dir_.path()) +
                                        "sleep 0.6 &\nexit 0\n") +
                 "\n");
    confine_.new_pid_ns = true;
    if (!start({"--config", "agent.cfg", "--interval", "0.2"})) {
        if (confinement_refused())
            GTEST_SKIP() << "cannot confine the agent here: " << err_;
        FAIL() << err_;
    }
    // The agent: the child of the process start() made, which waits for it.
    pid_t agent = 0;
    for (const double until = monotonic_now() + kLeftoverRunBound; agent == 0 && monotonic_now() < until;
         usleep(kPollMicros))
        for (pid_t pid : live_processes([&](const ProcStat& st) { return st.ppid == agent_pid(); }))
            agent = pid;
    ASSERT_NE(agent, 0) << "the agent did not start";
    std::string upto;
    for (int cycle = 1; cycle <= kOrphanCycles; ++cycle)
        upto += "cycle=" + std::to_string(cycle) + " resource=short state=1 confidence=0\n";
    for (const double until = monotonic_now() + kLeftoverRunBound;
         read_file(path("out.txt")).rfind(upto, 0) != 0 && monotonic_now() < until &&
         agent_running();)
        usleep(kPollMicros);
    ASSERT_EQ(read_file(path("out.txt")).rfind(upto, 0), 0u) << read_file(path("out.txt"));
    // Every cycle's process has ended by now but the last one or two; what
    // has ended is reaped within a second or so.
    std::vector<pid_t> zombies = zombie_children(agent);
    for (const double until = monotonic_now() + kLeftoverBoundSeconds;
         zombies.size() > 1 && monotonic_now() < until; zombies = zombie_children(agent))
        usleep(kPollMicros);
    EXPECT_LE(zombies.size(), 1u) << "zombies of the agent after " << kOrphanCycles << " cycles";
    EXPECT_TRUE(agent_running()) << "the agent ended: " << read_file(path("err.txt"));
}

// --- A lost run's group, and its id given away ---

// How the agent may signal a lost run's group: through the program's handle
// (the kernel's own), or, where the kernel cannot (taken away here), member
// by member.
struct GroupSignal {
    const char* name;
    bool by_handle;
};

class LostGroup : public AgentRun, public ::testing::WithParamInterface<GroupSignal> {};

constexpr double kHoldLookSeconds = 10; // the agent deals with the lost keeper within this
constexpr double kGroupEndSeconds = 5;  // a killed group's members end within this

// The test process as the reaper of the orphans of what it starts, for the
// life of the object.
struct OrphansComeHere {
    OrphansComeHere() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }
    ~OrphansComeHere() { prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
    OrphansComeHere(const OrphansComeHere&) = delete;
    OrphansComeHere& operator=(const OrphansComeHere&) = delete;
};

// A script's keeper is killed. The agent is held (as by a debugger) just
// before it signals the members it found in the program's process group,
// or before a signal to the group by its id, should it ever send one;
// meanwhile the program and its group are killed by someone else and reaped
// by the reaper of orphans (the test), and an unrelated process of user
// nobody is made to take the group's id as its own group's. Whatever the
// agent does then reaches no process of that group (the agent signals the
// group through the program's handle, or, without a cgroup for the run and
// without the kernel's group signal by handle, each member through a handle
// of its own, taken before the look that found it in the group, while the
// program's handle shows that the group's id is still the program's).
TEST_P(LostGroup, NoSignalReachesAGroupThatTookTheLostGroupsId)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to place a pid with " << kLastPid;
    if (const std::string why = why_pids_cannot_be_placed(); !why.empty())
        GTEST_SKIP() << "cannot place a pid: " << why;
    const std::string mark = dir_.path();
    const std::string hold = path("hold");
    std::filesystem::create_directory(hold);
    const std::string pids = path("pids");
    write_config("[lost]\n@Timeout=60\nRun=" +
                 dir_.write("lost.sh", "#!/bin/sh\n" + mark_line(mark) + "sleep 1010 &\necho \"$$ "
                                       "$PPID\" > '" + pids + ".new'\nmv '" + pids + ".new' '" +
                                       pids + "'\nsleep 1020\n") +
                 "\n");
    const char* asan = getenv("ASAN_OPTIONS");
    std::vector<std::string> env = {
        "LD_PRELOAD=" GROUP_KILL_PAUSE_PATH, "QEN_TEST_GROUP_KILL_DIR=" + hold,
        // The preloaded library comes before the sanitizer's runtime.
        "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
    // The group's members one by one, or the group by its id, are the
    // fallback's (a run without a cgroup).
    if (!GetParam().by_handle) {
        env.push_back("QEN_TEST_NO_GROUP_SIGNAL=1");
        env.push_back("QEN_TEST_NO_CGROUP=1");
    }
    const int term_record = open(path("sigterm.txt").c_str(),
                                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(term_record, 0);
    OrphansComeHere reaper;
    OwnChild unrelated;
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"}, env)) << err_;
    std::vector<pid_t> noted;
    for (const double until = monotonic_now() + kStartTimeout;
         noted.size() < 2 && monotonic_now() < until; usleep(kPollMicros)) {
        const std::string text = read_file(pids);
        noted.clear();
        std::istringstream in(text);
        for (long v; in >> v;)
            noted.push_back(static_cast<pid_t>(v));
    }
    ASSERT_EQ(noted.size(), 2u) << "the script did not run: " << err_;
    const pid_t program = noted[0], keeper = noted[1];
    ASSERT_EQ(kill(keeper, SIGKILL), 0) << strerror(errno);

    // The agent is held at its signals to the group's members (or to the
    // group by its id), or has dealt with the loss without them.
    const std::string asked = hold + "/asked";
    for (const double until = monotonic_now() + kHoldLookSeconds;
         !std::filesystem::exists(asked) && agent_running() && monotonic_now() < until &&
         read_file(path("agent.log")).find("was lost") == std::string::npos;)
        usleep(kPollMicros);
    // Without the kernel's signal by handle the agent signals the group's
    // members one by one: the hold must have been reached.
    if (!GetParam().by_handle) {
        EXPECT_TRUE(std::filesystem::exists(asked))
            << "the agent never signalled the lost group's members: nothing was watched";
    }
    siginfo_t info = {};
    if (std::filesystem::exists(asked) &&
        waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        // The program came to the test, unreaped: its group's id is its own
        // until the test reaps it. Someone else ends the group, and the test
        // reaps what of it came here: then the id is free.
        EXPECT_EQ(kill(-program, SIGKILL), 0) << strerror(errno);
        for (const double until = monotonic_now() + kGroupEndSeconds;
             monotonic_now() < until; usleep(kPollMicros)) {
            siginfo_t member = {};
            if (waitid(P_PGID, static_cast<id_t>(program), &member, WEXITED | WNOHANG) != 0)
                break; // none of the group is the test's child any more
        }
        for (int attempt = 0; attempt < kTakeAttempts && unrelated.pid == 0; ++attempt) {
            ASSERT_TRUE(set_last_pid(program - 1)) << strerror(errno);
            const pid_t got = fork_unrelated_at(program, nobody_user(), term_record);
            ASSERT_GE(got, 0) << "the unrelated process could not be set up";
            unrelated.pid = got;
            if (got == 0)
                usleep(kTakeRetryMicros);
        }
    }
    std::ofstream(hold + "/go") << "go\n";
    EXPECT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_EQ(out_.rfind("cycle=1 resource=lost state=", 0), 0u) << out_;
    const std::string log = read_file(path("agent.log"));
    EXPECT_NE(log.find("the keeper of the run, process " + std::to_string(keeper) + ", was lost"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("and the program's process group were ended"), std::string::npos) << log;
    if (unrelated.pid > 0) {
        int status = 0;
        const pid_t r = waitpid(unrelated.pid, &status, WNOHANG);
        EXPECT_EQ(r, 0) << "the agent's signals to the lost run's group ended the unrelated "
                           "process that had taken that group's id (wait status "
                        << status << ")";
        if (r == unrelated.pid)
            unrelated.pid = 0;
    }
    close(term_record);
    // What came to the test is ended and reaped here, the unrelated
    // process first (by its own owner).
    if (unrelated.pid > 0) {
        kill(unrelated.pid, SIGKILL);
        while (waitpid(unrelated.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        unrelated.pid = 0;
    }
    kill_marked(mark);
    for (const double until = monotonic_now() + kGroupEndSeconds;
         waitpid(-1, nullptr, WNOHANG) >= 0 && monotonic_now() < until;)
        usleep(kPollMicros);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LostGroup,
    ::testing::Values(GroupSignal{"by_handle", true}, GroupSignal{"by_id", false}),
    [](const ::testing::TestParamInfo<GroupSignal>& info) { return std::string(info.param.name); });

// --- A keeper lost after it reaped its program, the program's pid given away ---

// How a keeper comes to be lost once it has reaped its program: at the
// release of a call whose script exited, or at the cancel of a late one.
struct ReapedThenLost {
    const char* name;
    int timeout;            // the resource's @Timeout
    const char* script_end; // the script's last line
    const char* line;       // the cycle's line for the resource, its start
    const char* logged;     // what agent.log says of the run's group
};

class PidGivenAway : public AgentRun, public ::testing::WithParamInterface<ReapedThenLost> {};

constexpr double kStopSeenSeconds = 20; // the keeper stops at its last word within this
constexpr double kAgentLiveSeconds = 60; // the agent's pause after the cycle: it runs on meanwhile
constexpr double kOutlivesSeconds = 2;   // how long the process with the pid must outlive the loss

// The pid of a child of parent (the host's view) that runs the program comm,
// or 0.
pid_t child_running(pid_t parent, const std::string& comm)
{
    for (pid_t pid : all_pids()) {
        const std::optional<ProcStat> st = proc_stat(pid);
        if (st && st->ppid == parent && st->comm == comm)
            return pid;
    }
    return 0;
}

bool stopped(pid_t pid)
{
    const std::optional<ProcStat> st = proc_stat(pid);
    return st && st->state == 'T';
}

// Makes, inside the pid namespace of process ns_of (the host's pid), a
// process that gets the pid `wanted` of that namespace and leads a process
// group of its own, sleeping (at most kUnrelatedLifeSeconds), orphaned at
// once, so that the namespace's first process adopts it. Of the pipe
// alive, it alone keeps the write end (the caller's copy is closed here),
// so that its end shows at the read end. true once it is there; false
// when it could not be made.
bool place_in_namespace(pid_t ns_of, pid_t wanted, int (&alive)[2])
{
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0)
        return false;
    const std::string ns = "/proc/" + std::to_string(ns_of) + "/ns/pid";
    const pid_t helper = fork();
    if (helper == 0) {
        // The helper's children are made in the namespace; one of them
        // writes the namespace's last pid (a process writes its own
        // namespace's) and forks the process that is to get `wanted`.
        const int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWPID) != 0)
            _exit(1);
        const pid_t inner = fork();
        if (inner == 0) {
            for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
                if (!set_last_pid(wanted - 1))
                    _exit(1);
                const pid_t taker = fork();
                if (taker == 0) {
                    if (getpid() != wanted)
                        _exit(0);
                    close(alive[0]);
                    close(result[1]);
                    setpgid(0, 0);
                    alarm(kUnrelatedLifeSeconds);
                    for (;;)
                        pause();
                }
                if (taker == wanted) {
                    ssize_t ignored = write(result[1], "p", 1);
                    (void)ignored;
                    _exit(0);
                }
                if (taker > 0)
                    while (waitpid(taker, nullptr, 0) < 0 && errno == EINTR) {
                    }
                usleep(kTakeRetryMicros);
            }
            _exit(1);
        }
        while (inner > 0 && waitpid(inner, nullptr, 0) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(result[1]);
    close(alive[1]);
    alive[1] = -1;
    if (helper > 0)
        while (waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
        }
    char c = 0;
    struct pollfd p = {result[0], POLLIN, 0};
    const bool placed = helper > 0 && poll(&p, 1, 0) == 1 && read(result[0], &c, 1) == 1;
    close(result[0]);
    return placed;
}

// Whether the write end of the pipe whose read end is fd is still held
// seconds from now (its holder has not ended).
bool held_for(int fd, double seconds)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(seconds * 1000)) == 0;
}

// The agent is the first process of a pid namespace of its own, on a
// kernel without group signals through process handles, and without a
// cgroup for its runs (both taken away here).
// The keeper of a script run is lost after it has reaped the script (it
// stops just before its last word, and the agent kills it past its bound);
// meanwhile, with the agent held, the script's pid goes to another process
// of the agent's (an orphan it adopted) that leads a process group of its
// own. The agent's handling of the lost keeper leaves that process alone,
// and agent.log says what was not ended.
TEST_P(PidGivenAway, AKeeperLostAfterItReapedItsProgramEndsNoGroupThatTookThePid)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start the agent in a pid namespace of its own";
    const ReapedThenLost& c = GetParam();
    const std::string pid_file = path("script.pid");
    write_config("[lost]\n@Timeout=" + std::to_string(c.timeout) + "\nRun=" +
                 dir_.write("lost.sh", "#!/bin/sh\n" + mark_line(dir_.path()) + "echo $$ > '" +
                                           pid_file + ".new'\nmv '" + pid_file + ".new' '" +
                                           pid_file + "'\n" + c.script_end + "\n") +
                 "\n");
    const char* asan = getenv("ASAN_OPTIONS");
    confine_.new_pid_ns = true;
    if (!start({"--config", "agent.cfg", "--cycles", "2", "--interval",
                std::to_string(kAgentLiveSeconds)},
               {"LD_PRELOAD=" GROUP_KILL_PAUSE_PATH, "QEN_TEST_NO_GROUP_SIGNAL=1",
                "QEN_TEST_KEEPER_STOP_BEFORE_DONE=1", "QEN_TEST_NO_CGROUP=1",
                "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                    ":verify_asan_link_order=0"})) {
        if (confinement_refused())
            GTEST_SKIP() << "cannot confine the agent here: " << err_;
        FAIL() << err_;
    }
    // The agent, the child of the process start() made; the keeper, its
    // child, stopped once it has reaped the script (once found, only the
    // keeper is looked at: the agent's bound for it is a second).
    pid_t agent = 0, keeper = 0;
    for (const double until = monotonic_now() + kStopSeenSeconds;
         (keeper == 0 || !stopped(keeper)) && monotonic_now() < until; usleep(kPollMicros)) {
        if (agent == 0)
            agent = child_running(agent_pid(), "qenagfw_test_ag");
        if (agent != 0 && keeper == 0)
            keeper = child_running(agent, "qenagfw_keeper");
    }
    ASSERT_NE(agent, 0) << "the agent did not start: " << read_file(path("err.txt"));
    ASSERT_TRUE(keeper != 0 && stopped(keeper))
        << "the keeper did not stop at its last word: " << read_file(path("agent.log"));
    // The agent is held (its bound for the keeper then passes), and the
    // test looks that the keeper was still there when it was.
    ASSERT_EQ(kill(agent, SIGSTOP), 0) << strerror(errno);
    for (const double until = monotonic_now() + kStopSeenSeconds;
         !stopped(agent) && monotonic_now() < until;)
        usleep(kPollMicros);
    ASSERT_TRUE(stopped(agent));
    ASSERT_TRUE(stopped(keeper)) << "the agent dealt with the keeper before it was held";
    const std::vector<pid_t> script = pids_in(pid_file);
    ASSERT_EQ(script.size(), 1u);
    int alive[2];
    ASSERT_EQ(pipe2(alive, O_CLOEXEC), 0);
    const bool placed = place_in_namespace(agent, script[0], alive);
    kill(agent, SIGCONT);
    ASSERT_TRUE(placed) << "no process could take pid " << script[0] << " in the namespace";
    for (const double until = monotonic_now() + kHoldLookSeconds;
         read_file(path("agent.log")).find("was lost") == std::string::npos &&
         monotonic_now() < until;)
        usleep(kPollMicros);
    const std::string log = read_file(path("agent.log"));
    ASSERT_NE(log.find("the keeper of the run, process "), std::string::npos) << log;
    EXPECT_TRUE(held_for(alive[0], kOutlivesSeconds))
        << "the agent ended the process that took its lost run's pid " << script[0]
        << " (and so leads the group of that id):\n" << log;
    close(alive[0]);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    ASSERT_TRUE(wait_for_output(std::string("cycle=1 resource=lost ") + c.line, kHoldLookSeconds))
        << out_;
}

INSTANTIATE_TEST_SUITE_P(
    Lost, PidGivenAway,
    ::testing::Values(
        ReapedThenLost{"at_the_release", 60, "exit 0", "state=2 confidence=0\n",
                       "only the keeper was ended, and what the run started is left running"},
        ReapedThenLost{"at_the_cancel", kStartTimeout, "sleep 1020", "cancelled\n",
                       "the program's process group was not signalled, as its id may have been "
                       "given to another group by now (this kernel cannot signal a group "
                       "through a process handle, and the program had ended before the keeper "
                       "was lost): it is left running"}),
    [](const ::testing::TestParamInfo<ReapedThenLost>& info) {
        return std::string(info.param.name);
    });

// --- A lost keeper's account ---

// An agent of user nobody runs a script that starts a setuid-root program
// in its own process group (which no other user may signal) and runs on;
// its keeper is killed. agent.log says the keeper was lost, names the
// setuid program as a process of the group that could not be ended, and
// does not say that the group was ended; the call does not wait for the
// program's output to end, held open by the setuid one.
TEST_F(NobodyRun, ALostKeeperNamesWhatOfTheGroupItCouldNotEnd)
{
    if (const std::string why = why_not(); !why.empty())
        GTEST_SKIP() << why;
    const std::string held = path("pids/held");
    const std::string keeper_file = path("pids/keeper");
    held_files_.push_back(held);
    write_config("[lost]\n@Timeout=60\nRun=" +
                 dir_.write("lost.sh", "#!/bin/sh\n" + mark_line(dir_.path()) + "'" +
                                           root_holder_ + "' --root '" + held + "' &\n" +
                                           "echo $PPID > '" + keeper_file + ".new'\nmv '" +
                                           keeper_file + ".new' '" + keeper_file +
                                           "'\nsleep 1020\n") +
                 "\n");
    ASSERT_TRUE(start_as_nobody({"--config", "agent.cfg", "--cycles", "1", "--log-dir", "logs"}))
        << err_;
    pid_t keeper = 0;
    for (const double until = monotonic_now() + kStartTimeout;
         (keeper == 0 || pids_in(held).empty()) && monotonic_now() < until; usleep(kPollMicros)) {
        const std::vector<pid_t> k = pids_in(keeper_file);
        keeper = k.empty() ? 0 : k[0];
    }
    ASSERT_GT(keeper, 0) << "the script did not run: " << err_;
    const std::vector<pid_t> holders = pids_in(held);
    ASSERT_EQ(holders.size(), 1u) << "the setuid program did not start";
    ASSERT_EQ(kill(keeper, SIGKILL), 0) << strerror(errno);
    ASSERT_EQ(finish(kLeftoverRunBound), 0) << err_;
    EXPECT_EQ(out_.rfind("cycle=1 resource=lost state=", 0), 0u)
        << out_ << "(the call waited for its time-out)";
    const std::string log = read_file(path("logs/agent.log"));
    EXPECT_NE(log.find("the keeper of the run, process " + std::to_string(keeper) + ", was lost"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("process group were ended"), std::string::npos) << log;
    EXPECT_EQ(log.find("process group was ended"), std::string::npos) << log;
    EXPECT_NE(log.find("process " + std::to_string(holders[0]) + " could not be ended: "),
              std::string::npos)
        << "agent.log does not name the setuid program " << holders[0] << ":\n" << log;
    EXPECT_TRUE(running(holders[0]));
}

} // namespace
