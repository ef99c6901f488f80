/*
 * Drives two replication methods directly on a bare engine and a hand-built job, with no plug-in
 * loaded. updateReplicaStatus hands a given status to replica snapshots, and
 * copyReplicationMetadata gives replicas the type 90 text of the primary on the same device. Each
 * test creates its own product folders before the engine, then builds the job, calls the method
 * and reads the result through two small helpers. Where the job stays unchanged, the log line
 * tells which condition ended the method.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "CaptureLog.h"
#include "EngineJobSupport.h"
#include "OwnProductFolders.h"

namespace {

constexpr int kReplica = 0x01000000;
constexpr int kAsync = 0x02000000;
constexpr long kBothCaps = 0x10000 | 0x400000;

int statusOf(SMVolSnapInfo& a_job, int a_snapId) { return a_job.findSnap(a_snapId)->getSnapStatus(); }

// Returns a marker when no entry exists, so that a cleared text and an empty one can be told
// apart.
std::string replicationText(SMVolSnapInfo& a_job, int a_snapId)
{
    std::string text;
    return a_job.getMetaData(2, a_snapId, 90, text) ? text : "<none>";
}

TEST(UpdateReplicaStatus, SynchronousReplicasTakeThePrimaryOutcome)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    struct Case {
        const char* name;
        int op;
        long caps;
        int asyncFlag;
        int replicaFlag;
        int wanted;  // replica status after status 5
        const char* line;
    };
    // Each later row changes one thing in the first: replication mode, capability bits, replica
    // flag or operation type. A null line means that the log must stay empty.
    const Case cases[] = {
        {"sync snap", 6, kBothCaps, 0, kReplica, 5, "Setting Snap Status [5] for Replica SnapId [2]"},
        {"async", 6, kBothCaps, kAsync, kReplica, 0,
         "Replication mode is ASYNC so not copying snap status from primary to replica"},
        {"one capability bit", 6, 0x10000, 0, kReplica, 0, "No snaps excluded for this engine"},
        {"no replication", 6, kBothCaps, 0, 0, 0, "Replication is not enabled"},
        {"not a snap job", 5, kBothCaps, 0, kReplica, 0, nullptr},
    };
    for (const Case& c : cases) {
        CaptureLog log;
        BareEngine engine(7);
        SMVolSnapInfo job = makeJob(c.op, {{1, 7, 0, c.asyncFlag}, {2, 7, 0, c.replicaFlag}});
        addEngine(job, 7, c.caps);
        engine.updateReplicaStatus(job, static_cast<KXSO::SnapStatus>(5));
        EXPECT_EQ(statusOf(job, 2), c.wanted) << c.name;
        // The primary's own status is not written; the method sets replicas only.
        EXPECT_EQ(statusOf(job, 1), 0) << c.name;
        if (c.line)
            EXPECT_TRUE(log.contains(c.line)) << c.name;
        else
            EXPECT_TRUE(log.texts().empty()) << c.name;
    }
    BareEngine engine(7);
    SMVolSnapInfo job = makeJob(6, {{1, 7}, {2, 7, 0, kReplica}, {3, 7, 0, kReplica}});
    addEngine(job, 7, kBothCaps);
    // One call reaches both replicas in the job, and -1 is passed on just as 5 was.
    engine.updateReplicaStatus(job, static_cast<KXSO::SnapStatus>(-1));
    EXPECT_EQ(statusOf(job, 2), -1);
    EXPECT_EQ(statusOf(job, 3), -1);
}

TEST(CopyReplicationMetadata, ReplicasOfAPrimaryDeviceGetItsType90Text)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    CaptureLog log;
    BareEngine engine(7);
    // Devices pair the snapshots: 2 and 3 get the text of 1 through /dev/a, 4 finds no primary on
    // /dev/z, and 6 loses its old text because its primary 5 has none.
    SMVolSnapInfo job = makeJob(6, {{1, 7, 0, kAsync, 0, 0, 0, "", 0, "/dev/a"},
                                    {2, 7, 0, kReplica, 0, 0, 0, "", 0, "/dev/a"},
                                    {3, 7, 0, kReplica, 0, 0, 0, "", 0, "/dev/a"},
                                    {4, 7, 0, kReplica, 0, 0, 0, "", 0, "/dev/z"},
                                    {5, 7, 0, 0, 0, 0, 0, "", 0, "/dev/b"},
                                    {6, 7, 0, kReplica, 0, 0, 0, "", 0, "/dev/b"}});
    addEngine(job, 7, kBothCaps);
    addMeta(job, 90, 2, 1, "pair-a");
    addMeta(job, 90, 2, 6, "stale");  // its primary (5) has none: cleared
    // Set so that the side effect shows: after the call the flag is gone, while the operation type
    // is back at 6.
    job.setSnapActionFlags(0x400000);
    engine.copyReplicationMetadata(job);
    EXPECT_EQ(replicationText(job, 2), "pair-a");
    EXPECT_EQ(replicationText(job, 3), "pair-a");
    EXPECT_EQ(replicationText(job, 4), "<none>");
    EXPECT_EQ(replicationText(job, 6), "<none>");
    EXPECT_EQ(job.getSnapOpType(), 6);
    EXPECT_EQ(job.getSnapActionFlags(), 0);  // the array build under type 5 cleared it
    EXPECT_TRUE(log.contains("Copying snap metadata [90:pair-a] from primary SnapId [1] to replica SnapId [2]"));
    EXPECT_EQ(log.texts().back(), "End");
}

TEST(CopyReplicationMetadata, LongTextsAreCopiedAndAFailedReadClearsNothing)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    BareEngine engine(7);
    std::string longDevice = "/dev/" + std::string(1500, 'd');
    std::string longText(5000, 'm');
    std::string tooLong(40000, 'x');  // more than a 16-bit length can say
    SMVolSnapInfo job = makeJob(6, {{1, 7, 0, kAsync, 0, 0, 0, "", 0, longDevice},
                                    {2, 7, 0, kReplica, 0, 0, 0, "", 0, longDevice},
                                    {3, 7, 0, 0, 0, 0, 0, "", 0, "/dev/c"},
                                    {4, 7, 0, kReplica, 0, 0, 0, "", 0, "/dev/c"}});
    addMeta(job, 90, 2, 1, longText);
    // Reading this one fails, so replica 4 keeps its text. A primary with no text at all clears
    // the replica instead, as the test above shows.
    addMeta(job, 90, 2, 3, tooLong);
    addMeta(job, 90, 2, 4, "kept");
    engine.copyReplicationMetadata(job);
    EXPECT_EQ(replicationText(job, 2), longText);
    EXPECT_EQ(replicationText(job, 4), "kept");
}

TEST(CopyReplicationMetadata, PreconditionsLogAndChangeNothing)
{
    OwnProductFolders folders;  // an engine opens the host-wide engine lock when built
    struct Case {
        std::vector<SnapSpec> snaps;
        const char* line;
    };
    // The last row has snapshots of engine 8 only, so engine 7 finds none for its array.
    const Case cases[] = {
        {{{1, 7}, {2, 7}}, "Replication is not enabled"},
        {{{1, 7}, {2, 7, 0, kReplica}},
         "Replication mode is not ASYNC so not copying replication metadata from primary to replica"},
        {{{1, 8, 0, kAsync}, {2, 8, 0, kReplica}}, "Failure in prepareArray"},
    };
    for (const Case& c : cases) {
        CaptureLog log;
        BareEngine engine(7);
        SMVolSnapInfo job = makeJob(6, c.snaps);
        // Gives the primary a text, so that a wrongly made copy would show on replica 2.
        addMeta(job, 90, 2, 1, "pair");
        engine.copyReplicationMetadata(job);
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_EQ(replicationText(job, 2), "<none>");
        EXPECT_EQ(job.getSnapOpType(), 6);
    }
}

} // namespace
