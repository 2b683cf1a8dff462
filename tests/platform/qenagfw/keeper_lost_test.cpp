// The keeper of a script run, from the outside: a keeper lost during the
// run (killed, or stopped until the agent kills it) is logged, and the
// run's program and its process group are ended; one lost once its call
// has finished is logged, and nothing else is ended; a cancelled call whose
// keeper is lost, before or after it reported its program's end, ends
// everything in the run's cgroup, or without one its program's group
// wherever the group's id is shown to be the program's; the keeper is found beside the library's real
// file however the library was reached; a system without /dev/null runs the
// scripts all the same.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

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

constexpr double kScriptUpSeconds = 10; // a script writes its first line within this
constexpr double kEndedBoundSeconds = 5;

// The keeper's pid, as the script wrote it (its parent), once it is there;
// 0 when it did not come within the bound.
pid_t wait_for_pid_file(const std::string& file)
{
    for (const double until = monotonic_now() + kScriptUpSeconds; monotonic_now() < until;
         usleep(kPollMicros)) {
        const std::string text = read_file(file);
        if (!text.empty() && text.back() == '\n')
            return static_cast<pid_t>(std::stol(text));
    }
    return 0;
}

// Waits until the keeper sleeps in its wait for the agent's word (a poll:
// /proc/<pid>/syscall's first field), which it enters only once it has
// handed the agent its program's handle; false when it did not within the
// bound. A test that stops or kills the keeper as soon as the script has
// noted its pid could otherwise take it before the handle went.
bool wait_until_keeper_waits(pid_t keeper)
{
    const std::string file = "/proc/" + std::to_string(keeper) + "/syscall";
    for (const double until = monotonic_now() + kScriptUpSeconds; monotonic_now() < until;
         usleep(kPollMicros)) {
        std::istringstream text(read_file(file));
        long call = -1;
        if ((text >> call) && (call == SYS_poll || call == SYS_ppoll))
            return true;
    }
    return false;
}

// Waits until no process carries the mark; what still does then.
std::vector<pid_t> marked_after_bound(const std::string& mark)
{
    std::vector<pid_t> left = marked_processes(mark);
    for (const double until = monotonic_now() + kEndedBoundSeconds;
         !left.empty() && monotonic_now() < until; left = marked_processes(mark))
        usleep(kPollMicros);
    return left;
}

// Agent runs whose script notes its keeper's pid.
class KeeperRun : public AgentRun {
protected:
    // Starts the agent in the background, one cycle, with resource name
    // whose script notes its keeper's pid and then runs, with a process of
    // its own in its process group, until it is ended; the keeper's pid
    // once the script has noted it and the keeper waits for the agent's
    // word, 0 when it did not (err_ says why the agent did not start).
    pid_t start_with_noted_keeper(const std::string& name, int timeout)
    {
        const std::string file = path("keeper.pid");
        write_config("[" + name + "]\n@Timeout=" + std::to_string(timeout) + "\nRun=" +
                     dir_.write(name + ".sh", "#!/bin/sh\n" + mark_line(dir_.path()) +
                                                  "sleep 1010 &\necho $PPID > '" + file +
                                                  ".new'\nmv '" + file + ".new' '" + file +
                                                  "'\nsleep 1020\n") +
                     "\n");
        if (!start({"--config", "agent.cfg", "--cycles", "1"}))
            return 0;
        const pid_t keeper = wait_for_pid_file(file);
        return keeper > 0 && wait_until_keeper_waits(keeper) ? keeper : 0;
    }
};

