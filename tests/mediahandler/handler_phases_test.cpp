/*
 * Drives the snapshot handler through whole phases such as prepare, create, delete, revert and
 * reconcile, and through some of their inner steps. A test builds a job with makePhaseJob, scripts
 * the engine plug-in through setResult or setHandler and the host steps through m_host, runs an
 * operation, then reads the outcome from the job, the handler, the log and the recorded calls. The
 * whole-phase operations take the job as an argument; inner steps such as revertFiles or mapSnaps
 * work on the job bound by an earlier initialize. The host script keeps its answers and calls
 * until it is assigned anew, so tests with several rounds reset it where the recorded calls
 * matter.
 */
#include <gtest/gtest.h>

#include "FXErrorUtil.h"
#include "FakeCommandRunner.h"
#include "HandlerPhaseSupport.h"
#include "LocalStatus.h"
#include "platform/identity/HostName.h"

namespace {

// The text goes in as the argument of a "%s" format, so a percent sign in it is not read as a
// conversion.
CRoError failure(int a_code, const char* a_text)
{
    return FXErrorUtil::ErrorMM(FXCodeLocation("test", "host", 1), a_code, "%s", a_text);
}

TEST_F(PhaseTest, PrepareRunsTheEngineAndClosesWithItsLine)
{
    SMVolSnapInfo& job = makePhaseJob();
    EXPECT_TRUE(m_handler->prepareVolumeSnaps(job));
    EXPECT_EQ(engineCalls("prepareDevices"), 1);
    EXPECT_EQ(levelOf(m_log, "Request for prepareVolumeSnaps Succeeded. Status [0]."), 0);
    EXPECT_EQ(m_handler->volSnapInfo(), nullptr);  // the record is the caller's again
}

TEST_F(PhaseTest, AFailedPrepareMarksEveryVolume18)
{
    SMVolSnapInfo& job = makePhaseJob();
    // A plug-in result of 1 becomes status 60500 on the job. The phase then adds its own error
    // code, 60407, without replacing that status, and the closing line prints the status.
    engine().setResult("prepareDevices", 1);
    EXPECT_FALSE(m_handler->prepareVolumeSnaps(job));
    EXPECT_EQ(mountStatuses(), (std::vector<int>{18, 18}));
    EXPECT_EQ(job.getStatus(), 60500);  // the engine's, recorded first
    EXPECT_EQ(job.getErrorCode(), 60407);
    EXPECT_TRUE(m_log.contains("Request for prepareVolumeSnaps Failed. Status [60500]."));
}

TEST_F(PhaseTest, AnInitialisationFailureStillDumpsAndCloses)
{
    SMVolSnapInfo& job = makePhaseJob();
    // A job id of 0 makes the initialisation fail, so the phase ends before any engine entry is
    // reached.
    job.setJobId(0);
    // Switches on the dump of the job for the prepare phase; it has to be written on the early
    // failure path too.
    m_home.store().set("~EventManager/", "SM_DumpVolSnap_KXSH_PREPARE", "1");
    EXPECT_FALSE(m_handler->prepareVolumeSnaps(job));
    EXPECT_EQ(engine().entries().size(), 0u);
    EXPECT_TRUE(m_log.contains("SMVolSnapInfo Dump - <<["));
    // No engine has recorded a status here, so the closing line shows the phase's 60407 instead of
    // the 60500 of an engine failure.
    EXPECT_TRUE(m_log.contains("Request for prepareVolumeSnaps Failed. Status [60407]."));
}

TEST_F(PhaseTest, ACreateWhoseSuspendFailsTakesNoSnapshot)
{
    SMVolSnapInfo& job = makePhaseJob();
    // The platform's code 5 and its text do not reach the job's error fields; the job gets 60432
    // and a fixed text.
    m_host.suspend = failure(5, "frozen");
    EXPECT_FALSE(m_handler->createVolumeSnaps(job));
    EXPECT_EQ(engineCalls("snapDevices"), 0);
    // A suspension that failed has nothing to undo, so no resume may follow it.
    EXPECT_EQ(m_host.count("resumeWrites"), 0);
    EXPECT_EQ(job.getErrorCode(), 60432);
    EXPECT_EQ(job.getErrorString(), "Suspending writes for filesystem failed.");
    EXPECT_EQ(job.getStatus(), 60432);  // the status carries the failure too
    EXPECT_TRUE(m_log.contains("Request for createVolumeSnaps Failed. Status [60432]."));
}

TEST_F(PhaseTest, ACreateResumesWritesAfterTheSnapshot)
{
    // snapResult is what the plug-in returns, 0 for success; mountStatus is what the first volume
    // must carry after the phase.
    struct Case {
        int snapResult;
        bool resumeFails;
        bool ok;
        int errorCode;
        int mountStatus;
    };
    // In the last row both steps fail: the engine's failure gives 60408 and mount status 38, and
    // the later resume failure must not turn the code into 60431. In the middle row the resume is
    // the sole failure, so it decides the result, but the volume is not marked.
    const Case kCases[] = {
        {0, false, true, 0, 0},
        {0, true, false, 60431, 0},   // a good snapshot whose resume fails
        {1, true, false, 60408, 38},  // a failed snapshot: the resume is only logged
    };
    for (const Case& c : kCases) {
        // Without this reset the recorded calls of earlier rounds would add up and the comparison
        // with one suspend and one resume would fail.
        m_host = HostScript();
        SMVolSnapInfo& job = makePhaseJob();
        engine().setResult("snapDevices", c.snapResult);
        if (c.resumeFails)
            m_host.resume = failure(6, "thawed");
        EXPECT_EQ(m_handler->createVolumeSnaps(job), c.ok) << c.snapResult << c.resumeFails;
        // The resume is expected in all three rows, also after a failed snapshot, since the writes
        // were suspended and would otherwise stay so.
        EXPECT_EQ(m_host.calls, (std::vector<std::string>{"suspendWrites", "resumeWrites"}));
        EXPECT_EQ(job.getErrorCode(), c.errorCode) << c.snapResult << c.resumeFails;
        EXPECT_EQ(mountStatuses()[0], c.mountStatus);
    }
    EXPECT_TRUE(m_log.contains("Resuming writes for filesystem failed."));
}

// An exception from a host step must not leave the phase. It is logged with its text, and the
// phase's own code, 60408 for create and 60411 for delete, becomes the status.
TEST_F(PhaseTest, WhatAHostStepThrowsBecomesThePhasesFailure)
{
    SMVolSnapInfo& job = makePhaseJob();
    m_host.throws["suspendWrites"] = true;
    // The dump is asked for here as well, to show that the exception path does not skip it.
    m_home.store().set("~EventManager/", "SM_DumpVolSnap_KXSH_CREATE", "1");
    EXPECT_FALSE(m_handler->createVolumeSnaps(job));
    EXPECT_TRUE(m_log.contains("SMVolSnapInfo Dump - <<["));
    EXPECT_EQ(job.getStatus(), 60408);
    EXPECT_EQ(job.getErrorCode(), 60408);
    EXPECT_EQ(m_handler->getErrCode(), 60408);
    EXPECT_TRUE(m_log.contains("Unhandled exception [suspendWrites threw]."));
    EXPECT_TRUE(m_log.contains("Request for createVolumeSnaps Failed. Status [60408]."));

    SMVolSnapInfo& second = makePhaseJob();
    // Assigning the whole map also drops the suspendWrites entry, so prepareDelete is the one step
    // that throws now.
    m_host.throws = {{"prepareDelete", true}};
    EXPECT_FALSE(m_handler->deleteVolumeSnaps(second));
    EXPECT_EQ(second.getStatus(), 60411);
    EXPECT_TRUE(m_log.contains("Request for deleteVolumeSnaps Failed. Status [60411]."));
}

TEST_F(PhaseTest, WhatAnEnginePlugInThrowsBecomesThePhasesFailure)
{
    SMVolSnapInfo& job = makePhaseJob();
    // The plug-in throws instead of returning a result, so no engine status is recorded and the
    // phase's 60408 fills the empty status.
    engine().setHandler("snapDevices", [](TestEngineCall&) -> int { throw std::runtime_error("plug-in threw"); });
    EXPECT_FALSE(m_handler->createVolumeSnaps(job));
    EXPECT_EQ(job.getStatus(), 60408);
    EXPECT_TRUE(m_log.contains("Request for createVolumeSnaps Failed. Status [60408]."));
}

// A status the job already carries when something throws stays; the phase's
// code goes to the handler and to the job's empty error.
TEST_F(PhaseTest, AnExceptionKeepsAStatusAlreadyOnTheJob)
{
    SMVolSnapInfo& job = makePhaseJob();
    // The status is set before the throw, so it is already 60501 when the phase handles the
    // exception. A handler that wrote its code without looking would leave 60408 there.
    engine().setHandler("snapDevices", [&job](TestEngineCall&) -> int {
        job.setStatus(60501);
        throw std::runtime_error("plug-in threw");
    });
    EXPECT_FALSE(m_handler->createVolumeSnaps(job));
    EXPECT_EQ(job.getStatus(), 60501);
    EXPECT_EQ(job.getErrorCode(), 60408);
    EXPECT_EQ(m_handler->getErrCode(), 60408);
}

TEST_F(PhaseTest, ADeleteThatSucceedsClearsTheLocalStatusOfItsVolumesAndSnapshots)
{
    SMVolSnapInfo& job = makePhaseJob();
    // dHOME is set to the test's home directory before the local status store is created and used.
    m_home.store().set("Pellam/", "dHOME", m_home.home());
    KXSO::LocalStatus store;
    // Nonzero values are stored for volume 1 and snapshot 2, so that a 0 read back later shows the
    // delete has cleared them.
    ASSERT_TRUE(store.set(KXSO::LocalStatus::ITEM_VOLUME, 1, 3));
    ASSERT_TRUE(store.set(KXSO::LocalStatus::ITEM_SNAP, 2, 4));
    EXPECT_TRUE(m_handler->deleteVolumeSnaps(job));
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"prepareDelete", "finishDelete"}));
    EXPECT_EQ(engineCalls("deleteSnaps"), 1);
    EXPECT_EQ(mountStatuses(), (std::vector<int>{99, 99}));
    EXPECT_EQ(store.get(KXSO::LocalStatus::ITEM_VOLUME, 1), 0);
    EXPECT_EQ(store.get(KXSO::LocalStatus::ITEM_SNAP, 2), 0);
}

