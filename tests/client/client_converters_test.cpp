/*
 * Checks the two converters that turn a job record into text and back. A record filled by fullJob
 * is written, read into another record and written again, and equal texts stand for equal records.
 * The rest covers the edges: output that already holds something, empty input, and a value the
 * text form cannot hold.
 */
#include <gtest/gtest.h>

#include <string>

#include "ClientJobs.h"
#include "KXSnapClientAPIConverters.h"
#include "MMS2BaseError.h"
#include "SMVolSnapInfo.h"

namespace {

// A job with something in every list and a few odd texts.
SMVolSnapInfo fullJob()
{
    SMVolSnapInfo job = validClientJob(3);
    job.setErrorString("line one\twith a tab");
    job.setSnapActionFlagsEx(0x80000800L);
    job.findVolume(2)->setMountPath("/mnt/with space");
    SMMetaDataInfo meta;
    meta.setMetaDataId(1);
    meta.setMetaDataType(2);
    meta.setRefType(1);
    meta.setRefId(2);
    meta.setMetaData("vg=data|lv=one");
    job.addMetaData(meta, false);
    return job;
}

// Takes a non-const reference because a refused write stores its error in the record. The
// converter's result is ignored here, so a refusal shows up as an empty string.
std::string text(SMVolSnapInfo& a_job)
{
    std::string out;
    KXSnapClientAPI_VolSnapInfoObjectToXMLStr(a_job, out);
    return out;
}

} // namespace

TEST(RecordTextConverters, ARecordWrittenAndReadBackIsTheSame)
{
    SMVolSnapInfo job = fullJob();
    std::string written = text(job);
    ASSERT_NE(written.find("<SMVolSnapInfo>"), std::string::npos);

    SMVolSnapInfo back = validClientJob(1);  // whatever it held goes first
    KXSnapClientAPI_VolSnapInfoXMLStrToObject(written, back);
    EXPECT_EQ(text(back), written);
    EXPECT_EQ(back.numOfVolume(), 3);
    EXPECT_EQ(back.numOfMetaData(), 1);
    EXPECT_EQ(back.getErrorString(), "line one\twith a tab");
    EXPECT_EQ(back.getSnapActionFlagsEx(), 0x80000800L);
    EXPECT_EQ(back.findVolume(2)->getMountPath(), "/mnt/with space");
}

TEST(RecordTextConverters, WritingReplacesTheOutput)
{
    SMVolSnapInfo job = fullJob();
    std::string out = "old contents";
    KXSnapClientAPI_VolSnapInfoObjectToXMLStr(job, out);
    EXPECT_EQ(out.find("old contents"), std::string::npos);
    EXPECT_EQ(out, text(job));
}

TEST(RecordTextConverters, ReadingAnEmptyTextLeavesAResetRecord)
{
    SMVolSnapInfo reset = fullJob();
    reset.reset(1);
    SMVolSnapInfo job = fullJob();
    KXSnapClientAPI_VolSnapInfoXMLStrToObject("", job);
    EXPECT_EQ(text(job), text(reset));
    EXPECT_EQ(job.numOfVolume(), 0);
}

TEST(RecordTextConverters, ARecordItsTextCannotCarryGivesNoText)
{
    SMVolSnapInfo job = fullJob();
    // The value contains the closing tag of its own element, so in plain text it would look
    // finished after /mnt/a. The writer refuses it: it returns false, empties the output and
    // leaves the error on the record.
    job.findVolume(2)->setMountPath("/mnt/a</MountPath>b");
    std::string out = "old contents";
    EXPECT_FALSE(KXSnapClientAPI_VolSnapInfoObjectToXMLStr(job, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(job.getErrorCode(), MMS2BaseError::kRecordTextRefused);
    EXPECT_FALSE(job.getErrorString().empty());
}
