#pragma once

#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

// An ACL in the kernel's little-endian form: the owner has all rights, the
// named user a_user a_perm, the owning group read and search, the mask
// all, others nothing.
inline std::string aclGranting(uid_t a_user, unsigned a_perm)
{
    std::string acl;
    auto put = [&](unsigned a_value, int a_bytes) {
        for (int i = 0; i < a_bytes; ++i)
            acl += static_cast<char>((a_value >> (8 * i)) & 0xff);
    };
    auto entry = [&](unsigned a_tag, unsigned a_perms, unsigned a_id) {
        put(a_tag, 2);
        put(a_perms, 2);
        put(a_id, 4);
    };
    put(2, 4);                    // version
    entry(0x01, 7, 0xffffffff);   // owner
    entry(0x02, a_perm, a_user);  // the named user
    entry(0x04, 5, 0xffffffff);   // owning group
    entry(0x10, 7, 0xffffffff);   // mask
    entry(0x20, 0, 0xffffffff);   // others
    return acl;
}

// Gives a_path such an access ACL; the mode then shows 0770 (the group
// bits show the mask). False where the file system takes no ACL.
inline bool grantByAcl(const std::string& a_path, uid_t a_user, unsigned a_perm)
{
    const std::string acl = aclGranting(a_user, a_perm);
    return ::setxattr(a_path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

// Gives the folder a_path such a default ACL, which every file made in it
// takes, bounded by the mode it is made with (the umask then counts for
// nothing). False where the file system takes no ACL.
inline bool grantNewFilesByAcl(const std::string& a_path, uid_t a_user, unsigned a_perm)
{
    const std::string acl = aclGranting(a_user, a_perm);
    return ::setxattr(a_path.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
}

// A user id that is not this process's, for the named entry.
inline uid_t anotherUserId() { return ::geteuid() == 65534 ? 65533 : 65534; }
