/*
 * Checks how KXSOSnapInfov2 finds the array behind a snapshot, returns it as text and reports
 * failures, with a scripted server in this process. A fetched array is kept in the job as a
 * control host, so later lookups on that job, even from another object, need no second server
 * call. The tests judge a lookup by its return code, the job's error text, the captured log and
 * the server calls. A test that needs a second fetch must use a job that does not hold the array
 * yet.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ArrayData.h"
#include "ArrayKeys.h"
#include "CaptureLog.h"
#include "FakeMMSnapService.h"
#include "KXSOSnapInfov2.h"
#include "ScopedEnv.h"
#include "SnapArrayInfo.h"
#include "SnapJob.h"
#include "SnapMsgXformer.h"
#include "engineinfo/ArrayPassword.h"

using SnapJob::countMetaData;

namespace {

// Members are built in declaration order, so the environment, log and server are in place before
// the job and info, and outlive them. The server's answer reads storedPassword when it is called:
// a test may change it up to the first fetch, but once the job holds the array a change goes
// unnoticed.
class SnapInfoV2 : public ::testing::Test {
protected:
    SnapInfoV2()
    {
        // The lookup without a number goes by the snapshot's control host id, so snapshot 7
        // carries 7, the array's number in these tests.
        SnapJob::snapOf(job, 7).setSnapShotEngineId(12);
        SnapJob::snapOf(job, 7).setControlHostId(7);
        server.onGetArrayInfo = [this](const std::string&, QLArrayInfo& a_array, MMSnapReply&) {
            SnapMsgXformer::arraySM2QL(SnapJob::netAppHost(), a_array);
            a_array.setPassword(storedPassword);
            a_array.setArrayConfigsStr("configs");
            return true;
        };
    }

    std::string text(KXSOSnapInfov2& a_info)
    {
        std::string out;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_EQ(a_info.getArrayInfoByArrayNum(out), 0);
        return out;
    }

    ScopedEnv env{{"TRELVO_LOCAL_MODE", nullptr}};
    ArrayKeys keys;
    CaptureLog log;
    FakeMMSnapService server;
    std::string storedPassword;
    SMVolSnapInfo job = SnapJob::basic();
    KXSOSnapInfov2 info{job, 7, EvEvent(812)};
};

TEST_F(SnapInfoV2, SecondObjectFindsTheArrayInTheCache)
{
    text(info);
    EXPECT_EQ(server.names(), std::vector<std::string>{"getArrayInfoByArrayNum"});
    EXPECT_EQ(job.numOfControlHost(), 1);
    EXPECT_EQ(countMetaData(job, 5, 7, 45), 1);

    // This object has fetched nothing itself, so its answer has to come from the job they share.
    KXSOSnapInfov2 second(job, 7, EvEvent(812));
    log.clear();
    EXPECT_EQ(text(second), text(info).substr(0, text(info).size()));
    EXPECT_EQ(server.calls().size(), 1u);
    EXPECT_TRUE(log.contains("Array entry found in cache - <"));
    EXPECT_EQ(job.numOfControlHost(), 1);
}

// A line the writer's level leaves out is not formatted: "%n", which stores
// the count of characters formatted so far, stores nothing.
TEST_F(SnapInfoV2, AnArrayLineLeftOutIsNotFormatted)
{
    log.setLevel(1);
    // No character count is -1, so an unchanged -1 proves that %n was not reached. The second call
    // stores 4, the length of "info".
    int formatted = -1;
    info.logArrayMessage(0, "detail%n", &formatted);  // level 2 once mapped
    EXPECT_EQ(formatted, -1);
    EXPECT_TRUE(log.lines().empty());
    info.logArrayMessage(1, "info%n", &formatted);  // level 0
    EXPECT_EQ(formatted, 4);
    EXPECT_TRUE(log.contains("info"));
}

TEST_F(SnapInfoV2, ArrayFetchedByIdIsFoundByEveryCriterion)
{
    std::string out;
    // One fetch by id must serve the three lookups after it, by number, host name and id; the
    // single server call below proves it.
    ASSERT_EQ(info.getArrayInfoByArrayID("array01", out), 0);
    EXPECT_EQ(info.getArrayInfoByArrayNum(7, out), 0);
    EXPECT_EQ(info.getArrayInfoByControlHostName("filer1", out), 0);
    EXPECT_EQ(info.getArrayInfoByArrayID("array01", out), 0);
    EXPECT_EQ(server.names(), std::vector<std::string>{"getArrayInfoByArrayId"});
}

TEST_F(SnapInfoV2, ReplyWithAnErrorCodeSetsTheArrayError)
{
    // The call itself succeeds (true) and the failure lies in the reply. The server's code 5 is
    // not passed on: job and snapshot both get 60418, the server's text is kept behind the prefix,
    // and the refused array is not added to the job.
    server.onGetArrayInfo = [](const std::string&, QLArrayInfo& a_array, MMSnapReply&) {
        a_array.setErrorCode(5);
        a_array.setErrorString("array is being deleted");
        return true;
    };
    std::string out;
    EXPECT_EQ(info.getArrayInfoByArrayNum(out), 1);
    EXPECT_EQ(job.getErrorCode(), 60418);
    EXPECT_EQ(job.getErrorString(), "[GETARRAY] array is being deleted");
    EXPECT_EQ(SnapJob::snapOf(job, 7).getErrorCode(), 60418);
    EXPECT_EQ(job.numOfControlHost(), 0);
}

TEST_F(SnapInfoV2, ServerFailureMessageCarriesCodeAndText)
{
    // With no handler the fake answers with its own failure, -999. The old text in out shows that
    // a failed lookup empties the caller's string.
    server.onGetArrayInfo = nullptr;
    std::string out = "old";
    EXPECT_EQ(info.getArrayInfoByArrayID("array09", out), 1);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(job.getErrorString().find("[GETARRAY] Unable to get array details using fetch criteria <"),
              std::string::npos);
    EXPECT_NE(job.getErrorString().find("Error-[-999 : not scripted in the fake]Please make sure"), std::string::npos);
}

TEST_F(SnapInfoV2, EmptyArgumentsSetTheirMessagesWithoutReset)
{
    // A status set beforehand shows whether the argument check resets the job: -2 must survive. A
    // null host name is treated like an empty one, and neither reaches the server.
    job.setStatus(-2);
    EXPECT_EQ(info.setArrayInfo(""), 1);
    EXPECT_EQ(job.getStatus(), -2);
    EXPECT_EQ(job.getErrorString(), "[GETARRAY] Unable to get array details as given array name is empty. Please "
                                    "make sure to get the right array name from LUN or volume.");
    std::string out;
    EXPECT_EQ(info.getArrayInfoByControlHostName(nullptr, out), 1);
    EXPECT_NE(job.getErrorString().find("given control host name is empty"), std::string::npos);
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(SnapInfoV2, BindingByIdAndByHostName)
{
    EXPECT_EQ(info.setArrayInfo("array01"), 0);
    EXPECT_EQ(SnapJob::snapOf(job, 7).getControlHostId(), 7);
    EXPECT_TRUE(log.contains("Snap [7] associated with array [array01] - num [7] using array ID [array01]"));
    // Snapshot 8 is bound by host name to the array that snapshot 7's binding fetched by id, so
    // the count of server calls stays at 1.
    KXSOSnapInfov2 other(job, 8, EvEvent(812));
    EXPECT_EQ(other.setArrayInfoByCtrlHostName("filer1"), 0);
    EXPECT_EQ(SnapJob::snapOf(job, 8).getControlHostId(), 7);
    EXPECT_EQ(server.calls().size(), 1u);
}

TEST_F(SnapInfoV2, BufferOfExactlyTheTextLengthIsTooSmall)
{
    const std::string record = text(info);
    std::vector<char> buffer(record.size() + 1, 'x');
    // The length must count the terminating null. For a record of 100 characters, passing 100
    // returns 2, empties the buffer and sets len to 101; calling again with that 101 succeeds and
    // sets len to 100, the text without its null.
    unsigned int len = static_cast<unsigned int>(record.size());
    EXPECT_EQ(info.getArrayInfoByArrayNumber(7, buffer.data(), len), 2);
    EXPECT_EQ(len, record.size() + 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(info.getArrayInfoByArrayNumber(7, buffer.data(), len), 0);
    EXPECT_EQ(len, record.size());
    EXPECT_EQ(std::string(buffer.data()), record);

    short shortLen = static_cast<short>(record.size() + 1);
    EXPECT_EQ(info.getArrayInfo(buffer.data(), shortLen), 0);
    EXPECT_EQ(shortLen, static_cast<short>(record.size()));
}

TEST_F(SnapInfoV2, StoredPasswordFormsAndTheirFailures)
{
    // Both stored forms decode; an empty one is written empty.
    std::string cipherText;
    ASSERT_TRUE(info.encrypt("pw1", cipherText));
    storedPassword = cipherText;
    EXPECT_NE(text(info).find(",hostPassword:pw1,engineName:"), std::string::npos);

    // The first job already holds the array with pw1 and would answer from it. The copy is reset
    // and given snapshot 7 and its control host again, so that the new password is really fetched.
    SMVolSnapInfo job2 = job;
    job2.reset(0);
    job2.addSnap(SnapJob::snap(7), false);
    SnapJob::snapOf(job2, 7).setControlHostId(7);
    KXSOSnapInfov2 wrappedInfo(job2, 7, EvEvent(812));
    storedPassword = "3" + ArrayPassword::wrap(std::string(260, 'k'), nullptr);
    EXPECT_NE(text(wrappedInfo).find(",hostPassword:" + std::string(260, 'k') + ","), std::string::npos);

    struct Case { size_t length; const char* message; };
    // The length counts the leading "3". 511 leaves 510 hex digits, an even number, so the text
    // passes the length check and fails later with 22; 512 leaves 511 digits, which is refused as
    // odd.
    const Case cases[] = {{511, "due to error [22]"}, {512, "due to error [Hex text of odd length]"}};
    for (const Case& c : cases) {
        SMVolSnapInfo fresh;
        fresh.addSnap(SnapJob::snap(7), false);
        SnapJob::snapOf(fresh, 7).setControlHostId(7);
        KXSOSnapInfov2 other(fresh, 7, EvEvent(812));
        storedPassword = "3" + std::string(c.length - 1, 'a');
        std::string out;
        EXPECT_EQ(other.getArrayInfoByArrayNum(out), 1);
        EXPECT_NE(fresh.getErrorString().find(c.message), std::string::npos) << fresh.getErrorString();
    }
    // The log has been captured since the fixture was built, so this also covers the successful
    // decode above.
    for (const std::string& line : log.texts())
        EXPECT_EQ(line.find(std::string(260, 'k')), std::string::npos);
}

TEST_F(SnapInfoV2, CredentialView)
{
    KXSO::SnapArrayInfo* view = nullptr;
    ASSERT_EQ(info.getSnapArrayInfov2(view), 0);
    std::string name;
    EXPECT_EQ(view->getHostName(name), 0);
    EXPECT_EQ(name, "filer1");
    KXSO::SnapArrayInfo* kept = view;
    // The pointer must be null on entry, otherwise the call is refused and the pointer left alone,
    // so a view still held is not overwritten and lost. Releasing the view sets the caller's
    // pointer to null, ready for another call.
    EXPECT_EQ(info.getSnapArrayInfov2(view), 1);
    EXPECT_EQ(view, kept);
    EXPECT_EQ(job.getErrorString(), "[GETARRAY] SnapArrayInfo pointer should be null.");
    info.releaseSnapArrayInfov2(view);
    EXPECT_EQ(view, nullptr);
}

TEST_F(SnapInfoV2, LocalModeUsesTheStoreAndAddsNothingToTheJob)
{
    // The store is a singleton and keeps this entry after the test, hence an id, name and number
    // that the other tests here do not use.
    ArrayData::getInstance().AddToArrayDB(
        "{hostid:7301,hostName:ctl7301,vendorName:NetApp,arrayId:L7301,hostUserName:admin,hostPassword:}", false);
    // The info object was built before this variable was set, so the mode is looked up at the call
    // and not fixed at construction.
    ScopedEnv local{{"TRELVO_LOCAL_MODE", ""}};
    std::string out;
    ASSERT_EQ(info.getArrayInfoByArrayID("L7301", out), 0);
    EXPECT_NE(out.find("{hostid:7301,"), std::string::npos);
    EXPECT_EQ(info.getArrayInfoByArrayNum(7301, out), 0);
    EXPECT_EQ(info.getArrayInfoByControlHostName("ctl7301", out), 0);
    EXPECT_EQ(job.numOfControlHost(), 0);
    EXPECT_TRUE(server.calls().empty());
    EXPECT_EQ(info.getArrayInfoByArrayID("missing", out), 1);
    EXPECT_NE(job.getErrorString().find("in LOCAL mode. Please make sure"), std::string::npos);
}

} // namespace
