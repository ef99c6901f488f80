// Cost of a revert's pass over the host's mount namespaces, on the real
// host as root, beside the pass as it was at 03b90ac (each process's link,
// one process's table per namespace) and beside a bare mount plus umount of
// an ext4 loop device by the system calls (what any revert pays per file
// system).
//
// Roads: "list_join" and "list_calls", the kernel's list of namespaces
// (Linux 6.12) read by the join or by the mount calls first, checked by the
// kernel's count (the default is list_calls, which joins first a namespace
// of 1,000 mounts or more whose newest mount is stacked on its parent);
// "proc_join", "proc_calls" and "proc_tables", the namespaces found through
// /proc (every thread) as on a kernel without the list; "old", the pass of
// 03b90ac. KXSNAP_BENCH_ROADS, where set, names the roads to run (commas),
// "old" always among them.
//
// Another namespace of the host that a road cannot read whole (another
// test's, a user's) does not stop a benchmark: "<road>_unread" counts them
// in its last round, and its figures stand beside them; "<road>_waited_ms",
// where there is one, what its passes waited in all for namespaces whose
// mounts changed while they were read.
//
// BM_NamespacePass: the job's ext4 mounted in the benchmark's own
// namespace, which also holds 100 tmpfs mounts; the first argument's number
// of child processes each in a mount namespace of its own (a copy of those
// mounts, about 120), and more children up to the second argument. Per
// road, alternating, 10 rounds each: "<road>_ms" the median of the pass,
// "<road>_ratio" that over "bare_ms" (a mount and umount by the calls),
// "<road>_vs_old" that over old's median.
// Three sizes: 50 namespaces and 500 processes; the same namespaces among
// 5,000 processes, where the roads of the kernel's list should cost as at
// 500 (they do not grow with the processes); 500 namespaces and 5,000
// processes, like a busy host. "stop_wait_ms": a stop signal comes to the
// thread that runs the default pass half way through it; the pass ends as
// it would have (what it found is the same) and the stop waits this long.
//
// BM_StackedBinds: one namespace whose folder holds the argument's number of
// binds stacked on it (as any user may make in a namespace of their own):
// the kernel's own cost of listing such a namespace grows with their square,
// by every road. The pass by each road, 5 rounds, alternating: "<road>_ms"
// and "<road>_cpu_ms" (the process's CPU time, the kernel's included) the
// medians, "<road>_vs_old" and "<road>_cpu_vs_old" those over old's.
//
// Each road's "<road>_peak_mib" (at the busy-host size and below): what the
// pass's first round by that road added to the benchmark's resident memory
// at its peak (VmHWM, reset before the pass, less VmRSS before it), in MiB.
//
// BM_NestedMounts: the second argument's number of namespaces, each holding
// a chain of the first argument's number of binds, each on the one before
// (any user may make one in a namespace of their own): a namespace's table
// grows with the square of the chain (8 MB at 2,000, 50 MB at 5,000). Per
// road, 3 rounds, alternating: "<road>_ms" and "<road>_cpu_ms" the medians,
// "<road>_peak_mib" of the first, and "<road>_refused" 1 where the pass
// refused for one of these namespaces (it could not read it whole).
//
// BM_RefusedPass: a refused pass on a host another user has filled: the
// first argument's number of that user's processes (nobody's), holding the
// second's number of descriptors in all (a pipe's, duplicated), and a mount
// namespace of that user's that no road reads whole (a cover on its "/"
// over an older root), which no process is in and which a descriptor in
// flight in a Unix socket keeps: /proc shows no holder, so the lookup reads
// descriptors, that user's processes first, until its time runs out. 5
// rounds, alternating: the default pass without that namespace and with it
// (made again each round); "passed_ms" and "refused_ms" their medians,
// "above_ms" the one less the other and "above_vs_budget" that over the
// time the lookups are given (kNamingTime); "in_time_given" 1 where every
// refused pass said that no holder was found in that time, and "lookup_ms"
// the median of what its lookups took, as its level-2 line says;
// "above_vs_bar" the refused pass above the pass not refused over 1.5 s,
// the most a refusal may add. "stop_wait_ms": a stop signal comes to the
// thread 300 ms into the lookups of a refused pass (from when the thread
// holds the signals for them), which ends this long after it.
// "read_all_ms": what the lookup cost before it was given a time, every
// process's descriptors read once (the raw baseline), and
// "refused_vs_read_all" the refused pass over it. The third argument, where
// it is not 0, stacks that number of binds on one folder in a mount
// namespace of that user's (in a user namespace of its own, as any user may
// make where the host lets unprivileged users do so), a process of theirs
// in it: a table the kernel takes seconds to give, which the pass reads
// whole and the lookup reads through that process until its time runs out.
// Then "table_mb" and "table_read_ms": that table's size and one plain read
// of it through /proc (what the lookup read before it looked at the clock
// between reads), and "reading_stop_wait_ms": what a stop signal 300 ms into
// the refused pass, during the pass's own reading of that namespace, waits
// (outside the lookup).
//
// BM_KeptInOneTable: the look-up of what keeps the first argument's number
// of mount namespaces (K) that the user nobody keeps, each made in a user
// namespace of its own, by descriptors of one process after the second's
// number of other descriptors (N), in its first thread's table (third
// argument 0) or in a table of a second thread's own (1): no process is in
// any. 3 rounds: "lookup_ms" the median of HolderLookup::keepersOf,
// "us_per_descriptor" that over N + K, "read_table_ms" one plain walk of
// that table (each descriptor's link read, the raw baseline), and
// "vs_read_table" the look-up over it; "named" how many of the K its last
// round named, "cut" 1 where its time ran out. A table is read once whatever
// K: the cost per descriptor stays as K grows, within the time the look-ups
// are given.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <unordered_map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KeptNamespaces.h"
#include "LoopHost.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/mounts/MountHolders.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

