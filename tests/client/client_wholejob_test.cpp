#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "ClientRoad.h"
#include "KXSOSnapInfo.h"
#include "KXSnapClientAPI.h"
#include "KXPassword.h"
#include "RecordingOSUtil.h"
#include "TempDir.h"
#include "engineinfo/DescriptorText.h"
#include "platform/logging/LogSink.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

using Names = std::vector<std::string>;

// A client whose central server is the recording fake and whose in-process
// create runs the real interface stack over the media-side handler, with the
// test engine plug-in as the job's engine.
struct WholeJob : ::testing::Test {
    WholeJob()
    {
        // The client's settings are the ones installed last: they carry the
        // product home the handler loads the engine from.
        fakes.config.set("Platform", "dBaseHomeDirectory", home.home());
        fakes.config.set("Platform", "dLockDirectory", home.home());
        fakes.config.set("Platform", "sInstalledPackages", "1,1402");
        engine().reset();
        engineId = freshEngineId();
        const std::string name = "libKxTestEngine_" + std::to_string(engineId);
        home.place("libKxTestEngine", name);
        library = name;
    }
    TestEngineControl& engine() { return testEngineControl("libKxTestEngine"); }

    // A job of a_volumes volumes whose snapshots are all of the placed engine.
    SMVolSnapInfo job(int a_volumes)
    {
        SMVolSnapInfo out = validClientJob(a_volumes);
        out.setSnapShotEngineId(engineId);
        for (auto it = out.snapListBegin(); it != out.snapListEnd(); ++it)
            it->setSnapShotEngineId(engineId);
        auto engineEntry = out.snapEngineListBegin();
        engineEntry->setSnapShotEngineId(engineId);
        engineEntry->setSnapEngineDLL(library);
        return out;
    }

    EngineHome home;  // first: the fakes' settings are installed over its own
    ClientRoadFakes fakes;
    ScopedOSUtilMaker host{[](const OSUtilChoice&) -> KXSnapOSUtil* {
        struct Discovered : RecordingOSUtil {
            bool discoverVolumeDetails(SMVolSnapInfo&) override { return true; }
        };
        return new Discovered();
    }};
    int engineId = 0;
    std::string library;
};

Names pluginEntries(TestEngineControl& a_engine)
{
    Names out;
    for (const std::string& entry : a_engine.entries())
        if (entry != "version")
            out.push_back(entry);
    return out;
}

} // namespace

TEST_F(WholeJob, RunsThroughTheFacadeWithTheRealInProcessStack)
{
    answerAsAMediaServer(fakes.service);
    KXSnapClientAPI api;
    SMVolSnapInfo record = job(3);
    auto statuses = [&record]() { return mountStatuses(record); };

    ASSERT_TRUE(api.prepareVolumeSnaps(record));
    EXPECT_EQ(statuses(), std::vector<int>(3, 19));
    ASSERT_TRUE(api.createVolumeSnaps(record)) << record.getErrorCode() << " " << record.getErrorString();
    EXPECT_EQ(statuses(), std::vector<int>(3, 39));
    // The plug-in took the job's snapshots in one call.
    EXPECT_EQ(pluginEntries(engine()), Names{"snapDevices"});
    const std::vector<TestEngineCall> calls = engine().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().snapIds, (std::vector<int>{101, 102, 103}));
    ASSERT_TRUE(api.mountVolumes(record));
    EXPECT_EQ(statuses(), std::vector<int>(3, 59));
    ASSERT_TRUE(api.unmountVolumes(record));
    EXPECT_EQ(statuses(), std::vector<int>(3, 79));
    ASSERT_TRUE(api.deleteVolumeSnaps(record));
    EXPECT_EQ(statuses(), std::vector<int>(3, 99));

    EXPECT_EQ(centralRequests(fakes.service),
              (Names{"prepareVolumeSnaps", "mountVolumes", "unmountVolumes", "deleteVolumeSnaps"}));
    EXPECT_EQ(pluginEntries(engine()), Names{"snapDevices"});  // only the create reached the plug-in
    EXPECT_EQ(record.getStatus(), 0);
    for (const char* line : {"Request for prepareVolumeSnaps Succeeded.", "Request for createVolumeSnaps Succeeded.",
                             "Request for mountVolumes Succeeded.", "Request for unmountVolumes Succeeded.",
                             "Request for deleteVolumeSnaps Succeeded."})
        EXPECT_TRUE(fakes.log.contains(line)) << line;
}