TEST_F(PhaseTest, ADeleteWhoseHostPreparationFailsCallsNoEngine)
{
    SMVolSnapInfo& job = makePhaseJob();
    m_home.store().set("Pellam/", "dHOME", m_home.home());
    KXSO::LocalStatus store;
    ASSERT_TRUE(store.set(KXSO::LocalStatus::ITEM_VOLUME, 1, 3));
    // The host step answers false here rather than throwing, which is the ordinary way for it to
    // fail.
    m_host.results["prepareDelete"] = false;
    EXPECT_FALSE(m_handler->deleteVolumeSnaps(job));
    EXPECT_EQ(engineCalls("deleteSnaps"), 0);
    // The finishing step runs although the preparation failed and the engine was left out.
    EXPECT_EQ(m_host.count("finishDelete"), 1);
    EXPECT_EQ(mountStatuses(), (std::vector<int>{99, 99}));  // no snapshot failed
    EXPECT_EQ(job.getStatus(), 60411);
    // The stored value survives, because local status is cleared after a successful delete and not
    // on this path.
    EXPECT_EQ(store.get(KXSO::LocalStatus::ITEM_VOLUME, 1), 3);
}

// The volume road wraps the engine's revertSnaps in two host steps and marks the volumes 89. The
// file road calls the plug-in's fileRevert instead and uses neither host step.
TEST_F(PhaseTest, ARevertTakesTheVolumeOrTheFileRoad)
{
    SMVolSnapInfo& job = makePhaseJob();
    EXPECT_TRUE(m_handler->revertVolumeSnaps(job));
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"prepareRevert", "finishRevert"}));
    EXPECT_EQ(engineCalls("revertSnaps"), 1);
    EXPECT_EQ(mountStatuses(), (std::vector<int>{89, 89}));

    m_host = HostScript();
    SMVolSnapInfo& files = makePhaseJob(1);  // the plug-in reverts files of one snapshot
    files.setSnapActionFlags(0x20000);
    engine().setVersion(1, 1, 0);  // the first version with file revert
    SMMetaDataInfo list;
    list.setMetaDataType(36);
    // An entry has the form path::result and ends with ||; both results start as 0 and are filled
    // in by the revert.
    list.setMetaData("/a::0||/b::0||");
    files.addMetaData(list, true);
    // The results differ by position, 7 for the first text and 8 for the second, so the list read
    // back shows that each path received its own result and not its neighbour's.
    engine().setHandler("fileRevert", [](TestEngineCall& a_call) {
        for (size_t i = 0; i < a_call.texts.size(); ++i)
            a_call.results[i] = static_cast<int>(i) + 7;
        return 0;
    });
    EXPECT_TRUE(m_handler->revertVolumeSnaps(files));
    EXPECT_EQ(engineCalls("revertSnaps"), 0);
    EXPECT_TRUE(m_host.calls.empty());
    EXPECT_EQ(files.metaDataListBegin()->getMetaData(), "/a::7||/b::8||");
}

