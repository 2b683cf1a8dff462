// ListenerAgent run through the framework's main with a configuration file.
#include <algorithm>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lsnr_test_util.h"
#include "shell.h"
#include "spawn.h"
#include "text_file.h"

using namespace lsnrtest;

namespace {

// Returns, in order, every line of text that contains part. A last line with no newline is still
// included.
std::vector<std::string> lines_with(const std::string& text, const std::string& part)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos)
            out.push_back(line);
    return out;
}

// Three resources run through the real agent binary. lsnr_up has a running listener and a script
// exiting 107, giving confidence 50+7*5=85. lsnr_other names a listener that does not run, giving
// state 5. lsnr_noowner has no Owner, giving state 2.
TEST(ListenerAgent, CyclesThroughTheFramework)
{
    TempDir dir;
    const std::string home = unique_home("viruze");
    SpawnedProcess p({home + "/bin/vuzlsnr", "LISTENER", "-inherit"});
    ASSERT_TRUE(p.ok()) << p.error();
    const std::string script = dir.path() + "/check.sh";
    // The echoed arguments are not checked; only the exit code 107 matters.
    std::ofstream(script) << "#!/bin/sh\necho \"$2 $6\"\nexit 107\n";
    chmod(script.c_str(), 0755);
    const std::string cfg = dir.path() + "/agent.cfg";
    // lsnr_up's Home ends in "/"; the listener is still found under it.
    std::ofstream(cfg) << "[lsnr_up]\nOwner=root\nHome=" << home << "/\nMonScript=" << script
                       << "\n\n[lsnr_other]\nOwner=root\nHome=" << home
                       << "\nListener=LISTENER2\n\n[lsnr_noowner]\nHome=" << home << "\n";

    // Two cycles at a 1-second interval with every debug level, logging to dir.
    const ShellRun run = shell_run(shell_quote(QEN_LISTENER_AGENT) + " --config " +
                                   shell_quote(cfg) + " --cycles 2 --interval 1 --debug all" +
                                   " --log-dir " + shell_quote(dir.path()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "cycle=1 resource=lsnr_up state=1 confidence=85\n"
                   "cycle=1 resource=lsnr_other state=5 confidence=0\n"
                   "cycle=1 resource=lsnr_noowner state=2 confidence=0\n"
                   "cycle=2 resource=lsnr_up state=1 confidence=85\n"
                   "cycle=2 resource=lsnr_other state=5 confidence=0\n"
                   "cycle=2 resource=lsnr_noowner state=2 confidence=0\n");

    const std::string agent = read_file(dir.path() + "/agent.log");
    auto set = lines_with(agent, " id=210 ");
    // Message 210 appears only once over both cycles.
    ASSERT_EQ(set.size(), 1u) << agent; // the second cycle used the cookie
    const std::string prefix = "resource=lsnr_up category=20002 severity=3 id=210 "
                               "tag=netlsnr_monitor file=Netlsnr.sun line=";
    // The line number between prefix and suffix may vary, so the line is checked by its two ends.
    // The suffix holds the listener's command line and the psinfo path of its pid.
    const std::string suffix = ": Setting cookie for proc = " + home +
                               "/bin/vuzlsnr LISTENER -inherit, PID = /proc/" +
                               std::to_string(p.pid()) + "/psinfo";
    EXPECT_EQ(set[0].substr(0, prefix.size()), prefix);
    ASSERT_GE(set[0].size(), suffix.size());
    EXPECT_EQ(set[0].substr(set[0].size() - suffix.size()), suffix);
    const std::string console = read_file(dir.path() + "/console.log");
    auto noowner = lines_with(console, " id=202 ");
    // Message 202 for the missing owner comes once per cycle, so two lines.
    ASSERT_EQ(noowner.size(), 2u) << console;
    EXPECT_EQ(noowner[0].substr(0, noowner[0].find(" severity=")),
              "resource=lsnr_noowner category=20002");
    const std::string debug = read_file(dir.path() + "/debug.log");
    EXPECT_EQ(lines_with(debug, "resource=lsnr_up category=20002 level=2 tag=netlsnr_monitor "
                                "file=Netlsnr.sun line=")
                  .empty(),
              false);
    // The cookie name prefixes each part with its length: 7 for "vuzlsnr", 7 for "lsnr_up" and 8
    // for "LISTENER".
    EXPECT_EQ(lines_with(debug, "We got the cookie (7:vuzlsnr7:lsnr_up8:LISTENER)").size(), 1u);
}

// --debug 2 writes the level-2 traces of the agent and nothing else.
TEST(ListenerAgent, DebugLevelTwoOnly)
{
    TempDir dir;
    const std::string home = unique_home("viruze");
    SpawnedProcess p({home + "/bin/vuzlsnr", "LISTENER"});
    ASSERT_TRUE(p.ok()) << p.error();
    const std::string cfg = dir.path() + "/agent.cfg";
    // up finds its listener, down names a listener that is not running, and bad has an owner that
    // does not exist.
    std::ofstream(cfg) << "[up]\nOwner=root\nHome=" << home << "\n[down]\nOwner=root\nHome="
                       << home << "\nListener=OTHER\n[bad]\nOwner=no-such-user-qen\nHome=/h\n";
    const ShellRun run = shell_run(shell_quote(QEN_LISTENER_AGENT) + " --config " +
                                   shell_quote(cfg) + " --cycles 2 --interval 0 --debug 2" +
                                   " --log-dir " + shell_quote(dir.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string debug = read_file(dir.path() + "/debug.log");
    size_t lines = 0;
    for (const std::string& line : lines_with(debug, "resource=")) {
        ++lines;
        EXPECT_NE(line.find(" category=20002 level=2 "), std::string::npos) << line;
    }
    EXPECT_GT(lines, 0u);
    // The newline count equals the number of matched lines, so debug.log holds nothing but level-2
    // resource traces.
    EXPECT_EQ(std::count(debug.begin(), debug.end(), '\n'), static_cast<long>(lines));
}

} // namespace
