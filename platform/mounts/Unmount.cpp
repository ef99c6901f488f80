#include "platform/mounts/Unmount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

class HostUnmounter : public Unmounter {
public:
    int unmount(WalkedPath& a_walked) override
    {
        a_walked.object = WalkFd();
        if (!a_walked.folder || a_walked.name.empty() || a_walked.name.find('/') != std::string::npos)
            return EINVAL;
        struct stat now;
        if (::fstatat(a_walked.folder.get(), a_walked.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (now.st_dev != a_walked.status.st_dev || now.st_ino != a_walked.status.st_ino)
            return ESTALE;
        // The folder's descriptor stands for the folder walked; only the
        // last part is looked up, and a link there is not followed.
        const std::string at = "/proc/self/fd/" + std::to_string(a_walked.folder.get()) + "/" + a_walked.name;
        return ::umount2(at.c_str(), UMOUNT_NOFOLLOW) == 0 ? 0 : errno;
    }
};

std::atomic<Unmounter*> g_current{nullptr};

class HostExclusiveOpener : public ExclusiveOpener {
public:
    int openExclusive(const std::string& a_device) override
    {
        WalkedPath walked;
        std::string why;
        if (const int refused = walkPath(a_device, PathWalkOptions(), walked, why))
            return refused;
        // Opening a FIFO would wait, and closing some character devices (a
        // tape) acts on them: only a block device is opened, and without
        // waiting, in case the name changed since the walk looked.
        if (!S_ISBLK(walked.status.st_mode))
            return ENOTBLK;
        const int fd = openWalked(walked, O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    }
};

std::atomic<ExclusiveOpener*> g_currentOpener{nullptr};

} // namespace

Unmounter& unmounter()
{
    static HostUnmounter host;
    Unmounter* current = g_current.load();
    return current ? *current : host;
}

ScopedUnmounter::ScopedUnmounter(Unmounter& a_unmounter) : m_previous(g_current.exchange(&a_unmounter)) {}

ScopedUnmounter::~ScopedUnmounter() { g_current.store(m_previous); }

ExclusiveOpener& exclusiveOpener()
{
    static HostExclusiveOpener host;
    ExclusiveOpener* current = g_currentOpener.load();
    return current ? *current : host;
}

ScopedExclusiveOpener::ScopedExclusiveOpener(ExclusiveOpener& a_opener)
    : m_previous(g_currentOpener.exchange(&a_opener))
{
}

ScopedExclusiveOpener::~ScopedExclusiveOpener() { g_currentOpener.store(m_previous); }
