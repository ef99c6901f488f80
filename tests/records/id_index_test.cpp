#include <gtest/gtest.h>

#include <climits>
#include <thread>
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

}  // namespace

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
    EXPECT_EQ(job.findSnap(4), first);
    EXPECT_EQ(std::as_const(job).findSnap(4), first);

    SMSnapInfo* second = job.findSnap(2);
    SMSnapInfo other = snap(77);
    other.setSnapDevice("/dev/sdz");
    *second = other;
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
    EXPECT_TRUE(end == job.metaDataListEnd());
    EXPECT_EQ(job.findMetaData(2)->getMetaDataId(), 2);
}
