#include <strings.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ComparePath.h"
#include "EvDebug.h"
#include "KXSnapOSUtilBlock.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "platform/Clock.h"
#include "platform/devices/DeviceNodes.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/paths/FXPath.h"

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

namespace {

// The folders of a mount table, each once, found by a path in one look-up
// with the answer of ComparePath's kSame (empty and "." parts do not
// count; an absolute path never matches a relative one). Entries are taken
// in from the newest back, only as far as a look-up needs: a job's own
// mounts are the newest, and no entry is taken in twice.
class MountedFolders {
public:
    explicit MountedFolders(const std::vector<KxMntEntry>& a_entries) : m_entries(a_entries), m_next(a_entries.size())
    {
        size_t size = 16;
        while (size < 2 * a_entries.size())
            size *= 2;
        m_slots.assign(size, 0);
    }
    bool holds(const std::string& a_path)
    {
        if (a_path.empty())
            return false;
        std::string formed;
        std::string_view form = a_path;
        if (!plain(form)) {
            formed = formOf(a_path);
            form = formed;
        }
        uint64_t tag = 0;
        if (slotOf(form, tag) != 0)
            return true;
        while (m_next > 0)
            if (takeIn(m_entries[--m_next].dir) == form)
                return true;
        return false;
    }

private:
    // Indexes a folder; its form, empty for an empty folder.
    std::string_view takeIn(const std::string& a_dir)
    {
        if (a_dir.empty())
            return std::string_view();
        std::string_view form = a_dir;
        if (!plain(form)) {
            m_forms.push_back(formOf(a_dir));
            form = m_forms.back();
        }
        uint64_t tag = 0;
        uint64_t& slot = slotOf(form, tag);
        if (slot == 0) {
            m_folders.push_back(form);
            slot = tag | m_folders.size();
        }
        return form;
    }
    // A path written as its form already: "/" or "/" and parts, with no
    // empty or "." part.
    static bool plain(std::string_view a_path)
    {
        if (a_path.empty() || a_path[0] != '/')
            return false;
        if (a_path.size() == 1)
            return true;
        for (size_t at = 0; at < a_path.size(); ++at) {
            if (a_path[at] != '/')
                continue;
            const size_t next = at + 1;
            if (next == a_path.size() || a_path[next] == '/')
                return false;
            if (a_path[next] == '.' && (next + 1 == a_path.size() || a_path[next + 1] == '/'))
                return false;
        }
        return true;
    }
    // "/" or "." and then "/" and each part: one text for all the ways of
    // writing a path, never empty.
    static std::string formOf(const std::string& a_path)
    {
        std::string form;
        size_t from = 0;
        while (from <= a_path.size()) {
            size_t end = a_path.find('/', from);
            if (end == std::string::npos)
                end = a_path.size();
            const size_t length = end - from;
            if (length > 0 && !(length == 1 && a_path[from] == '.'))
                form.append("/").append(a_path, from, length);
            from = end + 1;
        }
        if (a_path[0] == '/')
            return form.empty() ? "/" : form;
        return "." + form;
    }
    // The slot holding the form, or the free one where it goes; a_tag gets
    // the upper half of its hash, kept in the slot so that most other
    // folders are passed over without reading them.
    uint64_t& slotOf(std::string_view a_form, uint64_t& a_tag)
    {
        constexpr uint64_t kPlace = 0xffffffffu;
        const uint64_t hash = std::hash<std::string_view>()(a_form);
        a_tag = hash & ~kPlace;
        const size_t mask = m_slots.size() - 1;
        for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
            uint64_t& slot = m_slots[at];
            if (slot == 0 || ((slot & ~kPlace) == a_tag && m_folders[(slot & kPlace) - 1] == a_form))
                return slot;
        }
    }

    const std::vector<KxMntEntry>& m_entries;
    size_t m_next;                            // entries before it are not taken in yet
    std::vector<uint64_t> m_slots;            // open addressing: 0 free, else a tag and 1 + a place in m_folders
    std::vector<std::string_view> m_folders;  // each folder's form once
    std::deque<std::string> m_forms;          // forms of folders not written plainly
};

} // namespace

bool KXSnapOSUtilBlock::IsPathMounted(SMVolSnapInfo& a_job)
{
    const std::vector<KxMntEntry> entries = mountTable();
    // The table's folders are indexed once per call, not walked per volume.
    MountedFolders folders(entries);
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
        if (!folders.holds(resolved) && !folders.holds(path))
            return false;
        m_oDebug.DebugLvl(kIsPathMounted, 0, m_jobId, "Volume (%d) is currently  mounted at[%s]", id, path.c_str());
    }
    return true;
}
