// What a cancel may end, each way the agent keeps its runs: with a cgroup
// of each run's own (where the test's machine lets the agent make one; the
// test says it skipped otherwise), and with the cgroup way turned off (the
// fallback: the program's process group). Either way nothing outside the
// run is ended: not a process another user started apart that the run
// handed its output to, not a finished call's daemon, not the agent's own
// children; and a run of thousands of processes deaf to SIGTERM ends under
// a low limit of descriptors while other calls go on.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_run.h"
#include "marked.h"
#include "text_file.h"

namespace {

constexpr double kUpSeconds = 30;    // what a test waits for to start, at most
constexpr double kEndedSeconds = 5;  // what a test gives a process to end, after the agent's end

std::string way_name(const RunWay& w)
{
    return w.name;
}

// Waits until file holds n pids, at most kUpSeconds; its pids then.
std::vector<pid_t> wait_for_pids(const std::string& file, size_t n)
{
    std::vector<pid_t> pids = pids_in(file);
    for (const double until = monotonic_now() + kUpSeconds;
         pids.size() < n && monotonic_now() < until; pids = pids_in(file))
        usleep(kPollMicros);
    return pids;
}

// Waits until none of pids runs, at most kEndedSeconds; those that still do.
std::vector<pid_t> still_running(const std::vector<pid_t>& pids)
{
    std::vector<pid_t> left;
    for (const double until = monotonic_now() + kEndedSeconds;; usleep(kPollMicros)) {
        left.clear();
        for (pid_t pid : pids)
            if (running(pid))
                left.push_back(pid);
        if (left.empty() || monotonic_now() >= until)
            return left;
    }
}

// Stops process pid and waits until /proc shows it stopped; whether it does.
bool stop_and_see(pid_t pid)
{
    if (kill(pid, SIGSTOP) != 0)
        return false;
    for (const double until = monotonic_now() + kUpSeconds; monotonic_now() < until;
         usleep(kPollMicros)) {
        const std::optional<ProcStat> st = proc_stat(pid);
        if (st && st->state == 'T')
            return true;
    }
    return false;
}

// The shell lines that note the script's keeper (its parent) in file.
std::string note_keeper(const std::string& file)
{
    return "echo $PPID > '" + file + ".new'\nmv '" + file + ".new' '" + file + "'\n";
}

// Agent runs one way or the other.
using WayRun = AgentRun;

// --- What receives a cancelled call's output ---

// Who the cancelled call's script hands its output to (over a UNIX socket),
// and then waits until cancelled.
struct Receiver {
    const char* name;
    bool broker; // a process of user nobody in a session of its own, started apart from the
                 // agent; else a setsid daemon that another call left when it finished
};
// How the cancelled call's keeper is lost.
struct Loss {
    const char* name;
    bool after_end; // the keeper stops itself once it has reported the script's end, and the
                    // test kills it; else the test stops it while the script runs
};

class OutputReceived
    : public WayRun,
      public ::testing::WithParamInterface<std::tuple<RunWay, Receiver, Loss>> {
protected:
    void TearDown() override
    {
        WayRun::TearDown();
        if (broker_ > 0) {
            kill(broker_, SIGKILL);
            while (waitpid(broker_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Starts the broker as nobody in a session of its own, listening at
    // name and noting its pid in file; why it could not, or "".
    std::string start_broker(const std::string& name, const std::string& file)
    {
        if (geteuid() != 0)
            return "needs root to start a process of user nobody";
        const struct passwd* pw = getpwnam("nobody");
        const uid_t uid = pw != nullptr ? pw->pw_uid : 65534;
        const gid_t gid = pw != nullptr ? pw->pw_gid : 65534;
        const std::string holder = path("holder");
        std::error_code ec;
        if (!std::filesystem::copy_file(HOLDER_PATH, holder, ec) || chmod(holder.c_str(), 0755) != 0)
            return "copy of the holder: " + ec.message();
        const std::string open_dir = path("broker");
        std::filesystem::create_directory(open_dir);
        if (chmod(open_dir.c_str(), 0777) != 0 || chmod(dir_.path().c_str(), 0755) != 0)
            return std::string("chmod: ") + strerror(errno);
        const std::string mark = "QEN_TEST_MARK=" + dir_.path();
        broker_ = fork();
        if (broker_ == 0) {
            if (setsid() < 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(127);
            const char* argv[] = {holder.c_str(), "--serve", name.c_str(), file.c_str(), nullptr};
            const char* envp[] = {mark.c_str(), nullptr};
            execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
            _exit(127);
        }
        if (broker_ < 0)
            return std::string("fork: ") + strerror(errno);
        return "";
    }

    pid_t broker_ = -1;
};

constexpr int kHandedTimeout = 4; // the cancelled call's time-out

// The cancelled call's script hands its output to the receiver and waits
// until its keeper is lost; the call is cancelled at its time-out, its
// output still held. The receiver runs on, whatever the way.
TEST_P(OutputReceived, NothingOutsideTheRunIsEndedForHoldingItsOutput)
{
    const auto& [way, receiver, loss] = GetParam();
    const std::string mark = dir_.path();
    const std::string name = "qen-test-broker-" + std::to_string(getpid()) + "-" +
                             std::to_string(static_cast<long>(monotonic_now() * 1000));
    const std::string receiver_file = receiver.broker ? path("broker/pid") : path("daemon.pid");
    if (receiver.broker) {
        if (const std::string why = start_broker(name, receiver_file); !why.empty())
            GTEST_SKIP() << why;
    }
    const std::string keeper_file = path("keeper.pid");
    std::string config;
    if (!receiver.broker)
        config += "[d]\nState=1\nRun=" +
                  dir_.write("d.sh", "#!/bin/sh\n" + mark_line(mark) + "'" HOLDER_PATH
                                     "' --setsid --serve '" + name + "' '" + receiver_file +
                                     "' > /dev/null 2>&1 &\nexit 0\n") +
                  "\n";
    std::string script = "#!/bin/sh\n" + mark_line(mark) + "i=0\nwhile [ ! -s '" +
                         receiver_file + "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); "
                         "done\n'" HOLDER_PATH "' --hand '" + name + "' '" + path("handed") +
                         "'\n" + note_keeper(keeper_file);
    if (!loss.after_end)
        script += "i=0\nwhile [ ! -e '" + path("go") +
                  "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done\n";
    script += "exit 0\n";
    config += "[c]\n@Timeout=" + std::to_string(kHandedTimeout) + "\nRun=" +
              dir_.write("c.sh", script) + "\n";
    write_config(config);
    std::vector<std::string> env;
    if (loss.after_end)
        env.push_back("QEN_TEST_KEEPER_STOP_AFTER_END=1");
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"}, way_env(way, env))) << err_;
    if (const std::string why = why_no_cgroup(way); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    const std::vector<pid_t> keeper = wait_for_pids(keeper_file, 1);
    ASSERT_EQ(keeper.size(), 1u) << "the script did not run: " << read_file(path("err.txt"));
    const std::vector<pid_t> held = pids_in(receiver_file);
    ASSERT_EQ(held.size(), 1u) << "the receiver did not start";
    ASSERT_EQ(pids_in(path("handed")).size(), 1u) << "the output was not handed over";
    if (loss.after_end) {
        bool stopped = false;
        for (const double until = monotonic_now() + kUpSeconds; !stopped && monotonic_now() < until;
             usleep(kPollMicros)) {
            const std::optional<ProcStat> st = proc_stat(keeper[0]);
            stopped = st && st->state == 'T';
        }
        ASSERT_TRUE(stopped) << "the keeper did not stop after the script's end";
        ASSERT_EQ(kill(keeper[0], SIGKILL), 0) << strerror(errno);
    } else {
        ASSERT_TRUE(stop_and_see(keeper[0])) << strerror(errno);
        std::ofstream(path("go")) << "go\n";
    }
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_NE(out_.find("cycle=1 resource=c cancelled\n"), std::string::npos) << out_;
    const std::string log = read_file(path("agent.log"));
    EXPECT_NE(log.find("the keeper of the run, process " + std::to_string(keeper[0]) + ", was lost"),
              std::string::npos)
        << log;
    usleep(static_cast<useconds_t>(kEndedSeconds * 1e6 / 10));
    EXPECT_TRUE(running(held[0])) << "the process that held the cancelled call's output was ended:\n"
                                  << log;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OutputReceived,
    ::testing::Combine(::testing::Values(kCgroupWay, kFallbackWay),
                       ::testing::Values(Receiver{"broker", true}, Receiver{"daemon", false}),
                       ::testing::Values(Loss{"stopped_before_end", false},
                                         Loss{"killed_after_end", true})),
    [](const auto& info) {
        return way_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name + "_" +
               std::get<2>(info.param).name;
    });

// --- The agent's own children ---

class OwnChildren : public WayRun, public ::testing::WithParamInterface<RunWay> {};

constexpr int kStoppedRuns = 4;
constexpr int kStoppedRunTimeout = 2;

// A monitor of the agent's own code forks (without exec) a child every
// 2 ms for 600 ms, each exiting 42 after 6 s, while four calls whose
// keepers are stopped are cancelled: every child exits 42 for that code,
// whatever pipe of a run it inherited.
TEST_P(OwnChildren, TheAgentsChildrenKeepTheirStatusesBesideCancelledRuns)
{
    const RunWay& way = GetParam();
    const std::string mark = dir_.path();
    const std::string result = path("brood.txt");
    std::string config = "[brood]\nState=1\nBrood=" + result + "\n";
    for (int i = 0; i < kStoppedRuns; ++i) {
        const std::string n = std::to_string(i);
        config += "[r" + n + "]\n@Timeout=" + std::to_string(kStoppedRunTimeout) + "\nRun=" +
                  dir_.write("r" + n + ".sh", "#!/bin/sh\n" + mark_line(mark) +
                                                  note_keeper(path("keeper" + n + ".pid")) +
                                                  "sleep 100\n") +
                  "\n";
    }
    write_config(config);
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "2", "--interval", "10"}, way_env(way)))
        << err_;
    if (const std::string why = why_no_cgroup(way); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    for (int i = 0; i < kStoppedRuns; ++i) {
        const std::vector<pid_t> keeper = wait_for_pids(path("keeper" + std::to_string(i) + ".pid"), 1);
        ASSERT_EQ(keeper.size(), 1u) << "run " << i << " did not start";
        ASSERT_TRUE(stop_and_see(keeper[0])) << strerror(errno);
    }
    std::string text;
    for (const double until = monotonic_now() + kAgentBoundSeconds;
         text.empty() && monotonic_now() < until && agent_running(); usleep(kPollMicros))
        text = read_file(result);
    ASSERT_FALSE(text.empty()) << "the monitor's children were not all collected: "
                               << read_file(path("agent.log"));
    long children = 0, failures = -1;
    ASSERT_EQ(sscanf(text.c_str(), "children=%ld failures=%ld", &children, &failures), 2) << text;
    EXPECT_GT(children, 0) << text;
    EXPECT_EQ(failures, 0) << text << read_file(path("agent.log"));
    const std::string log = read_file(path("agent.log"));
    for (int i = 0; i < kStoppedRuns; ++i)
        EXPECT_NE(log.find("resource=r" + std::to_string(i) + " "), std::string::npos) << log;
    EXPECT_NE(log.find("was lost (it did not end within its bound and was killed)"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Ways, OwnChildren, ::testing::Values(kCgroupWay, kFallbackWay),
                         [](const auto& info) { return way_name(info.param); });

// --- Thousands of processes under a low limit of descriptors ---

class Thousands : public WayRun, public ::testing::WithParamInterface<RunWay> {};

constexpr int kApart = 3000;        // setsid, deaf to SIGTERM, holding the output
constexpr int kInGroup = 1100;      // in the script's process group, deaf to SIGTERM
constexpr rlim_t kLowLimit = 1024;  // the agent's RLIMIT_NOFILE
constexpr int kThousandsTimeout = 60; // a loaded machine starts the 4,100 in some 20 s
constexpr double kThousandsUpSeconds = kThousandsTimeout - 5;
constexpr int kMeanwhileRuns = 5000; // the other resource's runs at most, one after another
constexpr char kMeanwhilePause[] = "0.1"; // seconds each of them takes: some ten calls a second

// A script leaves 3000 processes in sessions of their own and 1100 in its
// process group, all deaf to SIGTERM and holding its output; its keeper is
// stopped, and the call is cancelled with the agent's descriptors limited to
// 1024, while another resource runs a script again and again. With a
// cgroup every one of them ends; without, the group's members are ended
// member by member (the kernel's group signal through a handle taken away)
// and the others are left. Either way no run of the other resource fails.
// Where the machine's limit of processes refuses some of the 4,100, the
// test skips and says so.
TEST_P(Thousands, AThousandsStrongRunEndsUnderALowDescriptorLimit)
{
    const RunWay& way = GetParam();
    const std::string mark = dir_.path();
    const std::string apart = path("apart.pids"), grouped = path("grouped.pids");
    const std::string apart_err = path("apart.err"), grouped_err = path("grouped.err");
    write_config("[big]\n@Timeout=" + std::to_string(kThousandsTimeout) + "\nRun=" +
                 dir_.write("big.sh", "#!/bin/sh\n" + mark_line(mark) + "'" HOLDER_PATH
                                      "' --setsid --ignore-term --copies " +
                                          std::to_string(kApart) + " '" + apart + "' 2> '" +
                                          apart_err + "' || exit 1\n'" HOLDER_PATH
                                      "' --ignore-term --copies " + std::to_string(kInGroup) +
                                          " '" + grouped + "' 2> '" + grouped_err + "' || exit 1\n" +
                                          note_keeper(path("keeper.pid")) + "sleep 100\n") +
                 "\n[meanwhile]\n@Timeout=300\nRuns=" + std::to_string(kMeanwhileRuns) +
                 "\nRunsUntil=" + path("enough") + "\nRun=" +
                 dir_.write("quick.sh",
                            std::string("#!/bin/sh\nsleep ") + kMeanwhilePause + "\necho ok\n") +
                 "\n");
    std::vector<std::string> env;
    if (!way.cgroup) {
        const char* asan = getenv("ASAN_OPTIONS");
        env = {"LD_PRELOAD=" GROUP_KILL_PAUSE_PATH, "QEN_TEST_NO_GROUP_SIGNAL=1",
               "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                   ":verify_asan_link_order=0"};
    }
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    struct rlimit low = old_limit;
    low.rlim_cur = kLowLimit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0) << strerror(errno);
    const bool started = start({"--config", "agent.cfg", "--cycles", "1"}, way_env(way, env));
    setrlimit(RLIMIT_NOFILE, &old_limit);
    ASSERT_TRUE(started) << err_;
    if (const std::string why = why_no_cgroup(way); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    // A holder says what failed once every copy it could start has started,
    // and the script ends there: where the machine's limit of processes
    // refused a fork the test skips; any other failure is the test's to see.
    const auto said = [&] { return read_file(apart_err) + read_file(grouped_err); };
    std::vector<pid_t> keeper = pids_in(path("keeper.pid"));
    for (const double until = monotonic_now() + kThousandsUpSeconds;
         keeper.empty() && said().empty() && monotonic_now() < until;
         keeper = pids_in(path("keeper.pid")))
        usleep(kPollMicros);
    if (const std::string why = fork_refused_in(apart_err) + fork_refused_in(grouped_err);
        !why.empty())
        GTEST_SKIP() << "this machine did not start " << kApart + kInGroup << " processes: " << why;
    if (const std::string what = said(); !what.empty())
        FAIL() << "a holder failed: " << what;
    if (keeper.empty())
        GTEST_SKIP() << "this machine did not start " << kApart + kInGroup
                     << " processes within " << kThousandsUpSeconds << " s";
    ASSERT_TRUE(stop_and_see(keeper[0])) << strerror(errno);
    const std::vector<pid_t> apart_pids = pids_in(apart), grouped_pids = pids_in(grouped);
    ASSERT_EQ(apart_pids.size(), static_cast<size_t>(kApart));
    ASSERT_EQ(grouped_pids.size(), static_cast<size_t>(kInGroup));
    // The other resource runs its script on until the lost keeper's run has
    // been dealt with, and a second more. (A keeper of the other resource's
    // may be lost too, past its bound on a loaded machine: the line looked
    // for is the stopped keeper's.)
    const std::string lost =
        "the keeper of the run, process " + std::to_string(keeper[0]) + ", was lost";
    for (const double until = monotonic_now() + kThousandsTimeout + kAgentBoundSeconds;
         read_file(path("agent.log")).find(lost) == std::string::npos &&
         monotonic_now() < until;)
        usleep(kPollMicros);
    sleep(1);
    std::ofstream(path("enough")) << "enough\n";
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    const std::string log = read_file(path("agent.log"));
    EXPECT_NE(out_.find("cycle=1 resource=big cancelled\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("cycle=1 resource=meanwhile state="), std::string::npos) << out_;
    size_t ok = 0, ran = 0;
    for (const std::string& l : lines_of(log)) {
        if (l.rfind("resource=meanwhile ", 0) != 0 || l.find(" ran rc=") == std::string::npos)
            continue;
        ++ran;
        if (l.find(" ran rc=0 status=0 ") != std::string::npos)
            ++ok;
    }
    EXPECT_GT(ok, 0u);
    EXPECT_EQ(ok, ran) << "a run of the other resource failed";
    EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
    EXPECT_EQ(still_running(grouped_pids).size(), 0u) << "members of the group were left";
    const std::vector<pid_t> apart_left = still_running(apart_pids);
    if (way.cgroup)
        EXPECT_EQ(apart_left.size(), 0u) << "processes of the run's cgroup were left";
    else
        EXPECT_EQ(apart_left.size(), static_cast<size_t>(kApart))
            << "processes outside the program's group were ended without a cgroup";
    kill_marked(mark);
}

INSTANTIATE_TEST_SUITE_P(Ways, Thousands, ::testing::Values(kCgroupWay, kFallbackWay),
                         [](const auto& info) { return way_name(info.param); });

} // namespace

namespace {

// --- A hierarchy that refuses a new cgroup at some call ---

constexpr int kRefusedCycles = 3;

class RefusedRun : public AgentRun {
protected:
    // Runs kRefusedCycles calls of a script that prints its cgroup, the
    // run cgroup's mkdir refused at call refused_at; fills log and where
    // (what each call that returned its script's status printed, past
    // "0::"). Skips where the agent cannot make cgroups.
    void run_refused_at(int refused_at)
    {
        write_config("[r]\nState=1\nRun=" +
                     dir_.write("where.sh", "#!/bin/sh\ngrep '^0::' /proc/self/cgroup\n") + "\n");
        ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", std::to_string(kRefusedCycles),
                           "--interval", "0"},
                          {"QEN_TEST_CGROUP_REFUSED_AT=" + std::to_string(refused_at)}))
            << err_;
        if (const std::string why = why_no_cgroup(kCgroupWay); !why.empty())
            GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
        ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
        log = read_file(path("agent.log"));
        for (const std::string& l : lines_of(log)) {
            const size_t at = l.find("ran rc=0 status=0 output=|0::");
            if (at != std::string::npos)
                where.push_back(l.substr(at + strlen("ran rc=0 status=0 output=|0::")));
        }
    }

    std::string log;
    std::vector<std::string> where;
};

class RefusedAt : public RefusedRun, public ::testing::WithParamInterface<int> {};

// One call's cgroup cannot be made (the first, or the second): that call
// runs without one (its script is in the agent's own cgroup) and says so in
// agent.log; the calls before and after it have theirs, and every call
// returns its script's status.
TEST_P(RefusedAt, ACallWhoseCgroupIsRefusedRunsWithoutOne)
{
    const int refused_at = GetParam();
    run_refused_at(refused_at);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(where.size(), static_cast<size_t>(kRefusedCycles)) << log;
    for (int i = 0; i < kRefusedCycles; ++i)
        EXPECT_EQ(where[static_cast<size_t>(i)].find("/qenagfw-") != std::string::npos,
                  i + 1 != refused_at)
            << where[static_cast<size_t>(i)];
    EXPECT_NE(log.find("could not be made: Permission denied; this run has none"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Calls, RefusedAt, ::testing::Values(1, 2),
                         [](const auto& info) { return "call" + std::to_string(info.param); });

// The first call's cgroup is removed from outside once made, before its
// keeper enters it: the keeper's move is refused, so the call runs its
// program without a cgroup (in the agent's own), returns its status and
// says why; nothing of it is left, and the calls after it run in cgroups
// of their own.
TEST_F(AgentRun, ACallWhoseKeeperCannotEnterItsCgroupRunsWithoutOne)
{
    write_config("[r]\nState=1\nRun=" +
                 dir_.write("where.sh", "#!/bin/sh\necho $$ >> '" + path("ran.pids") +
                                            "'\ngrep '^0::' /proc/self/cgroup\n") +
                 "\n");
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", std::to_string(kRefusedCycles),
                       "--interval", "0"},
                      {"QEN_TEST_CGROUP_GONE_AT=1"}))
        << err_;
    if (const std::string why = why_no_cgroup(kCgroupWay); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    const std::string log = read_file(path("agent.log"));
    EXPECT_EQ(pids_in(path("ran.pids")).size(), static_cast<size_t>(kRefusedCycles)) << log;
    std::vector<std::string> ran;
    for (const std::string& l : lines_of(log))
        if (const size_t at = l.find(" ran rc="); at != std::string::npos)
            ran.push_back(l.substr(at + 1));
    ASSERT_EQ(ran.size(), static_cast<size_t>(kRefusedCycles)) << log;
    for (int i = 0; i < kRefusedCycles; ++i) {
        EXPECT_NE(ran[i].find("ran rc=0 status=0 output=|0::/"), std::string::npos) << ran[i];
        EXPECT_EQ(ran[i].find("/qenagfw-") != std::string::npos, i > 0) << ran[i];
    }
    const size_t why = log.find("could not enter the run's cgroup ");
    ASSERT_NE(why, std::string::npos) << log;
    EXPECT_NE(log.find("the program runs without one", why), std::string::npos) << log;
    const size_t named = why + strlen("could not enter the run's cgroup ");
    const std::string first = log.substr(named, log.find(':', named) - named);
    EXPECT_FALSE(std::filesystem::exists(first)) << first << " is left";
}

// --- A process that leaves its run's cgroup ---

// The shell lines (for sh -c, in single quotes) of a process that moves
// itself (root may) out of the run's cgroup (<agent's cgroup>/<home>/<n>)
// into the agent's own, notes its pid in left_file, and sleeps.
std::string leave_run_cgroup(const std::string& left_file)
{
    return R"sh(for m in /sys/fs/cgroup /sys/fs/cgroup/unified; do )sh"
           R"sh(if [ "$(stat -f -c %T $m)" = cgroup2fs ]; then )sh"
           R"sh(cg=$(sed -n "s/^0:://p" /proc/self/cgroup); )sh"
           R"sh(echo $$ > "$m${cg%/*/*}/cgroup.procs" && break; fi; done; )sh"
           "echo $$ > '" + left_file + ".new'; mv '" + left_file + ".new' '" + left_file + "'; "
           "exec sleep 100";
}

// The call's time-out: the leaving process has moved (a few programs'
// starts, slow on a loaded machine) well before its cancel.
constexpr int kLeavingTimeout = 5;

// How the process that leaves the run's cgroup is started by the script.
struct Leaving {
    const char* name;
    const char* start; // the shell words before sh -c
};
constexpr Leaving kLeavesApart{"apart", "setsid"};  // leaves the script's session too
constexpr Leaving kLeavesInGroup{"in_group", ""};   // stays in the script's process group

std::string leaving_name(const ::testing::TestParamInfo<Leaving>& info)
{
    return info.param.name;
}

class LeavesWithItsKeeperLost : public AgentRun, public ::testing::WithParamInterface<Leaving> {};

// A process of the run moves itself (root may) out of the run's cgroup into
// the agent's own (leaving the script's session, or staying in its process
// group); the call is cancelled with its keeper stopped. The process is no
// longer the run's: the cancel leaves it, and the log says only that what
// was in the run's cgroup was ended, not everything the run started, nor,
// when the process is in it, the program's process group.
TEST_P(LeavesWithItsKeeperLost, AProcessThatLeavesTheRunsCgroupIsNoLongerTheRuns)
{
    const bool apart = std::string(GetParam().name) == kLeavesApart.name;
    const std::string mark = dir_.path();
    const std::string keeper_file = path("keeper.pid");
    const std::string left_file = path("left.pid");
    write_config("[c]\n@Timeout=" + std::to_string(kLeavingTimeout) + "\nRun=" +
                 dir_.write("c.sh", "#!/bin/sh\n" + mark_line(mark) + note_keeper(keeper_file) +
                                        GetParam().start + " sh -c '" +
                                        leave_run_cgroup(left_file) + "' &\nsleep 100\n") +
                 "\n");
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"})) << err_;
    if (const std::string why = why_no_cgroup(kCgroupWay); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    const std::vector<pid_t> keeper = wait_for_pids(keeper_file, 1);
    ASSERT_EQ(keeper.size(), 1u) << "the script did not run: " << read_file(path("err.txt"));
    const std::vector<pid_t> left = wait_for_pids(left_file, 1);
    ASSERT_EQ(left.size(), 1u) << "the process did not leave the run's cgroup";
    ASSERT_EQ(read_file("/proc/" + std::to_string(left[0]) + "/cgroup").find("/qenagfw-"),
              std::string::npos)
        << "the process is still in the run's cgroup";
    ASSERT_TRUE(stop_and_see(keeper[0])) << strerror(errno);
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_NE(out_.find("cycle=1 resource=c cancelled\n"), std::string::npos) << out_;
    const std::string log = read_file(path("agent.log"));
    EXPECT_TRUE(running(left[0])) << "a process outside the run's cgroup was ended:\n" << log;
    if (apart) {
        EXPECT_NE(log.find("and the program's process group were ended, with everything in the "
                           "run's cgroup "),
                  std::string::npos)
            << log;
    } else {
        EXPECT_EQ(log.find("process group were ended"), std::string::npos) << log;
        EXPECT_EQ(log.find("process group was ended"), std::string::npos) << log;
        EXPECT_NE(log.find("1 processes of the program's process group had moved out of that "
                           "cgroup and are left running"),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(log.find("everything else the run started"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Ways, LeavesWithItsKeeperLost, ::testing::Values(kLeavesApart, kLeavesInGroup),
                         leaving_name);

class LeavesWithItsKeeperLive : public AgentRun, public ::testing::WithParamInterface<Leaving> {};

// The same with the keeper alive at the cancel, the process still the
// script's descendant (the keeper adopts it once the script has ended) and,
// in one case, still in the script's process group: the keeper's SIGTERM
// and SIGKILL go to what the run's cgroup lists, so the process runs on,
// and the script is ended.
TEST_P(LeavesWithItsKeeperLive, AProcessThatLeavesTheRunsCgroupIsNotSignalledByTheKeeper)
{
    const std::string mark = dir_.path();
    const std::string script_file = path("script.pid");
    const std::string left_file = path("left.pid");
    write_config("[c]\n@Timeout=" + std::to_string(kLeavingTimeout) + "\nRun=" +
                 dir_.write("c.sh", "#!/bin/sh\n" + mark_line(mark) + "echo $$ > '" +
                                        script_file + "'\n" + GetParam().start + " sh -c '" +
                                        leave_run_cgroup(left_file) + "' &\nsleep 100\n") +
                 "\n");
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"})) << err_;
    if (const std::string why = why_no_cgroup(kCgroupWay); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    const std::vector<pid_t> left = wait_for_pids(left_file, 1);
    ASSERT_EQ(left.size(), 1u) << "the process did not leave the run's cgroup";
    const std::vector<pid_t> script = pids_in(script_file);
    ASSERT_EQ(script.size(), 1u);
    ASSERT_EQ(finish(kAgentBoundSeconds), 0) << err_;
    EXPECT_NE(out_.find("cycle=1 resource=c cancelled\n"), std::string::npos) << out_;
    EXPECT_TRUE(running(left[0])) << "a process outside the run's cgroup was ended:\n"
                                  << read_file(path("agent.log"));
    EXPECT_TRUE(still_running(script).empty()) << "the script was not ended";
}

INSTANTIATE_TEST_SUITE_P(Ways, LeavesWithItsKeeperLive, ::testing::Values(kLeavesApart, kLeavesInGroup),
                         leaving_name);

} // namespace
