/*
 * Turns the text of /proc/mounts into entries and picks the one a path lies under. getAll asks the
 * current source to fill the list, and find then works on that list alone, without touching the
 * system. The source is a process-wide atomic pointer; while it is null, the host's table is read.
 */
#include "platform/mounts/KxMntTab.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "FXErrorUtil.h"

namespace {

// /proc/mounts writes blanks, tabs, new lines and backslashes as \ooo.
std::string unescapeField(const std::string& a_field)
{
    std::string out;
    out.reserve(a_field.size());
    for (size_t i = 0; i < a_field.size(); ++i) {
        // A backslash without three octal digits after it is kept as it stands. The first digit
        // stops at 3 so that the value fits a byte: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (a_field[i] == '\\' && i + 3 < a_field.size()) {
            const char a = a_field[i + 1], b = a_field[i + 2], c = a_field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += a_field[i];
    }
    return out;
}

class HostMountTable : public MountTableSource {
public:
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        std::ifstream in("/proc/mounts");
        return in && parseMountTable(in, a_entries);
    }
};

std::atomic<MountTableSource*> g_current{nullptr};

// True when a_dir is a_path or one of its parent folders.
bool holds(const std::string& a_dir, const std::string& a_path)
{
    if (a_dir == "/")
        return !a_path.empty() && a_path[0] == '/';
    if (a_path.compare(0, a_dir.size(), a_dir) != 0)
        return false;
    // The match must end at a slash or at the path's end: /mnt/a holds /mnt/a/b but not /mnt/ab.
    return a_path.size() == a_dir.size() || a_path[a_dir.size()] == '/';
}

} // namespace

bool parseMountTable(std::istream& a_in, std::vector<KxMntEntry>& a_entries)
{
    std::string line;
    while (std::getline(a_in, line)) {
        std::istringstream fields(line);
        KxMntEntry entry;
        if (!(fields >> entry.device >> entry.dir >> entry.type >> entry.options))
            continue;
        // Unescaped only after the split, or a blank within a folder's name would break it into
        // two fields.
        entry.device = unescapeField(entry.device);
        entry.dir = unescapeField(entry.dir);
        a_entries.push_back(std::move(entry));
    }
    // Reaching the end also sets failbit, so only badbit counts as a failure.
    return !a_in.bad();
}

MountTableSource& mountTableSource()
{
    static HostMountTable host;
    MountTableSource* current = g_current.load();
    return current ? *current : host;
}

ScopedMountTableSource::ScopedMountTableSource(MountTableSource& a_source) : m_previous(g_current.exchange(&a_source))
{
}

// Nested scopes must end in reverse order, as each puts back the source it replaced.
ScopedMountTableSource::~ScopedMountTableSource() { g_current.store(m_previous); }

CRoError KxMntTab::getAll(std::vector<KxMntEntry>& a_entries)
{
    a_entries.clear();
    if (mountTableSource().read(a_entries))
        return CRoError::Success();
    // Drops entries read before the failure.
    a_entries.clear();
    return FXErrorUtil::ErrorOS(FXCodeLocation("KxMntTab", "getAll", __LINE__), errno ? errno : EIO,
                                "The mount table cannot be read.");
}

const KxMntEntry* KxMntTab::find(const std::vector<KxMntEntry>& a_entries, const std::string& a_path)
{
    const KxMntEntry* best = nullptr;
    for (const KxMntEntry& entry : a_entries)
        if (holds(entry.dir, a_path) && (!best || entry.dir.size() >= best->dir.size()))
            best = &entry;
    // Points into a_entries, so it is valid only while that vector is left unchanged.
    return best;
}
