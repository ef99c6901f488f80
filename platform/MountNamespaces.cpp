/*
 * Finds which file systems would stay mounted in other mount namespaces after our own unmounts.
 * The pass groups the processes under /proc by namespace link, reads one mountinfo table per
 * foreign namespace and works out which copies the kernel's propagation would take down with ours.
 * What remains is recorded per device with a process that holds it. All reading of /proc goes
 * through a replaceable object, so the parsing and the judgement work on plain text.
 */
#include "platform/MountNamespaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "platform/HostRoots.h"

namespace {

bool allDigits(const char* a_name)
{
    // The loop alone would accept an empty name, as it finds no character to refuse.
    if (!*a_name)
        return false;
    for (; *a_name; ++a_name)
        if (*a_name < '0' || *a_name > '9')
            return false;
    return true;
}

std::string procPath(pid_t a_pid, const char* a_name)
{
    return hostRoots().proc + "/" + (a_pid == 0 ? std::string("self") : std::to_string(a_pid)) + "/" + a_name;
}

int readWhole(const std::string& a_path, std::string& a_text)
{
    a_text.clear();
    // O_NOFOLLOW refuses a link as the last part of the path alone; "self" in the middle is still
    // followed.
    const int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Kept before close, which may set errno itself.
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0)
            break;
        a_text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return 0;
}

class HostProcessMounts : public ProcessMounts {
public:
    bool processes(std::vector<pid_t>& a_pids) override
    {
        DIR* folder = ::opendir(hostRoots().proc.c_str());
        if (!folder)
            return false;
        // At most nine digits pass, so the largest id is 999999999, which fits pid_t and cannot
        // make stol throw.
        while (const dirent* entry = ::readdir(folder))
            if (allDigits(entry->d_name) && std::strlen(entry->d_name) < 10)
                a_pids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
        ::closedir(folder);
        return true;
    }
    int mountNamespace(pid_t a_pid, std::string& a_namespace) override
    {
        char buffer[PATH_MAX];
        const ssize_t size = ::readlink(procPath(a_pid, "ns/mnt").c_str(), buffer, sizeof(buffer));
        if (size < 0)
            return errno;
        // readlink writes no closing NUL, so the length it returns is what bounds the text.
        a_namespace.assign(buffer, static_cast<size_t>(size));
        return 0;
    }
    int mountInfo(pid_t a_pid, std::string& a_text) override { return readWhole(procPath(a_pid, "mountinfo"), a_text); }
    int owner(pid_t a_pid, uid_t& a_uid) override
    {
        std::string text;
        if (const int error = readWhole(procPath(a_pid, "status"), text))
            return error;
        // The line feed in the pattern ties the match to the start of a line. The first number
        // after the label is the real user id, and strtoul skips the tab before it.
        const size_t at = text.find("\nUid:");
        if (at == std::string::npos)
            return ENODATA;
        const char* start = text.c_str() + at + 5;
        char* end = nullptr;
        errno = 0;
        const unsigned long uid = std::strtoul(start, &end, 10);
        if (end == start || errno != 0 || uid > UINT_MAX)
            return ENODATA;
        a_uid = static_cast<uid_t>(uid);
        return 0;
    }
};

std::atomic<ProcessMounts*> g_current{nullptr};

// The text of a field with mountinfo's escapes (\ooo) read back.
std::string unescaped(const std::string& a_field)
{
    std::string out;
    out.reserve(a_field.size());
    for (size_t i = 0; i < a_field.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte: \040 gives 0*64 + 4*8 + 0 =
        // 32, a blank, and \377 gives 255. A backslash without three such digits after it is
        // copied as it stands.
        const bool octal = a_field[i] == '\\' && i + 3 < a_field.size() && a_field[i + 1] >= '0' &&
                           a_field[i + 1] <= '3' && a_field[i + 2] >= '0' && a_field[i + 2] <= '7' &&
                           a_field[i + 3] >= '0' && a_field[i + 3] <= '7';
        if (octal) {
            out += static_cast<char>((a_field[i + 1] - '0') * 64 + (a_field[i + 2] - '0') * 8 + (a_field[i + 3] - '0'));
            i += 3;
        } else {
            out += a_field[i];
        }
    }
    return out;
}

