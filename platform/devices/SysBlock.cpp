/*
 * Describes block devices from the kernel's sysfs tree and /proc/partitions, both below the
 * configured host roots. A path is first turned into a kernel name, directly or by way of its
 * device number, and byName then collects the attributes for that name. Listings of partitions and
 * slaves build on the same helpers. Names are checked by isKernelName before they become part of a
 * path. Nothing is cached, so each call sees the devices of that moment, and one may be gone by
 * the next call.
 */
#include "platform/devices/SysBlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EvDebug.h"
#include "platform/HostRoots.h"
#include "platform/devices/DeviceNodes.h"

namespace {

constexpr size_t kFieldBound = 31;  // longest name or size field of /proc/partitions

std::string classBlock(const std::string& a_name) { return hostRoots().sys + "/class/block/" + a_name; }

bool exists(const std::string& a_path)
{
    struct stat status;
    // stat follows links, so a dangling one counts as absent, as does a path that cannot be
    // reached.
    return ::stat(a_path.c_str(), &status) == 0;
}

// The first line of a small sysfs file; false when it cannot be read.
bool readLine(const std::string& a_path, std::string& a_line)
{
    int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[256];
    // One read is enough for these short attributes; what lies beyond 255 bytes is cut off. An
    // empty file succeeds with an empty line.
    ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got < 0)
        return false;
    a_line.assign(buffer, static_cast<size_t>(got));
    // Without a newline find gives npos, and substr then keeps the whole text.
    a_line = a_line.substr(0, a_line.find('\n'));
    return true;
}

bool readNumber(const std::string& a_path, unsigned long long& a_value)
{
    std::string line;
    if (!readLine(a_path, line) || line.empty())
        return false;
    char* end = nullptr;
    // strtoull reports overflow through errno alone, so it must be cleared first. The last check
    // rejects a line that has no number at its start.
    errno = 0;
    a_value = std::strtoull(line.c_str(), &end, 10);
    return errno == 0 && end != line.c_str();
}

std::string baseName(const std::string& a_path)
{
    size_t slash = a_path.find_last_of('/');
    return slash == std::string::npos ? a_path : a_path.substr(slash + 1);
}

