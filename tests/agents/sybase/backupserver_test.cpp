// The backup-server agent's monitor against real processes.
#include <memory>

#include "SybaseBk.h"
#include "SybaseCommon.h"
#include "sybase_fixture.h"

using namespace sybtest;

namespace {

// Runs process_monitor under the name backupserver; the cookie-name trace checked in the first
// found test shows that name joined with the resource name.
class BackupServer : public MonitorTest {
protected:
    BackupServer() : MonitorTest(process_monitor, "backupserver") {}

    void SetUp() override
    {
        MonitorTest::SetUp();
        // Every test starts with the backup server named BK1. SApswd carries outer and inner
        // blanks, which the attribute checks keep as given rather than trim.
        attrs_.set("Backupserver", U("BK1")).set("SApswd", " sa pw ");
    }
};

TEST(BackupServerStartup, RegistersMonitorInSlotThreeUnderCategory20018)
{
    QENAgStartup();
    EXPECT_EQ(QENAgTestMonitor(), &process_monitor);
    EXPECT_EQ(QENAgTestLogCategory(), 20018);
}

TEST_F(BackupServer, FoundWithUpperCaseOptionAtConfidence100)
{
    // The -S option and the name come as separate arguments here; the other tests glue them
    // together.
    auto p = server({"-S", U("BK1"), "-e/log/bk.log"});
    EXPECT_EQ(run(), 1) << dump(log_);
    EXPECT_EQ(confidence_, 100);
    EXPECT_EQ(cookie_text(cookie_name()), psinfo_path(p->pid()));
    EXPECT_TRUE(has_debug(log_, "Constructing cookie name for this monitor cycle. The "
                                "constructed name is: backupserver" + res_));
    const Line* set = find_id(log_, QENAG_TEST_CONSOLE, 7);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->tag, "sybasebk_monitor");
    EXPECT_EQ(set->file, "SybaseBk");
    // Every line of the cycle must be logged from SybaseBk, never from code shared with the
    // data-server monitor.
    for (const Line& l : log_)
        EXPECT_EQ(l.file, "SybaseBk") << l.raw;

    // The second cycle takes the process from the cookie, so message 7 (the cookie being set) must
    // not appear again.
    EXPECT_EQ(run(), 1); // through the cookie
    EXPECT_EQ(confidence_, 100);
    EXPECT_EQ(count_id(log_, 7), 0);
}

TEST_F(BackupServer, LowerCaseOptionIsNotTheBackupServer)
{
    // Lower-case -s is the data server's option, so no match is made. The not-found trace still
    // names the data server SRV1.
    auto p = server({"-s", U("BK1")});
    EXPECT_EQ(run(), 0) << dump(log_);
    EXPECT_EQ(confidence_, 0);
    EXPECT_TRUE(has_debug(log_, "Is not a expected server. (Missing -S option?)"));
    // The not-found trace names the data server.
    EXPECT_TRUE(has_debug(log_, "Could not find a process for data server " + U("SRV1") +
                                    ". Returning OFFLINE."))
        << dump(log_);
}

TEST_F(BackupServer, DataServerProcessIsNotTheBackupServer)
{
    // The right option and name under the dataserver program are not enough: the program must be
    // the backup server's.
    SpawnedProcess ds({"/opt/sybase/bin/dataserver", "-S", U("BK1")}, {}, kOwnerUid);
    ASSERT_TRUE(ds.ok());
    EXPECT_EQ(run(), 0);
}

TEST_F(BackupServer, TrailingBlankInBackupserverIsTrimmed)
{
    auto p = server({"-S" + U("BK1")});
    // The trailing blank is trimmed in place, so the value read after the cycle is the bare name.
    attrs_.set("Backupserver", U("BK1") + " ");
    EXPECT_EQ(run(), 1) << dump(log_);
    EXPECT_EQ(attrs_.value_after("Backupserver"), U("BK1"));
}

