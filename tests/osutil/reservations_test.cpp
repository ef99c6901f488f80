/*
 * Checks getting, setting and deleting active snapshot reservations against a fake central server
 * whose behaviour is scripted in onActiveSnapOperation. One message object serves as request and
 * reply: what the handler changes in its list or error fields is seen by the caller afterwards.
 * Requests with missing details must fail before the server is called, and a failure on the server
 * must come back as false with its error still on the message. The last test ties the configured
 * platform type to the kind of client that makes the call.
 */
#include <gtest/gtest.h>

#include <string>

#include "CaptureLog.h"
#include "FakeMMSnapService.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "SMActiveSnapInfo.h"

namespace {

// Takes the four details in the order ID, array, source, target; the tests leave one out by
// passing 0 or an empty string.
SMActiveSnapInfo entry(int a_id, const char* a_array, const char* a_source, const char* a_target)
{
    SMActiveSnapInfo info;
    info.setSMSnapId(a_id);
    info.setArrayName(a_array);
    info.setSourceDevice(a_source);
    info.setTargetDevice(a_target);
    return info;
}

struct ReservationFixture : ::testing::Test {
    ReservationFixture()
    {
        util.setJobID(321);
        server.onActiveSnapOperation = [this](long long, int a_type, SMActiveSnapInfoMsg& a_msg, MMSnapReply&) {
            types.push_back(a_type);
            // Only a get adds an entry. The one entry sent therefore becomes two, and the later
            // delete, using the same message, reports two as well.
            if (a_type == SM_ACTIVE_SNAP_GET)
                a_msg.getActiveSnapInfoList().push_back(entry(9, "array1", "/dev/sdb", "/dev/sdx"));
            return true;
        };
    }

    MemoryConfigStore config;
    FakeMMSnapService server;
    CaptureLog log;
    KXSnapOSUtilUNIX util;
    std::vector<int> types;
};

} // namespace

