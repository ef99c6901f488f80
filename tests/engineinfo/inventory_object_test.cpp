/*
 * Exercises KXSOVolSnapArrayInfo over an SMVolSnapInfo2 request that each test builds itself. The
 * object keeps working on that request: lists, lookups and adders read and write its records, so a
 * change made through one adapter shows up in later lookups. Getters hand out adapter arrays that
 * go back through the matching delete call, while a single lookup result is deleted by the caller.
 * Credentials and the array check go to a central service instead, replaced here by a fake that
 * must exist before the call. Across these calls 0 means success and 1 failure, mostly checked
 * together with the captured log line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ArrayData.h"
#include "CaptureLog.h"
#include "FakeMMSnapService.h"
#include "InventoryJob.h"
#include "KXSOArrayVolumeInfo.h"
#include "KXSOLunInfo.h"
#include "KXSOStoragePoolInfo.h"
#include "KXSOVolSnapArrayInfo.h"
#include "MagPathInfo.h"
#include "ScopedEnv.h"
#include "SnapInfo.h"
#include "StoragePoolInfo.h"

using namespace InventoryJob;

namespace {

// Pools of clients 1, 2, 1; volumes of clients 7 (pool 3) and 3 (pool 7);
// LUNs on volumes 7, 8, 7; two snapshots on volume 7, one on 8.
SMVolSnapInfo2 sample()
{
    SMVolSnapInfo2 request;
    int id = 0;
    request.addStoragePool(pool(1, "gold", 1), id);
    request.addStoragePool(pool(2, "silver", 2), id);
    request.addStoragePool(pool(3, "bronze", 1), id);
    id = 7;
    request.addArrayVolume(volume(7, "vol7", "/vol/7", 7, 3), id);
    id = 8;
    request.addArrayVolume(volume(8, "vol8", "/vol/8", 3, 7), id);
    id = 0;
    request.addLUN(lun(1, "l1", "/l1", 7), id);
    request.addLUN(lun(2, "l2", "/l2", 8), id);
    request.addLUN(lun(3, "l3", "/l3", 7), id);
    for (int snapId : {10, 11, 12}) {
        SMSnapInfo snap;
        snap.setSMSnapId(snapId);
        // Gives snapshots 10 and 12 to volume 7 and 11 to volume 8, so a filtered list has to skip
        // an element in the middle.
        snap.setArrayVolumeId(snapId == 11 ? 8 : 7);
        request.addSnap(snap, false);
    }
    return request;
}

template <class Interface>
struct List {
    // Both fields start at values a successful getter must replace: null for the array, -1 for the
    // count. A getter that forgot to write one of them would be noticed even when the list is
    // empty.
    Interface** items = nullptr;
    int count = -1;
};

} // namespace

TEST(InventoryObject, ListsSelectAndFree)
{
    SMVolSnapInfo2 request = sample();
    KXSOVolSnapArrayInfo info(request);

    List<KXSO::StoragePoolInfo> pools;
    // The last argument filters by client: client 1 owns pools 1 and 3, so two entries come back.
    // The filter 0 used below selects everything and gives three.
    ASSERT_EQ(info.getStoragePoolList(&pools.items, &pools.count, 1), 0);
    EXPECT_EQ(pools.count, 2);
    // The array goes back with the count it came with, before the same variables are reused for
    // the next list.
    EXPECT_EQ(info.deleteStoragePoolList(pools.items, pools.count), 0);
    ASSERT_EQ(info.getStoragePoolList(&pools.items, &pools.count, 0), 0);
    EXPECT_EQ(pools.count, 3);
    EXPECT_EQ(info.deleteStoragePoolList(pools.items, pools.count), 0);

    // Array volumes select by client id, not by storage pool id.
    List<KXSO::ArrayVolumeInfo> volumes;
    // The sample crosses the two ids on purpose. Volume 7 has client 7 and pool 3, volume 8 has
    // client 3 and pool 7, so filtering by pool would also give one entry, but with id 8.
    ASSERT_EQ(info.getArrayVolumeList(&volumes.items, &volumes.count, 7), 0);
    ASSERT_EQ(volumes.count, 1);
    char name[8], path[8];
    int id = 0;
    volumes.items[0]->getVolumeDetails(name, sizeof(name), path, sizeof(path), &id);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(info.deleteArrayVolumeList(volumes.items, volumes.count), 0);

    List<KXSO::LunInfo> luns;
    // LUNs are filtered by the volume they lie on: l1 and l3 are on volume 7, l2 is on 8.
    ASSERT_EQ(info.getLunList(&luns.items, &luns.count, 7), 0);
    EXPECT_EQ(luns.count, 2);
    EXPECT_EQ(info.deleteLunList(luns.items, luns.count), 0);

    List<KXSO::SnapInfo> snaps;
    ASSERT_EQ(info.getSnapshotList(&snaps.items, &snaps.count, 7), 0);
    ASSERT_EQ(snaps.count, 2);
    // The order of the request is kept: 10 comes before 12, with 11 left out.
    EXPECT_EQ(snaps.items[0]->getSnapNumber(), 10);
    EXPECT_EQ(snaps.items[1]->getSnapNumber(), 12);
    EXPECT_EQ(info.deleteSnapshotList(snaps.items, snaps.count), 0);

    // An empty list: a valid array of no entries.
    List<KXSO::MagPathInfo> paths;
    ASSERT_EQ(info.getMagPathList(&paths.items, &paths.count), 0);
    EXPECT_EQ(paths.count, 0);
    EXPECT_NE(paths.items, nullptr);
    EXPECT_EQ(info.deleteMagPathList(paths.items, 0), 0);
}

TEST(InventoryObject, InvalidListArguments)
{
    SMVolSnapInfo2 request = sample();
    KXSOVolSnapArrayInfo info(request);
    CaptureLog log;
    int count = -1;
    KXSO::LunInfo** items = nullptr;
    EXPECT_EQ(info.getLunList(nullptr, &count, 0), 1);
    EXPECT_EQ(info.getLunList(&items, nullptr, 0), 1);
    EXPECT_EQ(info.deleteLunList(nullptr, 3), 1);
    // The first call had a valid count pointer but no place for the array. It must fail without
    // touching the count.
    EXPECT_EQ(count, -1);
    // Each refused call writes exactly one line, so index 2 belongs to the delete call.
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0].text, "Invalid parameters !!!");
    EXPECT_EQ(log.lines()[0].function, "KXSOVolSnapArrayInfo::getLunList");
    EXPECT_EQ(log.lines()[2].function, "KXSOVolSnapArrayInfo::deleteLunList");
}

TEST(InventoryObject, LookupsFindTheFirstExactMatch)
{
    SMVolSnapInfo2 request = sample();
    int id = 0;
    // It comes after pool 1 in the request, so a lookup that let later duplicates win would answer
    // 9 instead of 1.
    request.addStoragePool(pool(9, "gold", 1), id);  // a second "gold" of client 1
    KXSOVolSnapArrayInfo info(request);

    KXSO::StoragePoolInfo* poolInfo = nullptr;
    int poolId = -1;
    int client = 1;
    ASSERT_EQ(info.getStoragePoolInfo(&poolInfo, poolId, "gold", client), 0);
    EXPECT_EQ(poolId, 1);
    // Lookup results are single objects outside any list. Deleting through the concrete type runs
    // the right destructor whatever the interface declares.
    delete static_cast<KXSOStoragePoolInfo*>(poolInfo);
    client = 0;  // 0 matches only an element whose client id is 0
    EXPECT_EQ(info.getStoragePoolInfo(&poolInfo, poolId, "gold", client), 1);
    EXPECT_EQ(info.getStoragePoolInfo(&poolInfo, poolId, "Gold", client), 1);

    KXSO::ArrayVolumeInfo* volumeInfo = nullptr;
    int volumeId = -1;
    EXPECT_EQ(info.getArrayVolumeInfo(&volumeInfo, volumeId, "vol8", "/vol/8", 3), 0);
    EXPECT_EQ(volumeId, 8);
    delete static_cast<KXSOArrayVolumeInfo*>(volumeInfo);
    CaptureLog log;
    // For volumes an empty path is refused as a bad argument, with a log line, rather than
    // searched for. LUN lookups below treat it differently.
    EXPECT_EQ(info.getArrayVolumeInfo(&volumeInfo, volumeId, "vol8", "", 3), 1);
    EXPECT_TRUE(log.contains("Invalid parameters !!!"));

    // An empty path is a key like any other for LUNs.
    request.addLUN(lun(0, "nopath", "", 4), id);
    KXSO::LunInfo* lunInfo = nullptr;
    ASSERT_EQ(info.getLunInfo(&lunInfo, "nopath", "", 4), 0);
    char name[8], path[8];
    EXPECT_EQ(lunInfo->getLunDetails(name, sizeof(name), path, sizeof(path)), 0);
    EXPECT_STREQ(name, "nopath");
    delete static_cast<KXSOLunInfo*>(lunInfo);
}

// The index follows adds and writes made through adapters during the call.
TEST(InventoryObject, LookupsSeeAddsAndWrites)
{
    SMVolSnapInfo2 request = sample();
    KXSOVolSnapArrayInfo info(request);
    KXSO::LunInfo* found = nullptr;
    // This lookup has to come first. Without an index already built, the steps below would test a
    // fresh build and not its upkeep.
    EXPECT_EQ(info.getLunInfo(&found, "l2", "/l2", 8), 0);  // builds the index
    delete static_cast<KXSOLunInfo*>(found);

    // The second argument is the volume id, so the new LUN is found under volume 8.
    EXPECT_EQ(info.addLun(0, 8, "new", "/new", 100, 40, "u", 1, "r"), 0);
    ASSERT_EQ(info.getLunInfo(&found, "new", "/new", 8), 0);
    delete static_cast<KXSOLunInfo*>(found);

    // Move l1 onto volume 9 through an adapter of a list.
    KXSO::LunInfo** luns = nullptr;
    int count = 0;
    // Filter 0 lists the LUNs in the order they were added, so index 0 is l1, index 2 is l3 and
    // the LUN just added comes last.
    ASSERT_EQ(info.getLunList(&luns, &count, 0), 0);
    // Writes to an adapter go through to the record in the request. They therefore outlast the
    // list, which is freed before the lookups that check them.
    luns[0]->setArrayVolumeId(9);
    luns[2]->setName("l2");  // l3 becomes a second l2 of volume 7
    EXPECT_EQ(info.deleteLunList(luns, count), 0);
    ASSERT_EQ(info.getLunInfo(&found, "l1", "/l1", 9), 0);
    delete static_cast<KXSOLunInfo*>(found);
    // The old key must be gone as well, or a stale index entry would still lead to the moved LUN.
    EXPECT_EQ(info.getLunInfo(&found, "l1", "/l1", 7), 1);

    // A lookup through an adapter of another lookup, renamed.
    KXSO::StoragePoolInfo* poolInfo = nullptr;
    int poolId = 0;
    const int client = 2;
    ASSERT_EQ(info.getStoragePoolInfo(&poolInfo, poolId, "silver", client), 0);
    // Renames the pool record itself. The object is deleted next, and the following lookups must
    // miss "silver" and find "platinum" with the same id 2.
    poolInfo->setName("platinum");
    delete static_cast<KXSOStoragePoolInfo*>(poolInfo);
    EXPECT_EQ(info.getStoragePoolInfo(&poolInfo, poolId, "silver", client), 1);
    ASSERT_EQ(info.getStoragePoolInfo(&poolInfo, poolId, "platinum", client), 0);
    EXPECT_EQ(poolId, 2);
    delete static_cast<KXSOStoragePoolInfo*>(poolInfo);
}

TEST(InventoryObject, AddersFillTheRecords)
{
    SMVolSnapInfo2 request;
    KXSOVolSnapArrayInfo info(request);

    int poolId = -1;
    // Free space is total minus used and is not clamped at zero: 20 - 30 gives -10. The last
    // argument becomes the volume count and the 6 becomes the flags.
    ASSERT_EQ(info.addStoragePoolInfo(99, 4, "pool", 20, 30, "uid", 6, "unused", &poolId, 2), 0);
    const SMStoragePoolInfo& pool = request.StoragePoolAt(0);
    EXPECT_EQ(poolId, pool.getId());
    EXPECT_EQ(pool.getSoftState(), 1);
    EXPECT_EQ(pool.getFreeSpaceMB(), -10);
    EXPECT_EQ(pool.getVolumeCount(), 2);
    EXPECT_EQ(pool.getFlags(), 6);

    ASSERT_EQ(info.addArrayVolume(55, 4, "v", "/v", 100, 25, "uv", 1, poolId, "props"), 0);
    const SMArrayVolumeInfo& volume = request.ArrayVolumeAt(0);
    EXPECT_EQ(volume.getId(), 55);
    // 100 total minus 25 used.
    EXPECT_EQ(volume.getFreeSpaceMB(), 75);
    EXPECT_EQ(volume.getStoragePoolId(), poolId);
    EXPECT_EQ(volume.getProperties(), "props");
    EXPECT_EQ(volume.getSoftState(), 1);

    // A size of 2 to the power 40 does not fit in 32 bits, so the free space of 1,099,511,627,775
    // bytes shows that the subtraction is done in 64 bits.
    ASSERT_EQ(info.addLun(66, 55, "l", "/l", 1LL << 40, 1, "ul", 3, "res"), 0);
    const SMLUNInfo& lun = request.LUNAt(0);
    EXPECT_EQ(lun.getId(), 66);
    EXPECT_EQ(lun.getFreeSpaceBytes(), (1LL << 40) - 1);
    EXPECT_EQ(lun.getReservedFieldStr(), "res");

    int arrayId = -1;
    ASSERT_EQ(info.addArrayElements("name", "unique", &arrayId, "model", "props"), 0);
    EXPECT_EQ(request.ArrayAt(0).getArrayName(), "name");
    EXPECT_EQ(request.ArrayAt(0).getProductModel(), "model");
    EXPECT_EQ(arrayId, request.ArrayAt(0).getId());
    EXPECT_EQ(info.addStoragePool(0, 1, nullptr, &poolId), 1);
}

namespace {

SMControlHostInfo controlHost(int a_id, const char* a_arrayId, const char* a_user, const char* a_password)
{
    SMControlHostInfo host;
    host.setControlHostId(a_id);
    host.setSMArrayId(a_arrayId);
    host.setSMHostUserName(a_user);
    host.setSMHostPassword(a_password);
    // Address and host name are the same for each host built here. Tests tell the hosts apart by
    // array id, user and password.
    host.setSMHostIP("10.0.0.5");
    host.setSMHostName("filer5");
    return host;
}

struct Credentials {
    // In the order the getter fills them: array id, cluster id, address, user, password, host
    // name.
    char buffers[6][32];
    int result;
};

Credentials credentials(KXSOVolSnapArrayInfo& a_info, const char* a_arrayId, int a_passwordLen = 32)
{
    Credentials out;
    // Filling with 'x' makes untouched bytes visible, so a test can tell an emptied buffer from
    // one that was left alone.
    std::memset(out.buffers, 'x', sizeof(out.buffers));
    auto& b = out.buffers;
    // Just the password capacity varies. The buffer behind it stays 32 bytes, so a smaller value
    // is a claim about the size that the callee has to respect.
    out.result = a_info.getArrayCredentialsFromName(a_arrayId, b[0], 32, b[1], 32, b[2], 32, b[3], 32, b[4],
                                                    a_passwordLen, b[5], 32);
    return out;
}

} // namespace

TEST(InventoryObject, CredentialsWithAndWithoutTunneling)
{
    struct Case {
        bool hasValue;
        int value;
        bool cluster;
    };
    // Tunneling needs a stored value of 1. A value of 0 or -1, or no value at all, keeps the
    // credentials of the array's own host.
    const Case kCases[] = {{true, 1, true}, {true, 0, false}, {true, -1, false}, {false, 0, false}};
    for (const Case& c : kCases) {
        // Nothing passes the fake to the object under test, so it must be in place before
        // credentials() runs. A new one per case keeps the handlers of one case out of the next.
        FakeMMSnapService central;
        central.onGetControlHostInfoByArrayId = [](const char*, SMControlHostInfo& a_host, MMSnapReply&) {
            a_host = controlHost(12, "svm1", "vsadmin", "enc-vs");
            return true;
        };
        central.onGetArrayConfigValueInt = [&](int, const std::string&, int& a_value, MMSnapReply&) {
            a_value = c.value;
            return c.hasValue;
        };
        // Answers the second lookup, by host id, which supplies the cluster's login when tunneling
        // is set.
        central.onGetControlHostInfo = [](int, SMControlHostInfo& a_host, MMSnapReply&) {
            a_host = controlHost(30, "cluster1", "admin", "enc-cl");
            return true;
        };
        SMVolSnapInfo2 request;
        KXSOVolSnapArrayInfo info(request);
        CaptureLog log;
        Credentials got = credentials(info, "svm1");
        ASSERT_EQ(got.result, 0);
        // The array id stays that of the requested array even with tunneling. The cluster id goes
        // into the second buffer, and user and password change to the cluster's.
        EXPECT_STREQ(got.buffers[0], "svm1");
        EXPECT_STREQ(got.buffers[1], c.cluster ? "cluster1" : "");
        EXPECT_STREQ(got.buffers[2], "10.0.0.5");
        EXPECT_STREQ(got.buffers[3], c.cluster ? "admin" : "vsadmin");
        EXPECT_STREQ(got.buffers[4], c.cluster ? "enc-cl" : "enc-vs");
        EXPECT_STREQ(got.buffers[5], "filer5");
        EXPECT_EQ(log.contains("Tunneling option for array:[svm1], control host id[12] is [SET]"), c.cluster);
        // Both stored passwords begin with "enc-", so one search covers whichever was used, in
        // each captured line.
        for (const std::string& line : log.texts())
            EXPECT_EQ(line.find("enc-"), std::string::npos) << line;
    }
}

TEST(InventoryObject, CredentialsFailures)
{
    FakeMMSnapService central;
    SMVolSnapInfo2 request;
    KXSOVolSnapArrayInfo info(request);
    CaptureLog log;
    EXPECT_EQ(credentials(info, "").result, 1);
    EXPECT_TRUE(log.contains("Invalid parameters !!!"));

    // No handler is set on the fake yet, so the lookup by array id finds nothing.
    Credentials unknown = credentials(info, "nosuch");
    EXPECT_EQ(unknown.result, 1);
    EXPECT_TRUE(log.contains("Unable to get array info for array with ID:[nosuch]"));
    // The buffer was filled with 'x', so an empty string means the call cleared it before failing.
    EXPECT_STREQ(unknown.buffers[3], "");

    // A value that does not fit its buffer: 1, a log line, nothing copied.
    central.onGetControlHostInfoByArrayId = [](const char*, SMControlHostInfo& a_host, MMSnapReply&) {
        a_host = controlHost(12, "svm1", "vsadmin", "a-password-of-24-bytes!!");
        return true;
    };
    log.clear();
    // The password needs 25 bytes with its terminator, but the call is told there are 8.
    Credentials tooSmall = credentials(info, "svm1", 8);
    EXPECT_EQ(tooSmall.result, 1);
    EXPECT_TRUE(log.contains("Buffer too small !!!"));
    // The user name would have fitted. It is still held back, so a failure does not leave half a
    // login behind.
    EXPECT_STREQ(tooSmall.buffers[3], "");
    // Clearing writes one zero byte and leaves the other seven as they were. Both strings need the
    // explicit length 8, since a plain C string would end at that first zero.
    EXPECT_EQ(std::string(tooSmall.buffers[4], 8), std::string("\0xxxxxxx", 8));

    // Tunnelling set but no cluster host.
    central.onGetArrayConfigValueInt = [](int, const std::string&, int& a_value, MMSnapReply&) {
        a_value = 1;
        return true;
    };
    // The code and text set here must reach the log as [7:no cluster].
    central.onGetControlHostInfo = [](int, SMControlHostInfo&, MMSnapReply& a_reply) {
        a_reply.code = 7;
        a_reply.text = "no cluster";
        return false;
    };
    log.clear();
    Credentials noCluster = credentials(info, "svm1");
    EXPECT_EQ(noCluster.result, 1);
    EXPECT_TRUE(log.contains(
        "Unable to get NAS client host info (login, password). MediaManager returned error [7:no cluster]."));
    // The array's own host was found, but its id is not handed out when the cluster lookup fails.
    EXPECT_STREQ(noCluster.buffers[0], "");
}

TEST(InventoryObject, ArrayCheckAsksTheCentralServerOrTheLocalStore)
{
    SMVolSnapInfo2 request;
    KXSOVolSnapArrayInfo info(request);
    {
        FakeMMSnapService central;
        central.onGetControlHostInfoByArrayId = [](const char* a_id, SMControlHostInfo&, MMSnapReply&) {
            // Accepts the combined text alone. If the list were split at the comma, neither "a1"
            // nor "a2" would match and the first check would fail.
            return std::string(a_id) == "a1,a2";
        };
        EXPECT_EQ(info.setArrayAliases("a1,a2"), 0);  // looked up whole
        CaptureLog log;
        EXPECT_EQ(info.setArrayAliases("a1"), 1);
        EXPECT_TRUE(log.contains("Unable to get array info for array with ID:[a1]"));
    }
    {
        // The array file does not exist, so the local store cannot know a1 and the answer is 1.
        ScopedEnv local({{"TRELVO_LOCAL_MODE", ""}, {"KXSNAP_ARRAY_DBFILE", "/nonexistent/arrays"}});
        FakeMMSnapService central;
        EXPECT_EQ(info.setArrayAliases("a1"), 1);
        // The fake is present but must see no call: a miss in the local store does not fall back
        // to the central server.
        EXPECT_TRUE(central.calls().empty());
    }
}