std::string resolved(const std::string& a_path)
{
    // Any failure to resolve gives an empty string, which callers must test for.
    char buffer[PATH_MAX];
    return ::realpath(a_path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::vector<std::string> entriesOf(const std::string& a_folder, int* a_errno = nullptr)
{
    std::vector<std::string> entries;
    DIR* dir = ::opendir(a_folder.c_str());
    if (!dir) {
        // Written when the folder cannot be opened and left alone otherwise, so the caller must
        // set it to 0 beforehand.
        if (a_errno)
            *a_errno = errno;
        return entries;
    }
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes the results repeatable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

bool SysBlock::isKernelName(const std::string& a_name)
{
    // The name is joined to sysfs folders, so it must be a single path component that stays in its
    // folder. Blanks and control characters are refused as well.
    if (a_name.empty() || a_name == "." || a_name == ".." || a_name.size() > NAME_MAX)
        return false;
    for (unsigned char c : a_name)
        if (c == '/' || c <= ' ' || c == 0x7f)
            return false;
    return true;
}

std::optional<BlockDevice> SysBlock::byName(const std::string& a_name)
{
    if (!isKernelName(a_name))
        return std::nullopt;
    const std::string base = classBlock(a_name);
    std::string dev;
    // The dev attribute holds the device number, such as 8:1. An entry without it is not taken for
    // a device.
    if (!readLine(base + "/dev", dev))
        return std::nullopt;
    BlockDevice device;
    device.name = a_name;
    if (std::sscanf(dev.c_str(), "%u:%u", &device.major, &device.minor) != 2)
        return std::nullopt;
    unsigned long long value = 0;
    std::string disk = a_name;
    // Whole disks have no partition attribute, so this branch is skipped for them and disk remains
    // their own name.
    if (readNumber(base + "/partition", value) && value > 0 && value <= INT_MAX) {
        device.partition = static_cast<int>(value);
        // A partition's folder lies inside its disk's folder.
        std::string folder = resolved(base);
        // The class entry is a link: for sda1 it resolves to a folder ending in block/sda/sda1,
        // whose parent gives sda. Going by folders also works for names like nvme0n1p1, where
        // cutting off digits would not.
        std::string parent = folder.empty() ? std::string() : baseName(folder.substr(0, folder.find_last_of('/')));
        // The parent counts as the disk once it proves to be a block device itself; otherwise the
        // disk stays empty.
        if (isKernelName(parent) && exists(classBlock(parent) + "/dev"))
            device.disk = parent;
        // Both values are in 512-byte sectors, whatever the sector size of the disk.
        if (readNumber(base + "/start", value))
            device.start = value;
        if (readNumber(base + "/size", value))
            device.size = value;
        disk = device.disk;
    }
    // The SCSI attributes belong to the disk, so a partition takes them over from it. With an
    // unknown disk they are not looked up.
    if (!disk.empty()) {
        device.scsi = exists(classBlock(disk) + "/device/scsi_device");
        device.scsiDelete = exists(hostRoots().sys + "/block/" + disk + "/device/delete");
    }
    // The dm folder exists for device-mapper devices alone. Name and uuid are read if they can be
    // and do not decide whether the look-up succeeds.
    if (exists(base + "/dm")) {
        device.dm = true;
        readLine(base + "/dm/name", device.dmName);
        readLine(base + "/dm/uuid", device.dmUuid);
    }
    return device;
}

std::optional<std::string> SysBlock::nameOf(unsigned a_major, unsigned a_minor)
{
    char link[64];
    std::snprintf(link, sizeof link, "/dev/block/%u:%u", a_major, a_minor);
    char target[PATH_MAX];
    // sysfs links a device number to its folder: 8:1 leads to a path ending in sda1. readlink adds
    // no terminator, so the name is taken by the returned length.
    ssize_t got = ::readlink((hostRoots().sys + link).c_str(), target, sizeof target - 1);
    if (got <= 0)
        return std::nullopt;
    std::string name = baseName(std::string(target, static_cast<size_t>(got)));
    if (!isKernelName(name) || !exists(classBlock(name) + "/dev"))
        return std::nullopt;
    return name;
}

std::optional<std::string> SysBlock::kernelNameOf(const std::string& a_path)
{
    static const std::string kDev = "/dev/";
    // /dev/sda is settled by its name without touching the node. /dev/mapper/mpatha has a slash in
    // the rest, fails the name check and goes on to the look-up by device number.
    if (a_path.compare(0, kDev.size(), kDev) == 0) {
        std::string name = a_path.substr(kDev.size());
        if (isKernelName(name) && exists(classBlock(name) + "/dev"))
            return name;
    }
    DeviceNode node;
    // Links and nodes with other names are found by their major and minor; character devices and
    // plain files are no block devices and give nothing.
    if (a_path.empty() || !deviceNodes().stat(a_path, node) || node.kind != DeviceNode::Block)
        return std::nullopt;
    return nameOf(static_cast<unsigned>(node.major), static_cast<unsigned>(node.minor));
}

std::optional<BlockDevice> SysBlock::byPath(const std::string& a_path)
{
    std::optional<std::string> name = kernelNameOf(a_path);
    return name ? byName(*name) : std::nullopt;
}

std::vector<std::string> SysBlock::names()
{
    std::vector<std::string> names;
    for (std::string& name : entriesOf(hostRoots().sys + "/class/block"))
        if (isKernelName(name))
            names.push_back(std::move(name));
    return names;
}

std::vector<BlockDevice> SysBlock::partitionsOf(const std::string& a_disk, int* a_errno)
{
    std::vector<BlockDevice> parts;
    if (!isKernelName(a_disk)) {
        if (a_errno)
            *a_errno = EINVAL;
        return parts;
    }
    for (const std::string& entry : entriesOf(classBlock(a_disk) + "/", a_errno)) {
        // The disk's folder also holds entries such as queue and holders; those with a partition
        // attribute are its partitions.
        if (!isKernelName(entry) || !exists(classBlock(a_disk) + "/" + entry + "/partition"))
            continue;
        std::optional<BlockDevice> part = byName(entry);
        if (part && part->partition > 0 && part->disk == a_disk)
            parts.push_back(*part);
    }
    // Sorted by number because by name sda10 would come before sda2.
    std::sort(parts.begin(), parts.end(),
              [](const BlockDevice& a, const BlockDevice& b) { return a.partition < b.partition; });
    return parts;
}

std::vector<std::string> SysBlock::slavesOf(const std::string& a_name)
{
    std::vector<std::string> slaves;
    if (!isKernelName(a_name))
        return slaves;
    // An unreadable or missing slaves folder gives the same empty list as a device that has no
    // slaves.
    for (std::string& slave : entriesOf(classBlock(a_name) + "/slaves"))
        if (isKernelName(slave))
            slaves.push_back(std::move(slave));
    return slaves;
}

bool SysBlock::removeScsiDevice(const std::string& a_name, std::string& a_error)
{
    if (!isKernelName(a_name)) {
        a_error = "not a kernel name";
        return false;
    }
    const std::string path = hostRoots().sys + "/block/" + a_name + "/device/delete";
    // Writing 1 to this attribute makes the kernel drop the SCSI device. It lies in the disk's
    // folder, so a_name must be a whole disk and not a partition.
    if (int error = writeAttribute(path, "1")) {
        a_error = path + ": " + std::strerror(error);
        return false;
    }
    return true;
}

int SysBlock::writeAttribute(const std::string& a_path, const std::string& a_value)
{
    // Without O_CREAT a missing attribute is an error and no file is made in its place; O_NOFOLLOW
    // refuses a path whose last part is a link. The result is 0 or a positive errno.
    int fd = ::open(a_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    int error = 0;
    // A short write sets no errno; clearing it first lets that case be reported as EIO instead of
    // a stale value.
    errno = 0;
    if (::write(fd, a_value.data(), a_value.size()) != static_cast<ssize_t>(a_value.size()))
        error = errno ? errno : EIO;
    // An error on close counts too, but does not replace an earlier one from the write.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

bool SysBlock::procPartitionName(unsigned a_major, unsigned a_minor, std::string& a_name, bool* a_opened)
{
    const std::string path = hostRoots().proc + "/partitions";
    FILE* file = std::fopen(path.c_str(), "re");
    // Lets the caller tell an unreadable table from one that lacks the device, since both return
    // false.
    if (a_opened)
        *a_opened = file != nullptr;
    if (!file)
        return false;
    bool found = false;
    char* line = nullptr;
    size_t capacity = 0;
    while (!found && ::getline(&line, &capacity, file) > 0) {
        unsigned major = 0, minor = 0;
        // Room for 32 characters and the terminator, matching the %32s below, so a field of 32 or
        // more shows up as longer than the bound of 31. The heading and the blank line of the
        // table yield fewer than four fields and are passed over.
        char size[kFieldBound + 2] = {}, name[kFieldBound + 2] = {};
        // One byte beyond the bound tells a longer field from one that fits.
        if (std::sscanf(line, "%u %u %32s %32s", &major, &minor, size, name) != 4)
            continue;
        if (std::strlen(size) > kFieldBound || std::strlen(name) > kFieldBound) {
            KxLogWrite(1, "SysBlock::procPartitionName", __LINE__, 0, "skipping a line of %s with a field over %zu bytes",
                       path.c_str(), kFieldBound);
            continue;
        }
        // a_name is written on a match and otherwise keeps its value.
        if (major == a_major && minor == a_minor && SysBlock::isKernelName(name)) {
            a_name = name;
            found = true;
        }
    }
    // getline allocates the buffer and reuses it for each line, so it is freed once, after the
    // loop.
    std::free(line);
    std::fclose(file);
    return found;
}
