#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Whether the access ACL of an object lets a user other than root or this
// process's effective user, or a group other than root's and a_group, write
// it. Its named entries are bounded by the mask, which the group write bit
// of a_status shows. An ACL that cannot be read, or with more entries than
// any host sets, counts as letting others write. a_status is the object's own.
bool aclLetsOthersWrite(const std::string& a_path, const struct stat& a_status, gid_t a_group = 0);
// The same for the object a_fd holds open (O_PATH descriptors too).
bool aclLetsOthersWrite(int a_fd, const struct stat& a_status, gid_t a_group = 0);
// The same for any of the rights a_perms (04 read, 02 write, 01 search),
// for the object a_fd holds open.
bool aclLetsOthers(int a_fd, const struct stat& a_status, gid_t a_group, unsigned a_perms);
// Whether the user a_user (not root) may have all of the rights a_perms of
// the object a_fd holds (any descriptor; a_status its status), as the
// kernel weighs its mode, its groups (groupMembership) and its access ACL
// (not read where the mode's group bits, its mask, are empty: the mode
// alone decides there).
// An ACL that cannot be read, or with more entries than any host sets, and
// a membership the account database cannot tell, count as letting it.
bool aclLetsUser(int a_fd, const struct stat& a_status, uid_t a_user, unsigned a_perms);
