// The detail monitor: the script's path, its arguments and the mapping of
// its exit code.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cancel_check.h"
#include "lsnr_test_util.h"
#include "pidfd.h"
#include "spawn.h"
#include "text_file.h"

using namespace lsnrtest;

namespace {

// The ofstream is a temporary, so it is flushed and closed at the end of its statement, before
// chmod runs. The 0755 default makes the script executable by its owner; ScriptDenied passes 0644
// and 0655 to take that away. An ASSERT failing here returns only from this helper, but gtest
// still marks the test failed.
void write_script(const std::string& path, const std::string& body, mode_t mode = 0755)
{
    std::ofstream(path) << body;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Fixed attributes for calling LsnrDetailMonitor directly: owner root, home "/h", listener
// "LISTENER" and empty texts for the optional ones. Only the monitor script differs from call to
// call.
LsnrAttrs attrs_for(const char* script)
{
    LsnrAttrs a{};
    a.owner = "root";
    a.home = "/h";
    a.tns_admin = "";
    a.listener = "LISTENER";
    a.mon_script = script;
    a.env_file = "";
    a.lsnr_pwd = "";
    return a;
}

// One non-debug log line that a case expects: its message id, its kind (agent log or console) and
// its text.
struct Expected {
    int id;
    int kind;
    std::string text;
};

// One script body together with the state and confidence that LsnrDetailMonitor must return for
// it.
struct ExitCase {
    const char* what;
    std::string body; // after the #! line
    int state;
    int confidence;
    std::vector<Expected> msgs; // every agent-log and console message, in order
};

// SetUp drains lines left by earlier tests, so take_log sees only this test's lines. dir gives
// each test its own directory for scripts.
class Detail : public ::testing::Test {
protected:
    void SetUp() override { QENAgTestTakeLog(); }
    TempDir dir;
};

TEST_F(Detail, ExitCodes)
{
    const std::string s = dir.path() + "/check.sh";
    // Message 211 carries the script's output. Its kind depends on the case: agent log for exit 99
    // and for a killed script, console for exits 100 and 0.
    auto out211 = [&](int kind, const std::string& out) {
        return Expected{211, kind, "Monitor procedure " + s + " returned the output: " + out};
    };
    auto status212 = [&](int code) {
        return Expected{212, QENAG_TEST_AGENT,
                        "Monitor procedure " + s + " returned the status: " + std::to_string(code)};
    };
    // The mapping under test: 99 gives state 2 at 50 and 100 gives state 0. Codes 101 to 110 give
    // state 1 with confidence 50 plus 5 per step above 100 (105 gives 50+25=75). Any other code,
    // or a signal, gives state 2 at 0 with message 212 or 213.
    const ExitCase cases[] = {
        {"99 with output", "printf 'busy'; exit 99", 2, 50, {out211(QENAG_TEST_AGENT, "busy")}},
        {"99 silent", "exit 99", 2, 50, {}},
        {"100 with output", "printf 'down'; exit 100", 0, 0, {out211(QENAG_TEST_CONSOLE, "down")}},
        {"101", "printf 'x'; exit 101", 1, 55, {}},
        {"105 output not logged", "echo fine; exit 105", 1, 75, {}},
        {"109", "exit 109", 1, 95, {}},
        {"110", "echo ok; exit 110", 1, 100, {}},
        {"0 with output", "printf 'what'; exit 0", 2, 0,
         {out211(QENAG_TEST_CONSOLE, "what"), status212(0)}},
        {"111", "exit 111", 2, 0, {status212(111)}},
        {"98", "exit 98", 2, 0, {status212(98)}},
        {"stderr is output too", "printf 'err' >&2; exit 100", 0, 0,
         {out211(QENAG_TEST_CONSOLE, "err")}},
        {"killed by a signal", "printf 'dying'; kill -KILL $$", 2, 0,
         {out211(QENAG_TEST_AGENT, "dying"),
          {213, QENAG_TEST_AGENT, "Monitor procedure " + s + " did not exit. Return value is  0"}}},
        {"killed silently", "kill -TERM $$", 2, 0,
         {{213, QENAG_TEST_AGENT, "Monitor procedure " + s + " did not exit. Return value is  0"}}},
    };
    // All cases rewrite the same path, so each run sees only the body of its own case.
    for (const ExitCase& c : cases) {
        write_script(s, "#!/bin/sh\n" + c.body + "\n");
        LsnrAttrs a = attrs_for(s.c_str());
        // Because the start value is 50, the cases that expect 50 do not show whether the monitor
        // wrote the value.
        int confidence = 50;
        EXPECT_EQ(LsnrDetailMonitor("res", &a, &confidence), c.state) << c.what;
        EXPECT_EQ(confidence, c.confidence) << c.what;
        // Debug lines are dropped, so only agent-log and console messages are compared, in order.
        std::vector<Logged> msgs;
        for (const Logged& g : take_log())
            if (g.kind != QENAG_TEST_DEBUG)
                msgs.push_back(g);
        // ASSERT rather than EXPECT, because the loop below indexes both vectors by the same i.
        ASSERT_EQ(msgs.size(), c.msgs.size()) << c.what;
        for (size_t i = 0; i < msgs.size(); ++i) {
            EXPECT_EQ(msgs[i].id, c.msgs[i].id) << c.what;
            EXPECT_EQ(msgs[i].kind, c.msgs[i].kind) << c.what;
            EXPECT_EQ(msgs[i].text, c.msgs[i].text) << c.what;
            // Every kept message must carry severity 4 in its raw line, whatever its id.
            EXPECT_NE(msgs[i].raw.find(" severity=4 "), std::string::npos) << c.what;
        }
    }
}

TEST_F(Detail, ProgramThatCannotBeStarted)
{
    const std::string s = dir.path() + "/noexec.sh";
    // The file exists and is executable, but its #! interpreter does not exist, so starting it
    // fails. Had it run, exit 110 would have given confidence 100.
    write_script(s, "#!/nonexistent/interpreter\nexit 110\n");
    LsnrAttrs a = attrs_for(s.c_str());
    int confidence = 50;
    EXPECT_EQ(LsnrDetailMonitor("res", &a, &confidence), 2);
    EXPECT_EQ(confidence, 0);
    // Only message 214 is checked; other messages may appear alongside it.
    auto msgs = with_id(take_log(), 214);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].kind, QENAG_TEST_AGENT);
    EXPECT_EQ(msgs[0].text,
              "QENAgExec returned failure when trying to execute in-depth monitor test");
}

