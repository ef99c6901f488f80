#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "CRoPath.h"
#include "HandlerTestSupport.h"
#include "LoopHost.h"
#include "SMVolumeInfo.h"
#include "TempDir.h"

namespace {

// A tmpfs of the test's own, unmounted on every way out.
class OwnTmpfs {
public:
    explicit OwnTmpfs(const std::string& a_path) : m_path(a_path)
    {
        std::filesystem::create_directories(a_path);
        m_mounted = ::geteuid() == 0 && ::mount(kSource, a_path.c_str(), "tmpfs", 0, "size=1m") == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~OwnTmpfs()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    OwnTmpfs(const OwnTmpfs&) = delete;
    OwnTmpfs& operator=(const OwnTmpfs&) = delete;
    bool mounted() const { return m_mounted; }
    std::string why() const { return ::geteuid() != 0 ? "needs root" : std::strerror(m_error); }

    static constexpr const char* kSource = "kxsnap-own-tmpfs";

private:
    std::string m_path;
    bool m_mounted = false;
    int m_error = 0;
};

// A user's mount path that is a file system of its own: once the snapshot
// left it, the folder is kept and counts as removed; while the snapshot's
// device is still the top mount there, the unmount fails as before.
TEST_F(HandlerTest, AMountPathThatIsAFileSystemOfItsOwnIsKeptOnceTheSnapshotLeft)
{
    // Mounted in a namespace of the test's own: in the host's, a namespace
    // that another test, run or user makes meanwhile would copy the tmpfs
    // (a user's locks it there, and the folder could not be removed), and
    // a pass reading the host's namespaces would meet the mount changing.
    if (::geteuid() == 0) {
        const std::string lacks = ownMountNamespaceLacks();
        if (!lacks.empty())
            GTEST_SKIP() << "needs a mount namespace of its own (" << lacks << ")";
    }
    TempDir dir;
    const std::string path = dir.path() + "/own";
    OwnTmpfs tmpfs(path);
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.why();

    struct Case {
        const char* device;
        bool removed;
    };
    const Case kCases[] = {
        {"/dev/kxsnap-snapshot", true},  // the snapshot left: the user's tmpfs is on top
        {OwnTmpfs::kSource, false},      // the snapshot's device is still mounted there
        {"", false},                     // no device on the record: any mount point fails
    };
    for (const Case& c : kCases) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(1);
        volume.setMountPath(path);
        volume.setMountDevice(c.device);
        EXPECT_EQ(m_handler->removeMountPathFolder(volume), c.removed) << c.device;
        EXPECT_TRUE(CRoPath::IsMountPoint(path.c_str())) << c.device;
        EXPECT_EQ(volume.getMountPath().empty(), c.removed) << c.device;
        if (!c.removed) {
            EXPECT_EQ(m_handler->getErrCode(), 60417) << c.device;
        }
    }
}

} // namespace
