/*
 * Checks that the element lists of SMVolSnapInfo answer look-ups correctly while elements are
 * added, deleted, renumbered or overwritten. Look-ups go through an index that can fall behind,
 * because callers may change an element through an iterator or a returned pointer without the job
 * being told. Many tests therefore look something up first, make such a change, and ask again for
 * both the old and the new id. The JobRecord tests cover the lists, metadata, reset and flag
 * fields; the IdIndex tests press on the index itself, with kept pointers, duplicate ids, ids at
 * INT_MAX and concurrent readers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <utility>
#include <vector>

#include "SMVolSnapInfo.h"

namespace {

SMVolumeInfo volume(int a_id)
{
    SMVolumeInfo v;
    v.setSMVolumeId(a_id);
    return v;
}

SMSnapInfo snap(int a_id)
{
    SMSnapInfo s;
    s.setSMSnapId(a_id);
    return s;
}

SMVolSnapMapInfo link(int a_volumeId, int a_snapId)
{
    SMVolSnapMapInfo m;
    m.setSMVolumeId(a_volumeId);
    m.setSMSnapId(a_snapId);
    return m;
}

}  // namespace

TEST(JobRecord, AddersGiveNewIdsOrKeepTheirs)
{
    SMVolSnapInfo job;
    EXPECT_EQ(job.addVolume(volume(7), false), 7);
    // With true the id passed in is ignored: 99 is replaced by 7 + 1 = 8. After 3 is added the
    // next new id is 9, counted from the highest id held and not from the last one added.
    EXPECT_EQ(job.addVolume(volume(99), true), 8);   // above every id held
    EXPECT_EQ(job.addVolume(volume(3), false), 3);
    EXPECT_EQ(job.addVolume(volume(0), true), 9);
    EXPECT_EQ(job.numOfVolume(), 4);

    std::vector<int> ids;
    for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it)
        ids.push_back(it->getSMVolumeId());
    EXPECT_EQ(ids, (std::vector<int>{7, 8, 3, 9}));

    // Each list numbers its own elements, so the first snapshot gets 1 although volumes up to 9
    // exist.
    EXPECT_EQ(job.addSnap(snap(5), true), 1);
    EXPECT_EQ(job.addMetaData(SMMetaDataInfo(), true), 1);
    EXPECT_EQ(job.addVolSnapMap(SMVolSnapMapInfo(), true), 1);
    EXPECT_EQ(job.addVolSnapMap(SMVolSnapMapInfo(), true), 2);
}

TEST(JobRecord, LookupsFollowChangesMadeThroughIterators)
{
    SMVolSnapInfo job;
    for (int id = 1; id <= 5; ++id)
        job.addSnap(snap(id), false);
    // Looking up once first gives the index a position for id 3, which the renumbering below then
    // makes out of date.
    ASSERT_NE(job.findSnap(3), nullptr);

    // A caller renumbers an element in place; the index must not answer
    // with the stale position, nor miss the new id.
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        if (it->getSMSnapId() == 3)
            it->setSMSnapId(30);
    EXPECT_EQ(job.findSnap(3), nullptr);
    ASSERT_NE(job.findSnap(30), nullptr);
    EXPECT_EQ(job.findSnap(30)->getSMSnapId(), 30);
    EXPECT_EQ(job.findSnap(4)->getSMSnapId(), 4);
}

TEST(JobRecord, LookupsFollowChangesMadeThroughFoundElements)
{
    SMVolSnapInfo job;
    for (int id = 1; id <= 5; ++id) {
        job.addVolume(volume(id), false);
        job.addSnap(snap(id), false);
    }
    job.findVolume(2)->setSMVolumeId(20);
    ASSERT_NE(job.findVolume(20), nullptr);
    EXPECT_EQ(job.findVolume(20)->getSMVolumeId(), 20);
    EXPECT_EQ(job.findVolume(2), nullptr);
    ASSERT_TRUE(job.deleteVolume(1));
    // 20 was set through a pointer and is now the highest id, so the adder must have noticed it to
    // answer 21.
    EXPECT_EQ(job.addVolume(volume(0), true), 21);

    *job.findSnap(3) = snap(30);
    // The const look-up comes first, so its answer cannot rest on a non-const one having brought
    // the index up to date after the assignment.
    const SMVolSnapInfo& same = job;
    ASSERT_NE(same.findSnap(30), nullptr);
    EXPECT_EQ(same.findSnap(3), nullptr);
    EXPECT_EQ(job.addSnap(snap(0), true), 31);

    SMMetaDataInfo entry;
    entry.setRefType(1);
    entry.setRefId(4);
    entry.setMetaDataType(47);
    entry.setMetaData("lvm");
    const int entryId = job.addMetaData(entry, true);
    std::string text;
    // Reference type, reference id and metadata type together form the key. Asking once before the
    // change means a key already looked up has to stop answering when the reference id moves from
    // 4 to 5.
    ASSERT_TRUE(job.getMetaData(1, 4, 47, text));
    job.findMetaData(entryId)->setRefId(5);
    EXPECT_FALSE(job.getMetaData(1, 4, 47, text));
    EXPECT_TRUE(job.getMetaData(1, 5, 47, text));
}

TEST(JobRecord, DeletesKeepLookupsRight)
{
    SMVolSnapInfo job;
    for (int id = 1; id <= 4; ++id)
        job.addVolume(volume(id), false);
    EXPECT_TRUE(job.deleteVolume(2));
    EXPECT_FALSE(job.deleteVolume(2));
    EXPECT_EQ(job.numOfVolume(), 3);
    // Volumes 3 and 4 moved one place forward; a position remembered from before the delete would
    // be wrong for both.
    EXPECT_EQ(job.findVolume(4)->getSMVolumeId(), 4);
    EXPECT_EQ(job.findVolume(2), nullptr);

    for (int id = 1; id <= 3; ++id) {
        SMMetaDataInfo m;
        m.setMetaDataId(id);
        job.addMetaData(m, false);
    }
    auto it = job.metaDataListBegin();
    ++it;
    job.deleteMetaData(it);
    // The delete leaves the iterator on the element after the removed one, so a loop that deletes
    // this way must not also step forward.
    EXPECT_EQ(it->getMetaDataId(), 3);
    EXPECT_TRUE(job.deleteMetaData(1));
    EXPECT_EQ(job.numOfMetaData(), 1);
    EXPECT_EQ(job.findMetaData(3)->getMetaDataId(), 3);
}

TEST(JobRecord, DeletingMetaDataByChoiceKeepsTheOthersInOrderAndFindable)
{
    SMVolSnapInfo job;
    for (int id = 1; id <= 6; ++id) {
        SMMetaDataInfo m;
        m.setMetaDataId(id);
        m.setRefType(2);
        m.setRefId(id);
        m.setMetaDataType(133);
        m.setMetaData("m" + std::to_string(id));
        job.addMetaData(m, false);
    }
    std::string text;
    ASSERT_TRUE(job.getMetaData(2, 5, 133, text));   // the look-up indexes are built
    // Takes out 1, 3 and 5 in one call and returns how many went.
    EXPECT_EQ(job.deleteMetaDataIf([](const SMMetaDataInfo& a_m) { return a_m.getRefId() % 2 == 1; }), 3u);
    EXPECT_EQ(job.deleteMetaDataIf([](const SMMetaDataInfo&) { return false; }), 0u);
    std::vector<int> left;
    for (auto m = job.metaDataListBegin(); m != job.metaDataListEnd(); ++m)
        left.push_back(m->getMetaDataId());
    EXPECT_EQ(left, (std::vector<int>{2, 4, 6}));
    EXPECT_FALSE(job.getMetaData(2, 5, 133, text));
    ASSERT_TRUE(job.getMetaData(2, 6, 133, text));
    EXPECT_EQ(text, "m6");
    EXPECT_EQ(job.findMetaData(4)->getRefId(), 4);
    EXPECT_EQ(job.findMetaData(3), nullptr);
}

TEST(JobRecord, SnapsOfAVolumeComeThroughItsMaps)
{
    SMVolSnapInfo job;
    for (int id = 1; id <= 4; ++id)
        job.addSnap(snap(id * 10), false);
    job.addVolSnapMap(link(1, 30), true);
    job.addVolSnapMap(link(2, 10), true);
    job.addVolSnapMap(link(1, 10), true);
    job.addVolSnapMap(link(1, 30), true);   // the same snapshot once only
    job.addVolSnapMap(link(1, 99), true);   // no such snapshot

    std::vector<SMSnapInfo> snaps;
    job.GetSnapInfoListByVolumeId(1, snaps);
    ASSERT_EQ(snaps.size(), 2u);
    // The order is that of the maps, 30 before 10, not that of the snapshot list, where 10 comes
    // first.
    EXPECT_EQ(snaps[0].getSMSnapId(), 30);
    EXPECT_EQ(snaps[1].getSMSnapId(), 10);

    // A map moved to another volume in place is seen by the next look-up.
    for (auto it = job.volSnapMapListBegin(); it != job.volSnapMapListEnd(); ++it)
        if (it->getSMVolumeId() == 2)
            it->setSMVolumeId(1);
    snaps.clear();
    job.GetSnapInfoListByVolumeId(1, snaps);
    // Volume 1 now has maps to 30, 10, 10, 30 and 99; without the repeats and the missing 99, two
    // snapshots are left.
    EXPECT_EQ(snaps.size(), 2u);
    snaps.clear();
    job.GetSnapInfoListByVolumeId(2, snaps);
    EXPECT_TRUE(snaps.empty());
}

TEST(JobRecord, MetaDataByReferenceAndType)
{
    SMVolSnapInfo job;
    job.setMetaData(4, 92, "esx");
    job.setMetaData(4, 92, "kvm");   // replaces, does not add
    EXPECT_EQ(job.numOfMetaData(), 1);
    std::string text;
    // The short form of setMetaData() takes no reference id; its entry is found under 0.
    EXPECT_TRUE(job.getMetaData(4, 0, 92, text));
    EXPECT_EQ(text, "kvm");
    EXPECT_FALSE(job.getMetaData(4, 0, 93, text));
    EXPECT_EQ(job.metaDataListBegin()->getDbOpMode(), SM_DBOP_TRANSIENT);

    SMMetaDataInfo entry;
    entry.setRefType(2);
    entry.setRefId(5);
    entry.setMetaDataType(9);
    entry.setMetaData("/mnt/a");
    job.setMetaData(entry);
    EXPECT_TRUE(job.getMetaData(2, 5, 9, text));
    EXPECT_EQ(text, "/mnt/a");

    // Stored over its own id, the entry is found under its new reference.
    entry.setMetaDataId(2);
    entry.setRefId(6);
    // Passing an id that is already held replaces that entry, so the count stays 2 and the old
    // reference must no longer answer.
    job.setMetaData(entry);
    EXPECT_EQ(job.numOfMetaData(), 2);
    EXPECT_FALSE(job.getMetaData(2, 5, 9, text));
    EXPECT_TRUE(job.getMetaData(2, 6, 9, text));
}

TEST(JobRecord, EngineLookupCopiesOrLeavesUntouched)
{
    SMVolSnapInfo job;
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(15);
    engine.setSnapEngineName("ddr");
    job.addSnapShotEngine(engine);

    SMSnapShotEngineInfo out;
    // A marker that the failed look-up below has to leave alone.
    out.setSnapEngineName("untouched");
    EXPECT_FALSE(job.GetEngineInfoByEngineId(16, out));
    EXPECT_EQ(out.getSnapEngineName(), "untouched");
    EXPECT_TRUE(job.GetEngineInfoByEngineId(15, out));
    EXPECT_EQ(out.getSnapEngineName(), "ddr");
}

TEST(JobRecord, ResetZeroKeepsTheJobFields)
{
    SMVolSnapInfo job;
    job.setJobId(123);
    job.addVolume(volume(1), false);
    job.reset(0);
    EXPECT_EQ(job.getJobId(), 123);
    EXPECT_EQ(job.numOfVolume(), 0);
    // Numbering starts again at 1, so reset(0) forgets the highest id along with the elements.
    EXPECT_EQ(job.addVolume(volume(0), true), 1);
    job.reset(1);
    EXPECT_EQ(job.getJobId(), 0);
    EXPECT_EQ(job.numOfVolume(), 0);
}

TEST(JobRecord, ThirtyTwoBitViewsAreTheLowHalf)
{
    SMVolSnapInfo job;
    job.setSnapActionFlagsEx(0x100000000L);
    // The 32-bit setter replaces just the low half: bit 32, set above, has to survive reading,
    // changing and writing back.
    job.setSnapActionFlags(job.getSnapActionFlags() | 0x800);
    EXPECT_EQ(job.getSnapActionFlagsEx(), 0x100000800L);
    job.setSnapActionFlags(-1);   // no sign extension into the high half
    EXPECT_EQ(job.getSnapActionFlagsEx(), 0x1FFFFFFFFL);

    SMVolumeInfo v;
    // The top bit is set in each half. The low value is negative as an int, and widening it with
    // its sign would fill the high half with ones instead of leaving 0x80000000 there.
    v.setVolumeFlagsEx(static_cast<long>(0x8000000000000000UL));
    v.setVolumeFlags(static_cast<int>(0x80000001u));
    EXPECT_EQ(static_cast<unsigned long>(v.getVolumeFlagsEx()), 0x8000000080000001UL);
    EXPECT_EQ(v.getVolumeFlags(), static_cast<int>(0x80000001u));

    SMSnapInfo s;
    s.setSnapFlagsEx(0x300000000L);
    s.setSnapFlags(4);
    EXPECT_EQ(s.getSnapFlagsEx(), 0x300000004L);

    SMSnapShotEngineInfo e;
    e.setCapabilitiesEx(0x200008000L);
    EXPECT_EQ(e.getCapabilities(), 0x8000);

    job.addSnap(s, true);
    // The snapshot enters with 0x300000004; setting 0x10 gives 0x300000014 and clearing 0x4 leaves
    // 0x300000010, with the high half untouched.
    job.setSnapFlagsBitForAllSnaps(0x10);
    job.resetSnapFlagsBitForAllSnaps(0x4);
    EXPECT_EQ(job.snapListBegin()->getSnapFlagsEx(), 0x300000010L);
}

// A pointer handed out before the index caught up must still be followed
// after it did: the index cannot forget that it was handed out.
TEST(IdIndex, FollowsChangesThroughPointersKeptAcrossLookups)
{
    SMVolSnapInfo job;
    for (int id = 1; id <= 5; ++id)
        job.addVolume(volume(id), false);
    SMVolumeInfo* kept = job.findVolume(2);
    auto it = job.volumeListBegin() + 3;   // id 4
    ASSERT_EQ(job.findVolume(99), nullptr);   // a miss in between
    ASSERT_NE(job.findVolume(5), nullptr);

    kept->setSMVolumeId(99);
    // The element that was 2 has become 99 and the one that was 4 becomes 2, so id 2 now has a
    // different owner and id 4 has none.
    it->setSMVolumeId(2);
    const SMVolSnapInfo& same = job;
    ASSERT_NE(same.findVolume(99), nullptr);
    EXPECT_EQ(same.findVolume(99), kept);
    EXPECT_EQ(same.findVolume(2), &*it);
    EXPECT_EQ(job.findVolume(99), kept);
    EXPECT_EQ(job.findVolume(2), &*it);
    EXPECT_EQ(job.findVolume(4), nullptr);
}

// The first element with an id wins, also when an earlier element takes the
// id of a later one, and when a whole element is assigned.
TEST(IdIndex, FirstMatchAfterAnEarlierElementTakesTheId)
{
    SMVolSnapInfo job;
    for (int id = 1; id <= 4; ++id)
        job.addSnap(snap(id), false);
    ASSERT_EQ(job.findSnap(4)->getSMSnapId(), 4);
    SMSnapInfo* first = job.findSnap(1);
    first->setSMSnapId(4);
    // The first and the fourth element both carry id 4 now; the earlier one has to win for const
    // and non-const look-ups alike.
    EXPECT_EQ(job.findSnap(4), first);
    EXPECT_EQ(std::as_const(job).findSnap(4), first);

    SMSnapInfo* second = job.findSnap(2);
    SMSnapInfo other = snap(77);
    other.setSnapDevice("/dev/sdz");
    *second = other;
    // Here the id changed by copying a whole element, without a call to setSMSnapId() on the one
    // in the list.
    EXPECT_EQ(job.findSnap(77), second);
    EXPECT_EQ(job.findSnap(2), nullptr);
}

// Adders asked for a new id never give one that an element has, however the
// ids got there, and at the top of the range they take a free one.
TEST(IdIndex, NewIdsAreNeverInUse)
{
    struct Case {
        const char* name;
        std::vector<int> held;
        int changedFrom;   // 0: no change behind the index's back
        int changedTo;
    };
    const Case cases[] = {
        {"above the highest", {1, 2, 3}, 0, 0},
        {"above an id changed through a pointer", {1, 2, 3}, 2, 50},
        {"at the top of the range", {1, 2, INT_MAX}, 0, 0},
        {"top reached through a pointer", {1, 2, 3}, 3, INT_MAX},
        {"top with the low ids taken", {1, 2, 3, INT_MAX, 4}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SMVolSnapInfo job;
        for (int id : c.held)
            job.addVolume(volume(id), false);
        if (c.changedFrom)
            job.findVolume(c.changedFrom)->setSMVolumeId(c.changedTo);
        // Each added id joins those held, so later rounds must avoid it too. With INT_MAX held,
        // the highest id plus one would overflow, and the adder has to find a gap instead.
        for (int round = 0; round < 3; ++round) {
            std::vector<int> before;
            for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it)
                before.push_back(it->getSMVolumeId());
            const int id = job.addVolume(volume(0), true);
            EXPECT_GT(id, 0);
            for (int old : before)
                EXPECT_NE(id, old);
        }
    }
}

// Hits hand out elements and misses follow them; the answers stay right
// (records_bench shows what the mix costs).
TEST(IdIndex, AlternatingHitsAndMissesStayCheap)
{
    SMVolSnapInfo job;
    for (int id = 1; id <= 10000; ++id)
        job.addVolume(volume(id), false);
    int found = 0;
    for (int i = 0; i < 4000; ++i) {
        // Even i asks for an id from 1 to 10000 and hits; odd i asks above 200000 and misses. Half
        // of the 4000 rounds gives the 2000 expected.
        if (job.findVolume(i % 2 ? 200000 + i : 1 + (i * 7) % 10000))
            ++found;
    }
    EXPECT_EQ(found, 2000);
}

// Const look-ups from several threads while nobody writes: they must not
// touch shared state (the ThreadSanitizer run checks it).
TEST(IdIndex, ConstLookupsFromSeveralThreads)
{
    SMVolSnapInfo job;
    for (int id = 1; id <= 2000; ++id) {
        job.addVolume(volume(id), false);
        job.addSnap(snap(id), false);
    }
    job.volumeListBegin()->setSMVolumeId(5000);   // leaves the index behind
    const SMVolSnapInfo& shared = job;
    std::vector<std::thread> threads;
    // One counter per thread, so the threads write to separate ints and need no lock.
    std::vector<int> hits(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int id = 1; id <= 2000; ++id) {
                if (shared.findVolume(id) && shared.findSnap(id))
                    ++hits[t];
                shared.findVolume(5000);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Volume 1 was renumbered to 5000, so id 1 fails for the volumes and 1999 of the 2000 ids
    // count.
    for (int h : hits)
        EXPECT_EQ(h, 1999);
}

TEST(IdIndex, DeletingThroughTheEndIteratorDoesNothing)
{
    SMVolSnapInfo job;
    for (int id = 1; id <= 2; ++id) {
        SMMetaDataInfo m;
        m.setMetaDataId(id);
        job.addMetaData(m, false);
    }
    auto end = job.metaDataListEnd();
    job.deleteMetaData(end);
    EXPECT_EQ(job.numOfMetaData(), 2);
    // The iterator passed in must also come back still equal to the end.
    EXPECT_TRUE(end == job.metaDataListEnd());
    EXPECT_EQ(job.findMetaData(2)->getMetaDataId(), 2);
}
