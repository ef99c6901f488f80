/*
 * Checks how KXMMSnapAPI reports failure: a request returns only true or false, and the client
 * keeps the code and text of its last one to be asked for afterwards. A FakeMMSnapService declared
 * before the client answers through its handlers; without one, requests fail as not configured.
 */
#include <gtest/gtest.h>

#include "FakeMMSnapService.h"
#include "KXMMSnapAPI.h"
#include "MMS2BaseError.h"

TEST(KXMMSnapAPI, WithoutACentralServerEveryRequestFailsAndSaysWhy)
{
    KXMMSnapAPI client(1);
    std::string text;
    EXPECT_EQ(client.getErrCodeAndString(text), 0);
    EXPECT_EQ(text, "");

    int value = 5;
    EXPECT_FALSE(client.getArrayConfigValueInt(3, "nKey", value));
    // A failed request leaves the caller's value as it was.
    EXPECT_EQ(value, 5);
    EXPECT_EQ(client.getErrCodeAndString(text), MMS2BaseError::kServiceNotConfigured);
    EXPECT_NE(text.find("No central server is configured"), std::string::npos) << text;
    int code = 0;
    EXPECT_EQ(client.GetErrorCode(code), MMS2BaseError::kServiceNotConfigured);
    EXPECT_EQ(code, MMS2BaseError::kServiceNotConfigured);
}

TEST(KXMMSnapAPI, KeepsTheLastRequestsOutcome)
{
    FakeMMSnapService server;
    server.onGetArrayConfigValueInt = [](int, const std::string& a_key, int& a_value, MMSnapReply& a_reply) {
        if (a_key == "nGood") {
            a_value = 42;
            return true;
        }
        a_reply = {60418, "no such value"};
        return false;
    };
    KXMMSnapAPI client(2);
    int value = 0;
    std::string text;
    EXPECT_FALSE(client.getArrayConfigValueInt(7, "nBad", value));
    EXPECT_EQ(client.getErrCodeAndString(text), 60418);
    EXPECT_EQ(text, "no such value");

    EXPECT_TRUE(client.getArrayConfigValueInt(7, "nGood", value));
    EXPECT_EQ(value, 42);
    // The success has to clear the 60418 and its text left by the request before.
    EXPECT_EQ(client.getErrCodeAndString(text), 0);
    EXPECT_EQ(text, "");

    using Call = FakeMMSnapService::Call;
    // The 2 is the number the client was made with; the array number 7 is recorded as text beside
    // the key.
    EXPECT_EQ(server.calls(), (std::vector<Call>{{"getArrayConfigValueInt", 2, {"7", "nBad"}},
                                                 {"getArrayConfigValueInt", 2, {"7", "nGood"}}}));
}

TEST(KXMMSnapAPI, AFailureWithoutACodeStillReadsAsAFailure)
{
    FakeMMSnapService server;
    // The handler fails without filling in the reply. A code of 0 would read as success, so the
    // client has to supply another.
    server.onUpdateArrayConfigValueInt = [](int, const char*, int, int, MMSnapReply&) { return false; };
    KXMMSnapAPI client(4);
    std::string text;
    EXPECT_FALSE(client.updateArrayConfigValueInt(1, "nKey", 3, 0));
    EXPECT_NE(client.getErrCodeAndString(text), 0);
}
