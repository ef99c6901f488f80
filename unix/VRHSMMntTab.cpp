#include "unix/VRHSMMntTab.h"

#include <cerrno>
#include <cstring>

#include "ComparePath.h"
#include "EvDebug.h"
#include "FXString.h"
#include "KxException.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/paths/FXPath.h"

namespace {

constexpr const char* kSource = "VRHSMMntTab";

} // namespace

VRHSMMntTab::VRHSMMntTab()
{
    std::vector<KxMntEntry> entries;
    CRoError read = KxMntTab::getAll(entries);
    if (read.IsError())
        throw KxException("VRHSMMntTab", read.AsString(eErrorOutputMessage), kSource, __LINE__, -1);
    m_entries.reserve(entries.size());
    for (KxMntEntry& entry : entries)
        m_entries.push_back(
            {std::move(entry.device), std::move(entry.dir), false, std::move(entry.options), std::move(entry.type)});
}

VRHSMMntTab::~VRHSMMntTab() = default;

const VRHSMMntTab::Entry* VRHSMMntTab::find(const char* a_dir, const char* a_fstype) const
{
    if (!a_dir || !a_fstype)
        return nullptr;
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry)
        if (entry->dir == a_dir && entry->fstype == a_fstype)
            return &*entry;
    return nullptr;
}

const VRHSMMntTab::Entry& VRHSMMntTab::find(const char* a_fname) const
{
    if (!a_fname || !*a_fname)
        throw KxException("VRHSMMntTab::find", "Internal error: fname==NULL", kSource, __LINE__, -1);
    const size_t length = std::strlen(a_fname);
    const Entry* best = nullptr;
    size_t bestScore = 0;
    for (const Entry& entry : m_entries) {
        const std::string& dir = entry.dir;
        if (dir.empty())
            continue;  // would hold every absolute path
        // The folder holds the name when the folder with a "/" behind it
        // begins the name, or the name is the folder.
        const bool slash = dir.back() == '/';
        const size_t score = dir.size() + (slash ? 0 : 1);
        const bool holds = length >= dir.size() && std::memcmp(a_fname, dir.data(), dir.size()) == 0 &&
                           (length == dir.size() || slash || a_fname[dir.size()] == '/');
        // Of equal scores the later entry wins: it is mounted over the other.
        if (holds && score >= bestScore) {
            best = &entry;
            bestScore = score;
        }
    }
    if (!best)
        throw KxException("VRHSMMntTab::find", std::string("Failed to find mount point containing file ") + a_fname,
                          kSource, __LINE__, -1);
    return *best;
}

std::string getOSMountDevice(const std::string& a_path, const std::string& a_defaultDevice)
{
    std::string device = a_defaultDevice;
    std::vector<KxMntEntry> entries;
    errno = 0;
    if (!mountTableSource().read(entries)) {
        EvDebug log;
        char reason[256];
        log.DebugLvl("getOSMountDevice", -1, "Failed to open file /proc/mounts for reading: %s",
                     ::strerror_r(errno ? errno : EIO, reason, sizeof(reason)));
        return device;
    }
    // The kernel lists resolved folders: only the asked path is resolved,
    // once, and no entry is looked up (a dead NFS mount would block it).
    const std::string asked = ComparePath::Key(a_path);
    std::string real;
    const std::string resolved = FXPath::Resolve(a_path, real) ? ComparePath::Key(real) : std::string();
    for (KxMntEntry& entry : entries) {
        FXString::Trim(entry.dir, " \t\n");
        const std::string key = ComparePath::Key(entry.dir);
        if (key.empty() || (key != asked && key != resolved))
            continue;
        // Go on: a later entry on the same folder is mounted over this one.
        device = entry.device;
        FXString::Trim(device, " \t\n");
    }
    return device;
}