// The blank-separated field that starts at a_from, and where the next one starts.
std::string field(const std::string& a_line, size_t& a_from)
{
    const size_t end = std::min(a_line.find(' ', a_from), a_line.size());
    std::string text = a_line.substr(a_from, end - a_from);
    // At the end of the line the position stays at the line's size, so further calls give empty
    // fields rather than reading past it.
    a_from = end < a_line.size() ? end + 1 : end;
    return text;
}

bool number(const std::string& a_text, unsigned long a_limit, unsigned long& a_value)
{
    // Ten digits reach 9999999999, which a 64-bit unsigned long holds, so the limit below is
    // compared with a value that has not wrapped.
    if (a_text.empty() || a_text.size() > 10)
        return false;
    unsigned long value = 0;
    for (char c : a_text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > a_limit)
        return false;
    a_value = value;
    return true;
}

// The ids and the device field alone: most lines of another namespace's
// table are of no interest.
bool headOfLine(const std::string& a_line, int& a_id, int& a_parent, unsigned& a_major, unsigned& a_minor)
{
    // For "41 29 8:17 / /data" this yields id 41, parent 29 and device 8:17. The fields are read
    // strictly left to right through the shared position, and the outputs are set only once all of
    // them have parsed.
    size_t at = 0;
    unsigned long id = 0, parent = 0;
    if (!number(field(a_line, at), INT_MAX, id) || !number(field(a_line, at), INT_MAX, parent))
        return false;
    const std::string device = field(a_line, at);
    const size_t colon = device.find(':');
    unsigned long major = 0, minor = 0;
    if (colon == std::string::npos || !number(device.substr(0, colon), UINT_MAX, major) ||
        !number(device.substr(colon + 1), UINT_MAX, minor))
        return false;
    a_id = static_cast<int>(id);
    a_parent = static_cast<int>(parent);
    a_major = static_cast<unsigned>(major);
    a_minor = static_cast<unsigned>(minor);
    return true;
}

bool names(const MountInfoEntry& a_copy, int a_group)
{
    // Group 0 means not shared, and absent fields are 0 too; without the first test two private
    // mounts would seem to belong together.
    return a_group != 0 &&
           (a_copy.shared == a_group || a_copy.master == a_group || a_copy.propagateFrom == a_group);
}

// Offsets into the table's text, with end just past the last character, so that a line can be
// parsed in full later without keeping a copy.
struct TableLine {
    size_t start = 0, end = 0;
    int id = 0, parent = 0;
    dev_t device = 0;
};

