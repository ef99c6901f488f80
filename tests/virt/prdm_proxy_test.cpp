/*
 * Checks the proxy side of the physical-RDM requests: JSON text goes into a KXSnapPRDMHandler, and
 * the outcome is read from the reply, the job's state and mount records, the call log of the test
 * library and the log lines. The job and the script are the shared state; run() makes a new
 * handler for each request, so what a later one knows comes from them. A reset of the test library
 * wipes the script, so it has to come before the settings of a case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "KXSnapOSUtilUNIX.h"
#include "KXSnapOSUtilVMware.h"
#include "VirtTestSupport.h"
#include "platform/text/jsonxx.h"
#include "virt/PRDMText.h"

namespace {

// A proxy host: the VMware utility over the test snap-handler library and
// a proxy-side handler for each request, retry interval 0 unless set.
struct ProxyFixture : ::testing::Test {
    ProxyFixture()
    {
        // An interval of 0 lets the five attempts of a failing request run without a sleep on the
        // clock.
        ground.home.store().set("~Korrin", "nKXPRDMMountDevDiscRetryIntervalInSec", "0");
        ground.script().hostOfVm["vm-1"] = "esx1";
        ground.script().hbaNames = {"iqn.esx1", "50:01"};
        ground.script().hbaKinds = {1, 0};
        ground.script().devices = {"naa.old1", "naa.old2"};
        job = prdmJob(2, vcState());
        // Tests assign new records to job in place, so the address given here stays good.
        util.setVolSnapInfo(&job);
    }
    bool run(const char* a_id, const std::string& a_request, std::string& a_reply)
    {
        KXSnapPRDMHandler handler(&util, &job, nullptr, true);
        if (std::string(a_id) == "1000")
            return handler.performDetectHbaListForRDM(a_request, a_reply);
        if (std::string(a_id) == "1001")
            return handler.performGetDeviceListForRDM(a_request, a_reply);
        return handler.performRefreshSysBusForRDM(a_request, a_reply);
    }
    // a_more is put behind the last member, so it has to begin with a comma or be empty. The
    // password is the canary that leaked() looks for in the log.
    static std::string request(const std::string& a_more)
    {
        return std::string("{\"remAuth\":\"TRUE\",\"uuid\":\"vm-1\",\"vcname\":\"vc1\",\"user\":\"admin\",\"pass\":\"") +
               kCanary + "\"" + a_more + "}";
    }
    // a_text picks one of the texts that the test library logs with the call and must be in range
    // for the operation: for attach and detach 1 is the LUN list, for getDeviceList 2 is the
    // separator and 3 the buffer length, and refreshBusForPRDM has 0 alone.
    std::vector<std::string> sent(const std::string& a_operation, size_t a_text = 1)
    {
        std::vector<std::string> out;
        for (const TestSnapHandlerCall& call : vsaControl().calls())
            if (call.operation == a_operation)
                out.push_back(call.texts[a_text]);
        return out;
    }
    // Looks for a fragment, so a password cut at its comma, as in "Zq7,Xw9", is found by its tail.
    bool leaked()
    {
        for (const LogLine& line : ground.log.lines())
            if (line.text.find("Xw9") != std::string::npos)
                return true;
        return false;
    }

    VsaGround ground;
    FakeClock clock;
    SMVolSnapInfo job;
    KXSnapOSUtilVMware util{77};
};

} // namespace

TEST_F(ProxyFixture, AnEmptyOrUnreadableRequestFailsWithTheParseLine)
{
    struct Case {
        const char* text;
        const char* shown;
    };
    // An object is shown as it came, while text that is no object appears by its length alone, 12
    // characters for the third case, so the password in it stays out of the log.
    const Case kCases[] = {
        {"{}", "Failed to parse information from input-[{}]"},
        {"[1,2]", "Failed to parse information from input-[(5 characters, not a JSON object)]"},
        {"pass:Zq7,Xw9", "Failed to parse information from input-[(12 characters, not a JSON object)]"},
    };
    for (const Case& c : kCases) {
        for (const char* id : {"1000", "1001", "1002"}) {
            // Without this the line of the run before could satisfy contains().
            ground.log.clear();
            std::string reply;
            EXPECT_FALSE(run(id, c.text, reply));
            EXPECT_TRUE(reply.empty());
            EXPECT_TRUE(ground.log.contains(c.shown)) << c.text << " " << id;
        }
    }
    EXPECT_FALSE(leaked());
    EXPECT_EQ(stateText(job), vcState());
}

TEST_F(ProxyFixture, HbaRequestLooksTheHostUpAndAnswersNamesAndFlags)
{
    ground.script().hbaKinds = {1, 0, 7};
    ground.script().hbaNames = {"iqn.esx1", "50:01", "x"};
    std::string reply;
    ASSERT_TRUE(run("1000", request(",\"HbSz\":0,\"IsSz\":0,\"ToSz\":0,\"opType\":2"), reply));
    jsonxx::Object answer;
    ASSERT_TRUE(answer.parse(reply));
    EXPECT_EQ(answer.get<jsonxx::String>("HbaL"), "iqn.esx1,50:01,x");
    // The kind 7 is neither 1 nor 0 and gets no flag, so "IscL" is one entry shorter than "HbaL".
    EXPECT_EQ(answer.get<jsonxx::String>("IscL"), "1,0");
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_EQ(stateText(job), vcState("$5esxn:esx1%%"));
    EXPECT_EQ(sent("detectHBAlistForVMware", 0)[0],
              std::string("{vcname:vc1,esxname:esx1,username:admin,password:") + kCanary + "}");

    // With "esxHost" given there is no look-up and no "$5esxn".
    job = prdmJob(2, vcState());
    // The reset also empties hostOfVm, so a look-up of "vm-1" would fail here.
    vsaControl().reset();
    ground.script().hbaNames = {"iqn.esx1"};
    ground.script().hbaKinds = {1};
    ASSERT_TRUE(run("1000", request(",\"esxHost\":\"esx9\""), reply));
    EXPECT_TRUE(sent("getESXServerInfoFromVmUUID").empty());
    EXPECT_EQ(stateText(job), vcState());
    EXPECT_FALSE(leaked());
}

TEST_F(ProxyFixture, AMemberOfTheWrongTypeCountsAsAbsent)
{
    std::string reply;
    // "uuid" as a number: looked up as the empty UUID, which the host does not know.
    EXPECT_FALSE(run("1000", "{\"uuid\":12,\"vcname\":\"vc1\",\"user\":\"admin\",\"pass\":\"p\"}", reply));
    EXPECT_TRUE(ground.log.contains("Failed to get ESX host information using VM UUID-[]."));
    EXPECT_EQ(stateText(job), vcState());

    // "GetM" as the text "true": the device list comes back and nothing is attached.
    ASSERT_TRUE(run("1001", request(",\"GdlT\":\"disk\",\"GdlD\":\"|\",\"GetM\":\"true\""), reply));
    jsonxx::Object answer;
    ASSERT_TRUE(answer.parse(reply));
    EXPECT_EQ(answer.get<jsonxx::String>("GdlO"), "naa.old1|naa.old2|");
    EXPECT_TRUE(sent("performPRDMMountForDevices").empty());
    EXPECT_EQ(sent("getDeviceList", 2), (std::vector<std::string>{"|"}));
}

TEST_F(ProxyFixture, ARemountAttachesOnlyWhatIsNotAttachedOnTheFirstTry)
{
    addMountRecord(job, 1, lunRecord("94A", "scsi-1000-0"));
    addMountRecord(job, 2, lunRecord("4A"));
    ground.script().diskOfLun["4A"] = "scsi-1001-1";
    std::string reply = "unchanged";
    ASSERT_TRUE(run("1001", request(",\"esxHost\":\"esx1\",\"GdlT\":\"disk\",\"GdlD\":\"|\",\"GetM\":true"), reply));
    // With "GetM" true the result goes into the mount records and the state, and the reply is left
    // alone.
    EXPECT_EQ(reply, "unchanged");
    EXPECT_EQ(sent("performPRDMMountForDevices"), (std::vector<std::string>{"{lunuuids:4A,}"}));
    EXPECT_TRUE(sent("refreshBusForPRDM").empty());   // all detected before the first pass
    EXPECT_EQ(mountRecord(job, 1), lunRecord("94A", "scsi-1000-0"));
    EXPECT_EQ(mountRecord(job, 2), lunRecord("4A", "scsi-1001-1"));
    // Both disks have an entry, 0 for scsi-1000-0 and 1 for scsi-1001-1, though just one of them
    // was sent.
    EXPECT_EQ(stateText(job), vcState("$14scctn:0|1|%%"));
    EXPECT_TRUE(ground.log.contains("All the devices are already detected, will skip the refreshBus call."));

    // An explicit operation type 0 sends the other LUN and fails the recorded one as not
    // answered; a code 0 without a disk name is no attach, so it is sent again in every try.
    job = prdmJob(2, vcState());
    addMountRecord(job, 1, lunRecord("94A", "scsi-1000-0"));
    addMountRecord(job, 2, lunRecord("4A"));
    vsaControl().reset();
    ground.script().diskOfLun["4A"] = "scsi-1001-1";
    EXPECT_FALSE(run("1001", request(",\"esxHost\":\"esx1\",\"opType\":0,\"GdlD\":\"|\",\"GetM\":true"), reply));
    // One send for each of the five attempts.
    EXPECT_EQ(sent("performPRDMMountForDevices").size(), 5u);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_FALSE(leaked());
}

TEST_F(ProxyFixture, AnAttachThatFailedStaysFailedOnEveryRetry)
{
    // A failure answered with a disk name is not sent again; code -1 looks
    // like the status of a disk recorded before the request. The request
    // reports the first failure.
    struct Case {
        const char* answer;
        int luns;
        std::vector<std::string> sends;
    };
    // In the third case the first send holds both LUNs. 94A was answered with a disk name and
    // drops out, while 4A got code 0 without one and is sent in the four attempts that remain,
    // which makes five sends.
    const Case kCases[] = {
        {"94A:3|scsi-1000-0,", 1, {"{lunuuids:94A,}"}},
        {"94A:-1|scsi-1000-0,", 1, {"{lunuuids:94A,}"}},
        {"94A:-1|scsi-1000-0,4A:0|,", 2,
         {"{lunuuids:94A,4A,}", "{lunuuids:4A,}", "{lunuuids:4A,}", "{lunuuids:4A,}", "{lunuuids:4A,}"}},
    };
    for (const Case& c : kCases) {
        job = prdmJob(c.luns, vcState());
        addMountRecord(job, 1, lunRecord("94A"));
        if (c.luns > 1)
            addMountRecord(job, 2, lunRecord("4A"));
        vsaControl().reset();
        ground.log.clear();
        // The fixed reply comes back for every send, so the later answers name 94A too, even
        // though it was not asked for again. The first failure has to survive them.
        ground.script().mountReply = c.answer;
        std::string reply;
        EXPECT_FALSE(run("1001", request(",\"esxHost\":\"esx1\",\"GdlD\":\"|\",\"GetM\":true"), reply)) << c.answer;
        EXPECT_EQ(sent("performPRDMMountForDevices"), c.sends) << c.answer;
        EXPECT_TRUE(ground.log.contains("Failed to perform the pRDM mount even after [5] attempts. Error-[-1:pRDM disk "
                                        "attach failed for LUN-[94A]]"))
            << c.answer;
    }
}

// 1e12 lies above and -3000000000 below the range of a 32-bit int, which ends at 2147483647 and
// -2147483648.
TEST_F(ProxyFixture, AnOperationTypeBeyondItsRangeCountsAsAbsent)
{
    // Taken as absent, the guest's attach mode holds: the recorded disk is not sent again.
    for (const char* opType : {"1e12", "-3000000000"}) {
        job = prdmJob(2, vcState());
        addMountRecord(job, 1, lunRecord("94A", "scsi-1000-0"));
        addMountRecord(job, 2, lunRecord("4A"));
        vsaControl().reset();
        ground.script().diskOfLun["4A"] = "scsi-1001-1";
        std::string reply;
        EXPECT_TRUE(run("1001", request(std::string(",\"esxHost\":\"esx1\",\"opType\":") + opType +
                                            ",\"GdlD\":\"|\",\"GetM\":true"),
                        reply))
            << opType;
        EXPECT_EQ(sent("performPRDMMountForDevices"), (std::vector<std::string>{"{lunuuids:4A,}"})) << opType;
    }
}

TEST_F(ProxyFixture, AJobWithoutSnapshotsFailsForWantOfControllers)
{
    // No snapshot means no LUN to attach and so no disk name to read a controller from.
    job = prdmJob(0, vcState());
    std::string reply;
    EXPECT_FALSE(run("1001", request(",\"esxHost\":\"esx1\",\"GdlD\":\"|\",\"GetM\":true"), reply));
    EXPECT_TRUE(ground.log.contains("Failed to save the SCSI host info which is required for refresh."));
}

TEST_F(ProxyFixture, ADetachThatSucceedsOnTheFifthTryIsASuccess)
{
    // Without the setting the default of 30 seconds applies, which the sleeps below show.
    ground.home.store().erase("~Korrin", "nKXPRDMMountDevDiscRetryIntervalInSec");
    job.setSnapOpType(3);
    addMountRecord(job, 1, lunRecord("94A", "scsi-1000-0"));
    addMountRecord(job, 2, lunRecord("4A", "scsi-1000-1"));
    // 94A fails four times and comes off at the fifth try; 4A has no scripted code and gets 0 at
    // once, so it is in the first send alone.
    ground.script().detachCodes["94A"] = {1, 1, 1, 1, 0};
    std::string reply;
    ASSERT_TRUE(run("1000", request(",\"esxHost\":\"esx1\",\"opType\":3"), reply));
    EXPECT_EQ(sent("performPRDMUnmountForDevices"),
              (std::vector<std::string>{"94A:scsi-1000-0,4A:scsi-1000-1,", "94A:scsi-1000-0,", "94A:scsi-1000-0,",
                                        "94A:scsi-1000-0,", "94A:scsi-1000-0,"}));
    EXPECT_EQ(mountRecord(job, 1), "(none)");
    EXPECT_EQ(mountRecord(job, 2), "(none)");
    // Five attempts have four pauses between them; none follows the last.
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(30)));
    jsonxx::Object answer;
    ASSERT_TRUE(answer.parse(reply));
    EXPECT_TRUE(answer.has<jsonxx::String>("HbaL"));
    std::string rfed;
    EXPECT_TRUE(prdmFindValue(stateText(job), "$12rfed", rfed));
    // 94A came off last but stands first, so the order is not that of the detaches. The entries
    // are still there after the mount records have gone.
    EXPECT_EQ(rfed, "dev:/vmfs/devices/disks/naa.94A,lunuuid:94A,esx:esx1|dev:/vmfs/devices/disks/naa.4A,lunuuid:4A,esx:esx1|");
}

TEST_F(ProxyFixture, AFailedDetachKeepsOnlyTheRecordsOfDisksStillAttached)
{
    job.setSnapOpType(3);
    addMountRecord(job, 1, lunRecord("94A", "scsi-1000-0"));
    addMountRecord(job, 2, lunRecord("4A", "scsi-1000-1"));
    // nextCode repeats the last code, so this single 2 fails all five attempts.
    ground.script().detachCodes["4A"] = {2};
    std::string reply;
    EXPECT_FALSE(run("1000", request(",\"esxHost\":\"esx1\",\"opType\":3"), reply));
    EXPECT_TRUE(ground.log.contains("Failed to remove the pRDM mappings even after [5] attempts. Error-[-1:pRDM disk "
                                    "detach failed for LUN-[4A]]"));
    // The record of 94A goes although the request fails, or else the next unmount would send that
    // disk again.
    EXPECT_EQ(mountRecord(job, 1), "(none)");
    EXPECT_EQ(mountRecord(job, 2), lunRecord("4A", "scsi-1000-1"));
    jsonxx::Object answer;
    ASSERT_TRUE(answer.parse(reply));   // the HBA answer stands
    EXPECT_TRUE(answer.has<jsonxx::String>("IscL"));

    // The next unmount sends only that disk.
    vsaControl().reset();
    // The reset dropped the scripted code 2, so this time 4A detaches with 0.
    ground.script().hbaNames = {"iqn.esx1"};
    ground.script().hbaKinds = {1};
    ASSERT_TRUE(run("1000", request(",\"esxHost\":\"esx1\",\"opType\":3"), reply));
    EXPECT_EQ(sent("performPRDMUnmountForDevices"), (std::vector<std::string>{"4A:scsi-1000-1,"}));
    EXPECT_EQ(mountRecord(job, 2), "(none)");
    EXPECT_FALSE(leaked());
}

TEST_F(ProxyFixture, BusRefreshRequestWritesNoReplyKey)
{
    std::string reply;
    ASSERT_TRUE(run("1002", request(",\"esxHost\":\"esx1\",\"HbaL\":\"h|\",\"RfsD\":\"\""), reply));
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(sent("refreshBusForPRDM", 0).size(), 1u);
    ground.script().refreshResult = 0;
    EXPECT_FALSE(run("1002", request(",\"esxHost\":\"esx1\""), reply));
    EXPECT_TRUE(ground.log.contains("Failed to refresh bus on the ESX host required for pRDM operation."));
}

TEST_F(ProxyFixture, DeviceListsGrowTheirBufferUpToThreeTimes)
{
    // 14 characters and the separator make 15 a name, 30000 in all. The first buffer of 4096 is
    // too short and the library answers 30001, the length of the second call.
    ground.script().devices.assign(2000, "naa.0123456789");
    KXSnapPRDMHandler handler(&util, &job, nullptr, true);
    std::string list;
    ASSERT_TRUE(handler.getDeviceListForRDMInternal("{}", "disk", "|", list));
    EXPECT_EQ(list.size(), 2000u * 15);
    EXPECT_EQ(sent("getDeviceList", 3), (std::vector<std::string>{"4096", std::to_string(2000 * 15 + 1)}));
    // The 5 is answered to any buffer length, so asking again brings no list and the growing has
    // to stop with a failure.
    ground.script().deviceListResult = 5;
    EXPECT_FALSE(handler.getDeviceListForRDMInternal("{}", "disk", "|", list));
    EXPECT_TRUE(ground.log.contains("Failed to get device list from ESX host."));
}

TEST_F(ProxyFixture, ARequestOnAnotherUtilityFailsClearly)
{
    KXSnapOSUtilUNIX unix;
    // The guest side runs on other utilities, so the constructor takes them, and the request has
    // to check the kind itself.
    KXSnapPRDMHandler handler(&unix, &job, nullptr, true);
    std::string reply;
    EXPECT_FALSE(handler.performDetectHbaListForRDM(request(""), reply));
    EXPECT_TRUE(ground.log.contains("The physical-RDM request needs the VMware OS utility"));
}
