/*
 * Drives the bus refresh of the UNIX utility class against faked commands, clock, device tree,
 * SCSI hosts and sysfs files, and checks its answer, its log and the order of its steps. A test
 * builds a Host, sets configuration keys, calls refreshBus with null-terminated lists of targets
 * and deletions, and then reads back what happened. The journalling fakes share one Journal, so
 * commands, sleeps and list refreshes land in a single sequence together with the sysfs writes
 * found between them. The same Journal notes at each event whether another thread could have taken
 * the volume-group lock, which is how the tests show that the refresh holds it. A Host must exist
 * before the refresh runs and must live until its results are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeScsiHosts.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "PlantedProgram.h"
#include "SMVolSnapInfo.h"
#include "SysFixture.h"
#include "TempDir.h"
#include "linux/KXSOUtilLinux.h"
#include "unix/BusRefresh.h"
#include "virt/KXSnapPRDMGuest.h"

namespace {

const Argv kSettle = {"udevadm", "settle"};
const std::string kPort = "21000024FF3DCB4A";
const std::string kIqn = "iqn.2001-05.com.array:target1";

// The level must match exactly but the text may be any part of the line, so a test can leave out
// prefixes and system error texts that it does not pin down.
bool loggedAt(CaptureLog& a_log, int a_level, const std::string& a_text)
{
    for (const LogLine& line : a_log.lines())
        if (line.level == a_level && line.text.find(a_text) != std::string::npos)
            return true;
    return false;
}

// Missing parent folders are made first, because an ofstream creates a file but not its folder.
// The stream is a temporary, so the text is flushed and closed before the function returns and a
// reader sees it at once.
void writeFile(const std::string& a_path, const std::string& a_text)
{
    std::filesystem::create_directories(std::filesystem::path(a_path).parent_path());
    std::ofstream(a_path, std::ios::trunc) << a_text;
}

// Tells whether the volume-group lock is free, by trying it and giving it straight back. A caller
// that holds the lock gets false and does not hang, since the attempt gives up when the lock is
// taken.
bool recreationCouldStart()
{
    // The attempt needs a thread of its own: made by the thread that holds the lock, it would not
    // show what another thread meets. launch::async forces that new thread, and get() waits for
    // its answer.
    return std::async(std::launch::async, [] {
               if (!KXSnapOSUtilUNIX::recreateVGMutex.enter(false))
                   return false;
               KXSnapOSUtilUNIX::recreateVGMutex.leave();
               return true;
           })
        .get();
}

// One ordered account of what a refresh did: commands, sleeps, device-list
// and multipath refreshes, and the sysfs writes seen since the last event;
// at each event also whether a volume-group recreation could have started.
class Journal {
public:
    // The size is read from m_files after the move, which works because m_files is declared before
    // m_seen. The remembered texts start empty, so a file that is already filled at the first
    // event counts as written.
    explicit Journal(std::vector<std::string> a_files) : m_files(std::move(a_files)), m_seen(m_files.size()) {}

    // Notes the file changes since the last event, then the event itself. A write therefore shows
    // up just before the next event: "write issue_lip 1" is found when the sleep after it is
    // journalled. Two writes to one file between events show as one, with the later text, and
    // changes to both files appear in the order of m_files, not in the order they were made.
    void add(const std::string& a_event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Probed once per call, so a write found here carries the lock state of this event and not
        // of the moment the file changed.
        const bool free = recreationCouldStart();
        for (size_t i = 0; i < m_files.size(); ++i) {
            const std::string text = readFile(m_files[i]);
            if (text != m_seen[i]) {
                m_events.push_back("write " + std::filesystem::path(m_files[i]).filename().string() + " " + text);
                m_seen[i] = text;
                m_lockFree.push_back(free);
            }
        }
        m_events.push_back(a_event);
        m_lockFree.push_back(free);
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<bool> lockFree()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lockFree;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_files;
    std::vector<std::string> m_seen;
    std::vector<std::string> m_events;
    // Grows in step with m_events, so index i in both speaks of the same event.
    std::vector<bool> m_lockFree;
};

class JournalRunner : public FakeCommandRunner {
public:
    // A command without a scripted answer succeeds with no output, so a test scripts just the
    // commands that are to fail.
    explicit JournalRunner(Journal& a_journal) : m_journal(a_journal) { otherwise({0, "", ""}); }
    CommandResult run(const Argv& a_argv) override
    {
        // Journalled before the base class answers, so a command that is scripted to fail still
        // appears in the account.
        m_journal.add("run " + commandText(a_argv));
        return FakeCommandRunner::run(a_argv);
    }

private:
    Journal& m_journal;
};

class JournalClock : public FakeClock {
public:
    explicit JournalClock(Journal& a_journal) : m_journal(a_journal) {}
    void sleep(std::chrono::milliseconds a_duration) override
    {
        // The base class still gets the duration, so a test can read the sleeps from the clock as
        // well as from the journal.
        m_journal.add("sleep " + std::to_string(a_duration.count()) + "ms");
        FakeClock::sleep(a_duration);
    }

private:
    Journal& m_journal;
};

class JournalTree : public FakeDeviceTree {
public:
    explicit JournalTree(Journal& a_journal) : m_journal(a_journal) {}
    int refreshMPIO(MPIOVendor_Context* a_context, CRoError* a_error) override
    {
        m_journal.add("refreshMPIO");
        return FakeDeviceTree::refreshMPIO(a_context, a_error);
    }

private:
    Journal& m_journal;
};

class JournalScsi : public FakeScsiHosts {
public:
    explicit JournalScsi(Journal& a_journal) : m_journal(a_journal) {}
    void refreshDeviceList(int a_type, bool a_flag) override
    {
        m_journal.add("refreshDeviceList " + std::to_string(a_type) + (a_flag ? " true" : " false"));
        FakeScsiHosts::refreshDeviceList(a_type, a_flag);
    }

private:
    Journal& m_journal;
};

// A host with udevadm, an Ubuntu release file, one FC adapter host3 (its LIP
// and scan files) and every fake journalled.
struct Host {
    SysFixture sys;
    FakeDeviceNodes nodes;
    MemoryConfigStore config;
    CaptureLog log;
    std::string lip = sys.sys("class/fc_host/host3/issue_lip");
    std::string scan = sys.sys("class/scsi_host/host3/scan");
    // The members build on each other in order of declaration: sys gives the paths, the paths go
    // into the journal, and the four fakes below keep a reference to it. Moving one up would use a
    // member before it is built.
    Journal journal{{lip, scan}};
    JournalRunner runner{journal};
    JournalClock clock{journal};
    JournalTree tree{journal};
    JournalScsi scsi{journal};

    Host()
    {
        sys.addTool("udevadm");
        sys.writeEtc("lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\n");
        // Comes after the release file is written, so a system type remembered from an earlier
        // test cannot outlive the change.
        forgetDetectedOSType();
        // Both files start empty, which is also what the journal assumes, so creating them is not
        // reported as a write.
        writeFile(lip, "");
        writeFile(scan, "");
        scsi.addPort("host3", kPort, "20000024FF3DCB4A");
    }
    // The next test may plant other release files, so the type found for this host must not carry
    // over.
    ~Host() { forgetDetectedOSType(); }
    // Adds a closing "end" event to pick up writes made after the last real one, then drops it
    // from the returned copy. The journal keeps it, so a second call would show the first "end"
    // among the events, and lockFree() has one entry more than this list.
    std::vector<std::string> events()
    {
        journal.add("end");
        std::vector<std::string> out = journal.events();
        out.pop_back();
        return out;
    }
    // The tests compare the text of the error alone; the code that getErrCodeAndStr returns is
    // dropped.
    std::string error(KXSnapOSUtil& a_util)
    {
        std::string text;
        a_util.getErrCodeAndStr(text);
        return text;
    }
};

// The utility with the per-path removal answered instead of done.
class FailingRemoval : public KXSnapOSUtilUNIX {
public:
    bool deleteOSDevice(const char* a_device) override
    {
        // Stored as a string, so the list stays valid whatever the caller does with its pointer.
        removed.push_back(a_device);
        return false;
    }
    std::vector<std::string> removed;
};

// Checks the full sequence for one Fibre Channel and one iSCSI target: the LIP, a five-second
// wait, the scan, the iSCSI rescan and then the lists. The competing thread makes the lock
// visible: if the refresh let go of it midway, "volume group recreated" could land before the last
// settle.
TEST(RefreshBus, RescansFibreChannelAndIscsiInTheirOrderUnderTheLock)
{
    Host host;
    host.config.set("~Korrin", "sIssueLIP", "y");
    const std::string target = kPort + "0001";  // the port's name begins the target
    const char* targets[] = {target.c_str(), kIqn.c_str(), nullptr};

    // A volume-group recreation started at the first step waits for the end.
    class StartRecreation : public KXSnapOSUtilUNIX {
    public:
        explicit StartRecreation(Journal& a_journal) : m_journal(a_journal) {}
        bool waitForSettle(int a_seconds) override
        {
            // The refresh settles several times but the thread may start just once; assigning to a
            // std::thread that is still joinable ends the program.
            if (!thread.joinable())
                thread = std::thread([this] {
                    // Blocks here while the refresh holds the lock, so the event below is
                    // journalled after the refresh has let go.
                    KxCriticalSectionLock lock(&KXSnapOSUtilUNIX::recreateVGMutex);
                    m_journal.add("volume group recreated");
                });
            return KXSnapOSUtilUNIX::waitForSettle(a_seconds);
        }
        std::thread thread;

    private:
        Journal& m_journal;
    } util(host.journal);
    EXPECT_TRUE(util.refreshBus(nullptr, targets, nullptr));
    // Joined before the events are read, or the last one might be missing. A thread still joinable
    // when util is destroyed would also end the program.
    util.thread.join();
    const std::vector<std::string> events = host.events();
    EXPECT_EQ(events, (std::vector<std::string>{"run udevadm settle", "write issue_lip 1", "sleep 5000ms",
                                                "write scan - - -", "run udevadm settle",
                                                "run iscsiadm -m session -R", "run udevadm settle",
                                                "refreshDeviceList 0 false", "run udevadm settle",
                                                "run udevadm settle", "refreshMPIO", "run udevadm settle",
                                                "volume group recreated"}));
    const std::vector<bool> free = host.journal.lockFree();
    // Stops one short because the last event belongs to the recreation and not to the refresh.
    // With 13 events, indexes 0 to 11 are checked.
    for (size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_FALSE(free[i]) << "the lock was free at " << events[i];
    EXPECT_TRUE(loggedAt(host.log, 2, "Registry key sIssueLIP set to y, rc: 1"));
    // The log names the target as it was given, with the trailing 0001, although the port matches
    // just its first 16 characters.
    EXPECT_TRUE(loggedAt(host.log, 2, "for WWPN " + target));
}

// Covers both ways to remove a device. The built-in removal is probed from inside deleteOSDevice,
// the site script through the lock state journalled with its command.
TEST(RefreshBus, TheDeletionsRunUnderTheLock)
{
    {
        // The built-in removal.
        Host host;
        class Probe : public KXSnapOSUtilUNIX {
        public:
            bool deleteOSDevice(const char* a_device) override
            {
                removed.push_back(a_device);
                lockFree = recreationCouldStart();
                return true;
            }
            std::vector<std::string> removed;
            // Starts as true, so the check below fails if the removal was not reached.
            bool lockFree = true;
        } util;
        const char* deletions[] = {"/dev/sdc", nullptr};
        EXPECT_TRUE(util.refreshBus(nullptr, nullptr, deletions));
        EXPECT_EQ(util.removed, std::vector<std::string>{"/dev/sdc"});
        EXPECT_FALSE(util.lockFree);
    }
    {
        // The site's deletion script.
        TempDir dir;
        const std::string deleter = dir.file("delete-device");
        // The file has to exist for the key to count, but its content does not matter here: the
        // command goes to the fake runner.
        writeFile(deleter, "#!/bin/sh\n");
        Host host;
        host.config.set("~Korrin", "DeleteDevice", deleter);
        const char* deletions[] = {"/dev/sdc", nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_TRUE(util.refreshBus(nullptr, nullptr, deletions));
        const std::vector<std::string> events = host.events();
        const std::vector<bool> free = host.journal.lockFree();
        // Stops the test on an empty journal, since the next lines read index 0 of both lists.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0], "run " + deleter + " /dev/sdc");
        EXPECT_FALSE(free[0]);
    }
}

// With all three arguments null the refresh still succeeds and runs its common steps. The flag
// given to refreshDeviceList is true here, while the run with two targets above expects false.
TEST(RefreshBus, NothingToDoStillSettlesAndRefreshesTheLists)
{
    Host host;
    KXSnapOSUtilUNIX util;
    EXPECT_TRUE(util.refreshBus(nullptr, nullptr, nullptr));
    EXPECT_EQ(host.events(), (std::vector<std::string>{"run udevadm settle", "refreshDeviceList 0 true",
                                                       "run udevadm settle", "run udevadm settle", "refreshMPIO",
                                                       "run udevadm settle"}));
    EXPECT_TRUE(host.tree.calls() == std::vector<std::string>{"refreshMPIO"});
}

// Three cases of the sIssueLIP key: "no" scans without a LIP or a wait, "Y" with a missing LIP
// file warns and goes on to the scan, and "y" with a qla2xxx file present uses that file instead.
TEST(RefreshBus, TheLipIsOnlyForYesAndItsFailureIsAWarning)
{
    {
        Host host;
        host.config.set("~Korrin", "sIssueLIP", "no");
        const char* targets[] = {kPort.c_str(), nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_TRUE(util.refreshBus(nullptr, targets, nullptr));
        EXPECT_EQ(readFile(host.lip), "");
        EXPECT_EQ(readFile(host.scan), "- - -");
        EXPECT_TRUE(host.clock.sleeps().empty());
        EXPECT_TRUE(loggedAt(host.log, 2, "Registry key sIssueLIP set to no, rc: 0"));
    }
    {
        Host host;
        host.config.set("~Korrin", "sIssueLIP", "Y");
        std::filesystem::remove(host.lip);  // the LIP write fails, the QLA fallback too
        const char* targets[] = {"21000024ff3dcb4a", nullptr};  // lower case matches
        KXSnapOSUtilUNIX util;
        EXPECT_TRUE(util.refreshBus(nullptr, targets, nullptr));
        EXPECT_EQ(readFile(host.scan), "- - -");
        // The five-second wait takes place although both the LIP and its fallback failed.
        EXPECT_EQ(host.clock.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(5)});
        // The 2 is ENOENT, since the file was removed above.
        EXPECT_TRUE(loggedAt(host.log, -1, "Failed to issue FC LIP 2:"));
        EXPECT_TRUE(loggedAt(host.log, -1, "Trying Qlogic specific rescan logic ..."));
        EXPECT_TRUE(loggedAt(host.log, -1, "Failed to perform QLA rescan 2:"));
    }
    {
        // The QLA fallback writes to the host number's file.
        Host host;
        host.config.set("~Korrin", "sIssueLIP", "y");
        std::filesystem::remove(host.lip);
        // The file name is the number from the adapter name: host3 gives 3. It is created first
        // because the fallback fails when it is missing, as the case before shows.
        const std::string qla = host.sys.root() + "/proc/scsi/qla2xxx/3";
        writeFile(qla, "");
        const char* targets[] = {kPort.c_str(), nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_TRUE(util.refreshBus(nullptr, targets, nullptr));
        EXPECT_EQ(readFile(qla), "scsi-qlascan");
    }
}

// Each block causes one failure and expects false, together with the log line or error text that
// explains it. Several also check how far the refresh went on after the failure.
TEST(RefreshBus, FailuresThatFailTheRefresh)
{
    TempDir dir;
    {
        Host host;
        host.config.set("~Korrin", "RefreshBUS", dir.file("missing"));
        KXSnapOSUtilUNIX util;
        EXPECT_FALSE(util.refreshBus(nullptr, nullptr, nullptr));
        const std::string line = "Cannot find the user's script [" + dir.file("missing") + "]. Failing refresh.";
        EXPECT_TRUE(loggedAt(host.log, -1, line));
        EXPECT_EQ(host.error(util), line);
        // The missing script is noticed after the first settle, and neither the device list nor
        // the multipath refresh follows.
        EXPECT_EQ(host.events(), std::vector<std::string>{"run udevadm settle"});  // nothing after
    }
    {
        Host host;
        const char* deletions[] = {"/dev/sdc", nullptr};
        FailingRemoval util;
        EXPECT_FALSE(util.refreshBus(nullptr, nullptr, deletions));
        EXPECT_EQ(util.removed, std::vector<std::string>{"/dev/sdc"});
        EXPECT_NE(host.error(util).find("/dev/sdc"), std::string::npos) << host.error(util);
    }
    {
        Host host;
        // No adapter has this port name. It comes first in the list, so the scan found below shows
        // that an unmatched target does not end the loop.
        const std::string stray = "50060E8005BADBAD";
        const char* targets[] = {stray.c_str(), kPort.c_str(), nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_FALSE(util.refreshBus(nullptr, targets, nullptr));
        EXPECT_TRUE(loggedAt(host.log, -1, "Could not match wwpn : " + stray + " to existing HBAs."));
        EXPECT_TRUE(loggedAt(host.log, -1, "failed to refresh BUS"));
        EXPECT_NE(host.error(util).find(stray), std::string::npos);
        EXPECT_EQ(readFile(host.scan), "- - -");  // the other target went on
        EXPECT_EQ(host.events().back(), "run udevadm settle");
    }
    {
        Host host;
        host.scsi.failListing("fc_host is not readable");
        const char* targets[] = {kPort.c_str(), kIqn.c_str(), nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_FALSE(util.refreshBus(nullptr, targets, nullptr));
        EXPECT_TRUE(loggedAt(host.log, -1, "Unable to obtain the HBA list. Exception : fc_host is not readable"));
        // Index 2 because two settles come before it: the one at the start and the one after the
        // Fibre Channel part.
        EXPECT_EQ(host.runner.calls()[2], (Argv{"iscsiadm", "-m", "session", "-R"}));  // iSCSI still rescanned
    }
    {
        Host host;
        // The adapter still matches the target, so the failure comes from writing the scan file,
        // and the error has to name host3.
        std::filesystem::remove(host.scan);
        const char* targets[] = {kPort.c_str(), nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_FALSE(util.refreshBus(nullptr, targets, nullptr));
        EXPECT_TRUE(loggedAt(host.log, -1, "Failed to rescan scsi host 2:"));
        EXPECT_NE(host.error(util).find("host3"), std::string::npos);
    }
    {
        Host host;
        host.runner.answer({"iscsiadm", "-m", "session", "-R"}, {21, "", "no active sessions"});
        // An upper-case IQN prefix must still lead to the iSCSI rescan; taken for a port name, it
        // would give the "Could not match wwpn" error instead.
        const char* targets[] = {"IQN.upper", nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_FALSE(util.refreshBus(nullptr, targets, nullptr));
        // The message joins the command text and its standard error, and the same line serves as
        // log entry and as error; the exit code 21 is not in it.
        const std::string line = "Failed to run device discovery :iscsiadm -m session -R: no active sessions";
        EXPECT_TRUE(loggedAt(host.log, -1, line));
        EXPECT_EQ(host.error(util), line);
    }
}

// The counterpart to the test above: a device that is gone, an unusable DeleteDevice path and a
// failed iSCSI reload leave the refresh to carry on.
TEST(RefreshBus, WhatDoesNotFailTheRefresh)
{
    {
        // A device that is gone has nothing left to remove.
        Host host;
        // The null entry ends the list, so the empty name before it is a deletion request like the
        // first one and must not fail the refresh either.
        const char* deletions[] = {"/dev/sdz", "", nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_TRUE(util.refreshBus(nullptr, nullptr, deletions));
        EXPECT_TRUE(loggedAt(host.log, 0, "adding device '/dev/sdz' to delete list"));
        EXPECT_TRUE(loggedAt(host.log, 2, "delete device "));
    }
    {
        // A "DeleteDevice" that names no file leaves the built-in removal.
        TempDir dir;
        Host host;
        host.config.set("~Korrin", "DeleteDevice", dir.file("missing"));
        // The two delays are told apart by the sleeps: 4 gives one sleep of four seconds, and -1
        // adds none.
        host.config.set("~Korrin", "nPostDevCleanupDelay", "4");
        host.config.set("~Korrin", "nRefreshBusDelay", "-1");
        const char* deletions[] = {"/dev/sdc", nullptr};
        FailingRemoval util;
        // The answer is not checked, because this removal reports failure by design; the point is
        // which removal ran and how long the refresh waited.
        util.refreshBus(nullptr, nullptr, deletions);
        EXPECT_EQ(util.removed, std::vector<std::string>{"/dev/sdc"});
        EXPECT_EQ(host.clock.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(4)});
    }
    {
        // An old SUSE host: a failed reload is a warning, the rescan script counts.
        Host host;
        // Emptied so that the Ubuntu entry planted by Host no longer decides the system type; the
        // SuSE-release file then does.
        host.sys.writeEtc("lsb-release", "");
        host.sys.writeEtc("SuSE-release", "SUSE Linux Enterprise Server 9\nVERSION = 9\n");
        host.sys.writeEtc("init.d/iscsi", "");
        forgetDetectedOSType();
        const std::string reload = host.sys.root() + "/etc/init.d/iscsi";
        // The reload exits with 1, yet the two-second sleep and the rescan script still follow in
        // the events below. With no LUN limit configured the script gets 512.
        host.runner.answer({reload, "reload"}, {1, "", "not running"});
        const char* targets[] = {kIqn.c_str(), nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_TRUE(util.refreshBus(nullptr, targets, nullptr));
        EXPECT_TRUE(loggedAt(host.log, -1, "Warning failed to run device discovery :" + reload + " reload:not running"));
        EXPECT_EQ(host.events(),
                  (std::vector<std::string>{"run udevadm settle", "run " + reload + " reload", "sleep 2000ms",
                                            "run /bin/rescan-scsi-bus.sh -r -L 512 -w -c --nooptscan",
                                            "refreshDeviceList 0 false", "run udevadm settle", "run udevadm settle",
                                            "refreshMPIO", "run udevadm settle"}));
    }
}

// The script exits with 1 in all four cases, so the result depends on whether the device still
// exists: sdc is planted and fails the refresh, sdz is not and passes.
TEST(RefreshBus, AFailedDeletionScriptFailsTheRefreshOnlyForADeviceStillThere)
{
    TempDir dir;
    const std::string deleter = dir.file("delete-device");
    writeFile(deleter, "#!/bin/sh\n");
    struct Case {
        const char* deletion;
        bool result;
    };
    // A bare kernel name counts as the device it names, as in the built-in removal.
    const Case kCases[] = {{"/dev/sdc", false}, {"sdc", false}, {"/dev/sdz", true}, {"sdz", true}};
    for (const Case& c : kCases) {
        Host host;
        // The disk is planted in sysfs and as a node with the same numbers, 8:32, so that the path
        // and the bare name can both be found to exist.
        host.sys.addDisk("sdc", 8, 32, SysFixture::Scsi);
        host.nodes.addBlock("/dev/sdc", 8, 32);
        host.config.set("~Korrin", "DeleteDevice", deleter);
        host.runner.answer({deleter, c.deletion}, {1, "", "busy"});
        const char* deletions[] = {c.deletion, nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_EQ(util.refreshBus(nullptr, nullptr, deletions), c.result) << c.deletion;
        // The script gets the name as the caller wrote it, so "sdc" is not turned into "/dev/sdc"
        // on the way. Index 0 also shows that deletions come before the first settle.
        EXPECT_EQ(host.runner.calls()[0], (Argv{deleter, c.deletion}));
        if (!c.result) {
            EXPECT_NE(host.error(util).find(std::string("Failed delete device ") + c.deletion), std::string::npos)
                << host.error(util);
        }
    }
}

// The site scripts run as root: one another user could have changed counts
// as one that names no file (the built-in removal; a failed refresh).
TEST(RefreshBus, OnlySiteScriptsTheTrustRuleLetsRunAreRun)
{
    // Where the placements cannot be set up on this machine, the test is reported as skipped and
    // not as passed.
    const std::string skip = placementSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string deleter = placeProgram(dir, c.where, "delete-device");
        const std::string refresher = placeProgram(dir, c.where, "refresh-bus");
        Host host;
        host.config.set("~Korrin", "DeleteDevice", deleter);
        host.config.set("~Korrin", "RefreshBUS", refresher);
        const char* targets[] = {"t1", nullptr};
        const char* deletions[] = {"/dev/sdc", nullptr};
        class Removal : public KXSnapOSUtilUNIX {
        public:
            bool deleteOSDevice(const char* a_device) override
            {
                removed.push_back(a_device);
                return true;
            }
            std::vector<std::string> removed;
        } util;
        // One flag decides the whole result. If the scripts may run, both succeed; if not, the
        // built-in removal answers true but the refused refresh script fails the refresh.
        EXPECT_EQ(util.refreshBus(nullptr, targets, deletions), c.runs);
        const Calls calls = host.runner.calls();
        if (c.runs) {
            EXPECT_TRUE(util.removed.empty());
            // Guards the indexes below: the deletion script is call 0, a settle is call 1 and the
            // refresh script is call 2.
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls[0], (Argv{deleter, "/dev/sdc"}));
            EXPECT_EQ(calls[2], (Argv{refresher, "t1"}));
        } else {
            EXPECT_EQ(util.removed, std::vector<std::string>{"/dev/sdc"});
            // No refused program may appear anywhere in the calls, whatever its position or
            // arguments.
            for (const Argv& call : calls)
                EXPECT_TRUE(call[0] != deleter && call[0] != refresher) << commandText(call);
            EXPECT_TRUE(loggedAt(host.log, -1, "Refusing to run program [" + deleter + "]: "));
            EXPECT_TRUE(loggedAt(host.log, -1, "Refusing to run program [" + refresher + "]: "));
            EXPECT_TRUE(loggedAt(host.log, -1, "Cannot find the user's script [" + refresher + "]. Failing refresh."));
        }
    }
}

TEST(RefreshBus, TheMaximumLunIsANumber)
{
    struct Case {
        const char* value;
        const char* used;
        bool refused;
    };
    // The whole value must be a number: "12; reboot" falls back to 512 and is not cut down to 12.
    // An empty value also gives 512, but without the warning.
    const Case kCases[] = {{"64", "64", false}, {"", "512", false}, {"12; reboot", "512", true}, {"abc", "512", true}};
    for (const Case& c : kCases) {
        Host host;
        host.sys.writeEtc("lsb-release", "");
        host.sys.writeEtc("SuSE-release", "VERSION = 9\n");
        host.sys.writeEtc("init.d/iscsi", "");
        forgetDetectedOSType();
        host.config.set("~Korrin", "sMaxLunNumToScan", c.value);
        std::string iqn = kIqn, failure;
        // Calls the SUSE rescan directly, so the last command is the rescan script and no settle
        // comes after it.
        EXPECT_TRUE(refreshSystemBusSUSENot10(iqn, failure));
        EXPECT_EQ(host.runner.calls().back(),
                  (Argv{"/bin/rescan-scsi-bus.sh", "-r", "-L", c.used, "-w", "-c", "--nooptscan"}))
            << c.value;
        // Compares both ways, so a warning for a good or an empty value fails the test too.
        EXPECT_EQ(loggedAt(host.log, -1, "is no number; scanning up to 512"), c.refused) << c.value;
    }
}

// Spaces and semicolons in a target or device name must stay inside one argument, where a command
// line built as text would split them. The script runs once per target, and the exit code 3 for t2
// is what fails the refresh.
TEST(RefreshBus, SiteScriptsGetEachValueAsOneArgument)
{
    TempDir dir;
    const std::string deleter = dir.file("delete-device");
    const std::string refresher = dir.file("refresh-bus");
    writeFile(deleter, "#!/bin/sh\n");
    writeFile(refresher, "#!/bin/sh\n");
    Host host;
    host.config.set("~Korrin", "DeleteDevice", deleter);
    host.config.set("~Korrin", "RefreshBUS", refresher);
    host.runner.answer({refresher, "t2"}, {3, "", "no such target"});
    const char* targets[] = {"t1 ; reboot", "t2", nullptr};
    const char* deletions[] = {"/dev/sd x;y", nullptr};
    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.refreshBus(nullptr, targets, deletions));
    const Calls calls = host.runner.calls();
    EXPECT_EQ(calls[0], (Argv{deleter, "/dev/sd x;y"}));
    EXPECT_EQ(calls[2], (Argv{refresher, "t1 ; reboot"}));
    EXPECT_EQ(calls[3], (Argv{refresher, "t2"}));
    EXPECT_TRUE(loggedAt(host.log, -1, refresher + " t2 Failed with error 3:no such target"));
    EXPECT_TRUE(loggedAt(host.log, 0, "Calling user script [" + refresher + "]"));
    EXPECT_EQ(host.scsi.calls(), std::vector<std::string>{"refreshDeviceList 0 true"});
    EXPECT_EQ(host.tree.calls(), std::vector<std::string>{"refreshMPIO"});  // the built-in removal did not run

    // With no target the script never runs.
    host.runner.clear();
    KXSnapOSUtilUNIX quiet;
    EXPECT_TRUE(quiet.refreshBus(nullptr, nullptr, nullptr));
    // Three settles, one fewer than in the run without a RefreshBUS script. The script is still
    // configured here, so its absence comes from the empty target list.
    EXPECT_EQ(host.runner.calls(), (Calls{kSettle, kSettle, kSettle}));
}

TEST(RefreshBus, AnAdapterNameOfMoreThanOneComponentIsRefused)
{
    for (const char* adapter : {"../host3", "host3/..", ".."}) {
        Host host;
        // Built after the Host, with the odd adapter name for the same port. The log line expected
        // below can come from this fake alone, as the Host's own adapter is called host3.
        FakeScsiHosts ports;
        ports.addPort(adapter, kPort);
        host.config.set("~Korrin", "sIssueLIP", "y");
        // This is where class/scsi_host/../host3/scan would end up. The file exists and is empty,
        // so a write that followed the name out of its folder would be seen.
        const std::string escape = host.sys.sys("class/host3/scan");
        writeFile(escape, "");
        const char* targets[] = {kPort.c_str(), nullptr};
        KXSnapOSUtilUNIX util;
        EXPECT_FALSE(util.refreshBus(nullptr, targets, nullptr)) << adapter;
        EXPECT_TRUE(loggedAt(host.log, -1, std::string("Adapter name [") + adapter + "] is not one path component"));
        EXPECT_EQ(readFile(escape), "");
        EXPECT_EQ(readFile(host.scan), "");
        EXPECT_EQ(readFile(host.lip), "");
        // No sleep means that the refusal came before the LIP step, although sIssueLIP is set.
        EXPECT_TRUE(host.clock.sleeps().empty());
    }
    EXPECT_EQ(hostnum("host12"), "12");
    EXPECT_EQ(hostnum("host"), "");
    // Trailing letters void the number: the result is empty, not "1".
    EXPECT_EQ(hostnum("host1x"), "");
}

// Runs the same refresh twice with the file in place, first with pause points off and then on, so
// nDebugPausePoints alone makes the difference.
TEST(RefreshBus, TheSkipFileIsAPausePointOfThePauseFolder)
{
    TempDir home;
    Host host;
    host.config.set("Platform", "dHomeDirectory", home.path());
    std::filesystem::create_directories(home.path() + "/DebugPause");
    // Sets the mode outright, so it does not depend on the umask the tests run under.
    std::filesystem::permissions(home.path() + "/DebugPause", std::filesystem::perms(0770));
    writeFile(home.path() + "/DebugPause/refreshbus", "1\n");
    KXSnapOSUtilUNIX util;

    // Pause points off: the file changes nothing.
    EXPECT_TRUE(util.refreshBus(nullptr, nullptr, nullptr));
    EXPECT_FALSE(host.runner.calls().empty());

    host.config.set("~Korrin", "nDebugPausePoints", "1");
    host.runner.clear();
    // Cleared along with the calls, so that the skip message can come from the second run alone.
    host.log.clear();
    EXPECT_TRUE(util.refreshBus(nullptr, nullptr, nullptr));
    EXPECT_TRUE(host.runner.calls().empty());
    EXPECT_TRUE(loggedAt(host.log, 0, "Bus refresh skipped: the pause point refreshbus is set."));
    EXPECT_EQ(host.clock.sleeps().back(), std::chrono::seconds(1));  // the pause the file asks for
}

// The proxy's answers, scripted; every call recorded.
class FakeGuest : public KXSnapPRDMGuest {
public:
    // Kept outside the guest because the maker builds a new one whenever it is asked; the answers
    // and recorded calls thus survive each guest and can be changed between refreshes.
    struct Script {
        bool answer = true;
        std::list<std::string> first;
        bool refresh = false;
        std::list<std::string> targets, deletions;
        std::vector<std::string> names;
        std::vector<bool> flags;
        std::vector<std::string> calls;
    };
    explicit FakeGuest(Script& a_script) : m_script(a_script) {}
    bool getHbaInfoFromESXForPRDM(short a_size, short a_capacity, short a_count, std::vector<std::string>& a_names,
                                  std::vector<bool>& a_flags) override
    {
        m_script.calls.push_back("hba " + std::to_string(a_size) + " " + std::to_string(a_capacity) + " " +
                                 std::to_string(a_count));
        a_names = m_script.names;
        a_flags = m_script.flags;
        return m_script.answer;
    }
    bool getDeviceListFromESXForPRDM(const std::string& a_type, char a_separator, bool& a_refresh,
                                     std::list<std::string>& a_targets, std::list<std::string>& a_deletions) override
    {
        m_script.calls.push_back("devices " + a_type + " " + a_separator);
        a_refresh = m_script.refresh;
        a_targets = m_script.targets;
        a_deletions = m_script.deletions;
        return m_script.answer;
    }
    bool refreshBusForPRDM(const char** a_targets, const char** a_deletions, std::list<std::string>& a_first,
                           std::list<std::string>&) override
    {
        std::string call = "refresh";
        // Tests the list before its entries, since either list may be null. Targets w1 with
        // deletion /dev/sdq are recorded as "refresh w1 -/dev/sdq".
        for (const char** t = a_targets; t && *t; ++t)
            call += std::string(" ") + *t;
        for (const char** d = a_deletions; d && *d; ++d)
            call += std::string(" -") + *d;
        m_script.calls.push_back(call);
        a_first = m_script.first;
        return m_script.answer;
    }

private:
    Script& m_script;
};

TEST(RefreshBus, ThePhysicalRdmRoadGoesThroughTheProxy)
{
    // Declared before the maker, whose function holds it by reference, so it outlives every guest
    // made from it.
    FakeGuest::Script script;
    ScopedPRDMGuestMaker maker([&](KXSnapOSUtil*, SMVolSnapInfo*, bool) { return std::make_unique<FakeGuest>(script); });
    const char* targets[] = {"w1", nullptr};
    const char* deletions[] = {"/dev/sdq", nullptr};
    {
        Host host;
        SMVolSnapInfo job;
        job.setSnapOpType(2);
        KXSnapOSUtilUNIX util;
        util.setVolSnapInfo(&job);
        util.setRDMActive();
        EXPECT_TRUE(util.refreshBus(nullptr, targets, deletions));
        EXPECT_EQ(script.calls, std::vector<std::string>{"refresh w1 -/dev/sdq"});
        EXPECT_TRUE(host.events().empty());  // no local step
        // Checked after the success and again after the failure below: the nested-call mark must
        // be cleared on both ways out, or it would still be set for the next refresh of this
        // object.
        EXPECT_FALSE(util.IsNestedPRDMCall());

        script.answer = false;
        EXPECT_FALSE(util.refreshBus(nullptr, targets, deletions));
        EXPECT_TRUE(loggedAt(host.log, -1, "Failed to perform refresh Bus as part of pRDM operation.."));
        EXPECT_FALSE(util.IsNestedPRDMCall());
    }
    {
        // An unmount job rescans the local HBAs the proxy names.
        Host host;
        // The first block left the answer at false.
        script.answer = true;
        // The target passed in is still w1, which no local adapter has; the scan of host3 follows
        // from the port named here.
        script.first = {kPort};
        SMVolSnapInfo job;
        job.setSnapOpType(3);
        KXSnapOSUtilUNIX util;
        util.setVolSnapInfo(&job);
        util.setRDMActive();
        EXPECT_TRUE(util.refreshBus(nullptr, targets, nullptr));
        EXPECT_EQ(readFile(host.scan), "- - -");
        EXPECT_TRUE(loggedAt(host.log, 2, "for WWPN " + kPort));
    }
}

// No guest maker is installed here, so the refresh has to fail by itself, before the first settle
// and without falling back to a local rescan.
TEST(RefreshBus, WithoutThePhysicalRdmStateThePhysicalRdmRefreshFails)
{
    Host host;
    SMVolSnapInfo job;
    job.setSnapOpType(2);
    KXSnapOSUtilUNIX util;
    util.setVolSnapInfo(&job);
    util.setRDMActive();
    EXPECT_FALSE(util.refreshBus(nullptr, nullptr, nullptr));
    EXPECT_TRUE(loggedAt(host.log, -1, "Failed to find pRDM related metadata."));
    EXPECT_TRUE(host.events().empty());
}

} // namespace
