#pragma once

#include <cstdint>

// Enumerations that travel with the snapshot job records. Every one has a
// 32-bit underlying type, so any 32-bit value read from text or from a peer
// converts to it without undefined behaviour.

// The operation a job record is handed to.
enum SnapShotOpType : int32_t {
    SM_OP_GET = 0,
    SM_OP_DELETE = 1,
    SM_OP_MOUNT = 2,          // the engine's map step
    SM_OP_UNMOUNT = 3,        // the engine's unmap step
    SM_OP_REVERT = 4,
    SM_OP_PREPARE = 5,        // also discovery
    SM_OP_CREATE = 6,
    SM_OP_RECON = 7,
    SM_OP_ARRAYINFO = 8,
    SM_OP_EXECUTE = 9,
    SM_OP_PREPARE_REMOTE = 10,
    SM_OP_CREATE_REMOTE = 11,
    SM_OP_DELETE_REMOTE = 12,
    SM_OP_DBUPDATE = 13,
    SM_OP_PRECREATE = 14,
    SM_OP_POSTCREATE = 15,
    SM_OP_VPD = 16,
};

// Multi-host step of a job or volume: family (& 0xFFFFF000), step group
// (& 0xFFFFFF00) and sub-step (& 0xFFFFFFF0); 0 is no step yet.
enum MMSMRemoteOpType : int32_t {
    MMSM_RO_NONE = 0,
    MMSM_RO_DISCOVER = 0x0100,
    MMSM_RO_PREPARE_DEVICES = 0x0200,
    MMSM_RO_SNAP = 0x1000,
    MMSM_RO_MAP = 0x2000,
    MMSM_RO_MOUNT_PATH = 0x2100,
    MMSM_RO_MOUNT = 0x2200,
    smzroMntFSMountZone = 0x2210,
    MMSM_RO_UNMOUNT = 0x3000,
    MMSM_RO_UNMAP = 0x3100,
    MMSM_RO_REMOVE_DEVICES = 0x3200,
    MMSM_RO_UNMOUNT_LAST = 0x3300,
    MMSM_RO_PREPARE_DELETE = 0x4000,
    MMSM_RO_DELETE = 0x4100,
    MMSM_RO_FINISH_DELETE = 0x4200,
    MMSM_RO_PREPARE_REVERT = 0x5000,
    MMSM_RO_REVERT = 0x5100,
    MMSM_RO_FINISH_REVERT = 0x5200,
    MMSM_RO_FILE_REVERT = 0x6000,
    MMSM_RO_PRECREATE = 0x7000,
    MMSM_RO_POSTCREATE = 0x8000,
};

// State of the multi-host step.
enum MMSMRemoteOpStatus : int32_t {
    SM_ROS_BEGIN = 0,
    SM_ROS_REXEC = 1,
    SM_ROS_LOCAL = 2,
    SM_ROS_RETURN = 3,
    SM_ROS_COMPLETE = 4,
};

// Whether the job works on the arrays, updates the database, or both.
enum SMOpMode : int32_t {
    SM_OPMODE_NONE = 0,
    SM_OPMODE_HARDWARE = 1,
    SM_OPMODE_DBUPDATE = 2,
    SM_OPMODE_HARDWARE_DBUPDATE = 3,
    SM_OPMODE_OTHER = 4,
};

// What the job's copy parameter names.
enum SMCopyParamType : int32_t {
    SM_COPY_PARAM_NONE = 0,
    SM_COPY_PARAM_COPYID = 1,
    SM_COPY_PARAM_PRECEDENCE = 2,
};

// Database operation mode of a volume, snapshot, metadata or map entry.
enum MMSMDbOpMode : int32_t {
    SM_DBOP_TRANSIENT = -1,   // never stored in the database
    SM_DBOP_NONE = 0,
    SM_DBOP_STORE = 1,
};

// The 32-bit views of the 64-bit flag words read and write their low half,
// so a bit set through either view is the same bit, and a negative 32-bit
// value never spreads into the high half.
inline int kxLow32(long a_word)
{
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(a_word)));
}
inline long kxWithLow32(long a_word, int a_low)
{
    uint64_t high = static_cast<uint64_t>(a_word) & 0xFFFFFFFF00000000ULL;
    return static_cast<long>(high | static_cast<uint32_t>(a_low));
}