TEST_F(PhaseTest, AVolumeFlagSkipsTheHostAroundTheEngineRevert)
{
    for (int flag : {0x800000, 0x40000000}) {
        m_host = HostScript();
        SMVolSnapInfo& job = makePhaseJob();
        // The flag goes on the first of the two volumes, and that alone is enough to leave out
        // both host steps while the engine still reverts once.
        job.volumeListBegin()->setVolumeFlags(flag);
        EXPECT_TRUE(m_handler->revertVolumeSnaps(job)) << flag;
        EXPECT_TRUE(m_host.calls.empty()) << flag;
        EXPECT_EQ(engineCalls("revertSnaps"), 1) << flag;
    }
}

TEST_F(PhaseTest, VPDProcessingThatCannotInitialiseCallsNoEngine)
{
    SMVolSnapInfo& job = makePhaseJob();
    job.setJobId(0);
    EXPECT_FALSE(m_handler->processVPDInfo(job));
    EXPECT_TRUE(engine().entries().empty());
    // The closing line reports status 0 for this cause, whereas the prepare phase closes with
    // 60407 when its initialisation fails.
    EXPECT_EQ(levelOf(m_log, "Request for processVPDInfo Failed. Status [0]."), 0);

    SMVolSnapInfo& good = makePhaseJob();
    // The second job initialises, so this time the failure comes from the engine and is recorded
    // as error code 60407.
    engine().setResult("processVPDInfo", 1);
    EXPECT_FALSE(m_handler->processVPDInfo(good));
    EXPECT_EQ(good.getErrorCode(), 60407);
    EXPECT_TRUE(m_log.contains("Failed to process VPD. Err ["));
}

