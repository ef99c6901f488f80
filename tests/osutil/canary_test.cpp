/*
 * Sends one recognisable password through the callbacks, the text parser, the remote requests and
 * the cloning, and then searches the captured log for it. The fixture encrypts the password with a
 * key file of its own and puts the result into a control host that the fake service returns. Many
 * results are ignored on purpose, because a failing path has to keep the password out of the log
 * just as a successful one does.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeMMSnapService.h"
#include "KXPassword.h"
#include "KXSnapOSUtilUNIX.h"
#include "LoopbackNetwork.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace {

const char kCanary[] = "Canary-Pw-7f3e19";

// Every path that handles a control host's password, with every log line
// kept: the password, plain or stored, shows in none of them.
class CanaryTest : public ::testing::Test {
protected:
    CanaryTest()
    {
        { std::ofstream(dir.file("key")) << "canary key material\n"; }
        ::chmod(dir.file("key").c_str(), 0600);
        // The key file has to exist and be named in the configuration before the cipher is used,
        // so that encrypting here and decoding in the callbacks rely on the same key.
        config.set("Platform", "sPasswordKeyFile", dir.file("key"));
        char area[2048] = {};
        unsigned long length = sizeof(area);
        KXPassword cipher(0);
        EXPECT_TRUE(cipher.encrypt(kCanary, area, &length));
        stored = area;

        host.setControlHostId(7);
        host.setSMHostName("ctl7");
        host.setSMArrayId("A7");
        host.setSnapVendorName("NetApp");
        host.setSMHostFlags(0x20);
        host.setSMHostPassword(stored);
        // The host is copied at each call, so a test can swap the stored password later.
        server.onGetControlHostInfoByHostName = [this](const char*, SMControlHostInfo& a_host, MMSnapReply&) {
            a_host = host;
            return true;
        };
        server.onGetControlHostInfoByArrayId = server.onGetControlHostInfoByHostName;
        server.onGetControlHostInfo = [this](int, SMControlHostInfo& a_host, MMSnapReply&) {
            a_host = host;
            return true;
        };
        server.onGetControlHostList = [this](std::vector<SMControlHostInfo>& a_list, const char*, MMSnapReply&) {
            a_list = {host};
            return true;
        };
    }

    // Has to run after the calls under test, since it looks only at lines captured so far. It
    // searches for the plain and the stored form.
    void expectNoCanary()
    {
        for (const std::string& line : log.texts()) {
            EXPECT_EQ(line.find(kCanary), std::string::npos) << line;
            EXPECT_EQ(line.find(stored), std::string::npos) << line;
        }
    }

    ScopedEnv env{{"TRELVO_LOCAL_MODE", nullptr}};
    TempDir dir;
    MemoryConfigStore config;
    CaptureLog log{100};
    FakeMMSnapService server;
    std::string stored;
    SMControlHostInfo host;
    KXSnapOSUtilUNIX util;
};

} // namespace

TEST_F(CanaryTest, RecordCallBacksDeliverThePasswordButNeverLogIt)
{
    char buffer[1024];
    short length = sizeof(buffer);
    ASSERT_EQ(util.getArrayInfo("ctl7", buffer, length), 0);
    // Proves that the password was really decoded and delivered; otherwise its absence from the
    // log would mean little.
    EXPECT_NE(std::string(buffer).find(std::string(",hostPassword:") + kCanary + ","), std::string::npos);
    // The first round has room for the record, the second offers 10 bytes, so both the delivery
    // and the refusal are covered.
    for (int i = 0; i < 2; ++i) {
        length = i ? 10 : sizeof(buffer);
        util.getArrayInfoByID("A7", buffer, length);
        length = i ? 10 : sizeof(buffer);
        util.getControlHostInfoByID(7, buffer, length);
        length = i ? 10 : sizeof(buffer);
        util.getArrayInfoExByHostId(7, 3, buffer, length);
    }
    util.getArrayList("NetApp", ',', sizeof(buffer), buffer);

    // Half of the stored text with "00" added can no longer be decoded, which leads into the error
    // path.
    host.setSMHostPassword(stored.substr(0, stored.size() / 2) + "00");
    length = sizeof(buffer);
    EXPECT_EQ(util.getArrayInfo("ctl7", buffer, length), -1);
    expectNoCanary();
}

TEST_F(CanaryTest, RecordTextsAndRemoteRequestsNeverLogThePassword)
{
    std::string record = std::string("{hostid:7,hostPassword:") + kCanary + ",hostName:ctl7}";
    std::string value;
    EXPECT_TRUE(parseJSONString(record, "hostPassword", value));
    EXPECT_TRUE(parseJSONString(record, "hostName", value));
    EXPECT_FALSE(parseJSONString(record, "missing", value));
    // Here the record is passed as the key, so a message that quotes the missing key would give
    // the password away.
    EXPECT_FALSE(parseJSONString("", record, value));

    SMVolSnapInfo job;
    job.addControlHost(host);
    job.addSnap(SMSnapInfo(), true);
    // The utility gets the job's address, so the job must outlive the calls below.
    util.setVolSnapInfo(&job);
    LoopbackNetwork network;
    // The peer echoes each message, which puts the password into the response as well as the
    // request.
    network.peer = [](const LoopbackNetwork::Message& a_message) { return a_message; };
    std::string response;
    util.executeOnRemoteSnapHandler("ma2", record, record, response);
    util.executeOnRemoteSnapHandler("ma2", record, "", response);
    KXSO::SnapInfo** clones = nullptr;
    util.cloneSnapEntriesForArray(nullptr, clones);
    expectNoCanary();
}
