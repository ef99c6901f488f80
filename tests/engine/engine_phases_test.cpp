/*
 * Runs the phase methods of an engine against test plug-ins and compares the returned error, the
 * job's status, the log and the calls the plug-in recorded. The fixture's engine() loads a plug-in
 * variant, adds its record to the shared job and stores its id; snaps() then adds snapshots
 * carrying that id, so the calls must come in that order. Rules common to the phases run over one
 * table of methods, and the other tests cover the phases that deviate: grouped jobs, dumps,
 * replicas, the VPLEX and SCSI-server routes, and counts too large for the call.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>

#include "CaptureLog.h"
#include "EngineJobSupport.h"
#include "EngineTestSupport.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtil.h"

namespace {

constexpr int kReplica = 0x01000000;
// Both bits are needed: engine_replication_test.cpp expects a replica to keep its status when the
// engine has 0x10000 alone.
constexpr long kBothCaps = 0x10000 | 0x400000;
constexpr long kGrouped = 0x80000000L;
const char* kDumpLabel = "SMVolSnapInfo::dump";

using Phase = CRoError (KXSnapEngine::*)(SMVolSnapInfo&);
// Ties an engine method to the plug-in entry point it calls and the operation type its job is
// built with. The entry text also serves as the method name in expected log lines, as in
// KXSnapEngine:: followed by mapSnaps, so both names of a row must agree.
struct PhaseCase {
    const char* entry;
    Phase phase;
    int opType;
};
// The single-engine phases and the remote-snapshot operations.
const PhaseCase kPhases[] = {
    {"prepareDevices", &KXSnapEngine::prepareDevices, 5},
    {"unprepareDevices", &KXSnapEngine::unprepareDevices, 5},
    {"preSnapDevices", &KXSnapEngine::preSnapDevices, 14},
    {"snapDevices", &KXSnapEngine::snapDevices, 6},
    {"postSnapDevices", &KXSnapEngine::postSnapDevices, 6},
    {"isMapped", &KXSnapEngine::isMapped, 2},
    {"deleteSnaps", &KXSnapEngine::deleteSnaps, 1},
    {"reconcileSnaps", &KXSnapEngine::reconcileSnaps, 7},
    {"execSnapEngineOp", &KXSnapEngine::execSnapEngineOp, 9},
    {"mapSnaps", &KXSnapEngine::mapSnaps, 2},
    {"unmapSnaps", &KXSnapEngine::unmapSnaps, 3},
    {"revertSnaps", &KXSnapEngine::revertSnaps, 4},
    {"prepareRemoteSnaps", &KXSnapEngine::prepareRemoteSnaps, 10},
    {"createRemoteSnaps", &KXSnapEngine::createRemoteSnaps, 11},
    {"deleteRemoteSnaps", &KXSnapEngine::deleteRemoteSnaps, 12},
};

// Keeps the first line of each dump, in log order: a text of 'T', a newline and more gives 'T'.
// Without a newline, find returns npos and substr keeps the whole text.
std::vector<std::string> dumpTitles(CaptureLog& a_log)
{
    std::vector<std::string> titles;
    for (const LogLine& line : a_log.lines())
        if (line.function == kDumpLabel)
            titles.push_back(line.text.substr(0, line.text.find('\n')));
    return titles;
}

class PhaseTest : public ::testing::Test {
protected:
    // One test sets both globals to 0. GoogleTest runs TearDown even after a failed ASSERT, so
    // later tests get the old values back.
    void SetUp() override
    {
        m_savedMap = lockMap;
        m_savedRevert = lockRevert;
    }
    void TearDown() override
    {
        lockMap = m_savedMap;
        lockRevert = m_savedRevert;
    }

    // A new engine copy served by a test engine variant, its record in m_job.
    EnginePtr engine(const std::string& a_variant = "libKxTestEngine", long a_caps = 0)
    {
        // Overwrites m_engineId as well, so after two loads new snapshots belong to the second
        // engine. Tests with an own and a child engine build on this.
        return loadJobTestEngine(m_home, m_job, a_variant, a_caps, m_engineId);
    }
    void snaps(const std::vector<SnapSpec>& a_snaps)
    {
        for (const SnapSpec& spec : a_snaps)
            m_job.addSnap(makeSnap(spec), false);
    }
    TestEngineControl& control(const std::string& a_variant = "libKxTestEngine") { return testEngineControl(a_variant); }

    EngineHome m_home;
    SMVolSnapInfo m_job = makeJob(2, {});
    int m_engineId = 0;
    int m_savedMap = 1;
    int m_savedRevert = 1;
};

// Tries each phase with five plug-in answers, each time on a fresh job and engine. Only 1 and 2
// count as failures; 7 and -1 succeed like 0.
TEST_F(PhaseTest, EachPhaseCallsItsEntryPointWithTheEnginesSnapshotsAndMapsTheResult)
{
    struct Result {
        int answer;
        int code;
    };
    const Result kResults[] = {{0, 0}, {1, 60500}, {2, 60501}, {7, 0}, {-1, 0}};
    for (const PhaseCase& phase : kPhases) {
        for (const Result& result : kResults) {
            // The new job comes first because engine() puts its record into m_job; replacing the
            // job later would lose it.
            m_job = makeJob(phase.opType, {});
            EnginePtr eng = engine();
            // Snapshot 2 carries a foreign engine id, so the plug-in must get a count of 2 with
            // ids 1 and 3.
            snaps({{1, m_engineId}, {2, m_engineId + 100000}, {3, m_engineId}});
            control().setResult(phase.entry, result.answer);
            // 123 is none of the expected codes, so reading 0 afterwards proves that the phase
            // wrote the status.
            m_job.setStatus(123);
            CRoError error = ((*eng).*phase.phase)(m_job);
            SCOPED_TRACE(std::string(phase.entry) + " answering " + std::to_string(result.answer));
            EXPECT_EQ(error.IsError(), result.code != 0) << error.AsString();
            EXPECT_EQ(FXErrorUtil::GetMM(error), result.code);
            EXPECT_EQ(m_job.getStatus(), result.code);
            std::vector<TestEngineCall> calls = control().calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].entry, phase.entry);
            EXPECT_EQ(calls[0].count, 2);
            EXPECT_EQ(calls[0].snapIds, (std::vector<int>{1, 3}));
            EXPECT_NE(calls[0].osUtil, nullptr);
        }
    }
}

TEST_F(PhaseTest, AMissingEntryPointGives60424AndIsLookedUpAgainOnTheNextCall)
{
    // Lives through the whole loop, since its library is lent to each bare engine below.
    EnginePtr full = engine();
    for (const PhaseCase& phase : kPhases) {
        m_job = makeJob(phase.opType, {});
        EnginePtr bare = engine("libKxTestEngineBare");
        snaps({{1, m_engineId}});
        m_job.setStatus(123);
        CaptureLog log(3);
        CRoError error = ((*bare).*phase.phase)(m_job);
        SCOPED_TRACE(phase.entry);
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60424);
        EXPECT_NE(error.AsString().find(std::string("Unable link to function kxso_'") + phase.entry + "'. "),
                  std::string::npos)
            << error.AsString();
        std::string line = std::string("Function pointer kxso_'") + phase.entry + "' is failed  to load for this engine";
        bool logged = false;
        for (const LogLine& l : log.lines())
            logged = logged || (l.text == line && l.level == -1 &&
                                l.function == std::string("KXSnapEngine::") + phase.entry);
        EXPECT_TRUE(logged);
        EXPECT_EQ(m_job.getStatus(), 123);
        EXPECT_TRUE(dumpTitles(log).empty());

        // The empty slot is tried again: with the entry point now in reach the call goes through.
        bare->setlibrary(full->getlibrary());
        error = ((*bare).*phase.phase)(m_job);
        EXPECT_FALSE(error.IsError()) << error.AsString();
        EXPECT_EQ(control().entries(), (std::vector<std::string>{phase.entry}));
        // This plug-in is not loaded again within the loop, so its record must be emptied here, or
        // the next phase would find two entries.
        control().reset();
    }
}

// Runs each phase on a single engine first. A grouped one must fail there without a plug-in call
// and then succeed through a parent engine; isMapped and unprepareDevices ignore the flag and run
// at once on the caller's thread.
TEST_F(PhaseTest, GroupedJobsGoToTheGroupedFormsExceptIsMapped)
{
    struct Case {
        const char* entry;
        Phase phase;
        bool grouped;
    };
    const Case kCases[] = {
        {"prepareDevices", &KXSnapEngine::prepareDevices, true}, {"snapDevices", &KXSnapEngine::snapDevices, true},
        {"deleteSnaps", &KXSnapEngine::deleteSnaps, true},       {"reconcileSnaps", &KXSnapEngine::reconcileSnaps, true},
        {"mapSnaps", &KXSnapEngine::mapSnaps, true},             {"unmapSnaps", &KXSnapEngine::unmapSnaps, true},
        {"revertSnaps", &KXSnapEngine::revertSnaps, true},       {"isMapped", &KXSnapEngine::isMapped, false},
        {"unprepareDevices", &KXSnapEngine::unprepareDevices, false},
    };
    lockMap = 0;
    lockRevert = 0;
    for (const Case& c : kCases) {
        m_job = makeJob(2, {});
        m_job.setSnapActionFlagsEx(kGrouped);
        EnginePtr single = engine("libKxTestEngineA");
        snaps({{1, m_engineId, 0, 0, 0, 0, 0, "", 7}});
        SCOPED_TRACE(c.entry);
        CRoError error = ((*single).*c.phase)(m_job);
        if (c.grouped) {
            // A single-engine copy has no children: the grouped form finds no engine for the group.
            EXPECT_TRUE(error.IsError());
            EXPECT_TRUE(control("libKxTestEngineA").calls().empty());
            // Built from the same job, whose engine record names the variant. No call was recorded
            // so far, so the one found below comes from the parent.
            EnginePtr parent(KXSnapEngine::getAllSnapEngineInstance(1, m_job, EvEvent(1), &error));
            ASSERT_NE(parent, nullptr) << error.AsString();
            error = ((*parent).*c.phase)(m_job);
            EXPECT_FALSE(error.IsError()) << error.AsString();
            std::vector<TestEngineCall> calls = control("libKxTestEngineA").calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_NE(calls[0].thread, static_cast<unsigned long>(pthread_self()));  // on the worker pool
        } else {
            EXPECT_FALSE(error.IsError()) << error.AsString();
            std::vector<TestEngineCall> calls = control("libKxTestEngineA").calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].thread, static_cast<unsigned long>(pthread_self()));
            EXPECT_EQ(calls[0].snapIds, (std::vector<int>{1}));
        }
    }
}

TEST_F(PhaseTest, NoQualifyingSnapshotMeansNoCallAndAnUntouchedStatus)
{
    for (const PhaseCase& phase : kPhases) {
        m_job = makeJob(phase.opType, {});
        EnginePtr eng = engine();
        snaps({{1, m_engineId + 100000}});
        m_job.setStatus(123);
        CaptureLog log(3);
        CRoError error = ((*eng).*phase.phase)(m_job);
        SCOPED_TRACE(phase.entry);
        EXPECT_FALSE(error.IsError()) << error.AsString();
        EXPECT_EQ(m_job.getStatus(), 123);
        EXPECT_TRUE(control().calls().empty());
        EXPECT_FALSE(log.contains("###>>>"));
        std::vector<std::string> titles = dumpTitles(log);
        std::string name = phase.entry;
        // These four dump before and after the array is built even when no call follows; the dump
        // after the call is then missing.
        if (name == "snapDevices" || name == "preSnapDevices" || name == "postSnapDevices" ||
            name == "createRemoteSnaps")
            EXPECT_EQ(titles, (std::vector<std::string>{"KXSnapEngine::" + name + " - before prepareArray",
                                                        "KXSnapEngine::" + name + " - after prepareArray"}));
        else
            EXPECT_TRUE(titles.empty());
    }
}

TEST_F(PhaseTest, DumpsAroundTheCallOfTheSnapPhasesAndAfterMap)
{
    struct Case {
        Phase phase;
        int opType;
        std::vector<std::string> titles;
    };
    const Case kCases[] = {
        {&KXSnapEngine::snapDevices, 6,
         {"KXSnapEngine::snapDevices - before prepareArray", "KXSnapEngine::snapDevices - after prepareArray",
          "KXSnapEngine::snapDevices - after kxso_snapDevices"}},
        {&KXSnapEngine::preSnapDevices, 14,
         {"KXSnapEngine::preSnapDevices - before prepareArray", "KXSnapEngine::preSnapDevices - after prepareArray",
          "KXSnapEngine::preSnapDevices - after kxso_preSnapDevices"}},
        {&KXSnapEngine::createRemoteSnaps, 11,
         {"KXSnapEngine::createRemoteSnaps - before prepareArray", "KXSnapEngine::createRemoteSnaps - after prepareArray",
          "KXSnapEngine::createRemoteSnaps - after createRemoteSnaps"}},
        {&KXSnapEngine::mapSnaps, 2, {"After KXSnapEngine::mapSnaps"}},
        {&KXSnapEngine::unmapSnaps, 3, {}},
        {&KXSnapEngine::isMapped, 2, {}},
    };
    for (const Case& c : kCases) {
        m_job = makeJob(c.opType, {});
        EnginePtr eng = engine();
        snaps({{1, m_engineId}});
        // Lets mapSnaps fail, which shows that its dump is written after a failed call too.
        control().setResult("mapSnaps", 1);
        CaptureLog log(3);
        ((*eng).*c.phase)(m_job);
        EXPECT_EQ(dumpTitles(log), c.titles);
    }
}

// The replica gets 5 only for answer 0. Answer 7 gives -1 although the phase itself reports no
// error for it, so the replica rule is stricter than the error mapping.
TEST_F(PhaseTest, SnapOutcomeIsCarriedOverToReplicas)
{
    const std::pair<int, int> kCases[] = {{0, 5}, {2, -1}, {1, -1}, {7, -1}};
    for (const auto& c : kCases) {
        m_job = makeJob(6, {});
        EnginePtr eng = engine("libKxTestEngine", kBothCaps);
        snaps({{1, m_engineId}, {2, m_engineId, 0, kReplica}});
        control().setResult("snapDevices", c.first);
        eng->snapDevices(m_job);
        EXPECT_EQ(control().calls().at(0).snapIds, (std::vector<int>{1}));
        EXPECT_EQ(m_job.findSnap(2)->getSnapStatus(), c.second) << c.first;
    }
}

// The child engine loads last, so snapshot 1 belongs to it, while its third field, 45, matches the
// VPLEX engine. That engine borrows the first plug-in and calls it before any route. With answer 0
// the route runs and the child's answer 1 gives 60500; with 1 or 2 the child is not called and the
// own code comes back.
TEST_F(PhaseTest, PrepareOnAVplexEngineRunsTheRouteOnlyAfterFullSuccess)
{
    for (int answer : {0, 1, 2}) {
        m_job = makeJob(5, {});
        EnginePtr own = engine();
        EnginePtr child = engine("libKxTestEngineA");
        snaps({{1, m_engineId, 45}});
        BareEngine vplex(45);
        vplex.setlibrary(own->getlibrary());
        control().setResult("prepareDevices", answer);
        control("libKxTestEngineA").setResult("prepareDevices", 1);
        CRoError error = vplex.prepareDevices(m_job);
        EXPECT_EQ(control().entries(), (std::vector<std::string>{"prepareDevices"}));
        if (answer == 0) {
            EXPECT_EQ(control("libKxTestEngineA").entries(), (std::vector<std::string>{"prepareDevices"}));
            EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);  // the route's outcome
        } else {
            EXPECT_TRUE(control("libKxTestEngineA").calls().empty());
            EXPECT_EQ(FXErrorUtil::GetMM(error), answer == 1 ? 60500 : 60501);
        }
    }
}

// The snapshot belongs to the child, so the own plug-in is linked but not called, and the route
// does the delete. With the bare plug-in the missing entry point ends the method before the route:
// the child's count stays at 1.
TEST_F(PhaseTest, DeleteOfAVplexSnapshotTakesTheRouteAfterItsOwnEntryPoint)
{
    EnginePtr own = engine();
    EnginePtr child = engine("libKxTestEngineA");
    snaps({{1, m_engineId, 46}});
    m_job.setSnapOpType(1);
    CRoError error = own->deleteSnaps(m_job);
    EXPECT_FALSE(error.IsError()) << error.AsString();
    EXPECT_TRUE(control().calls().empty());
    EXPECT_EQ(control("libKxTestEngineA").entries(), (std::vector<std::string>{"deleteSnaps"}));

    EnginePtr bare = engine("libKxTestEngineBare");
    EXPECT_EQ(FXErrorUtil::GetMM(bare->deleteSnaps(m_job)), 60424);
    EXPECT_TRUE(control("libKxTestEngineA").calls().size() == 1u);
}

// Unlike a job whose snapshots all belong to other engines, a job with none at all is an error
// here. The status stays at 123 although the error carries 60500.
TEST_F(PhaseTest, DeleteOfAJobWithoutSnapshotsFailsClearly)
{
    EnginePtr eng = engine();
    m_job.setSnapOpType(1);
    m_job.setStatus(123);
    CRoError error = eng->deleteSnaps(m_job);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
    EXPECT_NE(error.AsString().find("No snapshot in the job to delete"), std::string::npos);
    EXPECT_EQ(m_job.getStatus(), 123);
    EXPECT_TRUE(control().calls().empty());
}

TEST_F(PhaseTest, EngineOperationOnTheSCSIServerNeverLooksUpItsOwnEntryPoint)
{
    EnginePtr bare = engine("libKxTestEngineBare");
    BareEngine scsi(70);
    // The borrowed library lacks execSnapEngineOp. Looking it up would give 60424, so success
    // proves that engine 70 goes straight to the route.
    scsi.setlibrary(bare->getlibrary());
    m_job.setSnapOpType(9);
    snaps({{1, m_engineId}});
    SMVolumeInfo volume;  // without flag 0x20 the route has nothing to do
    volume.setSMVolumeId(1);
    m_job.addVolume(volume, false);
    m_job.setStatus(123);
    CRoError error = scsi.execSnapEngineOp(m_job);
    EXPECT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(m_job.getStatus(), 0);

    // With a snapshot but no volume the route fails, and here the code reaches the job's status
    // too.
    SMVolSnapInfo noVolume = makeJob(9, {{1, m_engineId}});
    error = scsi.execSnapEngineOp(noVolume);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
    EXPECT_EQ(noVolume.getStatus(), 60500);
}

TEST_F(PhaseTest, ACountBeyondSixteenBitsIsRefusedBeforeTheCall)
{
    for (Phase phase : {&KXSnapEngine::snapDevices, &KXSnapEngine::mapSnaps}) {
        m_job = makeJob(2, {});
        EnginePtr eng = engine();
        // A signed 16-bit count ends at 32767, so ids 1 to 32768 make the smallest list that must
        // be refused.
        for (int i = 1; i <= 32768; ++i)
            m_job.addSnap(makeSnap({i, m_engineId}), false);
        CRoError error = ((*eng).*phase)(m_job);
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
        EXPECT_NE(error.AsString().find("Too many snapshots [32768]"), std::string::npos) << error.AsString();
        EXPECT_TRUE(control().calls().empty());
    }
}

} // namespace