// The keeper is killed while the script runs: agent.log says it was lost,
// and the script and what it left in its process group end at once, long
// before the resource's time-out.
TEST_F(KeeperRun, AKilledKeeperIsLoggedAndItsRunEnded)
{
    const std::string mark = dir_.path();
    const pid_t keeper = start_with_noted_keeper("lost", 60);
    ASSERT_GT(keeper, 0) << "the script did not run: " << err_;
    ASSERT_EQ(kill(keeper, SIGKILL), 0) << strerror(errno);
    EXPECT_EQ(marked_after_bound(mark), std::vector<pid_t>{})
        << "the run's processes outlived their keeper";
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_EQ(out_.rfind("cycle=1 resource=lost state=", 0), 0u) << out_;
    const std::string log = read_file(path("agent.log"));
    EXPECT_NE(log.find("the keeper of the run, process " + std::to_string(keeper) +
                       ", was lost (killed by signal " + std::to_string(SIGKILL) + ")"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("and the program's process group were ended"), std::string::npos) << log;
    EXPECT_NE(log.find("ran rc=-1"), std::string::npos) << log;
}

// The keeper is stopped, so that it cannot end the run at the cancel: the
// agent kills it past its bound, says so in agent.log, and ends the script
// and its process group itself.
TEST_F(KeeperRun, AStoppedKeeperIsKilledAndItsRunEnded)
{
    const std::string mark = dir_.path();
    const pid_t keeper = start_with_noted_keeper("stopped", 2);
    ASSERT_GT(keeper, 0) << "the script did not run: " << err_;
    ASSERT_EQ(kill(keeper, SIGSTOP), 0) << strerror(errno);
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=stopped cancelled\n");
    EXPECT_EQ(marked_after_bound(mark), std::vector<pid_t>{})
        << "the run's processes outlived their keeper";
    const std::string log = read_file(path("agent.log"));
    EXPECT_NE(log.find("the keeper of the run, process " + std::to_string(keeper) +
                       ", was lost (it did not end within its bound and was killed): its "
                       "program, process "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("and the program's process group were ended"), std::string::npos) << log;
}

// An agent started with SIGCHLD ignored (a parent that ignores it hands that
// on through exec), whose kernel reaps the killed keeper unseen: the keeper
// is logged as lost all the same, and the script and what it left in its
// process group end at once.
TEST_F(KeeperRun, AKilledKeeperIsLoggedWhenTheAgentIgnoresSigchld)
{
    const std::string mark = dir_.path();
    ignore_sigchld_ = true;
    const pid_t keeper = start_with_noted_keeper("unseen", 60);
    ASSERT_GT(keeper, 0) << "the script did not run: " << err_;
    ASSERT_EQ(kill(keeper, SIGKILL), 0) << strerror(errno);
    EXPECT_EQ(marked_after_bound(mark), std::vector<pid_t>{})
        << "the run's processes outlived their keeper";
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_EQ(out_.rfind("cycle=1 resource=unseen state=", 0), 0u) << out_;
    const std::string log = read_file(path("agent.log"));
    EXPECT_NE(log.find("the keeper of the run, process " + std::to_string(keeper) + ", was lost ("),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("and the program's process group were ended"), std::string::npos) << log;
    EXPECT_NE(log.find("ran rc=-1"), std::string::npos) << log;
}

// --- Finding the keeper ---

// The agent's library is reached through a symbolic link in another folder
// (an LD_LIBRARY_PATH entry of links, as packagers make), given relative to
// the agent's starting folder, and the monitor changes folder before it
// runs its script, into one where the relative entry names a keeper of
// another: the script runs under the real keeper all the same.
TEST_F(AgentRun, TheKeeperIsFoundBesideTheLibrarysRealFile)
{
    std::error_code ec;
    const std::filesystem::path real_lib = std::filesystem::canonical(QENAGFW_LIBRARY_PATH, ec);
    ASSERT_FALSE(ec) << QENAGFW_LIBRARY_PATH << ": " << ec.message();
    std::filesystem::create_directories(path("links"));
    std::filesystem::create_symlink(real_lib, path("links/libqenagfw.so"), ec);
    ASSERT_FALSE(ec) << ec.message();
    // Where the relative entry leads after the monitor's chdir: a keeper
    // that is not the framework's.
    const std::string impostor_mark = path("impostor.ran");
    std::filesystem::create_directories(path("elsewhere/links"));
    dir_.write("elsewhere/links/qenagfw_keeper",
               "#!/bin/sh\ntouch '" + impostor_mark + "'\nexit 1\n");
    write_config("[found]\nState=1\nChdir=" + path("elsewhere") + "\nRun=" +
                 dir_.write("ok.sh", "#!/bin/sh\necho ran\n") + "\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 1", "LD_LIBRARY_PATH=links"), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=found state=1 confidence=0\n");
    const std::string log = read_file(path("agent.log"));
    EXPECT_NE(log.find("ran rc=0 status=0 output=|ran\n|"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(impostor_mark)) << "another keeper ran";
}

// No /dev/null (an empty tmpfs over /dev): the scripts run, reading an
// empty standard input.
TEST_F(AgentRun, ScriptsRunWithoutDevNull)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a tmpfs over /dev";
    write_config("[nonull]\nState=1\nRun=" +
                 dir_.write("nonull.sh", "#!/bin/sh\ncat\necho \"read $?\"\n") + "\n");
    confine_.no_dev_null = true;
    if (!start({"--config", "agent.cfg", "--cycles", "1"})) {
        if (confinement_refused())
            GTEST_SKIP() << "cannot hide /dev here: " << err_;
        FAIL() << err_;
    }
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=nonull state=1 confidence=0\n");
    const std::string log = read_file(path("agent.log"));
    EXPECT_NE(log.find("ran rc=0 status=0 output=|read 0\n|"), std::string::npos) << log;
}

constexpr double kOutputHeldSeconds = 2; // a child of the script holds the output this long

// A script exits 0, leaving a daemon in its process group (its output
// elsewhere) and a child that holds the output a while longer; its keeper
// is stopped once it has reported the script's end, so that the agent
// kills it past its bound at the release. The call returns the script's
// status, the log names the keeper alone as lost, and the daemon runs on.
TEST_F(AgentRun, AKeeperLostAfterTheProgramsEndLeavesWhatTheRunLeft)
{
    const std::string mark = dir_.path();
    const std::string pids = path("pids");
    write_config("[done]\n@Timeout=60\nRun=" +
                 dir_.write("done.sh",
                            "#!/bin/sh\n" + mark_line(mark) + "sleep 1030 > /dev/null 2>&1 &\n" +
                                "echo \"$$ $PPID $!\" > '" + pids + ".new'\nmv '" + pids +
                                ".new' '" + pids + "'\nsleep " +
                                std::to_string(static_cast<int>(kOutputHeldSeconds)) +
                                " &\nexit 0\n") +
                 "\n");
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"},
                      {"QEN_TEST_KEEPER_STOP_AFTER_END=1"}))
        << err_;
    std::vector<pid_t> noted;
    for (const double until = monotonic_now() + kScriptUpSeconds;
         noted.size() < 3 && monotonic_now() < until; usleep(kPollMicros)) {
        noted.clear();
        std::istringstream in(read_file(pids));
        for (long v; in >> v;)
            noted.push_back(static_cast<pid_t>(v));
    }
    ASSERT_EQ(noted.size(), 3u) << "the script did not run: " << err_;
    const pid_t keeper = noted[1], daemon = noted[2];
    // The keeper stops itself once it has reported the script's end.
    bool stopped = false;
    for (const double until = monotonic_now() + kScriptUpSeconds;
         !stopped && monotonic_now() < until; usleep(kPollMicros)) {
        const std::optional<ProcStat> st = proc_stat(keeper);
        stopped = st && st->state == 'T';
    }
    ASSERT_TRUE(stopped) << "the keeper did not stop after it reported the script's end";
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=done state=2 confidence=0\n");
    const std::string log = read_file(path("agent.log"));
    EXPECT_NE(log.find("ran rc=0 status=0 "), std::string::npos) << log;
    const std::string lost = "the keeper of the run, process " + std::to_string(keeper) +
                             ", was lost (it did not end within its bound and was killed) after "
                             "it had reported that its program had ended; only the keeper was "
                             "ended, and what the run started is left running\n";
    EXPECT_NE(log.find(lost), std::string::npos) << log;
    EXPECT_EQ(log.find("process group"), std::string::npos) << log;
    EXPECT_TRUE(running(daemon)) << "the daemon the script left was ended";
    kill_marked(mark);
}

