#include "platform/paths/Acl.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/identity/LocalAccount.h"

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr size_t kMaxEntries = 128;

constexpr unsigned kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;

// One entry of the kernel's little-endian form of an ACL, whatever the
// host's byte order.
struct AclEntry {
    unsigned tag, perm, id;
};

AclEntry entryAt(const unsigned char* a_acl, size_t a_at)
{
    auto field = [&](size_t a_from, int a_bytes) {
        unsigned value = 0;
        for (int i = a_bytes - 1; i >= 0; --i)
            value = (value << 8) | a_acl[a_from + static_cast<size_t>(i)];
        return value;
    };
    return {field(a_at, 2), field(a_at + 2, 2), field(a_at + 4, 4)};
}

bool namesAnother(const unsigned char* a_acl, size_t a_size, gid_t a_group, unsigned a_perms)
{
    for (size_t at = 4; at + 8 <= a_size; at += 8) {
        const AclEntry entry = entryAt(a_acl, at);
        const unsigned tag = entry.tag, perm = entry.perm, id = entry.id;
        const bool otherUser = tag == kUser && id != 0 && id != ::geteuid();
        const bool otherGroup = tag == kGroup && id != 0 && id != a_group;
        if ((otherUser || otherGroup) && (perm & a_perms))
            return true;
    }
    return false;
}

// Reads the access ACL of the object a_fd holds (any descriptor) into
// a_acl: its size, or -1 with errno.
ssize_t readAcl(int a_fd, unsigned char* a_acl, size_t a_room)
{
    ssize_t size = ::fgetxattr(a_fd, kAccessAcl, a_acl, a_room);
    if (size >= 0 || errno != EBADF)
        return size;
    // An O_PATH descriptor: a folder's is opened for reading, which needs
    // no /proc; anything else goes through its name in /proc.
    const int folder = ::openat(a_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        size = ::fgetxattr(folder, kAccessAcl, a_acl, a_room);
        const int error = errno;
        ::close(folder);
        errno = error;
        return size;
    }
    return ::getxattr(("/proc/self/fd/" + std::to_string(a_fd)).c_str(), kAccessAcl, a_acl, a_room);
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
    return judged(a_status, a_group, a_perms,
                  [&](unsigned char* a_acl, size_t a_room) { return readAcl(a_fd, a_acl, a_room); });
}

bool aclLetsUser(int a_fd, const struct stat& a_status, uid_t a_user, unsigned a_perms)
{
    auto grants = [&](unsigned a_granted) { return (a_granted & a_perms) == a_perms; };
    if (a_status.st_uid == a_user)
        return grants(a_status.st_mode >> 6);
    // A membership the account database cannot tell is taken either way,
    // as an ACL that cannot be read is.
    auto byMode = [&] {
        const Membership member = groupMembership(a_user, a_status.st_gid);
        return (member != Membership::kNotMember && grants(a_status.st_mode >> 3)) ||
               (member != Membership::kMember && grants(a_status.st_mode));
    };
    // The kernel reads no ACL where its mask, the mode's group bits, is
    // empty: the mode alone decides, and a named user gets others' bits.
    if (!(a_status.st_mode & S_IRWXG))
        return byMode();
    unsigned char acl[4 + 8 * kMaxEntries];
    const ssize_t size = readAcl(a_fd, acl, sizeof(acl));
    if (size < 0)
        return (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) || byMode();
    // A named entry of the user's comes first, then its groups (any that
    // grants them), then others; the mask bounds all but the owner and others.
    unsigned mask = 07, other = a_status.st_mode & 07;
    int named = -1;
    for (size_t at = 4; at + 8 <= static_cast<size_t>(size); at += 8) {
        const AclEntry entry = entryAt(acl, at);
        if (entry.tag == kUser && entry.id == a_user)
            named = static_cast<int>(entry.perm);
        else if (entry.tag == kMask)
            mask = entry.perm;
        else if (entry.tag == kOther)
            other = entry.perm;
    }
    if (named >= 0)
        return grants(static_cast<unsigned>(named) & mask);
    bool member = false;
    for (size_t at = 4; at + 8 <= static_cast<size_t>(size); at += 8) {
        const AclEntry entry = entryAt(acl, at);
        if (entry.tag != kGroupObject && entry.tag != kGroup)
            continue;
        const Membership in = groupMembership(a_user, entry.tag == kGroup ? entry.id : a_status.st_gid);
        if (in != Membership::kNotMember && grants(entry.perm & mask))
            return true;
        member = member || in == Membership::kMember;
    }
    return !member && grants(other);
}
