#pragma once
// What the revert tests on the real host share: a plain job, a new ext4 on
// a loop device, what a revert is given in place of the central server, the
// clock and the udev programs, and what a refusal leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AnotherUsersNamespace.h"
#include "HeldBy.h"
#include "FakeClock.h"
#include "FakeMMSnapService.h"
#include "CaptureLog.h"
#include "KXSnapOSUtilUNIX.h"
#include "LoopHost.h"
#include "OwnUid.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/HostRoots.h"
#include "platform/mounts/MountNamespaces.h"

namespace revert_on_host {

inline std::string contentOf(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::ostringstream all;
    all << in.rdbuf();
    return in ? all.str() : std::string("<missing>");
}

inline bool writeFile(const std::string& a_path, const std::string& a_text)
{
    std::ofstream out(a_path);
    out << a_text;
    return static_cast<bool>(out);
}

// A job of one plain volume mounted at a_dir from a_device, with its
// snapshot on a_snapshot.
inline SMVolSnapInfo plainJob(long a_id, const std::string& a_dir, const std::string& a_device,
                       const std::string& a_snapshot)
{
    SMVolSnapInfo job;
    job.setJobId(a_id);
    SMVolumeInfo volume;
    volume.setSourcePath(a_dir);
    volume.setSourceDevice(a_device);
    volume.setVolumeFlags(4);
    const int volumeId = job.addVolume(volume, true);
    SMSnapInfo snap;
    snap.setSnapSourceDevice(a_device);
    snap.setSnapDevice(a_snapshot);
    SMVolSnapMapInfo map;
    map.setSMVolumeId(volumeId);
    map.setSMSnapId(job.addSnap(snap, true));
    job.addVolSnapMap(map, true);
    return job;
}

// The snapshot an array would take: a sparse copy of the image of the file
// system at a_dir, made while it is frozen.
inline bool copyFrozen(LoopHost& a_host, const std::string& a_dir, const std::string& a_image, const std::string& a_copy,
                std::string* a_error)
{
    if (!a_host.run({"fsfreeze", "-f", a_dir}, a_error))
        return false;
    const bool copied = a_host.run({"cp", "--sparse=always", a_image, a_copy}, a_error);
    return a_host.run({"fsfreeze", "-u", a_dir}, a_error) && copied;
}

// A new ext4 on a loop device, mounted at the fixture's mount point "data";
// the image, device and mount point, or false with the reason.
struct MountedExt4 {
    std::string image, device, dir;
};
inline bool mountNewExt4(LoopHost& a_host, MountedExt4& a_out, std::string* a_error)
{
    a_out.image = a_host.image("source.img", 64);
    if (a_out.image.empty() || !a_host.run({"mkfs.ext4", "-q", "-F", a_out.image}, a_error))
        return false;
    a_out.device = a_host.attach(a_out.image, a_error);
    if (a_out.device.empty())
        return false;
    a_out.dir = a_host.mountPoint("data");
    return DoMount(a_out.device.c_str(), a_out.dir.c_str(), "rw", "ext4", 0);
}

// What a revert on the host is given in place of the central server, the
// clock and the udev programs, for the life of a test.
struct RevertSetting {
    explicit RevertSetting(LoopHost& a_host) : noUdev(withoutUdev(a_host))
    {
        service.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply&) { return true; };
    }
    static HostRoots withoutUdev(LoopHost& a_host)
    {
        HostRoots roots = hostRoots();
        roots.sbin = a_host.mountPoint("no-udev");
        return roots;
    }

    FakeMMSnapService service;
    FakeClock clock;
    ScopedHostRoots noUdev;
    CaptureLog log;
};

// Whether findmnt shows a_dir mounted.
inline bool findmntShows(LoopHost& a_host, const std::string& a_dir)
{
    std::string output;
    return a_host.run({"findmnt", "-n", "-o", "TARGET", "--mountpoint", a_dir}, nullptr, &output) &&
           output.find(a_dir) != std::string::npos;
}

// The roads that read another namespace whole which this kernel offers: the
// join, and the mount calls where it has them.
inline std::vector<ProcessMounts::Road> wholeReadingRoads()
{
    std::vector<ProcessMounts::Road> roads;
    for (ProcessMounts::Road road : {ProcessMounts::Road::Join, ProcessMounts::Road::MountCalls})
        if (processMounts().offers(road))
            roads.push_back(road);
    return roads;
}