TEST_F(BackupServer, AttributeChecks)
{
    // An id of 1 means "contains spaces" and 2 means "not specified", both with state 2. Blanks
    // alone count as unset. An id of 0 expects a passing check, and then offline, since no server
    // runs.
    struct Case {
        const char* attr;
        const char* value;
        int id;
        std::string text;
    } cases[] = {
        {"Server", "", 2, "Attribute Server is not specified. Resource state is UNKNOWN."},
        {"Server", "SR V", 1, "Attribute value Server contains spaces. Resource state is UNKNOWN."},
        {"Backupserver", "B K", 1,
         "Attribute value Backupserver contains spaces. Resource state is UNKNOWN."},
        {"Backupserver", "  ", 2,
         "Attribute Backupserver is not specified. Resource state is UNKNOWN."},
        {"SA", "", 2, "Attribute SA is not specified. Resource state is UNKNOWN."},
        {"Home", "\t", 2, "Attribute Home is not specified. Resource state is UNKNOWN."},
        {"Version", "1 5", 1, "Attribute value Version contains spaces. Resource state is UNKNOWN."},
        {"SApswd", " a b ", 0, ""},
        {"Home", " /opt/my sybase ", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + "=|" + c.value + "|");
        // Resets the attributes so that each case changes only one value.
        SetUp();
        attrs_.set(c.attr, c.value);
        int state = run();
        if (c.id == 0) {
            EXPECT_EQ(state, 0) << dump(log_);
            continue;
        }
        EXPECT_EQ(state, 2);
        const Line* console = find_id(log_, QENAG_TEST_CONSOLE, c.id);
        ASSERT_NE(console, nullptr) << dump(log_);
        EXPECT_EQ(console->text, c.text);
        EXPECT_EQ(console->tag, "sybasebk_monitor");
        // Each rejection must reach the agent log as well as the console.
        ASSERT_NE(find_id(log_, QENAG_TEST_AGENT, c.id), nullptr);
    }
    // After the loop, checks that SApswd comes back from a cycle with its blanks untouched.
    SetUp();
    attrs_.set("SApswd", " a b ");
    run();
    EXPECT_EQ(attrs_.value_after("SApswd"), " a b ");
}

TEST_F(BackupServer, OwnerRootIsInvalid)
{
    attrs_.set("Owner", "root");
    EXPECT_EQ(run(), 2);
    const Line* invalid = find_id(log_, QENAG_TEST_CONSOLE, 204);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->text, "Invalid owner root for Sybase executables was specified");
}

TEST_F(BackupServer, KilledBetweenCyclesReadsOffline)
{
    auto p = server({"-S" + U("BK1")});
    expect_offline_once_killed(*p);
}

TEST_F(BackupServer, ReusedPidOfAnotherBackupServerIsNotTaken)
{
    SpawnedProcess other({program_, "-S" + U("BK2")}, {}, kOwnerUid);
    ASSERT_TRUE(other.ok());
    // The cookie points at a live backup server for BK2. The check rejects it with message 4, and
    // the scan finds no BK1, so the state is offline.
    plant_cookie(cookie_name(), psinfo_path(other.pid()));
    EXPECT_EQ(run(), 0) << dump(log_);
    const Line* restarted = find_id(log_, QENAG_TEST_CONSOLE, 4);
    ASSERT_NE(restarted, nullptr);
    EXPECT_EQ(restarted->text, "Process backupserver restarted");
}

TEST_F(BackupServer, OwnerKnownOnlyInTheZone)
{
    TempDir zone;
    std::string owner = "zb" + std::to_string(getpid());
    // The owner resolves only through the zone's usr/bin/id script, mapped to the owner uid.
    zone.write("usr/bin/id", zone_id_body(owner, static_cast<int>(kOwnerUid)));
    attrs_.set("Owner", owner);
    capable_ = 1;
    zone_id_ = 7;
    zone_root_ = zone.path();
    auto global = server({"-S" + U("BK1")});
    // A global-zone process is not taken while the resource's zone id is 7.
    EXPECT_EQ(run(), 0) << dump(log_);
    // The same command line, started with zone id 7, is the one found.
    auto zoned = server({"-S" + U("BK1")}, kOwnerUid, {"QEN_ZONEID=7"});
    EXPECT_EQ(run(), 1) << dump(log_);
    EXPECT_EQ(confidence_, 100);
    EXPECT_EQ(cookie_text(cookie_name()), psinfo_path(zoned->pid()));
    for (const Line& l : log_)
        EXPECT_EQ(l.file, "SybaseBk") << l.raw;
}

} // namespace
