#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "EngineJobSupport.h"
#include "EngineTestSupport.h"
#include "FakeMMSnapService.h"
#include "FXErrorUtil.h"
#include "KXOSUtil.h"
#include "KXSOSnapInfo.h"

namespace {

// A long text, so every copy lives on the heap.
const std::string kLongText(200, 'e');

class GroupRaceTest : public MultiEngineTest {
protected:
    GroupRaceTest() : MultiEngineTest(4) {}
    // One snapshot per control host: as many groups as snapshots.
    int groups(int a_count)
    {
        int a = engine("libKxTestEngineA");
        std::vector<SnapSpec> specs;
        for (int i = 1; i <= a_count; ++i)
            specs.push_back(SnapSpec{i, a, 0, 0, 0, 0, 0, "", i});
        snaps(specs);
        return a;
    }
};

// Groups that report failures at the same moment write the job's error
// one at a time.
TEST_F(GroupRaceTest, GroupsSetTheirErrorsAtTheSameMoment)
{
    groups(8);
    EnginePtr engines = parent();
    ASSERT_NE(engines, nullptr);
    testEngineControl("libKxTestEngineA").setHandler("deleteSnaps", [](TestEngineCall& a_call) {
        for (int i = 0; i < 300; ++i) {
            a_call.snaps[0]->setError(60000 + i, (kLongText + std::to_string(i)).c_str());
            a_call.snaps[0]->setSnapDevice(kLongText.c_str());
        }
        return 1;
    });
    CaptureLog quiet(-2);
    CRoError error = engines->deleteAllSnaps(m_job);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60500);
    // The last writer wins: a group's own text or the mark of a group that
    // was skipped after the first failure.
    const std::string text = m_job.getErrorString();
    EXPECT_TRUE(text.compare(0, kLongText.size(), kLongText) == 0 || text.rfind("Failed to perform", 0) == 0)
        << text;
}

// A group that clones the job's snapshot entries walks only its own array,
// while the other groups keep using their objects.
TEST_F(GroupRaceTest, AGroupClonesSnapEntriesWhileTheOthersRun)
{
    groups(6);
    FakeMMSnapService server;
    server.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply&) { return true; };
    EnginePtr engines = parent();
    ASSERT_NE(engines, nullptr);
    std::atomic<int> cloned{-1};
    testEngineControl("libKxTestEngineA").setHandler("deleteSnaps", [&](TestEngineCall& a_call) {
        if (a_call.snapIds == std::vector<int>{1}) {
            KXSO::SnapInfo** clones = nullptr;
            if (a_call.osUtil->cloneSnapEntriesForArray(a_call.snaps, clones)) {
                int count = 0;
                for (; clones[count]; ++count)
                    delete clones[count];
                delete[] clones;
                cloned = count;
            }
            // Its own object was found again in the grown list.
            EXPECT_EQ(a_call.snaps[0]->getFlagEx() & 0xC00000000L, 0xC00000000L);
            return 0;
        }
        for (int i = 0; i < 200; ++i) {
            a_call.snaps[0]->setSnapDevice(kLongText.c_str());
            std::string device;
            a_call.snaps[0]->getSnapDevicev2(device);
            EXPECT_EQ(device, kLongText);
        }
        return 0;
    });
    CaptureLog quiet(-2);
    CRoError error = engines->deleteAllSnaps(m_job);
    EXPECT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(cloned, 6);
    EXPECT_EQ(m_job.numOfSnap(), 12);
}

// A plug-in that throws: the call's objects and arrays are freed on the way
// out (the sanitizer's leak check fails the test otherwise).
class ThrowingPlugInTest : public MultiEngineTest {
protected:
    ThrowingPlugInTest() : MultiEngineTest(5) {}
};

TEST_F(ThrowingPlugInTest, DeviceCallsAndRoutesFreeTheirArrays)
{
    int a = engine("libKxTestEngineA");
    SMVolumeInfo volume;
    volume.setSMVolumeId(1);
    volume.setVolumeFlags(0x20);  // the SCSI-server route
    m_job.addVolume(volume, false);
    snaps({{1, a, 45, 0, 0, 0, 0, "", 1}, {2, a, 45, 0, 0, 0, 0, "", 2}});
    TestEngineControl& control = testEngineControl("libKxTestEngineA");
    for (const char* entry : {"processVPDInfo", "identifyDevices", "deleteSnaps", "mapSnaps"})
        control.setHandler(entry, [](TestEngineCall&) -> int { throw std::runtime_error("plug-in threw"); });

    SMSnapShotEngineInfo record;
    m_job.GetEngineInfoByEngineId(a, record);
    CRoError loadError;
    EnginePtr single(KXSnapEngine::getInstance(1, record, EvEvent(1), &loadError));
    ASSERT_NE(single, nullptr) << loadError.AsString();
    KXSODeviceListMap devices;
    short out = 0;
    EXPECT_THROW(single->processVPDInfo(m_job), std::runtime_error);
    EXPECT_THROW(single->identifyDevices(m_job, devices, 1, out), std::runtime_error);

    BareEngine vplex(45);
    EXPECT_THROW(vplex.runVplexOperation(m_job, SM_OP_DELETE), std::runtime_error);
    BareEngine server(70);
    EXPECT_THROW(server.runSCSIServerOperation(m_job, SM_OP_MOUNT), std::runtime_error);

    m_job.setSnapActionFlagsEx(m_job.getSnapActionFlagsEx() | 0x80000000L);  // groups in series
    EnginePtr engines = parent();
    ASSERT_NE(engines, nullptr);
    EXPECT_THROW(engines->processVPDInfo(m_job), std::runtime_error);
    EXPECT_THROW(engines->identifyDevices(m_job, devices, 1, out), std::runtime_error);
}

} // namespace