// a_util's revert of a_job refused with the busy code before anything was
// unmounted: the job's file system still mounted, with "live" still in its
// kept.txt. What the refusal said.
inline std::string refusedBeforeAnyUnmount(KXSnapOSUtilUNIX& a_util, SMVolSnapInfo& a_job, LoopHost& a_host,
                                           const MountedExt4& a_mounted)
{
    EXPECT_FALSE(a_util.prepareRevert(a_job));
    EXPECT_EQ(a_job.getErrorCode(), 60656);
    EXPECT_TRUE(findmntShows(a_host, a_mounted.dir));
    EXPECT_EQ(contentOf(a_mounted.dir + "/kept.txt"), "live\n");
    return a_job.getErrorString();
}

// The pauses a clock was asked for, legibly ("50 ms, 100 ms"; "" none).
inline std::string sleepsText(const std::vector<std::chrono::milliseconds>& a_sleeps)
{
    std::string text;
    for (const std::chrono::milliseconds& pause : a_sleeps)
        text += (text.empty() ? "" : ", ") + std::to_string(pause.count()) + " ms";
    return text;
}

// The pass a_setting logged read the namespaces of a_own whole and waited
// only for another's whose mounts change (against a_before, taken before
// it): no pause where it named none.
inline void expectWaitsOnlyForAnother(RevertSetting& a_setting, const OwnNamespaces& a_own,
                                      const MountsSeen& a_before)
{
    const NamespaceDisturbance disturbed = judgeDisturbance(a_setting.log.texts(), a_own, &a_before);
    EXPECT_EQ(disturbed.failure, "");
    if (disturbed.named.empty()) {
        EXPECT_EQ(sleepsText(a_setting.clock.sleeps()), "");
    }
}

// A namespace of another process of the host that no road reads whole (a
// user's covered root, one whose mounts change meanwhile) refuses every
// revert on the host before anything is unmounted, ours too, and one whose
// mounts change makes the pass wait: no fault of the revert a test asks
// for. a_util's revert of the job a_make gives, tried again for about ten
// seconds while it is refused for namespaces that are each another's as
// judgeDisturbance tells (a_ours: the test's own namespaces, held); the job of
// the last try, and in a_disturbed what judgeDisturbance made of that try's
// log (its named: those of every try, whose pauses the clock holds). Where
// a_disturbed.failure is not empty, a namespace of the test's own or one
// it cannot tell another's was left unread or waited for: the test fails.
inline SMVolSnapInfo revertBesideOthers(KXSnapOSUtilUNIX& a_util, const std::function<SMVolSnapInfo()>& a_make,
                                        CaptureLog& a_log, const OwnNamespaces& a_ours, bool& a_prepared,
                                        NamespaceDisturbance& a_disturbed)
{
    std::vector<NamedSpace> named;
    // About ten seconds by the clock, not by the pauses: beside a namespace
    // of thousands of stacked mounts each pass itself takes that long.
    const auto start = std::chrono::steady_clock::now();
    for (int pause = 250;; pause = std::min(pause * 2, 2000)) {
        const size_t before = a_log.texts().size();
        SMVolSnapInfo job = a_make();
        // What the test sees of each namespace before the pass, so that its
        // look after can tell one whose mounts changed meanwhile.
        const MountsSeen seen;
        a_prepared = a_util.prepareRevert(job);
        const std::vector<std::string> lines = a_log.texts();
        const NamespaceDisturbance now = judgeDisturbance(
            std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), a_ours, &seen);
        named.insert(named.end(), now.named.begin(), now.named.end());
        a_disturbed.named = named;
        a_disturbed.failure = now.failure;
        if (!now.skip.empty() || !now.failure.empty())
            a_disturbed.skip = now.skip;
        const bool others = !a_prepared && !now.skip.empty() &&
                            job.getErrorString().find(", which could not be read whole: ") != std::string::npos;
        if (!others || std::chrono::steady_clock::now() - start >= std::chrono::seconds(10))
            return job;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
}

// Where a revert was refused for namespaces that are each another's (the
// refusal one of a namespace not read whole): what to skip with; else "".
inline std::string refusedForOthers(const SMVolSnapInfo& a_job, bool a_prepared, const NamespaceDisturbance& a_disturbed)
{
    const bool unread = a_job.getErrorString().find(", which could not be read whole: ") != std::string::npos;
    return !a_prepared && unread && a_disturbed.failure.empty() ? a_disturbed.skip : "";
}

