#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "KXOSUtil.h"
#include "KXSnapOSUtil.h"
#include "VtableSlot.h"

// Plug-ins built elsewhere call the OS utility by vtable slot. A plug-in
// compiled against these same headers cannot notice a reordering, so the
// slots are pinned here by number.
namespace {

struct Slot {
    const char* name;
    long slot;
};

using I = KXSO::KXOSUtil;
using B = KXSnapOSUtil;

// The virtual destructor comes first and takes the first two slots.
constexpr long kFirstOperation = 2;

} // namespace

TEST(OSUtilSlots, EveryOperationKeepsItsSlot)
{
    const Slot kSlots[] = {
        {"refreshBus", slotOf(&I::refreshBus)},
        {"getDeviceList", slotOf(&I::getDeviceList)},
        {"getDeviceInfo", slotOf(&I::getDeviceInfo)},
        {"getArrayListByID", slotOf(&I::getArrayListByID)},
        {"getArrayListByName", slotOf(&I::getArrayListByName)},
        {"getArrayList/4", slotOf(static_cast<int (I::*)(const char*, char, short, char*)>(&I::getArrayList))},
        {"getArrayList/5",
         slotOf(static_cast<int (I::*)(const char*, char, short, char*, bool)>(&I::getArrayList))},
        {"getArrayInfo", slotOf(&I::getArrayInfo)},
        {"detectHBAlist", slotOf(&I::detectHBAlist)},
        {"detectHBA", slotOf(&I::detectHBA)},
        {"getiSCSIInitiatorNodeName", slotOf(&I::getiSCSIInitiatorNodeName)},
        {"GetRegStr", slotOf(&I::GetRegStr)},
        {"GetRegInt", slotOf(&I::GetRegInt)},
        {"ConvertCharToBlockDevice", slotOf(&I::ConvertCharToBlockDevice)},
        {"ConvertBlockToCharDevice", slotOf(&I::ConvertBlockToCharDevice)},
        {"getArrayInfoByID", slotOf(&I::getArrayInfoByID)},
        {"getJobID", slotOf(&I::getJobID)},
        {"getTemporaryDirectoryName", slotOf(&I::getTemporaryDirectoryName)},
        {"getEngineID", slotOf(&I::getEngineID)},
        {"getAppID", slotOf(&I::getAppID)},
        {"sendScsiCDB", slotOf(&I::sendScsiCDB)},
        {"getControlHostInfoByID", slotOf(&I::getControlHostInfoByID)},
        {"getArrayInfoExByHostId", slotOf(&I::getArrayInfoExByHostId)},
        {"getArrayConfigValueInt", slotOf(&I::getArrayConfigValueInt)},
        {"getArrayInfoByAddrType", slotOf(&I::getArrayInfoByAddrType)},
        {"executeOnRemoteMA", slotOf(&I::executeOnRemoteMA)},
        {"GetPageInforForVMwareDevice", slotOf(&I::GetPageInforForVMwareDevice)},
        {"detectHBAlistForVMware", slotOf(&I::detectHBAlistForVMware)},
        {"CheckDiskStatus", slotOf(&I::CheckDiskStatus)},
        {"getArrayConfigValueStr", slotOf(&I::getArrayConfigValueStr)},
        {"cloneSnapEntriesForArray", slotOf(&I::cloneSnapEntriesForArray)},
        {"getSCSIInterfaceListv2", slotOf(&I::getSCSIInterfaceListv2)},
        {"getDeviceListv2", slotOf(&I::getDeviceListv2)},
        {"getCloneVMNameForVMCentricSnap", slotOf(&I::getCloneVMNameForVMCentricSnap)},
        {"getActiveArrayControllers", slotOf(&I::getActiveArrayControllers)},
        {"updateArrayConfigValueInt", slotOf(&I::updateArrayConfigValueInt)},
        {"GetPageInfoForVMwareDevicePRDM", slotOf(&I::GetPageInfoForVMwareDevicePRDM)},
        {"getESXHostIPAddresses", slotOf(&I::getESXHostIPAddresses)},
        // The base's own operations continue the same table.
        {"discoverVolumeDetails", slotOf(&B::discoverVolumeDetails)},
        {"mountVolumes/job", slotOf(static_cast<bool (B::*)(SMVolSnapInfo&)>(&B::mountVolumes))},
        {"unmountVolumes/job", slotOf(static_cast<bool (B::*)(SMVolSnapInfo&)>(&B::unmountVolumes))},
        {"removeDevices", slotOf(&B::removeDevices)},
        {"prepareRevert", slotOf(&B::prepareRevert)},
        {"finishRevert", slotOf(&B::finishRevert)},
        {"prepareDelete", slotOf(&B::prepareDelete)},
        {"finishDelete", slotOf(&B::finishDelete)},
        {"CheckMountPath", slotOf(&B::CheckMountPath)},
        {"cleanupAppForTestEnv", slotOf(&B::cleanupAppForTestEnv)},
        {"cleanupForMining", slotOf(&B::cleanupForMining)},
        {"IsPathMounted", slotOf(&B::IsPathMounted)},
        {"suspendWrites", slotOf(&B::suspendWrites)},
        {"resumeWrites", slotOf(&B::resumeWrites)},
        {"scanASMDisks", slotOf(&B::scanASMDisks)},
        {"preMapSnapsOSLVMCheck", slotOf(&B::preMapSnapsOSLVMCheck)},
        {"getVolumeInfo", slotOf(&B::getVolumeInfo)},
        {"getDevPartitionInfo", slotOf(&B::getDevPartitionInfo)},
        {"removeDevice", slotOf(&B::removeDevice)},
        {"mountVolumes/group",
         slotOf(static_cast<CRoError (B::*)(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                                            std::vector<SMMetaDataInfo>&)>(&B::mountVolumes))},
        {"unmountVolumes/group",
         slotOf(static_cast<CRoError (B::*)(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                                            std::vector<SMMetaDataInfo>&)>(&B::unmountVolumes))},
        {"isGroupingMetaDataType", slotOf(&B::isGroupingMetaDataType)},
        {"preapreVolumeForMultiHostSnap", slotOf(&B::preapreVolumeForMultiHostSnap)},
        {"CloneASMVolSnapForBlockEngine", slotOf(&B::CloneASMVolSnapForBlockEngine)},
        {"GetDiskVolSnapForASMVolSnap", slotOf(&B::GetDiskVolSnapForASMVolSnap)},
        {"_sendScsiCDB", slotOf(&B::_sendScsiCDB)},
        {"refreshBusForRDM", slotOf(&B::refreshBusForRDM)},
    };
    long want = kFirstOperation;
    for (const Slot& s : kSlots)
        EXPECT_EQ(s.slot, want++) << s.name;
}
