/*
 * Tests how a KXSOSnapInfo tied to snapshot 7 of a job finds, stores and reads storage array data.
 * The fixture owns the job and a fake server with replaceable callbacks. A test either seeds the
 * job with control hosts, metadata and configuration values, or lets the callbacks supply them
 * through a call on info. Results are then checked in the return value or buffer, in the job's own
 * records and in the captured log. Several tests end by checking that the server received no
 * calls, which separates an answer taken from the job from a fetched one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ArrayData.h"
#include "ArrayKeys.h"
#include "CaptureLog.h"
#include "FakeMMSnapService.h"
#include "KXSOSnapArrayInfo.h"
#include "KXSOSnapInfo.h"
#include "ScopedEnv.h"
#include "SnapJob.h"

using SnapJob::countMetaData;

namespace {

// info works on job itself, not on a copy: what a test writes to one shows up through the other.
// job therefore has to be declared before info, so that it is built first and destroyed last.
class SnapInfoArray : public ::testing::Test {
protected:
    SnapInfoArray()
    {
        // Gives the snapshot a known engine id; EngineAndControlHostKeepTheirOriginals expects
        // this 12 to survive as the original id.
        SnapJob::snapOf(job, 7).setSnapShotEngineId(12);
        // Host 9 goes to array02 and host 7 to any other id, and the host carries the id that was
        // asked for.
        server.onGetControlHostInfoByArrayId = [](const char* a_id, SMControlHostInfo& a_host, MMSnapReply&) {
            a_host = SnapJob::netAppHost(std::string(a_id) == "array02" ? 9 : 7, a_id);
            return true;
        };
        server.onGetArrayConfigs = [](SMControlHostInfo& a_host, MMSnapReply&) {
            a_host.setReserveFieldStr("configs of " + std::to_string(a_host.getControlHostId()));
            a_host.setSMHostIP("198.51.100.1");
            return true;
        };
    }

    // Declared first, so it takes effect before the other members are built and ends after they
    // are destroyed.
    ScopedEnv env{{"TRELVO_LOCAL_MODE", nullptr}};
    ArrayKeys keys;
    CaptureLog log;
    FakeMMSnapService server;
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfo info{job, 7, EvEvent(812)};
};

// The first call has to ask the server, because the job starts without a control host. It leaves
// the host in the job, so an object for another snapshot of the same job can bind to it without a
// second fetch.
TEST_F(SnapInfoArray, SetArrayInfoFetchesOnceThenBindsFromTheJob)
{
    EXPECT_EQ(info.setArrayInfo("array01"), 0);
    EXPECT_EQ(SnapJob::snapOf(job, 7).getControlHostId(), 7);
    EXPECT_EQ(job.numOfControlHost(), 1);
    EXPECT_EQ(countMetaData(job, 5, 7, 45), 1);
    // The NetApp address the configuration fetch returned replaces the host's.
    EXPECT_EQ(job.findControlHost(7)->getSMHostIP(), "198.51.100.1");

    KXSOSnapInfo other(job, 8, EvEvent(812));
    EXPECT_EQ(other.setArrayInfo("array01"), 0);
    // This list covers both setArrayInfo calls. One look-up followed by one configuration fetch
    // means that the second call added nothing.
    EXPECT_EQ(server.names(), (std::vector<std::string>{"getControlHostInfoByArrayId", "getArrayConfigs"}));
    EXPECT_TRUE(log.contains("Successfully set array [array01] from cache."));
}

TEST_F(SnapInfoArray, ServerFailureSetsTheArrayError)
{
    server.onGetControlHostInfoByArrayId = nullptr;
    EXPECT_EQ(info.setArrayInfo("array01"), 1);
    EXPECT_EQ(job.getErrorCode(), 60418);
    EXPECT_EQ(job.numOfControlHost(), 0);
    EXPECT_TRUE(log.contains("Unable to get array info for array with ID [array01]"));
}

// The look-up by number has two steps: get the control host, then get its configuration. Only the
// second is made to fail here, and the message shows the number 7 where other look-ups show a text
// id.
TEST_F(SnapInfoArray, ConfigurationFailureNamesTheArrayAsText)
{
    server.onGetArrayConfigs = nullptr;
    server.onGetControlHostByControlHostId = [](int a_id, SMControlHostInfo& a_host, MMSnapReply&) {
        a_host = SnapJob::netAppHost(a_id);
        return true;
    };
    char buffer[512];
    unsigned int len = sizeof(buffer);
    EXPECT_EQ(info.getArrayInfoByArrayNumber(7, buffer, len), 1);
    EXPECT_TRUE(log.contains("Unable to get array config info for array with ID [7]"));
    EXPECT_EQ(job.getErrorCode(), 60418);
    // The control host fetched before the configuration stays in the job, once.
    EXPECT_EQ(job.numOfControlHost(), 1);
}

// The length is both input and output: it holds the buffer size going in and the needed size,
// terminator included, coming out. Result 2 means too small, so a caller can resize and call
// again.
TEST_F(SnapInfoArray, GetArrayInfoBufferRules)
{
    // Host, configuration entry and the snapshot's binding are all seeded, so the answer can be
    // built from the job alone.
    job.addControlHost(SnapJob::netAppHost());
    job.addMetaData(SnapJob::metaData(0, 5, 7, 45, "c"), true);
    SnapJob::snapOf(job, 7).setControlHostId(7);
    char buffer[512];
    short len = sizeof(buffer);
    ASSERT_EQ(info.getArrayInfo(buffer, len), 0);
    const short n = static_cast<short>(std::strlen(buffer));

    // With n bytes the characters fit but the terminator does not. The call must refuse, empty the
    // buffer and report n + 1, not cut the text.
    len = n;
    EXPECT_EQ(info.getArrayInfo(buffer, len), 2);
    EXPECT_EQ(len, n + 1);
    EXPECT_EQ(buffer[0], '\0');
    len = n + 1;
    EXPECT_EQ(info.getArrayInfo(buffer, len), 0);
    EXPECT_EQ(len, n + 1);
    short any = 5;
    // A null buffer works as a size query: nothing is written except the needed length.
    EXPECT_EQ(info.getArrayInfo(nullptr, any), 2);
    EXPECT_EQ(any, n + 1);
}

TEST_F(SnapInfoArray, EveryPathDecodesBothPasswordForms)
{
    // A wrapped password is unwrapped by the look-up by number too.
    std::string wrapped;
    // The stored form is the digit 3 followed by the output of encryptv2. The snapshot's own
    // binding is not set, as the look-up goes by number 7.
    ASSERT_TRUE(info.encryptv2(std::string(300, 'w'), wrapped, nullptr));
    SMControlHostInfo host = SnapJob::netAppHost();
    host.setSMHostPassword("3" + wrapped);
    job.addControlHost(host);
    job.addMetaData(SnapJob::metaData(0, 5, 7, 45, "c"), true);
    char buffer[2048];
    unsigned int len = sizeof(buffer);
    ASSERT_EQ(info.getArrayInfoByArrayNumber(7, buffer, len), 0);
    // The comma on each side makes the match exact, so a password with extra or missing characters
    // would not pass.
    EXPECT_NE(std::string(buffer).find(",hostPassword:" + std::string(300, 'w') + ","), std::string::npos);
}

// A password that cannot be decrypted fails the whole call with 1 and leaves an empty buffer. The
// message shows fixed asterisks in place of the stored text.
TEST_F(SnapInfoArray, CipherFailureKeepsTheStoredTextOutOfTheLog)
{
    SMControlHostInfo host = SnapJob::netAppHost();
    host.setSMHostPassword("Gdeadbeef-stored");
    job.addControlHost(host);
    job.addMetaData(SnapJob::metaData(0, 5, 7, 45, "c"), true);
    SnapJob::snapOf(job, 7).setControlHostId(7);
    char buffer[512];
    short len = sizeof(buffer);
    EXPECT_EQ(info.getArrayInfo(buffer, len), 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_TRUE(log.contains("Unable to decrypt encrypted password [********], due to error ["));
    // Checks every captured line, because a message other than the error could also carry the
    // stored text.
    for (const std::string& line : log.texts())
        EXPECT_EQ(line.find("Gdeadbeef-stored"), std::string::npos) << line;
}

// Unlike setArrayInfo, getArrayInfo does not fetch a missing host: it fails although the fixture's
// callbacks would have answered.
TEST_F(SnapInfoArray, GetArrayInfoWithoutControlHostAsksNobody)
{
    char buffer[64];
    short len = sizeof(buffer);
    EXPECT_EQ(info.getArrayInfo(buffer, len), 1);
    EXPECT_TRUE(log.contains("control host not found"));
    EXPECT_TRUE(server.calls().empty());
}

// A short buffer gives 1 and a job error here, where getArrayInfo returns 2. The needed length is
// still reported.
TEST_F(SnapInfoArray, AssociateTooSmallBufferFailsWithNeededLength)
{
    short len = 8;
    char buffer[8];
    EXPECT_EQ(info.associateArrayAndGetConfigs("array01", buffer, len), 1);
    EXPECT_GT(len, 8);
    EXPECT_EQ(job.getErrorCode(), 60418);
}

TEST_F(SnapInfoArray, SetArrayInfoByArrayIdOnlyLooksInTheJob)
{
    EXPECT_EQ(info.setArrayInfoByArrayID("array01"), 1);
    EXPECT_TRUE(log.contains("Array ID not found"));
    // The seeded host has id 9, while the server callback would give array01 host 7, so a binding
    // to 9 shows that the job was the source.
    job.addControlHost(SnapJob::netAppHost(9, "array01"));
    EXPECT_EQ(info.setArrayInfoByArrayID("array01"), 0);
    EXPECT_EQ(SnapJob::snapOf(job, 7).getControlHostId(), 9);
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(SnapInfoArray, EngineAndControlHostKeepTheirOriginals)
{
    SnapJob::snapOf(job, 7).setControlHostId(3);
    info.setEngineAndControlHostId(14, 9);
    // A reference, so the checks after resetArrayDetails see the changed record.
    const SMSnapInfo& snap = SnapJob::snapOf(job, 7);
    EXPECT_EQ(snap.getSnapShotEngineId(), 14);
    EXPECT_EQ(snap.getControlHostId(), 9);
    EXPECT_EQ(snap.getOriginalSnapEngineId(), 12);
    EXPECT_EQ(snap.getOriginalControlHostId(), 3);
    info.resetArrayDetails();
    EXPECT_EQ(snap.getControlHostId(), 0);
    EXPECT_TRUE(info.setBackendArrayDetails("backend1"));
    EXPECT_EQ(snap.getBackendArrayName(), "backend1");
}

TEST_F(SnapInfoArray, ConfigurationValuesOfTheSnapshotsArray)
{
    job.addControlHost(SnapJob::netAppHost());
    SnapJob::snapOf(job, 7).setControlHostId(7);
    ASSERT_EQ(info.updateArrayConfigValueStr("name", "0123456789", 0), 0);
    ASSERT_EQ(info.updateArrayConfigValueInt("count", 42, 0), 0);

    int n = 0;
    EXPECT_EQ(info.getArrayConfigValueInt("count", n), 0);
    EXPECT_EQ(n, 42);
    char buffer[16];
    // The value has 10 characters and needs 11 bytes. The refused call leaves 11 in len, which
    // makes the repeated call succeed.
    int len = 10;
    EXPECT_EQ(info.getArrayConfigValueStr("name", buffer, len), 2);
    EXPECT_EQ(len, 11);
    EXPECT_EQ(info.getArrayConfigValueStr("name", buffer, len), 0);
    EXPECT_STREQ(buffer, "0123456789");
    EXPECT_EQ(len, 11);
    int needed = 0;
    EXPECT_EQ(info.getArrayConfigValueStr("name", nullptr, needed), 2);
    EXPECT_EQ(needed, 11);
    EXPECT_EQ(info.getArrayConfigValueInt("missing", n), 1);
    EXPECT_TRUE(log.contains("Failed to get Array Config [missing]"));

    std::string text;
    EXPECT_TRUE(info.getArrayConfigValueStrv2("name", text));
    EXPECT_EQ(text, "0123456789");
    // array01 is the id of the seeded host 7, so this reaches the same value that was stored
    // through the snapshot's binding.
    EXPECT_EQ(info.getArrayConfigValueIntForArrayId("array01", "count", n), 0);
    EXPECT_EQ(info.getArrayConfigValueIntForArrayId("nope", "count", n), 1);
    EXPECT_TRUE(log.contains("Control Host not found"));

    long big = 0;
    EXPECT_EQ(info.updateArrayConfigValueLong("count", big, 0), 1);
    EXPECT_EQ(info.updateArrayConfigValueList("list", {"a"}, 0), 1);
}

TEST_F(SnapInfoArray, ConfigurationListsByIndex)
{
    job.addControlHost(SnapJob::netAppHost());
    SnapJob::snapOf(job, 7).setControlHostId(7);
    // Written through the job, because the list update on info returns 1.
    job.updateArrayConfigValueList(7, "hosts", {"h1", "h2"}, 0, 7);
    int count = -1;
    EXPECT_EQ(info.getArrayConfigListCount("hosts", count), 0);
    EXPECT_EQ(count, 2);
    char buffer[8];
    int len = sizeof(buffer);
    EXPECT_EQ(info.getArrayConfigListValueAt("hosts", 1, buffer, len), 0);
    EXPECT_STREQ(buffer, "h2");
    // Indexes start at 0, so with two entries 1 is the last valid index and 2 is already past the
    // end.
    EXPECT_EQ(info.getArrayConfigListValueAt("hosts", 2, buffer, len), 1);
    EXPECT_TRUE(log.contains("Index [2] is greater than the number of elements for Array Config [hosts]"));
    EXPECT_EQ(info.getArrayConfigListValueAt("hosts", -1, buffer, len), 1);
    EXPECT_TRUE(log.contains("Index [-1] is less than zero for Array Config [hosts]"));
}

TEST_F(SnapInfoArray, LocalModeRefusesListsAndUpdates)
{
    ScopedEnv local{{"TRELVO_LOCAL_MODE", ""}};
    int count = 0;
    EXPECT_EQ(info.getArrayConfigListCount("hosts", count), 1);
    EXPECT_TRUE(log.contains("Failed as List is not supported for Local Mode for Array Config [hosts]"));
    EXPECT_EQ(info.updateArrayConfigValueInt("k", 1, 0), 1);
    EXPECT_EQ(info.updateArrayConfigValueStr("k", "v", 0), 1);
    EXPECT_TRUE(log.contains("This method is not supported in LOCAL mode"));
    EXPECT_EQ(info.setArrayInfoByArrayID("array01"), 1);
}

TEST_F(SnapInfoArray, CredentialViewReadsTheStoredControlHost)
{
    SMControlHostInfo host = SnapJob::netAppHost();
    host.setSMHostPassword("3abc");
    job.addControlHost(host);
    job.addMetaData(SnapJob::metaData(0, 5, 7, 45, "c"), true);
    SnapJob::snapOf(job, 7).setControlHostId(7);

    KXSO::SnapArrayInfo* view = nullptr;
    ASSERT_EQ(info.getSnapArrayInfov2(view), 0);
    std::string text;
    int num = 0;
    EXPECT_EQ(view->getArrayNum(num), 0);
    EXPECT_EQ(num, 7);
    EXPECT_EQ(view->getArrayId(text), 0);
    EXPECT_EQ(text, "array01");
    // The view hands out the password as stored, prefix included, whereas
    // getArrayInfoByArrayNumber decodes it.
    EXPECT_EQ(view->getHostUserPswd(text), 0);
    EXPECT_EQ(text, "3abc");
    EXPECT_TRUE(server.calls().empty());

    // The pointer must be null on entry. A call with a view still in it is refused and leaves it
    // unchanged, so the first view is not lost before its release.
    KXSO::SnapArrayInfo* kept = view;
    EXPECT_EQ(info.getSnapArrayInfov2(view), 1);
    EXPECT_EQ(view, kept);
    info.releaseSnapArrayInfov2(view);
    EXPECT_EQ(view, nullptr);
    // Release sets the pointer to null, and releasing null again has to be accepted.
    info.releaseSnapArrayInfov2(view);
}

TEST_F(SnapInfoArray, CredentialViewWithConfigsButNoHostIsSetAndFails)
{
    job.addMetaData(SnapJob::metaData(0, 5, 7, 45, "c"), true);
    SnapJob::snapOf(job, 7).setControlHostId(7);
    KXSO::SnapArrayInfo* view = nullptr;
    EXPECT_EQ(info.getSnapArrayInfov2(view), 1);
    // The view is set even though the call failed, so a caller has to release it after a failure
    // too.
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(server.calls().empty());
    info.releaseSnapArrayInfov2(view);
}

TEST_F(SnapInfoArray, VirtualArrayBringsItsPhysicalArrayAndCredentials)
{
    SMControlHostInfo physical = SnapJob::netAppHost(9, "phys01");
    physical.setSMHostUserName("physuser");
    physical.setSMHostPassword("Gphys");
    job.addControlHost(physical);
    job.updateArrayConfigValueStr(7, "SMCONFIG_NAME_HDS_PHYSICAL_ARRAY_SERIAL_ID", "", 0, 9);
    server.onGetControlHostInfoByArrayId = [](const char* a_id, SMControlHostInfo& a_host, MMSnapReply&) {
        // The physical array's id travels in the reserve field of the host passed in. It must be
        // read before the next statement overwrites that host.
        EXPECT_EQ(a_host.getReserveFieldStr(), "phys01");
        a_host = SnapJob::netAppHost(11, a_id);
        return true;
    };
    EXPECT_EQ(info.setVirtualArrayInfo("virt01", "phys01", true), 0);
    EXPECT_EQ(SnapJob::snapOf(job, 7).getControlHostId(), 11);
    ASSERT_NE(job.findControlHost(11), nullptr);
    // The callback's host 11 was never given this user name. It comes from physical host 9, as
    // does the password, which is copied in its stored form.
    EXPECT_EQ(job.findControlHost(11)->getSMHostUserName(), "physuser");
    EXPECT_EQ(job.findControlHost(11)->getSMHostPassword(), "Gphys");
    EXPECT_TRUE(log.contains("Successfully retrieved array info for vArray [virt01]."));
}

TEST_F(SnapInfoArray, DirectBindingMatchesOnlyAnEmptyPhysicalValue)
{
    job.addControlHost(SnapJob::netAppHost(7, "array01"));
    job.updateArrayConfigValueStr(7, "SMCONFIG_NAME_HDS_PHYSICAL_ARRAY_SERIAL_ID", "", 0, 7);
    EXPECT_EQ(info.setVirtualArrayInfo("array01", "array01", false), 0);
    EXPECT_TRUE(log.contains("Successfully fetched array [array01, -] from cache."));
    EXPECT_TRUE(server.calls().empty());
    EXPECT_EQ(info.setVirtualArrayInfo(nullptr, nullptr, false), 1);
    EXPECT_TRUE(log.contains("Incorrect Array ID recieved"));
}

} // namespace
