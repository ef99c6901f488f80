#pragma once
// The kernel's mount and namespace calls that older headers (Debian 12's)
// lack: open_tree and move_mount (Linux 5.2), statmount and listmount (6.8,
// with a namespace id from 6.11), and the ioctls of a mount namespace's nsfs
// descriptor: its id (6.11), the kernel's list of namespaces and their counts
// (6.12).

#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cstdint>

// Calls added since Linux 5.1 have one number on every architecture but
// alpha.
#ifdef SYS_open_tree
constexpr long kOpenTreeCall = SYS_open_tree, kMoveMountCall = SYS_move_mount;
#else
constexpr long kOpenTreeCall = 428, kMoveMountCall = 429;
#endif
#ifdef SYS_statmount
constexpr long kStatMountCall = SYS_statmount, kListMountCall = SYS_listmount;
#else
constexpr long kStatMountCall = 457, kListMountCall = 458;
#endif

constexpr unsigned kOpenTreeClone = 1;            // OPEN_TREE_CLONE
constexpr unsigned kAtRecursive = 0x8000;         // AT_RECURSIVE
constexpr unsigned kMoveMountEmptyPath = 4;       // MOVE_MOUNT_F_EMPTY_PATH
constexpr unsigned kMoveMountToEmptyPath = 0x40;  // MOVE_MOUNT_T_EMPTY_PATH

struct MountIdRequest {  // struct mnt_id_req with the namespace id
    uint32_t size;
    uint32_t spare;
    uint64_t mnt_id;
    uint64_t param;
    uint64_t mnt_ns_id;
};
constexpr uint64_t kListFromRoot = ~uint64_t(0);  // LSMT_ROOT
constexpr unsigned kListReverse = 1;               // LISTMOUNT_REVERSE, Linux 6.14

struct StatMountHead {  // struct statmount up to its strings
    uint32_t size;
    uint32_t mnt_opts;
    uint64_t mask;
    uint32_t sb_dev_major;
    uint32_t sb_dev_minor;
    uint64_t sb_magic;
    uint32_t sb_flags;
    uint32_t fs_type;
    uint64_t mnt_id;
    uint64_t mnt_parent_id;
    uint32_t mnt_id_old;
    uint32_t mnt_parent_id_old;
    uint64_t mnt_attr;
    uint64_t mnt_propagation;
    uint64_t mnt_peer_group;
    uint64_t mnt_master;
    uint64_t propagate_from;
    uint32_t mnt_root;
    uint32_t mnt_point;
    uint64_t spare[50];
};
static_assert(sizeof(StatMountHead) == 512, "the strings of struct statmount begin at 512");
// What a statmount asks for (STATMOUNT_*).
constexpr uint64_t kSuperBasic = 0x1, kMountBasic = 0x2, kPropagateFrom = 0x4, kMountRoot = 0x8,
                   kMountPoint = 0x10;

struct MountSpaceInfo {  // struct mnt_ns_info
    uint32_t size;
    uint32_t nr_mounts;
    uint64_t mnt_ns_id;
};
constexpr unsigned long kGetUserSpace = _IO(0xb7, 0x1);                        // NS_GET_USERNS
constexpr unsigned long kGetOwnerUid = _IO(0xb7, 0x4);                         // NS_GET_OWNER_UID
constexpr unsigned long kGetMountSpaceId = _IOR(0xb7, 0x5, uint64_t);          // NS_GET_MNTNS_ID
constexpr unsigned long kMountSpaceInfo = _IOR(0xb7, 10, MountSpaceInfo);      // NS_MNT_GET_INFO
constexpr unsigned long kNextMountSpace = _IOR(0xb7, 11, MountSpaceInfo);      // NS_MNT_GET_NEXT
constexpr unsigned long kPreviousMountSpace = _IOR(0xb7, 12, MountSpaceInfo);  // NS_MNT_GET_PREV

// The kernel's id of the mount namespace a_fd holds open, which the mount
// calls take; 0 where it gives none (errno says why: before Linux 6.11,
// ENOTTY).
inline uint64_t mountSpaceId(int a_fd)
{
    uint64_t id = 0;
    return ::ioctl(a_fd, kGetMountSpaceId, &id) == 0 ? id : 0;
}