TEST_F(PhaseTest, AFileRevertWithoutAListFailsBeforeTheArbiter)
{
    SMVolSnapInfo& job = makePhaseJob();
    // The record has the file list's type but no text, which counts as a missing list.
    SMMetaDataInfo list;
    list.setMetaDataType(36);
    job.addMetaData(list, true);
    // revertFiles takes no job, so the handler has to be bound to one first.
    ASSERT_TRUE(m_handler->initialize(SM_OP_REVERT, "r", job));
    m_log.clear();
    EXPECT_FALSE(m_handler->revertFiles());
    EXPECT_EQ(questions(), 0);
    // The status names the failed phase, 60412, while the error code names the cause, 60305. The
    // volumes get 88, against 89 for a revert that works.
    EXPECT_EQ(job.getStatus(), 60412);
    EXPECT_EQ(job.getErrorCode(), 60305);
    EXPECT_EQ(mountStatuses(), (std::vector<int>{88, 88}));

    // This entry lacks the closing || of a well-formed list such as "/a::0||". It is reported as
    // corrupted, 60306, and replaces the 60305 left by the first call on the same job.
    job.metaDataListBegin()->setMetaData("/a::1");
    EXPECT_FALSE(m_handler->revertFiles());
    EXPECT_EQ(job.getErrorCode(), 60306);
    EXPECT_EQ(job.getErrorString(), "Revert File List Metadata is corrupted");
}

TEST_F(PhaseTest, RevertPreparationGoesDeepestFirstAndTheFinishShallowestFirst)
{
    SMVolSnapInfo& job = makePhaseJob(3);
    // The paths are listed in neither order, so both sorts have to move something.
    const char* paths[] = {"/a", "/a/b/c", "/a/b"};
    int i = 0;
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
        volume->setSourcePath(paths[i++]);
    ASSERT_TRUE(m_handler->initialize(SM_OP_REVERT, "r", job));
    // Reads the job's list anew on each call, because the two steps reorder the volumes in the job
    // itself.
    auto order = [&] {
        std::vector<std::string> out;
        for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
            out.push_back(volume->getSourcePath());
        return out;
    };
    // A nested path comes before its parent in the preparation and after it in the finish: /a/b/c,
    // /a/b, /a and then the reverse.
    EXPECT_TRUE(m_handler->prepareRevert());
    EXPECT_EQ(order(), (std::vector<std::string>{"/a/b/c", "/a/b", "/a"}));
    EXPECT_TRUE(m_handler->finishRevert());
    EXPECT_EQ(order(), (std::vector<std::string>{"/a", "/a/b", "/a/b/c"}));
}

