/*
 * Drives the map, unmap, revert, file revert and remote snapshot calls of an engine against a test
 * plug-in and checks what surrounds the plug-in call. The usual path is: load the engine into the
 * job, add snapshots that carry its id, script the plug-in through its control, make the call,
 * then compare the returned error, the job's status, the log and the recorded plug-in calls. The
 * order of the log lines shows when a lock was held. A status of 123 is planted where a call must
 * leave the job's status alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <list>

#include "CaptureLog.h"
#include "EngineJobSupport.h"
#include "EngineTestSupport.h"
#include "FXErrorUtil.h"

namespace {

// Goes into the job's extended action flags. The remote snapshot calls refuse a job that carries
// it, and the lock test sets it before asking for the engine that covers the whole job.
constexpr long kGrouped = 0x80000000L;
const char* kDumpLabel = "SMVolSnapInfo::dump";

using Phase = CRoError (KXSnapEngine::*)(SMVolSnapInfo&);

// Keeps only the texts that begin with the lock marker, in log order; rfind with position 0
// matches a prefix and nothing further in. Other messages, such as the one about the sync setting,
// do not disturb the comparison.
std::vector<std::string> lockLines(CaptureLog& a_log)
{
    std::vector<std::string> out;
    for (const std::string& text : a_log.texts())
        if (text.rfind("###>>>", 0) == 0)
            out.push_back(text);
    return out;
}

// Tells whether the job record was written to the log, judged by the function label of a line and
// not by its text.
bool dumped(CaptureLog& a_log)
{
    for (const LogLine& line : a_log.lines())
        if (line.function == kDumpLabel)
            return true;
    return false;
}

// The lock switches are globals of the process, so the fixture saves them, turns both on for each
// test and puts them back afterwards. Without that, a test that turns one off would change the
// outcome of later tests.
class MapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedMap = lockMap;
        m_savedRevert = lockRevert;
        lockMap = 1;
        lockRevert = 1;
    }
    void TearDown() override
    {
        lockMap = m_savedMap;
        lockRevert = m_savedRevert;
    }

    // Loads a plug-in variant for m_job and leaves its id in m_engineId. Call it after m_job is
    // replaced and before a snapshot is made, because the snapshots take their engine id from that
    // field.
    EnginePtr engine(const std::string& a_variant = "libKxTestEngine")
    {
        return loadJobTestEngine(m_home, m_job, a_variant, 0, m_engineId);
    }
    TestEngineControl& control(const std::string& a_variant = "libKxTestEngine") { return testEngineControl(a_variant); }
    // Switches from the queue inside the process to the host-wide named mutex. Nothing here
    // switches back, so it lasts as long as this test's home.
    void crossProcess() { m_home.store().set("Pellam", "nSnapProcessSyncOperations", "1"); }

    EngineHome m_home;
    SMVolSnapInfo m_job = makeJob(2, {});
    int m_engineId = 0;
    int m_savedMap = 1;
    int m_savedRevert = 1;
};

TEST_F(MapTest, ThePluginCallRunsBetweenTheLockLinesOfTheChosenLock)
{
    struct Case {
        const char* entry;
        Phase phase;
        int* flag;
        bool cross;
        std::vector<std::string> lines;
    };
    // The cross-process rows come last because the setting, once stored, stays on for every row
    // after it. Those rows share one set of lock texts, while the in-process texts differ by
    // operation.
    const Case kCases[] = {
        {"mapSnaps", &KXSnapEngine::mapSnaps, &lockMap, false,
         {"###>>> Thread trying to lock for mount", "###>>> Thread got the lock mount",
          "###>>> Thread got unlocked for mount"}},
        {"unmapSnaps", &KXSnapEngine::unmapSnaps, &lockMap, false,
         {"###>>> Thread trying to lock for unmount", "###>>> Thread got the lock unmount",
          "###>>> Thread got unlocked for unmount"}},
        {"revertSnaps", &KXSnapEngine::revertSnaps, &lockRevert, false,
         {"###>>> Thread trying to lock for revert", "###>>> Thread got the lock for revert",
          "###>>> Thread got unlocked for revert"}},
        {"mapSnaps", &KXSnapEngine::mapSnaps, &lockMap, true,
         {"###>>> Going to acquire engine lock", "###>>> engine locked", "###>>> engine unlocked"}},
        {"revertSnaps", &KXSnapEngine::revertSnaps, &lockRevert, true,
         {"###>>> Going to acquire engine lock", "###>>> engine locked", "###>>> engine unlocked"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.entry) + (c.cross ? " cross-process" : " in-process"));
        if (c.cross)
            crossProcess();
        // With the switch on, the lock lines must appear; with it off, the plug-in call still
        // succeeds but no lock line is written.
        for (int on : {1, 0}) {
            *c.flag = on;
            m_job = makeJob(2, {});
            EnginePtr eng = engine();
            m_job.addSnap(makeSnap({1, m_engineId}), false);
            CaptureLog log(3);
            std::vector<std::string> duringCall;
            // Takes a copy of the lock lines while the plug-in is running. It must hold the first
            // two lines and not the third, which proves that the unlock comes after the plug-in
            // returns.
            control().setHandler(c.entry, [&](TestEngineCall&) {
                duringCall = lockLines(log);
                return 0;
            });
            CRoError error = ((*eng).*c.phase)(m_job);
            EXPECT_FALSE(error.IsError()) << error.AsString();
            if (on) {
                EXPECT_EQ(lockLines(log), c.lines);
                EXPECT_EQ(duringCall, (std::vector<std::string>{c.lines[0], c.lines[1]}));
            } else {
                EXPECT_TRUE(lockLines(log).empty());
            }
        }
        *c.flag = 1;
    }
}

TEST_F(MapTest, AnEmptyArrayTakesNoLockAndCallsNothing)
{
    for (Phase phase : {&KXSnapEngine::mapSnaps, &KXSnapEngine::unmapSnaps, &KXSnapEngine::revertSnaps}) {
        m_job = makeJob(2, {});
        EnginePtr eng = engine();
        // The shifted id belongs to no engine loaded here, so the job has a snapshot but the
        // engine's own array is empty.
        m_job.addSnap(makeSnap({1, m_engineId + 100000}), false);
        m_job.setStatus(123);
        CaptureLog log(3);
        EXPECT_FALSE(((*eng).*phase)(m_job).IsError());
        EXPECT_TRUE(lockLines(log).empty());
        EXPECT_EQ(m_job.getStatus(), 123);
        EXPECT_FALSE(dumped(log));
    }
    // Unmap and revert look their entry point up first; map only once it has work.
    EnginePtr bare = engine("libKxTestEngineBare");
    // The bare variant lacks these entry points. Map finds no work and succeeds before it would
    // miss its entry point, while unmap and revert report 60424 although they have no work either.
    EXPECT_FALSE(bare->mapSnaps(m_job).IsError());
    EXPECT_EQ(FXErrorUtil::GetMM(bare->unmapSnaps(m_job)), 60424);
    EXPECT_EQ(FXErrorUtil::GetMM(bare->revertSnaps(m_job)), 60424);
}

TEST_F(MapTest, ALockThatCannotBeTakenFailsTheCallWithoutCallingThePlugin)
{
    // A lock folder that others may write is refused, so the host-wide lock cannot be taken.
    std::string folder = m_home.home() + "/open-locks";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    m_home.store().set("Platform", "dLockDirectory", folder);
    crossProcess();
    // The last row repeats the map through the engine for the whole job, which has to report the
    // same failure as a single engine.
    const std::pair<Phase, bool> kCases[] = {{&KXSnapEngine::mapSnaps, false},
                                             {&KXSnapEngine::unmapSnaps, false},
                                             {&KXSnapEngine::revertSnaps, false},
                                             {&KXSnapEngine::mapSnaps, true}};
    for (const auto& [phase, grouped] : kCases) {
        m_job = makeJob(2, {});
        EnginePtr eng = engine();
        m_job.addSnap(makeSnap({1, m_engineId}), false);
        if (grouped) {
            m_job.setSnapActionFlagsEx(kGrouped);
            CRoError error;
            // The new engine is made before reset deletes the old one, so the single engine is
            // still alive while this call runs.
            eng.reset(KXSnapEngine::getAllSnapEngineInstance(1, m_job, EvEvent(1), &error));
            ASSERT_NE(eng, nullptr) << error.AsString();
        }
        CRoError error;
        // The lock reports its failure by throwing KxException. The phase must turn that into a
        // returned error and put 60500 into the job's status.
        EXPECT_NO_THROW(error = ((*eng).*phase)(m_job));
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
        EXPECT_NE(error.AsString().find("Unable to take the engine operation lock"), std::string::npos)
            << error.AsString();
        EXPECT_EQ(m_job.getStatus(), 60500);
        EXPECT_TRUE(control().calls().empty());
    }
}

TEST_F(MapTest, AMapWithoutItsEntryPointReleasesTheLockItTook)
{
    EnginePtr bare = engine("libKxTestEngineBare");
    m_job.addSnap(makeSnap({1, m_engineId}), false);
    CaptureLog log(3);
    EXPECT_EQ(FXErrorUtil::GetMM(bare->mapSnaps(m_job)), 60424);
    // There is no unlock line: the lock is given back silently when the call leaves early.
    EXPECT_EQ(lockLines(log),
              (std::vector<std::string>{"###>>> Thread trying to lock for mount", "###>>> Thread got the lock mount"}));
    // Released on the way out: a second map takes the queue again.
    EXPECT_EQ(FXErrorUtil::GetMM(bare->mapSnaps(m_job)), 60424);
    // Two lines from each map. Had the first call kept the queue, the second could not have logged
    // that it got the lock.
    EXPECT_EQ(lockLines(log).size(), 4u);
}

// For this engine type the server route and the plug-in swap places: map takes the route first and
// never reaches the plug-in if that fails, while unmap calls the plug-in first and takes the route
// only on answer 0.
TEST_F(MapTest, OnTheSCSIServerMapRoutesFirstAndUnmapOnlyAfterFullSuccess)
{
    EnginePtr own = engine();
    // Works with the library loaded for own, which is declared first and therefore destroyed last.
    BareEngine scsi(70);
    scsi.setlibrary(own->getlibrary());
    m_job.addSnap(makeSnap({1, m_engineId}), false);  // no volume: the route fails
    m_job.setStatus(123);
    crossProcess();
    CaptureLog log(3);
    CRoError error = scsi.mapSnaps(m_job);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
    EXPECT_NE(error.AsString().find("No volume in the job"), std::string::npos);
    EXPECT_TRUE(control().calls().empty());
    EXPECT_EQ(m_job.getStatus(), 123);
    EXPECT_FALSE(dumped(log));
    // Even a map that fails in its route takes the lock and logs the release, unlike a map without
    // its entry point.
    EXPECT_EQ(lockLines(log), (std::vector<std::string>{"###>>> Going to acquire engine lock", "###>>> engine locked",
                                                        "###>>> engine unlocked"}));

    // The route's error text serves as the sign that it was reached, since the job has no volume.
    // Answer 0 reaches it; 1 and 2 leave 60500 and 60501 in the status; 3 leaves status 0 and
    // still skips the route.
    for (int answer : {0, 1, 2, 3}) {
        control().reset();
        control().setResult("unmapSnaps", answer);
        error = scsi.unmapSnaps(m_job);
        EXPECT_EQ(control().entries(), (std::vector<std::string>{"unmapSnaps"}));
        bool routed = error.AsString().find("No volume in the job") != std::string::npos;
        EXPECT_EQ(routed, answer == 0) << answer;
        EXPECT_EQ(m_job.getStatus(), answer == 1 ? 60500 : answer == 2 ? 60501 : 0);
    }
}

TEST_F(MapTest, FileRevertNeedsExactlyOneSnapshot)
{
    EnginePtr eng = engine("libKxTestEngine");
    control().setVersion(1, 1, 0);
    std::list<FileInfo_t> files{{"/a", 9}};
    // No snapshot is refused with the same text as two. The check comes before any plug-in call,
    // even the version query, and the files keep the status they came with.
    for (int snaps : {0, 2}) {
        SMVolSnapInfo job = makeJob(4, {});
        for (int i = 1; i <= snaps; ++i)
            job.addSnap(makeSnap({i, m_engineId}), false);
        control().reset();
        CRoError error = eng->fileRevert(job, files);
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
        EXPECT_NE(error.AsString().find("More than 1 snap in the argument; Required only 1 snap"), std::string::npos);
        EXPECT_TRUE(control().calls().empty());
        EXPECT_EQ(files.front().m_nStatus, 9);
    }
}

TEST_F(MapTest, FileRevertIsOfferedFromVersionOneOneAndAsksTheVersionOnce)
{
    struct Case {
        short major, minor;
        bool offered;
    };
    // The major number decides first: 2.0 is offered although its minor number is below that of
    // 1.1, while 1.0 is not.
    const Case kCases[] = {{1, 0, false}, {1, 1, true}, {1, 4, true}, {2, 0, true}};
    for (const Case& c : kCases) {
        m_job = makeJob(4, {});
        EnginePtr eng = engine();
        m_job.addSnap(makeSnap({7, m_engineId}), false);
        control().reset();
        control().setVersion(c.major, c.minor, 0);
        std::list<FileInfo_t> files{{"/x", 0}, {"/y", 0}, {"/z", 0}};
        // Gives each file a result of its own, 10, 11 and 12, and answers 2 for the whole call.
        // The results must land in the list in file order, even though the call as a whole returns
        // 60501.
        control().setHandler("fileRevert", [](TestEngineCall& a_call) {
            for (int i = 0; i < a_call.count; ++i)
                a_call.results[i] = 10 + i;
            return 2;
        });
        CaptureLog log(0);
        CRoError error = eng->fileRevert(m_job, files);
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        if (!c.offered) {
            EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
            EXPECT_NE(error.AsString().find("Selected engine does not provide file level revert"), std::string::npos);
            EXPECT_EQ(control().entries(), (std::vector<std::string>{"version"}));
            continue;
        }
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60501);
        EXPECT_EQ(m_job.getStatus(), 60501);
        EXPECT_TRUE(log.contains("Library supports file revert (major " + std::to_string(c.major) + "  minor " +
                                 std::to_string(c.minor) + ")"));
        std::vector<TestEngineCall> calls = control().calls();
        // The first call is the version query, so the revert itself is at index 1.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].snapIds, (std::vector<int>{7}));
        EXPECT_EQ(calls[1].texts, (std::vector<std::string>{"/x", "/y", "/z"}));
        std::vector<int> statuses;
        for (const FileInfo_t& file : files)
            statuses.push_back(file.m_nStatus);
        EXPECT_EQ(statuses, (std::vector<int>{10, 11, 12}));

        // Once known, the entry point is used without asking the version; an empty list still calls.
        control().reset();
        std::list<FileInfo_t> none;
        eng->fileRevert(m_job, none);
        ASSERT_EQ(control().entries(), (std::vector<std::string>{"fileRevert"}));
        EXPECT_EQ(control().calls()[0].count, 0);
    }
}

TEST_F(MapTest, FileRevertRefusesMoreFilesThanTheCountCanSay)
{
    EnginePtr eng = engine();
    m_job.addSnap(makeSnap({1, m_engineId}), false);
    control().setVersion(1, 1, 0);
    // One more than the largest signed 16-bit number, 32767. The version is asked before the files
    // are counted, so it is the one plug-in call on record.
    std::list<FileInfo_t> files(32768, FileInfo_t{"/f", 0});
    CRoError error = eng->fileRevert(m_job, files);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
    EXPECT_NE(error.AsString().find("Too many files [32768]"), std::string::npos);
    EXPECT_EQ(control().entries(), (std::vector<std::string>{"version"}));
}

TEST_F(MapTest, GroupedRemoteSnapshotsAreNotImplemented)
{
    for (Phase phase : {&KXSnapEngine::prepareRemoteSnaps, &KXSnapEngine::createRemoteSnaps,
                        &KXSnapEngine::deleteRemoteSnaps}) {
        m_job = makeJob(11, {});
        m_job.setSnapActionFlagsEx(kGrouped);
        // The bare variant lacks the entry points, so the order of the checks shows: the grouped
        // flag is tested first and gives 60156, without a log line about a function pointer and
        // without touching the status.
        EnginePtr bare = engine("libKxTestEngineBare");
        m_job.addSnap(makeSnap({1, m_engineId}), false);
        m_job.setStatus(123);
        CaptureLog log(3);
        CRoError error = ((*bare).*phase)(m_job);
        EXPECT_EQ(FXErrorUtil::GetMM(error), 60156);
        EXPECT_NE(error.AsString().find("Feature not implemented"), std::string::npos);
        EXPECT_FALSE(dumped(log));
        EXPECT_FALSE(log.contains("Function pointer"));
        EXPECT_EQ(m_job.getStatus(), 123);
    }
}

} // namespace
