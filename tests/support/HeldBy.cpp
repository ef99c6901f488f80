/*
 * Reads /proc to tell who a process is, which files it holds open and what it shows mounted, and
 * measures what such a look costs. A process can end between any two reads, so an entry that has
 * gone counts as no match or an ended process, not as an error. firstThreadsCost makes the same
 * kind of reads only to add up their processor time. LookTimes sets elapsed time beside processor
 * and queue time, to tell a slow look from one that was kept off the processor.
 */
#include "HeldBy.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/mounts/MountNamespaces.h"

// Checks the first character only, which is enough in /proc, where processes, threads and
// descriptors are named by number. A folder that cannot be opened gives an empty list.
std::vector<std::string> numberedNames(const std::string& a_folder)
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

bool uidOf(pid_t a_pid, uid_t& a_uid)
{
    std::ifstream status("/proc/" + std::to_string(a_pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 4, "Uid:") == 0) {
            // The line lists several ids and strtoul stops after the first, the real uid. On
            // failure a_uid is left alone.
            a_uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            return true;
        }
    return false;
}

// Searches for the last ')' because the name may contain one itself: in "7 (a) b) S 1 5" the text
// after it gives state S, parent 1 and group 5. a_group is set only when all three fields were
// read.
bool groupOf(pid_t a_pid, pid_t& a_group)
{
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(a_pid) + "/stat"), stat);
    // After the name, which may hold anything: its state, parent and group.
    const size_t end = stat.rfind(')');
    char state = 0;
    int parent = 0, group = 0;
    if (end == std::string::npos || std::sscanf(stat.c_str() + end + 1, " %c %d %d", &state, &parent, &group) != 3)
        return false;
    a_group = group;
    return true;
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

// Gives the first match as "link at table/fd". A name must equal the link's whole text. An empty
// answer can also mean that the tables could not be read.
std::string holdsAnyOf(pid_t a_pid, const std::vector<std::string>& a_names)
{
    const std::string proc = "/proc/" + std::to_string(a_pid);
    std::vector<std::string> tables = {proc + "/fd"};
    // A thread can have a descriptor table of its own, so the process's fd folder alone could miss
    // a file.
    for (const std::string& tid : numberedNames(proc + "/task"))
        tables.push_back(proc + "/task/" + tid + "/fd");
    for (const std::string& table : tables)
        for (const std::string& fd : numberedNames(table)) {
            char target[PATH_MAX];
            const ssize_t size = ::readlink((table + "/" + fd).c_str(), target, sizeof(target));
            if (size <= 0)
                continue;
            // readlink does not end the text with a zero byte, so its length has to come from the
            // return value.
            const std::string link(target, static_cast<size_t>(size));
            if (std::find(a_names.begin(), a_names.end(), link) != a_names.end())
                return link + " at " + table + "/" + fd;
        }
    return "";
}

