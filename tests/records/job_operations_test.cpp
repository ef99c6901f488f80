/*
 * Runs job-wide operations of SMVolSnapInfo on one small fixture and checks the lists, links and
 * values that result. Each test builds its own job with twoVolumeJob(), so the tests share no
 * state, and most numbers they expect come from that fixture. Where snapshots are split, merged or
 * filtered, isDataValidForDB() then confirms that no link or metadata entry points at a snapshot
 * the job no longer has.
 */
#include <gtest/gtest.h>

#include "MMMsgSnapWrapper.h"
#include "SMVolSnapInfo.h"

namespace {

// A job of two volumes (ids 1, 2), each with one snapshot (10, 20) on its
// own control host (100, 200), linked by maps.
SMVolSnapInfo twoVolumeJob()
{
    SMVolSnapInfo job;
    job.setSnapShotEngineId(3);
    for (int i = 1; i <= 2; ++i) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(i);
        volume.setAppTypeId(29);
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(i * 10);
        snap.setControlHostId(i * 100);
        // Volume 1's snapshot gets engine 41 and volume 2's gets 42, both different from the job's
        // own 3, so a test can tell which one a look-up answered with.
        snap.setSnapShotEngineId(40 + i);
        snap.setSnapSourceDevice("/dev/sd" + std::string(1, static_cast<char>('a' + i)));
        job.addSnap(snap, false);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(i);
        map.setSMSnapId(i * 10);
        job.addVolSnapMap(map, true);
        SMControlHostInfo host;
        host.setControlHostId(i * 100);
        host.setSMArrayId("array" + std::to_string(i));
        job.addControlHost(host);
    }
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(41);
    engine.setSnapEngineName("first engine");
    job.addSnapShotEngine(engine);
    return job;
}

std::vector<int> snapIds(const SMVolSnapInfo& a_job)
{
    std::vector<int> ids;
    for (auto it = a_job.snapListBegin(); it != a_job.snapListEnd(); ++it)
        ids.push_back(it->getSMSnapId());
    return ids;
}

}  // namespace

TEST(JobOperations, RecoverySnapshotCloneSplitAndMerge)
{
    SMVolSnapInfo job = twoVolumeJob();
    // Taken before the clones exist, so it names only the originals 10 and 20.
    const std::vector<int> base = snapIds(job);
    SMMetaDataInfo snapNote;
    snapNote.setRefType(2);
    snapNote.setRefId(20);
    job.addMetaData(snapNote, true);
    SMMetaDataInfo volumeNote;
    volumeNote.setRefType(1);
    volumeNote.setRefId(1);
    job.addMetaData(volumeNote, true);
    job.cloneSnapEntries();
    // Clones are appended in the order of their originals and numbered downwards from -1, apart
    // from the positive ids: -1 copies 10 and -2 copies 20.
    EXPECT_EQ(snapIds(job), (std::vector<int>{10, 20, -1, -2}));
    EXPECT_EQ(job.findSnap(-2)->getSnapSourceDevice(), "/dev/sdc");

    SMVolSnapInfo split;
    split.reset(0);
    job.moveSnapEntries(base, split);
    EXPECT_EQ(snapIds(job), (std::vector<int>{-1, -2}));
    EXPECT_EQ(snapIds(split), base);
    EXPECT_EQ(job.findSnap(10), nullptr);
    // Each part keeps the links and metadata of its own snapshots.
    EXPECT_EQ(job.numOfVolSnapMap(), 2);
    EXPECT_EQ(split.numOfVolSnapMap(), 2);
    EXPECT_EQ(std::as_const(job).findVolSnapMapOfSnap(-2)->getSMVolumeId(), 2);
    EXPECT_EQ(split.numOfMetaData(), 1);
    // Would fail if a map to 10 or 20 had stayed behind here without its snapshot.
    EXPECT_TRUE(job.isDataValidForDB()) << job.getErrorString();

    job.mergeFrom(split);
    job.mergeFrom(split);   // nothing twice
    // Merged entries go behind those already there, so the clones now come first. The counts below
    // add up the two parts: 2 + 2 maps and 1 + 1 metadata entries.
    EXPECT_EQ(snapIds(job), (std::vector<int>{-1, -2, 10, 20}));
    EXPECT_EQ(job.numOfVolSnapMap(), 4);
    EXPECT_EQ(job.numOfMetaData(), 2);
    EXPECT_TRUE(job.isDataValidForDB()) << job.getErrorString();
}

