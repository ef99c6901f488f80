#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "KXSnapOSUtilUNIX.h"
#include "LocalStatus.h"
#include "LoopHost.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"

namespace {

// The file system at a_dir frozen for the object's lifetime.
class Frozen {
public:
    explicit Frozen(const std::string& a_dir) : m_fd(::open(a_dir.c_str(), O_RDONLY | O_DIRECTORY))
    {
        m_frozen = m_fd >= 0 && ::ioctl(m_fd, FIFREEZE, 0) == 0;
    }
    ~Frozen()
    {
        if (m_frozen)
            ::ioctl(m_fd, FITHAW, 0);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool frozen() const { return m_frozen; }

private:
    int m_fd;
    bool m_frozen = false;
};

} // namespace

TEST(GroupMountOnHost, ACopyOfAnExt4VolumeMountsThroughTheJobLevelMount)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "cp"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("source.img", 64);
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", image}, &error)) << error;
    const std::string source = host.attach(image, &error);
    ASSERT_FALSE(source.empty()) << error;
    const std::string sourceDir = host.mountPoint("source");
    ASSERT_TRUE(host.run({"mount", "-t", "ext4", source, sourceDir}, &error)) << error;
    { std::ofstream(sourceDir + "/before.txt") << "written before the snapshot\n"; }
    ASSERT_TRUE(host.run({"sync"}, &error)) << error;
    {
        Frozen frozen(sourceDir);
        ASSERT_TRUE(frozen.frozen());
        ASSERT_TRUE(host.run({"cp", "--sparse=always", image, host.folder() + "/snap.img"}, &error)) << error;
    }
    const std::string copy = host.attach(host.folder() + "/snap.img", &error);
    ASSERT_FALSE(copy.empty()) << error;

    MemoryConfigStore settings;
    const std::string home = host.mountPoint("home");
    settings.set("Pellam/", "dHOME", home);
    settings.set("Platform", "dLockDirectory", home);

    SMVolSnapInfo job;
    job.setJobId(4242);
    SMVolumeInfo volume;
    volume.setSMVolumeId(1);
    volume.setSourcePath(sourceDir);
    volume.setMountPath(host.mountPoint("snap"));
    volume.setMountOptions("ext4:rw");
    volume.setMountStatus(40);
    job.addVolume(volume, false);
    SMSnapInfo snap;
    snap.setSMSnapId(101);
    snap.setSnapStatus(12);
    snap.setSnapDevice(copy);
    job.addSnap(snap, false);
    SMVolSnapMapInfo map;
    map.setSMVolumeId(1);
    map.setSMSnapId(101);
    job.addVolSnapMap(map, true);

    KXSnapOSUtilUNIX util;
    util.setVolSnapInfo(&job);
    EXPECT_TRUE(util.mountVolumes(job)) << job.getErrorString();
    const SMVolumeInfo* mounted = job.findVolume(1);
    ASSERT_NE(mounted, nullptr);
    EXPECT_EQ(mounted->getMountStatus(), 59);
    EXPECT_EQ(mounted->getMountDevice(), copy);
    EXPECT_EQ(KXSO::LocalStatus().get(KXSO::LocalStatus::ITEM_VOLUME, 1), 9);
    {
        std::ifstream in(mounted->getMountPath() + "/before.txt");
        std::string line;
        EXPECT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "written before the snapshot");
    }

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}