// The devices of a_judged that a table holds mounted where our unmounts
// will not take them down.
std::vector<dev_t> heldIn(const std::string& a_text, const std::set<dev_t>& a_judged,
                          const std::map<std::string, TakenMount>& a_taken, const std::map<dev_t, MountHolder>& a_held)
{
    std::vector<TableLine> lines;
    bool judged = false;
    for (size_t start = 0; start < a_text.size();) {
        TableLine line;
        line.start = start;
        line.end = std::min(a_text.find('\n', start), a_text.size());
        start = line.end + 1;
        unsigned major = 0, minor = 0;
        if (!headOfLine(a_text.substr(line.start, line.end - line.start), line.id, line.parent, major, minor))
            continue;
        line.device = makedev(major, minor);
        // Set once a line carries a judged device that has no holder yet. When none does, the
        // costlier full parse and tree work below are skipped for the whole namespace.
        judged = judged || (a_judged.count(line.device) != 0 && a_held.count(line.device) == 0);
        lines.push_back(line);
    }
    std::vector<dev_t> found;
    if (!judged)
        return found;
    std::unordered_map<int, size_t> byId;
    for (size_t i = 0; i < lines.size(); ++i)
        byId.emplace(lines[i].id, i);
    // Entries and flags share the index of their line. A line whose full parse fails keeps an
    // empty entry and counts as a mount that stays.
    std::vector<MountInfoEntry> entries(lines.size());
    std::vector<char> parsed(lines.size(), 0);
    for (size_t i = 0; i < lines.size(); ++i)
        parsed[i] = parseMountInfoLine(a_text.substr(lines[i].start, lines[i].end - lines[i].start), entries[i]);
    auto parentOf = [&](size_t a_at) -> long {
        const auto found = byId.find(lines[a_at].parent);
        // The top of a namespace's tree names a parent that is not in its table, or itself; -1
        // ends the climb in both cases.
        return found == byId.end() || found->second == a_at ? -1 : static_cast<long>(found->second);
    };
    // Where the kernel propagates our unmount of a mount: to the mount at
    // the same point of each peer and slave of its parent.
    std::vector<char> follows(lines.size(), 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto taken = a_taken.find(entries[i].mountPoint);
        const long parent = parentOf(i);
        // Say we unmount /data of group 7 on a parent of group 3. A copy at /data with master:7 on
        // a mount with shared:3 follows; a private copy, or one on a private parent, stays.
        follows[i] = parsed[i] && taken != a_taken.end() && names(entries[i], taken->second.group) && parent >= 0 &&
                     parsed[parent] && names(entries[parent], taken->second.parentGroup);
    }
    // A mount below that stays keeps its parent mounted; one on the parent's
    // root is moved down onto the grandparent instead.
    std::vector<char> keptBelow(lines.size(), 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (follows[i])
            continue;
        // Climbs from a staying mount and marks each ancestor as kept: a private /data/sub keeps
        // /data mounted even where /data itself would follow. A parent already marked ends the
        // climb, since an earlier one went on from there; this also ends it if the parent ids form
        // a loop.
        for (size_t at = i;;) {
            const long parent = parentOf(at);
            if (parent < 0 || keptBelow[parent] ||
                (parsed[at] && parsed[parent] && entries[at].mountPoint == entries[parent].mountPoint))
                break;
            keptBelow[parent] = 1;
            at = static_cast<size_t>(parent);
        }
    }
    // A judged device counts as held when at least one copy of it stays, by itself or because of a
    // mount below; several such copies give one result.
    for (size_t i = 0; i < lines.size(); ++i)
        if (a_judged.count(lines[i].device) != 0 && a_held.count(lines[i].device) == 0 &&
            (!follows[i] || keptBelow[i]) &&
            std::find(found.begin(), found.end(), lines[i].device) == found.end())
            found.push_back(lines[i].device);
    return found;
}

} // namespace

ProcessMounts& processMounts()
{
    static HostProcessMounts host;
    ProcessMounts* current = g_current.load();
    return current ? *current : host;
}

ScopedProcessMounts::ScopedProcessMounts(ProcessMounts& a_mounts) : m_previous(g_current.exchange(&a_mounts)) {}

ScopedProcessMounts::~ScopedProcessMounts() { g_current.store(m_previous); }

bool parseMountInfoLine(const std::string& a_line, MountInfoEntry& a_entry)
{
    // Filled apart from a_entry, which is left untouched when the line turns out not to parse.
    MountInfoEntry entry;
    if (!headOfLine(a_line, entry.id, entry.parent, entry.major, entry.minor))
        return false;
    size_t at = 0;
    // Steps over the id, parent and device fields, which headOfLine read with a position of its
    // own.
    for (int skip = 0; skip < 3; ++skip)
        field(a_line, at);
    entry.root = unescaped(field(a_line, at));
    entry.mountPoint = unescaped(field(a_line, at));
    field(a_line, at);  // the mount's options
    bool separated = false;
    // The optional fields vary in number and end at a lone "-": "shared:7 master:3 -" gives shared
    // 7 and master 3. A line without that mark is refused as cut short.
    while (at < a_line.size()) {
        const std::string optional = field(a_line, at);
        if (optional == "-") {
            separated = true;
            break;
        }
        const size_t colon = optional.find(':');
        unsigned long group = 0;
        if (colon == std::string::npos || !number(optional.substr(colon + 1), INT_MAX, group))
            continue;  // "unbindable", or a field a later kernel adds
        const std::string tag = optional.substr(0, colon);
        int* slot = tag == "shared" ? &entry.shared
                    : tag == "master" ? &entry.master
                    : tag == "propagate_from" ? &entry.propagateFrom
                                              : nullptr;
        if (slot)
            *slot = static_cast<int>(group);
    }
    if (!separated || entry.mountPoint.empty())
        return false;
    a_entry = std::move(entry);
    return true;
}