TEST_F(PhaseTest, MapSetsTheSignatureFlagsForTheEngineOnly)
{
    SMVolSnapInfo& job = makePhaseJob(2, 22);
    job.setSnapActionFlags(0x100);
    ASSERT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", job));
    std::vector<int> seen;
    // The flags are captured while the engine runs, since they are changed again before mapSnaps
    // returns.
    engine().setHandler("mapSnaps", [&](TestEngineCall&) {
        for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap)
            seen.push_back(snap->getSnapFlags());
        return 0;
    });
    EXPECT_TRUE(m_handler->mapSnaps());
    // 0x1300 is 0x1000, 0x200 and 0x100 together. After the call the mask leaves 0x1000, so the
    // two lower bits were there for the engine alone.
    EXPECT_EQ(seen, (std::vector<int>{0x1300, 0x1300}));
    for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap)
        EXPECT_EQ(snap->getSnapFlags() & 0x1300, 0x1000);
}

TEST_F(PhaseTest, AFailedLVMPreCheckStopsTheMapBeforeTheEngine)
{
    SMVolSnapInfo& job = makePhaseJob();
    ASSERT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", job));
    // This code reaches the job unchanged, unlike the suspend failure, whose 5 is replaced by
    // 60432. The text is replaced by a fixed hint.
    m_host.lvmCheck = failure(60904, "lvmetad running");
    EXPECT_FALSE(m_handler->mapSnaps());
    EXPECT_EQ(engineCalls("mapSnaps"), 0);
    EXPECT_EQ(job.getErrorCode(), 60904);
    EXPECT_EQ(job.getErrorString(), "Pre-map check failed - ensure that any LVM related services are disabled. "
                                    "For more details, check Brevanti documentation for disabling lvmetad.");
    // The step fills the error fields and leaves the status at 0.
    EXPECT_EQ(job.getStatus(), 0);
}

TEST_F(PhaseTest, AReconcileWhoseEngineFailsFails)
{
    SMVolSnapInfo& job = makePhaseJob();
    engine().setResult("reconcileSnaps", 1);
    EXPECT_FALSE(m_handler->reconVolumeSnaps(job));
    EXPECT_EQ(job.getStatus(), 60500);
    // The handler keeps the engine's 60500 here rather than a code of the phase.
    EXPECT_EQ(m_handler->getErrCode(), 60500);
    EXPECT_TRUE(m_log.contains("Request for reconVolumeSnaps Failed. Status [60500]."));
}

TEST_F(PhaseTest, TheSANProxyDeviceListNeedsAnEngineThatLeavesDevicesAndAHostName)
{
    SMVolSnapInfo& job = makePhaseJob(1, 5);
    ASSERT_TRUE(m_handler->initialize(SM_OP_UNMOUNT, "u", job));
    // The leftover entry shows that the list is emptied even when there are no devices to report.
    std::list<std::string> devices{"stale"};
    EXPECT_TRUE(m_handler->getSANMountProxyDevices(devices));
    EXPECT_TRUE(devices.empty());

    job.setSnapShotEngineId(3);
    // The host name is empty for the rest of the test, so the same call now fails with 60410 on
    // engine 3.
    ScopedHostName noName("");
    EXPECT_FALSE(m_handler->getSANMountProxyDevices(devices));
    EXPECT_EQ(m_handler->getErrCode(), 60410);
    EXPECT_EQ(m_handler->errStr(), "Failed to get host name.");
    EXPECT_TRUE(m_log.contains("Failed to get host name."));
}

TEST_F(PhaseTest, TheDeviceStatusDumpRunsOnlyWhenSetTo1)
{
    FakeCommandRunner host;
    // No command is scripted by name, so whichever one is run gets this answer.
    host.otherwise({0, "multipath state", ""});
    // "2" comes first to show that a nonzero value is not enough.
    for (const char* value : {"2", "1"}) {
        SMVolSnapInfo& job = makePhaseJob();
        m_home.store().set("Pellam", "nDumpLinuxDeviceStatus", value);
        ASSERT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", job));
        // Drops the lines of the initialisation, so the count below covers mountVolumes alone.
        m_log.clear();
        EXPECT_TRUE(m_handler->mountVolumes());
        int dumps = 0;
        for (const LogLine& line : m_log.lines())
            dumps += line.text.find("Devices status will be dumped.") != std::string::npos;
        // One mountVolumes call writes the dump twice when the setting is "1".
        EXPECT_EQ(dumps, value[0] == '1' ? 2 : 0) << value;
    }
    // Two commands over both rounds means that the round with "2" ran none.
    ASSERT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(host.calls()[0].back(), "{ echo MULTIPATH -ll ; multipath -ll ; echo DMSETUP LS ; dmsetup ls ; echo "
                                      "DMSETUP TABLE ; dmsetup table ; }");
    EXPECT_TRUE(m_log.contains("Device status dump - \n[multipath state]"));
}

} // namespace