TEST_F(WholeJob, AFailedSnapshotInThePlugInFailsTheCreateWithoutAskingTheServer)
{
    engine().setResult("snapDevices", 1);
    KXSnapClientAPI api;
    SMVolSnapInfo record = job(2);
    EXPECT_FALSE(api.createVolumeSnaps(record));
    EXPECT_EQ(pluginEntries(engine()), Names{"snapDevices"});
    EXPECT_TRUE(centralRequests(fakes.service).empty());
    EXPECT_EQ(record.getErrorCode(), 60408);
    EXPECT_NE(record.getStatus(), 0);
    for (auto it = record.volumeListBegin(); it != record.volumeListEnd(); ++it)
        EXPECT_EQ(it->getMountStatus(), 38);  // the media side marked each volume's create failed
    EXPECT_TRUE(fakes.log.contains("Request for createVolumeSnaps Failed."));
}

namespace {

// A password that is hard to carry: separators of the record texts, a quote
// and a backslash. No four of its bytes in a row may show up anywhere.
const std::string kCanary = "Zq7,Xw}9\"Kp\\Jv";

bool leaks(const std::string& a_text)
{
    for (size_t i = 0; i + 4 <= kCanary.size(); ++i)
        if (a_text.find(kCanary.substr(i, 4)) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST_F(WholeJob, NoPasswordReachesTheLogOrTheDumpsAndThePlugInGetsItWhole)
{
    TempDir keys;
    { std::ofstream(keys.file("key")) << "canary key\n"; }
    ::chmod(keys.file("key").c_str(), 0600);
    fakes.config.set("Platform", "sPasswordKeyFile", keys.file("key"));
    fakes.config.set(kLogSection, "KXSnapClientAPI", "1");  // every request dumped at both ends
    char stored[2048] = {};
    unsigned long length = sizeof(stored);
    ASSERT_TRUE(KXPassword(0).encrypt(kCanary.c_str(), stored, &length));

    answerAsAMediaServer(fakes.service);
    SMVolSnapInfo record = job(2);
    record.controlHostListBegin()->setSMHostPassword(stored);
    record.controlHostListBegin()->setSMHostUserName("admin");
    // Metadata texts that carry it: a state record, a JSON request and a record text.
    const std::string json = "{\"user\":\"u\",\"pass\":\"Zq7,Xw}9\\\"Kp\\\\Jv\",\"n\":1}";
    const std::string recordText = "{hostUserName:admin,hostPassword:Zq7\\,Xw\\}9\\\"Kp\\\\Jv,reserve1:0}";
    int metaId = 900;
    for (const std::string& text : {"$1vcname:vc%%$2user:u%%$3pass:" + kCanary + "%%$5esxn:e%%", json, recordText}) {
        SMMetaDataInfo meta;
        meta.setMetaDataId(metaId++);
        meta.setMetaDataType(132);
        meta.setRefType(4);
        meta.setMetaData(text);
        record.addMetaData(meta, false);
    }
    std::string seen;
    engine().setHandler("snapDevices", [&seen](TestEngineCall& a_call) {
        char text[4096] = {};
        short size = sizeof(text) - 1;
        if (a_call.snaps[0]->getArrayInfo(text, size) == 0)
            seen = text;
        return 0;
    });

    KXSnapClientAPI api;
    ASSERT_TRUE(api.prepareVolumeSnaps(record));
    ASSERT_TRUE(api.createVolumeSnaps(record)) << record.getErrorCode() << " " << record.getErrorString();
    ASSERT_TRUE(api.mountVolumes(record));
    ASSERT_TRUE(api.unmountVolumes(record));
    ASSERT_TRUE(api.deleteVolumeSnaps(record));

    // The plug-in reads the password back whole from its record text.
    const std::string key = ",hostPassword:";
    const size_t at = seen.find(key);
    ASSERT_NE(at, std::string::npos) << seen;
    size_t end = at + key.size();
    while (end < seen.size() && seen[end] != ',' && seen[end] != '}')
        end += seen[end] == '\\' ? 2 : 1;
    EXPECT_EQ(deformatString(seen.substr(at + key.size(), end - at - key.size())), kCanary);

    const std::vector<std::string> lines = fakes.log.texts();
    ASSERT_TRUE(fakes.log.contains("BEGIN")) << "the dumps were written";
    for (const std::string& line : lines)
        EXPECT_FALSE(leaks(line)) << line;
}
