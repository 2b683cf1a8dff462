// The framework's main, driving a test-only agent program.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_run.h"
#include "marked.h"
#include "temp_dir.h"
#include "text_file.h"

namespace {

TEST_F(AgentRun, OneLinePerCallAndCycle)
{
    write_config("# two resources\n"
                 "[r1]\nState=1\nConfidence=50\n\n"
                 "[r2]\nState=0\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 2 --interval 0"), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=r1 state=1 confidence=50\n"
                    "cycle=1 resource=r2 state=0 confidence=0\n"
                    "cycle=2 resource=r1 state=1 confidence=50\n"
                    "cycle=2 resource=r2 state=0 confidence=0\n");
    EXPECT_EQ(err_, "");
}

TEST_F(AgentRun, CookiesAreKeptAcrossCycles)
{
    write_config("[a]\nState=1\nCounter=1\n[b]\nState=1\nCounter=1\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 3 --interval 0"), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=a state=1 confidence=1\n"
                    "cycle=1 resource=b state=1 confidence=1\n"
                    "cycle=2 resource=a state=1 confidence=2\n"
                    "cycle=2 resource=b state=1 confidence=2\n"
                    "cycle=3 resource=a state=1 confidence=3\n"
                    "cycle=3 resource=b state=1 confidence=3\n");
}

TEST_F(AgentRun, AttributeVectorAsConfigured)
{
    write_config("[res]\n"
                 "Home= /opt/sybase \t\n"
                 "  Spaced  =  value kept  \r\n"
                 "Listener=a=b\n"
                 "Ports=1\n"
                 "Ports=\n"
                 "Ports=3\n"
                 "Empty=\n"
                 "Listener=again\n"
                 "Server=PRODSRV   # production\n"
                 "#Hidden=1\n"
                 "  # indented=1\n"
                 "State=2\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 1 --log-dir . --debug 1"), 0) << err_;
    std::vector<std::string> groups;
    for (const std::string& l : lines_of(read_file(path("debug.log")))) {
        size_t at = l.find(": group ");
        if (at != std::string::npos)
            groups.push_back(l.substr(at + 8));
    }
    EXPECT_EQ(groups, (std::vector<std::string>{
                          "Home count=1 values=|/opt/sybase \t|",
                          "Spaced count=1 values=|value kept  |",
                          "Listener count=2 values=|a=b||again|",
                          "Ports count=3 values=|1||||3|",
                          "Empty count=1 values=||",
                          "Server count=1 values=|PRODSRV   # production|",
                          "State count=1 values=|2|",
                      }));
    EXPECT_EQ(out_, "cycle=1 resource=res state=2 confidence=0\n");
}

TEST_F(AgentRun, LogFilesAndLineFormat)
{
    write_config("[r1]\nState=1\n");
    std::filesystem::create_directory(path("logs"));
    ASSERT_EQ(run("--config agent.cfg --cycles 1 --log-dir logs --debug 0,1"), 0) << err_;
    // The agent's start logs the way it keeps its program runs first, once,
    // whether or not its monitors run any.
    std::vector<std::string> agent = lines_of(read_file(path("logs/agent.log")));
    ASSERT_EQ(agent.size(), 2u);
    EXPECT_TRUE(std::regex_match(agent[0],
                                 std::regex("resource=- category=0 severity=0 id=9004 "
                                            "tag=QENAgExecInContainer2 file=qenagfw line=[0-9]+: "
                                            "(each program run has a cgroup of its own under "
                                            "/.* \\(qenagfw-[0-9]+-[0-9a-f]{8}/<n>\\); a cancel "
                                            "kills the run's cgroup|program runs have no cgroup "
                                            "of their own \\(.+\\): a cancel ends the run's "
                                            "program and its process group)")))
        << agent[0];
    agent.erase(agent.begin());
    EXPECT_TRUE(std::regex_match(agent[0],
                                 std::regex("resource=r1 category=77 severity=2 id=10 "
                                            "tag=test_monitor file=test_agent.cpp line=[0-9]+: "
                                            "container capable=0 id=0 name=\\(null\\)")))
        << agent[0];
    std::vector<std::string> debug = lines_of(read_file(path("logs/debug.log")));
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_TRUE(std::regex_match(debug[0], std::regex("resource=r1 category=77 level=1 "
                                                      "tag=test_monitor file=test_agent.cpp "
                                                      "line=[0-9]+: group State count=1 values=\\|1\\|")))
        << debug[0];
    EXPECT_TRUE(std::filesystem::exists(path("logs/console.log")));
    // The default log directory is the current one; files are appended to.
    ASSERT_EQ(run("--config agent.cfg --cycles 2 --interval 0"), 0) << err_;
    EXPECT_EQ(lines_but_way(read_file(path("agent.log"))).size(), 2u);
    ASSERT_EQ(run("--config agent.cfg --cycles 1"), 0) << err_;
    const std::vector<std::string> appended = lines_of(read_file(path("agent.log")));
    ASSERT_EQ(appended.size(), 5u);
    for (size_t i = 0; i < appended.size(); ++i)
        EXPECT_EQ(is_way_line(appended[i]), i == 0 || i == 3) << appended[i];
}

