#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "AclGrant.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "platform/paths/StateFile.h"

namespace {

// The child's answers besides 0 (refused for its ACL) and 1 (accepted).
constexpr int kNoNamespace = 3, kNotPrivate = 4, kProcStays = 5, kNoFolder = 6;

} // namespace

// An ACL that cannot be read counts as one that lets others write: without
// /proc (a container, a chroot) a folder held by an O_PATH descriptor still
// has its ACL read, and one naming another writer is refused. It hides /proc
// in a mount namespace of its own, which the unit tier's read-only step
// forbids (it drops the right to mount), so it runs with the host tests.
TEST(StateFile, AFolderWhoseAclLetsAnotherUserWriteIsRefusedWithoutProc)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hide /proc in a mount namespace of its own";
    TempDir dir;
    const std::string folder = dir.file("s");
    ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
    if (!grantByAcl(folder, anotherUserId(), 7))
        GTEST_SKIP() << "the temporary folder's file system takes no ACL";
    const int answer = runWithin(10, [&] {
        if (::unshare(CLONE_NEWNS) != 0)
            return kNoNamespace;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return kNotPrivate;
        if (::umount2("/proc", MNT_DETACH) != 0)
            return kProcStays;
        const int fd = ::open(folder.c_str(), O_PATH | O_CLOEXEC);
        struct stat status;
        if (fd < 0 || ::fstat(fd, &status) != 0)
            return kNoFolder;
        const std::string refusal = stateFolderRefusal(fd, status);
        ::close(fd);
        return refusal.find("ACL") != std::string::npos ? 0 : 1;
    });
    if (answer == kNoNamespace)
        GTEST_SKIP() << "this process may not make a mount namespace (unshare(CLONE_NEWNS) refused: "
                        "a container or sandbox without CAP_SYS_ADMIN)";
    if (answer == kNotPrivate)
        GTEST_SKIP() << "the mounts of a new mount namespace cannot be made private here";
    if (answer == kProcStays)
        GTEST_SKIP() << "/proc cannot be unmounted in a mount namespace of our own here";
    EXPECT_EQ(answer, 0) << (answer == kNoFolder ? "the folder could not be opened" : "no ACL refusal");
}
