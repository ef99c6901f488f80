// The mount phase on real devices: the UNIX OS utility's job-level
// mountVolumes plus unmountVolumes of snapshots already mapped (copies of an
// ext4 volume attached as loop devices), for 1 and 10 volumes, against a
// bare "mount -t ext4 -o <the same options> <device> <folder>" plus
// "umount <folder>" of the same devices, both through the command runner
// (fork and exec), alternating, 20 rounds each. "ratio" is the median of the
// library's round over the bare one's and should stay at most 1.3; only the
// ratio within one run counts. Needs root and loop devices; map and unmap
// (attach and detach) are outside the span. Where this build's UNIX utility
// refuses the snapshot unmount, the library's round unmounts with the bare
// umount and the counter "library_unmount" is 0.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "KXSnapOSUtilUNIX.h"
#include "LoopHost.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "platform/logging/LogSink.h"
#include "platform/process/CommandRunner.h"

namespace {

// The host's runner, noting every program started through it.
class NotingRunner : public CommandRunner {
public:
    CommandResult run(const std::vector<std::string>& a_argv) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_calls.push_back(a_argv);
        }
        return hostCommandRunner().run(a_argv);
    }
    std::vector<std::vector<std::string>> take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::move(m_calls);
    }

private:
    std::mutex m_lock;
    std::vector<std::vector<std::string>> m_calls;
};

double median(std::vector<double> a_values)
{
    std::sort(a_values.begin(), a_values.end());
    return a_values[a_values.size() / 2];
}

