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
    const int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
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
        a_namespace.assign(buffer, static_cast<size_t>(size));
        return 0;
    }
    int mountInfo(pid_t a_pid, std::string& a_text) override { return readWhole(procPath(a_pid, "mountinfo"), a_text); }
    int owner(pid_t a_pid, uid_t& a_uid) override
    {
        std::string text;
        if (const int error = readWhole(procPath(a_pid, "status"), text))
            return error;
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
    a_from = end < a_line.size() ? end + 1 : end;
    return text;
}

bool number(const std::string& a_text, unsigned long a_limit, unsigned long& a_value)
{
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

// The device field alone: most lines of another namespace's table are of
// no interest.
bool deviceOfLine(const std::string& a_line, unsigned& a_major, unsigned& a_minor)
{
    size_t at = 0;
    field(a_line, at);
    field(a_line, at);
    const std::string device = field(a_line, at);
    const size_t colon = device.find(':');
    unsigned long major = 0, minor = 0;
    if (colon == std::string::npos || !number(device.substr(0, colon), UINT_MAX, major) ||
        !number(device.substr(colon + 1), UINT_MAX, minor))
        return false;
    a_major = static_cast<unsigned>(major);
    a_minor = static_cast<unsigned>(minor);
    return true;
}

bool namesAny(const MountInfoEntry& a_copy, const std::set<int>& a_groups)
{
    for (int group : {a_copy.shared, a_copy.master, a_copy.propagateFrom})
        if (group != 0 && a_groups.count(group) != 0)
            return true;
    return false;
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
    MountInfoEntry entry;
    if (!deviceOfLine(a_line, entry.major, entry.minor))
        return false;
    size_t at = 0;
    for (int skip = 0; skip < 3; ++skip)
        field(a_line, at);
    entry.root = unescaped(field(a_line, at));
    entry.mountPoint = unescaped(field(a_line, at));
    field(a_line, at);  // the mount's options
    bool separated = false;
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
        start = end + 1;
    }
    return entries;
}

bool mountsHeldElsewhere(const std::map<dev_t, std::set<int>>& a_ours, std::map<dev_t, MountHolder>& a_held,
                         std::string& a_why)
{
    if (a_ours.empty())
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
    std::vector<const std::vector<pid_t>*> order;
    for (pid_t pid : pids) {
        std::string space;
        if (pid <= 0 || proc.mountNamespace(pid, space) != 0 || space == own)
            continue;
        std::vector<pid_t>& members = spaces[space];
        if (members.empty())
            order.push_back(&members);
        members.push_back(pid);
    }
    for (const std::vector<pid_t>* members : order) {
        for (pid_t pid : *members) {
            std::string text;
            if (proc.mountInfo(pid, text) != 0)
                continue;  // ended since: another process of the namespace may show it
            std::vector<dev_t> found;
            size_t start = 0;
            while (start < text.size()) {
                const size_t end = std::min(text.find('\n', start), text.size());
                const std::string line = text.substr(start, end - start);
                start = end + 1;
                unsigned major = 0, minor = 0;
                if (!deviceOfLine(line, major, minor))
                    continue;
                const dev_t device = makedev(major, minor);
                const auto ours = a_ours.find(device);
                MountInfoEntry copy;
                if (ours == a_ours.end() || a_held.count(device) != 0 || !parseMountInfoLine(line, copy) ||
                    namesAny(copy, ours->second))
                    continue;
                found.push_back(device);
            }
            MountHolder holder;
            holder.pid = pid;
            if (!found.empty() && proc.owner(pid, holder.uid) != 0)
                continue;  // ended since its table was read
            for (dev_t device : found)
                a_held.emplace(device, holder);
            break;
        }
    }
    return true;
}