// The keeper a refusal names ("held open by process <pid> (uid <uid>)");
// pid 0 where it names none.
struct NamedKeeper {
    pid_t pid = 0;
    uid_t uid = 0;
};
inline NamedKeeper keeperNamed(const std::string& a_said)
{
    const std::string by = "held open by process ", user = " (uid ";
    NamedKeeper keeper;
    const size_t at = a_said.find(by);
    if (at == std::string::npos)
        return keeper;
    const size_t digits = a_said.find_first_not_of("0123456789", at + by.size());
    if (digits == at + by.size() || digits == std::string::npos || a_said.compare(digits, user.size(), user) != 0)
        return keeper;
    keeper.pid = static_cast<pid_t>(std::stol(a_said.substr(at + by.size(), digits - at - by.size())));
    keeper.uid = static_cast<uid_t>(std::stoul(a_said.substr(digits + user.size())));
    return keeper;
}

// Where the keeper a_said names is another program's process that holds a
// descriptor of one of a_names now: a pass over the host's namespaces holds
// each for a while, and the look may rightly meet it before the test's own
// keeper. What it holds, for a skip; else "".
inline std::string keptByAnother(const std::string& a_said, const std::vector<std::string>& a_names)
{
    const NamedKeeper keeper = keeperNamed(a_said);
    if (keeper.pid <= 0 || thisTestsProcess(keeper.pid))
        return "";
    const std::string held = holdsAnyOf(keeper.pid, a_names);
    return held.empty() ? ""
                        : "process " + std::to_string(keeper.pid) + " (uid " + std::to_string(keeper.uid) +
                              "), neither this test's nor one it started, named as the keeper, held " + held;
}

// Whether a_pid runs, neither ended nor a zombie, as a_uid.
inline bool runsAs(pid_t a_pid, uid_t a_uid)
{
    std::ifstream status("/proc/" + std::to_string(a_pid) + "/status");
    bool running = false, as = false;
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "State:") == 0)
            running = line.find_first_of("ZX", 6) == std::string::npos;
        else if (line.compare(0, 4, "Uid:") == 0)
            as = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10)) == a_uid;
    }
    return running && as;
}

// Where the keeper a_said names still runs a_grace after and was seen
// holding none of a_names all that while: what it is, for a failure (a
// keeper that hands its descriptors on ends within that time, one that
// keeps them shows them when looked at, whichever of its threads holds
// them); else "".
inline std::string keeperHoldingNone(const std::string& a_said, const std::vector<std::string>& a_names,
                                     std::chrono::milliseconds a_grace)
{
    const NamedKeeper keeper = keeperNamed(a_said);
    if (keeper.pid <= 0)
        return "";
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (!runsAs(keeper.pid, keeper.uid) || !holdsAnyOf(keeper.pid, a_names).empty())
            return "";
        if (std::chrono::steady_clock::now() - start >= a_grace)
            return aboutProcess(keeper.pid) + ", named as the keeper, still runs " +
                   std::to_string(a_grace.count()) + " ms after and was seen holding none of the namespaces";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// a_util's revert of the job a_make gives, refused before any unmount as
// refusedBeforeAnyUnmount says, asked again until a_until (once at least)
// while it names a keeper not this test's; what the last refusal said.
// Where that names one not this test's: in a_another what that keeper was
// seen to hold of a_names after it (else "", as where it names this
// test's).
inline std::string refusedNamingOurKeeper(KXSnapOSUtilUNIX& a_util, const std::function<SMVolSnapInfo()>& a_make,
                                          LoopHost& a_host, const MountedExt4& a_mounted,
                                          const std::vector<std::string>& a_names,
                                          std::chrono::steady_clock::time_point a_until, std::string& a_another)
{
    a_another.clear();
    for (;;) {
        SMVolSnapInfo job = a_make();
        const std::string said = refusedBeforeAnyUnmount(a_util, job, a_host, a_mounted);
        const NamedKeeper keeper = keeperNamed(said);
        // One that has ended since is asked about again.
        const bool ours = keeper.uid == ownTestUid() || keeper.pid == ::getpid() ||
                          (::kill(keeper.pid, 0) == 0 && thisTestsProcess(keeper.pid));
        if (keeper.pid <= 0 || ours) {
            a_another.clear();
            return said;
        }
        // The last try's alone: a wrong keeper named after another's pass
        // let go is not passed off as that pass.
        a_another = keptByAnother(said, a_names);
        if (std::chrono::steady_clock::now() >= a_until)
            return said;
    }
}

} // namespace revert_on_host