TEST_F(ReservationFixture, EachOperationSendsItsRequestTypeUnderTheJobId)
{
    SMActiveSnapInfoMsg msg;
    msg.getActiveSnapInfoList().push_back(entry(4, "array1", "/dev/sdb", "/dev/sdx"));
    EXPECT_TRUE(util.getActiveSnaps(msg));
    EXPECT_EQ(msg.getActiveSnapInfoList().size(), 2u);
    EXPECT_TRUE(util.setActiveSnaps(msg));
    EXPECT_TRUE(util.deleteActiveSnaps(msg));
    // The request types for get, set and delete, in the order of the calls.
    EXPECT_EQ(types, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(msg.getOpType(), SM_ACTIVE_SNAP_DELETE);
    ASSERT_EQ(server.calls().size(), 3u);
    EXPECT_EQ(server.calls()[0].args[0], "321");
    EXPECT_TRUE(log.contains("Received [2] active snaps from DB for array [array1]"));
    EXPECT_TRUE(log.contains("Deleted [2] snap reservations from DB for array [array1]"));
}

TEST_F(ReservationFixture, IncompleteRequestsAreRefusedBeforeAnythingIsSent)
{
    SMActiveSnapInfoMsg empty;
    EXPECT_FALSE(util.getActiveSnaps(empty));
    EXPECT_FALSE(util.setActiveSnaps(empty));
    EXPECT_FALSE(util.deleteActiveSnaps(empty));

    SMActiveSnapInfoMsg noArray;
    // A get is refused although the second entry does name an array.
    noArray.getActiveSnapInfoList().push_back(entry(1, "", "/dev/sdb", "/dev/sdx"));
    noArray.getActiveSnapInfoList().push_back(entry(2, "array1", "/dev/sdc", "/dev/sdy"));
    EXPECT_FALSE(util.getActiveSnaps(noArray));

    SMActiveSnapInfoMsg secondBad;
    secondBad.getActiveSnapInfoList().push_back(entry(1, "array1", "/dev/sdb", "/dev/sdx"));
    // An ID of 0 counts as missing. The bad entry stands between two good ones, so checking only
    // the first or the last would let the list through.
    secondBad.getActiveSnapInfoList().push_back(entry(0, "array1", "/dev/sdc", "/dev/sdy"));
    secondBad.getActiveSnapInfoList().push_back(entry(3, "array1", "/dev/sdd", "/dev/sdz"));
    EXPECT_FALSE(util.setActiveSnaps(secondBad));
    EXPECT_TRUE(log.contains(
        "Failed to set active snaps as necessary snap details are missing [0, array1, /dev/sdc, /dev/sdy]"));

    SMActiveSnapInfoMsg noTarget;
    noTarget.getActiveSnapInfoList().push_back(entry(1, "array1", "/dev/sdb", ""));
    EXPECT_FALSE(util.deleteActiveSnaps(noTarget));
    // None of the six calls above may have reached the server.
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(ReservationFixture, AServerFailureLeavesItsErrorOnTheMessage)
{
    server.onActiveSnapOperation = [](long long, int, SMActiveSnapInfoMsg& a_msg, MMSnapReply& a_reply) {
        // The handler puts the code on both the message and the reply, but the text only on the
        // message; the log lines must show the two together.
        a_msg.setErrCode(62010);
        a_msg.setErrString("array busy");
        a_reply.code = 62010;
        return false;
    };
    SMActiveSnapInfoMsg msg;
    msg.getActiveSnapInfoList().push_back(entry(4, "array1", "/dev/sdb", "/dev/sdx"));
    EXPECT_FALSE(util.getActiveSnaps(msg));
    EXPECT_FALSE(util.setActiveSnaps(msg));
    EXPECT_FALSE(util.deleteActiveSnaps(msg));
    EXPECT_EQ(msg.getErrCode(), 62010);
    EXPECT_TRUE(log.contains("Failed to get active snaps with error [62010: array busy]"));
    EXPECT_TRUE(log.contains("Failed to set active snaps with error [62010: array busy]"));
    EXPECT_TRUE(log.contains("Failed to delete reservation for active snaps with error [62010: array busy]"));
}

// A get that the server reports as successful still fails if the list comes back empty. The log
// can name array1 only if the name was taken from the request before the reply emptied the list.
TEST_F(ReservationFixture, AReplyWithAnEmptyListIsRefused)
{
    server.onActiveSnapOperation = [](long long, int, SMActiveSnapInfoMsg& a_msg, MMSnapReply&) {
        a_msg.getActiveSnapInfoList().clear();
        return true;
    };
    SMActiveSnapInfoMsg msg;
    msg.getActiveSnapInfoList().push_back(entry(4, "array1", "/dev/sdb", "/dev/sdx"));
    EXPECT_FALSE(util.getActiveSnaps(msg));
    EXPECT_TRUE(log.contains("Received an empty active snap list from DB for array [array1]"));
}

// With no server object in place, the call itself puts 62999 on the message.
TEST(ActiveSnapReservations, WithoutACentralServerTheyFailAsNotConfigured)
{
    KXSnapOSUtilUNIX util;
    SMActiveSnapInfoMsg msg;
    msg.getActiveSnapInfoList().push_back(entry(4, "array1", "/dev/sdb", "/dev/sdx"));
    EXPECT_FALSE(util.setActiveSnaps(msg));
    EXPECT_EQ(msg.getErrCode(), 62999);
}

TEST(ActiveSnapReservations, TheClientIsBuiltForThePlatformKind)
{
    // Platform type on the left, expected client kind on the right: 1 and 3 give kind 1, 2 and 6
    // give kind 2, 0 and 4 give kind 4.
    const std::pair<const char*, int> kCases[] = {{"0", 4}, {"1", 1}, {"3", 1}, {"2", 2}, {"6", 2}, {"4", 4}};
    for (const auto& c : kCases) {
        // Settings, server and util are built anew in each round, so no client made for one
        // platform type can serve the next.
        MemoryConfigStore config;
        config.set("Platform", "nPlatformType", c.first);
        FakeMMSnapService server;
        server.onActiveSnapOperation = [](long long, int, SMActiveSnapInfoMsg&, MMSnapReply&) { return true; };
        KXSnapOSUtilUNIX util;
        SMActiveSnapInfoMsg msg;
        msg.getActiveSnapInfoList().push_back(entry(4, "array1", "/dev/sdb", "/dev/sdx"));
        util.setActiveSnaps(msg);
        ASSERT_EQ(server.calls().size(), 1u);
        EXPECT_EQ(server.calls()[0].platformKind, c.second) << c.first;
    }
}