using Road = ProcessMounts::Road;

std::string ownNamespace()
{
    char link[64] = {};
    return ::readlink("/proc/self/ns/mnt", link, sizeof(link) - 1) > 0 ? link : "";
}

// Child processes of the benchmark, each ended and reaped on every way
// out; they die with it should it be killed.
class Children {
public:
    ~Children()
    {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    // Runs a_argv (an absolute path) with the system's path.
    pid_t run(const std::vector<std::string>& a_argv)
    {
        std::vector<char*> argv;
        for (const std::string& word : a_argv)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char* environment[] = {path, nullptr};
        return start([&] { ::execve(argv[0], argv.data(), environment); });
    }
    // Runs a_body (async-signal-safe calls only), then waits to be killed.
    pid_t start(const std::function<void()>& a_body)
    {
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent)
                a_body();
            for (;;)
                ::pause();
        }
        if (pid > 0)
            m_pids.push_back(pid);
        return pid;
    }
    // Starts a child that runs a_make (async-signal-safe calls only) and
    // stays; whether a_make succeeded, once it has run. a_pid gets the child.
    bool made(const std::function<bool()>& a_make, pid_t* a_pid = nullptr)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return false;
        const pid_t pid = start([&] {
            const char said = a_make() ? 1 : 0;
            if (::write(ready[1], &said, 1) != 1)
                ::_exit(1);
        });
        ::close(ready[1]);
        char said = 0;
        const bool made = ::read(ready[0], &said, 1) == 1 && said == 1;
        ::close(ready[0]);
        if (a_pid)
            *a_pid = pid;
        return made;
    }
    // Waits until each of a_pids runs sleep in a namespace other than ours.
    static bool inOtherNamespaces(const std::vector<pid_t>& a_pids)
    {
        const std::string ours = ownNamespace();
        for (pid_t pid : a_pids) {
            const std::string proc = "/proc/" + std::to_string(pid);
            for (int waited = 0;; waited += 5) {
                char space[64] = {};
                std::ifstream comm(proc + "/comm");
                std::string name;
                std::getline(comm, name);
                if (name == "sleep" && ::readlink((proc + "/ns/mnt").c_str(), space, sizeof(space) - 1) > 0 &&
                    ours != space)
                    break;
                if (waited > 20000)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return true;
    }

private:
    std::vector<pid_t> m_pids;
};

// The job's file system as a revert sees it: our table, the id of its mount
// and its device.
struct Job {
    std::vector<MountInfoEntry> own;
    std::vector<int> taken;
    std::set<dev_t> judged;
};

Job jobAt(const std::string& a_dir)
{
    Job job;
    std::ifstream in("/proc/thread-self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    job.own = parseMountInfo(text.str());
    for (const MountInfoEntry& entry : job.own)
        if (entry.mountPoint == a_dir) {
            job.taken = {entry.id};
            job.judged = {makedev(entry.major, entry.minor)};
        }
    return job;
}

// A road of the pass: how namespaces are found and read first.
struct PassRoad {
    const char* name;
    Road road;
    bool kernelsList;
};

// The waits of the passes by each road for namespaces whose mounts changed
// while they were read, in ms: another test's or a user's that mounts and
// unmounts meanwhile.
std::map<std::string, double> g_waited;

// One pass by a_road; false when it failed or found the file system held.
// a_unread gets the number of namespaces it could not read whole, and of
// them those named in a_ours (by "mnt:[<inode>]") in a_oursUnread.
bool pass(const Job& a_job, const PassRoad& a_road, size_t& a_unread, const std::set<std::string>& a_ours = {},
          size_t* a_oursUnread = nullptr)
{
    ScopedNamespaceRoad road(a_road.road, a_road.kernelsList);
    std::map<dev_t, MountHolder> held;
    std::vector<UnreadSpace> unread;
    std::vector<std::string> notes;
    std::string why;
    const bool told = mountsHeldElsewhere(a_job.own, a_job.taken, a_job.judged, held, unread, notes, why);
    a_unread = unread.size();
    for (const std::string& note : notes)
        if (note.rfind("Waited ", 0) == 0)
            g_waited[a_road.name] += std::atof(note.c_str() + 7);
    if (a_oursUnread) {
        *a_oursUnread = 0;
        for (const UnreadSpace& space : unread)
            *a_oursUnread += a_ours.count(space.name);
    }
    if (!told)
        std::fprintf(stderr, "%s: %s\n", a_road.name, why.c_str());
    return told && held.empty();
}

// The process's CPU time so far, the kernel's for it included, in ms.
double cpuMs()
{
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    return (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
           (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
}

// A namespace's name as its link gives it.
std::string namespaceOf(pid_t a_pid)
{
    char link[64] = {};
    const std::string path = "/proc/" + std::to_string(a_pid) + "/ns/mnt";
    return ::readlink(path.c_str(), link, sizeof(link) - 1) > 0 ? link : "";
}

// A figure of /proc/self/status in kB; -1 where it is not there.
long statusKb(const char* a_field)
{
    std::ifstream status("/proc/self/status");
    const std::string field = std::string(a_field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size(), field) == 0)
            return std::stol(line.substr(field.size()));
    return -1;
}

// What a_round adds to the resident memory at its peak, in MiB: the peak
// is reset before it (and memory freed before it handed back), and what
// was resident then taken from it.
double peakMib(const std::function<void()>& a_round)
{
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS");
    a_round();
    const long peak = statusKb("VmHWM");
    return before < 0 || peak < 0 ? -1 : static_cast<double>(peak - before) / 1024;
}

// The pass as it was at 03b90ac: each process's namespace link, then the
// table of the first process of each namespace other than ours, its lines'
// heads read for the judged devices.
namespace old {

// Whether the table mounts one of a_judged (what the old pass read of every
// line before it looked further).
bool mountsAny(const std::string& a_text, const std::set<dev_t>& a_judged)
{
    bool judged = false;
    for (size_t start = 0; start < a_text.size();) {
        const size_t end = std::min(a_text.find('\n', start), a_text.size());
        const std::string line = a_text.substr(start, end - start);
        start = end + 1;
        int id = 0, parent = 0;
        unsigned major = 0, minor = 0;
        if (parseMountInfoHead(line, id, parent, major, minor))
            judged = judged || a_judged.count(makedev(major, minor)) != 0;
    }
    return judged;
}

bool pass(const Job& a_job)
{
    auto link = [](const std::string& a_pid, std::string& a_space) {
        char buffer[PATH_MAX];
        const ssize_t size = ::readlink(("/proc/" + a_pid + "/ns/mnt").c_str(), buffer, sizeof(buffer));
        if (size < 0)
            return false;
        a_space.assign(buffer, static_cast<size_t>(size));
        return true;
    };
    std::string own;
    if (!link("self", own))
        return false;
    DIR* folder = ::opendir("/proc");
    if (!folder)
        return false;
    std::vector<std::string> pids;
    while (const dirent* entry = ::readdir(folder))
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
            pids.push_back(entry->d_name);
    ::closedir(folder);
    std::unordered_map<std::string, std::vector<std::string>> spaces;
    std::vector<const std::vector<std::string>*> order;
    for (const std::string& pid : pids) {
        std::string space;
        if (!link(pid, space) || space == own)
            continue;
        const auto member = spaces.try_emplace(std::move(space));
        if (member.second)
            order.push_back(&member.first->second);
        member.first->second.push_back(pid);
    }
    bool held = false;
    for (const auto* members : order)
        for (const std::string& pid : *members) {
            std::string text;
            if (processMounts().mountInfo(static_cast<pid_t>(std::stol(pid)), 0, text) != 0)
                continue;
            held = held || mountsAny(text, a_job.judged);
            break;
        }
    return !held;
}

} // namespace old

double milliseconds(const std::function<bool()>& a_round, bool& a_ok, double* a_cpu = nullptr)
{
    const double cpu = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    a_ok = a_round() && a_ok;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (a_cpu)
        *a_cpu = cpuMs() - cpu;
    return wall;
}

double median(std::vector<double> a_values)
{
    std::sort(a_values.begin(), a_values.end());
    return a_values[a_values.size() / 2];
}


// The roads this kernel has: the mount calls only where it lists a
// namespace by its id, the kernel's list only where it has one; of them
// those KXSNAP_BENCH_ROADS names, where it is set.
std::vector<PassRoad> roads()
{
    std::vector<PassRoad> all = {{"proc_tables", Road::ProcessTables, false}, {"proc_join", Road::Join, false}};
    const bool calls = processMounts().offers(Road::MountCalls);
    if (calls)
        all.push_back({"proc_calls", Road::MountCalls, false});
    if (processMounts().listsSpaces()) {
        all.push_back({"list_join", Road::Join, true});
        if (calls)
            all.push_back({"list_calls", Road::MountCalls, true});
    }
    const char* chosen = std::getenv("KXSNAP_BENCH_ROADS");
    if (!chosen || !*chosen)
        return all;
    const std::string named = "," + std::string(chosen) + ",";
    std::vector<PassRoad> some;
    for (const PassRoad& road : all)
        if (named.find("," + std::string(road.name) + ",") != std::string::npos)
            some.push_back(road);
    return some;
}

// Medians of a_times (wall) and a_cpu per road, and each over old's.
void report(benchmark::State& a_state, const std::map<std::string, std::vector<double>>& a_times,
            const std::map<std::string, std::vector<double>>& a_cpu)
{
    const double old = a_times.count("old") ? median(a_times.at("old")) : 0;
    const double oldCpu = a_cpu.count("old") ? median(a_cpu.at("old")) : 0;
    for (const auto& road : a_times) {
        a_state.counters[road.first + "_ms"] = median(road.second);
        if (old > 0 && road.first != "old")
            a_state.counters[road.first + "_vs_old"] = median(road.second) / old;
    }
    for (const auto& road : a_cpu) {
        a_state.counters[road.first + "_cpu_ms"] = median(road.second);
        if (oldCpu > 0 && road.first != "old")
            a_state.counters[road.first + "_cpu_vs_old"] = median(road.second) / oldCpu;
    }
    for (const auto& road : g_waited)
        if (road.second > 0)
            a_state.counters[road.first + "_waited_ms"] = road.second;
    g_waited.clear();
}

volatile sig_atomic_t g_stopped = 0;
void onStop(int) { g_stopped = 1; }

// Whether thread a_tid holds SIGINT for a lookup: a SignalWatch holds the
// signals the process handles (SIGINT here) and no others (SIGTERM), where
// the pass holds them all for a moment while it starts a joining thread.
bool watching(pid_t a_tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(a_tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long held = std::stoull(line.substr(7), nullptr, 16);
            return (held & (1ULL << (SIGINT - 1))) != 0 && (held & (1ULL << (SIGTERM - 1))) == 0;
        }
    return false;
}

// The time a stop signal that comes a_afterMs into a_pass (a_intoLookup:
// into its lookups, once the thread holds the signal for them) waits for it
// to end; negative where the pass failed, or the signal came after it.
double stopWaitIn(const std::function<bool()>& a_pass, double a_afterMs, bool a_intoLookup = false)
{
    struct sigaction action {}, previous {};
    action.sa_handler = onStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous);
    g_stopped = 0;
    const pthread_t runner = ::pthread_self();
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<bool> started{false}, ended{false};
    std::chrono::steady_clock::time_point sent;
    std::thread stopper([&] {
        while (!started.load())
            std::this_thread::yield();
        while (a_intoLookup && !ended.load() && !watching(tid))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(a_afterMs));
        sent = std::chrono::steady_clock::now();
        ::pthread_kill(runner, SIGINT);
    });
    started = true;
    const bool ok = a_pass();
    const auto end = std::chrono::steady_clock::now();
    ended = true;
    stopper.join();
    ::sigaction(SIGINT, &previous, nullptr);
    if (!ok || !g_stopped || sent > end)
        return -1;
    return std::chrono::duration<double, std::milli>(end - sent).count();
}

// The time a stop signal that comes half way through a pass of the default
// road waits for it; negative where the pass found otherwise than without
// the signal, or the signal came after it.
double stopWait(const Job& a_job, double a_passMs)
{
    const PassRoad byDefault{"default", processMounts().road(), true};
    return stopWaitIn(
        [&] {
            size_t unread = 0;
            return pass(a_job, byDefault, unread);
        },
        a_passMs / 2);
}

// An ext4 image on a loop device, mounted at a_name; its folder, "" on failure.
std::string mountedExt4(LoopHost& a_host, const std::string& a_name, std::string& a_device, std::string& a_error)
{
    const std::string image = a_host.image(a_name + ".img", 16);
    if (image.empty() || !a_host.run({"mkfs.ext4", "-q", "-F", image}, &a_error))
        return "";
    a_device = a_host.attach(image, &a_error);
    const std::string dir = a_host.mountPoint(a_name);
    if (a_device.empty() || dir.empty() || !DoMount(a_device.c_str(), dir.c_str(), "rw", "ext4", 0))
        return "";
    return dir;
}

void BM_NamespacePass(benchmark::State& a_state)
{
    g_waited.clear();
    const std::string lacks = loopHostLacks({"mkfs.ext4", "unshare", "sleep"}, {"ext4"});
    if (!lacks.empty()) {
        a_state.SkipWithError(("skipped: " + lacks).c_str());
        return;
    }
    const int spaces = static_cast<int>(a_state.range(0)), processes = static_cast<int>(a_state.range(1));
    LoopHost host;  // its mounts and loop devices, released by name on every way out
    std::string error;
    // About 120 mounts in each namespace: ours, copied by each child.
    for (int i = 0; i < 100; ++i) {
        const std::string dir = host.mountPoint("t" + std::to_string(i));
        if (dir.empty() || ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
            a_state.SkipWithError("cannot mount the tmpfs folders");
            return;
        }
    }
    Children children;  // ended before the host is released
    std::vector<pid_t> holders;
    for (int i = 0; i < spaces; ++i)
        holders.push_back(children.run({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sleep", "infinity"}));
    for (int i = spaces; i < processes; ++i)
        children.run({"/bin/sleep", "infinity"});
    if (!Children::inOtherNamespaces(holders)) {
        a_state.SkipWithError("the namespaces were not made");
        return;
    }
    // Mounted after the namespaces were made: none holds a copy.
    std::string device, bareDevice;
    const std::string dir = mountedExt4(host, "data", device, error);
    const std::string bareDir = dir.empty() ? "" : mountedExt4(host, "bare", bareDevice, error);
    if (bareDir.empty() || ::umount(bareDir.c_str()) != 0) {
        a_state.SkipWithError(("cannot set up the images: " + error).c_str());
        return;
    }
    const Job job = jobAt(dir);
    auto bare = [&] {
        return ::mount(bareDevice.c_str(), bareDir.c_str(), "ext4", 0, nullptr) == 0 && ::umount(bareDir.c_str()) == 0;
    };
    bool ok = !job.taken.empty();
    std::map<std::string, std::vector<double>> times, cpu;
    std::vector<double> bareTimes;
    std::map<std::string, double> peaks, unreadBy;
    for (auto _ : a_state) {
        for (const PassRoad& road : roads()) {
            size_t unread = 0;
            peaks[road.name] = peakMib([&] { ok = pass(job, road, unread) && ok; });
        }
        peaks["old"] = peakMib([&] { ok = old::pass(job) && ok; });
        for (int round = 0; round < 10 && ok; ++round) {
            for (const PassRoad& road : roads()) {
                size_t unread = 0;
                double used = 0;
                times[road.name].push_back(milliseconds([&] { return pass(job, road, unread); }, ok, &used));
                cpu[road.name].push_back(used);
                unreadBy[road.name] = static_cast<double>(unread);
            }
            double used = 0;
            times["old"].push_back(milliseconds([&] { return old::pass(job); }, ok, &used));
            cpu["old"].push_back(used);
            bareTimes.push_back(milliseconds(bare, ok));
        }
    }
    if (!ok) {
        a_state.SkipWithError("a pass found the file system held, or a mount failed");
        return;
    }
    a_state.counters["bare_ms"] = median(bareTimes);
    report(a_state, times, cpu);
    for (const auto& road : times)
        a_state.counters[road.first + "_ratio"] = median(road.second) / median(bareTimes);
    for (const auto& road : peaks)
        a_state.counters[road.first + "_peak_mib"] = road.second;
    for (const auto& road : unreadBy)
        a_state.counters[road.first + "_unread"] = road.second;
    if (processMounts().listsSpaces())
        a_state.counters["stop_wait_ms"] = stopWait(job, median(times["list_calls"]));
}

// Starts a_processes processes of a_uid holding a_descriptors descriptors
// in all (each of a pipe, duplicated; 0 to 2 among them), each running
// sleep; false where one did not start.
bool fillHost(Children& a_children, int a_processes, long a_descriptors, uid_t a_uid)
{
    char program[] = "/bin/sleep", forever[] = "infinity", path[] = "PATH=/usr/bin:/bin";
    char* argv[] = {program, forever, nullptr};
    char* environment[] = {path, nullptr};
    const pid_t parent = ::getpid();
    std::vector<pid_t> pids;
    for (int i = 0; i < a_processes; ++i) {
        const long held = a_descriptors / a_processes + (i < a_descriptors % a_processes ? 1 : 0);
        // Only async-signal-safe calls. The change of user clears the
        // parent-death signal, so it is set again; exec keeps it.
        pids.push_back(a_children.start([&] {
            const rlim_t room = static_cast<rlim_t>(std::max(held, 5L)) + 16;
            const rlimit files{room, room};
            int ends[2];
            bool ok = ::close_range(3, ~0U, 0) == 0 && ::setrlimit(RLIMIT_NOFILE, &files) == 0 && ::pipe(ends) == 0;
            for (long made = 5; ok && made < held; ++made)
                ok = ::dup(ends[0]) >= 0;
            ok = ok && ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, a_uid, a_uid, a_uid) == 0 &&
                 ::syscall(SYS_setresuid, a_uid, a_uid, a_uid) == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 &&
                 ::getppid() == parent;
            if (ok)
                ::execve(argv[0], argv, environment);
        }));
        if (pids.back() < 0)
            return false;
    }
    // Ready once each runs sleep, its descriptors made before.
    for (pid_t pid : pids)
        for (int waited = 0;; waited += 5) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "sleep")
                break;
            if (waited > 20000)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    return true;
}

// A mount namespace of a_uid's that no road reads whole, which no process is
// in: a descriptor of it in flight in a Unix socket of ours keeps it, until
// the socket is closed (release, or the end).
class ParkedNamespace {
public:
    ~ParkedNamespace() { release(); }
    bool make(LoopHost& a_host, const std::string& a_dir, uid_t a_uid)
    {
        release();
        const pid_t holder = a_host.holdAsUserOnACoveredOlderRoot(a_uid, a_uid, a_dir);
        if (holder < 0)
            return false;
        m_name = namespaceOf(holder);
        const int space = ::open(("/proc/" + std::to_string(holder) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        bool sent = space >= 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends) == 0;
        if (sent) {
            char byte = 0;
            iovec data{&byte, 1};
            alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = room;
            message.msg_controllen = sizeof(room);
            cmsghdr* rights = CMSG_FIRSTHDR(&message);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &space, sizeof(int));
            sent = ::sendmsg(m_ends[1], &message, 0) == 1;
        }
        if (space >= 0)
            ::close(space);
        a_host.endChild(holder);
        return sent && !m_name.empty();
    }
    void release()
    {
        for (int& end : m_ends)
            if (end >= 0) {
                ::close(end);
                end = -1;
            }
    }
    const std::string& name() const { return m_name; }

private:
    int m_ends[2] = {-1, -1};
    std::string m_name;
};

// A mount namespace of a_uid's own, in a user namespace of its own, whose
// folder a_dir (a_uid's) holds a_binds binds stacked on it, made by the
// child a_pid that stays in it; false where it could not be made.
bool stackedAsUser(Children& a_children, const std::string& a_dir, int a_binds, uid_t a_uid, pid_t& a_pid)
{
    const char* folder = a_dir.c_str();
    const pid_t parent = ::getpid();
    return a_children.made(
        [&] {
            // Only async-signal-safe calls. The folder is entered before the
            // change of user, which clears the parent-death signal, so it
            // is set again; each bind is of the folder on the one before.
            bool made = ::chdir(folder) == 0 && ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                        ::syscall(SYS_setresgid, a_uid, a_uid, a_uid) == 0 &&
                        ::syscall(SYS_setresuid, a_uid, a_uid, a_uid) == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 &&
                        ::getppid() == parent && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            for (int i = 0; made && i < a_binds; ++i)
                made = ::mount(".", ".", nullptr, MS_BIND, nullptr) == 0;
            return made;
        },
        &a_pid);
}

void BM_RefusedPass(benchmark::State& a_state)
{
    g_waited.clear();
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty()) {
        a_state.SkipWithError(("skipped: " + lacks).c_str());
        return;
    }
    if (!processMounts().listsSpaces()) {
        a_state.SkipWithError("skipped: the kernel does not list the mount namespaces (Linux 6.12)");
        return;
    }
    const int processes = static_cast<int>(a_state.range(0));
    const long descriptors = static_cast<long>(a_state.range(1));
    const int binds = static_cast<int>(a_state.range(2));
    const uid_t nobody = 65534;
    LoopHost host;
    Children children;  // ended before the host is released
    ParkedNamespace parked;  // let go before the host is released
    // Made before the job's file system is mounted: it holds no copy.
    pid_t stacked = 0;
    if (binds > 0) {
        const std::string stack = host.mountPoint("stack");
        if (stack.empty() || ::chown(stack.c_str(), nobody, nobody) != 0 ||
            !stackedAsUser(children, stack, binds, nobody, stacked)) {
            a_state.SkipWithError(("skipped: nobody could not stack " + std::to_string(binds) +
                                   " binds in a user and mount namespace of its own (the host lets no unprivileged "
                                   "user make a user namespace, or fs.mount-max is lower)")
                                      .c_str());
            return;
        }
    }
    std::string error, device;
    const std::string dir = mountedExt4(host, "data", device, error);
    bool made = !dir.empty();
    for (const char* folder : {"/at", "/old"})
        made = made && ::mkdir((dir + folder).c_str(), 0755) == 0 && ::chown((dir + folder).c_str(), nobody, nobody) == 0;
    if (!made || !fillHost(children, processes, descriptors, nobody)) {
        a_state.SkipWithError(("cannot mount the image or start the processes: " + error).c_str());
        return;
    }
    const Job job = jobAt(dir);
    const PassRoad byDefault{"default", processMounts().road(), true};
    // One pass: false where it failed or found the file system held.
    // a_ours: whether our namespace was among those not read whole, and
    // named as kept by no holder found in the time given.
    std::vector<double> lookups;  // what the refused passes' lookups took, as their notes say
    auto once = [&](bool& a_ours, bool& a_inTime) {
        ScopedNamespaceRoad road(byDefault.road, true);
        std::map<dev_t, MountHolder> held;
        std::vector<UnreadSpace> unread;
        std::vector<std::string> notes;
        std::string why;
        const bool told = mountsHeldElsewhere(job.own, job.taken, job.judged, held, unread, notes, why);
        const std::string lookedFor = "Looked through /proc for what keeps mount namespaces for ";
        for (const std::string& note : notes)
            if (note.rfind(lookedFor, 0) == 0)
                lookups.push_back(std::atof(note.c_str() + lookedFor.size()));
        a_ours = false;
        for (const UnreadSpace& space : unread)
            if (space.name == parked.name()) {
                a_ours = true;
                a_inTime = a_inTime && space.holder.keeper == 0 && space.holder.lookupCut;
            }
        return told && held.empty() && unread.size() == (a_ours ? 1u : 0u);
    };
    bool ok = !job.taken.empty(), inTime = true;
    std::vector<double> passed, refused;
    for (auto _ : a_state)
        for (int round = 0; round < 5 && ok; ++round) {
            bool ours = false, ignored = true;
            // The namespace let go last round may take the kernel a moment.
            for (int tries = 0; tries < 20; ++tries) {
                ok = true;
                passed.push_back(milliseconds([&] { return once(ours, ignored) && !ours; }, ok));
                if (ok)
                    break;
                passed.pop_back();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ok = ok && parked.make(host, dir, nobody);
            if (ok)
                refused.push_back(milliseconds([&] { return once(ours, inTime) && ours; }, ok));
            parked.release();
        }
    // What the lookup cost before it had a time: every process's
    // descriptors read, in pid order, once.
    double readAll = -1;
    if (ok) {
        std::vector<pid_t> pids;
        readAll = milliseconds(
            [&] {
                ProcessMounts& proc = processMounts();
                bool listed = proc.processes(pids);
                for (pid_t pid : pids) {
                    std::vector<SpaceDescriptor> held;
                    proc.spaceDescriptors(pid, 0, held, [] { return true; });
                }
                proc.endPass();
                return listed;
            },
            ok);
    }
    // One plain read of the stacked table, as the lookup read it before.
    std::string table;
    const double tableRead =
        ok && stacked > 0 ? milliseconds([&] { return hostProcessMounts().mountInfo(stacked, 0, table) == 0; }, ok)
                          : -1;
    // A stop 300 ms into a refused pass, or into its lookups.
    auto stopIn = [&](bool a_intoLookup) {
        double waited = -1;
        if (ok && parked.make(host, dir, nobody)) {
            bool ours = false, ignored = true;
            waited = stopWaitIn([&] { return once(ours, ignored) && ours; }, 300, a_intoLookup);
        }
        parked.release();
        return waited;
    };
    const double stopped = stopIn(true);
    const double stoppedReading = stacked > 0 ? stopIn(false) : -1;
    if (!ok) {
        a_state.SkipWithError("a pass failed, found the file system held, or did not refuse for the namespace made");
        return;
    }
    const double budget = static_cast<double>(kNamingTime.count());
    a_state.counters["passed_ms"] = median(passed);
    a_state.counters["refused_ms"] = median(refused);
    a_state.counters["above_ms"] = median(refused) - median(passed);
    a_state.counters["above_vs_budget"] = (median(refused) - median(passed)) / budget;
    a_state.counters["above_vs_bar"] = (median(refused) - median(passed)) / 1500;
    a_state.counters["in_time_given"] = inTime ? 1 : 0;
    if (!lookups.empty())
        a_state.counters["lookup_ms"] = median(lookups);
    a_state.counters["stop_wait_ms"] = stopped;
    a_state.counters["read_all_ms"] = readAll;
    a_state.counters["refused_vs_read_all"] = median(refused) / readAll;
    if (stacked > 0) {
        a_state.counters["table_mb"] = static_cast<double>(table.size()) / 1e6;
        a_state.counters["table_read_ms"] = tableRead;
        a_state.counters["reading_stop_wait_ms"] = stoppedReading;
    }
}

void BM_StackedBinds(benchmark::State& a_state)
{
    g_waited.clear();
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty()) {
        a_state.SkipWithError(("skipped: " + lacks).c_str());
        return;
    }
    const int binds = static_cast<int>(a_state.range(0));
    LoopHost host;
    const std::string stack = host.mountPoint("stack");
    Children children;
    if (stack.empty()) {
        a_state.SkipWithError("cannot make the folder");
        return;
    }
    // Made before the job's file system is mounted: it holds no copy.
    const char* folder = stack.c_str();
    pid_t holder = 0;
    const bool made = children.made(
        [&] {
            bool made =
                ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            for (int i = 0; made && i < binds; ++i)
                made = ::mount(folder, folder, nullptr, MS_BIND, nullptr) == 0;
            return made;
        },
        &holder);
    const std::set<std::string> ours = {namespaceOf(holder)};
    std::string error, device;
    const std::string dir = made ? mountedExt4(host, "data", device, error) : "";
    if (dir.empty()) {
        a_state.SkipWithError(("cannot stack the binds or mount the image: " + error).c_str());
        return;
    }
    const Job job = jobAt(dir);
    bool ok = !job.taken.empty();
    std::map<std::string, std::vector<double>> times, cpu;
    std::map<std::string, double> unreadBy, refused;
    for (auto _ : a_state)
        for (int round = 0; round < 5 && ok; ++round) {
            for (const PassRoad& road : roads()) {
                size_t unread = 0, oursUnread = 0;
                double used = 0;
                times[road.name].push_back(
                    milliseconds([&] { return pass(job, road, unread, ours, &oursUnread); }, ok, &used));
                cpu[road.name].push_back(used);
                unreadBy[road.name] = static_cast<double>(unread - oursUnread);
                refused[road.name] = oursUnread != 0 ? 1 : 0;
            }
            double used = 0;
            times["old"].push_back(milliseconds([&] { return old::pass(job); }, ok, &used));
            cpu["old"].push_back(used);
        }
    if (!ok) {
        a_state.SkipWithError("a pass failed");
        return;
    }
    report(a_state, times, cpu);
    for (const auto& road : unreadBy)
        a_state.counters[road.first + "_unread"] = road.second;
    for (const auto& road : refused)
        a_state.counters[road.first + "_refused"] = road.second;
}

void BM_NestedMounts(benchmark::State& a_state)
{
    g_waited.clear();
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty()) {
        a_state.SkipWithError(("skipped: " + lacks).c_str());
        return;
    }
    const int depth = static_cast<int>(a_state.range(0)), spaces = static_cast<int>(a_state.range(1));
    LoopHost host;
    Children children;
    std::set<std::string> ours;
    for (int space = 0; space < spaces; ++space) {
        const std::string nest = host.mountPoint("nest" + std::to_string(space));
        if (nest.empty()) {
            a_state.SkipWithError("cannot make the folder");
            return;
        }
        // Made before the job's file system is mounted: it holds no copy. A
        // tmpfs of its own holds the folders of the chain; each bind is of
        // the folder it is mounted on, reached through the bind before.
        const char* folder = nest.c_str();
        pid_t holder = 0;
        const bool made = children.made(
            [&] {
                bool made = ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                            ::mount("tmpfs", folder, "tmpfs", 0, "size=64m") == 0 && ::chdir(folder) == 0;
                for (int i = 0; made && i < depth; ++i)
                    made = ::mkdir("d", 0700) == 0 && ::chdir("d") == 0 &&
                           ::mount(".", ".", nullptr, MS_BIND, nullptr) == 0 && ::chdir("../d") == 0;
                return made;
            },
            &holder);
        ours.insert(namespaceOf(holder));
        if (!made) {
            a_state.SkipWithError("cannot make the chain of binds");
            return;
        }
    }
    std::string error, device;
    const std::string dir = mountedExt4(host, "data", device, error);
    if (dir.empty()) {
        a_state.SkipWithError(("cannot mount the image: " + error).c_str());
        return;
    }
    const Job job = jobAt(dir);
    bool ok = !job.taken.empty();
    std::map<std::string, std::vector<double>> times, cpu;
    std::map<std::string, double> peaks, refused, unreadBy;
    for (auto _ : a_state)
        for (int round = 0; round < 3 && ok; ++round) {
            for (const PassRoad& road : roads()) {
                size_t unread = 0, oursUnread = 0;
                double used = 0;
                auto once = [&] {
                    times[road.name].push_back(
                        milliseconds([&] { return pass(job, road, unread, ours, &oursUnread); }, ok, &used));
                    cpu[road.name].push_back(used);
                };
                if (round == 0)
                    peaks[road.name] = peakMib(once);
                else
                    once();
                refused[road.name] = oursUnread != 0 ? 1 : 0;
                unreadBy[road.name] = static_cast<double>(unread - oursUnread);
            }
            auto oldRound = [&] {
                double used = 0;
                times["old"].push_back(milliseconds([&] { return old::pass(job); }, ok, &used));
                cpu["old"].push_back(used);
            };
            if (round == 0)
                peaks["old"] = peakMib(oldRound);
            else
                oldRound();
        }
    if (!ok) {
        a_state.SkipWithError("a pass failed or found the file system held");
        return;
    }
    report(a_state, times, cpu);
    for (const auto& road : times)
        a_state.counters[road.first + "_peak_mib"] = peaks[road.first];
    for (const auto& road : refused)
        a_state.counters[road.first + "_refused"] = road.second;
    for (const auto& road : unreadBy)
        a_state.counters[road.first + "_unread"] = road.second;
}