TEST(JobOperations, SecondaryArrayClonesAreLinkedToTheirVolumes)
{
    SMVolSnapInfo job = twoVolumeJob();
    EXPECT_EQ(job.cloneSnapEntriesForSecondaryArray("", "backend"), 0);
    ASSERT_EQ(job.numOfSnap(), 4);
    std::vector<SMSnapInfo> snaps;
    job.GetSnapInfoListByVolumeId(2, snaps);
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps[0].getSMSnapId(), 20);
    // This clone takes an id above 20, not a negative one as cloneSnapEntries() gives; the exact
    // number is left open.
    EXPECT_GT(snaps[1].getSMSnapId(), 20);
    EXPECT_EQ(snaps[1].getBackendArrayName(), "backend");
    EXPECT_TRUE(job.isDataValidForDB());
}

TEST(JobOperations, MetroFilterDropsSecondaryActiveSnapshots)
{
    SMVolSnapInfo job = twoVolumeJob();
    // Volume 1 also has a snapshot on control host 300, the secondary of 100.
    SMSnapInfo secondary;
    secondary.setSMSnapId(30);
    secondary.setControlHostId(300);
    job.addSnap(secondary, false);
    SMVolSnapMapInfo map;
    map.setSMVolumeId(1);
    map.setSMSnapId(30);
    job.addVolSnapMap(map, true);

    // Each key is a control host and its list holds that host's secondaries. Host 300 is listed
    // under 100, so snapshot 30 goes; 200 has none and keeps snapshot 20.
    EXPECT_TRUE(job.filterSnapsForMetroConfig(true, {{100, {300}}, {200, {}}}));
    EXPECT_EQ(snapIds(job), (std::vector<int>{10, 20}));
    // Three maps went in; the one to snapshot 30 has to go with it, or the check below would find
    // a dangling link.
    EXPECT_EQ(job.numOfVolSnapMap(), 2);
    EXPECT_TRUE(job.isDataValidForDB());
}

TEST(JobOperations, DataValidForDatabase)
{
    SMVolSnapInfo job = twoVolumeJob();
    EXPECT_TRUE(job.isDataValidForDB());
    EXPECT_EQ(job.getErrorCode(), 0);

    SMVolSnapMapInfo dangling;
    dangling.setSMVolumeId(1);
    dangling.setSMSnapId(99);
    job.addVolSnapMap(dangling, true);
    EXPECT_FALSE(job.isDataValidForDB());
    EXPECT_EQ(job.getErrorCode(), -1);
    EXPECT_NE(job.getErrorString().find("99"), std::string::npos);

    // A new job is needed: the first one already fails because of its map and would hide whether
    // metadata references are checked.
    SMVolSnapInfo orphan = twoVolumeJob();
    SMMetaDataInfo entry;
    entry.setRefType(2);
    entry.setRefId(77);
    orphan.addMetaData(entry, true);
    EXPECT_FALSE(orphan.isDataValidForDB());
}

TEST(JobOperations, PerVolumeValues)
{
    SMVolSnapInfo job = twoVolumeJob();
    EXPECT_EQ(job.getSnapEngineIdForVolume(1), 41);
    EXPECT_EQ(job.getSnapEngineIdForVolume(9), 3);   // no snapshot: the job's engine
    EXPECT_EQ(job.getSnapEngineNameForVolume(1), "first engine");
    // Volume 2's snapshot has engine 42, for which the fixture adds no engine record, so the name
    // is empty.
    EXPECT_EQ(job.getSnapEngineNameForVolume(2), "");
    EXPECT_EQ(job.getArrayNameForVolume(2), "array2");
    EXPECT_EQ(job.getSnapOpStatusForVolume(1), 1);
    job.findVolume(1)->setErrorCode(60410);
    EXPECT_EQ(job.getSnapOpStatusForVolume(1), 0);
    EXPECT_EQ(job.getSnapOpStatusForVolume(9), 0);
    EXPECT_EQ(job.getAppTypeId(), 29);   // from the first volume
    job.setAppTypeId(106);
    EXPECT_EQ(job.getAppTypeId(), 106);
    EXPECT_EQ(job.getControlHostId(), 100);
}

