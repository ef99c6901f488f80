/*
 * Checks the validation that initialize applies to a job before any request is made. The operation
 * type selects a chain of checks, and a type without a chain is accepted unchecked. initialize
 * also binds the job to the client, so a single check can be called afterwards without passing the
 * job again. A failure can show on the volume, on the job and in the client's error code, and
 * these may hold different codes. Most tests start from a job that passes and spoil one detail, so
 * the expected code points to one rule.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CaptureLog.h"
#include "ClientJobs.h"
#include "FakeAppManager.h"
#include "FakeMMSnapService.h"
#include "KXSnapClientAPIInternal.h"
#include "MMS2BaseError.h"

namespace {

// The service is never scripted here, so validation has to reach its verdict without an answer
// from the server. The fake application manager supplies the ids for mount host names.
struct Validation : ::testing::Test {
    FakeMMSnapService service;
    FakeAppManager apps;
    CaptureLog log;
    KXSnapClientAPIInternal client;
};

} // namespace

TEST_F(Validation, EveryChainPassesAValidJob)
{
    // Types 8, 9 and 13 are left out because they have no chain; the next test covers them. Each
    // type gets a fresh job, since validation writes to the record.
    for (int opType : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 14, 15}) {
        SMVolSnapInfo job = validClientJob(3);
        EXPECT_TRUE(client.initialize(opType, "KXSnapClientAPIInternal::test", job)) << opType;
        EXPECT_EQ(job.getStatus(), 0) << opType;
    }
}

TEST_F(Validation, TypesWithoutChainSkipTheRequestLineAndTheChecks)
{
    for (int opType : {8, 9, 13, 16, -1}) {
        SMVolSnapInfo empty;
        // A planted value that reveals whether initialize touched the record: it survives for
        // types without a chain, and becomes MMSM_RO_NONE in the type 2 run below.
        empty.setRemoteOp(MMSM_RO_MAP);
        log.clear();
        EXPECT_TRUE(client.initialize(opType, "name", empty)) << opType;
        EXPECT_FALSE(log.contains("Request for name")) << opType;
        EXPECT_EQ(empty.getRemoteOp(), MMSM_RO_MAP) << opType;
    }
    SMVolSnapInfo job = validClientJob(1);
    job.setRemoteOp(MMSM_RO_MAP);
    EXPECT_TRUE(client.initialize(2, "KXSnapClientAPIInternal::mountVolumes", job));
    EXPECT_TRUE(log.contains("Request for KXSnapClientAPIInternal::mountVolumes - JId [500] TLId [2]."));
    EXPECT_EQ(job.getRemoteOp(), MMSM_RO_NONE);
}

// Type 7 reports its failures through the client alone and leaves the job's status and error at 0,
// while the other types here write both. The same empty job also gets a different code: 60114 for
// type 2, 60120 for type 7.
TEST_F(Validation, JobChecksRecordFullyOrOnTheClientOnly)
{
    struct Case {
        const char* name;
        int opType;
        std::function<void(SMVolSnapInfo&)> spoil;
        int code;
        int jobStatus;  // 0: the job keeps no error
    } cases[] = {
        {"no volumes", 2, [](SMVolSnapInfo& j) { j = SMVolSnapInfo(); j.setJobId(500); }, 60114, -1},
        {"no snaps on recon", 7, [](SMVolSnapInfo& j) { SMVolSnapInfo e; e.setJobId(500); j = e; }, 60120, 0},
        {"engine id 0", 5, [](SMVolSnapInfo& j) { j.setSnapShotEngineId(0); }, 60117, -1},
        {"op mode 5", 1, [](SMVolSnapInfo& j) { j.setOpMode(static_cast<SMOpMode>(5)); }, 60111, -1},
        {"op source 4 on recon", 7, [](SMVolSnapInfo& j) { j.setOpSource(4); }, 60110, 0},
        {"recon without source client", 7, [](SMVolSnapInfo& j) { j.setSourceClientId(0); }, 60106, 0},
    };
    for (const Case& c : cases) {
        SMVolSnapInfo job = validClientJob(2);
        c.spoil(job);
        EXPECT_FALSE(client.initialize(c.opType, "x", job)) << c.name;
        EXPECT_EQ(client.getErrCode(), c.code) << c.name;
        EXPECT_EQ(job.getStatus(), c.jobStatus) << c.name;
        EXPECT_EQ(job.getErrorCode(), c.jobStatus ? c.code : 0) << c.name;
    }
}

TEST_F(Validation, SingleJobChecksOutsideTheChains)
{
    SMVolSnapInfo job = validClientJob(1);
    // Type 99 has no chain, so this just binds the job and leaves the check to the explicit call
    // that follows.
    client.initialize(99, "x", job);
    EXPECT_TRUE(client.checkJobId());
    SMVolSnapInfo none;
    // kNoJob is an accepted job id, whereas plain 0 is rejected with 60103.
    none.setJobId(KXSnapClientAPIInternal::kNoJob);
    client.initialize(99, "x", none);
    EXPECT_TRUE(client.checkJobId());
    none.setJobId(0);
    client.initialize(99, "x", none);
    EXPECT_FALSE(client.checkJobId());
    EXPECT_EQ(client.getErrCode(), 60103);

    job.setCopyParamType(SM_COPY_PARAM_COPYID);
    job.setCopyParam(0);
    client.initialize(99, "x", job);
    EXPECT_FALSE(client.checkCopyDetails());
    EXPECT_EQ(client.getErrCode(), 60107);
    // The bound job is edited in place and checked again without a new initialize. A precedence of
    // 0 is valid, although a copy id of 0 was just refused.
    job.setCopyParamType(SM_COPY_PARAM_PRECEDENCE);
    job.setCopyParam(0);
    EXPECT_TRUE(client.checkCopyDetails());
    job.setCopyParamType(SM_COPY_PARAM_NONE);
    EXPECT_FALSE(client.checkCopyDetails());
    EXPECT_EQ(client.getErrCode(), 60109);
    EXPECT_EQ(job.getStatus(), -1);
}

TEST_F(Validation, PerVolumeChecksMarkEveryFailingVolumeThenFailOnce)
{
    SMVolSnapInfo job = validClientJob(2);
    job.findVolume(2)->setSourcePath("");
    EXPECT_FALSE(client.initialize(5, "x", job));
    EXPECT_EQ(job.findVolume(2)->getStatus(), -1);
    EXPECT_EQ(job.findVolume(2)->getErrorCode(), 60119);
    EXPECT_EQ(job.findVolume(1)->getStatus(), 0);
    // Status -2 means that some volumes failed, here one of two, and the healthy volume keeps
    // status 0.
    EXPECT_EQ(job.getStatus(), -2);
    EXPECT_EQ(job.getErrorCode(), 60119);
    EXPECT_TRUE(log.contains("Invalid SourcePath set for [1] volumes."));

    // When all volumes fail, the job status is -1 instead of -2.
    SMVolSnapInfo all = validClientJob(2);
    for (auto it = all.volumeListBegin(); it != all.volumeListEnd(); ++it)
        it->setArchFileId(0);
    EXPECT_FALSE(client.initialize(6, "x", all));
    EXPECT_EQ(all.getStatus(), -1);
    EXPECT_EQ(all.getErrorCode(), 60105);
}

TEST_F(Validation, VolumeIdZeroFailsNegativePasses)
{
    SMVolSnapInfo job = validClientJob(2);
    // Only 0 counts as a missing volume id, so -4 passes. It stays in the job for the second run,
    // where the logged [0] shows that the other volume caused the failure.
    job.volumeListBegin()->setSMVolumeId(-4);
    EXPECT_TRUE(client.initialize(1, "x", job));
    (job.volumeListBegin() + 1)->setSMVolumeId(0);
    EXPECT_FALSE(client.initialize(1, "x", job));
    EXPECT_EQ(client.getErrCode(), 60125);
    EXPECT_TRUE(log.contains("Invalid VolumeId [0]. Err [60125:"));
}

TEST_F(Validation, MixedSourceClientsNeedTheEngineCapability)
{
    SMVolSnapInfo job = validClientJob(3);
    job.findVolume(2)->setSourceClientId(8);
    // This capability lets an engine take volumes from different source clients, here 3 and 8, but
    // type 5 refuses the mix even with it.
    job.snapEngineListBegin()->setCapabilitiesEx(0x10000000);
    EXPECT_TRUE(client.initialize(10, "x", job));
    EXPECT_FALSE(client.initialize(5, "x", job));  // only remote prepare and create may mix
    EXPECT_EQ(job.findVolume(2)->getErrorCode(), 60128);
    // The odd volume is marked 60128, while the job and the client carry the general source client
    // code 60106.
    EXPECT_EQ(job.getErrorCode(), 60106);
    EXPECT_EQ(client.getErrCode(), 60106);

    job.snapEngineListBegin()->setCapabilitiesEx(0);
    EXPECT_FALSE(client.initialize(10, "x", job));
    EXPECT_TRUE(log.contains("Multiple SourceClientIds - SourceClientId[3-8] for Volume [2]"));
}

TEST_F(Validation, MixedSourceClientsWithoutAnyEngineAreRefused)
{
    SMVolSnapInfo job;
    job.setJobId(500);
    SMVolSnapInfo full = validClientJob(2);
    full.findVolume(2)->setSourceClientId(8);
    // Copies only the volumes into a new record, because the helper's job comes with an engine.
    // With no engine to vouch for the capability, even type 10 must refuse the mix.
    for (auto it = full.volumeListBegin(); it != full.volumeListEnd(); ++it)
        job.addVolume(*it, false);
    client.initialize(99, "x", job);
    EXPECT_FALSE(client.checkSourceClientIdInSMVolumeInfo(10));
    EXPECT_EQ(job.findVolume(2)->getErrorCode(), 60128);
}

TEST_F(Validation, ZoningMustBeAllOrNothing)
{
    SMVolSnapInfo job = validClientJob(2);
    // Volume 1 is fully zoned and volume 2 not at all, so volume 2 gets the blame. The job records
    // 60131, but the client reports the volume's code, 60136.
    job.findVolume(1)->setVmHostId(4);
    job.findVolume(1)->setRemoteOp(MMSM_RO_MAP);
    EXPECT_FALSE(client.initialize(6, "x", job));
    EXPECT_EQ(job.findVolume(2)->getErrorCode(), 60136);
    EXPECT_EQ(job.getStatus(), -2);
    EXPECT_EQ(job.getErrorCode(), 60131);
    EXPECT_EQ(client.getErrCode(), 60136);

    SMVolSnapInfo zoned = validClientJob(1);
    // A VM host without a remote operation is incomplete zoning. As the only volume fails, the
    // status is -1 rather than -2.
    zoned.findVolume(1)->setVmHostId(4);
    EXPECT_FALSE(client.initialize(6, "x", zoned));
    EXPECT_TRUE(log.contains("Invalid Remote Op [0000] for Volume [1]."));
    EXPECT_EQ(zoned.getStatus(), -1);
}

TEST_F(Validation, MountHostNameIsResolvedAndFillsMissingIds)
{
    apps.clientIdsByName["proxy1"] = {0, 7, ""};
    SMVolSnapInfo job = validClientJob(2);
    job.setMountHostName("proxy1");
    job.findVolume(1)->setMountHostId(0);
    EXPECT_TRUE(client.initialize(2, "x", job));
    EXPECT_EQ(job.findVolume(1)->getMountHostId(), 7);

    SMVolSnapInfo other = validClientJob(3);
    other.setMountHostName("proxy1");
    // The name resolves to 7, so a volume that asks for 9 contradicts it and is refused. With
    // action flag 0x80 set, the same job passes despite the difference.
    other.findVolume(3)->setMountHostId(9);
    EXPECT_FALSE(client.initialize(3, "x", other));
    EXPECT_EQ(other.findVolume(3)->getErrorCode(), 60126);
    other.setSnapActionFlags(0x80);
    EXPECT_TRUE(client.initialize(3, "x", other));

    // An unknown name is an error of the job, not of its volumes: the volume keeps host id 0 and
    // status 0.
    SMVolSnapInfo unknown = validClientJob(1);
    unknown.setMountHostName("nowhere");
    unknown.findVolume(1)->setMountHostId(0);
    EXPECT_FALSE(client.initialize(2, "x", unknown));
    EXPECT_EQ(unknown.getStatus(), -1);
    EXPECT_EQ(unknown.getErrorCode(), 60126);
    EXPECT_EQ(unknown.findVolume(1)->getMountHostId(), 0);
    EXPECT_EQ(unknown.findVolume(1)->getStatus(), 0);

    // With neither a name nor a host id there is nothing to mount on, so validation fails.
    SMVolSnapInfo noName = validClientJob(1);
    noName.findVolume(1)->setMountHostId(0);
    EXPECT_FALSE(client.initialize(2, "x", noName));
}
