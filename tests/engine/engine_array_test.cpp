/*
 * Checks how prepareArray chooses the snapshots of a job that one engine gets, and then the
 * release of such an array, the limit on its size and the small predicates. The PrepareArray tests
 * build a job in memory, pass it with a BareEngine through selected(), and compare the returned
 * ids, order included. Besides choosing, prepareArray can rewrite the job's action flags and logs
 * its decisions. A test that runs the same job twice therefore resets both in between, and a
 * CaptureLog has to exist before the call whose lines are read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <typeinfo>

#include "CaptureLog.h"
#include "EngineJobSupport.h"
#include "OwnProductFolders.h"
#include "KXSOSnapInfo.h"
#include "KXSnapPredicates.h"
#include "MemoryConfigStore.h"
#include "engine/EngineSnapInfo.h"

namespace {

// Goes into the int flags of SnapSpec. makeSnap turns those into unsigned before widening them, so
// a set top bit would not spread into the metro bits.
constexpr int kReplica = 0x01000000;
// The two metro bits are bits 34 and 35, too high for the int flags, so the cases pass them as
// flagsEx. In the cases a metro primary carries both bits and a metro secondary only this one.
constexpr long kMetro = 0x400000000L;
constexpr long kMetroPrimary = 0x800000000L;
// Together 0x410000. The replica is left out only when the engine record has both bits; the cases
// with 0x10000 or 0x400000 alone keep snapshots 1 and 2.
constexpr long kBothCaps = 0x10000 | 0x400000;

// Compares whole lines. "Skipping primary SnapId [3]" would not match the longer line that goes on
// with the unmap mode, so an expected text must be complete.
bool hasLine(CaptureLog& a_log, const std::string& a_text)
{
    std::vector<std::string> texts = a_log.texts();
    return std::find(texts.begin(), texts.end(), a_text) != texts.end();
}

// Snapshot 1 is a primary, and snapshot 2 is a replica unless the case says otherwise. Each case
// checks the choice, the flags left in the job and the logged switches together.
TEST(PrepareArray, ReplicaExclusionFollowsTheOperationType)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    struct Case {
        int op;
        int callerFlags;
        long caps;
        bool replicas;  // any replica in the job
        // The job's action flags after the call, as prepareArray writes them back. Operation 6
        // turns 0 into 0x400000, which drops the replica; operation 15 turns 0 into 0x800000,
        // which drops the primary.
        int flagsAfter;
        std::vector<int> ids;
        const char* switchLine;
    };
    // Operation 1 clears the caller's 0xC00000 and keeps both snapshots, while operation 9 leaves
    // the caller's 0x400000 standing and so loses the replica. In the last case 0x400000 also
    // stays, but with no replica in the job there is nothing to drop.
    const Case cases[] = {
        {6, 0, kBothCaps, true, 0x400000, {1}, "bReplicationEnabled = [1] bExcludeReplicaSnaps = [1]"},
        {15, 0, kBothCaps, true, 0x800000, {2}, "bReplicationEnabled = [1] bExcludeReplicaSnaps = [1]"},
        {1, 0xC00000, kBothCaps, true, 0, {1, 2}, "bReplicationEnabled = [1] bExcludeReplicaSnaps = [1]"},
        {9, 0x400000, kBothCaps, true, 0x400000, {1}, "bReplicationEnabled = [1] bExcludeReplicaSnaps = [1]"},
        {6, 0, 0x10000, true, 0, {1, 2}, "bReplicationEnabled = [1] bExcludeReplicaSnaps = [0]"},
        {6, 0, 0x400000, true, 0, {1, 2}, "bReplicationEnabled = [1] bExcludeReplicaSnaps = [0]"},
        {1, 0x400000, kBothCaps, false, 0x400000, {1, 2}, "bReplicationEnabled = [0] bExcludeReplicaSnaps = [0]"},
    };
    for (const Case& c : cases) {
        CaptureLog log;
        BareEngine engine(7);
        SMVolSnapInfo job = makeJob(c.op, {{1, 7}, {2, 7, 0, c.replicas ? kReplica : 0}});
        addEngine(job, 7, c.caps);
        job.setSnapActionFlags(c.callerFlags);
        EXPECT_EQ(selected(engine, job), c.ids) << c.op;
        EXPECT_EQ(job.getSnapActionFlags(), c.flagsAfter) << c.op;
        EXPECT_TRUE(hasLine(log, c.switchLine)) << c.op;
    }
}

TEST(PrepareArray, LogsEachDecisionWithTheSnapshotId)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    CaptureLog log;
    BareEngine engine(7);
    // Snapshot 3 is a replica with unmap mode 1. The unmap test comes before the replica test, so
    // its line gives the unmap reason and says "primary" in spite of the replica flag.
    SMVolSnapInfo job = makeJob(6, {{1, 7}, {2, 7, 0, kReplica}, {3, 7, 0, kReplica, 0, 0, 1}, {4, 8}});
    addEngine(job, 7, kBothCaps);
    EXPECT_EQ(selected(engine, job), std::vector<int>{1});
    EXPECT_TRUE(hasLine(log, "Adding primary SnapId [1]"));
    EXPECT_TRUE(hasLine(log, "Skipping replica SnapId [2]"));
    EXPECT_TRUE(hasLine(log, "Skipping primary SnapId [3] as Unmap Mode - RETAIN - is set"));
    EXPECT_FALSE(log.contains("SnapId [4]"));  // another engine's: no line

    job.setSnapOpType(15);
    job.setSnapActionFlags(0);  // the create call's bit would stay
    // Drops the lines of the first run, so that those looked for below can come only from
    // operation 15.
    log.clear();
    EXPECT_EQ(selected(engine, job), std::vector<int>{2});
    EXPECT_TRUE(hasLine(log, "Adding replica SnapId [2]"));
    EXPECT_TRUE(hasLine(log, "Skipping primary SnapId [1]"));
}

// Covers the choice by engine id, by backend array name and by unmap mode. The jobs have no engine
// records, so replica exclusion plays no part here.
TEST(PrepareArray, EngineBackendAndRetainTests)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    struct Case {
        const char* name;
        int engine;
        int op;
        std::vector<SnapSpec> snaps;
        std::string reserve;
        std::vector<int> ids;
    };
    // In the backend case the reserve field "A" is compared with the whole array name. Snapshot 1
    // matches; snapshot 2 ("B") and snapshot 3 ("AA") have originals 45 and 46 and are dropped.
    // Snapshot 4 is also on "B" but has original 0, so the rule does not touch it. With operation
    // 2 the same mismatch is ignored.
    const Case cases[] = {
        {"own engine or original engine", 7, 2, {{1, 7}, {2, 8, 7}, {3, 8}}, "", {1, 2}},
        {"engine 70 takes every engine", 70, 2, {{1, 7}, {2, 8}, {3, 9}}, "", {1, 2, 3}},
        {"prepare of a VPLEX original by backend array", 7, 5,
         {{1, 7, 45, 0, 0, 0, 0, "A"}, {2, 7, 45, 0, 0, 0, 0, "B"}, {3, 7, 46, 0, 0, 0, 0, "AA"}, {4, 7, 0, 0, 0, 0, 0, "B"}},
         "A", {1, 4}},
        {"backend rule only for prepare", 7, 2, {{1, 7, 45, 0, 0, 0, 0, "B"}}, "A", {1}},
        {"retain even for a replica", 7, 2, {{1, 7, 0, kReplica, 0, 0, 1}, {2, 7}}, "", {2}},
    };
    for (const Case& c : cases) {
        BareEngine engine(c.engine);
        SMVolSnapInfo job = makeJob(c.op, c.snaps);
        job.setReserveFieldStr(c.reserve);
        EXPECT_EQ(selected(engine, job), c.ids) << c.name;
    }
}

// Metro pairs are chosen by engine and operation. An empty list of lines means that only the ids
// are checked.
TEST(PrepareArray, MetroRules)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    struct Case {
        const char* name;
        int engine;
        int op;
        std::vector<SnapSpec> snaps;
        std::vector<int> ids;
        std::vector<std::string> lines;
    };
    const long primary = kMetro | kMetroPrimary;
    // Take-all brings in snapshot 3 although it belongs to engine 99 and has no metro bit, and
    // logs it as a metro secondary. Changing the connection type from 2 to 4 is enough to turn
    // this off. In the last case the skipped secondary is logged as "primary", so the wording of a
    // line does not tell the role.
    const Case cases[] = {
        {"take-all: first of engine 42, original 0, a metro member of another connection type", 42, 2,
         {{1, 42, 0, 0, primary, 2}, {2, 42, 0, 0, kMetro, 2}, {3, 99}},
         {1, 2, 3},
         {"Adding metro primary SnapId [1]", "Adding metro secondary SnapId [2]", "Adding metro secondary SnapId [3]"}},
        {"no take-all with connection type 4 only", 42, 2, {{1, 42, 0, 0, primary, 4}, {2, 42, 0, 0, kMetro, 4}, {3, 99}},
         {1, 2}, {}},
        {"create skips the metro secondary", 7, 6, {{1, 7, 0, 0, primary}, {2, 7, 0, 0, kMetro}}, {1},
         {"Skipping metro secondary SnapId [2]"}},
        {"post-create skips the metro primary", 7, 15, {{1, 7, 0, 0, primary}, {2, 7, 0, 0, kMetro}}, {2},
         {"Skipping metro primary SnapId [1]"}},
        {"revert on engine 52 skips the metro secondary", 52, 4, {{1, 52, 0, 0, primary}, {2, 52, 0, 0, kMetro}}, {1},
         {"Skipping metro secondary SnapId [2]"}},
        {"engine operation, no link: the secondary is skipped", 52, 9, {{1, 52, 0, 0, primary}, {2, 52, 0, 0, kMetro}},
         {1}, {"Skipping primary SnapId [2]"}},
    };
    for (const Case& c : cases) {
        CaptureLog log;
        BareEngine engine(c.engine);
        SMVolSnapInfo job = makeJob(c.op, c.snaps);
        EXPECT_EQ(selected(engine, job), c.ids) << c.name;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(hasLine(log, line)) << c.name << ": " << line;
    }
}

// For operation 9 on engine 52, a metadata record of type 61 and reference type 2 decides which
// half of a metro pair is taken. Without one only the primary is, as the last metro case shows.
TEST(PrepareArray, EngineOperationFollowsTheType61Link)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    const long primary = kMetro | kMetroPrimary;
    {
        CaptureLog log;
        BareEngine engine(52);
        SMVolSnapInfo job = makeJob(9, {{1, 52, 0, 0, primary}, {2, 52, 0, 0, kMetro}});
        addMeta(job, 61, 2, 1, "5");  // names the primary, text 5
        EXPECT_EQ(selected(engine, job), (std::vector<int>{1, 2}));
        std::vector<std::string> texts = log.texts();
        // The line about not skipping must come directly before the line that adds the same
        // snapshot, so the order is checked as well as the presence.
        auto notSkipping = std::find(texts.begin(), texts.end(), "Not skipping SnapId [2]");
        ASSERT_NE(notSkipping, texts.end());
        EXPECT_EQ(*(notSkipping + 1), "Adding primary SnapId [2]");
    }
    // On the primary, these texts do not count as a link and the secondary stays out. "x5" shows
    // that a 5 somewhere in the text is not enough.
    for (const char* text : {"", "x5", "4"}) {
        BareEngine engine(52);
        SMVolSnapInfo job = makeJob(9, {{1, 52, 0, 0, primary}, {2, 52, 0, 0, kMetro}});
        addMeta(job, 61, 2, 1, text);
        EXPECT_EQ(selected(engine, job), std::vector<int>{1}) << text;
    }
    {
        CaptureLog log;
        BareEngine engine(52);
        SMVolSnapInfo job = makeJob(9, {{1, 52, 0, 0, primary}, {2, 52, 0, 0, kMetro}});
        addMeta(job, 61, 2, 77, "x");  // names no snapshot of the job: passed over
        // A record on the secondary counts even with the text "x", which would not do on the
        // primary. It turns the choice round: snapshot 2 is taken and snapshot 1 skipped.
        addMeta(job, 61, 2, 2, "x");   // names the secondary: linked
        EXPECT_EQ(selected(engine, job), std::vector<int>{2});
        EXPECT_TRUE(hasLine(log, "Skipping primary SnapId [1]"));
    }
}

// selected() also hands the result to releaseArray, so what comes back for an empty job must be
// something that can be released.
TEST(PrepareArray, EmptyJobGivesNothing)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    BareEngine engine(7);
    SMVolSnapInfo job = makeJob(6, {});
    EXPECT_TRUE(selected(engine, job).empty());
}

// The configuration value is read when the snapshot objects are built, and only "1" selects
// KXSOSnapInfo. "2" behaves like no value at all.
TEST(SnapInfoFactory, OverrideOneBuildsTheOldClassAndSaysSoPerObject)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    struct Case {
        const char* value;  // null: unset
        bool oldClass;
    };
    for (const Case& c : {Case{"1", true}, Case{"2", false}, Case{nullptr, false}}) {
        MemoryConfigStore store;
        store.set("Platform", "dInstallDirectory", folders.path());
        if (c.value)
            store.set("Pellam", "nKXSOSnapInfoVerOverride", c.value);
        CaptureLog log;
        BareEngine engine(7);
        SMVolSnapInfo job = makeJob(2, {{1, 7}, {2, 7}});
        int count = 0;
        KXSO::SnapInfo** array = engine.prepareArray(job, count);
        ASSERT_EQ(count, 2);
        // Built directly, to learn the dynamic type of the default class without naming it. The
        // test owns this object and deletes it apart from the array.
        KXSO::SnapInfo* fallback = newEngineSnapInfo(job, 1, EvEvent(1));
        for (int i = 0; i < count; ++i) {
            if (c.oldClass)
                EXPECT_EQ(typeid(*array[i]), typeid(KXSOSnapInfo));
            else
                EXPECT_EQ(typeid(*array[i]), typeid(*fallback));
        }
        delete fallback;
        KXSnapEngine::releaseArray(array, count);
        std::vector<std::string> texts = log.texts();
        // Two snapshots give two lines, one for each object built, and none when the default class
        // is used.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Override flag[1] - using new array mgmt interface"),
                  c.oldClass ? 2 : 0);
        EXPECT_EQ(hasLine(log, "KXSOSnapInfo version override present [~Pellam/nKXSOSnapInfoVerOverride] - value [1]"),
                  c.oldClass);
    }
}

// Has no expectations: it passes when none of the calls crashes. The first call has a count of 0
// and only the block to free; the last has a null array with a count of 5.
TEST(ReleaseArray, SkipsNullSlotsAndFreesTheBlock)
{
    SMVolSnapInfo job = makeJob(2, {{1, 7}});
    KXSnapEngine::releaseArray(new KXSO::SnapInfo*[3](), 0);
    // The trailing parentheses set the slots to null. With a count of 2, release meets the null in
    // slot 0 and must still go on to delete the object in slot 1.
    auto** array = new KXSO::SnapInfo*[3]();
    array[1] = newEngineSnapInfo(job, 1, EvEvent(1));
    KXSnapEngine::releaseArray(array, 2);
    KXSnapEngine::releaseArray(nullptr, 5);
}

// The plug-in call takes a signed 16-bit count, whose largest value is 32767. One more would wrap
// to a negative number, so it has to fail before the call.
TEST(ArrayCount, MoreThanA16BitCountIsRefused)
{
    EXPECT_FALSE(KXSnapEngine::checkArrayCount(32767, "f").IsError());
    CRoError error = KXSnapEngine::checkArrayCount(32768, "f");
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Too many snapshots [32768] for one engine call, at most [32767]");
}

// A reference type of -1 matches any, and leaving it out has the same effect.
TEST(Predicates, MatchTheirFields)
{
    SMMetaDataInfo meta;
    meta.setMetaDataType(90);
    meta.setRefType(2);
    EXPECT_TRUE(isMetaType(90)(meta));
    EXPECT_TRUE(isMetaType(90, -1)(meta));
    EXPECT_TRUE(isMetaType(90, 2)(meta));
    EXPECT_FALSE(isMetaType(90, 1)(meta));
    EXPECT_FALSE(isMetaType(61)(meta));
    EXPECT_TRUE(findSnapId(4)(makeSnap({4, 1})));
    EXPECT_FALSE(findSnapId(5)(makeSnap({4, 1})));
    SMVolSnapMapInfo map;
    map.setSMVolumeId(3);
    map.setSMSnapId(4);
    EXPECT_TRUE(isSnapDeviceForVolume(3, 4)(map));
    // The volume id comes first and the snapshot id second. Swapping them must not match, which
    // would catch exchanged arguments.
    EXPECT_FALSE(isSnapDeviceForVolume(4, 3)(map));
    FileInfo_t file;
    EXPECT_TRUE(file.m_path.empty());
    file.m_path = "/a";
    file.m_nStatus = 3;
    FileInfo_t copy = file;
    EXPECT_EQ(copy.m_path, "/a");
    EXPECT_EQ(copy.m_nStatus, 3);
}

} // namespace
