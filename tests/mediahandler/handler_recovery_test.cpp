/*
 * Checks the recovery snapshot that the handler takes during an unmap on engine 3. It copies the
 * job's snapshot entries, points the copies at the snapshot devices of their bases, runs a nested
 * prepare and create, and then unmaps. Copies are told from bases by their negative ids, -1 and -2
 * for the bases 1 and 2. The fixture's bind sets up and binds the job, and the fake service stores
 * the snapshots of each database update in m_updates, so a test can compare the final job with
 * what was sent on the way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeMMSnapService.h"
#include "HandlerTestSupport.h"
#include "RecordingOSUtil.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

// The part of a snapshot entry these tests compare. Equality and the output operator let gtest
// compare whole vectors and print them when they differ.
struct SnapView {
    int id;
    std::string source;
    long flags;
    bool operator==(const SnapView& a_other) const
    {
        return id == a_other.id && source == a_other.source && flags == a_other.flags;
    }
};

std::ostream& operator<<(std::ostream& a_out, const SnapView& a_snap)
{
    // std::hex stays in force on a stream, so it is set back to decimal for whatever is printed
    // next.
    return a_out << "{" << a_snap.id << " " << a_snap.source << " 0x" << std::hex << a_snap.flags << std::dec << "}";
}

// Keeps the order of the job's list, so a comparison also checks where copies and bases stand.
std::vector<SnapView> snapsOf(const SMVolSnapInfo& a_job)
{
    std::vector<SnapView> out;
    for (auto snap = a_job.snapListBegin(); snap != a_job.snapListEnd(); ++snap)
        out.push_back({snap->getSMSnapId(), snap->getSnapSourceDevice(), snap->getSnapFlagsEx()});
    return out;
}

class RecoveryTest : public HandlerTest {
protected:
    RecoveryTest() : m_maker([](const OSUtilChoice&) -> KXSnapOSUtil* { return new RecordingOSUtil(); })
    {
        m_server.onUpdateVolumeSnaps = [this](SMVolSnapInfo& a_job, MMSnapReply&) {
            // Stored by value, because the handler goes on changing the job after the update; the
            // bases, for instance, leave it again.
            m_updates.push_back(snapsOf(a_job));
            return true;
        };
    }
    // An engine-3 job asking for a recovery snapshot, its two snapshots on
    // /dev/sda and /dev/sdb with the snapshot devices /dev/snapA and /dev/snapB,
    // bound for an unmount.
    SMVolSnapInfo& bind()
    {
        // Refills the fixture's single job, so a reference from an earlier bind sees the new
        // content.
        m_job = jobOf(5, placeEngine(), 2);
        m_job.setSnapShotEngineId(3);
        m_job.setSnapActionFlags(0x100);
        m_job.setOpMode(static_cast<SMOpMode>(3));
        const char* sources[] = {"/dev/sda", "/dev/sdb"};
        const char* devices[] = {"/dev/snapA", "/dev/snapB"};
        int i = 0;
        for (auto snap = m_job.snapListBegin(); snap != m_job.snapListEnd(); ++snap, ++i) {
            snap->setSnapSourceDevice(sources[i]);
            snap->setSnapDevice(devices[i]);
        }
        EXPECT_TRUE(m_handler->initialize(SM_OP_UNMOUNT, "u", m_job));
        return m_job;
    }
    TestEngineControl& engine() { return testEngineControl("libKxTestEngine"); }
    bool calledEngine(const std::string& a_entry)
    {
        // Kept in a local vector so that begin and end belong to the same object.
        const std::vector<std::string> calls = pluginCalls();
        return std::find(calls.begin(), calls.end(), a_entry) != calls.end();
    }

    FakeMMSnapService m_server;
    ScopedOSUtilMaker m_maker;
    SMVolSnapInfo m_job;
    std::vector<std::vector<SnapView>> m_updates;
};

TEST_F(RecoveryTest, EachCopyPointsAtItsOwnBaseAndTheUnmapReturnsTheCopiesOnly)
{
    SMVolSnapInfo& job = bind();
    EXPECT_TRUE(m_handler->unmapSnaps());
    // Copy -1 has /dev/snapA as its source, the snapshot device of base 1, and copy -2 has
    // /dev/snapB. The bases are no longer in the caller's job, and the unmap has set 0x1000 on the
    // copies.
    EXPECT_EQ(snapsOf(job), (std::vector<SnapView>{{-1, "/dev/snapA", 0x1000}, {-2, "/dev/snapB", 0x1000}}));
    // The database hears of the copies and of the bases marked as such.
    ASSERT_FALSE(m_updates.empty());
    const std::vector<SnapView> both{
        {-1, "/dev/snapA", 0x1000}, {-2, "/dev/snapB", 0x1000}, {1, "/dev/sda", 0x800}, {2, "/dev/sdb", 0x800}};
    // The last update still holds all four entries, the copies ahead of the bases, and the bases
    // carry 0x800, which the log prints as 2048.
    EXPECT_EQ(m_updates.back(), both);
    EXPECT_TRUE(calledEngine("unmapSnaps"));
    EXPECT_EQ(levelOf(m_log, "Preparing for recovery snap"), 0);
    EXPECT_EQ(levelOf(m_log, "Creating for recovery snap"), 0);
    EXPECT_EQ(levelOf(m_log, "Set Recovery Base Snap flag for original snaps[2048]."), 1);
    EXPECT_EQ(levelOf(m_log, "Updating snap of original & clone to DB"), 0);
}

TEST_F(RecoveryTest, AFailingNestedPhaseLeavesTheBasesInTheCallersRecord)
{
    struct Case {
        const char* entry;
        const char* text;
    };
    // The rows follow the order of the nested phases: in the second one the prepare works and the
    // create fails.
    const Case kCases[] = {
        {"prepareDevices", "Failed to prepare recovery snap"},
        {"snapDevices", "Failed to create recovery snap"},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo& job = bind();
        // Set after bind, which starts the round with a fresh engine. Were the first round's
        // failure still in force, the second would stop at the prepare.
        engine().setResult(c.entry, 1);
        m_log.clear();
        EXPECT_FALSE(m_handler->unmapSnaps()) << c.entry;
        // On failure the copies are removed and the bases stay with flags 0, so the caller finds
        // the list as it was handed in.
        EXPECT_EQ(snapsOf(job), (std::vector<SnapView>{{1, "/dev/sda", 0}, {2, "/dev/sdb", 0}})) << c.entry;
        EXPECT_EQ(job.getStatus(), 60410);
        EXPECT_EQ(job.getErrorString(), c.text);
        // Without a recovery snapshot the devices must not be unmapped.
        EXPECT_FALSE(calledEngine("unmapSnaps"));
        EXPECT_EQ(levelOf(m_log, std::string(c.text) + ". Err ["), -1);
    }
}

TEST_F(RecoveryTest, CopiesTakeTheDeviceOfTheFirstBaseWithTheirSource)
{
    struct Base {
        int id;
        const char* source;
        const char* device;
    };
    struct Case {
        std::vector<Base> snaps;
        std::vector<std::string> want;   // the copies' source devices
    };
    // First row: both copies have source /dev/sda, whose first base has the device /dev/s1, so
    // both get that. Second row: copy one goes from /dev/sda to /dev/sdb and, on reaching the base
    // with source /dev/sdb, on to /dev/s2. Third row: an entry with id 0 does not serve as a base,
    // so its copy keeps /dev/sdz.
    const Case kCases[] = {
        {{{1, "/dev/sda", "/dev/s1"}, {2, "/dev/sda", "/dev/s2"}}, {"/dev/s1", "/dev/s1"}},
        // A copy pointed at the first base's device meets a later base whose
        // source is that device.
        {{{1, "/dev/sda", "/dev/sdb"}, {2, "/dev/sdb", "/dev/s2"}}, {"/dev/s2", "/dev/s2"}},
        {{{1, "/dev/sda", "/dev/s1"}, {0, "/dev/sdz", "/dev/s0"}}, {"/dev/s1", "/dev/sdz"}},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job;
        for (const Base& b : c.snaps) {
            SMSnapInfo snap;
            snap.setSMSnapId(b.id);
            snap.setSnapSourceDevice(b.source);
            snap.setSnapDevice(b.device);
            job.addSnap(snap, false);
        }
        // Adds the copies that the next call redirects, so it has to run first.
        job.cloneSnapEntries();
        // Works on the job passed in, so this test needs no bind.
        EXPECT_TRUE(m_handler->setSnapSourceDeviceForRecoverySnap(job));
        std::vector<std::string> copies;
        const SMVolSnapInfo& view = job;
        for (auto snap = view.snapListBegin(); snap != view.snapListEnd(); ++snap)
            if (snap->getSMSnapId() < 0)
                copies.push_back(snap->getSnapSourceDevice());
        EXPECT_EQ(copies, c.want) << c.snaps[0].device;
    }
}

TEST_F(RecoveryTest, OtherEnginesGetNoRecoverySnapshot)
{
    SMVolSnapInfo& job = bind();
    // Changed after bind, so the choice is made from the job's engine id at the time of the unmap.
    // The original entries are then unmapped themselves, get 0x1000 and are never marked 0x800.
    job.setSnapShotEngineId(4);
    EXPECT_TRUE(m_handler->unmapSnaps());
    EXPECT_EQ(snapsOf(job), (std::vector<SnapView>{{1, "/dev/sda", 0x1000}, {2, "/dev/sdb", 0x1000}}));
    EXPECT_FALSE(m_log.contains("Preparing for recovery snap"));
}

} // namespace

namespace {

// The recovery snapshot is taken once: the nested create asks the arbiter
// for the create group first, as the client does.
TEST_F(RecoveryTest, TheRecoverySnapshotIsTakenOnce)
{
    bind();
    EXPECT_TRUE(m_handler->unmapSnaps());
    const std::vector<std::string> calls = pluginCalls();
    // A search for the entry would not notice a second snapshot, so the calls are counted.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "snapDevices"), 1);
}

} // namespace
