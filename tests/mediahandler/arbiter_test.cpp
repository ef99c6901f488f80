/*
 * Checks how KXMultiHostArbiter::WhatNext moves a job record through its step tables. A test sets
 * the record's step, status and engine id, asks for an operation, then compares the answer and
 * what is left on that record, so one call's result is the next call's input. Engine 15 selects
 * the DDR table, whose forward rows need volumes and a destination host, looked up through a fake
 * application manager. The built-in tables are also compared row by row.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FakeAppManager.h"
#include "HandlerTestSupport.h"
#include "KXMultiHostArbiter.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"

namespace {

// The casts let a test pass raw hex steps, including sub-steps with no table row such as 0x1020.
// The default engine 7 selects the default table.
SMVolSnapInfo job(int a_step, int a_status, int a_engineId = 7)
{
    SMVolSnapInfo record;
    record.setJobId(31);
    record.setSnapShotEngineId(a_engineId);
    record.setRemoteOp(static_cast<MMSMRemoteOpType>(a_step));
    record.setRemoteOpStatus(static_cast<MMSMRemoteOpStatus>(a_status));
    return record;
}

// A job with volumes (subclient id a_subclient) for the forward cases.
SMVolSnapInfo ddrJob(int a_subclient, int a_volumes = 2)
{
    // Step 0 with engine 15 makes the first question take a DDR row. Both client ids are non-zero,
    // so a_subclient is the one id a test can leave unset.
    SMVolSnapInfo record = job(0, 0, 15);
    record.setSourceClientId(3);
    record.setMountHostId(4);
    for (int id = 1; id <= a_volumes; ++id) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(id);
        volume.setAppId(a_subclient);
        volume.setTesselId(2);
        volume.setMountPath("C:\\mnt\\v" + std::to_string(id));
        record.addVolume(volume, false);
    }
    return record;
}

int metaDataOfType(const SMVolSnapInfo& a_job, int a_type)
{
    int count = 0;
    for (auto it = a_job.metaDataListBegin(); it != a_job.metaDataListEnd(); ++it)
        count += it->getMetaDataType() == a_type;
    return count;
}

class ArbiterTest : public ::testing::Test {
protected:
    ArbiterTest()
    {
        // The forward test expects its mount directories below this path, so the setting must be
        // in place before WhatNext runs.
        m_store.set("Platform", "dBaseHomeDirectory", m_home.path());
    }
    TempDir m_home;
    MemoryConfigStore m_store;
    CaptureLog m_log;
};

TEST(StepTables, RowsAsBuiltIn)
{
    // Op -1 marks the closing row, at index 53 here and 52 in the DDR table.
    EXPECT_EQ(__default_tbl[53].op, -1);
    EXPECT_EQ(__default_tbl[53].nextStatus, 4);
    EXPECT_EQ(__default_ddr_tbl[52].op, -1);
    // Columns are the current step, the step written next, the status written and the answer: 1 is
    // done, 2 forward, 3 local and 4 return, as the WhatNext tests below bear out.
    struct Row { int op, next, status, cmd; };
    const Row kDefaultRows[] = {{0x0100, 0x0120, 0, 3}, {0x0230, 0x0230, 3, 4}, {0x1010, 0x1040, 0, 3},
                                {0x2210, 0x2200, 0, 4}, {0x3300, 0x3310, 0, 3}, {0x5210, 0x5200, 0, 4},
                                {0x8020, 0x8020, 3, 4}};
    for (const Row& want : kDefaultRows) {
        // Without this flag a row absent from the table would skip the comparisons and pass
        // unnoticed.
        bool found = false;
        for (int i = 0; i < 53; ++i)
            if (__default_tbl[i].op == want.op) {
                found = true;
                EXPECT_EQ(__default_tbl[i].nextOp, want.next) << std::hex << want.op;
                EXPECT_EQ(__default_tbl[i].nextStatus, want.status) << std::hex << want.op;
                EXPECT_EQ(__default_tbl[i].cmd, want.cmd) << std::hex << want.op;
            }
        EXPECT_TRUE(found) << std::hex << want.op;
    }
    // The DDR table: its own prepare and create families, then the default
    // rows from 0x2000 without 0x2210 and 0x5210.
    const Row kDDRHead[] = {{0x0100, 0x0110, 0, 2}, {0x0110, 0x0120, 0, 3}, {0x0120, 0x0200, 0, 1},
                            {0x0130, 0x0140, 0, 3}, {0x0140, 0x0200, 0, 1}, {0x0200, 0x0210, 0, 3},
                            {0x0210, 0x0220, 0, 3}, {0x0220, 0x0230, 0, 1}, {0x0230, 0x0230, 3, 4},
                            {0x1000, 0x1030, 0, 2}, {0x1030, 0x1040, 0, 3}, {0x1040, 0x1050, 0, 1},
                            {0x1050, 0x1050, 3, 4}};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(__default_ddr_tbl[i].op, kDDRHead[i].op) << i;
        EXPECT_EQ(__default_ddr_tbl[i].nextOp, kDDRHead[i].next) << i;
        EXPECT_EQ(__default_ddr_tbl[i].nextStatus, kDDRHead[i].status) << i;
        EXPECT_EQ(__default_ddr_tbl[i].cmd, kDDRHead[i].cmd) << i;
    }
    // Default rows 12 to 53 are 42 rows. Leaving out the two skipped ones gives 40, and 13 + 40 =
    // 53, so the closing row is compared as well.
    int ddr = 13;
    for (int i = 12; i < 54; ++i) {
        if (__default_tbl[i].op == 0x2210 || __default_tbl[i].op == 0x5210)
            continue;
        ASSERT_LT(ddr, 53);
        EXPECT_EQ(__default_ddr_tbl[ddr].op, __default_tbl[i].op);
        EXPECT_EQ(__default_ddr_tbl[ddr].nextOp, __default_tbl[i].nextOp);
        EXPECT_EQ(__default_ddr_tbl[ddr].nextStatus, __default_tbl[i].nextStatus);
        EXPECT_EQ(__default_ddr_tbl[ddr].cmd, __default_tbl[i].cmd);
        ++ddr;
    }
    EXPECT_EQ(ddr, 53);
}

// In the first two cases a job at step 0 asked for 0x2000 gets LOCAL and is left at 0x2010; asked
// the same from there, it gets DONE and moves to the next group, 0x2100. The ERROR cases here
// leave step and status as they were.
TEST_F(ArbiterTest, OneQuestionMovesTheJobAsItsTableSays)
{
    struct Case {
        int step, status, asked, engine;
        NextStep_t answer;
        int stepAfter, statusAfter;
    };
    const Case kCases[] = {
        {0, 0, 0x2000, 7, NEXT_STEP_LOCAL, 0x2010, 0},
        {0x2010, 0, 0x2000, 7, NEXT_STEP_DONE, 0x2100, 0},
        {0x2010, 0, 0x2100, 7, NEXT_STEP_LOCAL, 0x2110, 0},       // pulled forward to the asked group
        {0x2200, 0, 0x2000, 7, NEXT_STEP_DONE, 0x2200, 0},        // already past: skipped, unchanged
        {0x0230, 4, 0x1000, 7, NEXT_STEP_LOCAL, 0x1010, 0},       // another family starts at its beginning
        {0x0230, 4, 0x0200, 7, NEXT_STEP_DONE, 0x0300, 0},        // complete: on to the next group
        {0x0230, 3, 0x0200, 7, NEXT_STEP_RETURN, 0x0230, 3},      // closing row, every time
        {0x1020, 0, 0x1000, 7, NEXT_STEP_ERROR, 0x1020, 0},       // no row for the sub-step
        {0x2210, 0, 0x2200, 7, NEXT_STEP_RETURN, 0x2200, 0},      // back to the group's first sub-step
        {0x2210, 0, 0x2200, 15, NEXT_STEP_ERROR, 0x2210, 0},      // the DDR table has no such row
        {0x2010, 2, 0x2000, 7, NEXT_STEP_DONE, 0x2020, 0},        // ran here without a table row
        {0x2000, 0, 0x2000, 15, NEXT_STEP_LOCAL, 0x2010, 0},      // DDR: the default rows from 0x2000
        {0x1030, 0, 0x1000, 15, NEXT_STEP_LOCAL, 0x1040, 0},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo record = job(c.step, c.status, c.engine);
        // A leftover host is planted because the arbiter must clear it, even when it answers
        // ERROR; the forward tests below show when a host is kept.
        record.setVmHostId(9);
        EXPECT_EQ(KXMultiHostArbiter::WhatNext(static_cast<MMSMRemoteOpType>(c.asked), record), c.answer)
            << std::hex << c.step << " " << c.asked;
        EXPECT_EQ(record.getRemoteOp(), c.stepAfter) << std::hex << c.step << " " << c.asked;
        EXPECT_EQ(record.getRemoteOpStatus(), c.statusAfter) << std::hex << c.step << " " << c.asked;
        EXPECT_EQ(record.getVmHostId(), 0) << std::hex << c.step << " " << c.asked;
    }
    EXPECT_EQ(KXMultiHostArbiter_instance_inited, 0);
}

// Traced through the default table: 0x1000 to 0x1010 (3), to 0x1040 (3), to 0x1050 (1), then
// 0x1050 leads to itself with status 3 (4) on both further questions. Setting the status to
// complete lets the job go on to 0x1100.
TEST_F(ArbiterTest, ACreateRunInProcessGoesThroughItsRowsAndStaysOnTheClosingOne)
{
    SMVolSnapInfo record = job(0, 0);
    std::vector<int> answers;
    for (int i = 0; i < 5; ++i)
        answers.push_back(KXMultiHostArbiter::WhatNext(MMSM_RO_SNAP, record));
    EXPECT_EQ(answers, (std::vector<int>{3, 3, 1, 4, 4}));
    EXPECT_EQ(record.getRemoteOp(), 0x1050);
    EXPECT_EQ(record.getRemoteOpStatus(), SM_ROS_RETURN);
    record.setRemoteOpStatus(SM_ROS_COMPLETE);
    EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_SNAP, record), NEXT_STEP_DONE);
    EXPECT_EQ(record.getRemoteOp(), 0x1100);
}

TEST_F(ArbiterTest, MissingRowsAndSkipsSayWhy)
{
    SMVolSnapInfo record = job(0x1020, 0);
    EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_SNAP, record), NEXT_STEP_ERROR);
    // The step is printed in decimal here, 0x1020 being 4128, while the warning below prints hex.
    // An absent line would give -100 rather than -1.
    EXPECT_EQ(levelOf(m_log, "Can't find step [4128]"), -1);

    record = job(0x2010, 0);
    KXMultiHostArbiter::WhatNext(MMSM_RO_MOUNT_PATH, record);
    EXPECT_TRUE(m_log.contains(
        "WARNING: Requested operation (2100) ahead of RemoteOp (2010). Moving to requested operation to requested (2100)"));
    record = job(0x2200, 0);
    KXMultiHostArbiter::WhatNext(MMSM_RO_MAP, record);
    EXPECT_TRUE(m_log.contains("will skip step [2000] as it was already processed before. Expecting next step [8704]"));
}

TEST_F(ArbiterTest, TheDDRTableServesEngine15ByTheJobOrByTheFirstSnapshot)
{
    SMVolSnapInfo byJob = job(0, 0, 15);
    // DDR row 0x1000 forwards to 0x1030, and that step is written before the forward fails, so the
    // job has moved despite the error.
    EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_SNAP, byJob), NEXT_STEP_ERROR);  // a forward without volumes
    EXPECT_EQ(byJob.getRemoteOp(), 0x1030);
    EXPECT_EQ(byJob.getErrorCode(), 60622);

    SMVolSnapInfo bySnap = job(0x1030, 0, 7);
    SMSnapInfo snap;
    snap.setSMSnapId(1);
    snap.setOriginalSnapEngineId(15);
    bySnap.addSnap(snap, false);
    // Both tables take 0x1030 to 0x1040 with a local answer, so the result can't tell them apart.
    // The log line shows the choice, made here from the snapshot's original engine id 15 although
    // the job says 7.
    EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_SNAP, bySnap), NEXT_STEP_LOCAL);  // DDR row 0x1030
    EXPECT_TRUE(m_log.contains(" for EngineId 7/15 will use DDR table"));
    SMVolSnapInfo plain = job(0x1030, 0, 7);
    EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_SNAP, plain), NEXT_STEP_LOCAL);
    EXPECT_EQ(plain.getRemoteOp(), 0x1040);
    EXPECT_TRUE(m_log.contains(" for EngineId 7/0 (DDR lookup is 15) will get default table"));
}

TEST_F(ArbiterTest, AForwardKeepsAHostTheJobAlreadyNames)
{
    FakeAppManager manager;
    SMVolSnapInfo record = ddrJob(500);
    record.setVmHostId(42);
    EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_DISCOVER, record), NEXT_STEP_FORWARD);
    EXPECT_EQ(record.getVmHostId(), 42);
    EXPECT_EQ(record.getRemoteOp(), 0x0110);
    // A host already on the job spares both lookups, yet each volume still gets its type 14
    // record.
    EXPECT_TRUE(manager.calls().empty());
    EXPECT_EQ(metaDataOfType(record, 14), 2);
}

TEST_F(ArbiterTest, AForwardFindsTheDDRDestinationAndGivesEachVolumeItsPathsOnce)
{
    FakeAppManager manager;
    // The lookups chain: subclient 500 gives replication set 77, and 77 gives host 9. An answer
    // starts with its error code, 0 for success, and ends with its error text.
    manager.repSets[500] = {0, 77, ""};
    manager.destinationHosts[77] = {0, 9, ""};
    SMVolSnapInfo record = ddrJob(500);
    EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_DISCOVER, record), NEXT_STEP_FORWARD);
    EXPECT_EQ(record.getVmHostId(), 9);
    EXPECT_EQ(manager.calls(), (std::vector<std::string>{"getDDRRepSetId 500", "getDestinationHostId 77"}));
    std::string text;
    ASSERT_TRUE(record.getMetaData(1, 2, 14, text));
    // The volume's mount path comes first, its backslashes turned to slashes, then a directory
    // under the configured base home.
    EXPECT_EQ(text, ":C:/mnt/v2:" + m_home.path() + "/SnapVolumeMounts/SnapMnt_1_2_0_0_2");

    // Asked again from the start: no second record for a volume.
    record.setRemoteOp(MMSM_RO_NONE);
    EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_DISCOVER, record), NEXT_STEP_FORWARD);
    EXPECT_EQ(metaDataOfType(record, 14), 2);
    for (auto it = record.metaDataListBegin(); it != record.metaDataListEnd(); ++it)
        EXPECT_EQ(it->getDbOpMode(), SM_DBOP_TRANSIENT);
}

// Each case breaks one link of the lookup: the first has no subclient, the second gets host 0,
// which counts as none. Neither may leave a host or path records on the job.
TEST_F(ArbiterTest, AForwardWithoutHostsFailsOnTheJob)
{
    struct Case {
        int subclient;
        unsigned long destination;
        int code;
        const char* text;
    };
    const Case kCases[] = {
        {0, 9, 60622, "FAILED current host id or subClient id is not set"},
        {500, 0, 60627, "The proxy/VM host is not set"},
    };
    for (const Case& c : kCases) {
        FakeAppManager manager;
        manager.repSets[500] = {0, 77, ""};
        manager.destinationHosts[77] = {0, c.destination, ""};
        SMVolSnapInfo record = ddrJob(c.subclient);
        EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_DISCOVER, record), NEXT_STEP_ERROR) << c.code;
        EXPECT_EQ(record.getErrorCode(), c.code);
        EXPECT_EQ(record.getErrorString(), c.text);
        EXPECT_EQ(record.getVmHostId(), 0);
        EXPECT_EQ(record.getRemoteOp(), 0x0110);  // the step written before the forward
        EXPECT_EQ(metaDataOfType(record, 14), 0);
    }
}

TEST_F(ArbiterTest, AFailedHostLookupPutsItsOwnErrorOnTheJob)
{
    FakeAppManager manager;
    manager.repSets[500] = {5, 0, "no replication set"};
    SMVolSnapInfo record = ddrJob(500);
    EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_SNAP, record), NEXT_STEP_ERROR);
    // The lookup's code 5 is replaced by 60622, while its text is appended to the arbiter's
    // message.
    EXPECT_EQ(record.getErrorCode(), 60622);
    EXPECT_EQ(record.getErrorString(), "FAILED to get repset id for client (id:500):no replication set");
}

TEST_F(ArbiterTest, RowTracesAreWrittenOnlyWhenTheirLevelIs)
{
    m_log.setLevel(1);
    SMVolSnapInfo record = job(0x3110, 0);
    EXPECT_EQ(KXMultiHostArbiter::WhatNext(MMSM_RO_UNMAP, record), NEXT_STEP_DONE);
    EXPECT_TRUE(m_log.lines().empty());

    m_log.setLevel(2);
    // The first question moved the old record to 0x3200, so the traces need a new one at 0x3110.
    record = job(0x3110, 0);
    KXMultiHostArbiter::WhatNext(MMSM_RO_UNMAP, record);
    // The group search starts at row 0 and uses the step's group, 0x3100 for 0x3110; the op search
    // then matches row 23 exactly.
    EXPECT_TRUE(m_log.contains("G:step[0]:0100-0100 _OpGroup:3100\n"));
    EXPECT_TRUE(m_log.contains("O:step[23]:3110 _Op:3110\n"));
    EXPECT_TRUE(m_log.contains("INPUT: Op:3110 OpStatus:0 currStep:3100"));
    EXPECT_TRUE(m_log.contains("RETURN: Op:3200 OpStatus:0 CMD:1"));
}

// No job is shared between threads. Odd threads use engine 15 and even ones engine 7, so both
// tables are read at once and must agree on these mount steps.
TEST_F(ArbiterTest, ManyThreadsAskAtOnceAndEachJobMovesOnItsOwn)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 200; ++i) {
                SMVolSnapInfo record = job(0, 0, t % 2 ? 15 : 7);
                NextStep_t first = KXMultiHostArbiter::WhatNext(MMSM_RO_MOUNT, record);
                NextStep_t second = KXMultiHostArbiter::WhatNext(MMSM_RO_MOUNT, record);
                if (first != NEXT_STEP_LOCAL || second != NEXT_STEP_DONE || record.getRemoteOp() != 0x2230)
                    ++wrong;
            }
        });
    // The lambdas refer to the local counter, and destroying a joinable thread ends the program,
    // so the joins must come first.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