TEST(JobOperations, ArrayConfigValuesByControlHost)
{
    SMVolSnapInfo job = twoVolumeJob();
    // Values are stored per control host, named by the last argument: sPool goes to host 200 and
    // nRetries to host 100.
    EXPECT_TRUE(job.updateArrayConfigValueStr(0, "sPool", "gold", 0, 200));
    EXPECT_TRUE(job.updateArrayConfigValueInt(0, "nRetries", 7, 0, 100));

    std::string text;
    EXPECT_TRUE(job.getArrayConfigValueStr(20, "sPool", text, 0));   // through snapshot 20's host
    EXPECT_EQ(text, "gold");
    EXPECT_FALSE(job.getArrayConfigValueStr(10, "sPool", text, 0));
    int number = 0;
    EXPECT_TRUE(job.getArrayConfigValueInt(0, "nRetries", number, 100));
    EXPECT_EQ(number, 7);
    long wide = 0;
    // 2^33 is too wide for an int: the long getter returns it whole, while the int getter still
    // succeeds and answers with the largest int.
    EXPECT_TRUE(job.updateArrayConfigValueStr(0, "nBig", "8589934592", 0, 100));
    EXPECT_TRUE(job.getArrayConfigValueLong(0, "nBig", wide, 100));
    EXPECT_EQ(wide, 8589934592L);
    EXPECT_TRUE(job.getArrayConfigValueInt(0, "nBig", number, 100));
    EXPECT_EQ(number, 2147483647);

    std::vector<std::string> list;
    EXPECT_FALSE(job.getArrayConfigValueList(0, "lHosts", list, 100));
    job.updateArrayConfigValueList(0, "lHosts", {"a", "b"}, 0, 100);
    EXPECT_TRUE(job.getArrayConfigValueList(0, "lHosts", list, 100));
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

TEST(JobOperations, EngineSupportAndRequestKinds)
{
    SMVolSnapInfo job = twoVolumeJob();
    EXPECT_EQ(job.checkMultiStorageEngineSupport(), 0);
    job.snapEngineListBegin()->setCapabilitiesEx(0x200000000L);
    EXPECT_EQ(job.checkMultiStorageEngineSupport(), 1);

    // The test covers the two ends: neither the operation type nor the request entry is set now,
    // and both are at the second call.
    EXPECT_FALSE(job.IsPRDMProxyExecuteReq());
    job.setSnapOpType(SM_OP_EXECUTE);
    SMMetaDataInfo request;
    request.setRefType(2);
    request.setRefId(10);
    request.setMetaDataType(61);
    request.setMetaData("1000");
    job.addMetaData(request, true);
    EXPECT_TRUE(job.IsPRDMProxyExecuteReq());

    std::string text;
    EXPECT_EQ(job.getSnapOpTypeStr(text), "SM_OP_EXECUTE");
    job.setSnapOpType(77);
    EXPECT_EQ(job.getSnapOpTypeStr(text), "77");
}

TEST(JobOperations, TransferFormRoundTrip)
{
    SMVolSnapInfo job = twoVolumeJob();
    job.setJobId(42);
    job.setRequestId(8);
    job.setRemoteOp(MMSM_RO_MOUNT);
    job.setMountHostName("proxy1");
    job.controlHostListBegin()->setSMHostPassword("cipher");

    MM_SMVolSnapInfo xdr = {};
    job.fillXDRStruct(xdr);
    EXPECT_EQ(xdr.numOfVolume, 2);
    EXPECT_EQ(xdr.numOfSnap, 2);
    EXPECT_EQ(xdr.JobId, 42);
    EXPECT_EQ(xdr.RequestId, 8);

    SMVolSnapInfo back;
    // The job sent has an empty error string, so the assignment must clear this text and not skip
    // an empty field.
    back.setErrorString("stale");
    back = xdr;
    // Freed before the checks so that they prove back holds copies of its own; a pointer kept into
    // xdr would dangle by now.
    MMMsgSnapWrapper::freeXDRStruct(xdr);
    EXPECT_EQ(xdr.Text, nullptr);
    EXPECT_EQ(back.getJobId(), 42);
    EXPECT_EQ(back.getErrorString(), "");
    EXPECT_EQ(back.getRemoteOp(), MMSM_RO_MOUNT);
    EXPECT_EQ(back.getMountHostName(), "proxy1");
    EXPECT_EQ(snapIds(back), (std::vector<int>{10, 20}));
    EXPECT_EQ(back.controlHostListBegin()->getSMHostPassword(), "cipher");
}

TEST(JobOperations, ReplicationCloneAndVirtualServerVolumes)
{
    SMVolSnapInfo job = twoVolumeJob();
    SMVolSnapInfo target;
    // The copy id 5 reaches both the target job and its first volume, while the source's volume
    // keeps 0.
    job.cloneForReplication(target, 5);
    EXPECT_EQ(target.getCopyParam(), 5);
    EXPECT_EQ(target.getCopyParamType(), SM_COPY_PARAM_COPYID);
    EXPECT_EQ(target.volumeListBegin()->getCopyId(), 5);
    EXPECT_EQ(job.volumeListBegin()->getCopyId(), 0);

    SMVSAVolumeInfo a, b;
    a.SetArchiveFileId(1);
    b.SetArchiveFileId(2);
    b.SetGroupId(4);
    job.addVSAVolumeInfo(a);
    job.addVSAVolumeInfo(b);
    std::vector<SMVSAVolumeInfo> list;
    EXPECT_EQ(job.getVSAVolumeInfoList(2, list, VSA_VOLINFO_BY_ARCHFILE), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].GetGroupId(), 4);
    // The list still holds one entry here; a size of 2 and not 3 shows that the call replaces the
    // content.
    job.getVSAVolumeInfoList(0, list, VSA_VOLINFO_ALL);
    EXPECT_EQ(list.size(), 2u);
}
