// The keeper of a script run, from the outside: a keeper lost during the
// run (killed, or stopped until the agent kills it) is logged, and the
// run's program and its process group are ended; one lost once it has
// reported its program's end is logged, and nothing else is ended; the
// keeper is found
// beside the library's real file however the library was reached; a
// system without /dev/null runs the scripts all the same.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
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
    // once the script has noted it, 0 when it did not (err_ says why the
    // agent did not start).
    pid_t start_with_noted_keeper(const std::string& name, int timeout)
    {
        const std::string file = path("keeper.pid");
        write_config("[" + name + "]\n@Timeout=" + std::to_string(timeout) + "\nRun=" +
                     dir_.write(name + ".sh", "#!/bin/sh\n" + mark_line(dir_.path()) +
                                                  "sleep 1010 &\necho $PPID > '" + file +
                                                  ".new'\nmv '" + file + ".new' '" + file +
                                                  "'\nsleep 1020\n") +
                     "\n");
        return start({"--config", "agent.cfg", "--cycles", "1"}) ? wait_for_pid_file(file) : 0;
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

} // namespace
