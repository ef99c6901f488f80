#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/paths/TrustedCode.h"

// A program the library would run, placed as another local user could have
// placed it, inside a test's own temporary folder. The user "nobody" and its
// group play the other user; making their files needs root.
enum class Placement {
    Trusted,                // root's 0755 file in a root-owned 0755 folder
    OtherUsersFile,         // nobody's 0755 file in a root-owned folder (a database user's own tool)
    OtherUsersInSticky,     // nobody's 0777 file in a root-owned 1777 folder
    GroupWritable,          // root:nogroup 0775 file in a root:nogroup 0775 folder
    OtherUsersFolderAbove,  // root's file and folder, inside a folder of nobody's
};

struct PlacementCase {
    Placement where;
    const char* what;
    bool runs;
};

inline const PlacementCase kPlacements[] = {
    {Placement::Trusted, "root's file in root's 0755 folder", true},
    {Placement::OtherUsersFile, "another user's file", false},
    {Placement::OtherUsersInSticky, "another user's 0777 file in a sticky folder", false},
    {Placement::GroupWritable, "file and folder writable by a group not root's", false},
    {Placement::OtherUsersFolderAbove, "a folder higher up of another user's", false},
};

// Why the placements cannot be made on this host; "" when they can.
inline std::string placementSkipReason()
{
    if (::geteuid() != 0)
        return "needs root to make files of another user";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0 || nobody->pw_gid == 0)
        return "no unprivileged user 'nobody' on this host";
    // A trusted program must be able to live in the temporary folder.
    TempDir probe;
    const std::string file = probe.file("probe");
    std::ofstream(file) << "";
    std::string why, real;
    if (!isTrustedCodePath(file, why, real))
        return "the temporary folder fails the trust rule: " + why;
    return "";
}

// a_name placed as a_where says under a_root, holding a_text; its path.
inline std::string placeProgram(const TempDir& a_root, Placement a_where, const std::string& a_name,
                                const std::string& a_text = "#!/bin/sh\n")
{
    const struct passwd* nobody = ::getpwnam("nobody");
    const uid_t other = nobody ? nobody->pw_uid : 65534;
    const gid_t otherGroup = nobody ? nobody->pw_gid : 65534;
    auto folder = [](const std::string& a_path, uid_t a_owner, gid_t a_group, mode_t a_mode) {
        std::filesystem::create_directories(a_path);
        (void)::chown(a_path.c_str(), a_owner, a_group);
        (void)::chmod(a_path.c_str(), a_mode);
    };
    std::string dir;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0755;
    switch (a_where) {
    case Placement::Trusted:
        dir = a_root.file("trusted");
        folder(dir, 0, 0, 0755);
        break;
    case Placement::OtherUsersFile:
        dir = a_root.file("database");
        folder(dir, 0, 0, 0755);
        owner = other;
        group = otherGroup;
        break;
    case Placement::OtherUsersInSticky:
        dir = a_root.file("sticky");
        folder(dir, 0, 0, 01777);
        owner = other;
        group = otherGroup;
        mode = 0777;
        break;
    case Placement::GroupWritable:
        dir = a_root.file("group");
        folder(dir, 0, otherGroup, 0775);
        group = otherGroup;
        mode = 0775;
        break;
    case Placement::OtherUsersFolderAbove:
        folder(a_root.file("theirs"), other, otherGroup, 0755);
        dir = a_root.file("theirs/mine");
        folder(dir, 0, 0, 0755);
        break;
    }
    const std::string path = dir + "/" + a_name;
    std::ofstream(path, std::ios::trunc) << a_text;
    (void)::chown(path.c_str(), owner, group);
    (void)::chmod(path.c_str(), mode);
    return path;
}
