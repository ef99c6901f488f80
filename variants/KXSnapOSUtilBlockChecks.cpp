#include <strings.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "ComparePath.h"
#include "EvDebug.h"
#include "KXSnapOSUtilBlock.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "platform/Clock.h"
#include "platform/DeviceNodes.h"
#include "platform/FXPath.h"
#include "platform/KxMntTab.h"

namespace {

constexpr const char* kValidate =
    "bool KXSnapOSUtilBlock::ValidateMountDetails(std::string, std::string, std::string, bool, bool*)";
constexpr const char* kIsPathMounted = "virtual bool KXSnapOSUtilBlock::IsPathMounted(SMVolSnapInfo&)";
constexpr int kInUse = 60603;
constexpr int kStatFailed = 60608;
constexpr int kNeverAppeared = 60609;
constexpr int kMountPathStatFailed = 60612;
constexpr int kDeviceWaits = 8;
constexpr std::chrono::milliseconds kDeviceWaitPause{500};
constexpr int kNotRequested = 0x20;
constexpr int kMounted = 59;

bool samePath(const std::string& a_first, const std::string& a_second)
{
    return ComparePath::Check(a_first.c_str(), a_second.c_str()) == ComparePath::kSame;
}

// A path split once into its parts, compared with each entry of a mount
// table without copying: the same answer as ComparePath's kSame (empty and
// "." parts do not count; an absolute path never matches a relative one).
class PathKey {
public:
    explicit PathKey(const std::string& a_path) : m_empty(a_path.empty()), m_absolute(!m_empty && a_path[0] == '/')
    {
        forEachPart(a_path, [this](const char* a_part, size_t a_length) {
            m_parts.emplace_back(a_part, a_length);
            return true;
        });
    }
    bool sameAs(const std::string& a_other) const
    {
        if (m_empty || a_other.empty() || (a_other[0] == '/') != m_absolute)
            return false;
        size_t at = 0;
        const bool matched = forEachPart(a_other, [this, &at](const char* a_part, size_t a_length) {
            return at < m_parts.size() && m_parts[at++].compare(0, std::string::npos, a_part, a_length) == 0;
        });
        return matched && at == m_parts.size();
    }

private:
    template <class Visit>
    static bool forEachPart(const std::string& a_path, Visit a_visit)
    {
        size_t from = 0;
        while (from < a_path.size()) {
            size_t end = a_path.find('/', from);
            if (end == std::string::npos)
                end = a_path.size();
            const size_t length = end - from;
            if (length > 0 && !(length == 1 && a_path[from] == '.') && !a_visit(a_path.data() + from, length))
                return false;
            from = end + 1;
        }
        return true;
    }

    bool m_empty;
    bool m_absolute;
    std::vector<std::string> m_parts;
};

// A snapshot device as the mount table may show it: as named, or, for an
// absolute name, with its links resolved (a /dev/disk/by-id/... name is
// listed as the node it points at). Resolved once, not per table entry.
class DeviceKey {
public:
    explicit DeviceKey(const std::string& a_device) : m_given(a_device), m_real("")
    {
        std::string real;
        if (!a_device.empty() && a_device[0] == '/' && FXPath::Resolve(a_device, real) && !m_given.sameAs(real)) {
            m_real = PathKey(real);
            m_resolved = true;
        }
    }
    bool sameAs(const std::string& a_other) const
    {
        return m_given.sameAs(a_other) || (m_resolved && m_real.sameAs(a_other));
    }

private:
    PathKey m_given;
    PathKey m_real;
    bool m_resolved = false;
};

// The host's mount table, through the reader of the UNIX mount code.
std::vector<KxMntEntry> mountTable()
{
    std::vector<KxMntEntry> entries;
    CRoError read = KxMntTab::getAll(entries);
    if (read.IsError())
        throw KxException("VRHSMMntTab", read.AsString(eErrorOutputMessage), __FILE__, __LINE__, -1);
    return entries;
}

int statusOf(const std::string& a_path)
{
    DeviceNode node;
    return deviceNodes().status(a_path, node);
}

[[noreturn]] void raise(int a_line, int a_code, const std::string& a_text)
{
    throw KxException(kValidate, a_text, __FILE__, a_line, a_code);
}

// The device the mount table shows on the path (the visible one of a
// stack); "" when none or when the table cannot be read.
std::string deviceOnPath(const std::string& a_mountPath)
{
    std::string device;
    try {
        const PathKey path(a_mountPath);
        for (const KxMntEntry& entry : mountTable())
            if (path.sameAs(entry.dir))
                device = entry.device;
    } catch (const KxException&) {
        device.clear();
    }
    return device;
}

} // namespace

