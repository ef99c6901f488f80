/*
 * Tests the utility's work on a job held in memory: cloning snapshot entries, reading the media
 * hosts that control an array and recording volume sizes. Two further tests cover the colon check
 * and the lookup of the host's iSCSI name. The utility works on the job whose address it was
 * given, so the tests call setVolSnapInfo first and then read the effects from that same job.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeMMSnapService.h"
#include "KXSOSnapInfo.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "SysFixture.h"
#include "linux/KXSOUtilLinux.h"

namespace {

// All snapshots are mapped to a single volume, so each entry has the mapping that belongs to it.
SMVolSnapInfo jobWithSnaps(int a_count)
{
    SMVolSnapInfo job;
    int volumeId = job.addVolume(SMVolumeInfo(), true);
    for (int i = 0; i < a_count; ++i) {
        int snapId = job.addSnap(SMSnapInfo(), true);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(volumeId);
        map.setSMSnapId(snapId);
        job.addVolSnapMap(map, true);
    }
    return job;
}

// The objects vector owns the input objects and plugin only lends their pointers. The cloned array
// and its elements belong to the caller, which is why the destructor frees both. The objects are
// declared after the job they refer to, so they are destroyed before it.
struct CloneFixture : ::testing::Test {
    CloneFixture() : job(jobWithSnaps(3))
    {
        util.setVolSnapInfo(&job);
        for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
            objects.emplace_back(new KXSOSnapInfo(job, it->getSMSnapId(), EvEvent()));
        for (auto& object : objects)
            plugin.push_back(object.get());
    }
    ~CloneFixture() override
    {
        // The test for null comes first because clones stays null when a test never fills it.
        for (size_t i = 0; clones && clones[i]; ++i)
            delete clones[i];
        delete[] clones;
    }

    FakeMMSnapService server;
    CaptureLog log;
    SMVolSnapInfo job;
    KXSnapOSUtilUNIX util;
    std::vector<std::unique_ptr<KXSOSnapInfo>> objects;
    std::vector<KXSO::SnapInfo*> plugin;
    KXSO::SnapInfo** clones = nullptr;
};

} // namespace

TEST_F(CloneFixture, ReturnsOneObjectPerNewEntryEndedByANull)
{
    // Adds up the entries over all updates. One update of the whole job, three old and three new
    // entries, gives 6.
    int updates = 0;
    server.onUpdateVolumeSnaps = [&](SMVolSnapInfo& a_job, MMSnapReply&) {
        updates += a_job.numOfSnap();
        return true;
    };
    ASSERT_TRUE(util.cloneSnapEntriesForArray(plugin.data(), clones));
    EXPECT_EQ(updates, 6);
    ASSERT_NE(clones, nullptr);
    size_t count = 0;
    // Numbering the clones through the returned objects and reading the numbers from the job shows
    // that each object writes to its own new entry, in order: 100, 101, 102 behind three untouched
    // zeros.
    for (; clones[count]; ++count)
        clones[count]->setGroupId(100 + static_cast<int>(count));
    EXPECT_EQ(count, 3u);
    std::vector<int> groups;
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        groups.push_back(it->getGroupId());
    EXPECT_EQ(groups, (std::vector<int>{0, 0, 0, 100, 101, 102}));
    // The mask covers bits 34 and 35. The originals must have both set, while the first new entry
    // must have neither.
    for (KXSO::SnapInfo* object : plugin)
        EXPECT_EQ(object->getFlagEx() & 0xC00000000L, 0xC00000000L);
    EXPECT_EQ((job.snapListBegin() + 3)->getSnapFlagsEx() & 0xC00000000L, 0);
}

TEST_F(CloneFixture, AFailedUpdateKeepsTheClientsError)
{
    server.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply& a_reply) {
        a_reply.code = 62020;
        a_reply.text = "database down";
        return false;
    };
    // Starts as a valid pointer, so the null afterwards proves that the failing call reset it.
    KXSO::SnapInfo** out = plugin.data();
    EXPECT_FALSE(util.cloneSnapEntriesForArray(plugin.data(), out));
    EXPECT_EQ(out, nullptr);
    std::string text;
    // The service's own code and text are kept for the caller instead of a general error.
    EXPECT_EQ(util.getErrCodeAndStr(text), 62020);
    EXPECT_EQ(text, "database down");
    EXPECT_TRUE(log.contains("Failed to update Volume Snaps. Err [62020:database down]."));
}

// Without entries to clone the call stops before it changes the job or contacts the server.
TEST_F(CloneFixture, AJobWithoutSnapshotsIsRefused)
{
    SMVolSnapInfo empty = jobWithSnaps(0);
    util.setVolSnapInfo(&empty);
    KXSO::SnapInfo** out = plugin.data();
    EXPECT_FALSE(util.cloneSnapEntriesForArray(plugin.data(), out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(empty.numOfSnap(), 0);
    EXPECT_TRUE(server.calls().empty());
}

TEST(ArrayControllers, TheReserveTextListsTheControllingMediaHosts)
{
    struct Case {
        const char* reserve;
        bool result;
        std::vector<int> ids;
    };
    // A number counts only when a bar follows it: "12|40" yields just 12. Parts that are not
    // numbers are skipped, so "x|7|" yields 7, and a lone bar succeeds with nothing added.
    const Case kCases[] = {
        {"12|40|", true, {1, 12, 40}}, {"12|40", true, {1, 12}}, {"", false, {1}},
        {"x|7|", true, {1, 7}},         {"|", true, {1}},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job;
        SMControlHostInfo host;
        host.setControlHostId(7);
        host.setReserveFieldStr(c.reserve);
        job.addControlHost(host);
        KXSnapOSUtilUNIX util;
        util.setVolSnapInfo(&job);
        std::vector<int> ids{1};
        EXPECT_EQ(util.getArrayControllersByArrayNum(7, ids), c.result) << c.reserve;
        EXPECT_EQ(ids, c.ids) << c.reserve;
        std::vector<int> none{1};
        // An array number the job does not know is no error: the result is true and the list stays
        // as it was.
        EXPECT_TRUE(util.getArrayControllersByArrayNum(8, none));
        EXPECT_EQ(none, std::vector<int>{1});
    }
}

TEST(VolumeSize, OneEntryPerVolumeHoldsTheLatestSizes)
{
    SMVolSnapInfo job;
    KXSnapOSUtilUNIX util;
    SMVolumeInfo volume;
    volume.setSMVolumeId(5);
    // No job has been set yet, so this call must leave nothing behind.
    util.setVolumeSize(volume, 1, 2);
    EXPECT_EQ(job.numOfMetaData(), 0);
    util.setVolSnapInfo(&job);
    util.setVolumeSize(volume, 0, 0);
    std::string text;
    ASSERT_TRUE(job.getMetaData(1, 5, 47, text));
    EXPECT_EQ(text, "0|0");
    // The largest unsigned 64-bit value, which a signed conversion would turn into -1. The count
    // stays at 1 because the new sizes replace the earlier "0|0".
    util.setVolumeSize(volume, 18446744073709551615ull, 1024);
    EXPECT_EQ(job.numOfMetaData(), 1);
    job.getMetaData(1, 5, 47, text);
    EXPECT_EQ(text, "18446744073709551615|1024");
}

TEST(IsColon, OnlyTheColon)
{
    // Runs through the values of a signed char, including the negative ones.
    for (int c = -128; c < 128; ++c)
        EXPECT_EQ(isColon(static_cast<char>(c)), c == ':') << c;
}

TEST(GetiSCSIIQN, TheHostsInitiatorNameOrAClearFailure)
{
    MemoryConfigStore config;
    SysFixture sys;
    sys.writeEtc("lsb-release", "DISTRIB_RELEASE=22.04\n");
    // The detected system type is remembered between calls, so it is dropped here to make the
    // prepared files count, and again at the end so later tests do not inherit it.
    forgetDetectedOSType();
    CaptureLog log;
    std::string iqn = "unchanged";
    EXPECT_FALSE(KXSnapOSUtilGetiSCSIIQN(&iqn));
    EXPECT_EQ(iqn, "unchanged");
    EXPECT_TRUE(log.contains("No ISCSI protocol device found on this machine."));
    EXPECT_TRUE(log.contains("Failed to get the iSCSI initiator name."));

    // Only the part after the equals sign is returned, without the line end.
    sys.writeEtc("iscsi/initiatorname.iscsi", "InitiatorName=iqn.1993-08.org.debian:01:abc\n");
    EXPECT_TRUE(KXSnapOSUtilGetiSCSIIQN(&iqn));
    EXPECT_EQ(iqn, "iqn.1993-08.org.debian:01:abc");
    forgetDetectedOSType();
}
