/*
 * Pins the position of selected virtual methods in the plug-in interfaces. A plug-in compiled
 * against older headers calls by position, so inserting, removing or reordering a virtual method
 * would make it call the wrong one.
 */
#include <gtest/gtest.h>

#include "ArrayInfo.h"
#include "DFMReportInfo.h"
#include "DataSetDetailsInfo.h"
#include "DataSetMember.h"
#include "DataSetMemberPruneInfo.h"
#include "DataSetNodeInfo.h"
#include "KXSOStorageServicePruneInfo.h"
#include "LunInfo.h"
#include "MagPathInfo.h"
#include "StoragePoolInfo.h"
#include "VolSnapArrayInfo.h"
#include "VtableSlot.h"

// Plug-ins built elsewhere call these interfaces by slot.
TEST(InformationSlots, InventoryReportAndPruneInterfaces)
{
    using namespace KXSO;
    // Slots count from 0. Checking a late method also guards those before it: one inserted ahead
    // of it moves its number up.
    EXPECT_EQ(slotOf(&VolSnapArrayInfo::getArrayList), 0);
    EXPECT_EQ(slotOf(&VolSnapArrayInfo::deleteArrayList), 6);
    EXPECT_EQ(slotOf(&VolSnapArrayInfo::getArrayCredentialsFromName), 15);
    EXPECT_EQ(slotOf(&VolSnapArrayInfo::getLunInfo), 19);
    EXPECT_EQ(slotOf(&VolSnapArrayInfo::addStoragePoolInfo), 21);
    EXPECT_EQ(slotOf(&ArrayInfo::setId), 3);
    EXPECT_EQ(slotOf(&ArrayInfo::setReservedFieldStr), 29);
    EXPECT_EQ(slotOf(&StoragePoolInfo::setReservedFieldStr), 23);
    EXPECT_EQ(slotOf(&LunInfo::setReservedFieldStr), 24);
    EXPECT_EQ(slotOf(&MagPathInfo::setLunId), 5);
    EXPECT_EQ(slotOf(&DFMReportInfo::getDFMServerCredentialsFromName), 11);
    EXPECT_EQ(slotOf(&DataSetDetailsInfo::addDataSetNode), 12);
    EXPECT_EQ(slotOf(&DataSetNodeInfo::addDataSetMember), 9);
    EXPECT_EQ(slotOf(&DataSetMember::setReserveFieldStr), 15);
    // A virtual destructor takes two slots first.
    EXPECT_EQ(slotOf(&DataSetPruneInfo::getDataSetId), 2);
    EXPECT_EQ(slotOf(&DataSetPruneInfo::isSecondaryMemberPruneEnabled), 15);
    EXPECT_EQ(slotOf(&DataSetMemberPruneInfo::isSecondaryMemberPruneEnabled), 18);
    EXPECT_EQ(slotOf(&StorageServicePruneInfo::isNodeDeleteOperation), 15);
    // Taken through the concrete class, this method sits directly after isNodeDeleteOperation at
    // 15, so the interface's own slots keep their places.
    EXPECT_EQ(slotOf(&KXSOStorageServicePruneInfo::getSMRelationNodeId), 16);
}
