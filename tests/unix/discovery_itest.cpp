/*
 * Runs volume discovery against real block devices, made from image files attached as loop
 * devices. One test mounts an ext4 image and checks what discovery writes into a snapshot job; the
 * other makes an LVM volume group and looks it up through the LVM module. Both skip when the host
 * lacks what they need. Both end by releasing the loop host and checking that nothing is left
 * over, so whatever uses a device must be gone by then.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "KXSnapOSUtilUNIX.h"
#include "LVM.h"
#include "LoopHost.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "ScopedEnv.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/mounts/KxMntTab.h"

namespace {

// The options /proc/mounts shows for the folder; "" when it is not mounted.
std::string kernelOptions(const std::string& a_dir)
{
    std::vector<KxMntEntry> entries;
    std::ifstream in("/proc/mounts");
    parseMountTable(in, entries);
    // Overwritten by each match, so of several mounts stacked on one folder the one listed last
    // counts.
    std::string options;
    for (const KxMntEntry& entry : entries)
        if (entry.dir == a_dir)
            options = entry.options;
    return options;
}

TEST(DiscoveryOnHost, AMountedExt4LoopImageIsAPlainDevice)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("data.img", 64);
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", image}, &error)) << error;
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string dir = host.mountPoint("data");
    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "rw", "ext4", 0));

    SMVolSnapInfo job;
    job.setJobId(38);
    SMVolumeInfo volume;
    volume.setSourcePath(dir);
    // The id ties the steps together: discovery fills in the job in place, and the results are
    // looked up under this id.
    const int id = job.addVolume(volume, true);
    KXSnapOSUtilUNIX util;
    ASSERT_TRUE(util.discoverVolumeDetails(job)) << job.getErrorString();

    const SMVolumeInfo& found = *job.findVolume(id);
    EXPECT_EQ(found.getSourceDevice(), device);
    // The file system type, a colon, then the kernel's own option text, for example
    // "ext4:rw,relatime". It is read from the host because the kernel adds options that the mount
    // call did not name.
    EXPECT_EQ(found.getMountOptions(), "ext4:" + kernelOptions(dir));
    // A plain device has no identifier of its own here, so its path stands in for one.
    EXPECT_EQ(found.getSourceGUID(), device);
    std::string size;
    EXPECT_TRUE(job.getMetaData(1, id, 47, size));
    // Only the presence of the separator is pinned, not the text around it.
    EXPECT_NE(size.find('|'), std::string::npos) << size;
    // Has to hold before the first entry is dereferenced below.
    ASSERT_EQ(job.numOfSnap(), 1);
    EXPECT_EQ(job.snapListBegin()->getSnapSourceDevice(), device);
    for (auto it = std::as_const(job).metaDataListBegin(); it != std::as_const(job).metaDataListEnd(); ++it)
        EXPECT_NE(it->getMetaDataType(), 2) << it->getMetaData();

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

// A volume group the test makes on one of its loop devices, removed again
// on every way out. The tools keep no backup or archive of it, and what
// else they would write goes to the test's folder (LVM_SYSTEM_DIR).
class TestGroup {
public:
    // The process id in the name keeps groups of simultaneous runs apart. The host is held by
    // reference and must outlive this object.
    TestGroup(LoopHost& a_host, std::string a_device)
        : m_host(a_host), m_device(std::move(a_device)), m_name("kxsnaptest" + std::to_string(::getpid()))
    {
    }
    ~TestGroup()
    {
        // The group goes before the physical volume it is built on. A group that was never made is
        // skipped, while pvremove runs in either case, as pvcreate may have succeeded before
        // vgcreate failed.
        if (m_made)
            m_host.run({"lvm", "vgremove", "-f", kConfig, m_name});
        m_host.run({"lvm", "pvremove", "-ff", "-y", kConfig, m_device});
    }
    bool make(std::string& a_error)
    {
        if (!m_host.run({"lvm", "pvcreate", "-y", kConfig, m_device}, &a_error))
            return false;
        // Remembered for the destructor, which runs vgremove only if this succeeded.
        m_made = m_host.run({"lvm", "vgcreate", kConfig, m_name, m_device}, &a_error);
        return m_made;
    }
    std::string uuid()
    {
        std::string out;
        m_host.run({"lvm", "vgs", "--noheadings", "-o", "vg_uuid", kConfig, m_name}, nullptr, &out);
        const size_t first = out.find_first_not_of(" \t\n");
        // lvm pads its columns, so the blanks are trimmed: in "  abc-123\n" the first character
        // kept is at 2 and the last at 8, giving 8 - 2 + 1 = 7 characters. Blank output gives "".
        return first == std::string::npos ? "" : out.substr(first, out.find_last_not_of(" \t\n") - first + 1);
    }
    const std::string& name() const { return m_name; }

private:
    // One argument holding two settings, passed to each lvm command here.
    static constexpr const char* kConfig = "--config=backup/backup=0 backup/archive=0";
    LoopHost& m_host;
    std::string m_device;
    std::string m_name;
    bool m_made = false;
};

TEST(DiscoveryOnHost, TheVolumeManagerModuleFindsAGroupTheTestMade)
{
    const std::string lacks = loopHostLacks({"lvm"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    MemoryConfigStore settings;  // the metadata files go to the test's folder
    settings.set("Platform", "dTempDirectory", host.folder());
    std::string error;
    const std::string image = host.image("pv.img", 32);
    ASSERT_FALSE(image.empty());
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string system = host.mountPoint("lvm");
    {
        // The block closes the stream, so the configuration is on disk before the first lvm
        // command runs.
        std::ofstream conf(system + "/lvm.conf");
        conf << "backup {\n\tbackup = 0\n\tarchive = 0\n}\n";
    }
    // Outlives the group below, so the commands that remove it still run with this folder.
    ScopedEnv lvmSystem({{"LVM_SYSTEM_DIR", system.c_str()}});
    {
        // The inner block ends the group while its loop device is still attached; the release
        // after it would otherwise find the device in use.
        TestGroup group(host, device);
        ASSERT_TRUE(group.make(error)) << error;
        const std::string uuid = group.uuid();
        ASSERT_FALSE(uuid.empty());

        bool listed = false;
        // The host may have physical volumes of its own, so the list is searched for ours and its
        // length is not checked.
        for (const LVM::DeviceVGInfo& pv : LVM::getAllPVList())
            listed |= pv.device == device && pv.vg_name == group.name() && pv.vg_uuid == uuid;
        EXPECT_TRUE(listed);

        std::unique_ptr<LVM> lvm(LVM::getByVendor("LVM2"));
        ASSERT_TRUE(lvm);
        LVM::VG vg = lvm->getVGByUUID(uuid);
        EXPECT_EQ(vg.name, group.name());
        EXPECT_EQ(vg.uuid, uuid);
        ASSERT_EQ(vg.pv_map.size(), 1u);
        EXPECT_EQ(vg.pv_map.begin()->second.device, device);
        EXPECT_TRUE(vg.lv_map.empty());
        // The metadata text must lead back to the same group when it is parsed by itself.
        EXPECT_EQ(lvm->getVGFromMetadata(vg.metadata).uuid, uuid);
        // The device holds a physical volume, not a logical one, so this look-up has to come back
        // empty.
        EXPECT_FALSE(LVM::getByLVDevice(device));
    }
    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

} // namespace
