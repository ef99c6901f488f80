/*
 * Checks how initialize() makes the handler ready for one job: it validates the record, chooses
 * and loads an engine and, for an operation such as mount, provides an OS utility. A failure is
 * left as an error code on the handler and, where the operation has an init code, as a status on
 * the job too. Later tests reuse one handler for several jobs, to show that engine, utility and
 * record follow the current job and that RecordScope lets go of the record afterwards. The engines
 * are test plug-ins, and CountingMaker replaces the real OS utilities.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "FakeMMSnapService.h"
#include "HandlerTestSupport.h"
#include "KXSOSnapInfo.h"
#include "KXSnapOSUtil.h"
#include "MMS2BaseError.h"
#include "RecordingOSUtil.h"
#include "engine/EngineSnapInfo.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

// Counts the OS-utility objects the factory builds.
class CountingMaker {
public:
    // The lambda captures this, so the object must stay at its address for as long as the maker is
    // in use.
    CountingMaker()
        : m_use([this](const OSUtilChoice&) -> KXSnapOSUtil* {
              ++m_made;
              return new RecordingOSUtil();
          })
    {
    }
    int made() const { return m_made; }

private:
    // Declared before m_use, so the counter is initialised before the maker can be called and
    // outlives it on destruction.
    int m_made = 0;
    ScopedOSUtilMaker m_use;
};

// The code passed in must have a catalogue text, since the result is built directly from the
// returned pointer.
std::string catalogue(int a_code) { return MMS2BaseError::getText(a_code); }

using InitTest = HandlerTest;

TEST_F(InitTest, JobIdZeroFailsTheCheckAndPutsTheInitCodeOnTheJob)
{
    // Job id 0 is refused before an engine is chosen and before the request line is written, hence
    // the null engine and the missing "Request[" below.
    SMVolSnapInfo job = jobOf(0, placeEngine());
    EXPECT_FALSE(m_handler->initialize(SM_OP_PREPARE, "RIRISnapHandlerInternal::prepareVolumeSnaps", job));
    EXPECT_EQ(m_handler->getErrCode(), 60402);
    // The status tells which operation failed to start, 60407 for prepare, while the error code
    // tells why, 60402 for the job id.
    EXPECT_EQ(job.getStatus(), 60407);
    EXPECT_EQ(job.getErrorCode(), 60402);
    EXPECT_EQ(job.getErrorString(), catalogue(60402));
    EXPECT_EQ(m_handler->snapEngine(), nullptr);
    EXPECT_FALSE(m_log.contains("Request["));
    EXPECT_EQ(levelOf(m_log, "Invalid JobId [0]. Err [60402:"), -1);
}

TEST_F(InitTest, TheNoJobIdPassesAndTheRequestLineIsWritten)
{
    // The id that stands for "no job" is negative, as the -123456 in the log line shows, so the
    // check must reject 0 without rejecting negative ids.
    SMVolSnapInfo job = jobOf(kNoJobId, placeEngine());
    job.setRequestId(12);
    job.setTesselId(3);
    EXPECT_TRUE(m_handler->initialize(SM_OP_PREPARE, "RIRISnapHandlerInternal::prepareVolumeSnaps", job));
    EXPECT_EQ(levelOf(m_log, "Request[12] for RIRISnapHandlerInternal::prepareVolumeSnaps - Job[-123456] TLId[3]."),
              0);
    EXPECT_NE(m_handler->snapEngine(), nullptr);

    // A database update without a request id gets a request line in another form, with just the
    // job id and the TLId.
    SMVolSnapInfo update = jobOf(8, placeEngine());
    update.setTesselId(3);
    EXPECT_TRUE(m_handler->initialize(SM_OP_DBUPDATE, "updateVolSnapInfo", update));
    EXPECT_EQ(levelOf(m_log, "Request for updateVolSnapInfo - JId [8] TLId [3]."), 0);
}

TEST_F(InitTest, ASCSIServerJobWithoutEngine70Fails)
{
    SMVolSnapInfo job = jobOf(5, placeEngine());
    // This flag makes the handler go for engine 70 whatever engine the snapshot names. The job
    // does not list 70, so the load fails, yet engineId() already reports 70.
    job.setSnapActionFlags(0x40000000);
    EXPECT_FALSE(m_handler->initialize(SM_OP_PREPARE, "p", job));
    EXPECT_EQ(m_handler->getErrCode(), 60405);
    EXPECT_EQ(m_handler->engineId(), 70);
    EXPECT_EQ(job.getStatus(), 60407);
    EXPECT_TRUE(m_log.contains("Loading SCSI Server snap engine [70]"));
    EXPECT_EQ(levelOf(m_log, "Invalid EngineId [70]. Err [60405:"), -1);
}

TEST_F(InitTest, CountChecksKeepTheJobStatusOfOperationsWithoutAnInitCode)
{
    // The snapshots name engine 3, but no engine record is added, which gives 60403. Pre-create
    // has no init code, so the job's status stays 0.
    SMVolSnapInfo noEngines = makeJob(5, 3);
    EXPECT_FALSE(m_handler->initialize(SM_OP_PRECREATE, "p", noEngines));
    EXPECT_EQ(m_handler->getErrCode(), 60403);
    EXPECT_EQ(noEngines.getStatus(), 0);

    SMVolSnapInfo allEngines = makeJob(5, 3);
    // The all-engines flag does not excuse the job from listing at least one engine.
    allEngines.setSnapActionFlagsEx(0x80000000L);
    EXPECT_FALSE(m_handler->initialize(SM_OP_PRECREATE, "p", allEngines));
    EXPECT_EQ(m_handler->getErrCode(), 60403);

    // Here the engine is present and the snapshots are missing. Create does have an init code, so
    // this time the job's status changes, to 60408.
    SMVolSnapInfo noSnaps;
    noSnaps.setJobId(5);
    addEngine(noSnaps, placeEngine());
    EXPECT_FALSE(m_handler->initialize(SM_OP_CREATE, "p", noSnaps));
    EXPECT_EQ(m_handler->getErrCode(), 60405);
    EXPECT_EQ(noSnaps.getStatus(), 60408);
    EXPECT_TRUE(m_log.contains("No snap found."));
}

TEST_F(InitTest, TheEngineComesFromTheFirstSnapshot)
{
    // Both engines are loadable and both are listed in the job, so the outcome depends on the
    // selection rule alone.
    const int own = placeEngine();
    const int original = placeEngine();
    SMVolSnapInfo job = jobOf(5, own);
    addEngine(job, original);
    job.snapListBegin()->setOriginalSnapEngineId(original);
    ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", job));
    EXPECT_EQ(m_handler->engineId(), own);  // no snap flag 0x200000

    // With the flag set and a non-zero original id, the original engine replaces the snapshot's
    // own.
    SMVolSnapInfo flagged = jobOf(6, own);
    addEngine(flagged, original);
    flagged.snapListBegin()->setSnapFlags(0x200000);
    flagged.snapListBegin()->setOriginalSnapEngineId(original);
    ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", flagged));
    EXPECT_EQ(m_handler->engineId(), original);
    EXPECT_EQ(m_handler->snapEngine()->getSnapShotEngineId(), original);

    SMVolSnapInfo zero = jobOf(7, own);
    zero.snapListBegin()->setSnapFlags(0x200000);
    ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", zero));  // original id 0: the snapshot's own
    EXPECT_EQ(m_handler->engineId(), own);
}

TEST_F(InitTest, TheFirstEntryOfAnEngineIdServes)
{
    const int id = placeEngine();
    SMVolSnapInfo job = makeJob(5, id);
    job.addSnapShotEngine(m_engines[id]);
    // The duplicate names a library that cannot be loaded, so a successful initialisation proves
    // that the first entry was used.
    job.addSnapShotEngine(engineRecord(id, "KxNoSuchEngine"));
    EXPECT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", job));
}

TEST_F(InitTest, AnEngineTheManagerRefusesPutsItsCodeOnHandlerAndJob)
{
    const int id = freshEngineId();
    SMVolSnapInfo job = makeJob(5, id);
    // The record passes the count and id checks; the failure comes later, when the engine manager
    // tries to load the library.
    job.addSnapShotEngine(engineRecord(id, "KxNoSuchEngine"));
    EXPECT_FALSE(m_handler->initialize(SM_OP_MOUNT, "m", job));
    EXPECT_EQ(m_handler->getErrCode(), 60422);
    EXPECT_EQ(job.getStatus(), 60409);  // the init code overwrites the 60406 put there first
    EXPECT_EQ(job.getErrorCode(), 60422);
    EXPECT_TRUE(m_log.contains("Failed to get Engine Instance for EngineId [" + std::to_string(id) + "]. Err [60422:"));
    EXPECT_EQ(m_handler->snapEngine(), nullptr);
}

TEST_F(InitTest, AnAllEnginesJobGetsOneObjectOverItsEngines)
{
    SMVolSnapInfo job = jobOf(5, placeEngine());
    job.setSnapActionFlagsEx(0x80000000L);
    EXPECT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", job));
    // Id 0 marks the combined object, as no single engine of the list stands for it.
    EXPECT_EQ(m_handler->engineId(), 0);
    EXPECT_NE(m_handler->snapEngine(), nullptr);
}

// A failed engine choice is never reported with code 0.
TEST_F(InitTest, AnAllEnginesJobNamingAnEngineOutsideItsListFailsWithACode)
{
    SMVolSnapInfo job = jobOf(5, placeEngine());
    job.setSnapActionFlagsEx(0x80000000L);
    // The job lists one engine, but its first snapshot names 9999, so no engine can be chosen for
    // it even though the all-engines flag is set.
    job.snapListBegin()->setSnapShotEngineId(9999);
    EXPECT_FALSE(m_handler->initialize(SM_OP_PREPARE, "p", job));
    EXPECT_EQ(m_handler->getErrCode(), 60406);
    EXPECT_EQ(job.getStatus(), 60407);
    EXPECT_EQ(job.getErrorCode(), 60406);
}

TEST_F(InitTest, OperationsThatActOnTheHostGetAnOSUtilityOfTheRightApplicationType)
{
    CountingMaker maker;
    const int engine = placeEngine();
    // Prepare succeeds without an OS utility, so the pointer stays null; mount, used in the loop
    // below, gets one.
    SMVolSnapInfo prepare = jobOf(5, engine);
    ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", prepare));
    EXPECT_EQ(m_handler->snapOSUtil(), nullptr);

    // Engine 70 (the SCSI-server engine) answers through a test plug-in too.
    SMSnapShotEngineInfo seventy = m_engines[placeEngine()];
    // The record of a loadable test engine is copied and renumbered, so that engine 70 can be
    // loaded without its real library.
    seventy.setSnapShotEngineId(70);
    struct Case {
        int snapActionFlags, volumeFlags, appType, want, wantEngine;
    };
    // Application type 29 becomes 33 only if the SCSI-server flag is on the job and 0x20 is on the
    // volume. The second row lacks the volume flag and the third lacks the job flag, so both keep
    // 29. The engine follows the job flag alone: 70 in the first two rows and the snapshot's
    // engine in the third.
    const Case kCases[] = {{0x40000000, 0x20, 29, 33, 70}, {0x40000000, 0, 29, 29, 70}, {0, 0x20, 29, 29, engine}};
    for (const Case& c : kCases) {
        SMVolSnapInfo job = jobOf(5, engine);
        job.addSnapShotEngine(seventy);
        job.setSnapActionFlags(c.snapActionFlags);
        job.volumeListBegin()->setVolumeFlags(c.volumeFlags);
        job.setAppTypeId(c.appType);
        ASSERT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", job)) << c.snapActionFlags << " " << c.volumeFlags;
        EXPECT_EQ(m_handler->snapOSUtil()->getAppID(), c.want) << c.snapActionFlags << " " << c.volumeFlags;
        EXPECT_EQ(m_handler->snapOSUtil()->getEngineID(), c.wantEngine);
    }
}

// A second job on one handler gets what its own record asks for.
TEST_F(InitTest, ASecondJobGetsItsOwnEngineAndOSUtility)
{
    CountingMaker maker;
    const int first = placeEngine();
    const int second = placeEngine();
    SMVolSnapInfo one = jobOf(5, first);
    SMVolSnapInfo two = jobOf(6, second);
    ASSERT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", one));
    // The address is compared together with the maker's count, since a newly built object could
    // happen to land at the same address.
    KXSnapOSUtil* utility = m_handler->snapOSUtil();
    ASSERT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", one));
    EXPECT_EQ(m_handler->snapOSUtil(), utility);  // same record, job, engine, type: kept
    EXPECT_EQ(maker.made(), 1);

    // Job, record and engine differ now, so keeping the old utility would make it work on the
    // first job's data.
    ASSERT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", two));
    EXPECT_EQ(m_handler->engineId(), second);
    EXPECT_EQ(m_handler->snapEngine()->getSnapShotEngineId(), second);
    EXPECT_EQ(maker.made(), 2);
    EXPECT_EQ(m_handler->snapOSUtil()->getEngineID(), second);
    EXPECT_EQ(m_handler->snapOSUtil()->getJobID(), 6);
    EXPECT_EQ(m_handler->snapOSUtil()->getVolSnapInfo(), &two);

    // The application type is the one thing that changes here, and that is enough for a new
    // utility.
    two.setAppTypeId(13);
    ASSERT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", two));
    EXPECT_EQ(maker.made(), 3);
    EXPECT_EQ(m_handler->snapOSUtil()->getAppID(), 13);

    // The copy has the same contents as the original but another address. The utility holds a
    // pointer to its record, so it must be rebuilt for the copy.
    SMVolSnapInfo copy = two;  // another record of the same job
    ASSERT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", copy));
    EXPECT_EQ(maker.made(), 4);
    EXPECT_EQ(m_handler->snapOSUtil()->getVolSnapInfo(), &copy);
}

TEST_F(InitTest, NoRecordIsHeldOnceTheRequestIsOverWhateverTheWayOut)
{
    CountingMaker maker;
    SMVolSnapInfo job = jobOf(5, placeEngine());
    {
        // The scope is opened before initialize(), so the record is released on each way out after
        // that, including a failed initialisation.
        RIRISnapHandlerInternal::RecordScope scope(*m_handler);
        ASSERT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", job));
        EXPECT_EQ(m_handler->volSnapInfo(), &job);
        EXPECT_EQ(m_handler->snapOSUtil()->getVolSnapInfo(), &job);
    }
    EXPECT_EQ(m_handler->volSnapInfo(), nullptr);
    // The utility object itself survives the scope; just its pointer to the record is cleared.
    EXPECT_EQ(m_handler->snapOSUtil()->getVolSnapInfo(), nullptr);

    // Unwinding runs the scope's destructor, so the same release happens on an exception.
    // EXPECT_TRUE is used inside because a failing ASSERT_TRUE would return from the test before
    // the throw.
    EXPECT_THROW(
        {
            RIRISnapHandlerInternal::RecordScope scope(*m_handler);
            EXPECT_TRUE(m_handler->initialize(SM_OP_MOUNT, "m", job));
            throw std::runtime_error("engine threw");
        },
        std::runtime_error);
    EXPECT_EQ(m_handler->volSnapInfo(), nullptr);
    EXPECT_EQ(m_handler->snapOSUtil()->getVolSnapInfo(), nullptr);
    // Nothing lands on a record after its request.
    m_handler->setStatusAndErrorCode(60407, 60402);
    // The call above would have set 60407 if the handler still held the job.
    EXPECT_EQ(job.getStatus(), 0);
}

TEST_F(InitTest, EnginesMissingFromTheJobComeFromTheCentralServer)
{
    FakeMMSnapService server;
    const int held = placeEngine();
    const int extra = placeEngine();
    // The list also holds record 1, which nobody asks for, so the engine count further down shows
    // that just the wanted record is taken over.
    server.onGetSnapShotEngineList = [&](std::vector<SMSnapShotEngineInfo>& a_list, int, MMSnapReply&) {
        a_list = {engineRecord(1, "x"), m_engines[extra]};
        return true;
    };
    SMVolSnapInfo job = jobOf(5, held);
    ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", job));
    // The job already lists this engine, so the server is not asked.
    EXPECT_TRUE(m_handler->associateSnapEngine(held));
    EXPECT_TRUE(server.calls().empty());
    EXPECT_TRUE(m_handler->loadSnapEngine(held));
    EXPECT_TRUE(m_log.contains("Requested snap engine is already loaded"));

    // The engine is not in the job, so the list is fetched once and the matching record is added
    // to the job, which then holds two.
    EXPECT_TRUE(m_handler->loadSnapEngine(extra));
    EXPECT_EQ(m_handler->engineId(), extra);
    EXPECT_EQ(job.numOfSnapShotEngine(), 2);
    EXPECT_EQ(server.names(), std::vector<std::string>{"getSnapShotEngineList"});

    // An engine nobody knows: the old one is held again.
    EXPECT_FALSE(m_handler->loadSnapEngine(4242));
    // A failed switch must not leave the handler without an engine, so the previous one is loaded
    // again.
    EXPECT_EQ(m_handler->snapEngine()->getSnapShotEngineId(), extra);
    EXPECT_TRUE(m_log.contains("Failed to load new Snap Engine ID [4242]"));
    EXPECT_TRUE(m_log.contains("Reloading old Snap Engine [" + std::to_string(extra) + "]"));
}

TEST_F(InitTest, VirtualizedEngines)
{
    const int id = placeEngine();
    struct Case {
        long capabilities;
        int original;
        bool want;
        int wantId;  // -1: the held engine's id
    };
    // Capability 0x8000 makes the held engine itself virtualized and returns its id. Without it
    // the original id decides: 33 counts and is returned, while 15, 75 and 0 do not count and give
    // 0.
    const Case kCases[] = {{0x8000, 0, true, -1}, {0, 33, true, 33}, {0, 15, false, 0}, {0, 75, false, 0},
                           {0, 0, false, 0}};
    for (const Case& c : kCases) {
        SMVolSnapInfo job = makeJob(5, id);
        // Works on a copy, so the changed capabilities do not carry over to the next row through
        // m_engines.
        SMSnapShotEngineInfo engine = m_engines[id];
        engine.setCapabilitiesEx(c.capabilities);
        job.addSnapShotEngine(engine);
        job.snapListBegin()->setOriginalSnapEngineId(c.original);
        ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", job));
        // The value -7 is no expected result, so the rows expecting 0 prove that the output is
        // written on a negative answer too.
        int out = -7;
        EXPECT_EQ(m_handler->isSnapEngineVirtualized(out), c.want) << c.original;
        EXPECT_EQ(out, c.wantId == -1 ? id : c.wantId) << c.original;
    }
}

// Runs the plug-in's prepareDevices over every snapshot of the job with the
// handler's engine, as an engine step does.
CRoError prepareDevicesOf(RIRISnapHandlerInternal& a_handler, SMVolSnapInfo& a_job)
{
    KXSnapEngine* engine = a_handler.snapEngine();
    std::vector<KXSO::SnapInfo*> snaps;
    // Going through a const reference selects the const iterators for both begin and end.
    const SMVolSnapInfo& view = a_job;
    for (auto snap = view.snapListBegin(); snap != view.snapListEnd(); ++snap)
        snaps.push_back(newEngineSnapInfo(a_job, snap->getSMSnapId(), EvEvent(a_job.getJobId())));
    // Starts as a failure value, so a call that leaves it untouched is not taken for a success.
    int result = -1;
    CRoError error = engine->callSnapEntryPoint(KXSOEntry::PrepareDevices, snaps.data(),
                                                static_cast<short>(snaps.size()), engine->getOSUtilObject(a_job),
                                                result, "prepareDevices");
    // The snapshot objects were created for this call and belong to this function, so they are
    // deleted whether or not the call failed.
    for (KXSO::SnapInfo* snap : snaps)
        delete snap;
    // There are two layers of failure: an error of the call itself is returned first, and
    // otherwise the plug-in's own result is translated into a handler error.
    return error.IsError() ? error : KXSnapEngine::mapEngineResult(result, "prepareDevices", __LINE__);
}

TEST_F(InitTest, TwoJobsOfDifferentEnginesOneAfterTheOtherOnOneHandler)
{
    // Two separate plug-in libraries keep separate call records, so a call sent to the wrong
    // engine would show up.
    const int first = placeEngine("libKxTestEngine");
    const int second = placeEngine("libKxTestEngine11");
    // The last two arguments are the number of snapshots and the first id: this job has snapshots
    // 11 and 12, the next one just 21.
    SMVolSnapInfo one = jobOf(5, first, 2, 11);
    SMVolSnapInfo two = jobOf(6, second, 1, 21);
    const KXSHStepFrame frame{"RIRISnapHandlerInternal::prepareDevices", SM_OP_PREPARE, MMSM_RO_PREPARE_DEVICES,
                              60407, "Failed to prepare devices. Err [%d:%s].", "Failed to prepare devices", true};
    // The scope sits inside the loop, so the first job's record is released before the second job
    // is initialised.
    for (SMVolSnapInfo* job : {&one, &two}) {
        RIRISnapHandlerInternal::RecordScope scope(*m_handler);
        ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", *job));
        EXPECT_TRUE(m_handler->runEngineStep(
            frame, [this](SMVolSnapInfo& a_job) { return prepareDevicesOf(*m_handler, a_job); }, nullptr));
    }
    // Collects one list of snapshot ids per prepareDevices call, so the expected values check the
    // number of calls as well as their contents.
    auto prepared = [](const std::string& a_variant) {
        std::vector<std::vector<int>> seen;
        for (const TestEngineCall& call : testEngineControl(a_variant).calls())
            if (call.entry == "prepareDevices")
                seen.push_back(call.snapIds);
        return seen;
    };
    EXPECT_EQ(prepared("libKxTestEngine"), (std::vector<std::vector<int>>{{11, 12}}));
    EXPECT_EQ(prepared("libKxTestEngine11"), (std::vector<std::vector<int>>{{21}}));
    EXPECT_EQ(one.getStatus(), 0);
    EXPECT_EQ(two.getStatus(), 0);
}

} // namespace
