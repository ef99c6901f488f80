/*
 * Checks the detection and the switching off of the lvmetad daemon before snapshots are mapped.
 * The check combines two sources: process names under the fixture's /proc, and the answer to a
 * systemctl query that the fake runner supplies. With its flag set, preMapSnapsOSLVMCheck runs a
 * fixed list of disable commands and then checks again; without it the finding is only returned.
 * Tests compare the recorded command lists, the error code 60632 and the log lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CaptureLog.h"
#include "FXErrorUtil.h"
#include "FakeCommandRunner.h"
#include "KXSnapOSUtilUNIX.h"
#include "SysFixture.h"

namespace {

const Argv kIsActive = {"systemctl", "is-active", "lvm2-lvmetad"};
// The order matters, since the tests compare the whole list and pick entries 0 and 6 by index. The
// socket is handled as well as the service because systemd can start a service again through its
// socket.
const Calls kDisable = {
    {"service", "lvm2-lvmetad", "stop"},           {"systemctl", "stop", "lvm2-lvmetad"},
    {"systemctl", "stop", "lvm2-lvmetad.socket"},  {"systemctl", "disable", "lvm2-lvmetad.service"},
    {"systemctl", "disable", "lvm2-lvmetad.socket"}, {"systemctl", "mask", "lvm2-lvmetad.service"},
    {"systemctl", "mask", "lvm2-lvmetad.socket"},
};

class LvmServiceTest : public ::testing::Test {
protected:
    // A process of that name in the fixture's /proc.
    void addProcess(int a_pid, const std::string& a_name)
    {
        // Imitates Linux, where /proc/<pid>/comm holds the bare process name and a newline.
        const std::string folder = m_sys.root() + "/proc/" + std::to_string(a_pid);
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/comm") << a_name << "\n";
    }

    SysFixture m_sys;
    FakeCommandRunner m_host;
    CaptureLog m_log;
    KXSnapOSUtilUNIX m_util;
};

TEST_F(LvmServiceTest, RefusesOnlyARunningDaemonWhoseServiceCountsAsActive)
{
    struct Case {
        bool daemon;
        const char* state;
        int status;
        bool refused;
    };
    // Refusal needs both a process named lvmetad and a state that counts as active. The text
    // decides and not the exit status: "ACTIVE" with status 3 is refused, "inactive" with the same
    // status is not. An empty answer counts as active, so a host that gives no state is refused
    // while the daemon runs.
    const Case kCases[] = {
        {false, "active\n", 0, false}, {false, "", 0, false},         {true, "active\n", 0, true},
        {true, "ACTIVE", 3, true},     {true, "", 4, true},           {true, "inactive\n", 3, false},
        {true, "unknown\n", 3, false}, {true, "activating\n", 3, false},
    };
    for (const Case& c : kCases) {
        // A new fixture for each case, so a daemon entry from an earlier case cannot leak into a
        // later one.
        SysFixture sys;
        auto process = [&](int a_pid, const char* a_name) {
            const std::string folder = sys.root() + "/proc/" + std::to_string(a_pid);
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/comm") << a_name << "\n";
        };
        process(77, "lvmetad-helper");  // neither a longer name nor a command line that holds the word
        process(78, "grep");
        if (c.daemon)
            process(4242, "lvmetad");
        FakeCommandRunner host;
        host.answer(kIsActive, {c.status, c.state, ""});
        CRoError result = m_util.checkLvmetad();
        EXPECT_EQ(result.IsError(), c.refused) << c.daemon << " '" << c.state << "'";
        EXPECT_EQ(FXErrorUtil::IsMM(result, 60632), c.refused);
        // The service state is asked for even when no daemon process was found.
        EXPECT_EQ(host.calls(), Calls{kIsActive});
    }
    EXPECT_TRUE(m_log.contains("lvmetad service is enabled and running, it must be disabled and stopped"));
    // The process id found under /proc is logged in the form of a command result, although the
    // call list above shows that no ps command ran.
    EXPECT_TRUE(m_log.contains("lvmetad ps err '' out '4242' ret '0'"));
}

TEST_F(LvmServiceTest, WithoutTheFlagTheDaemonIsOnlyReported)
{
    addProcess(4242, "lvmetad");
    m_host.answer(kIsActive, {0, "active\n", ""});
    CRoError result = m_util.preMapSnapsOSLVMCheck(false);
    EXPECT_TRUE(FXErrorUtil::IsMM(result, 60632));
    // The list ends after the query, so no disable command was run.
    EXPECT_EQ(m_host.calls(), Calls{kIsActive});
}

TEST_F(LvmServiceTest, WithTheFlagEveryDisableCommandRunsThenTheCheckRepeats)
{
    addProcess(4242, "lvmetad");
    // The two answers to the same query are used up in order: active for the first check, inactive
    // for the repeated one. The /proc entry stays throughout, so the second check passes on the
    // state alone.
    m_host.answer(kIsActive, {0, "active\n", ""});
    m_host.answer(kIsActive, {3, "inactive\n", ""});
    // The very first command fails here. The other six must still run, and the failure ends as a
    // warning because the repeated check decides the result.
    m_host.answer(kDisable[0], {1, "", "Redirecting to systemctl"});
    m_host.otherwise({0, "", ""});
    EXPECT_FALSE(m_util.preMapSnapsOSLVMCheck(true).IsError());
    Calls want{kIsActive};
    want.insert(want.end(), kDisable.begin(), kDisable.end());
    want.push_back(kIsActive);
    EXPECT_EQ(m_host.calls(), want);
    EXPECT_TRUE(m_log.contains("disable lvmetad service stop err 'Redirecting to systemctl' out '' ret '1'"));
    EXPECT_TRUE(m_log.contains("Warning: disableLvmetad failure, possibly due to OS version, continuing..."));

    // Still running afterwards: the code of the repeated check, passed on.
    FakeCommandRunner host;
    host.answer(kIsActive, {0, "active", ""});
    host.otherwise({0, "", ""});
    CRoError result = m_util.preMapSnapsOSLVMCheck(true);
    EXPECT_TRUE(FXErrorUtil::IsMM(result, 60632));
    // Both function names must appear, so the outer function adds its own name to the error and
    // does not replace it.
    EXPECT_NE(result.AsString(eErrorOutputFull).find("preMapSnapsOSLVMCheck"), std::string::npos);
    EXPECT_NE(result.AsString(eErrorOutputFull).find("checkLvmetad"), std::string::npos);
    // One query, seven disable commands and the repeated query.
    EXPECT_EQ(host.calls().size(), 9u);
}

TEST_F(LvmServiceTest, DisableReportsAnyFailedCommand)
{
    m_host.otherwise({0, "", ""});
    EXPECT_FALSE(m_util.disableLvmetad().IsError());
    // Entry 6 is the last command. Its failure alone makes the whole call an error, though the six
    // before it succeeded.
    m_host.answer(kDisable[6], {5, "", "Unit not found"});
    EXPECT_TRUE(FXErrorUtil::IsMM(m_util.disableLvmetad(), 60632));
    EXPECT_TRUE(m_log.contains("lvmetad systemctl mask socket err 'Unit not found' out '' ret '5'"));
}

} // namespace
