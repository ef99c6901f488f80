// A sample snapshot engine plug-in, built against the public headers alone.
//
// Its "array" keeps every LUN as an image file attached as a loop device: a
// snapshot is a sparse copy of the source's image taken while the file
// system is frozen, a map attaches the copy as a new loop device, a revert
// writes the copy back into the source device, a delete removes the copy.
// The images live in the folder of the setting dLoopImageFolder in section
// [~Korrin/LoopImageEngine]. Linux only; the host work needs root.
//
// Every entry point answers 0 (all succeeded), 1 (all failed) or 2 (some
// failed) and reports a failure on the snapshot with setError.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KXOSUtil.h"
#include "LoopDevices.h"
#include "SnapInfo.h"

#define KXSO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using loopimage::backingFile;
using loopimage::Fd;
using loopimage::loopName;

// The snapshot states this engine leaves (the handler checks them).
const int kPrepared = 1;
const int kCreated = 5;
const int kMapped = 12;
const int kUnmapped = 15;  // above 13 and not 16: the handler leaves the device alone

const size_t kCopyBuffer = 1 << 20;

// The snapshot's metadata (a type of this engine's own, clear of the
// library's) that keeps the image the copy was taken from: a revert writes
// only into a source device that still reads it.
const short kSourceImageMetaData = 9001;

const char* const kSettingsSection = "LoopImageEngine";  // read as [~Korrin/LoopImageEngine]
const char* const kFolderSetting = "dLoopImageFolder";

// A failure of one snapshot: the code (an errno value) and the array's text.
struct Failure {
    int code = 0;
    std::string text;
    explicit operator bool() const { return code != 0; }
};

Failure failure(int a_code, const std::string& a_text) { return Failure{a_code ? a_code : EIO, a_text}; }

Failure systemFailure(const std::string& a_what)
{
    const int code = errno;
    return failure(code, a_what + ": " + std::strerror(code));
}

// The loop devices this engine attached, by image: a delete finds the
// device of a snapshot even when the job record no longer names it.
class Attachments {
public:
    void add(const std::string& a_image, const std::string& a_device)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_devices[a_image] = a_device;
    }
    void remove(const std::string& a_image)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_devices.erase(a_image);
    }
    std::string deviceOf(const std::string& a_image) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_devices.find(a_image);
        return found == m_devices.end() ? "" : found->second;
    }

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_devices;
};

Attachments& attachments()
{
    static Attachments* kept = new Attachments;  // plug-in calls may come until the process ends
    return *kept;
}

std::string text(const std::string& a_value) { return "[" + a_value + "]"; }

// The image folder of the settings, links resolved (as the kernel names
// backing files).
Failure imageFolder(KXSO::KXOSUtil* a_osUtil, std::string& a_folder)
{
    char value[PATH_MAX] = {};
    if (!a_osUtil || !a_osUtil->GetRegStr(kSettingsSection, kFolderSetting, value, sizeof(value) - 1) ||
        value[0] != '/')
        return failure(EINVAL, std::string("The loop-image array has no image folder: set ") + kFolderSetting +
                                   " in [~Korrin/" + kSettingsSection + "] to an absolute folder");
    char resolved[PATH_MAX];
    if (!::realpath(value, resolved))
        return systemFailure("The image folder " + text(value));
    a_folder = resolved;
    return {};
}

// The image of one snapshot: one per job and snapshot.
std::string imagePath(const std::string& a_folder, KXSO::KXOSUtil* a_osUtil, KXSO::SnapInfo* a_snap)
{
    return a_folder + "/job" + std::to_string(a_osUtil->getJobID()) + "-snap" + std::to_string(a_snap->getSnapNumber()) +
           ".img";
}