template <typename Round>
double millisecondsOf(Round&& a_round, bool& a_ok)
{
    const auto start = std::chrono::steady_clock::now();
    a_ok = a_round() && a_ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Snapshots already mapped: a_count copies of one ext4 volume attached as
// loop devices; "" or the reason.
std::string mapCopies(LoopHost& a_host, int a_count, std::vector<std::string>& a_devices)
{
    std::string error;
    const std::string image = a_host.image("source.img", 64);
    if (image.empty() || !a_host.run({"mkfs.ext4", "-q", "-F", image}, &error))
        return "cannot make the volume: " + error;
    for (int i = 0; i < a_count; ++i) {
        const std::string copy = a_host.folder() + "/snap" + std::to_string(i) + ".img";
        if (!a_host.run({"cp", "--sparse=always", image, copy}, &error))
            return error;
        const std::string device = a_host.attach(copy, &error);
        if (device.empty())
            return error;
        a_devices.push_back(device);
    }
    return "";
}

// The job as the handler hands it to the OS utility: volumes at mount
// status 40 with mount paths under the mount root, snapshots at status 12
// on the mapped devices, their maps and no volume-group record.
SMVolSnapInfo mappedJob(LoopHost& a_host, const std::vector<std::string>& a_devices)
{
    SMVolSnapInfo job;
    job.setJobId(4343);
    const std::string root = a_host.mountPoint("mounts");
    for (size_t i = 0; i < a_devices.size(); ++i) {
        const int id = static_cast<int>(i) + 1;
        SMVolumeInfo volume;
        volume.setSMVolumeId(id);
        volume.setAppTypeId(29);
        volume.setSourcePath("/kxsnap-bench/source" + std::to_string(id));
        volume.setMountPath(a_host.mountPoint("mounts/vol" + std::to_string(id)));
        volume.setMountOptions("ext4:rw");
        volume.setMountStatus(40);
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(100 + id);
        snap.setSnapStatus(12);
        snap.setSnapDevice(a_devices[i]);
        job.addSnap(snap, false);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(id);
        map.setSMSnapId(100 + id);
        job.addVolSnapMap(map, true);
    }
    return job;
}

bool startsOnly(const std::vector<std::vector<std::string>>& a_calls, const std::vector<std::string>& a_programs)
{
    return std::all_of(a_calls.begin(), a_calls.end(), [&](const std::vector<std::string>& a_call) {
        const std::string program = a_call.empty() ? "" : a_call[0].substr(a_call[0].rfind('/') + 1);
        return std::find(a_programs.begin(), a_programs.end(), program) != a_programs.end();
    });
}

void BM_MountPhaseAgainstBareMount(benchmark::State& a_state)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "cp"}, {"ext4"});
    if (!lacks.empty()) {
        a_state.SkipWithError(("skipped: " + lacks).c_str());
        return;
    }
    LoopHost host;  // releases mounts, loop devices and images by name, also on failure
    std::vector<std::string> devices;
    const std::string mapped = mapCopies(host, static_cast<int>(a_state.range(0)), devices);
    if (!mapped.empty()) {
        a_state.SkipWithError(("cannot map the snapshots: " + mapped).c_str());
        return;
    }
    const SMVolSnapInfo prototype = mappedJob(host, devices);
    const std::string home = host.mountPoint("home");
    MemoryConfigStore settings;  // the example's recipe: a log file at level 2
    settings.set("Pellam/", "dHOME", home);
    settings.set("Platform", "dLockDirectory", home);
    settings.set(kLogSection, kLogFileSetting, host.folder() + "/kxsnap.log");
    settings.set(kLogSection, kLogLevelSetting, "2");
    NotingRunner runner;
    ScopedCommandRunner use(runner);

    // One library round first, outside the measure: it gives the mount
    // commands the bare round repeats and shows whether this build unmounts.
    bool libraryUnmount = true;
    std::vector<std::vector<std::string>> mounts, umounts;
    {
        SMVolSnapInfo job = prototype;
        KXSnapOSUtilUNIX util;
        util.setVolSnapInfo(&job);
        if (!util.mountVolumes(job)) {
            a_state.SkipWithError(("the job-level mount failed: " + job.getErrorString()).c_str());
            return;
        }
        for (const auto& call : runner.take())
            if (!call.empty() && call[0].substr(call[0].rfind('/') + 1) == "mount")
                mounts.push_back(call);
        libraryUnmount = util.unmountVolumes(job);
        for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
            umounts.push_back({"umount", volume->getMountPath()});
        if (!libraryUnmount)
            for (const auto& umount : umounts)
                runner.run(umount);
        runner.take();
        if (host.leftovers().find("mounted:") != std::string::npos) {
            a_state.SkipWithError("the first round left a snapshot mounted");
            return;
        }
    }
    if (mounts.size() != devices.size()) {
        a_state.SkipWithError("the library did not mount every volume with the mount program");
        return;
    }

    auto library = [&]() {
        SMVolSnapInfo job = prototype;
        KXSnapOSUtilUNIX util;
        util.setVolSnapInfo(&job);
        bool ok = util.mountVolumes(job);
        if (libraryUnmount)
            ok = util.unmountVolumes(job) && ok;
        else
            for (const auto& umount : umounts)
                ok = runner.run(umount).status == 0 && ok;
        return ok;
    };
    auto bare = [&]() {
        bool ok = true;
        for (const auto& mount : mounts)
            ok = runner.run(mount).status == 0 && ok;
        for (const auto& umount : umounts)
            ok = runner.run(umount).status == 0 && ok;
        return ok;
    };
    // The unmount may take the mount folders away; each round starts with them.
    auto makeFolders = [&]() {
        for (const auto& umount : umounts)
            ::mkdir(umount.back().c_str(), 0700);
    };
    std::vector<double> libraryTimes, bareTimes;
    bool ok = true;
    for (auto _ : a_state) {
        for (int round = 0; round < 20 && ok; ++round) {
            makeFolders();
            libraryTimes.push_back(millisecondsOf(library, ok));
            makeFolders();
            bareTimes.push_back(millisecondsOf(bare, ok));
        }
    }
    if (!ok) {
        a_state.SkipWithError("a mount or unmount failed");
        return;
    }
    if (!startsOnly(runner.take(), {"mount", "umount"})) {
        a_state.SkipWithError("the span started a program other than mount and umount");
        return;
    }
    a_state.counters["volumes"] = static_cast<double>(devices.size());
    a_state.counters["library_ms"] = median(libraryTimes);
    a_state.counters["bare_ms"] = median(bareTimes);
    a_state.counters["ratio"] = median(libraryTimes) / median(bareTimes);
    a_state.counters["library_unmount"] = libraryUnmount ? 1 : 0;
    a_state.SetLabel(commandText(mounts.front()) + (libraryUnmount ? "" : "; unmount: bare umount (refused by this build)"));
}

} // namespace

BENCHMARK(BM_MountPhaseAgainstBareMount)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);
