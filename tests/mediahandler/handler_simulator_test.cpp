/*
 * Checks the handler with its simulator setting above 0, and the two doubles that then take the
 * place of the array engine and the host utility. The fixture only writes the setting; the handler
 * tests run phases on a job and look at what was left untouched: arbiter questions, engine entries
 * and host calls. The engine double is one shared object that handlers point at their own job, so
 * its state follows the latest initialize. The discovery tests use the host double directly, with
 * no handler.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "HandlerPhaseSupport.h"
#include "mediahandler/KXSnapEngineStub.h"
#include "mediahandler/KXSnapOSUtilStub.h"

namespace {

class SimulatorTest : public PhaseTest {
protected:
    void simulate(const char* a_value) { m_home.store().set("~Pellam/", "nKXSnapSimulator", a_value); }
};

TEST_F(SimulatorTest, TheSettingTurnsTheSimulatorOnAbove0)
{
    EXPECT_EQ(m_handler->getSnapSimMode(), 0);  // absent
    // The "-1" row is the reason for comparing with 0 below: a negative setting counts as off, not
    // merely as non-zero. One handler sees the four values in turn, so the mode must follow the
    // setting and not stay as first read.
    const std::pair<const char*, bool> kCases[] = {{"0", false}, {"-1", false}, {"1", true}, {"2", true}};
    for (const auto& c : kCases) {
        simulate(c.first);
        EXPECT_EQ(m_handler->getSnapSimMode() > 0, c.second) << c.first;
    }
}

TEST_F(SimulatorTest, PrepareMarksEverySnapshotWithoutArbiterOrPlugIn)
{
    SMVolSnapInfo& job = makePhaseJob(3);
    simulate("1");
    EXPECT_TRUE(m_handler->prepareVolumeSnaps(job));
    for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap) {
        EXPECT_EQ(snap->getControlHostId(), 1);
        EXPECT_EQ(snap->getSnapStatus(), 5);
    }
    EXPECT_EQ(questions(), 0);
    EXPECT_TRUE(engine().entries().empty());
    // The real engine pointer stays null in simulator mode, so code that uses it must look at the
    // mode first.
    EXPECT_EQ(m_handler->snapEngine(), nullptr);
    EXPECT_NE(m_handler->snapEngineStub(), nullptr);
}

TEST_F(SimulatorTest, EveryPhaseRunsWithoutArraysOrHost)
{
    SMVolSnapInfo& job = makePhaseJob();
    simulate("2");
    EXPECT_TRUE(m_handler->preCreateVolumeSnaps(job));
    EXPECT_TRUE(m_handler->createVolumeSnaps(job));
    EXPECT_TRUE(m_handler->postCreateVolumeSnaps(job));
    EXPECT_TRUE(m_handler->revertVolumeSnaps(job));
    EXPECT_TRUE(m_handler->deleteVolumeSnaps(job));
    EXPECT_TRUE(m_host.calls.empty());
    EXPECT_TRUE(engine().entries().empty());
    EXPECT_EQ(questions(), 0);
    EXPECT_NE(m_handler->snapOSUtilStub(), nullptr);
    // Steps the simulator has no double for refuse clearly.
    EXPECT_FALSE(m_handler->reconVolumeSnaps(job));
    EXPECT_NE(m_handler->errStr().find("The simulator has no reconcile step."), std::string::npos);
}

TEST_F(SimulatorTest, HandlersShareTheOneEngineAndRetargetIt)
{
    simulate("1");
    SMVolSnapInfo first = jobOf(10, placeEngine());
    // Noted before any handler runs, to compare with the shared double once it has been pointed at
    // the second job and back.
    const int firstEngine = first.snapListBegin()->getSnapShotEngineId();
    SMVolSnapInfo second = jobOf(20, placeEngine());
    ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", first));
    RIRISnapHandlerInternal other;
    ASSERT_TRUE(other.initialize(SM_OP_PREPARE, "p", second));
    KXSnapEngineStub* shared = other.snapEngineStub();
    EXPECT_EQ(m_handler->snapEngineStub(), shared);
    EXPECT_EQ(shared->getJobId(), 20);
    ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", first));
    EXPECT_EQ(shared->getSnapShotEngineId(), firstEngine);

    // The double outlives the handler that used it: a new handler finds the same object, so no
    // handler may delete it.
    m_handler.reset(new RIRISnapHandlerInternal());
    ASSERT_TRUE(m_handler->initialize(SM_OP_PREPARE, "p", first));
    EXPECT_EQ(m_handler->snapEngineStub(), shared);
}

TEST_F(SimulatorTest, TheEngineIsCreatedOnceAcrossThreads)
{
    SMSnapShotEngineInfo engine = engineRecord(3, "none");
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves under them.
    std::vector<KXSnapEngineStub*> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = KXSnapEngineStub::getInstance(static_cast<int>(i), engine); });
    for (std::thread& thread : threads)
        thread.join();
    for (KXSnapEngineStub* each : got)
        EXPECT_EQ(each, got[0]);
}

TEST(SimulatedDiscovery, AddsOneSnapshotMetadataAndMapForTheFirstVolume)
{
    SMVolSnapInfo job = makeJob(4, 7, 2);
    job.setSnapShotEngineId(7);
    // Identifiers and counts are taken first because discovery appends to these same lists.
    const int firstSnap = job.snapListBegin()->getSMSnapId();
    const int snaps = job.numOfSnap(), metaData = job.numOfMetaData(), maps = job.numOfVolSnapMap();
    KXSnapOSUtilStub simulator;
    EXPECT_EQ(simulator.discoverVolumeDetails(job), 1);
    EXPECT_EQ(job.numOfSnap(), snaps + 1);
    EXPECT_EQ(job.numOfMetaData(), metaData + 1);
    EXPECT_EQ(job.numOfVolSnapMap(), maps + 1);
    EXPECT_EQ(job.volumeListBegin()->getSourceGUID(), "/dev/sde");
    // Only the first volume gets a device; the second keeps its empty GUID.
    EXPECT_EQ((job.volumeListBegin() + 1)->getSourceGUID(), "");
    const SMSnapInfo& added = *(job.snapListEnd() - 1);
    EXPECT_EQ(added.getSnapSourceDevice(), "/dev/sde");
    EXPECT_EQ(added.getSnapShotEngineId(), 7);
    const std::string unique = added.getUniqueIdentifier();
    EXPECT_EQ(std::count(unique.begin(), unique.end(), '\x15'), 3);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(added.getSourceIdentifier().rfind("iqn.", 0), 0u);
    const SMMetaDataInfo& record = *(job.metaDataListEnd() - 1);
    EXPECT_EQ(record.getMetaData(), "<data>test metadata<\\test>");
    EXPECT_EQ(record.getMetaDataType(), 2);
    const SMVolSnapMapInfo& map = *(job.volSnapMapListEnd() - 1);
    EXPECT_EQ(map.getSMSnapId(), firstSnap);  // the job's first snapshot, not the new one
    EXPECT_EQ(map.getSMVolumeId(), job.volumeListBegin()->getSMVolumeId());
}

TEST(SimulatedDiscovery, AJobWithoutVolumesFailsWithThePrepareCode)
{
    SMVolSnapInfo job;
    KXSnapOSUtilStub simulator;
    EXPECT_EQ(simulator.discoverVolumeDetails(job), 0);
    // Without a volume the failure is written to both status and error code, and no snapshot is
    // appended.
    EXPECT_EQ(job.getStatus(), 60407);
    EXPECT_EQ(job.getErrorCode(), 60407);
    EXPECT_EQ(job.numOfSnap(), 0);
}

} // namespace