// A script that is missing or not executable by its owner leaves the
// listener online at 50, with message 215 naming the resolved path.
TEST_F(Detail, ScriptDenied)
{
    const std::string missing = dir.path() + "/missing.sh";
    const std::string plain = dir.path() + "/plain.sh";
    const std::string group_only = dir.path() + "/group.sh";
    // 0644 gives no execute bit to anyone. 0655 gives execute to group and others but not to the
    // owner, so both files count as denied.
    write_script(plain, "#!/bin/sh\nexit 110\n", 0644);
    write_script(group_only, "#!/bin/sh\nexit 110\n", 0655);
    // The pid in the name keeps it from matching an existing file. A leading "./" is resolved
    // under the agent's directory: rel.substr(1) drops the dot, so "./bin/qen-missing-N" is
    // reported as "/opt/ZYLTagents/ha/bin/qen-missing-N".
    const std::string rel = "./bin/qen-missing-" + std::to_string(getpid());
    const std::pair<std::string, std::string> cases[] = {
        {missing, missing},
        {plain, plain},
        {group_only, group_only},
        {rel, "/opt/ZYLTagents/ha" + rel.substr(1)},
        // other relative paths are used as they are
        {rel.substr(2), rel.substr(2)},
        {"../qen-missing-" + std::to_string(getpid()), "../qen-missing-" + std::to_string(getpid())},
    };
    for (const auto& [script, path] : cases) {
        LsnrAttrs a = attrs_for(script.c_str());
        int confidence = 50;
        // A denied script gives state 1 and leaves confidence at its incoming 50.
        EXPECT_EQ(LsnrDetailMonitor("res", &a, &confidence), 1) << script;
        EXPECT_EQ(confidence, 50) << script;
        auto log = take_log();
        auto msgs = with_id(log, 215);
        ASSERT_EQ(msgs.size(), 1u) << script;
        EXPECT_EQ(msgs[0].kind, QENAG_TEST_CONSOLE);
        EXPECT_EQ(msgs[0].text, "Access to Monscript " + path +
                                    " denied. Detail Monitoring will not  be enabled!! Please "
                                    "specify a valid file.");
        EXPECT_NE(msgs[0].raw.find(" severity=4 "), std::string::npos);
    }
}

