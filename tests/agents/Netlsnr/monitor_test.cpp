// The monitor entry point: registration, attributes, owner and zone, and the
// listener processes it recognises.
#include <memory>

#include <gtest/gtest.h>

#include "lsnr_test_util.h"
#include "spawn.h"

using namespace lsnrtest;

namespace {

// Calls QENAgTestTakeLog before each test, so entries left by an earlier test are not counted by
// the with_id and has_debug checks here.
class Monitor : public ::testing::Test {
protected:
    void SetUp() override { QENAgTestTakeLog(); }
};

// Startup must install netlsnr_monitor as the monitor entry point and 20002 as its log category.
TEST_F(Monitor, StartupRegistersTheMonitorAndCategory)
{
    QENAgStartup();
    EXPECT_EQ(QENAgTestMonitor(), &netlsnr_monitor);
    EXPECT_EQ(QENAgTestLogCategory(), 20002);
}

// One attribute set that must be refused: the run must give state 2, confidence 0 and exactly one
// console message with msg_id.
struct AttrCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> attrs;
    int state;
    int msg_id;           // console message expected, -1 none
    const char* msg_text; // its text
};

// Every case reuses the resource "attrs". The cases show how the owner is read: an owner of only
// blanks and tabs counts as absent (202), and " no-such-user-qen root" is cut to its first word
// after leading blanks, so message 204 names "no-such-user-qen". Each message must carry severity
// 1 and the netlsnr_monitor tag.
TEST_F(Monitor, MissingOrInvalidAttributes)
{
    const AttrCase cases[] = {
        {"owner absent", {{"Home", "/h"}}, 2, 202, "No owner for Viruze executables was specified"},
        {"owner of blanks and tabs",
         {{"Owner", " \t "}, {"Home", "/h"}},
         2,
         202,
         "No owner for Viruze executables was specified"},
        {"home absent", {{"Owner", "root"}}, 2, 203, "No VIRUZE_HOME specified"},
        {"home empty", {{"Owner", "root"}, {"Home", ""}}, 2, 203, "No VIRUZE_HOME specified"},
        {"unknown owner",
         {{"Owner", "no-such-user-qen"}, {"Home", "/h"}},
         2,
         204,
         "Invalid owner no-such-user-qen for Viruze executables was specified"},
        {"owner is cut to its first word",
         {{"Owner", " no-such-user-qen root"}, {"Home", "/h"}},
         2,
         204,
         "Invalid owner no-such-user-qen for Viruze executables was specified"},
    };
    for (const AttrCase& c : cases) {
        AttrVec v;
        for (auto& [n, val] : c.attrs)
            v.add(n, val);
        Result r = run_monitor(resource("attrs"), v);
        EXPECT_EQ(r.state, c.state) << c.what;
        EXPECT_EQ(r.confidence, 0) << c.what;
        auto log = take_log();
        auto msgs = with_id(log, c.msg_id);
        // ASSERT ends the loop when the count is wrong, because msgs[0] below would otherwise
        // index past the end.
        ASSERT_EQ(msgs.size(), 1u) << c.what;
        EXPECT_EQ(msgs[0].kind, QENAG_TEST_CONSOLE) << c.what;
        EXPECT_EQ(msgs[0].text, c.msg_text) << c.what;
        EXPECT_NE(msgs[0].raw.find(" severity=1 id="), std::string::npos);
        EXPECT_NE(msgs[0].raw.find(" tag=netlsnr_monitor file=Netlsnr.sun line="),
                  std::string::npos);
    }
}

// An unknown owner also leaves a debug trace in which uid, euid and ret are all -1.
TEST_F(Monitor, InvalidOwnerTrace)
{
    AttrVec v;
    v.add("Owner", "no-such-user-qen").add("Home", "/h");
    run_monitor(resource("badowner"), v);
    auto log = take_log();
    EXPECT_TRUE(has_debug(log, "Failure in identifying user credentials. uid=(-1), euid=(-1), ret=(-1)"));
}

// The zone is checked before the owner. With container_capable 1 and container_id -1 the state is
// 0 even though the owner is invalid, and every log entry is a debug trace, so no console message
// 204 appears.
TEST_F(Monitor, ZoneNotRunningIsOfflineBeforeTheOwnerIsLookedUp)
{
    QENAgTestResource res = resource("zonedown");
    res.container_capable = 1;
    res.container_id = -1;
    AttrVec v;
    v.add("Owner", "no-such-user-qen").add("Home", "/h");
    Result r = run_monitor(res, v);
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.confidence, 0);
    auto log = take_log();
    EXPECT_TRUE(has_debug(log, "Container id is (-1)"));
    EXPECT_TRUE(has_debug(log, "Zone is not running"));
    for (const Logged& g : log)
        EXPECT_EQ(g.kind, QENAG_TEST_DEBUG) << g.raw;
}