// --- A cancelled call whose keeper is lost ---

// What a script leaves before it ends, and what a cancel whose keeper is
// lost must make of it: with a cgroup, all of it is the run's; without,
// what stays in the script's process group is the run's wherever the
// group's id is shown to be the script's, and what left the group is not
// shown to be the run's (holding the call's output shows nothing of where
// a process comes from), and is left.
struct LeftAtCancel {
    const char* name;
    const char* options; // the holder's
    bool holds_output;
    bool in_group;
};
constexpr LeftAtCancel kLeftAtCancel[] = {
    {"in_group", "--ignore-term", false, true},
    {"holding", "--setsid --ignore-term", true, false},
    {"holding_leaderless", "--setsid --leaderless", true, false},
    {"apart", "--setsid", false, false},
    {"double_forked", "--setsid --ignore-term --copies 1", true, false},
    {"own_files", "--setsid --ignore-term --own-files", true, false},
};

// How a cancelled call's keeper comes to be lost, and how the agent may
// signal a group without a cgroup (through the script's handle, or, where
// the kernel cannot, taken away here, member by member).
struct LostAtCancel {
    const char* name;
    bool after_end;   // the keeper stops itself once it has reported the script's end; else
                      // the test stops it while the script runs, and then lets the script end
    bool killed;      // the test then kills it; else the agent kills it past its bound
    bool by_handle;
    bool group_shown; // the script is unreaped when the agent acts (its keeper lives): its
                      // group's id is its own
};

