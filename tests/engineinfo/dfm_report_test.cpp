/*
 * Exercises the adapter through which a plug-in reads a DFM report request and fills in its
 * results. The adapter hands out arrays of members and nodes and a dataset record; the plug-in
 * fills them, adds them, and gives them back to the matching free call. Adding copies the data
 * into the request, so results stay valid after the plug-in's memory is gone. Credentials are the
 * exception to this flow: they come from the central server by name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "DataSetDetailsInfo.h"
#include "DataSetMember.h"
#include "DataSetNodeInfo.h"
#include "FakeMMSnapService.h"
#include "KXSODFMReportInfo.h"
#include "SMControlHostInfo.h"
#include "SMDFMReportInfo.h"

namespace {

SMDFMReportInfo request()
{
    SMDFMReportInfo r;
    r.setJobId(5);
    r.setStoragePolicyId(17);
    r.setDFMServerName("dfm01");
    r.setStorageServiceIdList({"ss1", "ss2"});
    r.setDataSetIdList({"ds9"});
    return r;
}

} // namespace

TEST(DFMReport, ReadsTheRequest)
{
    SMDFMReportInfo r = request();
    KXSODFMReportInfo info(r);
    int policy = 0;
    EXPECT_EQ(info.getStoragePolicyId(policy), 0);
    EXPECT_EQ(policy, 17);
    // Starts with more entries than the request has, so the test fails if the call appends or
    // leaves old entries behind.
    std::vector<std::string> ids{"old", "entries", "here"};
    EXPECT_EQ(info.getStorageServiceIdList(ids), 0);
    EXPECT_EQ(ids, (std::vector<std::string>{"ss1", "ss2"}));
    EXPECT_EQ(info.getDataSetIdList(ids), 0);
    EXPECT_EQ(ids, (std::vector<std::string>{"ds9"}));
    char name[KXSO::DFMReportInfo::kDFMServerNameSize];
    EXPECT_EQ(info.getDFMServerName(name), 0);
    EXPECT_STREQ(name, "dfm01");
}

// The name is never written past the size the interface promises.
TEST(DFMReport, ServerNameLongerThanTheBufferIsRefused)
{
    SMDFMReportInfo r = request();
    KXSODFMReportInfo info(r);
    CaptureLog log;
    // Eight bytes beyond the promised size act as a guard zone that shows a write past the end.
    char name[KXSO::DFMReportInfo::kDFMServerNameSize + 8];
    std::memset(name, 'x', sizeof(name));
    // The longest name that fits: one character less than the size, with the closing zero in the
    // last byte. The request is changed after the adapter was built, so the adapter must read it
    // at call time.
    r.setDFMServerName(std::string(KXSO::DFMReportInfo::kDFMServerNameSize - 1, 'n'));
    EXPECT_EQ(info.getDFMServerName(name), 0);
    EXPECT_EQ(name[KXSO::DFMReportInfo::kDFMServerNameSize], 'x');
    // One character more leaves no room for the zero: the call returns 1 and writes nothing, not
    // even a shortened name.
    r.setDFMServerName(std::string(KXSO::DFMReportInfo::kDFMServerNameSize, 'n'));
    std::memset(name, 'x', sizeof(name));
    EXPECT_EQ(info.getDFMServerName(name), 1);
    EXPECT_EQ(name[0], 'x');
    EXPECT_EQ(info.getDFMServerName(nullptr), 1);
}

TEST(DFMReport, AddsCopyTheTreeInOrder)
{
    SMDFMReportInfo r = request();
    KXSODFMReportInfo info(r);

    // The adapter allocates both the pointer array and the objects in it, so they go back through
    // its free calls, with the same count.
    KXSO::DataSetMember** members = nullptr;
    ASSERT_EQ(info.getDFMDataSetNodeMemberMemory(members, 2), 0);
    members[0]->setDataSetMemberName("m0");
    // The field is unsigned 64-bit on the request side, so -1 arrives there as UINT64_MAX.
    members[0]->setVolumeTotalSpace(-1);  // the bits are kept
    members[1]->setDataSetMemberName("m1");

    KXSO::DataSetNodeInfo** nodes = nullptr;
    ASSERT_EQ(info.getDFMDataSetNodeMemory(nodes, 2), 0);
    nodes[0]->setRelation("primary");
    nodes[0]->addDataSetMember(members[0]);
    nodes[0]->addDataSetMember(members[1]);
    // The node took its copy when the member was added, so the stored name must still be "m1".
    members[1]->setDataSetMemberName("changed later");  // the node keeps its copy
    nodes[1]->setRelation("backup");

    KXSO::DataSetDetailsInfo* details = nullptr;
    ASSERT_EQ(info.getDFMDataSetMemory(details), 0);
    details->setDataSetName("ds");
    details->setReserveField1(5);
    details->setReserveField2(7);
    details->addDataSetNode(nodes[1]);  // first the nodes added to the dataset

    // The array's nodes go after the one already in the dataset: backup, then primary and backup,
    // three in all.
    EXPECT_EQ(info.addDFMDataSet(details, nodes, 2), 0);
    // With a count of 0 the array is ignored, and this second dataset keeps only the one node it
    // holds itself.
    EXPECT_EQ(info.addDFMDataSet(details, nodes, 0), 0);
    KXSO::DataSetDetailsInfo& same = *details;
    EXPECT_EQ(info.addDataSetDetailsInfo(same), 0);
    // Everything is freed before the checks, so the request must own full copies and hold no
    // pointers into this memory.
    EXPECT_EQ(info.freeDFMDataSetMemberMemory(members, 2), 0);
    EXPECT_EQ(info.freeDFMDataSetMemory(details, nodes, 2), 0);

    // Three add calls were made, yet two entries are expected, one for each addDFMDataSet call.
    ASSERT_EQ(r.numOfDataSetDetails(), 2);
    const SMDataSetDetailsInfo& first = r.getDataSetDetailsList()[0];
    EXPECT_EQ(first.getDataSetName(), "ds");
    EXPECT_EQ(first.getReserveField1(), 5);
    EXPECT_EQ(first.getReserveField2(), 7);
    ASSERT_EQ(first.numOfDataSetNodes(), 3);
    EXPECT_EQ(first.getDataSetNodeList()[0].getRelation(), "backup");
    EXPECT_EQ(first.getDataSetNodeList()[1].getRelation(), "primary");
    EXPECT_EQ(first.getDataSetNodeList()[2].getRelation(), "backup");
    const std::vector<SMDataSetMember>& copied = first.getDataSetNodeList()[1].getDataSetMemberList();
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0].getVolumeTotalSpace(), UINT64_MAX);
    EXPECT_EQ(copied[1].getDataSetMemberName(), "m1");
    EXPECT_EQ(r.getDataSetDetailsList()[1].numOfDataSetNodes(), 1);
}

TEST(DFMReport, MemoryEdges)
{
    SMDFMReportInfo r = request();
    KXSODFMReportInfo info(r);
    KXSO::DataSetNodeInfo** nodes = nullptr;
    // A count of 0 still gives a real, non-null array, which has to be freed like any other; the
    // free call accepts a null dataset beside it.
    ASSERT_EQ(info.getDFMDataSetNodeMemory(nodes, 0), 0);
    EXPECT_NE(nodes, nullptr);
    KXSO::DataSetDetailsInfo* none = nullptr;
    EXPECT_EQ(info.freeDFMDataSetMemory(none, nodes, 0), 0);

    CaptureLog log;
    KXSO::DataSetMember** members = nullptr;
    // A negative count is refused and the caller's pointer stays null.
    EXPECT_EQ(info.getDFMDataSetNodeMemberMemory(members, -1), 1);
    EXPECT_EQ(members, nullptr);

    // Null entries are skipped when freeing.
    ASSERT_EQ(info.getDFMDataSetNodeMemberMemory(members, 2), 0);
    // Taken out of the array so that freeing meets a null entry; the test then owns this member.
    KXSO::DataSetMember* kept = members[1];
    members[1] = nullptr;
    EXPECT_EQ(info.freeDFMDataSetMemberMemory(members, 2), 0);
    // Wraps the member in an array of its own, so the free call can release it too instead of
    // leaking it.
    KXSO::DataSetMember** single = new KXSO::DataSetMember*[1]{kept};
    EXPECT_EQ(info.freeDFMDataSetMemberMemory(single, 1), 0);
    EXPECT_EQ(info.freeDFMDataSetMemberMemory(nullptr, 3), 0);
}

TEST(DFMReport, ServerCredentials)
{
    FakeMMSnapService central;
    // Only "dfm01" is known; returning false stands for a failed lookup.
    central.onGetControlHostInfoByArrayId = [](const char* a_id, SMControlHostInfo& a_host, MMSnapReply&) {
        if (std::string(a_id) != "dfm01")
            return false;
        a_host.setSMHostUserName("root");
        a_host.setSMHostPassword("");
        a_host.setSMArrayId("dfm01-array");
        return true;
    };
    SMDFMReportInfo r = request();
    KXSODFMReportInfo info(r);
    char login[16], password[16], arrayId[16];
    // Filled with x so that an empty password passes only if its closing zero is really written.
    std::memset(password, 'x', sizeof(password));
    ASSERT_EQ(info.getDFMServerCredentialsFromName("dfm01", login, 16, password, 16, arrayId, 16), 0);
    EXPECT_STREQ(login, "root");
    EXPECT_STREQ(password, "");
    EXPECT_STREQ(arrayId, "dfm01-array");

    CaptureLog log;
    std::memset(login, 'x', sizeof(login));
    EXPECT_EQ(info.getDFMServerCredentialsFromName("other", login, 16, password, 16, arrayId, 16), 1);
    EXPECT_TRUE(log.contains("Unable to get DFMServerName info for array with ID:[other]"));
    EXPECT_EQ(login[0], 'x');
    EXPECT_EQ(info.getDFMServerCredentialsFromName("", login, 16, password, 16, arrayId, 16), 1);
    // The array id does not fit: nothing is copied.
    EXPECT_EQ(info.getDFMServerCredentialsFromName("dfm01", login, 16, password, 16, arrayId, 11), 1);
    EXPECT_EQ(login[0], 'x');
    EXPECT_TRUE(log.contains("Buffer too small !!!"));
}
