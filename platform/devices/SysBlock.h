#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One block device as sysfs describes it.
struct BlockDevice {
    std::string name;        // kernel name ("sdc1", "nvme0n1p2", "dm-0")
    unsigned major = 0;
    unsigned minor = 0;
    int partition = 0;       // its number; 0 for a whole device
    std::string disk;        // kernel name of a partition's disk; "" for a whole device
    uint64_t start = 0;      // a partition's first sector and size in sectors
    uint64_t size = 0;
    bool scsi = false;       // a SCSI device (its device link holds scsi_device)
    bool scsiDelete = false; // the SCSI device can be removed (device/delete)
    bool dm = false;         // a device-mapper device
    std::string dmName;      // its map name and uuid
    std::string dmUuid;

    bool isMultipath() const { return dm && dmUuid.compare(0, 6, "mpath-") == 0; }
};

// The block devices of the host, read from sysfs and /proc/partitions under
// the host roots. Every path into sysfs is built from a name that sysfs
// itself lists, never from outside text.
class SysBlock {
public:
    // Whether a text can be a kernel name: one path component without blanks
    // or control characters, not "." or "..".
    static bool isKernelName(const std::string& a_name);
    // The device of a kernel name that sysfs lists under class/block.
    static std::optional<BlockDevice> byName(const std::string& a_name);
    // The kernel name of a device number (sysfs dev/block).
    static std::optional<std::string> nameOf(unsigned a_major, unsigned a_minor);
    // The kernel name of a device path: "/dev/<name>" as sysfs lists it, else
    // the device number of the node it names.
    static std::optional<std::string> kernelNameOf(const std::string& a_path);
    // The device a path names, as byName.
    static std::optional<BlockDevice> byPath(const std::string& a_path);
    // Every kernel name under class/block, in name order.
    static std::vector<std::string> names();
    // The partitions of a whole device, by number.
    static std::vector<BlockDevice> partitionsOf(const std::string& a_disk, int* a_errno = nullptr);
    // The devices below a device-mapper device (its slaves), in name order.
    static std::vector<std::string> slavesOf(const std::string& a_name);
    // Asks the kernel to remove a SCSI device (writes "1" to its delete
    // file); false with the reason in a_error.
    static bool removeScsiDevice(const std::string& a_name, std::string& a_error);
    // Writes a value to a sysfs or procfs attribute (no link followed): 0,
    // or the errno of the failure.
    static int writeAttribute(const std::string& a_path, const std::string& a_value);

    // The name that /proc/partitions lists for a device number; false when
    // it lists none or cannot be read (a_opened tells which).
    static bool procPartitionName(unsigned a_major, unsigned a_minor, std::string& a_name, bool* a_opened = nullptr);
};