void BM_KeptInOneTable(benchmark::State& a_state)
{
    const int spaces = static_cast<int>(a_state.range(0)), others = static_cast<int>(a_state.range(1));
    const bool inAThread = a_state.range(2) != 0;
    const uid_t nobody = 65534;
    KeptNamespaces kept(nobody, spaces, others,
                        inAThread ? KeptNamespaces::Held::ByAThread : KeptNamespaces::Held::ByAProcess);
    if (!kept.lacks().empty()) {
        a_state.SkipWithError(("skipped: " + kept.lacks()).c_str());
        return;
    }
    std::vector<SoughtSpace> sought;
    for (const KeptNamespaces::Space& space : kept.spaces())
        sought.push_back({space.name, space.id, nobody});
    ProcessMounts& host = hostProcessMounts();
    bool ok = true, cut = false;
    size_t named = 0;
    std::vector<double> times;
    for (auto _ : a_state)
        for (int round = 0; round < 3; ++round)
            times.push_back(milliseconds(
                [&] {
                    host.endPass();
                    HolderLookup lookup(host);
                    const std::vector<Keeper> found = lookup.keepersOf(sought);
                    host.endPass();
                    named = 0;
                    for (const Keeper& keeper : found)
                        named += keeper.pid == kept.pid() ? 1 : 0;
                    cut = lookup.cut();
                    return found.size() == sought.size();
                },
                ok));
    // The table walked once, each link read: what any look at it costs.
    const std::string fds = "/proc/" + std::to_string(kept.pid()) +
                            (inAThread ? "/task/" + std::to_string(kept.thread()) : std::string()) + "/fd";
    size_t walked = 0;
    const double readTable = milliseconds(
        [&] {
            DIR* folder = ::opendir(fds.c_str());
            if (!folder)
                return false;
            char link[64];
            while (const dirent* entry = ::readdir(folder))
                if (entry->d_name[0] != '.' && ::readlinkat(::dirfd(folder), entry->d_name, link, sizeof(link)) > 0)
                    ++walked;
            ::closedir(folder);
            return true;
        },
        ok);
    if (!ok || walked < static_cast<size_t>(others + spaces)) {
        a_state.SkipWithError("a look-up failed, or the keeper's table could not be walked");
        return;
    }
    const double lookup = median(times);
    a_state.counters["lookup_ms"] = lookup;
    a_state.counters["us_per_descriptor"] = lookup * 1000 / (others + spaces);
    a_state.counters["read_table_ms"] = readTable;
    a_state.counters["vs_read_table"] = lookup / readTable;
    a_state.counters["named"] = static_cast<double>(named);
    a_state.counters["cut"] = cut ? 1 : 0;
}

} // namespace

BENCHMARK(BM_NamespacePass)
    ->Args({50, 500})
    ->Args({50, 5000})
    ->Args({500, 5000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefusedPass)
    ->Args({5000, 1000000, 0})
    ->Args({5000, 2000000, 0})
    ->Args({300, 3000, 20000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptInOneTable)
    ->Args({5, 19000, 0})
    ->Args({50, 19000, 0})
    ->Args({200, 19000, 0})
    ->Args({200, 19000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackedBinds)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedMounts)
    ->Args({2000, 1})
    ->Args({5000, 1})
    ->Args({5000, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