// Counts only the calling thread's processor time, so sleeping and other threads do not add to it.
// Parts of a millisecond are dropped: 1 s and 2999999 ns give 1002.
std::chrono::milliseconds threadTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::milliseconds(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

// A a_tid of 0 reads the process's own table, another value that thread's. The plain text search
// spares parsing most lines; root and mount point must then both match exactly.
bool showsMounted(pid_t a_pid, pid_t a_tid, const std::string& a_name, const std::string& a_at)
{
    const std::string proc = "/proc/" + std::to_string(a_pid);
    std::ifstream table(a_tid != 0 ? proc + "/task/" + std::to_string(a_tid) + "/mountinfo" : proc + "/mountinfo");
    for (std::string line; std::getline(table, line);) {
        MountInfoEntry entry;
        if (line.find(a_name) != std::string::npos && parseMountInfoLine(line, entry) && entry.root == a_name &&
            entry.mountPoint == a_at)
            return true;
    }
    return false;
}

// True for this process's id and for the id of any of its live threads, which /proc/self/task
// lists.
bool ofOurs(pid_t a_pid)
{
    if (a_pid == ::getpid())
        return true;
    struct stat thread;
    return a_pid > 0 && ::stat(("/proc/self/task/" + std::to_string(a_pid)).c_str(), &thread) == 0;
}

// a_listed bounds how many processes are looked up and a_read how many are then read in depth.
// Those of a_uid come first: with five listed, two of them a_uid's, and a_read 3, both of these
// and one other are read.
long long firstThreadsCost(uid_t a_uid, size_t a_listed, size_t a_read, bool a_inToo)
{
    const std::chrono::milliseconds start = threadTime();
    const std::vector<std::string> listed = numberedNames("/proc");
    std::vector<std::string> first, then;
    char target[PATH_MAX];
    for (size_t at = 0; at < listed.size() && at < a_listed; ++at) {
        const std::string proc = "/proc/" + listed[at];
        struct stat folder;
        const bool known = ::stat(proc.c_str(), &folder) == 0;
        (known && folder.st_uid == a_uid ? first : then).push_back(listed[at]);
        // The owner must be taken before this, as the second stat overwrites folder. The task
        // folder's link count is two plus the number of threads, so 3 or less means there is no
        // further thread to visit.
        if (!a_inToo || ::readlink((proc + "/ns/mnt").c_str(), target, sizeof(target)) < 0 ||
            ::stat((proc + "/task").c_str(), &folder) != 0 || folder.st_nlink <= 3)
            continue;
        for (const std::string& tid : numberedNames(proc + "/task"))
            if (tid != listed[at] &&
                ::readlink((proc + "/task/" + tid + "/ns/mnt").c_str(), target, sizeof(target)) < 0)
                break;  // ended meanwhile
    }
    first.insert(first.end(), then.begin(), then.end());
    std::set<std::string> tables;
    std::vector<char> text(64 * 1024);
    for (size_t at = 0; at < first.size() && at < a_read; ++at) {
        const std::string proc = "/proc/" + first[at];
        for (const std::string& fd : numberedNames(proc + "/fd"))
            if (::readlink((proc + "/fd/" + fd).c_str(), target, sizeof(target)) < 0)
                continue;  // closed meanwhile
        // The link's text names the mount namespace. Processes sharing one show the same text, so
        // a mount table is read once per namespace.
        const ssize_t size = ::readlink((proc + "/ns/mnt").c_str(), target, sizeof(target));
        if (size <= 0 || !tables.insert(std::string(target, static_cast<size_t>(size))).second)
            continue;
        const int table = ::open((proc + "/mountinfo").c_str(), O_RDONLY | O_CLOEXEC);
        // One read may return less than the whole table, so it goes on until the end or an error;
        // the text itself is not used.
        while (table >= 0 && ::read(table, text.data(), text.size()) > 0) {
        }
        if (table >= 0)
            ::close(table);
    }
    return (threadTime() - start).count();
}

namespace {

// The milliseconds the calling thread has waited for a processor while
// runnable, -1 where not told.
long long queuedTime()
{
    unsigned long long ran = 0, waited = 0;
    std::FILE* stat = std::fopen("/proc/thread-self/schedstat", "r");
    const bool told = stat && std::fscanf(stat, "%llu %llu", &ran, &waited) == 2;
    if (stat)
        std::fclose(stat);
    return told ? static_cast<long long>(waited / 1000000) : -1;
}

} // namespace

LookTimes::LookTimes()
    : m_start(std::chrono::steady_clock::now()), m_busyAtStart(threadTime()), m_queuedAtStart(queuedTime())
{
}

// Call this on the thread that made the object, since processor and queue times are per thread,
// and before heldUp or text, which use the figures set here.
void LookTimes::stop()
{
    m_busy = (threadTime() - m_busyAtStart).count();
    const long long queued = queuedTime();
    m_queued = queued >= 0 && m_queuedAtStart >= 0 ? queued - m_queuedAtStart : -1;
    m_took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
}

// True when more than half the time was spent off the processor and more than half of that was
// spent queued for one. With 100 ms taken, 30 busy and 40 queued, 70 were off: 140 > 100 and 80 >
// 70, so it holds. With 30 queued, 60 > 70 fails: the thread mostly slept or waited for something
// else. An unknown queue time gives false.
bool LookTimes::heldUp() const
{
    const long long off = m_took - m_busy;
    return 2 * off > m_took && m_queued >= 0 && 2 * m_queued > off;
}

std::string LookTimes::text() const
{
    return std::to_string(m_took) + " ms, " + std::to_string(m_busy) + " ms of it on a processor and " +
           (m_queued >= 0 ? std::to_string(m_queued) + " ms" : "an untold time") + " waiting for one";
}
