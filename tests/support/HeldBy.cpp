#include "HeldBy.h"

#include <dirent.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

std::vector<std::string> numbered(const std::string& a_folder)
{
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(a_folder.c_str())) {
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
                names.push_back(entry->d_name);
        ::closedir(folder);
    }
    return names;
}

} // namespace

bool uidOf(pid_t a_pid, uid_t& a_uid)
{
    std::ifstream status("/proc/" + std::to_string(a_pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 4, "Uid:") == 0) {
            a_uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            return true;
        }
    return false;
}

std::string aboutProcess(pid_t a_pid)
{
    const std::string proc = "/proc/" + std::to_string(a_pid);
    std::string name;
    std::getline(std::ifstream(proc + "/comm"), name);
    uid_t uid = 0;
    if (name.empty() || !uidOf(a_pid, uid))
        return "process " + std::to_string(a_pid) + " (ended)";
    return "process " + std::to_string(a_pid) + " (" + name + ", uid " + std::to_string(uid) + ")";
}

std::string holdsAnyOf(pid_t a_pid, const std::vector<std::string>& a_names)
{
    const std::string proc = "/proc/" + std::to_string(a_pid);
    std::vector<std::string> tables = {proc + "/fd"};
    for (const std::string& tid : numbered(proc + "/task"))
        tables.push_back(proc + "/task/" + tid + "/fd");
    for (const std::string& table : tables)
        for (const std::string& fd : numbered(table)) {
            char target[PATH_MAX];
            const ssize_t size = ::readlink((table + "/" + fd).c_str(), target, sizeof(target));
            if (size <= 0)
                continue;
            const std::string link(target, static_cast<size_t>(size));
            if (std::find(a_names.begin(), a_names.end(), link) != a_names.end())
                return link + " at " + table + "/" + fd;
        }
    return "";
}

std::chrono::milliseconds threadTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::milliseconds(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}