// The image a snapshot was copied to, as its shadow-copy id keeps it; it
// must lie in the image folder.
Failure recordedImage(KXSO::SnapInfo* a_snap, const std::string& a_folder, std::string& a_image)
{
    if (!a_snap->getShadowCopyIdv2(a_image) || a_image.empty())
        return failure(ENOENT, "The snapshot has no image: it was not created by the loop-image array");
    const size_t name = a_folder.size() + 1;
    if (a_image.compare(0, name, a_folder + "/") != 0 || a_image.find('/', name) != std::string::npos ||
        a_image.size() == name || a_image[name] == '.')
        return failure(EINVAL, "The snapshot's image " + text(a_image) + " is not in the image folder " +
                                   text(a_folder));
    return {};
}

// The source device of a snapshot, which must be a loop device whose image
// still exists.
Failure sourceImage(KXSO::SnapInfo* a_snap, std::string& a_device, std::string& a_image)
{
    if (!a_snap->getSourceDevicev2(a_device) || loopName(a_device).empty())
        return failure(ENODEV, "The source device " + text(a_device) + " is not a loop device");
    a_image = backingFile(a_device);
    if (a_image.empty())
        return failure(ENXIO, "The loop device " + text(a_device) + " has no image attached");
    const std::string suffix = loopimage::kDeletedMark;
    if (a_image.size() >= suffix.size() && a_image.compare(a_image.size() - suffix.size(), suffix.size(), suffix) == 0)
        return failure(ENOENT, "The image " + text(a_image.substr(0, a_image.size() - suffix.size())) +
                                   " of the loop device " + text(a_device) + " was deleted");
    if (::access(a_image.c_str(), R_OK) != 0)
        return systemFailure("The image " + text(a_image) + " of the loop device " + text(a_device));
    return {};
}

// Opens a folder where the device is mounted, matched by device number
// whatever name it was mounted by. A mount folder with another file system
// mounted over it opens that one, which is not frozen in its place. a_folder
// is "" when the device is not mounted.
Failure openMountOf(const std::string& a_device, std::string& a_folder, int& a_fd)
{
    a_folder.clear();
    a_fd = -1;
    struct stat node;
    if (::stat(a_device.c_str(), &node) != 0 || !S_ISBLK(node.st_mode))
        return {};
    const std::string number = std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
    for (const loopimage::Mount& mount : loopimage::mountTable()) {
        if (mount.number != number)
            continue;
        a_folder = mount.folder;
        a_fd = ::open(mount.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat opened;
        if (a_fd >= 0 && ::fstat(a_fd, &opened) == 0 && opened.st_dev == node.st_rdev)
            return {};
        if (a_fd >= 0)
            ::close(a_fd);
        a_fd = -1;
    }
    if (a_folder.empty())
        return {};
    return failure(EBUSY, "Cannot freeze the file system of " + text(a_device) + ": its mount folder " +
                              text(a_folder) + " does not lead to it");
}

// Copies a_length bytes at a_offset from one file to the other through
// a_buffer.
bool copyRange(int a_from, int a_to, off_t a_offset, off_t a_length, std::vector<char>& a_buffer)
{
    while (a_length > 0) {
        const size_t want = static_cast<size_t>(std::min<off_t>(a_length, static_cast<off_t>(a_buffer.size())));
        const ssize_t got = ::pread(a_from, a_buffer.data(), want, a_offset);
        if (got == 0)
            errno = EIO;  // the file is shorter than its layout said
        if (got <= 0)
            return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::pwrite(a_to, a_buffer.data() + done, static_cast<size_t>(got - done), a_offset + done);
            if (put < 0)
                return false;
            done += put;
        }
        a_offset += got;
        a_length -= got;
    }
    return true;
}

// The data ranges of a file ({offset, length}); holes are left out.
bool dataRanges(int a_fd, off_t a_size, std::vector<std::pair<off_t, off_t>>& a_ranges)
{
    for (off_t offset = 0; offset < a_size;) {
        const off_t data = ::lseek(a_fd, offset, SEEK_DATA);
        if (data < 0)
            return errno == ENXIO;  // no data after offset
        off_t hole = ::lseek(a_fd, data, SEEK_HOLE);
        if (hole < 0)
            return false;
        a_ranges.emplace_back(data, hole - data);
        offset = hole;
    }
    return true;
}

