/*
 * Checks the naming, copying and matching helpers of the ASM types by calling them directly on
 * small hand-built records. The predicates are either constructed with the wanted ids and then
 * applied to a record, or built empty and given the record and the key together. Most checks pair
 * a match with a near miss, so a predicate that reads the wrong field or ignores one fails. Apart
 * from the log test, which depends on how many lines are written, the tests need nothing beyond
 * their own local records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "ASMMetaData.h"
#include "ASMTypes.h"
#include "CaptureLog.h"
#include "KXSOUtil.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"

namespace {

// Argument order matters here, as all four are plain ints: id, type, reference type, reference id.
// In the cases below, reference type 1 ties the entry to a volume and 2 to a snapshot.
SMMetaDataInfo meta(int a_id, int a_type, int a_refType, int a_refId)
{
    SMMetaDataInfo entry;
    entry.setMetaDataId(a_id);
    entry.setMetaDataType(a_type);
    entry.setRefType(a_refType);
    entry.setRefId(a_refId);
    return entry;
}

} // namespace

TEST(ASMTypes, SnapshotDiskGroupNames)
{
    // The first argument picks the prefix: 1 gives DATA, while the other values tried (4, 0 and
    // -1) all give LOG. The snapshot number, the signed 64-bit number and the group name follow,
    // joined by underscores.
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(1, "DG1", 3, 12345), "DATA_SNAP_3_12345_DG1");
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(4, "DG1", 3, 12345), "LOG_SNAP_3_12345_DG1");
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(4, "ARCH", 7, -9), "LOG_SNAP_7_-9_ARCH");
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(0, "A", 1, 1), "LOG_SNAP_1_1_A");
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(-1, "A", 1, 1), "LOG_SNAP_1_1_A");
    // A fifth argument switches to the short form: DS or LS, then the three numbers with no
    // separators. Here 3, 12345 and 2 run together as 3123452. The group name is dropped, which is
    // why "X" and "Y" below give equal names, so the numbers alone must tell groups apart.
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(4, "DG1", 3, 12345, 2), "LS3123452");
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(1, "DG", 7, 42, 5), "DS7425");
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(1, "X", 7, 42, 5), ASMDiskGroup::getSnapDGName(1, "Y", 7, 42, 5));
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(-1, "X", 1, -2, 3), "LS1-23");

    // The largest and smallest numbers are written in full.
    const std::string longName(2000, 'n');
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(1, longName, UINT32_MAX, INT64_MIN),
              "DATA_SNAP_4294967295_-9223372036854775808_" + longName);
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(1, "D", 0, INT64_MAX), "DATA_SNAP_0_9223372036854775807_D");
    // Reads as 4294967295, then -9223372036854775808, then 18446744073709551615. The last value
    // fits only an unsigned 64-bit type, so narrowing any of the parameters would break this.
    EXPECT_EQ(ASMDiskGroup::getSnapDGName(1, "D", UINT32_MAX, INT64_MIN, UINT64_MAX),
              "DS4294967295-922337203685477580818446744073709551615");
}

TEST(ASMTypes, DefaultsAndDeepCopies)
{
    ASMDiskGroup group;
    EXPECT_EQ(group.m_tesselId, 2);
    EXPECT_EQ(group.m_dataType, -1);
    EXPECT_EQ(group.m_volumeId, 0);
    EXPECT_TRUE(group.m_disks.empty());
    EXPECT_TRUE(group.m_dgName.empty() && group.m_snapDGName.empty());
    ASMDisk disk;
    EXPECT_EQ(disk.m_rawDevice, 0);
    EXPECT_EQ(disk.m_archFileId, 0);
    EXPECT_EQ(disk.m_volumeIndex, -1);

    disk.m_diskName = "D1";
    group.m_disks.push_back(disk);
    // Copying a group must copy its disks too. Renaming a disk in the copy and adding another must
    // leave the original with its single disk D1.
    ASMDiskGroup copy = group;
    copy.m_disks.front().m_diskName = "changed";
    copy.m_disks.push_back(disk);
    EXPECT_EQ(group.m_disks.size(), 1u);
    EXPECT_EQ(group.m_disks.front().m_diskName, "D1");
}

TEST(ASMTypes, RecordPredicates)
{
    SMVolSnapMapInfo map;
    map.setSMVolumeId(3);
    map.setSMSnapId(8);
    map.setMetaDataId(21);
    map.setSMVolSnapMapId(40);
    EXPECT_TRUE(isMetaDataId(21)(map));
    EXPECT_FALSE(isMetaDataId(8)(map));
    EXPECT_TRUE(isVolumeId(3)(map));
    EXPECT_TRUE(isVolSnapMapId(3, 8)(map));
    EXPECT_FALSE(isVolSnapMapId(3, 9)(map));
    // Swapping the ids must not match: the volume id comes first, the snapshot id second.
    EXPECT_FALSE(isVolSnapMapId(8, 3)(map));
    EXPECT_TRUE(IsAsmVolSnapMapId()(map, 40));
    EXPECT_FALSE(IsAsmVolSnapMapId()(map, 3));

    SMVolumeInfo volume;
    volume.setSMVolumeId(3);
    volume.setSourcePath("/dev/sdb");
    EXPECT_TRUE(isVolumeId(3)(volume));
    EXPECT_FALSE(isVolumeId(4)(volume));
    OsLvmVolMap lvm;
    const std::string path = "/dev/sdb";
    EXPECT_TRUE(IsSameSourcePath()(volume, ASMDeviceMap(path, lvm, 1)));
    // Paths are compared whole, so a partition whose path begins with the disk's path is a
    // different source.
    const std::string other = "/dev/sdb1";
    EXPECT_FALSE(IsSameSourcePath()(volume, ASMDeviceMap(other, lvm, 1)));

    // The entry passes with type 5 and reference id 9. Changing only the id to 8, or only the type
    // to 2, must make it fail.
    EXPECT_TRUE(checkMDTASMType(9)(meta(1, 5, 1, 9)));
    EXPECT_FALSE(checkMDTASMType(9)(meta(1, 5, 1, 8)));
    EXPECT_FALSE(checkMDTASMType(9)(meta(1, 2, 1, 9)));

    OsLvmMetaDataElement element;
    element.OsLvmMetaDataId = 6;
    EXPECT_TRUE(IsAsmMetaId()(element, 6));
    EXPECT_FALSE(IsAsmMetaId()(element, 7));
}

TEST(ASMTypes, SnapMetaDataAndType)
{
    struct Case {
        int snapId, type;
        SMMetaDataInfo entry;
        bool want;
    };
    // Zero plays a different part in each position. With snapshot id 0 the type must match
    // exactly, even when it is 0, so type 3 is refused in the third row. With a real snapshot id,
    // type 0 accepts every type, but the entry must refer to that snapshot.
    const Case kCases[] = {
        {0, 38, meta(1, 38, 1, 4), true},   // id 0: the type alone
        {0, 38, meta(1, 38, 0, 0), true},
        {0, 0, meta(1, 3, 2, 0), false},
        {0, 0, meta(1, 0, 2, 5), true},
        {7, 0, meta(1, 12, 2, 7), true},    // any type of snapshot 7
        {7, 0, meta(1, 12, 1, 7), false},   // volume 7 is not snapshot 7
        {7, 12, meta(1, 12, 2, 7), true},
        {7, 13, meta(1, 12, 2, 7), false},
        {7, 12, meta(1, 12, 2, 8), false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(isSnapMetaDataAndType(c.snapId, c.type)(c.entry), c.want)
            << c.snapId << " " << c.type << " " << c.entry.getMetaDataType();
}

TEST(ASMTypes, GroupAndOriginSearches)
{
    ASMDiskGroup group;
    group.m_volumeId = 5;
    // The name is null because groups are matched on the volume id alone.
    EXPECT_TRUE(FindASMDiskGroup()(group, ASMVolumeInfo(5, nullptr, 0)));
    EXPECT_FALSE(FindASMDiskGroup()(group, ASMVolumeInfo(6, nullptr, 0)));

    OsLvmVolMap origins;
    origins[6].emplace_back(60, "DATA", 6);
    // Indexing creates key 7 with an empty list, the case where a search by name has nothing to
    // compare.
    origins[7];
    const auto six = *origins.find(6);
    const auto seven = *origins.find(7);
    EXPECT_FALSE(FindOrigInfo()(six, ASMVolumeInfo(5, "DATA", 0)));  // an id never matches by name
    EXPECT_TRUE(FindOrigInfo()(six, ASMVolumeInfo(6, "OTHER", 0)));
    EXPECT_TRUE(FindOrigInfo()(six, ASMVolumeInfo(0, "DATA", 0)));
    // An id of zero or below means the volume is looked up by name among the entries listed under
    // the key. A positive id is compared with the key instead, and the name is then ignored, as
    // "OTHER" shows above.
    EXPECT_TRUE(FindOrigInfo()(six, ASMVolumeInfo(-3, "DATA", 0)));
    EXPECT_FALSE(FindOrigInfo()(six, ASMVolumeInfo(0, "DAT", 0)));
    EXPECT_FALSE(FindOrigInfo()(seven, ASMVolumeInfo(0, "DATA", 0)));

    auto found = std::find_if(origins.begin(), origins.end(), [](const OsLvmVolMap::value_type& a_entry) {
        return FindOrigInfo()(a_entry, ASMVolumeInfo(0, "DATA", 0));
    });
    EXPECT_EQ(found->first, 6);
}

TEST(ASMTypes, SnapSourceDeviceSearchLogsEveryTest)
{
    // The capture is created before the key so that a line logged while building the key is
    // counted as well.
    CaptureLog log;
    SnapSourceDeviceInfo key("/dev/sdc", "uid-1");
    std::vector<SMSnapInfo> snaps(3);
    snaps[0].setSnapSourceDevice("/dev/sdb");
    snaps[1].setSnapSourceDevice("/dev/sdc");
    snaps[2].setSnapSourceDevice("/dev/sdc");
    auto found = std::find_if(snaps.begin(), snaps.end(),
                              [&](const SMSnapInfo& a_snap) { return IsAsmSnapSourceDevice()(a_snap, key); });
    EXPECT_EQ(found - snaps.begin(), 1);
    EXPECT_TRUE(log.contains("snapSourceDevice /dev/sdc snapUniqueIdentifier uid-1"));
    EXPECT_TRUE(log.contains("orig snap source device [/dev/sdc] snapInfo [/dev/sdb] "));
    EXPECT_TRUE(log.contains("orig snap source device [/dev/sdc] snapInfo [/dev/sdc] "));
    // One line holds the key's device and identifier, and one is written for each snapshot tested.
    // The search stops at index 1, so the third snapshot adds no line although its device matches
    // too.
    EXPECT_EQ(log.lines().size(), 3u);
}
