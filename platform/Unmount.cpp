/*
 * Unmounts the file system a path walk ended on, once the walked name is seen to lead to the same
 * object still; unmounter() hands out this host version unless a ScopedUnmounter has put another
 * in the atomic pointer.
 */
#include "platform/Unmount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

class HostUnmounter : public Unmounter {
public:
    int unmount(WalkedPath& a_walked) override
    {
        a_walked.object = WalkFd();
        // A slash in the name would make the kernel look up more than one part below the folder.
        if (!a_walked.folder || a_walked.name.empty() || a_walked.name.find('/') != std::string::npos)
            return EINVAL;
        struct stat now;
        if (::fstatat(a_walked.folder.get(), a_walked.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        // Inode numbers are unique only within one device, so both must match.
        if (now.st_dev != a_walked.status.st_dev || now.st_ino != a_walked.status.st_ino)
            return ESTALE;
        // The folder's descriptor stands for the folder walked; only the
        // last part is looked up, and a link there is not followed.
        const std::string at = "/proc/self/fd/" + std::to_string(a_walked.folder.get()) + "/" + a_walked.name;
        return ::umount2(at.c_str(), UMOUNT_NOFOLLOW) == 0 ? 0 : errno;
    }
};

std::atomic<Unmounter*> g_current{nullptr};

} // namespace

Unmounter& unmounter()
{
    static HostUnmounter host;
    Unmounter* current = g_current.load();
    return current ? *current : host;
}

// Holds only pointers: a_unmounter must outlive the scope, and nested scopes must end in reverse
// order, or an ended one is put back.
ScopedUnmounter::ScopedUnmounter(Unmounter& a_unmounter) : m_previous(g_current.exchange(&a_unmounter)) {}

ScopedUnmounter::~ScopedUnmounter() { g_current.store(m_previous); }