// A sparse copy of a_source into the new file a_target: holes stay holes.
Failure copySparse(const std::string& a_source, const std::string& a_target)
{
    Fd from(::open(a_source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from.ok())
        return systemFailure("Cannot open the image " + text(a_source));
    struct stat info;
    if (::fstat(from.get(), &info) != 0)
        return systemFailure("Cannot read the size of " + text(a_source));
    Fd to(::open(a_target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to.ok())
        return systemFailure("Cannot make the snapshot image " + text(a_target));
    std::vector<std::pair<off_t, off_t>> ranges;
    std::vector<char> buffer(kCopyBuffer);
    bool copied = ::ftruncate(to.get(), info.st_size) == 0 && dataRanges(from.get(), info.st_size, ranges);
    for (size_t i = 0; copied && i < ranges.size(); ++i)
        copied = copyRange(from.get(), to.get(), ranges[i].first, ranges[i].second, buffer);
    if (!copied || ::fsync(to.get()) != 0) {
        Failure failed = systemFailure("Cannot copy " + text(a_source) + " to " + text(a_target));
        ::unlink(a_target.c_str());
        return failed;
    }
    return {};
}

// Copies the source's image while its file system is frozen, so that the
// copy holds every write made before the snapshot. The file system is
// thawed on every path, also after a failed copy.
Failure frozenCopy(const std::string& a_device, const std::string& a_source, const std::string& a_target)
{
    std::string folder;
    int fd = -1;
    if (Failure bad = openMountOf(a_device, folder, fd))
        return bad;
    if (folder.empty())
        return copySparse(a_source, a_target);  // nothing mounted: nothing writes
    Fd mounted(fd);
    // A copy written into the frozen file system would wait for the thaw,
    // which comes only after the copy: the host would hang on it.
    struct stat node, images;
    const std::string imageFolder = a_target.substr(0, a_target.rfind('/'));
    if (::fstat(mounted.get(), &node) != 0 || ::stat(imageFolder.c_str(), &images) != 0)
        return systemFailure("Cannot read the file systems of " + text(folder) + " and " + text(imageFolder));
    if (images.st_dev == node.st_dev)
        return failure(EINVAL, "The image folder " + text(imageFolder) + " lies on the file system of " +
                                   text(a_device) + ", which the snapshot freezes");
    if (::ioctl(mounted.get(), FIFREEZE, 0) != 0)
        return systemFailure("Cannot freeze the file system on " + text(folder));
    const Failure copied = copySparse(a_source, a_target);
    if (::ioctl(mounted.get(), FITHAW, 0) != 0) {
        const Failure thaw = systemFailure("Cannot thaw the file system on " + text(folder));
        ::unlink(a_target.c_str());
        return copied ? copied : thaw;
    }
    return copied;
}

// Attaches the image read-write as a free loop device.
Failure attach(const std::string& a_image, std::string& a_device)
{
    std::string why;
    const int code = loopimage::attach(a_image, a_device, why);
    return code ? failure(code, why) : Failure{};
}

// Detaches a loop device, but only while it still reads a_image.
Failure detach(const std::string& a_device, const std::string& a_image)
{
    std::string why;
    if (const int code = loopimage::detach(a_device, a_image, why))
        return failure(code, why);
    attachments().remove(a_image);
    return {};
}

// Zeroes a range of a block device; where the device cannot, writes zeros.
bool zeroRange(int a_device, off_t a_offset, off_t a_length)
{
    uint64_t range[2] = {static_cast<uint64_t>(a_offset), static_cast<uint64_t>(a_length)};
    if (::ioctl(a_device, BLKZEROOUT, range) == 0)
        return true;
    const std::vector<char> zeros(kCopyBuffer, 0);
    while (a_length > 0) {
        const size_t want = static_cast<size_t>(std::min<off_t>(a_length, static_cast<off_t>(zeros.size())));
        const ssize_t put = ::pwrite(a_device, zeros.data(), want, a_offset);
        if (put <= 0)
            return false;
        a_offset += put;
        a_length -= put;
    }
    return true;
}

// Writes the image into the attached source device in place, holes as
// zeros, and flushes it. Renaming the image over the source's would leave
// the attached device on the old file.
Failure writeBack(const std::string& a_image, const std::string& a_device, const std::string& a_source)
{
    Fd from(::open(a_image.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from.ok())
        return systemFailure("Cannot open the snapshot image " + text(a_image));
    Fd to(::open(a_device.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC));
    if (!to.ok())
        return systemFailure("Cannot open the source device " + text(a_device) + " for the revert");
    // Checked while the device is open: a loop device held open keeps its
    // file until the last close, so it cannot be re-attached under the write.
    const std::string reads = backingFile(a_device);
    if (reads != a_source)
        return failure(EINVAL, "The source device " + text(a_device) + " reads " + text(reads) +
                                   ", not the snapshot's source image " + text(a_source));
    struct stat info;
    uint64_t deviceSize = 0;
    if (::fstat(from.get(), &info) != 0 || ::ioctl(to.get(), BLKGETSIZE64, &deviceSize) != 0)
        return systemFailure("Cannot read the sizes of " + text(a_image) + " and " + text(a_device));
    if (deviceSize != static_cast<uint64_t>(info.st_size))
        return failure(EINVAL, "The snapshot image " + text(a_image) + " holds " + std::to_string(info.st_size) +
                                   " bytes, the source device " + text(a_device) + " " + std::to_string(deviceSize));
    std::vector<std::pair<off_t, off_t>> ranges;
    if (!dataRanges(from.get(), info.st_size, ranges))
        return systemFailure("Cannot read the layout of " + text(a_image));
    std::vector<char> buffer(kCopyBuffer);
    off_t offset = 0;
    for (const auto& range : ranges) {
        if ((range.first > offset && !zeroRange(to.get(), offset, range.first - offset)) ||
            !copyRange(from.get(), to.get(), range.first, range.second, buffer))
            return systemFailure("Cannot write " + text(a_image) + " into " + text(a_device));
        offset = range.first + range.second;
    }
    if ((info.st_size > offset && !zeroRange(to.get(), offset, info.st_size - offset)) || ::fsync(to.get()) != 0 ||
        ::ioctl(to.get(), BLKFLSBUF, 0) != 0)
        return systemFailure("Cannot write " + text(a_image) + " into " + text(a_device));
    return {};
}

// The room the folder has for a copy of the image (its allocated blocks).
Failure checkRoom(const std::string& a_folder, const std::string& a_image)
{
    struct stat image;
    struct statvfs folder;
    if (::stat(a_image.c_str(), &image) != 0)
        return systemFailure("Cannot read the size of " + text(a_image));
    if (::statvfs(a_folder.c_str(), &folder) != 0)
        return systemFailure("Cannot read the free space of " + text(a_folder));
    const unsigned long long needed = static_cast<unsigned long long>(image.st_blocks) * 512;
    const unsigned long long room = static_cast<unsigned long long>(folder.f_bavail) * folder.f_frsize;
    if (room < needed)
        return failure(ENOSPC, "The image folder " + text(a_folder) + " has " + std::to_string(room) +
                                   " bytes free; a copy of " + text(a_image) + " needs " + std::to_string(needed));
    return {};
}

using SnapStep = Failure (*)(KXSO::SnapInfo*, KXSO::KXOSUtil*, const std::string&);

// Runs one step per snapshot: 0 all succeeded, 1 all failed, 2 some failed.
int forEachSnap(const char* a_step, KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil* a_osUtil, SnapStep a_run)
{
    std::string folder;
    const Failure noFolder = imageFolder(a_osUtil, folder);
    int failed = 0;
    for (short i = 0; i < a_count; ++i) {
        KXSO::SnapInfo* snap = a_snaps ? a_snaps[i] : nullptr;
        if (!snap) {
            ++failed;
            continue;
        }
        const Failure result = noFolder ? noFolder : a_run(snap, a_osUtil, folder);
        if (result) {
            ++failed;
            snap->setError(result.code, result.text.c_str());
        } else {
            snap->logMessage(1, a_step, "%s: snapshot %d done", a_step, snap->getSnapNumber());
        }
    }
    return failed == 0 ? 0 : failed == a_count ? 1 : 2;
}

// An entry point of a request this array does not serve.
int unsupported(const char* a_step, KXSO::SnapInfo** a_snaps, short a_count)
{
    const std::string why = std::string(a_step) + " is not supported by the loop-image array";
    for (short i = 0; a_snaps && i < a_count; ++i)
        if (a_snaps[i])
            a_snaps[i]->setError(ENOTSUP, why.c_str());
    return 1;
}

Failure prepareOne(KXSO::SnapInfo* a_snap, KXSO::KXOSUtil*, const std::string& a_folder)
{
    std::string device, image;
    if (Failure bad = sourceImage(a_snap, device, image))
        return bad;
    if (Failure bad = checkRoom(a_folder, image))
        return bad;
    a_snap->setStatus(static_cast<KXSO::SnapStatus>(kPrepared));
    return {};
}

Failure snapOne(KXSO::SnapInfo* a_snap, KXSO::KXOSUtil* a_osUtil, const std::string& a_folder)
{
    std::string device, source;
    if (Failure bad = sourceImage(a_snap, device, source))
        return bad;
    const std::string image = imagePath(a_folder, a_osUtil, a_snap);
    if (Failure bad = frozenCopy(device, source, image))
        return bad;
    std::string kept = source;
    if (a_snap->setMetaData(kSourceImageMetaData, &kept[0]) != 0) {
        ::unlink(image.c_str());
        return failure(EIO, "Cannot record the source image " + text(source) + " on the snapshot");
    }
    a_snap->setShadowCopyId(image.c_str());
    a_snap->setStatus(static_cast<KXSO::SnapStatus>(kCreated));
    return {};
}

Failure mapOne(KXSO::SnapInfo* a_snap, KXSO::KXOSUtil*, const std::string& a_folder)
{
    std::string image, device;
    if (Failure bad = recordedImage(a_snap, a_folder, image))
        return bad;
    if (Failure bad = attach(image, device))
        return bad;
    attachments().add(image, device);
    a_snap->setSnapDevice(device.c_str());
    a_snap->setStatus(static_cast<KXSO::SnapStatus>(kMapped));
    return {};
}

Failure unmapOne(KXSO::SnapInfo* a_snap, KXSO::KXOSUtil*, const std::string& a_folder)
{
    std::string image, device;
    if (Failure bad = recordedImage(a_snap, a_folder, image))
        return bad;
    // A device already detached is unmapped; one that reads another file
    // is not this snapshot's and stays as it is.
    a_snap->getSnapDevicev2(device);
    if (!backingFile(device).empty())
        if (Failure bad = detach(device, image))
            return bad;
    a_snap->setStatus(static_cast<KXSO::SnapStatus>(kUnmapped));
    return {};
}

Failure revertOne(KXSO::SnapInfo* a_snap, KXSO::KXOSUtil*, const std::string& a_folder)
{
    std::string image, device, source, copied;
    if (Failure bad = recordedImage(a_snap, a_folder, image))
        return bad;
    if (Failure bad = sourceImage(a_snap, device, source))
        return bad;
    if (!a_snap->getMetaDatav2(kSourceImageMetaData, copied) || copied.empty())
        return failure(ENOENT, "The snapshot does not name the image it was copied from: no revert");
    return writeBack(image, device, copied);
}

Failure deleteOne(KXSO::SnapInfo* a_snap, KXSO::KXOSUtil*, const std::string& a_folder)
{
    std::string image, device;
    if (Failure bad = recordedImage(a_snap, a_folder, image))
        return bad;
    // Still attached: by the device on the record or the one this engine made.
    a_snap->getSnapDevicev2(device);
    for (const std::string& candidate : {device, attachments().deviceOf(image)})
        if (!candidate.empty() && backingFile(candidate) == image)
            if (Failure bad = detach(candidate, image))
                return bad;
    if (::unlink(image.c_str()) != 0 && errno != ENOENT)
        return systemFailure("Cannot remove the snapshot image " + text(image));
    return {};
}

} // namespace

KXSO_EXPORT int kxso_version(short* a_major, short* a_minor, short* a_build)
{
    *a_major = 1;
    *a_minor = 0;
    *a_build = 0;
    return 0;
}

KXSO_EXPORT int kxso_prepareDevices(KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    return forEachSnap("kxso_prepareDevices", a_snaps, a_count, a_osUtil, prepareOne);
}

KXSO_EXPORT int kxso_snapDevices(KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    return forEachSnap("kxso_snapDevices", a_snaps, a_count, a_osUtil, snapOne);
}

KXSO_EXPORT int kxso_mapSnaps(KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    return forEachSnap("kxso_mapSnaps", a_snaps, a_count, a_osUtil, mapOne);
}

KXSO_EXPORT int kxso_unmapSnaps(KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    return forEachSnap("kxso_unmapSnaps", a_snaps, a_count, a_osUtil, unmapOne);
}

KXSO_EXPORT int kxso_revertSnaps(KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    return forEachSnap("kxso_revertSnaps", a_snaps, a_count, a_osUtil, revertOne);
}

KXSO_EXPORT int kxso_deleteSnaps(KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    return forEachSnap("kxso_deleteSnaps", a_snaps, a_count, a_osUtil, deleteOne);
}

// The requests of other arrays' features: refused.
#define UNSUPPORTED_SNAP_ENTRY(op)                                                                 \
    KXSO_EXPORT int kxso_##op(KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil* /*a_osUtil*/) \
    {                                                                                              \
        return unsupported("kxso_" #op, a_snaps, a_count);                                         \
    }

UNSUPPORTED_SNAP_ENTRY(processVPDInfo)
UNSUPPORTED_SNAP_ENTRY(unprepareDevices)
UNSUPPORTED_SNAP_ENTRY(preSnapDevices)
UNSUPPORTED_SNAP_ENTRY(postSnapDevices)
UNSUPPORTED_SNAP_ENTRY(isMapped)
UNSUPPORTED_SNAP_ENTRY(reconcileSnaps)
UNSUPPORTED_SNAP_ENTRY(execSnapEngineOp)
UNSUPPORTED_SNAP_ENTRY(prepareRemoteSnaps)
UNSUPPORTED_SNAP_ENTRY(createRemoteSnaps)
UNSUPPORTED_SNAP_ENTRY(deleteRemoteSnaps)

KXSO_EXPORT int kxso_pruneDataSets(void**, short, KXSO::KXOSUtil*) { return 1; }
KXSO_EXPORT int kxso_pruneDataSetMembers(void**, short, KXSO::KXOSUtil*) { return 1; }
KXSO_EXPORT int kxso_pruneStorageServices(void**, short, KXSO::KXOSUtil*) { return 1; }
KXSO_EXPORT int kxso_getArrayInfo(void*, KXSO::KXOSUtil*) { return 1; }
KXSO_EXPORT int kxso_getDFMDataSetInfo(void*, KXSO::KXOSUtil*) { return 1; }

// 2: the library reports "Not supported".
KXSO_EXPORT int kxso_isSupported(const char*, int, KXSO::KXOSUtil*, char* a_buffer, short a_length)
{
    if (a_buffer && a_length > 0)
        a_buffer[0] = '\0';
    return 2;
}

KXSO_EXPORT int kxso_identifyDevices(KXSO::SnapInfo** a_snaps, short a_count,
                                     std::map<std::string, std::list<std::string>>*, int, short*, KXSO::KXOSUtil*)
{
    return unsupported("kxso_identifyDevices", a_snaps, a_count);
}
