/*
 * Checks that the snapshot handler interface and the utility classes keep the virtual slots their
 * callers rely on, and that the PRDM records start, copy and reset as plain empty values. One
 * table of names and slots serves two checks: the numbers taken from the header must run upward
 * from zero, and an object created by the loaded library must report the same names when each
 * method is called in turn. A VsaGround is set up before the library entries are looked up, and
 * the recorded operations and deletions are read back through vsaControl().
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "IVSASnapHandler.h"
#include "KXSnapOSUtilVMware.h"
#include "KXSnapOSUtilVSACloud.h"
#include "PRDMMountDevices.h"
#include "VirtTestSupport.h"
#include "VtableSlot.h"

TEST(SnapHandlerContract, SlotsKeepTheirOrderOnBothSides)
{
    using I = IVSASnapHandler;
    // A row's position is its expected slot, so adding, dropping or moving a row shifts the
    // expectation of those after it. The reserved entries hold real places: without reserved1,
    // mountVolumes would sit at 1 instead of 2.
    const std::vector<std::pair<const char*, long>> kSlots = {
        {"getVolumeInfo", slotOf(&I::getVolumeInfo)},
        {"reserved1", slotOf(&I::reserved1)},
        {"mountVolumes", slotOf(&I::mountVolumes)},
        {"unmountVolumes", slotOf(&I::unmountVolumes)},
        {"refreshBus", slotOf(&I::refreshBus)},
        {"getDeviceList", slotOf(&I::getDeviceList)},
        {"reserved2", slotOf(&I::reserved2)},
        {"detectHBAlist", slotOf(&I::detectHBAlist)},
        {"detectHBA", slotOf(&I::detectHBA)},
        {"reserved3", slotOf(&I::reserved3)},
        {"CheckMountPath", slotOf(&I::CheckMountPath)},
        {"IsPathMounted", slotOf(&I::IsPathMounted)},
        {"detectHBAlistForVMware", slotOf(&I::detectHBAlistForVMware)},
        {"GetPageInforForVMwareDevice", slotOf(&I::GetPageInforForVMwareDevice)},
        {"init", slotOf(&I::init)},
        {"reserved4", slotOf(&I::reserved4)},
        {"reserved5", slotOf(&I::reserved5)},
        {"reserved6", slotOf(&I::reserved6)},
        {"reserved7", slotOf(&I::reserved7)},
        {"setJobID", slotOf(&I::setJobID)},
        {"refreshBusForPRDM", slotOf(&I::refreshBusForPRDM)},
        {"GetPageInfoForVMwareDevicePRDM", slotOf(&I::GetPageInfoForVMwareDevicePRDM)},
        {"getESXServerInfoFromVmUUID", slotOf(&I::getESXServerInfoFromVmUUID)},
        {"performPRDMMountForDevices", slotOf(&I::performPRDMMountForDevices)},
        {"performPRDMUnmountForDevices", slotOf(&I::performPRDMUnmountForDevices)},
        {"getESXHostIPAddresses", slotOf(&I::getESXHostIPAddresses)},
        {"getDeviceListv2", slotOf(&I::getDeviceListv2)},
        {"discoverVolumeDetails", slotOf(&I::discoverVolumeDetails)},
    };
    // For example, init is the fifteenth row and must therefore be slot 14. EXPECT rather than
    // ASSERT lets one run name each slot that moved.
    for (size_t i = 0; i < kSlots.size(); ++i)
        EXPECT_EQ(kSlots[i].second, static_cast<long>(i)) << kSlots[i].first;

    // The library's side: each slot called runs the operation of that name.
    VsaGround ground;
    auto create = vsaEntry<CreateVSASnapHandlerObject_t>("libHestrova.so", "CreateVSASnapHandlerObject");
    auto release = vsaEntry<DeleteVSASnapHandlerObject_t>("libHestrova.so", "DeleteVSASnapHandlerObject");
    IVSASnapHandler* h = nullptr;
    create(1, &h);
    // Ends the test here on a null handler, because the calls below go through the pointer.
    ASSERT_NE(h, nullptr);
    SMVolSnapInfo job;
    SMVolumeInfo volume;
    std::list<std::string> devices;
    std::vector<SMMetaDataInfo> meta;
    // Taken while meta is still empty and used by the first call, before meta is handed to the
    // mount and unmount calls.
    auto position = meta.end();
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes;
    std::vector<SMSnapInfo> snaps;
    short a = 0, b = 0, c = 0;
    bool found = false;
    std::string text;
    std::vector<std::string> list;
    PRDMMountDevices request;
    SMVolSnapInfo* record = &job;
    // The calls follow the table row by row, because the recorded order is compared as well as the
    // names. The arguments are empty or zero: the test looks at which operation ran, not at what
    // it returned.
    h->getVolumeInfo(volume, devices, meta, position);
    h->reserved1();
    h->mountVolumes(group, volumes, snaps, meta);
    h->unmountVolumes(group, volumes, snaps, meta, 0);
    h->refreshBus(nullptr, nullptr, nullptr);
    h->getDeviceList("", "", '|', 0, nullptr);
    h->reserved2();
    h->detectHBAlist("", "", nullptr, a, nullptr, b, c);
    h->detectHBA("", "", nullptr, a, found);
    h->reserved3();
    h->CheckMountPath(job);
    h->IsPathMounted(job);
    h->detectHBAlistForVMware("", "", nullptr, a, nullptr, b, c);
    h->GetPageInforForVMwareDevice("", "", "", 0, 0, 0, 0, 0, nullptr);
    h->init(&record, 1);
    h->reserved4();
    h->reserved5();
    h->reserved6();
    h->reserved7();
    h->setJobID(2);
    h->refreshBusForPRDM("");
    h->GetPageInfoForVMwareDevicePRDM("", "", "", "", 0, 0, 0, 0, 0, nullptr);
    h->getESXServerInfoFromVmUUID("", "", text);
    h->performPRDMMountForDevices("", request, "", text);
    h->performPRDMUnmountForDevices("", request, "", text);
    h->getESXHostIPAddresses("", list);
    h->getDeviceListv2("", "", list);
    h->discoverVolumeDetails(job);
    release(h);
    std::vector<std::string> names;
    for (const auto& slot : kSlots)
        names.push_back(slot.first);
    // Vector equality covers length and order, so a call that lands in a neighbouring slot,
    // records nothing or records twice fails here.
    EXPECT_EQ(vsaControl().operations(), names);
    EXPECT_EQ(vsaControl().deleted(), 1);
}

TEST(SnapHandlerContract, KindsWithoutAHandlerGiveNone)
{
    VsaGround ground;
    auto create = vsaEntry<CreateVSASnapHandlerObject_t>("libHestrova.so", "CreateVSASnapHandlerObject");
    IVSASnapHandler* h = nullptr;
    // Kind 2 has to leave the pointer null, whereas kind 1 above yields a handler. With no object
    // made, there is nothing to release.
    create(2, &h);
    EXPECT_EQ(h, nullptr);
}

TEST(PRDMRecords, FreshAndReinitialisedRecordsAreEmpty)
{
    PRDMMountDevices r;
    EXPECT_TRUE(r.devices.empty());
    EXPECT_EQ(r.errorCode, 0);
    // Fills the text fields with something non-empty, so that the check after init() shows a real
    // reset and not just the values from construction.
    r.vmUuid = r.esxHost = r.vcName = r.userName = r.password = r.errorText = "x";
    r.errorCode = -1;
    PRDMSnapDevice d;
    EXPECT_EQ(d.status, 0);
    d.lunUuid = "L";
    d.diskName = "scsi-1000-0";
    d.status = -1;
    // Growing the sequence past its capacity keeps every field.
    for (int i = 0; i < 100; ++i)
        r.devices.push_back(d);
    for (const PRDMSnapDevice& kept : r.devices)
        EXPECT_TRUE(kept.lunUuid == "L" && kept.diskName == "scsi-1000-0" && kept.status == -1);
    // Copies from a named record, which must leave the source's fields intact, since both sides
    // are compared afterwards.
    const PRDMSnapDevice copy(d);
    EXPECT_TRUE(copy.lunUuid == d.lunUuid && copy.diskName == d.diskName && copy.status == d.status);
    r.init();
    EXPECT_TRUE(r.vmUuid.empty() && r.esxHost.empty() && r.vcName.empty() && r.userName.empty() &&
                r.password.empty() && r.devices.empty() && r.errorCode == 0 && r.errorText.empty());
}

TEST(SnapHandlerContract, TheCloudUtilityAddsItsOperationsAfterTheBase)
{
    using C = KXSnapOSUtilVSACloud;
    // The added slots are measured from the base's last method, so the base can grow without
    // changing this test as long as refreshBusForRDM stays last.
    const long base = slotOf(&KXSnapOSUtil::refreshBusForRDM);
    // The cast on the first row picks one overload of isGroupingMetaDataType; without it the
    // member pointer would be ambiguous.
    const std::vector<std::pair<const char*, long>> kAdded = {
        {"isGroupingMetaDataType", slotOf(static_cast<bool (C::*)(short, SMVolSnapInfo&)>(&C::isGroupingMetaDataType))},
        {"DoMount", slotOf(&C::DoMount)},
        {"DoUnMount", slotOf(&C::DoUnMount)},
        {"prepareSQLConnection", slotOf(&C::prepareSQLConnection)},
        {"attachSQLDB", slotOf(&C::attachSQLDB)},
        {"detachSQLDB", slotOf(&C::detachSQLDB)},
        {"cleanDoNotBackupSubclient", slotOf(&C::cleanDoNotBackupSubclient)},
        {"DoMount1", slotOf(&C::DoMount1)},
        {"DoUnMount1", slotOf(&C::DoUnMount1)},
    };
    // Row i must sit at base + 1 + i: DoMount, at i = 1, is base + 2, and DoUnMount1, at i = 8, is
    // base + 9.
    for (size_t i = 0; i < kAdded.size(); ++i)
        EXPECT_EQ(kAdded[i].second, base + 1 + static_cast<long>(i)) << kAdded[i].first;
    // The VMware utility adds none: its last slot is the base's.
    EXPECT_EQ(slotOf(&KXSnapOSUtilVMware::refreshBusForRDM), base);
}