// One real process and one resource per case.
struct ProcCase {
    const char* what;
    // The spawned argv[0] is proc_home + "/bin/vuzlsnr"; args follow it unchanged.
    std::string proc_home;          // the process runs <proc_home>/bin/vuzlsnr
    std::vector<std::string> args;  // after the program
    bool as_nobody;
    // -1 leaves QEN_ZONEID out of the process's environment entirely.
    int zone;                       // QEN_ZONEID of the process, -1 none
    std::string home_attr;          // Home attribute; "=" means proc_home
    // nullptr leaves the attribute out, while "" adds it empty; both cases expect the default
    // LISTENER to be found.
    const char* listener_attr;      // nullptr: attribute absent
    const char* owner_attr;
    // Copied into the resource's container_capable and container_id.
    int res_capable, res_zone;
    int state;
};

// A matched process gives state 1, confidence 50 and one agent message 210 naming its command line
// and psinfo path; anything else gives state 5, confidence 0. The cases show a trailing slash and
// extra words in Home are ignored, the listener name is compared without case, a doubled slash in
// the process path does not match, and zones only matter when the resource is container-capable.
TEST_F(Monitor, RecognisesTheListenerProcess)
{
    const std::string h = unique_home("viruze/product/10.2");
    const std::string other = unique_home("other");
    // Falls back to "nobody" when getpwuid finds no entry for nobody_uid().
    const std::string nobody = getpwuid(nobody_uid()) ? getpwuid(nobody_uid())->pw_name : "nobody";
    const std::vector<std::string> inherit = {"LISTENER", "-inherit"};
    const ProcCase cases[] = {
        {"plain", h, inherit, false, -1, "=", "LISTENER", "root", 0, 0, 1},
        {"home with a trailing slash", h, inherit, false, -1, h + "/", "LISTENER", "root", 0, 0, 1},
        {"home of several words", h, inherit, false, -1, h + " 10g", "LISTENER", "root", 0, 0, 1},
        {"listener in another case", h, inherit, false, -1, "=", "listener", "root", 0, 0, 1},
        {"listener empty: LISTENER", h, inherit, false, -1, "=", "", "root", 0, 0, 1},
        {"listener absent: LISTENER", h, inherit, false, -1, "=", nullptr, "root", 0, 0, 1},
        {"listener LISTENER2 wanted", h, inherit, false, -1, "=", "LISTENER2", "root", 0, 0, 5},
        {"process runs LISTENER2", h, {"LISTENER2", "-inherit"}, false, -1, "=", "LISTENER", "root", 0, 0, 5},
        {"another home", other, inherit, false, -1, h, "LISTENER", "root", 0, 0, 5},
        {"doubled slash in the process's path", h.substr(0, h.rfind('/')) + "//10.2", inherit, false, -1, h, "LISTENER", "root", 0, 0, 5},
        {"another owner's process", h, inherit, true, -1, "=", "LISTENER", "root", 0, 0, 5},
        {"owned by the configured owner", h, inherit, true, -1, "=", "LISTENER", nobody.c_str(), 0, 0, 1},
        {"in the resource's zone", h, inherit, false, 3, "=", "LISTENER", "root", 1, 3, 1},
        {"in another zone", h, inherit, false, 4, "=", "LISTENER", "root", 1, 3, 5},
        {"global-zone process, zoned resource", h, inherit, false, -1, "=", "LISTENER", "root", 1, 3, 5},
        {"resource without container sees every zone", h, inherit, false, 4, "=", "LISTENER", "root", 0, 0, 1},
    };
    // Each case gets its own resource name (proc1, proc2, ...), so nothing kept under one name is
    // met by the next case.
    int n = 0;
    for (const ProcCase& c : cases) {
        std::vector<std::string> argv = {c.proc_home + "/bin/vuzlsnr"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env;
        if (c.zone >= 0)
            env.push_back("QEN_ZONEID=" + std::to_string(c.zone));
        SpawnedProcess p(argv, env, c.as_nobody ? nobody_uid() : SpawnedProcess::kSameUid);
        ASSERT_TRUE(p.ok()) << c.what << ": " << p.error();

        QENAgTestResource res = resource("proc" + std::to_string(++n));
        res.container_capable = c.res_capable;
        res.container_id = c.res_zone;
        AttrVec v;
        v.add("Owner", c.owner_attr).add("Home", c.home_attr == "=" ? c.proc_home : c.home_attr);
        if (c.listener_attr)
            v.add("Listener", c.listener_attr);
        Result r = run_monitor(res, v);
        EXPECT_EQ(r.state, c.state) << c.what;
        EXPECT_EQ(r.confidence, c.state == 1 ? 50 : 0) << c.what;
        auto log = take_log();
        if (c.state == 1) {
            auto set = with_id(log, 210);
            ASSERT_EQ(set.size(), 1u) << c.what;
            EXPECT_EQ(set[0].kind, QENAG_TEST_AGENT);
            // The expected text joins argv with single spaces, e.g. "<h>/bin/vuzlsnr LISTENER
            // -inherit".
            std::string psargs = argv[0];
            for (size_t i = 1; i < argv.size(); ++i)
                psargs += " " + argv[i];
            EXPECT_EQ(set[0].text, "Setting cookie for proc = " + psargs + ", PID = /proc/" +
                                       std::to_string(p.pid()) + "/psinfo")
                << c.what;
        } else {
            // An offline result must be traced at debug level with the value 5.
            EXPECT_TRUE(has_debug(log, "state is Offline with value as (5)")) << c.what;
        }
    }
}

// pr_psargs holds 79 characters: a listener name past them is not seen.
// pr_psargs keeps 79 bytes; a full one sends the match to the whole argument
// list, for the scan and for the cookie re-check.
TEST_F(Monitor, LongCommandLinesAreMatchedWhole)
{
    // cut is 67 bytes long, so cut + "/bin/vuzlsnr" is exactly 79 bytes and the listener name
    // starts just past what pr_psargs keeps. For example, a 20-byte home gets 46 'd's.
    std::string home = unique_home("x");
    const std::string cut = home + "/" + std::string(79 - home.size() - strlen("/bin/vuzlsnr "), 'd');
    // Here the program path alone is already longer than 79 bytes.
    const std::string deep = home + "/dbhome_production_cluster_01/" + std::string(70, 'p');
    struct {
        const char* what;
        std::string home;
        std::vector<std::string> args;
        const char* listener;
        int state;
    } cases[] = {
        {"listener name past byte 80", cut, {"LISTENER", "-inherit"}, "LISTENER", 1},
        {"program path past byte 80", deep, {"LISTENER", "-inherit"}, "LISTENER", 1},
        {"another listener past byte 80", deep, {"LISTENER2", "-inherit"}, "LISTENER", 5},
        {"longer name cut at byte 79", cut, {"LISTENERX"}, "LISTENER", 5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {c.home + "/bin/vuzlsnr"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SpawnedProcess p(argv);
        ASSERT_TRUE(p.ok()) << p.error();
        AttrVec v;
        v.add("Owner", "root").add("Home", c.home).add("Listener", c.listener);
        // The index comes from pointer arithmetic (long0 to long3), so every case has its own
        // resource.
        const std::string name = std::string("long") + std::to_string(&c - cases);
        EXPECT_EQ(run_monitor(resource(name), v).state, c.state);
        if (c.state == 1) {
            take_log();
            // A second run on the same resource must take the cookie path. No message 205 means
            // the re-check also read the whole command line.
            EXPECT_EQ(run_monitor(resource(name), v).state, 1);
            EXPECT_TRUE(with_id(take_log(), 205).empty()) << "the cookie was dropped";
        }
    }
}

// A Home too long for the program path is refused, never cut.
TEST_F(Monitor, HomeTooLongForTheProgramPath)
{
    // <home>/bin/vuzlsnr has 254 characters at most.
    const std::string fits = "/" + std::string(254 - strlen("/bin/vuzlsnr") - 1, 'h');
    // fits is 242 bytes, so fits + "/bin/vuzlsnr" is 254. too_long adds one byte, giving 255.
    const std::string too_long = fits + "h";
    // The trailing-slash variant is refused too, and its message quotes Home as given, slash
    // included.
    for (const std::string& home : {fits, too_long, too_long + "/"}) {
        AttrVec v;
        v.add("Owner", "root").add("Home", home);
        Result r = run_monitor(resource("longhome"), v);
        auto msgs = with_id(take_log(), 216);
        if (home == fits) {
            // No listener runs under this Home, so a Home that fits gives offline (5), not a
            // refusal (2).
            EXPECT_EQ(r.state, 5);
            EXPECT_TRUE(msgs.empty());
        } else {
            EXPECT_EQ(r.state, 2) << home.size();
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_EQ(msgs[0].kind, QENAG_TEST_CONSOLE);
            EXPECT_EQ(msgs[0].text,
                      "Path of the listener program under VIRUZE_HOME " + home + " is too long");
        }
    }
}

} // namespace
