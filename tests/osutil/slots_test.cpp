/*
 * Checks that the virtual functions of the OS utility classes sit in the vtable in one fixed
 * order. Each test builds a table that pairs an operation's label with the slot slotOf reports for
 * its member pointer, then walks the rows in order against a counter that starts at
 * kFirstOperation. The first test covers KXOSUtil and KXSnapOSUtil as one run of slots. The second
 * goes through the template expectUnixSlots, which repeats that run through the UNIX classes and
 * carries on with the operations they add. The order of the rows is itself the expected result, so
 * a row may not be moved for tidiness.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "KXOSUtil.h"
#include "KXSnapOSUtil.h"
#include "KXSnapOSUtilBlock.h"
#include "KXSnapOSUtilFSDirectUNIX.h"
#include "KXSnapOSUtilUNIX.h"
#include "VtableSlot.h"

// Plug-ins built elsewhere call the OS utility by vtable slot. A plug-in
// compiled against these same headers cannot notice a reordering, so the
// slots are pinned here by number.
namespace {

// One row of a table. The expected number is not stored here: it follows from the row's position,
// row 0 being slot 2, row 1 slot 3 and so on.
struct Slot {
    // Serves the failure message alone. Overloads share a C++ name, so a suffix tells them apart:
    // a parameter count as in "getArrayList/4", or a word such as "job", "group" or "MountOpt".
    const char* name;
    // The slot as slotOf reports it for the compiled class. It has the same type as the counter it
    // is compared with, so EXPECT_EQ does not mix signed and unsigned values.
    long slot;
};

using I = KXSO::KXOSUtil;
using B = KXSnapOSUtil;

// The virtual destructor comes first and takes the first two slots.
constexpr long kFirstOperation = 2;

} // namespace

// Walks the interface and the class built on it as a single sequence: the 38 rows taken through
// KXOSUtil fill slots 2 to 39, and the 27 taken through KXSnapOSUtil fill 40 to 66. A virtual
// function inserted among the first group therefore also moves every row of the second.
TEST(OSUtilSlots, EveryOperationKeepsItsSlot)
{
    // The address of an overloaded function has no single type, so those rows need a static_cast
    // whose parameter list picks the overload. For example, the cast ending in bool selects the
    // five-parameter getArrayList, expected at slot 8, while the one without it selects slot 7.
    // Changing a parameter type of such a function makes its cast fail to compile, which shows up
    // before any slot is compared.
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
    // Starting at 0 would make every row fail by two, because the destructor's two entries have no
    // row of their own in the table.
    long want = kFirstOperation;
    // The macro evaluates its arguments once, so the counter moves by exactly one per row, whether
    // or not the row matches. EXPECT lets the loop run on after a failure, and the pattern of
    // failures tells what happened: two neighbours swapped give two failures, while a function
    // inserted at slot 10 fails detectHBAlist and each row after it.
    for (const Slot& s : kSlots)
        EXPECT_EQ(s.slot, want++) << s.name;
}

namespace {

// Slots 2 to 87 of the UNIX utility, and of the variants built on it.
template <class U>
void expectUnixSlots(const char* a_class)
{
    using M = std::string;
    // The inherited rows are written again with U instead of shared with the first test, because
    // &U::name looks the name up in U first. An override keeps its inherited slot and passes. A
    // new virtual function in U that hides the name under another signature would get a slot past
    // 87 and fail its row, or fail to compile where a cast asks for the old signature. The added
    // operations start at slot 67, right after refreshBusForRDM at 66, so a virtual function
    // appended to KXSnapOSUtil pushes all of them up by one.
    const Slot kSlots[] = {
        {"refreshBus", slotOf(&U::refreshBus)},
        {"getDeviceList", slotOf(&U::getDeviceList)},
        {"getDeviceInfo", slotOf(&U::getDeviceInfo)},
        {"getArrayListByID", slotOf(&U::getArrayListByID)},
        {"getArrayListByName", slotOf(&U::getArrayListByName)},
        {"getArrayList/4", slotOf(static_cast<int (I::*)(const char*, char, short, char*)>(&U::getArrayList))},
        {"getArrayList/5",
         slotOf(static_cast<int (I::*)(const char*, char, short, char*, bool)>(&U::getArrayList))},
        {"getArrayInfo", slotOf(&U::getArrayInfo)},
        {"detectHBAlist", slotOf(&U::detectHBAlist)},
        {"detectHBA", slotOf(&U::detectHBA)},
        {"getiSCSIInitiatorNodeName", slotOf(&U::getiSCSIInitiatorNodeName)},
        {"GetRegStr", slotOf(&U::GetRegStr)},
        {"GetRegInt", slotOf(&U::GetRegInt)},
        {"ConvertCharToBlockDevice", slotOf(&U::ConvertCharToBlockDevice)},
        {"ConvertBlockToCharDevice", slotOf(&U::ConvertBlockToCharDevice)},
        {"getArrayInfoByID", slotOf(&U::getArrayInfoByID)},
        {"getJobID", slotOf(&U::getJobID)},
        {"getTemporaryDirectoryName", slotOf(&U::getTemporaryDirectoryName)},
        {"getEngineID", slotOf(&U::getEngineID)},
        {"getAppID", slotOf(&U::getAppID)},
        {"sendScsiCDB", slotOf(&U::sendScsiCDB)},
        {"getControlHostInfoByID", slotOf(&U::getControlHostInfoByID)},
        {"getArrayInfoExByHostId", slotOf(&U::getArrayInfoExByHostId)},
        {"getArrayConfigValueInt", slotOf(&U::getArrayConfigValueInt)},
        {"getArrayInfoByAddrType", slotOf(&U::getArrayInfoByAddrType)},
        {"executeOnRemoteMA", slotOf(&U::executeOnRemoteMA)},
        {"GetPageInforForVMwareDevice", slotOf(&U::GetPageInforForVMwareDevice)},
        {"detectHBAlistForVMware", slotOf(&U::detectHBAlistForVMware)},
        {"CheckDiskStatus", slotOf(&U::CheckDiskStatus)},
        {"getArrayConfigValueStr", slotOf(&U::getArrayConfigValueStr)},
        {"cloneSnapEntriesForArray", slotOf(&U::cloneSnapEntriesForArray)},
        {"getSCSIInterfaceListv2", slotOf(&U::getSCSIInterfaceListv2)},
        {"getDeviceListv2", slotOf(&U::getDeviceListv2)},
        {"getCloneVMNameForVMCentricSnap", slotOf(&U::getCloneVMNameForVMCentricSnap)},
        {"getActiveArrayControllers", slotOf(&U::getActiveArrayControllers)},
        {"updateArrayConfigValueInt", slotOf(&U::updateArrayConfigValueInt)},
        {"GetPageInfoForVMwareDevicePRDM", slotOf(&U::GetPageInfoForVMwareDevicePRDM)},
        {"getESXHostIPAddresses", slotOf(&U::getESXHostIPAddresses)},
        {"discoverVolumeDetails", slotOf(&U::discoverVolumeDetails)},
        {"mountVolumes/job", slotOf(static_cast<bool (B::*)(SMVolSnapInfo&)>(&U::mountVolumes))},
        {"unmountVolumes/job", slotOf(static_cast<bool (B::*)(SMVolSnapInfo&)>(&U::unmountVolumes))},
        {"removeDevices", slotOf(&U::removeDevices)},
        {"prepareRevert", slotOf(&U::prepareRevert)},
        {"finishRevert", slotOf(&U::finishRevert)},
        {"prepareDelete", slotOf(&U::prepareDelete)},
        {"finishDelete", slotOf(&U::finishDelete)},
        {"CheckMountPath", slotOf(&U::CheckMountPath)},
        {"cleanupAppForTestEnv", slotOf(&U::cleanupAppForTestEnv)},
        {"cleanupForMining", slotOf(&U::cleanupForMining)},
        {"IsPathMounted", slotOf(&U::IsPathMounted)},
        {"suspendWrites", slotOf(&U::suspendWrites)},
        {"resumeWrites", slotOf(&U::resumeWrites)},
        {"scanASMDisks", slotOf(&U::scanASMDisks)},
        {"preMapSnapsOSLVMCheck", slotOf(&U::preMapSnapsOSLVMCheck)},
        {"getVolumeInfo", slotOf(&U::getVolumeInfo)},
        {"getDevPartitionInfo", slotOf(&U::getDevPartitionInfo)},
        {"removeDevice", slotOf(&U::removeDevice)},
        {"mountVolumes/group",
         slotOf(static_cast<CRoError (KXSnapOSUtilUNIX::*)(SMMetaDataInfo&, std::vector<SMVolumeInfo>&,
                                                           std::vector<SMSnapInfo>&, std::vector<SMMetaDataInfo>&)>(
             &U::mountVolumes))},
        {"unmountVolumes/group",
         slotOf(static_cast<CRoError (KXSnapOSUtilUNIX::*)(SMMetaDataInfo&, std::vector<SMVolumeInfo>&,
                                                           std::vector<SMSnapInfo>&, std::vector<SMMetaDataInfo>&)>(
             &U::unmountVolumes))},
        {"isGroupingMetaDataType", slotOf(&U::isGroupingMetaDataType)},
        {"preapreVolumeForMultiHostSnap", slotOf(&U::preapreVolumeForMultiHostSnap)},
        {"CloneASMVolSnapForBlockEngine", slotOf(&U::CloneASMVolSnapForBlockEngine)},
        {"GetDiskVolSnapForASMVolSnap", slotOf(&U::GetDiskVolSnapForASMVolSnap)},
        {"_sendScsiCDB", slotOf(&U::_sendScsiCDB)},
        {"refreshBusForRDM", slotOf(&U::refreshBusForRDM)},
        // The operations the UNIX utility adds.
        {"DoMount/5", slotOf(static_cast<CRoError (KXSnapOSUtilUNIX::*)(const M&, const M&, const M&, const M&,
                                                                        MountPhase)>(&U::DoMount))},
        {"DoRawMount", slotOf(&U::DoRawMount)},
        {"DoUnMount/2", slotOf(static_cast<CRoError (KXSnapOSUtilUNIX::*)(const M&, const M&)>(&U::DoUnMount))},
        {"DoRawUnMount", slotOf(&U::DoRawUnMount)},
        {"deleteDevice", slotOf(&U::deleteDevice)},
        {"deleteDevices", slotOf(&U::deleteDevices)},
        {"DoMount/MountOpt",
         slotOf(static_cast<CRoError (KXSnapOSUtilUNIX::*)(const MountOpt&, M&)>(&U::DoMount))},
        {"DoUnMount/UnMountOpt",
         slotOf(static_cast<CRoError (KXSnapOSUtilUNIX::*)(const UnMountOpt&, M&)>(&U::DoUnMount))},
        {"waitForSettle", slotOf(&U::waitForSettle)},
        {"getiSCSIInitiatorNodes", slotOf(&U::getiSCSIInitiatorNodes)},
        {"getOSDeviceList", slotOf(&U::getOSDeviceList)},
        {"deleteOSDevice", slotOf(&U::deleteOSDevice)},
        {"refreshOSBus", slotOf(&U::refreshOSBus)},
        {"processMountOptions", slotOf(&U::processMountOptions)},
        {"remountVirtualHost", slotOf(&U::remountVirtualHost)},
        {"umountVirtualHost", slotOf(&U::umountVirtualHost)},
        {"prepareLoopBackMountsForRevert", slotOf(&U::prepareLoopBackMountsForRevert)},
        {"remountLoopBackMountsAfterRevert", slotOf(&U::remountLoopBackMountsAfterRevert)},
        {"checkLvmetad", slotOf(&U::checkLvmetad)},
        {"disableLvmetad", slotOf(&U::disableLvmetad)},
        {"checkMountVirtualHost", slotOf(&U::checkMountVirtualHost)},
    };
    // Local to each instantiation, so every class is numbered from the start and a mismatch in one
    // does not carry over to the next.
    long want = kFirstOperation;
    // The class name goes in front of the label because the same 86 rows run for several classes,
    // and the label alone would not say which one moved.
    for (const Slot& s : kSlots)
        EXPECT_EQ(s.slot, want++) << a_class << "::" << s.name;
    // After the loop the counter is one past the last row: 2 plus 86 rows gives 88. This ties the
    // length of the table to the slot range. A row removed from the end would leave every
    // comparison above passing, and only this total would show it. Adding an operation at the end
    // means adding its row and raising this number together.
    EXPECT_EQ(want, 88) << a_class;
}

} // namespace

// Plug-ins may hold any of these classes through a pointer to a base, so a slot number has to mean
// the same operation in each of them. The checks are independent: a failure in one class does not
// stop the others from being checked.
TEST(OSUtilSlots, TheUnixUtilityAndItsVariantsKeepEverySlot)
{
    expectUnixSlots<KXSnapOSUtilUNIX>("KXSnapOSUtilUNIX");
    // A variant may override operations freely; what it may not do is change where they sit.
    expectUnixSlots<KXSnapOSUtilBlock>("KXSnapOSUtilBlock");
    expectUnixSlots<KXSnapOSUtilFSDirectUNIX>("KXSnapOSUtilFSDirectUNIX");
}