TEST_F(AgentRun, ContainerSettingsAndProgramInsideTheRoot)
{
    std::filesystem::create_directories(path("zroot/usr/bin"));
    std::ofstream(path("zroot/usr/bin/id")) << "#!/bin/sh\necho \"uid=100(sybase) $1\"\nexit 3\n";
    chmod(path("zroot/usr/bin/id").c_str(), 0755);
    write_config("[z1]\n@ContainerCapable=1\n@ContainerId=3\n@ContainerName=zone one\n"
                 "@ContainerRoot=" +
                 path("zroot") + "\nRun=/usr/bin/id\nState=1\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 1"), 0) << err_;
    std::string agent = read_file(path("agent.log"));
    EXPECT_NE(agent.find(": container capable=1 id=3 name=zone one\n"), std::string::npos) << agent;
    EXPECT_NE(agent.find(" id=11 tag=test_monitor"), std::string::npos) << agent;
    EXPECT_NE(agent.find(": ran rc=0 status=768 output=|uid=100(sybase) z1\n|"), std::string::npos)
        << agent;
}

// A monitor past its timeout is cancelled, its cleanup handlers run, and
// the other resources and the next cycle go on.
TEST_F(AgentRun, TimeoutCancelsTheMonitor)
{
    write_config("[slow]\n@Timeout=1\nBlock=1\n[fast]\nState=1\nConfidence=7\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 2 --interval 0"), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=slow cancelled\n"
                    "cycle=1 resource=fast state=1 confidence=7\n"
                    "cycle=2 resource=slow cancelled\n"
                    "cycle=2 resource=fast state=1 confidence=7\n");
    std::string agent = read_file(path("agent.log"));
    size_t first = agent.find("id=12 tag=test_monitor");
    ASSERT_NE(first, std::string::npos) << agent;
    EXPECT_NE(agent.find(": cleanup ran for slow\n"), std::string::npos);
    EXPECT_NE(agent.find("id=12 tag=test_monitor", first + 1), std::string::npos);
}

// Each resource's monitor runs on a thread of its own that stays from cycle
// to cycle; after a time-out the resource's next call runs on a new thread.
TEST_F(AgentRun, MonitorThreadPerResourceUntilATimeout)
{
    write_config("[a]\nState=1\nThreadCalls=1\n"
                 "[b]\n@Timeout=1\nState=1\nThreadCalls=1\nBlockAt=2\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 4 --interval 0"), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=a state=1 confidence=1\n"
                    "cycle=1 resource=b state=1 confidence=1\n"
                    "cycle=2 resource=a state=1 confidence=2\n"
                    "cycle=2 resource=b cancelled\n"
                    "cycle=3 resource=a state=1 confidence=3\n"
                    "cycle=3 resource=b state=1 confidence=1\n"
                    "cycle=4 resource=a state=1 confidence=4\n"
                    "cycle=4 resource=b state=1 confidence=2\n");
    EXPECT_NE(read_file(path("agent.log")).find(": cleanup ran for b\n"), std::string::npos);
    EXPECT_EQ(err_, "");
}

// The @Timeout of scripts whose children must have started, and been seen
// running, before the cancel. A loaded machine, where a sanitizer tree's
// tests run beside the other trees' builds, may take more than a second.
constexpr int kSeenTimeout = 3;

// A detail script that runs past the time-out, with children that ignore
// SIGTERM and hold its output open: the whole process group is ended.
TEST_F(AgentRun, TimeoutEndsTheScriptsWholeProcessGroup)
{
    const std::string script = path("stuck.sh");
    std::ofstream(script) << "#!/bin/sh\n"
                             "trap '' TERM\n"
                             "echo $$ > " + path("pgid.txt") + "\n"
                             "sleep 31.7 &\n"
                             "( sleep 31.8 & sleep 31.9 ) &\n"
                             "sleep 31.6\n";
    chmod(script.c_str(), 0755);
    write_config("[slow]\n@Timeout=" + std::to_string(kSeenTimeout) + "\nState=1\nRun=" + script +
                 "\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 1"), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=slow cancelled\n");
    const pid_t pgid = static_cast<pid_t>(std::stol(read_file(path("pgid.txt"))));
    // SIGKILL is sent to the whole group when the run returns; a member the
    // scheduler has not run since is still listed until it does.
    std::vector<pid_t> live = live_members(pgid);
    for (int tries = 0; !live.empty() && tries < 200; ++tries) {
        usleep(50 * 1000);
        live = live_members(pgid);
    }
    EXPECT_TRUE(live.empty()) << "process group " << pgid << " outlived its script";
}

