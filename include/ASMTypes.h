#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "KxSnapExport.h"

// The working types of the Oracle ASM code: disk groups and their member
// disks as the ASM library fills them, and the keys of its searches.

// One member disk of a disk group.
class KXSNAP_API ASMDisk {
public:
    std::string m_diskName;      // ASM name of the disk
    std::string m_devicePath;    // device path on the source host
    int m_rawDevice = 0;         // 1 block (volume flag 0x2), 0 character (0x1), 2 a file
    std::string m_auxInfo;       // the ASM library's own
    std::string m_snapMountPath; // path of the disk in the mounted snapshot
    int m_archFileId = 0;
    int m_volumeIndex = -1;      // position of the disk's volume in the job, from 0

    // Turns m_snapMountPath, the mount folder of the disk's volume, into the
    // disk's path inside the mounted snapshot: the device's last element, or
    // for a file its path below a_sourcePath. -1 for a device path without
    // "/", else 0.
    int setActualDevicePath(const std::string& a_sourcePath);
};

// One disk group.
class KXSNAP_API ASMDiskGroup {
public:
    std::string m_dgName;        // the source disk group: the text after "+"
    std::string m_snapDGName;    // the name the snapshot copy is mounted under
    std::list<ASMDisk> m_disks;  // in the order they were added
    int64_t m_volumeId = 0;      // the job's ASM volume that stands for the group
    bool m_libraryFlag = false;  // the ASM library's own
    int m_dataType = -1;         // 1 data, 4 log
    int m_tesselId = 2;

    // "DATA_SNAP_<first>_<second>_<name>" for type 1, "LOG_SNAP_..." for any
    // other type.
    static std::string getSnapDGName(const int& a_type, const std::string& a_dgName, const uint32_t& a_first,
                                     const int64_t& a_second);
    // "D" (type 1) or "L", "S", then the three numbers without separators;
    // the name is not used.
    static std::string getSnapDGName(const int& a_type, const std::string& a_dgName, const uint32_t& a_first,
                                     const int64_t& a_second, const uint64_t& a_third);
};

// One disk-level volume that belongs to an ASM volume.
class KXSNAP_API OsLvmVolInfo {
public:
    OsLvmVolInfo(int a_osLvmVolumeId, std::string a_dgName, int a_origVolumeId)
        : m_osLvmVolumeId(a_osLvmVolumeId), m_dgName(std::move(a_dgName)), m_origVolumeId(a_origVolumeId)
    {
    }

    int m_osLvmVolumeId;
    std::string m_dgName;
    int m_origVolumeId;
};

// ASM volume id -> its disk-level volumes.
using OsLvmVolMap = std::map<int, std::list<OsLvmVolInfo>>;

// Search key of FindOrigInfo and FindASMDiskGroup.
class KXSNAP_API ASMVolumeInfo {
public:
    ASMVolumeInfo(int a_volumeId, const char* a_dgName, int a_reserved)
        : m_volumeId(a_volumeId), m_dgName(a_dgName), m_reserved(a_reserved)
    {
    }

    int m_volumeId;         // 0 or less: no id, search by name
    const char* m_dgName;   // not owned; may be null
    int m_reserved;
};

// Search key of IsSameSourcePath; refers to the caller's path and map.
class KXSNAP_API ASMDeviceMap {
public:
    ASMDeviceMap(const std::string& a_sourcePath, OsLvmVolMap& a_osLvmMap, int a_volumeId)
        : m_sourcePath(a_sourcePath), m_osLvmMap(a_osLvmMap), m_volumeId(a_volumeId)
    {
    }

    const std::string& m_sourcePath;
    OsLvmVolMap& m_osLvmMap;
    int m_volumeId;
};

// Search key of IsAsmSnapSourceDevice.
class KXSNAP_API SnapSourceDeviceInfo {
public:
    SnapSourceDeviceInfo(const std::string& a_snapSourceDevice, const std::string& a_snapUniqueIdentifier);

    std::string snapSourceDevice;
    std::string snapUniqueIdentifier;  // only logged
};
