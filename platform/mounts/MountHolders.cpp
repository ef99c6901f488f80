#include "platform/mounts/MountHolders.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

HolderLookup::HolderLookup(ProcessMounts& a_proc)
    : m_proc(a_proc), m_start(platformClock().now()), m_deadline(deadlineAfter(m_start, kNamingTime))
{
}

bool HolderLookup::inTime()
{
    if (!m_ranOut) {
        const auto now = platformClock().now();
        m_took = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start);
        m_ranOut = now >= m_deadline;
    }
    return !m_ranOut;
}

bool HolderLookup::goOn()
{
    if (inTime() && !m_stopped)
        m_stopped = platformClock().signalled();
    return !cut();
}

void HolderLookup::reached(const char* a_what, size_t a_at, size_t a_of)
{
    if (!cut() || m_cutIn)
        return;
    m_cutIn = a_what;
    m_reached = a_at;
    m_of = a_of;
}

std::string HolderLookup::cutShort() const
{
    if (!cut())
        return "";
    return "Looked through /proc for what keeps mount namespaces for " + std::to_string(m_took.count()) +
           " ms and stopped, " + (m_cutIn ? m_cutIn : "the processes") + " of " + std::to_string(m_reached) + " of " +
           std::to_string(m_of) + " processes read: " +
           (m_stopped ? "a signal ended the lookup" : "the time given ran out");
}

std::vector<pid_t> HolderLookup::ordered(const std::map<std::string, uid_t>& a_names, size_t& a_first)
{
    if (!m_listed) {
        m_listed = true;
        if (!m_proc.processes(m_pids))
            m_pids.clear();
        m_users.assign(m_pids.size(), 0);
        m_userKnown.assign(m_pids.size(), false);
    }
    std::set<uid_t> users;
    for (const auto& name : a_names)
        users.insert(name.second);
    std::vector<pid_t> first, then;
    for (size_t at = 0; at < m_pids.size(); ++at) {
        if (m_pids[at] <= 0)
            continue;
        if (!m_userKnown[at] && inTime())
            m_userKnown[at] = m_proc.processUser(m_pids[at], m_users[at]) == 0;
        (m_userKnown[at] && users.count(m_users[at]) != 0 ? first : then).push_back(m_pids[at]);
    }
    a_first = first.size();
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::unordered_map<std::string, MountHolder> HolderLookup::processesIn(const std::map<std::string, uid_t>& a_names)
{
    std::unordered_map<std::string, MountHolder> found;
    std::set<std::string> names;
    for (const auto& name : a_names)
        names.insert(name.first);
    if (names.empty())
        return found;
    size_t first = 0;
    const std::vector<pid_t> pids = ordered(a_names, first);
    auto look = [&](pid_t a_pid, pid_t a_tid) {
        std::string space;
        if (m_proc.mountNamespace(a_pid, a_tid, space) != 0 || names.count(space) == 0)
            return;
        MountHolder holder;
        holder.pid = a_pid;
        std::string now;
        if (m_proc.owner(a_pid, holder.uid) != 0 || m_proc.mountNamespace(a_pid, a_tid, now) != 0 || now != space)
            return;
        found.emplace(space, holder);
        names.erase(space);
    };
    size_t at = 0;
    for (; at < pids.size() && !names.empty() && inTime(); ++at)
        look(pids[at], 0);
    reached("the namespace links", at, pids.size());
    for (at = 0; at < pids.size() && !names.empty() && inTime(); ++at) {
        std::vector<pid_t> tids;
        if (m_proc.threads(pids[at], tids) != 0)
            continue;
        // One process may have tens of thousands of threads.
        size_t thread = 0;
        for (; thread < tids.size() && !names.empty() && inTime(); ++thread)
            if (tids[thread] != pids[at])
                look(pids[at], tids[thread]);
        if (thread < tids.size() && !names.empty())
            break;  // its threads not all read
    }
    reached("the threads' namespace links", at, pids.size());
    return found;
}

std::unordered_map<std::string, Keeper> HolderLookup::keepersOf(const std::map<std::string, uid_t>& a_names)
{
    std::unordered_map<std::string, Keeper> found;
    std::set<std::string> names;
    for (const auto& name : a_names)
        names.insert(name.first);
    if (names.empty() || cut())
        return found;
    size_t first = 0;
    const std::vector<pid_t> pids = ordered(a_names, first);
    const std::function<bool()> goOn = [this] { return this->goOn(); };
    auto keep = [&](const std::string& a_name, pid_t a_pid, const std::string& a_at,
                    const std::function<bool()>& a_stillThere) {
        Keeper keeper;
        keeper.pid = a_pid;
        keeper.at = a_at;
        if (names.count(a_name) == 0 || m_proc.owner(a_pid, keeper.uid) != 0 || !a_stillThere())
            return;  // found before, or ended since
        found.emplace(a_name, std::move(keeper));
        names.erase(a_name);
    };
    JoinedText text;
    std::set<std::string> read;  // the namespaces whose table was read
    // The users' processes, then the others: for each, descriptors first.
    for (const auto& group : {std::make_pair(size_t{0}, first), std::make_pair(first, pids.size())}) {
        size_t at = group.first;
        for (; at < group.second && !names.empty() && goOn(); ++at) {
            std::vector<std::string> open;
            const int error = m_proc.spaceDescriptors(pids[at], open, goOn);
            if (error == ECANCELED)
                break;
            if (error != 0)
                continue;
            for (const std::string& name : open)
                keep(name, pids[at], "", [&] {
                    std::vector<std::string> now;
                    return m_proc.spaceDescriptors(pids[at], now, goOn) == 0 &&
                           std::find(now.begin(), now.end(), name) != now.end();
                });
        }
        reached("the descriptors", at, pids.size());
        for (at = group.first; at < group.second && !names.empty() && goOn(); ++at) {
            std::string space;
            JoinedTable table;
            if (m_proc.mountNamespace(pids[at], 0, space) != 0 || read.count(space) != 0)
                continue;
            const int error = m_proc.readMountInfo(pids[at], 0, text, table, goOn);
            if (error == ECANCELED)
                break;
            if (error != 0)
                continue;  // another process of that namespace may show its table
            read.insert(space);
            const std::string_view lines = text.text(table.start, table.size);
            for (size_t start = 0; start < lines.size();) {
                const size_t end = std::min(lines.find('\n', start), lines.size());
                const std::string_view line = lines.substr(start, end - start);
                start = end + 1;
                MountInfoEntry entry;
                if (line.find(" mnt:[") != std::string_view::npos && parseMountInfoLine(std::string(line), entry))
                    keep(entry.root, pids[at], entry.mountPoint, [&] {
                        std::string now;
                        return m_proc.mountNamespace(pids[at], 0, now) == 0 && now == space;
                    });
            }
        }
        reached("the mount tables", at, pids.size());
    }
    return found;
}
