/*
 * Checks how metadata texts are stored in, read from and deleted from a job through KXSOSnapInfo.
 * An entry is found by reference type, reference id and metadata type; the short forms fill in the
 * reference themselves, and the Ex forms take it from the caller. Setting replaces the text under
 * a key, adding keeps several texts read by index, and an empty text deletes. The fixture inspects
 * the job directly after each call, since the objects under test write straight into it. The last
 * test checks that readers wait for the process-wide lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "CaptureLog.h"
#include "KXSOSnapInfo.h"
#include "SnapJob.h"

using SnapJob::countMetaData;

namespace {

// Members are constructed in the order declared, and both snapshot objects work on job, so job
// must stay first. Snapshot 7 is mapped to volume 10, while 8 has no volume.
class SnapInfoMetaData : public ::testing::Test {
protected:
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info{job, 7, EvEvent(812)};
    KXSOSnapInfo unmapped{job, 8, EvEvent(812)};
    CaptureLog log;

    // Suits texts of up to 255 characters. A failed read is recorded but does not stop the test.
    std::string read(KXSOSnapInfo& a_info, short a_type)
    {
        char buffer[256];
        short len = sizeof(buffer);
        EXPECT_EQ(a_info.getMetaData(a_type, buffer, len), 0);
        return buffer;
    }
};

} // namespace

TEST_F(SnapInfoMetaData, MissingTypeReadsEmpty)
{
    // The three forms report a missing entry differently: the short one returns 0 with length 0
    // and a zeroed buffer, the 32-bit one returns 1, and the string one returns false.
    char buffer[8] = "xxxxxxx";
    short len = sizeof(buffer);
    EXPECT_EQ(info.getMetaData(60, buffer, len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '\0'));
    unsigned len32 = 8;
    EXPECT_EQ(info.getMetaDataBuf32(60, buffer, len32), 1);
    EXPECT_EQ(len32, 0u);
    std::string out;
    EXPECT_FALSE(info.getMetaDatav2(60, out));
}

TEST_F(SnapInfoMetaData, ShortFormsWriteReadAndDelete)
{
    char text[] = "one";
    EXPECT_EQ(info.setMetaData(60, text), 0);
    EXPECT_EQ(countMetaData(job, 2, 7, 60), 1);
    EXPECT_EQ(read(info, 60), "one");
    char text2[] = "two";
    EXPECT_EQ(info.setMetaData(60, text2), 0);
    EXPECT_EQ(countMetaData(job, 2, 7, 60), 1);
    EXPECT_EQ(read(info, 60), "two");
    // An empty text removes the entry instead of storing an empty one, so the count drops from 1
    // to 0.
    char empty[] = "";
    EXPECT_EQ(info.setMetaData(60, empty), 0);
    EXPECT_EQ(countMetaData(job, 2, 7, 60), 0);
    EXPECT_EQ(info.setMetaData(60, nullptr), 0);  // nothing to delete
    EXPECT_EQ(job.numOfMetaData(), 0);
}

TEST_F(SnapInfoMetaData, VolumeSizeLivesWithTheVolume)
{
    char size[] = "100|50";
    // Type 47 is redirected: the entry goes under reference type 1 and volume 10 rather than type
    // 2 and snapshot 7, and getMetaDatav2 follows the same route.
    EXPECT_EQ(info.setMetaData(47, size), 0);
    EXPECT_EQ(countMetaData(job, 1, 10, 47), 1);
    EXPECT_EQ(countMetaData(job, 2, 7, 47), 0);
    std::string out;
    EXPECT_TRUE(info.getMetaDatav2(47, out));
    EXPECT_EQ(out, "100|50");
    EXPECT_TRUE(info.getVolumeMetaData(47, out));
    EXPECT_EQ(out, "100|50");

    // Without a volume the snapshot keeps it.
    EXPECT_EQ(unmapped.setMetaData(47, size), 0);
    EXPECT_EQ(countMetaData(job, 2, 8, 47), 1);
    EXPECT_FALSE(unmapped.getVolumeMetaData(47, out));
}

TEST_F(SnapInfoMetaData, FiveMebibytesAreTheLimit)
{
    // The limit is 5 * 1024 * 1024 = 5242880 characters and is inclusive; one more is refused with
    // 2 by each of the four writers.
    std::string limit(5242880, 'm');
    EXPECT_EQ(info.setMetaData(60, &limit[0]), 0);
    std::string over(5242881, 'n');
    EXPECT_EQ(info.setMetaData(60, &over[0]), 2);
    EXPECT_EQ(info.setTransMetaData(60, over.c_str()), 2);
    EXPECT_EQ(info.setMetaDataEx(2, 60, 7, &over[0]), 2);
    EXPECT_EQ(info.addMetaData(2, 60, 7, over.c_str()), 2);
    std::string out;
    EXPECT_TRUE(info.getMetaDatav2(60, out));
    // A refused write must leave the earlier text in place and add no entry.
    EXPECT_EQ(out, limit);
    EXPECT_EQ(job.numOfMetaData(), 1);
}

TEST_F(SnapInfoMetaData, AddKeepsEveryTextReadByIndex)
{
    EXPECT_EQ(info.addMetaData(5, 45, 3, "first"), 0);
    EXPECT_EQ(info.addMetaData(5, 45, 3, "second"), 0);
    char buffer[32];
    // Index 2 lies past the two entries, which reads as an empty text with result 0, not as an
    // error.
    for (short index = 0; index < 3; ++index) {
        short len = sizeof(buffer);
        EXPECT_EQ(info.getMetaDataEx(5, 45, 3, buffer, len, index), 0);
        EXPECT_STREQ(buffer, index == 0 ? "first" : index == 1 ? "second" : "");
        if (index == 2) {
            EXPECT_EQ(len, 0);
        }
    }
    std::string out;
    EXPECT_TRUE(info.getMetaDataExBuf32v2(5, 45, 3, out, 1));
    EXPECT_EQ(out, "second");
    // Just the first of the entries sharing the key goes, so "second" moves from index 1 to index
    // 0.
    EXPECT_EQ(info.addMetaData(5, 45, 3, ""), 0);  // deletes the first
    EXPECT_TRUE(info.getMetaDataExBuf32v2(5, 45, 3, out, 0));
    EXPECT_EQ(out, "second");
}

TEST_F(SnapInfoMetaData, ExFormsRefuseKeysBelowOne)
{
    char text[] = "t";
    struct Case {
        short refType, type;
        int refId;
    };
    // Each row has one key part below 1. The last shows that reference id 0 is refused here even
    // with reference type 4, although entries added directly to a job may carry it.
    const Case kCases[] = {{0, 60, 7}, {2, 0, 7}, {2, 60, 0}, {-1, 60, 7}, {4, 92, 0}};
    for (const auto& c : kCases) {
        EXPECT_EQ(info.setMetaDataEx(c.refType, c.type, c.refId, text), 1);
        EXPECT_EQ(info.addMetaData(c.refType, c.type, c.refId, text), 1);
    }
    EXPECT_EQ(job.numOfMetaData(), 0);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().text, "Invalid refType AND/OR metadtaTYpe AND/OR RefId)");
    // setMetaDataEx logs under the name setMetaData3. The loop calls it first and addMetaData
    // last, hence the checks on the front and back lines.
    EXPECT_EQ(lines.front().function, "KXSOSnapInfo::setMetaData3");
    EXPECT_EQ(lines.front().level, 0);
    EXPECT_EQ(lines.back().function, "KXSOSnapInfo::addMetaData");
}

TEST_F(SnapInfoMetaData, RefIdZeroOfASnapshotMeansThisOne)
{
    char text[] = "mine";
    EXPECT_EQ(info.setMetaDataEx(2, 61, 7, text), 0);
    char buffer[16];
    short len = sizeof(buffer);
    // The entry was written with id 7; a read with reference type 2 and id 0 finds it because 0 is
    // taken as the object's own snapshot.
    EXPECT_EQ(info.getMetaDataEx(2, 61, 0, buffer, len, 0), 0);
    EXPECT_STREQ(buffer, "mine");
    std::string out;
    EXPECT_TRUE(info.getMetaDataBuf32v2(61, out));
    EXPECT_EQ(out, "mine");
}

TEST_F(SnapInfoMetaData, VsaMountModeHidesHostInformation)
{
    job.addMetaData(SnapJob::metaData(1, 2, 7, 10, "host info"), false);
    job.setSnapShotEngineId(22);
    job.setVSAMountMode(0x4);
    // With engine 22 and mode 0x4 the buffer form answers "0" for type 10. The stored text is
    // unchanged, and the string form still returns it.
    EXPECT_EQ(read(info, 10), "0");
    std::string out;
    EXPECT_TRUE(info.getMetaDatav2(10, out));
    EXPECT_EQ(out, "host info");
    job.setVSAMountMode(0x1);
    EXPECT_EQ(read(info, 10), "host info");
}

TEST_F(SnapInfoMetaData, TransientTextsAreMarked)
{
    EXPECT_EQ(info.setTransMetaData(62, "t1"), 0);
    ASSERT_EQ(job.numOfMetaData(), 1);
    EXPECT_EQ(job.metaDataListBegin()->getDbOpMode(), static_cast<MMSMDbOpMode>(-1));
    // A new transient entry gets mode -1. Setting another mode by hand shows that a later update
    // changes the text but keeps the mode already there.
    job.metaDataListBegin()->setDbOpMode(static_cast<MMSMDbOpMode>(1));
    EXPECT_EQ(info.setTransMetaData(62, "t2"), 0);
    EXPECT_EQ(job.metaDataListBegin()->getMetaData(), "t2");
    EXPECT_EQ(job.metaDataListBegin()->getDbOpMode(), static_cast<MMSMDbOpMode>(1));
    EXPECT_EQ(info.setTransMetaData(62, nullptr), 0);
    EXPECT_EQ(job.numOfMetaData(), 0);
}

TEST_F(SnapInfoMetaData, DeletesTheEntryItFoundEvenWhenIdsRepeat)
{
    // Entries read from text may share ids; the one matched must go, not
    // another with the same id.
    job.addMetaData(SnapJob::metaData(0, 2, 8, 60, "other"), false);
    job.addMetaData(SnapJob::metaData(0, 2, 7, 60, "mine"), false);
    char empty[] = "";
    EXPECT_EQ(info.setMetaData(60, empty), 0);
    EXPECT_EQ(countMetaData(job, 2, 8, 60), 1);
    EXPECT_EQ(countMetaData(job, 2, 7, 60), 0);
}

TEST_F(SnapInfoMetaData, ReadersWaitForTheProcessWideLock)
{
    job.addMetaData(SnapJob::metaData(1, 2, 7, 60, "text"), false);
    // getVolumeMetaData needs an entry of its own under volume 10, as it does not read the
    // snapshot's.
    job.addMetaData(SnapJob::metaData(2, 1, 10, 60, "text"), false);
    struct Case {
        const char* name;
        std::function<bool(std::string&)> read;
    };
    const Case kCases[] = {
        {"getMetaDatav2", [&](std::string& out) { return info.getMetaDatav2(60, out); }},
        {"getMetaDataBuf32v2", [&](std::string& out) { return info.getMetaDataBuf32v2(60, out); }},
        {"getMetaDataExBuf32v2", [&](std::string& out) { return info.getMetaDataExBuf32v2(2, 60, 7, out, 0); }},
        {"getVolumeMetaData", [&](std::string& out) { return info.getVolumeMetaData(60, out); }},
    };
    for (const auto& c : kCases) {
        // One promise reports that the lock is held and the other tells the holder to let go.
        // Holder and reader run on separate threads, so the reader has to contend for the lock.
        std::promise<void> held, release;
        std::thread holder([&] {
            KxCriticalSectionLock lock(&KXSOSnapInfo::snapCSLock);
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        // The async policy is needed: a deferred task would not start by itself, and wait_for
        // would report deferred instead of timeout.
        auto reader = std::async(std::launch::async, [&] {
            std::string out;
            return c.read(out) && out == "text";
        });
        // A timeout means the reader is still blocked after 100 ms; one that did not take the lock
        // would be ready by then.
        EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << c.name;
        // The release must come before join(), because the holder thread waits for it and would
        // otherwise never end.
        release.set_value();
        holder.join();
        EXPECT_TRUE(reader.get()) << c.name;
    }
}