class LostAtTheCancel : public AgentRun,
                        public ::testing::WithParamInterface<std::tuple<RunWay, LostAtCancel>> {};

constexpr int kLostCancelTimeout = 6; // the script and its holders start well within it
constexpr int kGoLooks = 1000;        // the script waits for the test's word this many 10 ms
constexpr int kLoopForks = 3000;      // the forking loop's children at most (a minute or more)

// A script starts the processes of kLeftAtCancel (and, with a cgroup, a
// loop that forks on and on) and ends; its keeper is lost (killed or
// stopped, before or after it reported the script's end), and the call is
// cancelled at its time-out as its output is still held. With a cgroup,
// nothing of the run is left. Without, the cancel ends the script's group
// wherever its id is shown to be the script's: through the script's
// handle, or member by member while the script, ended but unreaped, still
// holds its pid; what left the group is left, whether or not it holds the
// output. agent.log says what was ended.
TEST_P(LostAtTheCancel, ACancelEndsTheRunWhateverBecameOfItsKeeper)
{
    const auto& [way, c] = GetParam();
    const std::string mark = dir_.path();
    const std::string keeper_file = path("keeper.pid");
    std::string script = "#!/bin/sh\n" + mark_line(mark);
    for (const LeftAtCancel& l : kLeftAtCancel)
        script += "'" HOLDER_PATH "' " + std::string(l.options) + " '" + path(l.name) + "'" +
                  (l.holds_output ? "" : " > /dev/null 2>&1") + " &\n";
    // The loop is a shell of its own (started with the mark in its
    // environment, so that a test that fails or skips before the cancel
    // ends it: a subshell shows only its script's first environment) and
    // forks a bounded number of times.
    if (way.cgroup)
        script += "sh -c 'i=0; while [ $i -lt " + std::to_string(kLoopForks) +
                  " ]; do sleep 1000 & sleep 0.02; i=$((i + 1)); done' > /dev/null 2>&1 &\n";
    script += "echo $PPID > '" + keeper_file + ".new'\nmv '" + keeper_file + ".new' '" +
              keeper_file + "'\n";
    if (!c.after_end)
        script += "i=0\nwhile [ ! -e '" + path("go") + "' ] && [ $i -lt " +
                  std::to_string(kGoLooks) + " ]; do sleep 0.01; i=$((i + 1)); done\n";
    script += "exit 0\n";
    write_config("[lost]\n@Timeout=" + std::to_string(kLostCancelTimeout) +
                 "\nRun=" + dir_.write("lost.sh", script) + "\n");
    const char* asan = getenv("ASAN_OPTIONS");
    std::vector<std::string> env;
    if (c.after_end)
        env.push_back("QEN_TEST_KEEPER_STOP_AFTER_END=1");
    if (!c.by_handle) {
        env.push_back("LD_PRELOAD=" GROUP_KILL_PAUSE_PATH);
        env.push_back("QEN_TEST_NO_GROUP_SIGNAL=1");
        // The preloaded library comes before the sanitizer's runtime.
        env.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                      ":verify_asan_link_order=0");
    }
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"}, way_env(way, env))) << err_;
    if (const std::string why = why_no_cgroup(way); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    const pid_t keeper = wait_for_pid_file(keeper_file);
    ASSERT_GT(keeper, 0) << "the script did not run: " << err_;
    std::vector<pid_t> left;
    for (const LeftAtCancel& l : kLeftAtCancel) {
        const pid_t pid = wait_for_pid_file(path(l.name));
        ASSERT_GT(pid, 0) << l.name << " did not start";
        left.push_back(pid);
    }
    if (!c.after_end) {
        ASSERT_EQ(kill(keeper, SIGSTOP), 0) << strerror(errno);
    }
    bool stopped = false;
    for (const double until = monotonic_now() + kScriptUpSeconds;
         !stopped && monotonic_now() < until; usleep(kPollMicros)) {
        const std::optional<ProcStat> st = proc_stat(keeper);
        stopped = st && st->state == 'T';
    }
    ASSERT_TRUE(stopped) << "the keeper did not stop";
    if (!c.after_end)
        std::ofstream(path("go")) << "go\n";
    if (c.killed) {
        ASSERT_EQ(kill(keeper, SIGKILL), 0) << strerror(errno);
    }
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=lost cancelled\n");
    const std::string log = read_file(path("agent.log"));
    if (way.cgroup) {
        EXPECT_EQ(marked_after_bound(mark), std::vector<pid_t>{})
            << "processes of the cancelled run were left running:\n" << log;
    }
    for (size_t i = 0; i < left.size(); ++i) {
        const LeftAtCancel& l = kLeftAtCancel[i];
        SCOPED_TRACE(l.name);
        if (!way.cgroup && !l.in_group) {
            EXPECT_TRUE(running(left[i])) << "a process not shown to be the run's was ended";
            continue;
        }
        if (!way.cgroup && !c.group_shown)
            continue; // its group's id may have been given away: ended or not
        bool alive = running(left[i]);
        for (const double until = monotonic_now() + kEndedBoundSeconds;
             alive && monotonic_now() < until; alive = running(left[i]))
            usleep(kPollMicros);
        EXPECT_FALSE(alive) << "process " << left[i] << " of the cancelled run was left running";
    }
    const std::string how = c.killed ? "killed by signal " + std::to_string(SIGKILL)
                                     : std::string("it did not end within its bound and was killed");
    EXPECT_NE(log.find("the keeper of the run, process " + std::to_string(keeper) +
                       ", was lost (" + how + ")" +
                       (c.after_end ? " after it had reported that its program had ended" : "") +
                       ": its program, process "),
              std::string::npos)
        << log;
    if (way.cgroup || c.group_shown) {
        EXPECT_NE(log.find("and the program's process group was ended"), std::string::npos)
            << log;
    }
    if (way.cgroup) {
        EXPECT_NE(log.find("with everything in the run's cgroup "),
                  std::string::npos)
            << log;
    } else {
        EXPECT_NE(log.find("what the run started outside "), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lost, LostAtTheCancel,
    ::testing::Combine(
        ::testing::Values(kCgroupWay, kFallbackWay),
        ::testing::Values(LostAtCancel{"killed_after_end_by_handle", true, true, true, true},
                          LostAtCancel{"killed_after_end_by_members", true, true, false, false},
                          LostAtCancel{"stopped_after_end_by_handle", true, false, true, true},
                          LostAtCancel{"stopped_after_end_by_members", true, false, false, true},
                          LostAtCancel{"stopped_before_end_by_handle", false, false, true, true},
                          LostAtCancel{"stopped_before_end_by_members", false, false, false, true})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace
