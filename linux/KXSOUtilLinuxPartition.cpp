#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "FXString.h"
#include "KxProcess.h"
#include "linux/KXSOUtilLinux.h"
#include "linux/LinuxDevices.h"
#include "platform/devices/DeviceNodes.h"
#include "platform/devices/SysBlock.h"
#include "records/PasswordMask.h"

namespace {

// Majors of SCSI disks, whose partitions follow the 16-minors-per-disk rule.
bool isScsiDiskMajor(unsigned a_major)
{
    return a_major == 8 || (a_major >= 65 && a_major <= 71) || (a_major >= 128 && a_major <= 135);
}

// What a device name stands for: the sysfs device when the host knows it,
// else its device number where one was asked for and could be read.
struct Located {
    bool rawFailed = false;
    bool haveNumbers = false;
    unsigned major = 0;
    unsigned minor = 0;
    std::optional<BlockDevice> block;
};

Located locate(const std::string& a_device, bool a_useDeviceNumbers, const char* a_function)
{
    Located where;
    DeviceNode node;
    if (a_useDeviceNumbers && deviceNodes().stat(a_device, node)) {
        if (node.kind == DeviceNode::Character) {
            if (!rawDeviceNumbers(a_device, where.major, where.minor, a_function)) {
                where.rawFailed = true;
                return where;
            }
        } else {
            where.major = static_cast<unsigned>(node.major);
            where.minor = static_cast<unsigned>(node.minor);
        }
        where.haveNumbers = true;
        if (std::optional<std::string> name = SysBlock::nameOf(where.major, where.minor))
            where.block = SysBlock::byName(*name);
        return where;
    }
    where.block = SysBlock::byPath(a_device);
    return where;
}

bool endsInDigit(const std::string& a_text) { return !a_text.empty() && std::isdigit(static_cast<unsigned char>(a_text.back())); }

bool isDigits(const std::string& a_text)
{
    return !a_text.empty() && a_text.find_first_not_of("0123456789") == std::string::npos;
}

// The disk part of a name the host does not know, where the name alone
// tells it: sd, hd, vd and xvd disks and their partitions, and partitions
// named "<disk ending in a digit>p<n>". Any other name (loop5, md0,
// nvme0n1, mmcblk0: is the last number a partition or part of the disk?)
// has no disk part that is not a guess.
std::optional<std::string> diskByName(const std::string& a_device)
{
    const size_t slash = a_device.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t end = a_device.size();
    while (end > base && std::isdigit(static_cast<unsigned char>(a_device[end - 1])))
        --end;
    if (end < a_device.size() && end >= base + 2 && a_device[end - 1] == 'p' &&
        std::isdigit(static_cast<unsigned char>(a_device[end - 2])))
        return a_device.substr(0, end - 1);
    size_t letters = base;
    for (const char* kind : {"xvd", "sd", "hd", "vd"})
        if (a_device.compare(base, std::strlen(kind), kind) == 0) {
            letters = base + std::strlen(kind);
            break;
        }
    if (letters == base || letters == end)
        return std::nullopt;
    for (size_t at = letters; at < end; ++at)
        if (!std::islower(static_cast<unsigned char>(a_device[at])))
            return std::nullopt;
    return a_device.substr(0, end);
}

// The name rule of devices the host does not know; "" where the name does
// not tell its disk.
std::string byNameRule(EvDebug& a_log, const std::string& a_device, const std::string& a_partition)
{
    const std::optional<std::string> disk = diskByName(a_device);
    if (!disk) {
        a_log.DebugLvl("setPartitionInfo", 0, "the disk of %s cannot be told from its name: no device for partition '%s'",
                       a_device.c_str(), a_partition.c_str());
        return "";
    }
    if (a_partition.empty())
        return *disk;
    return *disk + (endsInDigit(*disk) ? "p" : "") + a_partition;
}

bool parsePartition(const std::string& a_partition, int& a_number)
{
    if (a_partition.empty() || a_partition.size() > 6 || a_partition.find_first_not_of("0123456789") != std::string::npos)
        return false;
    a_number = std::stoi(a_partition);
    return true;
}

} // namespace

bool isMPDeviceName(const std::string& a_device)
{
    // The tool would read such a name as an option ("--help" exits 0).
    if (a_device.empty() || a_device[0] == '-')
        return false;
    if (std::optional<BlockDevice> block = SysBlock::byPath(a_device))
        return block->dm;
    std::string output, error;
    return KxProcess::system({"dmsetup", "info", a_device}, output, error) == 0;
}

bool dmsetupMapName(const std::string& a_device, DmsetupName& a_query)
{
    a_query = DmsetupName();
    a_query.argv = {"dmsetup", "info", "--noheadings", "-c", "-o", "Name", a_device};
    if (a_device.empty() || a_device[0] == '-') {
        a_query.error = "not a device name";
        return false;
    }
    if (KxProcess::system(a_query.argv, a_query.output, a_query.error) != 0)
        return false;
    std::string name = a_query.output;
    FXString::Trim(name, " \t\n");
    // What follows "/dev/mapper/" must be one map's name as the kernel allows
    // it: one line, one path component, not its control node, at most 127 bytes.
    const bool oneName = !name.empty() && name.size() <= 127 && name != "." && name != ".." && name != "control" &&
                         std::none_of(name.begin(), name.end(), [](char a_c) {
                             const unsigned char u = static_cast<unsigned char>(a_c);
                             return a_c == '/' || u < 0x20 || u == 0x7f;
                         });
    if (!oneName) {
        a_query.error = "not one device-mapper name";
        return false;
    }
    a_query.name = name;
    return true;
}

bool getPartitionInfo(const std::string& a_device, std::string& a_partition, bool a_useDeviceNumbers)
{
    static const char* kFunction = "getPartitionInfo";
    EvDebug log;
    a_partition.clear();
    if (isMPDeviceName(a_device)) {
        log.DebugLvl(kFunction, 0, "Multi-path device '%s'.", a_device.c_str());
        return true;
    }
    Located where = locate(a_device, a_useDeviceNumbers, kFunction);
    if (where.rawFailed)
        return false;
    if (where.block) {
        if (where.block->partition > 0)
            a_partition = std::to_string(where.block->partition);
        return true;
    }
    if (where.haveNumbers && isScsiDiskMajor(where.major)) {
        if (where.minor % 16 != 0)
            a_partition = std::to_string(where.minor % 16);
        return true;
    }
    // The trailing digits of the name; its first character is never taken.
    size_t start = a_device.size();
    while (start > 1 && std::isdigit(static_cast<unsigned char>(a_device[start - 1])))
        --start;
    a_partition = a_device.substr(start);
    return true;
}

std::string setPartitionInfo(const std::string& a_device, const std::string& a_partition, bool a_useDeviceNumbers)
{
    static const char* kFunction = "setPartitionInfo";
    EvDebug log;
    if (isMPDeviceName(a_device)) {
        log.DebugLvl(kFunction, 0, "Multi-path device '%s'.", a_device.c_str());
        return a_device;
    }
    // Only a number names a partition: any other text glued to a disk name
    // could name another device ("../../x", "-1").
    if (!a_partition.empty() && !isDigits(a_partition)) {
        log.DebugLvl(kFunction, 0, "partition '%s' of %s is not a number", a_partition.c_str(), a_device.c_str());
        return "";
    }
    Located where = locate(a_device, a_useDeviceNumbers, kFunction);
    if (where.rawFailed)
        return "";
    if (where.block) {
        const std::string disk = where.block->partition > 0 ? where.block->disk : where.block->name;
        if (!disk.empty()) {
            if (a_partition.empty())
                return "/dev/" + disk;
            int number = 0;
            if (parsePartition(a_partition, number))
                for (const BlockDevice& part : SysBlock::partitionsOf(disk))
                    if (part.partition == number)
                        return "/dev/" + part.name;
            log.DebugLvl(kFunction, 2, "partition %s of %s not found in sysfs", a_partition.c_str(), disk.c_str());
            return "/dev/" + disk + (endsInDigit(disk) ? "p" : "") + a_partition;
        }
    }
    int number = 0;
    // Only partitions 1 to 15 lie within a SCSI disk's minors.
    const bool inDiskMinors = a_partition.empty() || (parsePartition(a_partition, number) && number < 16);
    if (where.haveNumbers && isScsiDiskMajor(where.major) && inDiskMinors) {
        log.DebugLvl(kFunction, 2, "major:%d minor:%d for %s", where.major, where.minor, a_device.c_str());
        unsigned minor = (where.minor & ~15u) + static_cast<unsigned>(number);
        log.DebugLvl(kFunction, 2, "looking for major:%d minor:%d", where.major, minor);
        std::string name;
        bool opened = false;
        if (SysBlock::procPartitionName(where.major, minor, name, &opened)) {
            log.DebugLvl(kFunction, 2, "block device corresponded to %d:%d is '/dev/%s'\n", where.major, minor,
                         name.c_str());
            return "/dev/" + name;
        }
        if (!opened)
            log.DebugLvl(kFunction, 0, "failed to open file /proc/partitions");
        else
            log.DebugLvl(kFunction, 2, "device with major %d and minor %d not found in /proc/partitions", where.major,
                         minor);
    }
    return byNameRule(log, a_device, a_partition);
}