// A script deaf to SIGTERM that writes without pause: at its cancel the
// reader of its output is gone at once, so that its next write raises
// SIGPIPE, which it notes, rather than blocking on a full pipe until the
// SIGKILL after the grace.
TEST_F(AgentRun, ACancelledScriptsWritesMeetTheReadersEnd)
{
    const std::string noted = path("pipe.noted");
    write_config("[writer]\n@Timeout=" + std::to_string(kSeenTimeout) + "\nRun=" +
                 dir_.write("writer.sh", "#!/bin/sh\ntrap '' TERM\ntrap 'echo pipe > \"" + noted +
                                             "\"; exit 3' PIPE\nwhile :; do echo " +
                                             std::string(80, 'x') + "; done\n") +
                 "\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 1"), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=writer cancelled\n");
    EXPECT_EQ(read_file(noted), "pipe\n") << "the script's writes never met the reader's end";
}

// A resource cancelled at its time-out comes before one whose script runs
// for seconds more: the cancelled line is written once the cancel has run,
// while the later resource still runs, not when that one is over.
TEST_F(AgentRun, ACancelledLineWaitsForNoLaterResource)
{
    const std::string over = path("b.over");
    write_config("[a]\n@Timeout=1\nBlock=1\n[b]\nState=1\nRun=" +
                 dir_.write("b.sh", "#!/bin/sh\nsleep 8\ntouch '" + over + "'\n") + "\n");
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"})) << err_;
    EXPECT_TRUE(wait_for_output("cycle=1 resource=a cancelled\n", 30));
    EXPECT_FALSE(std::filesystem::exists(over))
        << "the cancelled resource's line came only once the later one's script was over";
    ASSERT_EQ(finish(30), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=a cancelled\ncycle=1 resource=b state=1 confidence=0\n");
}

// A wrapper for a script's commands: it notes "<pid> <command>" in file as
// the process starts, then becomes the command (same pid). A note proves the
// process started.
std::string write_recorder(const TempDir& dir, const std::string& file)
{
    return dir.write("rec.sh", "#!/bin/sh\necho \"$$ $*\" >> '" + file + "'\nexec \"$@\"\n");
}

struct Started {
    pid_t pid;
    std::string command;
};

// The notes of the recorder (or of a script that writes its own).
std::vector<Started> started_in(const std::string& file)
{
    std::vector<Started> out;
    for (const std::string& line : lines_of(read_file(file))) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos && blank > 0)
            out.push_back({static_cast<pid_t>(std::stol(line.substr(0, blank))),
                           line.substr(blank + 1)});
    }
    return out;
}

constexpr useconds_t kWatchMicros = 20 * 1000; // between two looks at the processes
constexpr double kAgentRunBound = 60;          // seconds any of these runs may take
constexpr double kStartBound = 10;             // seconds a script may take to start its children

// Monitor scripts cancelled cycle after cycle, which start children that
// leave the script's session (setsid), one of them at once orphaned and
// deaf to SIGTERM, one with a child of its own, one that keeps the output
// open after the script ended: each of them is seen running before its
// cancel, and when the agent ends, none of them is left (the framework has
// reaped them all by the end of each cancelled call).
TEST_F(AgentRun, TimeoutEndsEverythingTheScriptStarted)
{
    const std::string mark = dir_.path();
    const std::string record = path("started.txt");
    const std::string rec = write_recorder(dir_, record);
    const std::string stuck = dir_.write(
        "stuck.sh", "#!/bin/sh\n" + mark_line(mark) + "setsid '" + rec + "' sleep 1002 &\n" +
                        "( setsid sh -c 'trap \"\" TERM; exec \"$0\" sleep 1003' '" + rec +
                        "' & ) &\n" + "setsid sh -c '\"$0\" sleep 1004 & exec \"$0\" sleep 1005' '" +
                        rec + "' > /dev/null 2>&1 &\n" + "'" + rec + "' sleep 1001\n");
    const std::string gone = dir_.write("gone.sh", "#!/bin/sh\n" + mark_line(mark) + "setsid '" +
                                                       rec + "' sleep 1006 &\n" + "exit 0\n");
    const std::string timeout = "\n@Timeout=" + std::to_string(kSeenTimeout);
    write_config("[stuck]" + timeout + "\nRun=" + stuck + "\n[gone]" + timeout + "\nRun=" + gone +
                 "\n");
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "3", "--interval", "0"})) << err_;
    // What runs, looked at until the agent ends (each lives until its cancel).
    std::vector<pid_t> seen;
    for (const double until = monotonic_now() + kAgentRunBound;
         agent_running() && monotonic_now() < until;) {
        for (pid_t pid : marked_processes(mark))
            if (std::find(seen.begin(), seen.end(), pid) == seen.end())
                seen.push_back(pid);
        usleep(kWatchMicros);
    }
    ASSERT_EQ(finish(0), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=stuck cancelled\n"
                    "cycle=1 resource=gone cancelled\n"
                    "cycle=2 resource=stuck cancelled\n"
                    "cycle=2 resource=gone cancelled\n"
                    "cycle=3 resource=stuck cancelled\n"
                    "cycle=3 resource=gone cancelled\n");
    EXPECT_EQ(marked_processes(mark).size(), 0u) << "processes the scripts started outlived them";

    const std::vector<Started> started = started_in(record);
    std::vector<std::string> commands, expected;
    for (const Started& s : started)
        commands.push_back(s.command);
    for (int cycle = 1; cycle <= 3; ++cycle)
        for (int n = 1001; n <= 1006; ++n)
            expected.push_back("sleep " + std::to_string(n));
    std::sort(commands.begin(), commands.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(commands, expected) << "not everything the scripts start was started";
    for (const Started& s : started)
        EXPECT_NE(std::find(seen.begin(), seen.end(), s.pid), seen.end())
            << s.command << " (pid " << s.pid << ") was never seen running";
    kill_marked(mark);
}

