/*
 * Tests of the VMware utility, which passes its work to a loadable snapshot handler. A scripted
 * handler stands in for it: a test sets the replies beforehand, calls the utility, then reads the
 * recorded calls to see what was sent and in which order. Attach and detach work on a record of
 * devices: the utility picks the devices to send by their disk names, writes the reply's codes and
 * names back into the record, and sums up failures in its error code and text. Other tests cover
 * names built without the handler, the answers given when it cannot be loaded, and its release.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KXSnapOSUtilVMware.h"
#include "PRDMMountDevices.h"
#include "VirtTestSupport.h"

namespace {

// Gives the record its connection values and devices. The error code and text are not touched, so
// they start at the record's own defaults.
void fill(PRDMMountDevices& r, std::vector<PRDMSnapDevice> a_devices)
{
    r.vcName = "vc1";
    r.esxHost = "esx1";
    r.userName = "admin";
    r.password = kCanary;
    r.devices = std::move(a_devices);
}

// In these tests status 0 stands for attached, -1 for not yet attached, and other values are
// failure codes from a reply. An empty disk name means that no disk is recorded for the LUN.
PRDMSnapDevice device(const std::string& a_lun, int a_status, const std::string& a_disk = "")
{
    PRDMSnapDevice d;
    d.lunUuid = a_lun;
    d.status = a_status;
    d.diskName = a_disk;
    return d;
}

// Picks out the calls of one operation in the order they were made. The result is a copy, so it
// stays usable after the recorder is reset.
std::vector<TestSnapHandlerCall> callsOf(const std::string& a_operation)
{
    std::vector<TestSnapHandlerCall> out;
    for (const TestSnapHandlerCall& call : vsaControl().calls())
        if (call.operation == a_operation)
            out.push_back(call);
    return out;
}

} // namespace

TEST(VMwareUtility, CloneNamesKeepNumbersAndSuffixAndCutOnlyTheVMName)
{
    struct Case {
        size_t vmLength;
        size_t want;
    };
    // The ending "_1_2_QZ_BACKUP" has 14 characters, which leaves 66 for the VM name within a
    // total of 80. 66 letters just fit, and from 67 on the name is cut while the numbers and the
    // ending stay whole.
    const Case kCases[] = {{1, 15}, {66, 80}, {67, 80}, {200, 80}};
    for (const Case& c : kCases) {
        std::string vm;
        // The letters run through the alphabet, so a name cut at the wrong end would not compare
        // equal; a single repeated letter would hide that.
        for (size_t i = 0; i < c.vmLength; ++i)
            vm += static_cast<char>('a' + i % 26);
        std::string name;
        VsaGround ground(false);
        KXSnapOSUtilVMware util;
        EXPECT_TRUE(util.getCloneVMNameForVMCentricSnap(vm, 1, 2, name));
        EXPECT_EQ(name.size(), c.want) << c.vmLength;
        EXPECT_EQ(name, vm.substr(0, std::min<size_t>(c.vmLength, 66)) + "_1_2_QZ_BACKUP") << c.vmLength;
    }
}

TEST(VMwareUtility, PortNamesLoseTheirColonsAndStopAtSixteen)
{
    // Colons are dropped before the length counts: the first name has 23 characters with them and
    // exactly 16 without, so nothing is lost from it.
    const std::pair<const char*, const char*> kCases[] = {
        {"50:01:43:80:12:34:56:78", "5001438012345678"},
        {"0123456789abcdefghij", "0123456789abcdef"},
        {":", ""},
        {"", ""},
    };
    for (const auto& [in, want] : kCases)
        EXPECT_EQ(KXSnapOSUtilVMware::StringToWwpn(in), want) << in;
}

TEST(VMwareUtility, InterfaceListsSplitByKindLowerCased)
{
    VsaGround ground;
    ground.script().hbaNames = {"IQN.1998-01.COM.VMWARE:ESX1", "50:01:43:80:12:34:56:7A"};
    // The kinds go with the names by position: 1 puts a name in the iSCSI list, 0 in the FC list,
    // where it also loses its colons.
    ground.script().hbaKinds = {1, 0};
    KXSnapOSUtilVMware util;
    // The old contents show that the lists are replaced and not added to.
    std::vector<std::string> fc{"stale"}, iscsi{"stale"};
    EXPECT_TRUE(util.getSCSIInterfaceListv2("{vcname:vc}", "array1", fc, iscsi));
    EXPECT_EQ(iscsi, (std::vector<std::string>{"iqn.1998-01.com.vmware:esx1"}));
    EXPECT_EQ(fc, (std::vector<std::string>{"500143801234567a"}));
    // One listing takes two handler calls, and the same goes for the plain listing below.
    EXPECT_EQ(callsOf("detectHBAlistForVMware").size(), 2u);

    // Without a vCenter text the plain HBA listing is asked.
    EXPECT_TRUE(util.getSCSIInterfaceListv2("", "array1", fc, iscsi));
    EXPECT_EQ(callsOf("detectHBAlist").size(), 2u);

    // A listing that fails also leaves both lists empty, so a caller cannot mistake earlier names
    // for a fresh answer.
    ground.script().hbaReportsNoSize = true;
    EXPECT_FALSE(util.getSCSIInterfaceListv2("{vcname:vc}", "array1", fc, iscsi));
    EXPECT_TRUE(fc.empty());
    EXPECT_TRUE(iscsi.empty());
}

TEST(VMwareUtility, AttachSendsOnlyTheDevicesNotYetAttachedAndReadsEachAnswer)
{
    VsaGround ground;
    // A reply entry is LUN, ":", code, "|", disk name, and ends with a comma. The disk name may be
    // empty, as for "C".
    ground.script().mountReply = "B:0|scsi-1000-1,C:3|,";
    KXSnapOSUtilVMware util;
    PRDMMountDevices r;
    // "A" has a disk name and is not sent. "B" and "C" have none and are sent, although "C"
    // carries the code 5 from an earlier failure.
    fill(r, {device("A", 0, "scsi-1000-0"), device("B", -1), device("C", 5)});
    EXPECT_FALSE(util.performPRDMMountForDevices(r));
    const std::vector<TestSnapHandlerCall> calls = callsOf("performPRDMMountForDevices");
    // The checks below index the first call, so the test must stop here if there is none.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].texts[1], "{lunuuids:B,C,}");
    EXPECT_EQ(calls[0].texts[0], std::string("{vcname:vc1,esxname:esx1,username:admin,password:") + kCanary + "}");
    EXPECT_EQ(r.devices[0].diskName, "scsi-1000-0");
    EXPECT_EQ(r.devices[1].status, 0);
    EXPECT_EQ(r.devices[1].diskName, "scsi-1000-1");
    // The new code replaces the old 5. One failed device makes the whole call fail, but "B" keeps
    // its good result.
    EXPECT_EQ(r.devices[2].status, 3);
    EXPECT_EQ(r.errorCode, -1);
    EXPECT_EQ(r.errorText, "pRDM disk attach failed for LUN-[C]");
    EXPECT_FALSE(ground.log.contains("Xw9"));

    // All attached: no handler call, no error.
    vsaControl().reset();
    PRDMMountDevices done;
    fill(done, {device("A", 0, "scsi-1000-0")});
    EXPECT_TRUE(util.performPRDMMountForDevices(done));
    EXPECT_TRUE(callsOf("performPRDMMountForDevices").empty());
    EXPECT_EQ(done.errorCode, 0);
}

TEST(VMwareUtility, ALunTakesOnlyItsOwnAnswerNeverOneThatEndsWithIt)
{
    VsaGround ground;
    // The longer LUN is answered first: a plain search for "4A:" would stop inside
    // "94A:0|scsi-1000-1" and give "4A" the wrong disk. The devices are listed in the opposite
    // order, so matching by position would fail as well.
    ground.script().mountReply = "94A:0|scsi-1000-1,4A:0|scsi-1001-2,";
    KXSnapOSUtilVMware util;
    PRDMMountDevices r;
    fill(r, {device("4A", -1), device("94A", -1)});
    EXPECT_TRUE(util.performPRDMMountForDevices(r));
    EXPECT_EQ(r.devices[0].diskName, "scsi-1001-2");
    EXPECT_EQ(r.devices[1].diskName, "scsi-1000-1");

    // A code 0 without a disk name fails; a LUN the answer does not name fails without a text.
    ground.script().mountReply = "94A:0|,";
    PRDMMountDevices missing;
    fill(missing, {device("94A", -1), device("4A", -1)});
    EXPECT_FALSE(util.performPRDMMountForDevices(missing));
    // Both devices fail, but only "94A" is named, since the text lists LUNs for which the reply
    // had an entry.
    EXPECT_EQ(missing.errorText, "pRDM disk attach failed for LUN-[94A]");
    EXPECT_EQ(missing.devices[0].status, -1);   // still to attach, sent again next try
    EXPECT_EQ(missing.devices[1].status, -1);
}

TEST(VMwareUtility, AFailedAttachThatNamedADiskIsNotReportedAttachedOnTheNextTry)
{
    // The retry loop hands the same record to every try: a device that failed
    // with a disk name is not sent again, and must not count as attached.
    VsaGround ground;
    ground.script().mountReply = "C:3|scsi-1000-2,";
    KXSnapOSUtilVMware util;
    PRDMMountDevices r;
    fill(r, {device("A", 0, "scsi-1000-0"), device("C", -1)});
    EXPECT_FALSE(util.performPRDMMountForDevices(r));
    EXPECT_EQ(r.devices[1].status, 3);
    // Nothing is left to send on this try, as both devices have disk names. The result comes from
    // the record alone, where the status 3 of "C" still counts as a failure.
    EXPECT_FALSE(util.performPRDMMountForDevices(r));
    EXPECT_EQ(r.errorCode, -1);
    EXPECT_EQ(r.errorText, "pRDM disk attach failed for LUN-[C]");
    EXPECT_EQ(callsOf("performPRDMMountForDevices").size(), 1u);

    // A disk recorded before the request (status -1 with its name) is still not sent, as before.
    vsaControl().reset();
    PRDMMountDevices recorded;
    fill(recorded, {device("A", -1, "scsi-1000-0")});
    EXPECT_TRUE(util.performPRDMMountForDevices(recorded));
    EXPECT_TRUE(callsOf("performPRDMMountForDevices").empty());
}

TEST(VMwareUtility, DetachEmptiesTheDiskNameOnCodeZeroOnly)
{
    VsaGround ground;
    ground.script().unmountReply = "A:0|scsi-1000-0,B:4|scsi-1000-1,";
    KXSnapOSUtilVMware util;
    PRDMMountDevices r;
    // Detach selects the other way round from attach: "A" and "B" have disk names and are sent,
    // while "C" has no disk to detach and keeps its status.
    fill(r, {device("A", -1, "scsi-1000-0"), device("B", -1, "scsi-1000-1"), device("C", 0)});
    EXPECT_FALSE(util.performPRDMUnmountForDevices(r));
    EXPECT_EQ(callsOf("performPRDMUnmountForDevices")[0].texts[1], "A:scsi-1000-0,B:scsi-1000-1,");
    EXPECT_TRUE(r.devices[0].diskName.empty());
    // After a failure the disk name has to stay: the request is built from it, and without it the
    // device would be passed over by a later detach.
    EXPECT_EQ(r.devices[1].diskName, "scsi-1000-1");
    EXPECT_EQ(r.devices[1].status, 4);
    EXPECT_EQ(r.errorText, "pRDM disk detach failed for LUN-[B]");
    EXPECT_EQ(r.devices[2].status, 0);
}

TEST(VMwareUtility, WithoutAHandlerEveryForwarderAnswersItsFailureValue)
{
    VsaGround ground(false);
    KXSnapOSUtilVMware util;
    // The state holds all four connection entries, so the -1 from the pRDM page call below comes
    // from the absent handler and not from a missing entry.
    SMVolSnapInfo job = prdmJob(1, vcState("$5esxn:esx1%%"));
    util.setVolSnapInfo(&job);
    short a = 0, b = 0, c = 0;
    bool found = false;
    std::vector<std::string> list;
    std::list<std::string> devices;
    std::vector<SMMetaDataInfo> meta;
    // The position must be an iterator of the same vector that is passed along with it.
    auto position = meta.end();
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes;
    std::vector<SMSnapInfo> snaps;
    // The failure value depends on the return type: false for the yes/no calls, -1 for those that
    // return a number, and an error status for the volume calls. The null pointers do no harm,
    // since no handler is there to receive them.
    EXPECT_FALSE(util.refreshBus(nullptr, nullptr, nullptr));
    EXPECT_EQ(util.getDeviceList("", "", '|', 0, nullptr), -1);
    EXPECT_FALSE(util.detectHBAlist("", "", nullptr, a, nullptr, b, c));
    EXPECT_FALSE(util.detectHBA("", "", nullptr, a, found));
    EXPECT_EQ(util.GetPageInforForVMwareDevice("", "", "", 0, 0, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(util.GetPageInfoForVMwareDevicePRDM("", "", "", 0, 0, 0, 0, 0, nullptr), -1);
    EXPECT_FALSE(util.detectHBAlistForVMware("", "", nullptr, a, nullptr, b, c));
    EXPECT_FALSE(util.getDeviceListv2("", "", list));
    EXPECT_FALSE(util.CheckMountPath(job));
    EXPECT_FALSE(util.IsPathMounted(job));
    SMVolumeInfo volume;
    EXPECT_TRUE(util.getVolumeInfo(volume, devices, meta, position).IsError());
    EXPECT_TRUE(util.mountVolumes(group, volumes, snaps, meta).IsError());
    EXPECT_TRUE(util.unmountVolumes(group, volumes, snaps, meta).IsError());
    EXPECT_FALSE(util.getESXHostIPAddresses("esx1", list));
    EXPECT_FALSE(util.refreshBusForPRDM("{}"));
    std::string host;
    EXPECT_FALSE(util.getESXServerInfoFromVmUUID("{}", "u", host));
    EXPECT_TRUE(ground.log.contains("Snap handler is not initialized"));
    EXPECT_TRUE(ground.log.contains("Failed to load VSA Snap handler DLL"));
}

TEST(VMwareUtility, ForwardersSendTheHeldJobIdAndTheHandlerSeesTheStoredRecord)
{
    VsaGround ground;
    ground.script().pageResult = 9;
    // The number given here reaches the handler as the text "5" of its "init" call, the first one
    // recorded.
    KXSnapOSUtilVMware util(5);
    SMVolSnapInfo job = prdmJob(1, vcState("$5esxn:esx1%%"));
    EXPECT_TRUE(util.refreshBus(nullptr, nullptr, nullptr));   // no record yet: no job id sent
    util.setVolSnapInfo(&job);
    EXPECT_TRUE(util.refreshBus(nullptr, nullptr, nullptr));
    EXPECT_EQ(util.GetPageInfoForVMwareDevicePRDM("dev", "", "", 0, 0, 0, 0, 0, nullptr), 9);
    std::vector<std::string> addresses;
    // An empty host name is turned down before the handler is asked, so this call does not appear
    // in the list of operations below.
    EXPECT_FALSE(util.getESXHostIPAddresses("", addresses));
    EXPECT_TRUE(ground.log.contains("Host identifier is empty"));

    // Once a job record is held, "setJobID" goes ahead of each forwarded call. That fixes the
    // indexes used below: 1 is the refresh without a record, 3 the one with it, and 5 the page
    // request.
    EXPECT_EQ(vsaControl().operations(),
              (std::vector<std::string>{"init", "refreshBus", "setJobID", "refreshBus", "setJobID",
                                        "GetPageInfoForVMwareDevicePRDM"}));
    const std::vector<TestSnapHandlerCall> calls = vsaControl().calls();
    EXPECT_EQ(calls[0].texts[0], "5");
    EXPECT_EQ(calls[1].jobRecord, nullptr);
    // The handler sees the address of the caller's record and not a copy, so the record has to
    // outlive the calls made with it.
    EXPECT_EQ(calls[3].jobRecord, &job);
    EXPECT_EQ(calls[3].jobId, 77);
    EXPECT_EQ(calls[5].texts[0], std::string("{vcname:vc1,esxname:esx1,username:admin,password:") + kCanary + "}");
    // A single entry: one handler is created and serves all the calls.
    EXPECT_EQ(vsaControl().created(), (std::vector<int>{1}));

    // A state without one of the four entries answers -1 without a call.
    SMVolSnapInfo bare = prdmJob(1, vcState());
    util.setVolSnapInfo(&bare);
    EXPECT_EQ(util.GetPageInfoForVMwareDevicePRDM("dev", "", "", 0, 0, 0, 0, 0, nullptr), -1);
    // The entries are checked before anything is sent, so not even a "setJobID" is added to the
    // calls.
    EXPECT_EQ(vsaControl().calls().size(), calls.size());
}

TEST(VMwareUtility, TheHandlerIsReleasedWithTheUtility)
{
    VsaGround ground;
    { KXSnapOSUtilVMware util; }
    // The inner braces end the utility's life before this check, while the ground that counts the
    // releases is still in place.
    EXPECT_EQ(vsaControl().deleted(), 1);
}
