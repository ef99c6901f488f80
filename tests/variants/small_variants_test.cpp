/*
 * Checks the small storage variants without touching real devices: the direct file-system
 * utility's group mount, the NAS share mount and unmount, the fixed answers of the Nutanix
 * utility, and the vtable slots of the added operations. Commands, mounts and LVM calls go to
 * fakes or to a recording subclass, and the tests then read back what was called, logged or
 * changed. The fakes are never handed to the utilities, so they are declared first and stay in
 * scope until the checks are done.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FXErrorUtil.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeLVM.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilBlock.h"
#include "KXSnapOSUtilFSDirectUNIX.h"
#include "KXSnapOSUtilNAS.h"
#include "KXSnapOSUtilNASShare.h"
#include "KXSnapOSUtilNutanix.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "VtableSlot.h"

namespace {

struct Mounted {
    // Both fields are compared by the equality operator below, so a list of mounts can be checked
    // for content and order in one expectation.
    std::string device, path;
    bool operator==(const Mounted& a_other) const { return device == a_other.device && path == a_other.path; }
};

// The direct file-system utility with a mount that only records.
class RecordingFSDirect : public KXSnapOSUtilFSDirectUNIX {
public:
    std::vector<Mounted> mounted;
    CRoError DoMount(const std::string& a_device, const std::string& a_path, const std::string&, const std::string&,
                     MountPhase) override
    {
        // Nothing is mounted, so this list is the only trace of the call. The default CRoError
        // returned next counts as success, which lets the group mount carry on and set the
        // volume's status.
        mounted.push_back({a_device, a_path});
        return CRoError();
    }
};

// A non-empty volume group text. The group mount and unmount are each expected to leave the
// group's text empty, so the tests must start from something that can be seen to vanish.
const char* kVgText =
    "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG</vguuid><vgmap>[L1=L1][P=P][VG=VG]"
    "</vgmap><vgmeta>meta</vgmeta>\n";

} // namespace

TEST(DirectFileSystem, TheUnixGroupMountSeesAnEmptyTextAndMountsEachDevice)
{
    TempDir home;
    MemoryConfigStore settings;
    settings.set("Pellam/", "dHOME", home.path());
    settings.set("Platform", "dLockDirectory", home.path());
    FakeCommandRunner host;
    FakeClock clock;
    FakeMountTable table;
    FakeDeviceNodes nodes;
    FakeDeviceTree tree;
    FakeLVM lvm;

    SMVolSnapInfo job;
    job.setJobId(77);
    std::vector<SMVolumeInfo> volumes;
    std::vector<SMSnapInfo> snaps;
    std::vector<SMMetaDataInfo> metaData;
    // Builds two volume and snapshot pairs. For i = 1 that is volume 1 with source L1 on
    // /mnt/snap1, and snapshot 101 on /dev/sdb as block device 8:16; for i = 2 it is volume 2 with
    // L2 on /mnt/snap2, and snapshot 102 on /dev/sdc as 8:32.
    for (int i = 1; i <= 2; ++i) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(i);
        volume.setSourceGUID("L" + std::to_string(i));
        volume.setMountPath("/mnt/snap" + std::to_string(i));
        volume.setMountOptions("ext4:rw");
        volume.setMountStatus(40);
        volumes.push_back(volume);
        SMSnapInfo snap;
        snap.setSMSnapId(100 + i);
        snap.setSnapStatus(12);
        snap.setSnapDevice("/dev/sd" + std::string(1, char('a' + i)));
        nodes.addBlock(snap.getSnapDevice(), 8, 16 * i);
        snaps.push_back(snap);
        // The map is what joins volume i to snapshot 100 + i. Its metadata id 5 is the id given to
        // the group below, so the three ids must be changed together.
        SMVolSnapMapInfo map;
        map.setSMVolumeId(i);
        map.setSMSnapId(100 + i);
        map.setMetaDataId(5);
        job.addVolSnapMap(map, true);
    }
    SMMetaDataInfo group;
    group.setMetaDataId(5);
    group.setMetaDataType(2);
    group.setMetaData(kVgText);

    RecordingFSDirect util;
    util.setJobID(77);
    util.setVolSnapInfo(&job);
    ASSERT_FALSE(util.mountVolumes(group, volumes, snaps, metaData).IsError());
    EXPECT_EQ(group.getMetaData(), "");
    // The devices come from the snapshots and the folders from the volumes, so this also proves
    // that the maps paired them correctly, in the order of the volume list.
    EXPECT_EQ(util.mounted, (std::vector<Mounted>{{"/dev/sdb", "/mnt/snap1"}, {"/dev/sdc", "/mnt/snap2"}}));
    // The group began with LVM text, yet no LVM call may follow, because the text was emptied
    // before it could be acted on.
    EXPECT_TRUE(lvm.calls().empty());
    for (const SMVolumeInfo& volume : volumes)
        EXPECT_EQ(volume.getMountStatus(), 59);

    // With the text emptied the UNIX unmount leaves the volume group alone.
    group.setMetaData(kVgText);
    CRoError unmounted = util.unmountVolumes(group, volumes, snaps, metaData);
    EXPECT_FALSE(unmounted.IsError()) << unmounted.AsString();
    EXPECT_EQ(group.getMetaData(), "");
    EXPECT_TRUE(lvm.calls().empty());
}

TEST(NasShare, MountIsTheUnixMountOfTheShare)
{
    FakeCommandRunner host;
    FakeMountTable table;
    // The answer belongs to exactly this word list: the type follows -t and the options follow -o
    // as a single word. The braces after it hold the exit code, the output and the error text.
    host.answer({"/bin/mount", "-t", "nfs", "-o", "vers=3", "filer:/share", "/mnt/share"}, {0, "", ""});
    KXSnapOSUtilNASShare share;
    EXPECT_FALSE(share.MountNASShare("filer:/share", "/mnt/share", "vers=3", "nfs").IsError());
    // The whole call list is compared, so an extra command, such as a second attempt, fails the
    // test too.
    EXPECT_EQ(host.calls(), (Calls{{"/bin/mount", "-t", "nfs", "-o", "vers=3", "filer:/share", "/mnt/share"}}));
}

// Two opposite cases. With the empty folder umount fails but the folder can be removed, and the
// result is success; with the full folder umount succeeds but the removal fails, and that is the
// error returned.
TEST(NasShare, TheUnmountReportsTheFolderRemovalOnly)
{
    TempDir dir;
    FakeCommandRunner host;
    const std::string empty = dir.file("empty"), full = dir.file("full");
    std::filesystem::create_directory(empty);
    std::filesystem::create_directory(full);
    std::ofstream(full + "/file") << "x";
    host.answer({"umount", empty}, {32, "", "umount: not mounted."});
    host.answer({"umount", full}, {0, "", ""});
    KXSnapOSUtilNASShare share;
    CaptureLog log;

    EXPECT_FALSE(share.UnMountNASShare("filer:/s", empty).IsError());
    // The failed umount shows up in the log alone, so a caller cannot learn of it from the
    // returned value.
    EXPECT_TRUE(log.contains("Failed to unmount [" + empty + "] error ["));
    EXPECT_FALSE(std::filesystem::exists(empty));

    CRoError removed = share.UnMountNASShare("filer:/s", full);
    ASSERT_TRUE(removed.IsError());
    // The code is the negated errno of the failed removal. The file inside keeps the folder from
    // being removed, hence ENOTEMPTY.
    EXPECT_EQ(removed.GetErrorCode(), -ENOTEMPTY);
    EXPECT_TRUE(log.contains("RemoveFolder[" + full + "] failed with error ["));
    EXPECT_TRUE(std::filesystem::exists(full));
}

TEST(Nutanix, EveryOperationAnswersItsFixedValueAndTouchesNothing)
{
    KXSnapOSUtilNutanix* util = new KXSnapOSUtilNutanix();
    SMVolSnapInfo job;
    SMVolumeInfo volume;
    volume.setMountStatus(40);
    volume.setMountPath("/mnt/x");
    job.addVolume(volume, true);
    CaptureLog log;

    // The output arguments start with recognisable values, so a write to the buffer, a length, the
    // count or the flag would show in the checks below.
    char buffer[8] = "keep";
    short length = 8, other = 6, count = 2;
    bool found = true;
    EXPECT_FALSE(util->refreshBus(nullptr, nullptr, nullptr));
    EXPECT_EQ(util->getDeviceList("a", "b", ',', 8, buffer), -1);
    EXPECT_FALSE(util->detectHBAlist("a", "b", buffer, length, buffer, other, count));
    EXPECT_FALSE(util->detectHBA("a", "b", buffer, length, found));
    EXPECT_FALSE(util->getiSCSIInitiatorNodeName("a", buffer, length));
    EXPECT_EQ(util->CheckDiskStatus("/dev/sda"), 1);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(length, 8);
    EXPECT_EQ(other, 6);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(found);

    // These are pointers to operations of the base class. Calling through them still dispatches on
    // the real object, so it is the Nutanix utility that answers.
    for (auto call : {&KXSnapOSUtil::discoverVolumeDetails, &KXSnapOSUtil::removeDevices, &KXSnapOSUtil::prepareRevert,
                      &KXSnapOSUtil::finishRevert, &KXSnapOSUtil::prepareDelete, &KXSnapOSUtil::finishDelete,
                      &KXSnapOSUtil::IsPathMounted})
        EXPECT_TRUE((util->*call)(job));
    EXPECT_TRUE(util->mountVolumes(job));
    EXPECT_TRUE(util->unmountVolumes(job));
    EXPECT_EQ(job.volumeListBegin()->getMountStatus(), 40);
    EXPECT_EQ(job.numOfSnap(), 0);
    // Many calls above were given the job, but none of them may have stored it in the utility.
    EXPECT_EQ(util->getVolSnapInfo(), nullptr);

    std::list<std::string> devices = {"d"};
    std::vector<SMMetaDataInfo> metaData(1);
    auto position = metaData.begin();
    EXPECT_FALSE(util->getVolumeInfo(volume, devices, metaData, position).IsError());
    EXPECT_EQ(devices.size(), 1u);
    SMSnapInfo snap;
    EXPECT_FALSE(util->removeDevice(snap).IsError());
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes(1, volume);
    std::vector<SMSnapInfo> snaps;
    EXPECT_FALSE(util->mountVolumes(group, volumes, snaps, metaData).IsError());
    EXPECT_FALSE(util->unmountVolumes(group, volumes, snaps, metaData).IsError());
    // Success is reported although nothing was mounted: the status stays at 40 instead of moving
    // to 59 or 63 as with the mounting utilities.
    EXPECT_EQ(volumes[0].getMountStatus(), 40);
    EXPECT_TRUE(log.lines().empty());
    delete util;
}

// Pins the vtable layout. Callers compiled against these classes reach a virtual operation by its
// slot number, so adding, removing or reordering virtual functions in a base shifts the slots and
// breaks binaries that were not rebuilt.
TEST(VariantSlots, AddedOperationsFollowTheirBase)
{
    using M = std::string;
    using L = std::list<std::string>;
    // The UNIX utility ends at slot 87; the generic base at 66.
    EXPECT_EQ(slotOf(&KXSnapOSUtilNASShare::MountNASShare), 88);
    EXPECT_EQ(slotOf(&KXSnapOSUtilNASShare::UnMountNASShare), 89);
    // DoMount has more than one signature, so the cast is needed to choose the overload that takes
    // a list of strings.
    EXPECT_EQ(slotOf(static_cast<CRoError (KXSnapOSUtilNAS::*)(L, const M&, const M&, const M&)>(
                  &KXSnapOSUtilNAS::DoMount)),
              67);
    EXPECT_EQ(slotOf(static_cast<CRoError (KXSnapOSUtilNAS::*)(L, const M&, const M&, const M&)>(
                  &KXSnapOSUtilNAS::DoUnMount)),
              68);
    EXPECT_EQ(slotOf(&KXSnapOSUtilNAS::refreshBusForRDM), 66);
    // Overrides keep the slots of the operations they replace.
    EXPECT_EQ(slotOf(&KXSnapOSUtilBlock::IsPathMounted), slotOf(&KXSnapOSUtil::IsPathMounted));
    EXPECT_EQ(slotOf(&KXSnapOSUtilNAS::discoverVolumeDetails), slotOf(&KXSnapOSUtil::discoverVolumeDetails));
    EXPECT_EQ(slotOf(&KXSnapOSUtilNutanix::finishDelete), slotOf(&KXSnapOSUtil::finishDelete));
    EXPECT_EQ(slotOf(&KXSnapOSUtilNAS::detectHBAlistForVMware), slotOf(&KXSO::KXOSUtil::detectHBAlistForVMware));
    // Here -1 means no slot: this operation is not expected to be virtual, so making it so would
    // change the layout.
    EXPECT_EQ(slotOf(&KXSnapOSUtilBlock::ValidateMountDetails), -1);
}