// An agent killed while a monitor script runs: the script and what it
// started (in sessions of their own too), all seen running before the
// agent is killed, are ended all the same.
TEST_F(AgentRun, AgentDeathEndsWhatTheScriptStarted)
{
    const std::string mark = dir_.path();
    const std::string record = path("started.txt");
    const std::string rec = write_recorder(dir_, record);
    const std::string script = dir_.write(
        "stuck.sh", "#!/bin/sh\n" + mark_line(mark) + "setsid '" + rec + "' sleep 1007 &\n" +
                        "( setsid sh -c 'trap \"\" TERM; exec \"$0\" sleep 1008' '" + rec +
                        "' & ) &\n" + "echo \"$$ sleep 1009\" >> '" + record + "'\n" +
                        "exec sleep 1009\n");
    write_config("[r]\nRun=" + script + "\n");
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"})) << err_;
    constexpr size_t kStarts = 3;
    std::vector<Started> started = started_in(record);
    for (const double until = monotonic_now() + kStartBound;
         started.size() < kStarts && monotonic_now() < until; started = started_in(record))
        usleep(kWatchMicros);
    ASSERT_EQ(started.size(), kStarts) << "the script did not start all it starts";
    for (const Started& s : started) {
        std::optional<ProcStat> st = proc_stat(s.pid);
        EXPECT_TRUE(st && st->state != 'Z')
            << s.command << " (pid " << s.pid << ") is not running before the agent is killed";
    }
    ASSERT_EQ(kill(agent_pid(), SIGKILL), 0);
    EXPECT_EQ(finish(kAgentRunBound), 128 + SIGKILL);
    // The ending takes the keeper a grace of half a second at most; it is
    // not the agent's child any more, so nothing here can wait for it.
    std::vector<pid_t> left = marked_processes(mark);
    for (int tries = 0; !left.empty() && tries < 400; ++tries) {
        usleep(50 * 1000);
        left = marked_processes(mark);
    }
    EXPECT_EQ(left, std::vector<pid_t>{}) << "processes the script started outlived the agent";
    kill_marked(mark);
}

