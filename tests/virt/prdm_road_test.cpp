/*
 * Sends the pRDM requests of a guest through a loopback network to a proxy in the same process.
 * The guest's handler puts a request into the job, the peer decodes the bytes into its own copy,
 * runs RIRISnapHandler on it and sends the copy back, and the guest takes reply, state and mount
 * records from that. Between the steps of a mount or unmount the job carries what was learned, as
 * handlers are made anew. The guest utility is bound to a job before a request. Other tests cover
 * local runs, bad replies, the VM UUID cache, ownership and the rescan setting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "FakeAppManager.h"
#include "FakeClock.h"
#include "FakeMMSnapService.h"
#include "KXSnapOSUtilVMware.h"
#include "LoopbackNetwork.h"
#include "RIRISnapHandler.h"
#include "RecordingOSUtil.h"
#include "VirtTestSupport.h"
#include "osutil/RIRIVolSnapOperationReq.h"
#include "platform/text/jsonxx.h"
#include "virt/PRDMText.h"

namespace {

// The guest's OS utility: its SCSI rescans are recorded.
class GuestOSUtil : public RecordingOSUtil {
public:
    // Rescans nothing: it notes the SCSI host number, so tests can compare the numbers and their
    // order.
    bool refreshBusForRDM(int a_host) override
    {
        rescanned.push_back(a_host);
        return true;
    }
    std::vector<int> rescanned;
};

// Links the job to apps.clientNames: the name found there decides whether a request runs locally
// or goes to the proxy.
constexpr int kMountHost = 31;

// One machine playing guest and proxy: the guest's requests go through the
// remote execution over the loopback network to a peer that runs the media
// handler's execute phase, whose VMware utility talks to the test
// snap-handler library and whose test engine identifies the new LUNs.
struct RoadFixture : ::testing::Test {
    RoadFixture()
    {
        ground.home.store().set("~Korrin", "nKXPRDMMountDevDiscRetryIntervalInSec", "0");
        engineId = freshEngineId();
        const std::string name = "libKxTestEngine_" + std::to_string(engineId);
        testEngineControl("libKxTestEngine").reset();
        ground.home.place("libKxTestEngine", name);
        engine = engineRecord(engineId, name);
        apps.clientNames[kMountHost] = "guest1";

        TestSnapHandlerScript& s = ground.script();
        s.hostOfVm["4211-vm-uuid"] = "esx1";
        s.hbaNames = {"iqn.esx1", "50:01:43:80:12:34:56:78"};
        s.hbaKinds = {1, 0};
        s.devices = {"naa.old1"};
        // 94A shows after the first bus refresh and 4A after the second, so a mount that stopped
        // after one refresh would miss a LUN.
        s.appearing[1] = {"naa.94A"};
        s.appearing[2] = {"naa.4A"};
        s.diskOfLun["94A"] = "scsi-1000-0";
        s.diskOfLun["4A"] = "scsi-1001-3";
        lunOfSnap = {{1, "94A"}, {2, "4A"}};

        // The engine writes the mount record of each snapshot whose LUN is named in "$10devd".
        testEngineControl("libKxTestEngine").setHandler("processVPDInfo", [this](TestEngineCall&) {
            std::string state, devices;
            // proxyJob is set just while the peer runs, so this handler works only within a
            // proxied request.
            proxyJob->getMetaData(4, 0, 132, state);
            prdmFindValue(state, "$10devd", devices);
            // The bar put in front closes off the first name as well: "|naa.94A|naa.4A|" holds
            // "|naa.94A|". With bars on both sides a longer name that merely begins with the LUN
            // does not match.
            for (const auto& [snapId, lun] : lunOfSnap)
                if (("|" + devices).find("|naa." + lun + "|") != std::string::npos)
                    addMountRecord(*proxyJob, snapId,
                                   "$1mdPath:dev:/vmfs/devices/disks/naa." + lun + ",lunuuid:" + lun + ",esx:esx1%%");
            return 0;
        });

        network.peer = [this](const LoopbackNetwork::Message& a_message) {
            RIRIVolSnapOperationReq request;
            EXPECT_TRUE(request.read(a_message.bytes));
            SMVolSnapInfo copy;
            // The proxy works on a record of its own, so a change reaches the guest's job through
            // the answer bytes or not at all.
            copy = request.volSnapInfo;
            std::string id;
            // The request id travels as metadata of type 61 at the first snapshot, so the job must
            // have one.
            copy.getMetaData(2, copy.snapListBegin()->getSMSnapId(), 61, id);
            requests.push_back(id);
            proxyJob = &copy;
            RIRISnapHandler handler;
            handler.execVolumeSnaps(copy);
            // copy is a local, so the pointer is cleared before it goes out of scope.
            proxyJob = nullptr;
            RIRIVolSnapOperationReq answer;
            answer.jobId = request.jobId;
            copy.fillXDRStruct(answer.volSnapInfo);
            return LoopbackNetwork::Message{a_message.type, answer.write()};
        };
        server.onUpdateVolumeSnaps = [this](SMVolSnapInfo&, MMSnapReply&) {
            ++updates;
            return true;
        };
    }

    SMVolSnapInfo guestJob(int a_opType)
    {
        SMVolSnapInfo job = prdmJob(2, vcState(), a_opType);
        job.setMountHostId(kMountHost);
        job.setAppTypeId(29);
        job.setSnapShotEngineId(engineId);
        job.addSnapShotEngine(engine);
        for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap)
            snap->setSnapShotEngineId(engineId);
        return job;
    }
    // The utility points at one job at a time, so a test that makes a second job has to bind that
    // one before it goes on. The job has to outlive its use.
    void bindGuest(SMVolSnapInfo& a_job)
    {
        guest.setVolSnapInfo(&a_job);
        guest.setJobID(a_job.getJobId());
        guest.setEngineID(static_cast<short>(engineId));
    }
    bool leaked()
    {
        for (const LogLine& line : ground.log.lines())
            if (line.text.find("Xw9") != std::string::npos) {
                ADD_FAILURE() << line.function << ": " << line.text;
                return true;
            }
        return false;
    }

    VsaGround ground;
    FakeClock clock;
    FakeAppManager apps;
    FakeMMSnapService server;
    LoopbackNetwork network;
    GuestOSUtil guest;
    int engineId = 0;
    SMSnapShotEngineInfo engine;
    std::map<int, std::string> lunOfSnap;
    SMVolSnapInfo* proxyJob = nullptr;
    std::vector<std::string> requests;
    int updates = 0;
};

} // namespace

TEST_F(RoadFixture, MountAndUnmountOfTwoSnapshotsThroughTheProxy)
{
    SMVolSnapInfo job = guestJob(2);
    bindGuest(job);
    {
        KXSnapPRDMHandler handler(&guest, &job, false);
        std::vector<std::string> hbas{"host3"};
        std::vector<bool> iscsi;
        // hbas goes in with the guest's own host3 and comes back with the ESX names in its place;
        // the flags follow hbaKinds {1, 0}.
        ASSERT_TRUE(handler.getHbaInfoFromESXForPRDM(64, 8, -1, hbas, iscsi));
        EXPECT_EQ(hbas, (std::vector<std::string>{"iqn.esx1", "50:01:43:80:12:34:56:78"}));
        EXPECT_EQ(iscsi, (std::vector<bool>{true, false}));
    }
    {
        KXSnapPRDMHandler handler(&guest, &job, false);
        const char* targets[] = {"host3", nullptr};
        const char* deletes[] = {"/dev/sdz", nullptr};
        std::list<std::string> hbas, devices;
        // During a mount this sends nothing, as the ids checked below show no 1002. The targets
        // and deletes are held back and come out of the device list call that has attached the
        // disks.
        ASSERT_TRUE(handler.refreshBusForPRDM(targets, deletes, hbas, devices));
        EXPECT_TRUE(hbas.empty() && devices.empty());
    }
    {
        KXSnapPRDMHandler handler(&guest, &job, false);
        bool mapped = false;
        std::list<std::string> hbas, devices;
        // The snapshots do not have status 12 yet, so this call just records the devices the host
        // has now; that is the naa.old1 in "$6devl" below.
        ASSERT_TRUE(handler.getDeviceListFromESXForPRDM("disk", '|', mapped, hbas, devices));
        EXPECT_FALSE(mapped);
    }
    for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap)
        snap->setSnapStatus(12);   // the array presented the snapshots
    {
        KXSnapPRDMHandler handler(&guest, &job, false);
        bool mapped = false;
        std::list<std::string> hbas, devices;
        // With status 12 the same call attaches the LUNs, and it hands out the host3 and /dev/sdz
        // that were held back.
        ASSERT_TRUE(handler.getDeviceListFromESXForPRDM("disk", '|', mapped, hbas, devices));
        EXPECT_TRUE(mapped);
        EXPECT_EQ(hbas, (std::list<std::string>{"host3"}));
        EXPECT_EQ(devices, (std::list<std::string>{"/dev/sdz"}));
    }
    // 1000 asks for the HBAs, and 1001 is sent twice, for the plain device list and for the
    // attach.
    EXPECT_EQ(requests, (std::vector<std::string>{"1000", "1001", "1001"}));
    const std::string state = stateText(job);
    std::string value;
    EXPECT_TRUE(prdmFindValue(state, "$5esxn", value) && value == "esx1") << state;
    EXPECT_TRUE(prdmFindValue(state, "$10devd", value) && value == "naa.94A|naa.4A|") << state;
    EXPECT_TRUE(prdmFindValue(state, "$14scctn", value) && value == "0|1|") << state;
    EXPECT_TRUE(prdmFindValue(state, "$13prexec", value) && value == "0") << state;
    EXPECT_TRUE(prdmFindValue(state, "$6devl", value) && value == "naa.old1|") << state;
    EXPECT_EQ(mountRecord(job, 1), lunRecord("94A", "scsi-1000-0"));
    EXPECT_EQ(mountRecord(job, 2), lunRecord("4A", "scsi-1001-3"));
    // These are the two numbers of "$14scctn", for the disks scsi-1000-0 and scsi-1001-3.
    EXPECT_EQ(guest.rescanned, (std::vector<int>{0, 1}));
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(job.getSnapOpType(), 2);

    // Unmount: the HBA request with operation type 3 detaches; the bus refresh sends 1002.
    job.setSnapOpType(3);
    requests.clear();
    {
        KXSnapPRDMHandler handler(&guest, &job, false);
        std::vector<std::string> hbas{"host3"};
        std::vector<bool> iscsi;
        ASSERT_TRUE(handler.getHbaInfoFromESXForPRDM(64, 8, 2, hbas, iscsi));
    }
    EXPECT_EQ(mountRecord(job, 1), "(none)");
    EXPECT_EQ(mountRecord(job, 2), "(none)");
    {
        KXSnapPRDMHandler handler(&guest, &job, false);
        const char* targets[] = {"host3", nullptr};
        std::list<std::string> hbas, devices;
        // On an unmount the refresh goes to the proxy at once and host3 is handed back right here;
        // a null delete list is accepted.
        ASSERT_TRUE(handler.refreshBusForPRDM(targets, nullptr, hbas, devices));
        EXPECT_EQ(hbas, (std::list<std::string>{"host3"}));
    }
    EXPECT_EQ(requests, (std::vector<std::string>{"1000", "1002"}));
    std::vector<std::string> detached;
    for (const TestSnapHandlerCall& call : vsaControl().calls())
        if (call.operation == "performPRDMUnmountForDevices")
            detached.push_back(call.texts[1]);
    // One call takes both LUNs, with the disk names that the mount had recorded.
    EXPECT_EQ(detached, (std::vector<std::string>{"94A:scsi-1000-0,4A:scsi-1001-3,"}));
    EXPECT_TRUE(prdmFindValue(stateText(job), "$13prexec", value) && value == "0");
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_FALSE(leaked());
    // The record dumps of the remote execution showed the state and the request, masked.
    EXPECT_TRUE(ground.log.contains("$3pass:******%%"));
    EXPECT_TRUE(ground.log.contains("\"pass\":******"));
}

TEST_F(RoadFixture, ARequestRunsLocallyWhenTheMountHostIsAProxy)
{
    struct Case {
        const char* name;
        bool local;
    };
    // proxy2 counts as a proxy of the job; the comparison minds the case, so PROXY2 is some other
    // machine and the request goes over the network.
    const Case kCases[] = {{"proxy2", true}, {"PROXY2", false}};
    for (const Case& c : kCases) {
        apps.clientNames[kMountHost] = c.name;
        network.sentMessages.clear();
        SMVolSnapInfo job = guestJob(2);
        bindGuest(job);
        KXSnapPRDMHandler handler(&guest, &job, false);
        std::vector<std::string> hbas;
        std::vector<bool> iscsi;
        EXPECT_TRUE(handler.getHbaInfoFromESXForPRDM(64, 8, 2, hbas, iscsi)) << c.name;
        EXPECT_EQ(network.sentMessages.empty(), c.local) << c.name;
        EXPECT_EQ(hbas.size(), 2u) << c.name;
    }

    // A local run with another request id answers "Rtrn" false.
    apps.clientNames[kMountHost] = "proxy1";
    SMVolSnapInfo job = guestJob(2);
    bindGuest(job);
    KXSnapPRDMHandler handler(&guest, &job, false);
    std::string reply;
    // An unknown id still yields a well-formed reply, whose false "Rtrn" makes the call fail.
    EXPECT_FALSE(handler.executeOnRemoteSnapHandler({CRoString("proxy1")}, "1003", "{}", reply));
    EXPECT_EQ(reply, "{\"Rtrn\":false}");
    EXPECT_TRUE(ground.log.contains("Invalid request ID-[1003] provided."));
}

TEST_F(RoadFixture, RemoteRepliesWithoutATrueRtrnFail)
{
    SMVolSnapInfo job = guestJob(2);
    // A record from an earlier mount, to see that a refused reply does not take it away.
    addMountRecord(job, 1, lunRecord("94A", "scsi-1000-0"));
    bindGuest(job);
    // "Rtrn" must be there and be a boolean: false fails even with an "HbaL" beside it, and the
    // text "true" counts as little as a missing member.
    for (const char* answer : {"{\"Rtrn\":false,\"HbaL\":\"x\"}", "{\"HbaL\":\"x\"}", "{\"Rtrn\":\"true\"}"}) {
        // answer is captured by value because the network keeps this function beyond the scope of
        // the loop variable.
        network.peer = [answer](const LoopbackNetwork::Message& a_message) {
            RIRIVolSnapOperationReq request;
            EXPECT_TRUE(request.read(a_message.bytes));
            SMVolSnapInfo copy;
            copy = request.volSnapInfo;
            // The reply text goes back in the metadata of type 60, so this peer answers without
            // running the request.
            for (auto r = copy.metaDataListBegin(); r != copy.metaDataListEnd(); ++r)
                if (r->getMetaDataType() == 60)
                    r->setMetaData(answer);
            RIRIVolSnapOperationReq out;
            out.jobId = request.jobId;
            copy.fillXDRStruct(out.volSnapInfo);
            return LoopbackNetwork::Message{a_message.type, out.write()};
        };
        ground.log.clear();
        KXSnapPRDMHandler handler(&guest, &job, false);
        std::vector<std::string> hbas;
        std::vector<bool> iscsi;
        EXPECT_FALSE(handler.getHbaInfoFromESXForPRDM(64, 8, 2, hbas, iscsi)) << answer;
        EXPECT_TRUE(ground.log.contains("The request failed to process at remote SnapHandler-[proxy1]."))
            << answer;
        std::string value;
        // The flag is back to 0 after a failure too, as after the mount that worked.
        EXPECT_TRUE(prdmFindValue(stateText(job), "$13prexec", value) && value == "0");
        EXPECT_EQ(mountRecord(job, 1), lunRecord("94A", "scsi-1000-0"));
        EXPECT_EQ(mountRecord(job, 2), "(none)");
    }
    // A state without the vCenter entries sends nothing.
    SMVolSnapInfo bare = guestJob(2);
    // This overwrites the state with the proxy entry alone, so the request fails before a message
    // is sent.
    bare.setMetaData(4, 132, "$4prxy:proxy1%%");
    bindGuest(bare);
    network.sentMessages.clear();
    KXSnapPRDMHandler handler(&guest, &bare, false);
    bool mapped = false;
    std::list<std::string> hbas, devices;
    EXPECT_FALSE(handler.getDeviceListFromESXForPRDM("disk", '|', mapped, hbas, devices));
    EXPECT_TRUE(ground.log.contains("Failed to pRDM related vCenter info from metadata."));
    EXPECT_TRUE(network.sentMessages.empty());
    EXPECT_FALSE(leaked());
}

TEST_F(RoadFixture, TheVmUuidIsLookedUpOnceAndCached)
{
    SMVolSnapInfo job = guestJob(2);
    bindGuest(job);
    // The cache is shared by handlers, so one filled by an earlier test would spoil the count of
    // loads.
    KXSnapPRDMHandler::resetVmUUIDCacheForTest();
    KXSnapPRDMHandler handler(&guest, &job, false);
    std::string uuid;
    ASSERT_TRUE(handler.getCurrentVmUUID(uuid));
    EXPECT_EQ(uuid, "4211-vm-uuid");
    ASSERT_TRUE(handler.getCurrentVmUUID(uuid));
    EXPECT_EQ(vmIdentity().loads, 1);
    EXPECT_TRUE(ground.log.contains("Setting the VM UUID value-[4211-vm-uuid] from Cache"));

    // A failed look-up leaves the cache empty, so the next one asks again.
    KXSnapPRDMHandler::resetVmUUIDCacheForTest();
    vmIdentity().result = 0;
    EXPECT_FALSE(handler.getCurrentVmUUID(uuid));
    vmIdentity().result = 1;
    EXPECT_TRUE(handler.getCurrentVmUUID(uuid));
    // One load from the first look-up, one that failed and one that worked.
    EXPECT_EQ(vmIdentity().loads, 3);

    // "$11mhid" in the state is sent without asking the library.
    KXSnapPRDMHandler::resetVmUUIDCacheForTest();
    job.setMetaData(4, 132, vcState("$11mhid:4211-vm-uuid%%"));
    std::vector<std::string> hbas;
    std::vector<bool> iscsi;
    EXPECT_TRUE(handler.getHbaInfoFromESXForPRDM(64, 8, 2, hbas, iscsi));
    // Still 3 with an empty cache, so the UUID came from the state.
    EXPECT_EQ(vmIdentity().loads, 3);
}

TEST_F(RoadFixture, AProxySideHandlerDeletesNothingItWasGiven)
{
    SMVolSnapInfo job = guestJob(2);
    CRoError error;
    // this-> is needed because the local pointer hides the member of the same name, even in its
    // own initialiser.
    KXSnapEngine* engine = KXSnapEngine::getInstance(1, this->engine, EvEvent(), &error);
    ASSERT_NE(engine, nullptr) << error.AsString();
    auto* util = new KXSnapOSUtilVMware(77);
    { KXSnapPRDMHandler handler(util, &job, engine, true); }
    // The last argument made it a proxy-side handler, which borrows utility and engine, so the
    // test library's handler is still there after its destructor.
    EXPECT_EQ(vsaControl().deleted(), 0);
    EXPECT_EQ(util->getJobID(), 77);   // still alive
    delete util;
    delete engine;
    EXPECT_EQ(vsaControl().deleted(), 1);
}

TEST_F(RoadFixture, AnEmptyRescanSettingRescansNothing)
{
    SMVolSnapInfo job = guestJob(2);
    bindGuest(job);
    // An empty setting is not the same as a missing one: it names no host, so the refresh succeeds
    // with nothing to do.
    ground.home.store().set("Pellam", "sPRDMSCSIHostToRefresh", "");
    KXSnapPRDMHandler handler(&guest, &job, false);
    EXPECT_TRUE(handler.doLocalBusRefreshForRDM());
    EXPECT_TRUE(guest.rescanned.empty());
    ground.home.store().set("Pellam", "sPRDMSCSIHostToRefresh", "2|x|5");
    EXPECT_TRUE(handler.doLocalBusRefreshForRDM());
    // The piece x is no number and becomes host 0 in its place; it is not skipped.
    EXPECT_EQ(guest.rescanned, (std::vector<int>{2, 0, 5}));
}

TEST_F(RoadFixture, ConcurrentLookUpsLoadTheLibraryOnce)
{
    SMVolSnapInfo job = guestJob(2);
    // An empty cache at the start makes the eight threads compete for the first look-up.
    KXSnapPRDMHandler::resetVmUUIDCacheForTest();
    std::vector<std::thread> threads;
    // Sized before the threads start and written one element a thread, so the results need no
    // lock.
    std::vector<std::string> uuids(8);
    for (size_t i = 0; i < uuids.size(); ++i)
        threads.emplace_back([&, i] {
            KXSnapPRDMHandler handler(&guest, &job, false);
            handler.getCurrentVmUUID(uuids[i]);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(uuids, std::vector<std::string>(8, "4211-vm-uuid"));
    // Threads that come while the first look-up runs have to wait for its result; asking the
    // library too would raise the count.
    EXPECT_EQ(vmIdentity().loads, 1);
}
