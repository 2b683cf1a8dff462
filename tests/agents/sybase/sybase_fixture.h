// Shared pieces of the Sybase agent tests: server-like processes, monitor
// scripts and zone roots (in a TempDir of temp_dir.h), over the attribute
// vectors and logged lines of agent_test.h.
#ifndef QEN_TEST_SYBASE_FIXTURE_H
#define QEN_TEST_SYBASE_FIXTURE_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent_test.h"
#include "qenagfw.h"
#include "qenagfw_test.h"
#include "spawn.h"
#include "temp_dir.h"

namespace sybtest {

// The second uid the server processes run as, and its user name.
constexpr uid_t kOwnerUid = 65534;
constexpr const char* kOwner = "nobody";
// Another uid that is not the owner's.
constexpr uid_t kOtherUid = 1;

// The Sybase installation the tests name, and the path of one of its
// server programs.
constexpr const char* kSybaseHome = "/opt/sybase";
inline std::string sybase_program(const std::string& name)
{
    return std::string(kSybaseHome) + "/ASE-15_0/bin/" + name;
}

// A name unique to this test process, so that tests running side by side
// never see each other's servers: U("SRV1") -> "T<pid>SRV1".
inline std::string U(const std::string& name)
{
    return "T" + std::to_string(getpid()) + name;
}

using agenttest::AttrVec;
using agenttest::count_id;
using agenttest::dump;
using agenttest::find_id;
using agenttest::has_debug;
using agenttest::Line;
using agenttest::take_log;

// A shell script that prints out and exits with code.
inline std::string script_body(const std::string& out, int code)
{
    std::string body = "#!/bin/sh\n";
    if (!out.empty())
        body += "printf '%s' '" + out + "'\n";
    body += "exit " + std::to_string(code) + "\n";
    return body;
}

// A fake /usr/bin/id for a zone: answers for one user with uid, else fails.
inline std::string zone_id_body(const std::string& user, int uid)
{
    return "#!/bin/sh\n"
           "if [ \"$1\" = '" + user + "' ]; then echo 'uid=" + std::to_string(uid) + "(" + user +
           ") gid=" + std::to_string(uid) + "(other)'; exit 0; fi\n"
           "echo \"id: $1: no such user\"; exit 1\n";
}

// Makes this thread act for a resource (reset in the destructor).
class ActAs {
public:
    explicit ActAs(const std::string& name, int capable = 0, int id = 0,
                   const std::string& root = "", const std::string& zone_name = "")
    {
        QENAgTestResource r;
        r.name = name;
        r.container_capable = capable;
        r.container_id = id;
        r.container_root = root;
        r.container_name = zone_name;
        QENAgTestSetResource(&r);
    }
    ~ActAs() { QENAgTestSetResource(nullptr); }
};

// Plants a process cookie naming path, as an earlier cycle would have.
inline void plant_cookie(const std::string& cookie_name, const std::string& path)
{
    char* value = static_cast<char*>(calloc(1026, 1));
    strncpy(value, path.c_str(), 1025);
    void* old = QENAgGetCookie(cookie_name.c_str());
    QENAgSetCookie(cookie_name.c_str(), value);
    free(old);
}

inline std::string cookie_text(const std::string& cookie_name)
{
    const char* v = static_cast<const char*>(QENAgGetCookie(cookie_name.c_str()));
    return v ? v : "";
}

inline std::string psinfo_path(pid_t pid)
{
    return "/proc/" + std::to_string(pid) + "/psinfo";
}

// Base of the monitor fixtures: one cycle of the agent's monitor for a
// resource acted for on this thread, and server-like processes of the
// agent's server program, named as the agent names it in its cookies and
// messages ("dataserver", "backupserver").
class MonitorTest : public ::testing::Test {
protected:
    MonitorTest(QENAgMonitorFn monitor, std::string server_name)
        : monitor_(monitor), name_(std::move(server_name)), program_(sybase_program(name_))
    {
    }

    // A fresh log, this test's resource name, and the installation's
    // attributes as both agents take them: its owner, home and release, the
    // data server and its administrator's login. A fixture adds its agent's
    // own attributes after these.
    void SetUp() override
    {
        take_log();
        res_ = U(::testing::UnitTest::GetInstance()->current_test_info()->name());
        attrs_.set("Owner", kOwner)
            .set("Home", kSybaseHome)
            .set("Version", "15.0")
            .set("Server", U("SRV1"))
            .set("SA", "sa");
    }

    // The name of the process cookie of resource res (default: this test's
    // resource).
    std::string cookie_name(const std::string& res = "") const
    {
        return name_ + (res.empty() ? res_ : res);
    }

    // The killed server p is read offline on the next cycle: its record
    // cannot be opened (message 301 on the console) and the cookie goes.
    void expect_offline_once_killed(SpawnedProcess& p)
    {
        ASSERT_EQ(run(), 1) << dump(log_);
        p.kill();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(confidence_, 0);
        const Line* open_failed = find_id(log_, QENAG_TEST_CONSOLE, 301);
        ASSERT_NE(open_failed, nullptr) << dump(log_);
        EXPECT_EQ(open_failed->text, "Open for " + name_ + " failed, setting cookie to NULL");
        EXPECT_EQ(open_failed->sev, 2);
        EXPECT_EQ(QENAgGetCookie(cookie_name().c_str()), nullptr);
    }

    // One monitor cycle for resource res (default: this test's resource).
    int run(const std::string& res = "")
    {
        const std::string& name = res.empty() ? res_ : res;
        ActAs as(name, capable_, zone_id_, zone_root_, zone_name_);
        confidence_ = -1;
        int state = monitor_(name.c_str(), attrs_.build(), &confidence_);
        log_ = take_log();
        return state;
    }

    // The agent's program started with args (after its path).
    std::unique_ptr<SpawnedProcess> server(const std::vector<std::string>& args,
                                           uid_t uid = kOwnerUid,
                                           std::vector<std::string> env = {})
    {
        std::vector<std::string> argv = {program_};
        argv.insert(argv.end(), args.begin(), args.end());
        auto p = std::make_unique<SpawnedProcess>(argv, env, uid);
        EXPECT_TRUE(p->ok()) << p->error();
        return p;
    }

    QENAgMonitorFn monitor_;
    std::string name_;     // the server's name
    std::string program_;  // the server program's path
    std::string res_;
    AttrVec attrs_;
    int confidence_ = -1;
    std::vector<Line> log_;
    int capable_ = 0;
    int zone_id_ = 0;
    std::string zone_root_;
    std::string zone_name_;
};

} // namespace sybtest

#endif