// Each bad configuration is refused with the file, the line and the reason
// (exit code 2), before any cycle.
TEST_F(AgentRun, MalformedConfigurations)
{
    using namespace std::string_literals;
    const std::string at_limit(65536, 'v'); // the longest line there may be
    struct {
        std::string text;
        int line;
        std::string why; // the start of the reason
    } cases[] = {
        {"Attr=1\n[r]\n", 1, "line outside a resource section"},
        {"[r]\nState=1\n@Bogus=1\n", 3, "unknown framework setting @Bogus"},
        {"[r]\n@Timeout=x\n", 2, "Timeout is not a positive number"},
        {"[r]\n@Timeout=0\n", 2, "Timeout is not a positive number"},
        {"[r]\n@Timeout=-99999999999999999999\n", 2, "Timeout is not a positive number"},
        {"[r]\n@Timeout=99999999999999999999\n", 2,
         "Timeout is too large (at most 2147483647 seconds)"},
        {"[r]\n@Timeout=2147483648\n", 2, "Timeout is too large (at most 2147483647 seconds)"},
        {"[r]\n@ContainerId=3a\n", 2, "ContainerId is not a number"},
        {"[r]\n@ContainerId=99999999999999999999\n", 2,
         "ContainerId is out of range (-2147483648 to 2147483647)"},
        {"[r]\n@ContainerId=-2147483649\n", 2,
         "ContainerId is out of range (-2147483648 to 2147483647)"},
        {"[r]\n@ContainerCapable=4294967297\n", 2, "ContainerCapable is out of range"},
        {"[r]\n@ContainerCapable\n", 2, "framework setting without '='"},
        {"[r]\n[r]\n", 2, "resource r defined twice"},
        {"[r\nA=1\n", 1, "malformed resource header"},
        {"[]\n", 1, "malformed resource header"},
        {"[r]\n=v\n", 2, "attribute without a name"},
        {"@ContainerId=1\n", 1, "line outside a resource section"},
        {"[r]\nState=1\nNone\n", 3, "line without '='"},
        {"[r]\nServer PRODSRV\n", 2, "line without '='"},
        {"[r]\nState=1\n\n  Listener\t\r\n", 4, "line without '='"},
        // A NUL byte anywhere in a line: in a name (two names would read
        // alike), a value, a comment, alone, before a CR.
        {"[a\0x]\n[a\0y]\n"s, 1, "NUL byte in the line"},
        {"[r]\nHome=/u01\0/x\n"s, 2, "NUL byte in the line"},
        {"[r]\nState=1\n# note\0\n"s, 3, "NUL byte in the line"},
        {"[r]\n\0\n"s, 2, "NUL byte in the line"},
        {"[r]\r\nA=\0\r\n"s, 2, "NUL byte in the line"},
        {"[r]\nA=1\n\0"s, 3, "NUL byte in the line"},
        // A byte-order mark counts only at the start of the file, once.
        {"[r]\n\xEF\xBB\xBF[s]\n", 2, "line without '='"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[r]\n", 1, "line outside a resource section"},
        {"\xEF\xBB\xBFState=1\n", 1, "line outside a resource section"},
        // Lines past the limit, with or without a line end.
        {"[r]\nA=" + at_limit + "\n", 2, "line longer than the limit of 65536 bytes"},
        {"[r]\n#\n#\n" + at_limit + "v", 4, "line longer than the limit of 65536 bytes"},
        {std::string(1 << 20, 'v'), 1, "line longer than the limit of 65536 bytes"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 60)));
        write_config(c.text);
        EXPECT_EQ(run("--config agent.cfg --cycles 1"), 2);
        EXPECT_EQ(err_.rfind("agent.cfg:" + std::to_string(c.line) + ": " + c.why, 0), 0u) << err_;
        EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
        EXPECT_EQ(out_, "");
    }
    // A value-less line says what is wrong with it.
    write_config("[r]\nServer PRODSRV\n");
    EXPECT_EQ(run("--config agent.cfg --cycles 1"), 2);
    EXPECT_EQ(err_, "agent.cfg:2: line without '=' (write Attribute=value, or begin a comment "
                    "with #)\n");
    EXPECT_EQ(run("--config missing.cfg --cycles 1"), 2);
    EXPECT_EQ(err_.rfind("missing.cfg: ", 0), 0u) << err_;
    // A line of exactly the limit (a CR at its end does not count) is taken.
    write_config("[r]\nState=1\nA=" + at_limit.substr(2) + "\r\n");
    EXPECT_EQ(run("--config agent.cfg --cycles 1"), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=r state=1 confidence=0\n");
}

// Input without an end is refused quickly and in bounded memory: a line
// without a line end, and an endless run of comment lines, read from a
// pipe. Outside the sanitizers the agent runs under a limit of its address
// space that unbounded reading would hit; everywhere a time limit ends a
// reader that does not stop.
TEST_F(AgentRun, EndlessInputIsRefused)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit = "timeout 120";
#else
    const std::string limit = "ulimit -v 1000000; timeout 120";
#endif
    // /dev/zero itself: NUL bytes, and no line end.
    EXPECT_EQ(run("--config /dev/zero --cycles 1", limit), 2);
    EXPECT_EQ(err_.rfind("/dev/zero:1: ", 0), 0u) << err_;

    EXPECT_EQ(run("--config /dev/stdin --cycles 1", limit, "tr '\\0' v < /dev/zero"), 2);
    EXPECT_EQ(err_, "/dev/stdin:1: line longer than the limit of 65536 bytes\n");

    // Lines of 4 bytes: the file limit is passed in the line after the one
    // that fills it.
    EXPECT_EQ(run("--config /dev/stdin --cycles 1", limit, "yes '# x'"), 2);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        err_, m, std::regex("/dev/stdin:([0-9]+): file larger than the limit of ([0-9]+) bytes "
                            "\\(passed in this line\\)\n")))
        << err_;
    const long limit_bytes = std::stol(m[2]);
    EXPECT_GE(limit_bytes, 16L << 20); // room for 100,000 resources
    EXPECT_EQ(std::stol(m[1]), limit_bytes / 4 + 1);
    EXPECT_EQ(out_, "");
}

