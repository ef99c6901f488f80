// Cost of a revert's pass over the host's mount namespaces, on the real
// host as root, beside a bare mount plus umount of an ext4 loop device by
// the programs (what any revert pays per file system).
//
// BM_NamespacePass: the job's ext4 mounted in the benchmark's own
// namespace, which also holds 100 tmpfs mounts; the first argument's number
// of child processes each in a mount namespace of its own (a copy of those
// mounts, about 120), and more children up to the second argument. Per road
// (calls: listmount and statmount, join: setns and mountinfo, tables: each
// process's own mountinfo), alternating, 10 rounds each: "<road>_ms" the
// median of the pass, "<road>_ratio" that over "bare_ms". Two sizes: 50
// namespaces and 500 processes; 500 namespaces and 5,000 processes, like a
// busy host. The pass should stay linear in processes, namespaces and
// mounts: its ratio at the large size within about ten times the small
// one's.
//
// BM_StackedBinds: one namespace whose folder holds the argument's number of
// binds stacked on it (as any user may make in a namespace of their own):
// the kernel's own cost of listing such a namespace grows with their square,
// by every road. The pass by each road, 3 rounds.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KxProcess.h"
#include "LoopHost.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/MountNamespaces.h"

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

const char* roadName(Road a_road)
{
    return a_road == Road::Join ? "join" : a_road == Road::MountCalls ? "calls" : "tables";
}

// One pass by a_road; false when it failed or found the file system held.
bool pass(const Job& a_job, Road a_road)
{
    ScopedNamespaceRoad road(a_road);
    std::map<dev_t, MountHolder> held;
    std::vector<UnreadSpace> unread;
    std::vector<std::string> notes;
    std::string why;
    const bool told = mountsHeldElsewhere(a_job.own, a_job.taken, a_job.judged, held, unread, notes, why);
    for (const std::string& note : notes)
        std::fprintf(stderr, "%s: %s\n", roadName(a_road), note.c_str());
    if (!told)
        std::fprintf(stderr, "%s: %s\n", roadName(a_road), why.c_str());
    return told && held.empty() && notes.empty();
}

double milliseconds(const std::function<bool()>& a_round, bool& a_ok)
{
    const auto start = std::chrono::steady_clock::now();
    a_ok = a_round() && a_ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> a_values)
{
    std::sort(a_values.begin(), a_values.end());
    return a_values[a_values.size() / 2];
}


// The roads this kernel has: the mount calls only where it lists a
// namespace by its id.
std::vector<Road> roads()
{
    std::vector<Road> all = {Road::ProcessTables, Road::Join};
    if (processMounts().road() == Road::MountCalls)
        all.push_back(Road::MountCalls);
    return all;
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
    const std::vector<std::string> mount = {"/bin/mount", "-t", "ext4", bareDevice, bareDir};
    const std::vector<std::string> umount = {"/bin/umount", bareDir};
    auto bare = [&] {
        std::string out, err;
        return KxProcess::system(mount, out, err) == 0 && KxProcess::system(umount, out, err) == 0;
    };
    bool ok = !job.taken.empty();
    std::map<Road, std::vector<double>> times;
    std::vector<double> bareTimes;
    for (auto _ : a_state) {
        for (int round = 0; round < 10 && ok; ++round) {
            for (Road road : roads())
                times[road].push_back(milliseconds([&] { return pass(job, road); }, ok));
            bareTimes.push_back(milliseconds(bare, ok));
        }
    }
    if (!ok) {
        a_state.SkipWithError("a pass found the file system held, or a mount failed");
        return;
    }
    a_state.counters["bare_ms"] = median(bareTimes);
    for (const auto& road : times) {
        a_state.counters[std::string(roadName(road.first)) + "_ms"] = median(road.second);
        a_state.counters[std::string(roadName(road.first)) + "_ratio"] = median(road.second) / median(bareTimes);
    }
}

void BM_StackedBinds(benchmark::State& a_state)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty()) {
        a_state.SkipWithError(("skipped: " + lacks).c_str());
        return;
    }
    const int binds = static_cast<int>(a_state.range(0));
    LoopHost host;
    const std::string stack = host.mountPoint("stack");
    Children children;
    int ready[2];
    if (stack.empty() || ::pipe2(ready, O_CLOEXEC) != 0) {
        a_state.SkipWithError("cannot make the folder");
        return;
    }
    // Made before the job's file system is mounted: it holds no copy.
    const char* folder = stack.c_str();
    children.start([&] {
        bool made = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        for (int i = 0; made && i < binds; ++i)
            made = ::mount(folder, folder, nullptr, MS_BIND, nullptr) == 0;
        const char said = made ? 1 : 0;
        if (::write(ready[1], &said, 1) != 1)
            ::_exit(1);
    });
    ::close(ready[1]);
    char said = 0;
    const bool made = ::read(ready[0], &said, 1) == 1 && said == 1;
    ::close(ready[0]);
    std::string error, device;
    const std::string dir = made ? mountedExt4(host, "data", device, error) : "";
    if (dir.empty()) {
        a_state.SkipWithError(("cannot stack the binds or mount the image: " + error).c_str());
        return;
    }
    const Job job = jobAt(dir);
    bool ok = !job.taken.empty();
    std::map<Road, std::vector<double>> times;
    for (auto _ : a_state)
        for (int round = 0; round < 3 && ok; ++round)
            for (Road road : roads())
                times[road].push_back(milliseconds([&] { return pass(job, road); }, ok));
    if (!ok) {
        a_state.SkipWithError("a pass failed");
        return;
    }
    for (const auto& road : times)
        a_state.counters[std::string(roadName(road.first)) + "_ms"] = median(road.second);
}

} // namespace

BENCHMARK(BM_NamespacePass)->Args({50, 500})->Args({500, 5000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackedBinds)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
