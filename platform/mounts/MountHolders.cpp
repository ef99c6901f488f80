#include "platform/mounts/MountHolders.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

std::unordered_map<std::string, MountHolder> processesIn(ProcessMounts& a_proc, std::set<std::string> a_names)
{
    std::unordered_map<std::string, MountHolder> found;
    std::vector<pid_t> pids;
    if (a_names.empty() || !a_proc.processes(pids))
        return found;
    auto look = [&](pid_t a_pid, pid_t a_tid) {
        std::string space;
        if (a_proc.mountNamespace(a_pid, a_tid, space) != 0 || a_names.count(space) == 0)
            return;
        MountHolder holder;
        holder.pid = a_pid;
        std::string now;
        if (a_proc.owner(a_pid, holder.uid) != 0 || a_proc.mountNamespace(a_pid, a_tid, now) != 0 || now != space)
            return;
        found.emplace(space, holder);
        a_names.erase(space);
    };
    for (size_t at = 0; at < pids.size() && !a_names.empty(); ++at)
        if (pids[at] > 0)
            look(pids[at], 0);
    for (size_t at = 0; at < pids.size() && !a_names.empty(); ++at) {
        std::vector<pid_t> tids;
        if (pids[at] <= 0 || a_proc.threads(pids[at], tids) != 0)
            continue;
        for (pid_t tid : tids)
            if (tid != pids[at] && !a_names.empty())
                look(pids[at], tid);
    }
    return found;
}

std::unordered_map<std::string, Keeper> keepersOf(ProcessMounts& a_proc, std::set<std::string> a_names)
{
    std::unordered_map<std::string, Keeper> found;
    std::vector<pid_t> pids;
    if (a_names.empty() || !a_proc.processes(pids))
        return found;
    auto keep = [&](const std::string& a_name, pid_t a_pid, const std::string& a_at,
                    const std::function<bool()>& a_stillThere) {
        Keeper keeper;
        keeper.pid = a_pid;
        keeper.at = a_at;
        if (a_names.count(a_name) == 0 || a_proc.owner(a_pid, keeper.uid) != 0 || !a_stillThere())
            return;  // found before, or ended since
        found.emplace(a_name, std::move(keeper));
        a_names.erase(a_name);
    };
    for (size_t at = 0; at < pids.size() && !a_names.empty(); ++at) {
        std::vector<std::string> open;
        if (pids[at] > 0 && a_proc.spaceDescriptors(pids[at], open) == 0)
            for (const std::string& name : open)
                keep(name, pids[at], "", [&] {
                    std::vector<std::string> now;
                    return a_proc.spaceDescriptors(pids[at], now) == 0 &&
                           std::find(now.begin(), now.end(), name) != now.end();
                });
    }
    JoinedText text;
    std::set<std::string> read;  // the namespaces whose table was read
    for (size_t at = 0; at < pids.size() && !a_names.empty(); ++at) {
        std::string space;
        JoinedTable table;
        if (pids[at] <= 0 || a_proc.mountNamespace(pids[at], 0, space) != 0 || read.count(space) != 0 ||
            a_proc.readMountInfo(pids[at], 0, text, table) != 0)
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
                    return a_proc.mountNamespace(pids[at], 0, now) == 0 && now == space;
                });
        }
    }
    return found;
}