// A MonScript longer than the path buffer is refused whole; the script that
// its first 1025 characters name never runs.
TEST_F(Detail, OverlongScriptPathIsNotCut)
{
    std::string path = dir.path();
    // Each step adds a 200-character directory, under the 255-character name limit. Once the loop
    // stops, the length is under 1015, so the last name gets at least 10 characters. For example,
    // starting at 20: 20, 221, 422, 623, 824; the loop stops there and the file name gets
    // 1025-824-1=200 characters.
    while (path.size() + 201 < 1025 - 10) {
        path += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    path += "/" + std::string(1025 - path.size() - 1, 's');
    ASSERT_EQ(path.size(), 1025u);
    const std::string marker = dir.path() + "/ran";
    write_script(path, "#!/bin/sh\ntouch '" + marker + "'\nexit 110\n");

    // longer is 1030 characters long, and its first 1025 are exactly path. Cutting it to fit would
    // therefore run the marker-writing script.
    const std::string longer = path + "-more";
    LsnrAttrs a = attrs_for(longer.c_str());
    int confidence = 50;
    EXPECT_EQ(LsnrDetailMonitor("res", &a, &confidence), 1);
    EXPECT_EQ(confidence, 50);
    auto msgs = with_id(take_log(), 215);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs[0].text.find(longer), std::string::npos);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the cut path was run";

    // exactly 1025 characters fit
    a = attrs_for(path.c_str());
    EXPECT_EQ(LsnrDetailMonitor("res", &a, &confidence), 1);
    EXPECT_EQ(confidence, 100);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

// Through the monitor: the script gets the normalised attributes, in order,
// with empty texts for absent ones so that later arguments keep their place.
TEST_F(Detail, ArgumentsFromTheMonitor)
{
    const std::string home = unique_home("h");
    // A fake listener runs under the home, so the monitor finds it and goes on to the detail
    // script.
    SpawnedProcess p({home + "/bin/vuzlsnr", "LISTENER", "-inherit"});
    ASSERT_TRUE(p.ok()) << p.error();
    const std::string s = dir.path() + "/args.sh";
    const std::string out = dir.path() + "/args";
    // The script records $# and then each of $0 and its arguments in brackets. Its exit code 104
    // maps to confidence 50+4*5=70.
    write_script(s, "#!/bin/sh\n{ echo \"$#\"; for a in \"$0\" \"$@\"; do echo \"[$a]\"; done; } > '" +
                        out + "'\nexit 104\n");

    struct ArgCase {
        const char* what;
        std::vector<std::pair<std::string, std::string>> extra;
        std::vector<std::string> expected; // after path and resource name
    };
    const ArgCase cases[] = {
        {"every attribute",
         {{"TnsAdmin", " /tns  x"}, {"Listener", "listener extra"}, {"EnvFile", "/env x"},
          {"LsnrPwd", "secret x"}, {"AgentDebug", "1 2"}, {"Encoding", " UTF8 x"}},
         {"root", home, "/tns", "listener", "/env", s, "secret", "1 2", " UTF8 x"}},
        {"AgentDebug absent, Encoding present",
         {{"Encoding", "UTF8"}},
         {"root", home, "", "LISTENER", "", s, "", "", "UTF8"}},
        {"optional attributes empty",
         {{"TnsAdmin", ""}, {"Listener", " "}, {"EnvFile", ""}, {"LsnrPwd", ""}, {"AgentDebug", ""}},
         {"root", home, "", "LISTENER", "", s, "", "", ""}},
    };
    int n = 0;
    for (const ArgCase& c : cases) {
        AttrVec v;
        // Trailing words are added to see that Owner, Home and MonScript reach the script as their
        // first word only.
        v.add("Owner", "root x").add("Home", home + " 10g").add("MonScript", s + " ignored");
        for (auto& [name, value] : c.extra)
            v.add(name, value);
        // Removing the old output keeps the previous case's file from satisfying this case.
        unlink(out.c_str());
        // The resource name differs per case; it is the script's first argument.
        const std::string res = "args" + std::to_string(++n);
        Result r = run_monitor(resource(res), v);
        EXPECT_EQ(r.state, 1) << c.what;
        EXPECT_EQ(r.confidence, 70) << c.what;
        // "10" counts the resource name plus the nine expected attributes. $0 is the script path
        // itself.
        std::string want = "10\n[" + s + "]\n[" + res + "]\n";
        for (const std::string& e : c.expected)
            want += "[" + e + "]\n";
        EXPECT_EQ(read_file(out), want) << c.what;
    }
}

// Hands the resource and attributes to the monitor thread. The test joins the thread before v goes
// out of scope.
struct CancelRun {
    QENAgTestResource res;
    AttrVec* attrs;
};

void* monitor_thread(void* arg)
{
    auto* run = static_cast<CancelRun*>(arg);
    void* result = nullptr;
    // QENAgTestCancelGuard runs only if the thread is cancelled inside run_monitor. pop(0) removes
    // it without running it when run_monitor returns normally.
    pthread_cleanup_push(QENAgTestCancelGuard, nullptr);
    run_monitor(run->res, *run->attrs);
    pthread_cleanup_pop(0);
    return result;
}

// A monitor cancelled while its script runs releases what it holds (the
// argument vector, descriptors; the sanitizer build checks for leaks) and
// leaves no script behind.
TEST_F(Detail, CancelledWhileTheScriptRuns)
{
    const std::string home = unique_home("h");
    SpawnedProcess p({home + "/bin/vuzlsnr", "LISTENER"});
    ASSERT_TRUE(p.ok()) << p.error();
    const std::string s = dir.path() + "/slow.sh";
    const std::string started = dir.path() + "/started";
    // The pid is written to a temporary file and then renamed, so the poller never reads half a
    // file. exec keeps that pid for the sleep.
    write_script(s, "#!/bin/sh\necho $$ > '" + started + ".tmp'; mv '" + started + ".tmp' '" +
                        started + "'\nexec sleep 120\n");
    AttrVec v;
    v.add("Owner", "root").add("Home", home).add("MonScript", s);
    CancelRun run{resource("cancel"), &v};
    // Counted before the thread starts, so that descriptors the cancelled monitor leaked would
    // show below.
    const int fds_before = open_fd_count();

    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, monitor_thread, &run), 0);
    // Waits up to 3000 × 10 ms = 30 s for the script to write its pid.
    for (int i = 0; i < 3000 && access(started.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    ASSERT_EQ(access(started.c_str(), F_OK), 0) << "the script never started";
    // A handle on the script while it surely runs (it sleeps for minutes):
    // its end shows on the handle whoever reaps it, and whichever process
    // takes its pid later. A script ended with its keeper waits, a zombie,
    // for the machine's first process to reap it; its pid alone would still
    // answer a signal meanwhile.
    const int script = qen::pidfd_open(atoi(read_file(started).c_str()));
    ASSERT_GE(script, 0) << strerror(errno);
    // PTHREAD_CANCELED shows that the thread ended by cancellation while the script slept, not by
    // running to completion.
    EXPECT_EQ(cancel_and_join(t), PTHREAD_CANCELED);
    struct pollfd ended = {script, POLLIN, 0};
    // A zero timeout: the pidfd must already be readable, meaning the script has ended.
    EXPECT_EQ(poll(&ended, 1, 0), 1) << "the script outlived the cancelled monitor";
    close(script);
    // The script's pidfd is closed first, so an equal count means the monitor left no descriptor
    // open.
    EXPECT_EQ(open_fd_count(), fds_before);
    // Discards this test's lines; none of them is checked.
    QENAgTestTakeLog();
}

} // namespace