TEST_F(AgentRun, UsageErrorsSayWhichOptionAndWhy)
{
    write_config("[r]\nState=1\n");
    struct {
        const char* args;
        const char* why; // the line before the usage line
    } cases[] = {
        {"--config agent.cfg --bogus 1", "--bogus: unknown option"},
        {"--cycles 1", "--config: no configuration file was given"},
        {"", "--config: no configuration file was given"},
        {"--config agent.cfg --cycles 0", "--cycles: '0' is not a whole number from 1"},
        {"--config agent.cfg --cycles x", "--cycles: 'x' is not a whole number from 1"},
        {"--config agent.cfg --cycles 2.5", "--cycles: '2.5' is not a whole number from 1"},
        {"--config agent.cfg --interval -1",
         "--interval: '-1' is not a number of seconds from 0 to 86400"},
        {"--config agent.cfg --interval nan",
         "--interval: 'nan' is not a number of seconds from 0 to 86400"},
        {"--config agent.cfg --interval inf",
         "--interval: 'inf' is not a number of seconds from 0 to 86400"},
        {"--config agent.cfg --interval 86401",
         "--interval: '86401' is not a number of seconds from 0 to 86400"},
        {"--config agent.cfg --debug 32", "--debug: '32' is not a list of levels"},
        {"--config agent.cfg --debug 0,,2", "--debug: '0,,2' is not a list of levels"},
        {"--config agent.cfg --debug some", "--debug: 'some' is not a list of levels"},
        {"--config agent.cfg --log-dir ''", "--log-dir: the directory name is empty"},
        {"--config", "--config: needs a value"},
        {"--config agent.cfg --cycles 99999999999999999999",
         "--cycles: '99999999999999999999' is too large (at most 9223372036854775807)"},
        {"--config agent.cfg --cycles 9223372036854775808",
         "--cycles: '9223372036854775808' is too large (at most 9223372036854775807)"},
        {"--config agent.cfg --cycles -99999999999999999999",
         "--cycles: '-99999999999999999999' is not a whole number from 1"},
        {"--config agent.cfg --cycles 99999999999999999999x",
         "--cycles: '99999999999999999999x' is not a whole number from 1"},
        {"--config agent.cfg --interval 1e999",
         "--interval: '1e999' is not a number of seconds from 0 to 86400"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args), 2);
        std::vector<std::string> lines = lines_of(err_);
        ASSERT_EQ(lines.size(), 2u) << err_;
        EXPECT_NE(lines[0].find(std::string(": ") + c.why), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1].rfind("usage: ", 0), 0u) << err_;
        EXPECT_NE(lines[1].find("--config FILE [--cycles N] [--interval SECONDS] [--log-dir DIR] "
                                "[--debug LEVELS]"),
                  std::string::npos);
        EXPECT_EQ(out_, "");
    }
    // The bounds themselves are accepted.
    EXPECT_EQ(run("--config agent.cfg --cycles 1 --interval 86400"), 0) << err_;
    EXPECT_EQ(run("--config agent.cfg --cycles 1 --interval 0.5 --debug all"), 0) << err_;
    // A number of seconds too small for a double is one, near 0.
    EXPECT_EQ(run("--config agent.cfg --cycles 2 --interval 1e-400"), 0) << err_;
}

// Output that cannot be written (stdout on a full device) ends the run after
// the cycle in which the first line was lost, with the reason and exit code
// 1; so does a help text that cannot be written.
TEST_F(AgentRun, UnwritableOutputEndsTheRunWithExitCode1)
{
    const std::string calls = path("calls.txt");
    const std::string script =
        dir_.write("count.sh", "#!/bin/sh\necho \"$1\" >> '" + calls + "'\n");
    write_config("[r1]\nRun=" + script + "\n[r2]\nState=1\n");
    const std::string full = std::string(" > /dev/full 2> '") + path("err.txt") + "'";
    const std::string agent = "'" TEST_AGENT_PATH "'";
    int rc = system(("cd '" + dir_.path() + "' && " + agent +
                     " --config agent.cfg --cycles 3 --interval 0" + full).c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_EQ(read_file(path("err.txt")), std::string(TEST_AGENT_PATH) +
                                              ": cannot write the output: " + strerror(ENOSPC) +
                                              "\n");
    EXPECT_EQ(read_file(calls), "r1\n") << "the run went on after its lines were lost";

    rc = system((agent + " --help" + full).c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
}

TEST_F(AgentRun, HelpExplainsEveryOptionAndTheOutput)
{
    EXPECT_EQ(run("--help"), 0);
    EXPECT_EQ(err_, "");
    for (const char* word : {"--config FILE", "--cycles N", "--interval SECONDS", "--log-dir DIR",
                             "--debug LEVELS", "--help", "cycle=N resource=NAME state=S "
                             "confidence=C", "cycle=N resource=NAME cancelled"})
        EXPECT_NE(out_.find(word), std::string::npos) << word;
}

// Debug traces are written only for the levels asked for; the other logs
// are the same whatever --debug says.
TEST_F(AgentRun, DebugLevelsChooseTheTraces)
{
    write_config("[r1]\nState=1\n");
    struct {
        const char* debug; // --debug value, or empty for none
        size_t lines;
    } cases[] = {{"", 0}, {"0", 0}, {"1", 1}, {"0,1", 1}, {"all", 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.debug);
        std::filesystem::remove_all(path("logs"));
        std::string args = "--config agent.cfg --cycles 1 --log-dir logs";
        if (*c.debug)
            args += std::string(" --debug ") + c.debug;
        ASSERT_EQ(run(args), 0) << err_;
        EXPECT_EQ(lines_of(read_file(path("logs/debug.log"))).size(), c.lines);
        EXPECT_EQ(lines_but_way(read_file(path("logs/agent.log"))).size(), 1u);
    }
}

// A long default run writes no debug trace at all: 1,000 cycles of 50
// resources, each call of which traces every attribute at level 1.
TEST_F(AgentRun, DefaultRunWritesNoDebugTrace)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int cycles = 100; // a thread per call is slow under the sanitizers
#else
    const int cycles = 1000;
#endif
    std::string config;
    for (int i = 0; i < 50; ++i)
        config += "[r" + std::to_string(i) + "]\nState=1\nHome=/h\n";
    write_config(config);
    ASSERT_EQ(run("--config agent.cfg --cycles " + std::to_string(cycles) +
                  " --interval 0 --log-dir logs"),
              0)
        << err_;
    EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 50 * cycles);
    EXPECT_EQ(std::filesystem::file_size(path("logs/debug.log")), 0u);
    EXPECT_EQ(lines_of(read_file(path("logs/agent.log"))).size(), 50u * cycles + 1);
    EXPECT_EQ(lines_but_way(read_file(path("logs/agent.log"))).size(), 50u * cycles);
}

