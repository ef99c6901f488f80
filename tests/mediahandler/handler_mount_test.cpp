/*
 * Runs whole mounts and unmounts of a job through the handler and checks the statuses, folders,
 * engine calls and log lines they leave. newJob fills the fixture's one m_job and returns a
 * reference to it, so a test varies that job and then calls the handler or the interface in front
 * of it. The host comes from the maker set up in the constructor, and its hook plays the mount by
 * setting volume statuses. A second operation on the same job needs restartSteps first. Volumes
 * end at 59 or 58 for a mount done or failed, 79 or 78 for an unmount.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "CRoPath.h"
#include "FakeMMSnapService.h"
#include "KXSOInterface.h"
#include "MountTestSupport.h"
#include "RecordingOSUtil.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace fs = std::filesystem;

namespace {

// A job mount and unmount over the test engine, a recording host and a
// central server of the test's own.
class JobMountTest : public MountTest {
protected:
    JobMountTest()
        : m_maker([this](const OSUtilChoice&) {
              // Counts each host handed out, so a test can prove that none was asked for.
              ++m_osUtilsMade;
              auto* host = new RecordingOSUtil();
              host->onMount = [this](int, SMMetaDataInfo&, std::vector<SMVolumeInfo>& a_volumes,
                                     std::vector<SMSnapInfo>&, std::vector<SMMetaDataInfo>&) {
                  // m_unmountedVolume is read when the hook runs, so a test may set it after
                  // construction. Its default of 0 matches no volume, as a job's volumes are
                  // numbered from 1, and all of them then reach 59.
                  for (SMVolumeInfo& volume : a_volumes)
                      if (volume.getSMVolumeId() != m_unmountedVolume)
                          volume.setMountStatus(59);
                      else  // mounted through a zone: done, but not at 59
                          volume.setRemoteOp(smzroMntFSMountZone);
                  return CRoError::Success();
              };
              return host;
          })
    {
        m_server.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply&) { return true; };
        m_home.store().set("Pellam/", "dHOME", root());
    }

    // A job of a_volumes volumes of a placed test engine, not yet bound.
    SMVolSnapInfo& newJob(int a_volumes = 2)
    {
        m_engineId = placeEngine();
        m_job = jobOf(5, m_engineId, a_volumes);
        m_job.setSnapShotEngineId(m_engineId);
        m_job.setSourceClientId(3);
        m_job.setSnapOpType(SM_OP_MOUNT);
        // These ids go into the generated folder name: tessel 2, arch file 11 and copy 1 give
        // SnapMnt_1_2_11_1_1 for volume 1.
        for (auto volume = m_job.volumeListBegin(); volume != m_job.volumeListEnd(); ++volume) {
            volume->setTesselId(2);
            volume->setArchFileId(11);
            volume->setCopyId(1);
        }
        for (auto snap = m_job.snapListBegin(); snap != m_job.snapListEnd(); ++snap)
            snap->setSnapStatus(12);  // ready for mount
        return m_job;
    }
    int engineCalls(const std::string& a_entry)
    {
        auto entries = testEngineControl("libKxTestEngine").entries();
        return static_cast<int>(std::count(entries.begin(), entries.end(), a_entry));
    }
    void restartSteps()
    {
        // Both fields go back together, so that the next operation on this job starts at the first
        // multi-host step and not where the last one ended.
        m_job.setRemoteOp(static_cast<MMSMRemoteOpType>(0));
        m_job.setRemoteOpStatus(SM_ROS_BEGIN);
    }

    FakeMMSnapService m_server;
    ScopedOSUtilMaker m_maker;
    int m_osUtilsMade = 0;
    int m_unmountedVolume = 0;
    int m_engineId = 0;
};

TEST_F(JobMountTest, MountsIntoFreshFoldersAndTellsTheMonitor)
{
    placeMonitor();
    SMVolSnapInfo& job = newJob(2);
    // The hook marks volume 2 as mounted through a zone and leaves its status alone; the job must
    // still succeed, with that volume at 40.
    m_unmountedVolume = 2;
    EXPECT_TRUE(m_handler->mountVolumes(job)) << logText();
    EXPECT_EQ(engineCalls("mapSnaps"), 1);
    const std::string first = root() + "/SnapVolumeMounts/SnapMnt_1_2_11_1_1";
    EXPECT_EQ(job.volumeListBegin()->getMountPath(), first);
    EXPECT_TRUE(CRoPath::IsDirectory(first.c_str()));
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 59);
    EXPECT_EQ((job.volumeListBegin() + 1)->getMountStatus(), 40);
    // Action 0 goes out for both volumes, action 1 only for the one at 59: counts of 2 and 1.
    EXPECT_EQ(testMonitor().count(0), 2);
    EXPECT_EQ(testMonitor().count(1), 1);
    EXPECT_TRUE(m_log.contains("Request for mountVolumes Succeeded. Status [0]."));
}

TEST_F(JobMountTest, AMissingMonitorIsLoggedAndTheMountGoesOn)
{
    SMVolSnapInfo& job = newJob(1);
    EXPECT_TRUE(m_handler->mountVolumes(job)) << logText();
    EXPECT_TRUE(m_log.contains("Failed to load library '" + monitorPath() + "', error="));
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 59);
}

TEST_F(JobMountTest, ABadUserPathFailsBeforeAnythingIsMapped)
{
    SMVolSnapInfo& job = newJob(1);
    // The flag marks the path as the user's own, so it is checked and not generated.
    job.volumeListBegin()->setMountPathFlag(true);
    job.volumeListBegin()->setMountPath(root() + "/install/snap");
    EXPECT_FALSE(m_handler->mountVolumes(job));
    // The job's status tells which phase failed, its error code tells why.
    EXPECT_EQ(job.getStatus(), 60409);
    EXPECT_EQ(job.getErrorCode(), 60426);
    EXPECT_EQ(engineCalls("mapSnaps"), 0);
    EXPECT_TRUE(m_log.contains("Request for mountVolumes Failed. Status [60409]."));
}

TEST_F(JobMountTest, AFailedMapMarksEveryVolumeFailed)
{
    SMVolSnapInfo& job = newJob(2);
    // A result of 1 makes the engine's map fail. Both volumes must then end at 58, and the first
    // must not keep a path where nothing was mounted.
    testEngineControl("libKxTestEngine").setResult("mapSnaps", 1);
    EXPECT_FALSE(m_handler->mountVolumes(job));
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
        EXPECT_EQ(volume->getMountStatus(), 58);
    EXPECT_EQ(job.volumeListBegin()->getMountPath(), "");
}

TEST_F(JobMountTest, UnmountRemovesTheFoldersThenUnmaps)
{
    SMVolSnapInfo& job = newJob(2);
    ASSERT_TRUE(m_handler->mountVolumes(job));
    // Copied before the unmount, which clears the path on the volume.
    const std::string first = job.volumeListBegin()->getMountPath();
    restartSteps();
    job.setSnapOpType(SM_OP_UNMOUNT);
    EXPECT_TRUE(m_handler->unmountVolumes(job)) << logText();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(engineCalls("unmapSnaps"), 1);
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume) {
        EXPECT_EQ(volume->getMountStatus(), 79);
        EXPECT_EQ(volume->getMountPath(), "");
    }
    EXPECT_TRUE(m_log.contains("Request for unmountVolumes Succeeded. Status [0]."));
}

TEST_F(JobMountTest, AFolderStillMountedKeepsItsDevicesMapped)
{
    // A real mount point that the test need not mount itself, so no root is needed.
    if (!CRoPath::IsMountPoint("/proc"))
        GTEST_SKIP() << "/proc is not a mount point on this host";
    SMVolSnapInfo& job = newJob(2);
    job.setSnapOpType(SM_OP_UNMOUNT);
    job.volumeListBegin()->setMountPath("/proc");
    fs::create_directories(root() + "/second");
    (job.volumeListBegin() + 1)->setMountPath(root() + "/second");
    EXPECT_FALSE(m_handler->unmountVolumes(job)) << logText();
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 78);
    EXPECT_EQ(job.getStatus(), 60410);
    EXPECT_EQ(m_handler->getErrCode(), 60417);
    EXPECT_FALSE(fs::exists(root() + "/second"));  // the others are still cleaned
    // One folder still mounted holds back the unmap for the whole job, not just for its own
    // volume; unmapping would take the device from under a live mount.
    EXPECT_EQ(engineCalls("unmapSnaps"), 0);
}

TEST_F(JobMountTest, AJobWithoutVolumesOrSnapshotsFailsWithThePhaseCode)
{
    // Phase 2 is the mount and 3 the unmount. The empty job borrows a full job's engine record and
    // id, so that it lacks volumes and snapshots but not an engine.
    for (int phase : {2, 3}) {
        SMVolSnapInfo& job = newJob(1);
        SMVolSnapInfo empty;
        empty.setJobId(5);
        empty.addSnapShotEngine(*job.snapEngineListBegin());
        empty.setSnapShotEngineId(m_engineId);
        bool ok = phase == 2 ? m_handler->mountVolumes(empty) : m_handler->unmountVolumes(empty);
        EXPECT_FALSE(ok);
        EXPECT_EQ(empty.getStatus(), phase == 2 ? 60409 : 60410);
    }
}

TEST_F(JobMountTest, UnmountAloneStopsBeforeTheUnmap)
{
    SMVolSnapInfo& job = newJob(2);
    job.setSnapOpType(SM_OP_UNMOUNT);
    // Mode 1 on the first volume alone is enough to skip the unmap for both.
    job.volumeListBegin()->setUnmountMode(1);
    EXPECT_TRUE(m_handler->unmountVolumes(job)) << logText();
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 79);
    EXPECT_TRUE(m_log.contains("Unmount Mode is set as Volume Unmount alone[1] for volume-[1]"));
    EXPECT_EQ(engineCalls("unmapSnaps"), 0);
}

TEST_F(JobMountTest, ASimulatedMountAndUnmountNeverReachTheHost)
{
    // With this setting and a type 38 entry on the job, the statuses move on to 59 and 79 although
    // no host is made and no snapshot is mapped.
    m_home.store().set("~Pellam/", "nKXSnapSimulator", "1");
    SMVolSnapInfo& job = newJob(2);
    job.addMetaData([] {
        SMMetaDataInfo testEnv;
        testEnv.setMetaDataType(38);
        return testEnv;
    }(), true);
    EXPECT_TRUE(m_handler->mountVolumes(job)) << logText();
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
        EXPECT_EQ(volume->getMountStatus(), 59);
    restartSteps();
    job.setSnapOpType(SM_OP_UNMOUNT);
    EXPECT_TRUE(m_handler->unmountVolumes(job)) << logText();
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
        EXPECT_EQ(volume->getMountStatus(), 79);
    EXPECT_EQ(m_osUtilsMade, 0);
    EXPECT_EQ(engineCalls("mapSnaps"), 0);
}

TEST_F(JobMountTest, TheInterfaceStackReachesTheHandlerAndReadsItsErrors)
{
    SMVolSnapInfo& job = newJob(1);
    EvEvent logger(5);
    KXSOInterface front(&logger);
    EXPECT_TRUE(front.mountVolumes(job)) << logText();
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 59);
    EXPECT_TRUE(m_log.contains("In KXSOInterfaceBottom::mountVolumes - Calling RIRISnapHandler::mountVolumes"));

    // The same job is mounted again with a forbidden path, so that the interface has an error to
    // pass up, as a number and as text.
    restartSteps();
    job.volumeListBegin()->setMountPathFlag(true);
    job.volumeListBegin()->setMountPath(root() + "/install/snap");
    EXPECT_FALSE(front.mountVolumes(job));
    std::string text;
    EXPECT_EQ(front.getErrCode(), 60426);
    EXPECT_EQ(front.getErrCodeAndStr(text), 60426);
    EXPECT_FALSE(text.empty());
}

// A persistent test clone is prepared, created and mounted through the
// interface stack: the create takes its snapshot once.
TEST_F(JobMountTest, APersistentTestCloneTakesOneSnapshot)
{
    constexpr int kPersistentCloneEngine = 4;
    // Starts the engine's records afresh, so the snapDevices count below belongs to this test.
    testEngineControl("libKxTestEngine").reset();
    // The same test library under a second engine name; its calls are still recorded under
    // libKxTestEngine, where engineCalls looks.
    m_home.place("libKxTestEngine", "KxCloneEngine");
    m_engines[kPersistentCloneEngine] = engineRecord(kPersistentCloneEngine, "KxCloneEngine");
    SMVolSnapInfo& job = newJob(1);
    SMVolSnapInfo clone = jobOf(5, kPersistentCloneEngine, 1);
    clone.setSnapShotEngineId(kPersistentCloneEngine);
    clone.setSourceClientId(3);
    clone.setSnapOpType(SM_OP_MOUNT);
    clone.setSnapActionFlags(0x800);
    for (auto volume = clone.volumeListBegin(); volume != clone.volumeListEnd(); ++volume) {
        volume->setTesselId(2);
        volume->setArchFileId(11);
        volume->setCopyId(1);
    }
    // job refers to m_job, so this replaces the fixture's whole job. The volumes and snapshots
    // from newJob go with it, and so does the ready status 12 it gave them.
    job = clone;
    EvEvent logger(5);
    KXSOInterface front(&logger);
    front.mountVolumes(job);  // the test engine leaves the snapshots not ready for the mount itself
    EXPECT_TRUE(m_log.contains("Request for createVolumeSnaps Succeeded.")) << logText();
    EXPECT_TRUE(m_log.contains("Calling RIRISnapHandler::mountVolumes"));
    EXPECT_EQ(engineCalls("snapDevices"), 1) << logText();
}

// A host clean-up that adds test-environment entries of its own.
class CleaningOSUtil : public RecordingOSUtil {
public:
    // The count belongs to the test and is held by reference, so it outlasts the host that adds to
    // it.
    explicit CleaningOSUtil(int& a_calls) : m_calls(a_calls) {}
    bool cleanupAppForTestEnv(SMVolSnapInfo& a_job) override
    {
        ++m_calls;
        // Adds entries of the very type that asks for a clean-up, so a loop over the live list
        // would feed itself. From 2 entries the job grows to 66 after one call and 130 after two,
        // yet only two calls may happen.
        for (int i = 0; i < 64; ++i) {
            SMMetaDataInfo meta;
            meta.setMetaDataType(38);
            a_job.addMetaData(meta, true);
        }
        return true;
    }

private:
    int& m_calls;
};

TEST_F(JobMountTest, TestEnvironmentCleanUpRunsOncePerEntryPresentAtTheStart)
{
    int calls = 0;
    // Takes the place of the fixture's maker within this test. It is declared after calls and so
    // destroyed before it, which keeps the captured reference valid.
    ScopedOSUtilMaker maker([&calls](const OSUtilChoice&) -> KXSnapOSUtil* { return new CleaningOSUtil(calls); });
    SMVolSnapInfo& job = newJob(1);
    job.setSnapOpType(SM_OP_UNMOUNT);
    for (int i = 0; i < 2; ++i) {
        SMMetaDataInfo meta;
        meta.setMetaDataType(38);
        job.addMetaData(meta, true);
    }
    EXPECT_TRUE(m_handler->unmountVolumes(job)) << logText();
    EXPECT_EQ(calls, 2);
}

} // namespace