std::vector<MountInfoEntry> parseMountInfo(const std::string& a_text)
{
    std::vector<MountInfoEntry> entries;
    size_t start = 0;
    while (start < a_text.size()) {
        const size_t end = std::min(a_text.find('\n', start), a_text.size());
        MountInfoEntry entry;
        if (parseMountInfoLine(a_text.substr(start, end - start), entry))
            entries.push_back(std::move(entry));
        // Steps past the line feed; a last line without one ends at the text's size, which ends
        // the loop.
        start = end + 1;
    }
    return entries;
}

bool mountsHeldElsewhere(const std::set<dev_t>& a_judged, const std::map<std::string, TakenMount>& a_taken,
                         std::map<dev_t, MountHolder>& a_held, std::string& a_why)
{
    // With nothing to judge the answer is yes without /proc being read at all.
    if (a_judged.empty())
        return true;
    ProcessMounts& proc = processMounts();
    std::string own;
    if (const int error = proc.mountNamespace(0, own)) {
        a_why = std::string("this process's mount namespace cannot be read: ") + std::strerror(error);
        return false;
    }
    std::vector<pid_t> pids;
    if (!proc.processes(pids)) {
        a_why = "the processes cannot be listed";
        return false;
    }
    // The processes of each other namespace, in the order /proc lists them.
    std::unordered_map<std::string, std::vector<pid_t>> spaces;
    // The map iterates in no useful order, so the order of first sight is kept here. The pointers
    // stay valid while the map grows, because an unordered_map does not move its elements when it
    // rehashes.
    std::vector<std::pair<const std::string*, const std::vector<pid_t>*>> order;
    for (pid_t pid : pids) {
        std::string space;
        if (pid <= 0 || proc.mountNamespace(pid, space) != 0 || space == own)
            continue;
        // For a namespace seen before, try_emplace adds nothing and returns the existing list, to
        // which this process is then added as a further candidate.
        const auto member = spaces.try_emplace(std::move(space));
        if (member.second)
            order.emplace_back(&member.first->first, &member.first->second);
        member.first->second.push_back(pid);
    }
    for (const auto& space : order) {
        // The processes of one namespace are tried in turn until one gives a table that can be
        // relied on; the break then leaves the others unread, as they share the same mounts.
        for (pid_t pid : *space.second) {
            std::string text;
            if (proc.mountInfo(pid, text) != 0)
                continue;  // ended since: another process of the namespace may show it
            const std::vector<dev_t> found = heldIn(text, a_judged, a_taken, a_held);
            MountHolder holder;
            holder.pid = pid;
            // The owner is asked for only when there is something to report, and before the
            // namespace is looked at again, so that last look comes after both the table and the
            // user id were read.
            if (!found.empty() && proc.owner(pid, holder.uid) != 0)
                continue;  // ended since its table was read
            // A process that left the namespace, or an id taken again by a
            // process elsewhere, showed another namespace's table.
            std::string now;
            if (proc.mountNamespace(pid, now) != 0 || now != *space.first)
                continue;
            // An earlier namespace's holder is kept, as emplace does not overwrite. Devices
            // recorded here are passed over by heldIn for later namespaces.
            for (dev_t device : found)
                a_held.emplace(device, holder);
            break;
        }
    }
    return true;
}