TEST_F(AgentRun, LogDirectoryIsCreated)
{
    write_config("[r1]\nState=1\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 1 --log-dir new/logs/here"), 0) << err_;
    EXPECT_EQ(lines_but_way(read_file(path("new/logs/here/agent.log"))).size(), 1u);
    std::ofstream(path("plain")) << "x";
    EXPECT_EQ(run("--config agent.cfg --cycles 1 --log-dir plain"), 1);
    EXPECT_NE(err_.find("cannot open the logs in plain"), std::string::npos) << err_;
}

// CRLF line ends, blanks around names, '=' and section names.
TEST_F(AgentRun, ForgivingConfiguration)
{
    write_config("# made on another system\r\n"
                 "  [ r1 ]  \r\n"
                 "\t@Timeout = 5\r\n"
                 "  State =1\r\n"
                 "Confidence\t=\t42\r\n"
                 "\r\n");
    ASSERT_EQ(run("--config agent.cfg --cycles 1"), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=r1 state=1 confidence=42\n");
}

// A UTF-8 byte-order mark at the start of the file is skipped, whatever
// the first line holds.
TEST_F(AgentRun, ByteOrderMarkAtTheStart)
{
    for (const char* text : {"\xEF\xBB\xBF[r1]\nState=1\n",
                             "\xEF\xBB\xBF# made by an editor\r\n[r1]\r\nState=1\r\n",
                             "\xEF\xBB\xBF  [ r1 ]\nState=1\n", "\xEF\xBB\xBF\n[r1]\nState=1\n"}) {
        SCOPED_TRACE(text);
        write_config(text);
        ASSERT_EQ(run("--config agent.cfg --cycles 1"), 0) << err_;
        EXPECT_EQ(out_, "cycle=1 resource=r1 state=1 confidence=0\n");
    }
}

// A monitor whose thread cannot be started is reported as such in its line,
// the agent log and the console, with the system's reason, cycle after
// cycle. Here no thread can start: the agent may have one process (or
// thread) of its user at most, which its own main thread is. Root has no
// such limit, so there the agent runs as nobody. (The leak checker at the
// end of a sanitizer run needs a thread of its own: it is off.)
TEST_F(AgentRun, MonitorThatCannotStartSaysWhy)
{
    write_config("[a]\nState=1\n[b]\nState=0\n");
    std::filesystem::create_directory(path("logs"));
    chmod(path("logs").c_str(), 0777);
    const std::string as_user =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    ASSERT_EQ(run("--config agent.cfg --cycles 2 --interval 0 --log-dir logs",
                  "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " + as_user + "prlimit --nproc=1"),
              0)
        << err_;
    const std::string why = strerror(EAGAIN);
    EXPECT_EQ(out_, "cycle=1 resource=a not started: " + why + "\n" +
                        "cycle=1 resource=b not started: " + why + "\n" +
                        "cycle=2 resource=a not started: " + why + "\n" +
                        "cycle=2 resource=b not started: " + why + "\n");
    for (const char* log : {"logs/agent.log", "logs/console.log"}) {
        SCOPED_TRACE(log);
        std::vector<std::string> lines = lines_but_way(read_file(path(log)));
        ASSERT_EQ(lines.size(), 4u);
        int n = 0;
        for (const char* cycle : {"1", "2"})
            for (const char* res : {"a", "b"}) {
                EXPECT_TRUE(std::regex_match(
                    lines[static_cast<size_t>(n++)],
                    std::regex(std::string("resource=") + res +
                               " category=77 severity=2 id=9001 tag=QENAgMain file=qenagfw "
                               "line=[0-9]+: cycle " + cycle +
                               ": the monitor's thread could not be started: " + why)))
                    << lines[static_cast<size_t>(n - 1)];
            }
    }
    EXPECT_EQ(err_, "");
}

TEST_F(AgentRun, ConfigurationWithoutResources)
{
    for (const char* text : {"", "# only a comment\n\n"}) {
        SCOPED_TRACE(text);
        write_config(text);
        EXPECT_EQ(run("--config agent.cfg --cycles 1"), 2);
        EXPECT_EQ(err_, "agent.cfg: no resource section: the file must hold at least one [NAME] "
                        "section\n");
        EXPECT_EQ(out_, "");
    }
}

TEST_F(AgentRun, NoMonitorRegistered)
{
    write_config("[r]\nState=1\n");
    EXPECT_EQ(run("--config agent.cfg --cycles 1", "TEST_AGENT_NO_MONITOR=1"), 1);
    EXPECT_NE(err_.find("no monitor entry point"), std::string::npos) << err_;
}

// --- The agent's own children ---

constexpr int kForkWaitCycles = 6;

// The monitor forks a child in one cycle and collects it with
// waitpid(WNOHANG) in the next: every status comes back, whatever the
// framework does between the cycles.
TEST_F(AgentRun, AChildTheMonitorForksKeepsItsStatusUntilTheNextCycle)
{
    write_config("[fw]\nState=1\nForkWait=1\n");
    ASSERT_EQ(run("--config agent.cfg --cycles " + std::to_string(kForkWaitCycles) +
                  " --interval 0.3"),
              0)
        << err_;
    const std::string log = read_file(path("agent.log"));
    size_t collected = 0;
    for (size_t at = 0; (at = log.find("forkwait: the child exited with 7\n", at)) !=
                        std::string::npos;
         ++at)
        ++collected;
    EXPECT_EQ(collected, static_cast<size_t>(kForkWaitCycles - 1)) << log;
    EXPECT_EQ(log.find("forkwait: the child was lost"), std::string::npos) << log;
}

constexpr int kStartupTries = 300;
constexpr double kStartupBoundSeconds = 60;

// A thread started by the agent's startup runs system() and forks and
// collects children with waitpid(WNOHANG), over and over, while cycles
// follow each other as fast as they can: every status comes back.
TEST_F(AgentRun, ChildrenOfTheAgentsOwnThreadKeepTheirStatus)
{
    write_config("[quick]\nState=1\n");
    const std::string result = path("startup.txt");
    ASSERT_TRUE(start({"--config", "agent.cfg", "--interval", "0.001"},
                      {"TEST_AGENT_STARTUP_CHILDREN=" + std::to_string(kStartupTries),
                       "TEST_AGENT_STARTUP_RESULT=" + result}))
        << err_;
    for (const double until = monotonic_now() + kStartupBoundSeconds;
         !std::filesystem::exists(result) && agent_running() && monotonic_now() < until;)
        usleep(kPollMicros);
    EXPECT_TRUE(agent_running()) << read_file(path("err.txt"));
    EXPECT_EQ(read_file(result),
              "tries=" + std::to_string(kStartupTries) + " failures=0\n");
    // Cycles ended (and the framework did what it does at their ends)
    // while the thread ran.
    EXPECT_NE(read_file(path("out.txt")).find("cycle=2 resource=quick "), std::string::npos)
        << "no cycle was over while the thread ran";
}

// --- Each call at its own deadline ---

constexpr double kOwnDeadlineBoundSeconds = 4.5; // c's deadline is at 2 s, b ends at 6 s

// Resource c, late, comes after resource b, which runs for seconds longer
// than c's time-out allows c: c is cancelled at its own deadline, while b
// still runs, and the lines keep the configuration's order.
TEST_F(AgentRun, EachCallIsCancelledAtItsOwnDeadline)
{
    const std::string b_over = path("b.over");
    const std::string c_ended = path("c.ended");
    write_config("[b]\n@Timeout=10\nState=1\nRun=" +
                 dir_.write("b.sh", "#!/bin/sh\nsleep 6\ntouch '" + b_over + "'\n") +
                 "\n[c]\n@Timeout=2\nBlock=1\nCancelMark=" + c_ended + "\n");
    const double began = monotonic_now();
    ASSERT_TRUE(start({"--config", "agent.cfg", "--cycles", "1"})) << err_;
    for (const double until = began + kAgentRunBound;
         !std::filesystem::exists(c_ended) && monotonic_now() < until;)
        usleep(kPollMicros);
    const double cancelled_at = monotonic_now() - began;
    ASSERT_TRUE(std::filesystem::exists(c_ended)) << "c was never cancelled";
    EXPECT_FALSE(std::filesystem::exists(b_over))
        << "c was cancelled only once b was over, " << cancelled_at << " s after the start";
    EXPECT_LT(cancelled_at, kOwnDeadlineBoundSeconds);
    ASSERT_EQ(finish(kAgentRunBound), 0) << err_;
    EXPECT_EQ(out_, "cycle=1 resource=b state=1 confidence=0\ncycle=1 resource=c cancelled\n");
    // b's script ran its course: it was running when c was cancelled.
    EXPECT_TRUE(std::filesystem::exists(b_over)) << "b's script never ran";
}

} // namespace
