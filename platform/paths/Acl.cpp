#include "platform/paths/Acl.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr size_t kMaxEntries = 128;

// Reads the kernel's little-endian form of the ACL, whatever the host's byte order.
bool namesAnother(const unsigned char* a_acl, size_t a_size, gid_t a_group, unsigned a_perms)
{
    auto field = [&](size_t a_at, int a_bytes) {
        unsigned value = 0;
        for (int i = a_bytes - 1; i >= 0; --i)
            value = (value << 8) | a_acl[a_at + static_cast<size_t>(i)];
        return value;
    };
    for (size_t at = 4; at + 8 <= a_size; at += 8) {
        const unsigned tag = field(at, 2), perm = field(at + 2, 2), id = field(at + 4, 4);
        const bool otherUser = tag == 0x02 && id != 0 && id != ::geteuid();
        const bool otherGroup = tag == 0x08 && id != 0 && id != a_group;
        if ((otherUser || otherGroup) && (perm & a_perms))
            return true;
    }
    return false;
}

template <class Read>
bool judged(const struct stat& a_status, gid_t a_group, unsigned a_perms, Read a_read)
{
    if (!((a_status.st_mode >> 3) & a_perms))  // the mask grants none of them
        return false;
    unsigned char acl[4 + 8 * kMaxEntries];
    const ssize_t size = a_read(acl, sizeof(acl));
    if (size < 0)  // none there, or none possible; any other failure is refused unread
        return errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP;
    return namesAnother(acl, static_cast<size_t>(size), a_group, a_perms);
}

} // namespace

bool aclLetsOthersWrite(const std::string& a_path, const struct stat& a_status, gid_t a_group)
{
    return judged(a_status, a_group, 02, [&](unsigned char* a_acl, size_t a_room) {
        return ::getxattr(a_path.c_str(), kAccessAcl, a_acl, a_room);
    });
}

bool aclLetsOthersWrite(int a_fd, const struct stat& a_status, gid_t a_group)
{
    return aclLetsOthers(a_fd, a_status, a_group, 02);
}

bool aclLetsOthers(int a_fd, const struct stat& a_status, gid_t a_group, unsigned a_perms)
{
    return judged(a_status, a_group, a_perms, [&](unsigned char* a_acl, size_t a_room) {
        ssize_t size = ::fgetxattr(a_fd, kAccessAcl, a_acl, a_room);
        if (size >= 0 || errno != EBADF)
            return size;
        // An O_PATH descriptor: a folder's is opened for reading, which
        // needs no /proc; anything else goes through its name in /proc.
        const int folder = ::openat(a_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            size = ::fgetxattr(folder, kAccessAcl, a_acl, a_room);
            const int error = errno;
            ::close(folder);
            errno = error;
            return size;
        }
        return ::getxattr(("/proc/self/fd/" + std::to_string(a_fd)).c_str(), kAccessAcl, a_acl, a_room);
    });
}
