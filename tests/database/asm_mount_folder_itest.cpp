// A default mount folder that something is still mounted on is never
// removed: a tmpfs of our own is mounted on one, and unmounted on every way out.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "CRoPath.h"
#include "CaptureLog.h"
#include "KXSOASM.h"
#include "KXSnapOSUtil.h"
#include "MemoryConfigStore.h"
#include "SMVolumeInfo.h"
#include "TempDir.h"

namespace {

// Unmounts what the test mounted, also when an assertion failed.
class MountGuard {
public:
    explicit MountGuard(std::string a_path) : m_path(std::move(a_path)) {}
    ~MountGuard()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool mount()
    {
        m_mounted = ::mount("kxsnap-asm-test", m_path.c_str(), "tmpfs", 0, "size=1m") == 0;
        return m_mounted;
    }

private:
    std::string m_path;
    bool m_mounted = false;
};

} // namespace

TEST(ASMMountFolderHost, AFolderThatIsStillAMountPointIsKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a tmpfs";
    TempDir root;
    MemoryConfigStore config;
    config.set("Platform", "dProductionMountDirectory", root.path());
    SMVolumeInfo volume;
    volume.setSMVolumeId(3);
    const std::string folder = KXSOASM::GetAndCreateDefaultMountPath(volume, false, 77);
    MountGuard guard(folder);
    if (!guard.mount())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    volume.setMountPath(folder);

    CaptureLog log(2);
    KXSOASM::RemoveMountPathContents(volume, 77);
    EXPECT_TRUE(CRoPath::IsMountPoint(folder.c_str()));
    EXPECT_TRUE(log.contains("is still a mount point; kept"));
}