bool KXSnapOSUtilBlock::ValidateMountDetails(std::string a_device, std::string a_mountPath, std::string a_fsType,
                                             bool a_mount, bool* a_skip)
{
    try {
        if (::strcasecmp(a_fsType.c_str(), "zfs") != 0) {
            for (int attempt = 1;; ++attempt) {
                const int error = statusOf(a_device);
                if (error == 0)
                    break;
                if (error != ENOENT)
                    raise(__LINE__, kStatFailed,
                          "stat for device name [" + a_device + "] failed with error code " + std::to_string(error));
                if (attempt <= kDeviceWaits) {
                    m_oDebug.DebugLvl(kValidate, 2, m_jobId,
                                      "stat for device name [%s] failing with error code ENOENT (attempt %d of 8)",
                                      a_device.c_str(), attempt);
                    platformClock().sleep(kDeviceWaitPause);
                    continue;
                }
                if (a_mount)
                    raise(__LINE__, kNeverAppeared,
                          "syscall stat for device name [" + a_device + "] failing with error code ENOENT");
                // A mount path that still holds the vanished device is
                // unmounted all the same, or it would stay mounted.
                if (!a_device.empty() && deviceOnPath(a_mountPath) == a_device) {
                    m_oDebug.DebugLvl(kValidate, 0, m_jobId,
                                      "Device[%s] is missing but MountPoint[%s] still holds it. Unmounting it",
                                      a_device.c_str(), a_mountPath.c_str());
                    return true;
                }
                m_oDebug.DebugLvl(kValidate, 0, m_jobId,
                                  "Device[%s] is missing. And we are trying to unmount. Most likely Service restart "
                                  "should have cleaned up the pseudo device. let unmount go through",
                                  a_device.c_str());
                *a_skip = true;
                return true;
            }
        }

        if (int error = statusOf(a_mountPath))
            raise(__LINE__, kMountPathStatFailed,
                  "Failed to stat mount path [" + a_mountPath + "] failed with error code" + std::to_string(error));

        bool deviceInUse = false, pathInUse = false;
        std::string devicePlace, pathHolds;
        const DeviceKey device(a_device);
        const PathKey path(a_mountPath);
        for (const KxMntEntry& entry : mountTable()) {
            if (device.sameAs(entry.device)) {
                deviceInUse = true;
                devicePlace = entry.dir;
            }
            if (path.sameAs(entry.dir)) {
                pathInUse = true;
                pathHolds = entry.device;
            }
        }
        // Paired: the device is mounted here and is what the path shows, not
        // hidden under another file system stacked on the same path (an
        // unmount of the path would take that other one off).
        const bool deviceHere = deviceInUse && samePath(a_mountPath, devicePlace);
        const bool paired = deviceHere && pathInUse && device.sameAs(pathHolds);

        if (a_mount) {
            if (!deviceInUse && !pathInUse)
                return true;
            if (paired) {
                m_oDebug.DebugLvl(kValidate, 0, m_jobId, "Device[%s] is already mounted at MountPoint[%s]",
                                  a_device.c_str(), a_mountPath.c_str());
                *a_skip = true;
                return true;
            }
            m_oDebug.DebugLvl(kValidate, 0, m_jobId, "Device[%s] OR MountPoint[%s] already in use", a_device.c_str(),
                              a_mountPath.c_str());
            if (deviceInUse && !deviceHere)
                raise(__LINE__, kInUse, "Device[" + a_device + "] is already mounted at [" + devicePlace + "]");
            raise(__LINE__, kInUse, "MountPoint[" + a_mountPath + "] is already holding [" + pathHolds + "]");
        }

        if (!deviceInUse && !pathInUse) {
            *a_skip = true;
            m_oDebug.DebugLvl(kValidate, 0, m_jobId, "Neither Device[%s] nor MountPoint[%s] are in use",
                              a_device.c_str(), a_mountPath.c_str());
            return true;
        }
        if (paired)
            return true;
        m_oDebug.DebugLvl(kValidate, 0, m_jobId, "Device[%s] OR MountPoint[%s] not mounted as expected",
                          a_device.c_str(), a_mountPath.c_str());
        if (deviceInUse && !deviceHere) {
            m_oDebug.DebugLvl(kValidate, 0, m_jobId, "Device[%s] mounted at [%s] while we expect it to be mounted at[%s]",
                              a_device.c_str(), devicePlace.c_str(), a_mountPath.c_str());
            return false;
        }
        raise(__LINE__, kInUse,
              "MountPoint[" + a_mountPath + "] holding [" + pathHolds + "] while we expect it to hold[" + a_device +
                  "]");
    } catch (const KxException& e) {
        m_oDebug.DebugLvl(kValidate, -1, m_jobId, "%d:%s (%s:%d)", e.getErrno(), e.getMessage().c_str(),
                          e.getFile().c_str(), e.getLine());
        setError(e.getErrno(), e.getMessage());
        return false;
    }
}

bool KXSnapOSUtilBlock::IsPathMounted(SMVolSnapInfo& a_job)
{
    const std::vector<KxMntEntry> entries = mountTable();
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
        const int id = volume->getSMVolumeId();
        if (volume->getVolumeFlags() & kNotRequested) {
            m_oDebug.DebugLvl(kIsPathMounted, 0, m_jobId, "Volume id=%d is not requested for mount.", id);
            continue;
        }
        if (volume->getMountStatus() != kMounted) {
            m_oDebug.DebugLvl(kIsPathMounted, 0, m_jobId, "Volume (%d) is not mounted. Will continue with mount", id);
            return false;
        }
        const std::string path = volume->getMountPath();
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) {
            m_oDebug.DebugLvl(kIsPathMounted, 0, m_jobId, "Could not convert mountpath[%s] to realpath. errno[%d]",
                              path.c_str(), errno);
            return false;
        }
        bool found = false;
        const PathKey resolvedKey(resolved), pathKey(path);
        for (const KxMntEntry& entry : entries) {
            if (resolvedKey.sameAs(entry.dir) || pathKey.sameAs(entry.dir)) {
                m_oDebug.DebugLvl(kIsPathMounted, 0, m_jobId, "Volume (%d) is currently  mounted at[%s]", id,
                                  path.c_str());
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}
