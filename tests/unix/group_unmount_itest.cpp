/*
 * Exercises the unmount on a real host, with loop devices, ext4 mounts and the lvm tools instead
 * of fakes. One test mounts a copy and unmounts it through the job-level call, which in turn
 * reaches the group-level one; the other calls the group level directly on a source group and its
 * recreated copy. Each test skips when the host lacks a tool it needs. The settings, and for LVM
 * the configuration folder, are put in place before the calls that depend on them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FrozenCopy.h"
#include "KXSnapOSUtilUNIX.h"
#include "LVM.h"
#include "LocalStatus.h"
#include "LoopHost.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "ScopedEnv.h"
#include "platform/lvm/LVM2Module.h"

namespace {

// The UNIX utility, keeping the mount status each group call left.
class WatchedUNIX : public KXSnapOSUtilUNIX {
public:
    // Appended to for each volume of each group call and never cleared, so an unexpected second
    // call shows up as an extra entry.
    std::vector<int> groupStatuses;

    using KXSnapOSUtilUNIX::unmountVolumes;
    // Overriding one overload hides the base's others of the same name; the using line above keeps
    // the job-level unmountVolumes(job) callable on this class.
    CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override
    {
        // The qualified name runs the base's unmount rather than recursing. The statuses are read
        // only afterwards, because the call writes them into a_volumes.
        CRoError result = KXSnapOSUtilUNIX::unmountVolumes(a_group, a_volumes, a_snaps, a_metaData);
        for (const SMVolumeInfo& volume : a_volumes)
            groupStatuses.push_back(volume.getMountStatus());
        return result;
    }
};

// Asks the kernel's own table, so the answer does not depend on any status the utility recorded.
// The comparison is exact: pass an absolute path without a trailing slash or blanks, since the
// kernel writes a blank as an octal escape.
bool mountedAt(const std::string& a_dir)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device, dir;
    std::string rest;
    // The getline consumes the type, options and numbers, so the next round starts at a device
    // name again.
    while (mounts >> device >> dir && std::getline(mounts, rest))
        if (dir == a_dir)
            return true;
    return false;
}

// Strips the indent and newline the tools print, so "  abc\n" gives "abc". For blank text both
// searches return npos: the first erase empties the string and the second becomes erase(0), which
// is harmless.
std::string trimmed(std::string a_text)
{
    a_text.erase(0, a_text.find_first_not_of(" \n"));
    a_text.erase(a_text.find_last_not_of(" \n") + 1);
    return a_text;
}

} // namespace

TEST(GroupUnmountOnHost, AMountedCopyIsUnmountedThroughTheJobLevelUnmount)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "cp"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    // Declared after the host, so it is destroyed first, while the host it was built on still
    // exists.
    const FrozenExt4Copy snapshot(host);
    ASSERT_TRUE(snapshot.made()) << snapshot.error;
    const std::string& sourceDir = snapshot.sourceDir;

    MemoryConfigStore settings;
    const std::string home = host.mountPoint("home");
    settings.set("Pellam/", "dHOME", home);
    settings.set("Platform", "dLockDirectory", home);
    settings.set("Platform", "dProductionMountDirectory", home);

    SMVolSnapInfo job = copyMountJob(snapshot, host.mountPoint("snap"), 4243);

    WatchedUNIX util;
    util.setVolSnapInfo(&job);
    ASSERT_TRUE(util.mountVolumes(job)) << job.getErrorString();
    // Taken by value, so the later checks keep the folder even if the unmount changes the path on
    // the volume.
    const std::string snapDir = job.findVolume(1)->getMountPath();
    ASSERT_TRUE(mountedAt(snapDir));

    EXPECT_TRUE(util.unmountVolumes(job)) << job.getErrorString();
    // The group call leaves 79 on the volume while the job ends with 63. Checking both shows that
    // the job level sets its own final status after the group call has returned.
    EXPECT_EQ(util.groupStatuses, std::vector<int>{79});
    EXPECT_EQ(job.findVolume(1)->getMountStatus(), 63);
    EXPECT_FALSE(mountedAt(snapDir));
    EXPECT_TRUE(mountedAt(sourceDir));
    EXPECT_EQ(KXSO::LocalStatus().get(KXSO::LocalStatus::ITEM_VOLUME, 1), 0);
    {
        // Reading a file back shows the source is not only listed as mounted but still serves its
        // own contents.
        std::ifstream in(sourceDir + "/before.txt");
        std::string line;
        EXPECT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "written before the snapshot");
    }

    // Released explicitly, so that a failure is reported with its text and the check for leftovers
    // runs after the clean-up.
    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

TEST(GroupUnmountOnHost, TheRecreatedCopyGroupIsRemovedAndTheSourceGroupRefused)
{
    const std::string lacks = loopHostLacks({"lvm", "cp"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("source.img", 64);
    const std::string source = host.attach(image, &error);
    ASSERT_FALSE(source.empty()) << error;

    // The tools keep no backup or archive and write nothing outside the
    // test's folder; they see only this test's devices.
    const std::string system = host.mountPoint("lvm");
    // Writes a filter that accepts the listed devices and rejects the rest; LVM takes the first
    // pattern that matches, so the reject must come last. For /dev/loop1 it gives
    // "a|^/dev/loop1$|", "r|.*|", where the anchors keep /dev/loop10 out.
    auto configure = [&system](const std::vector<std::string>& a_devices) {
        std::ofstream conf(system + "/lvm.conf");
        conf << "backup {\n\tbackup = 0\n\tarchive = 0\n}\ndevices {\n\tfilter = [ ";
        for (const std::string& device : a_devices)
            conf << "\"a|^" << device << "$|\", ";
        // With a devices file in use LVM would ignore the filter, so it is switched off here.
        conf << "\"r|.*|\" ]\n\tuse_devicesfile = 0\n}\n";
    };
    configure({source});
    // Must be set before the first lvm command, or the tools would read the host's configuration.
    // It also outlives the remove guard below, whose vgremove calls need the same filter.
    ScopedEnv lvmSystem({{"LVM_SYSTEM_DIR", system.c_str()}});
    // The process id keeps test runs on the same host from using the same group name.
    const std::string name = "kxunm" + std::to_string(::getpid());
    std::vector<std::string> groups;  // removed on every way out, before the loop devices go
    struct Remove {
        LoopHost& host;
        std::vector<std::string>& groups;
        ~Remove()
        {
            for (const std::string& group : groups)
                host.run({"/sbin/lvm", "vgremove", "-f", group});
        }
    } remove{host, groups};
    ASSERT_TRUE(host.run({"/sbin/lvm", "pvcreate", "-y", source}, &error)) << error;
    ASSERT_TRUE(host.run({"/sbin/lvm", "vgcreate", name, source}, &error)) << error;
    groups.push_back(name);
    ASSERT_TRUE(host.run({"/sbin/lvm", "vgcfgbackup", "-f", host.folder() + "/meta", name}, &error)) << error;
    std::string metadata, sourceUUID;
    ASSERT_TRUE(host.run({"cat", host.folder() + "/meta"}, &error, &metadata)) << error;
    ASSERT_TRUE(host.run({"/sbin/lvm", "vgs", "--noheadings", "-o", "vg_uuid", name}, &error, &sourceUUID)) << error;
    sourceUUID = trimmed(sourceUUID);

    // The snapshot: a copy of the image, a duplicate of the source's PV,
    // recreated as the mount does but left inactive (no device-mapper).
    ASSERT_TRUE(host.run({"cp", "--sparse=always", image, host.folder() + "/copy.img"}, &error)) << error;
    const std::string copy = host.attach(host.folder() + "/copy.img", &error);
    ASSERT_FALSE(copy.empty()) << error;
    // The first filter rejects the copy's device, so it is rewritten before the group is recreated
    // on it.
    configure({source, copy});
    MemoryConfigStore settings;
    settings.set("Platform", "dTempDirectory", host.folder());  // for the metadata files
    const LVM::VG made = lvm2RecreateVG({copy}, metadata, {{sourceUUID, sourceUUID}}, false);
    // Placed in front so the guard removes the copy before the source, and so that begin() at the
    // end of the test is the copy.
    groups.insert(groups.begin(), made.name);

    const std::string home = host.mountPoint("home");
    settings.set("Pellam/", "dHOME", home);
    settings.set("Platform", "dLockDirectory", home);

    // A group whose volume the unmount already finished: only the removal runs.
    auto removal = [&](const std::string& a_guid, std::vector<SMVolumeInfo>& a_volumes) {
        SMMetaDataInfo group;
        group.setMetaDataId(5);
        group.setMetaDataType(2);
        group.setMetaData("<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>" + sourceUUID + "</vguuid><vgmap>[" +
                          sourceUUID + "=" + sourceUUID + "]</vgmap><vgmeta>m</vgmeta>\n");
        // Replaces the previous call's volume, so no status or error carries over from the refused
        // removal to the next one.
        a_volumes.assign(1, SMVolumeInfo());
        a_volumes[0].setSMVolumeId(1);
        a_volumes[0].setMountGUID(a_guid);
        std::vector<SMSnapInfo> snaps(1);
        snaps[0].setSMSnapId(101);
        snaps[0].setSnapDevice(copy);
        std::vector<SMMetaDataInfo> meta;
        KXSnapOSUtilUNIX util;
        util.setJobID(4244);
        return util.unmountVolumes(group, a_volumes, snaps, meta);
    };
    std::unique_ptr<LVM> lvm(LVM::getByVendor("LVM2"));
    ASSERT_TRUE(lvm);

    std::vector<SMVolumeInfo> volumes;
    // A mount GUID has the form name:UUID. This one names the source itself, which the removal
    // must recognise from the vguuid and vgmap of the group record.
    CRoError refused = removal(name + ":" + sourceUUID, volumes);
    EXPECT_TRUE(refused.IsError());
    EXPECT_NE(refused.AsString(eErrorOutputMessage).find("is the source VG"), std::string::npos)
        << refused.AsString();
    EXPECT_EQ(volumes[0].getMountStatus(), 66);
    EXPECT_EQ(lvm->getVGByName(name).uuid, sourceUUID);

    CRoError removed = removal(made.name + ":" + made.uuid, volumes);
    EXPECT_FALSE(removed.IsError()) << removed.AsString();
    EXPECT_EQ(volumes[0].getMountStatus(), 79);
    EXPECT_TRUE(lvm->getVGByName(made.name).uuid.empty());
    EXPECT_EQ(lvm->getVGByName(name).uuid, sourceUUID);
    // Dropped from the guard's list only once it is really gone; if the removal failed, the guard
    // still cleans it up.
    if (lvm->getVGByName(made.name).uuid.empty())
        groups.erase(groups.begin());
}
