#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeMMSnapService.h"
#include "FakeProcessMounts.h"
#include "KXSnapOSUtilUNIX.h"
#include "LoopHost.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/HostRoots.h"
#include "platform/MountNamespaces.h"
#include "platform/Unmount.h"

namespace {

std::string contentOf(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::ostringstream all;
    all << in.rdbuf();
    return in ? all.str() : std::string("<missing>");
}

bool writeFile(const std::string& a_path, const std::string& a_text)
{
    std::ofstream out(a_path);
    out << a_text;
    return static_cast<bool>(out);
}

// A job of one plain volume mounted at a_dir from a_device, with its
// snapshot on a_snapshot.
SMVolSnapInfo plainJob(long a_id, const std::string& a_dir, const std::string& a_device,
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
bool copyFrozen(LoopHost& a_host, const std::string& a_dir, const std::string& a_image, const std::string& a_copy,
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
bool mountNewExt4(LoopHost& a_host, MountedExt4& a_out, std::string* a_error)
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

// A whole revert of a plain ext4 source on a loop device, with a second loop
// file system mounted inside it. The snapshot is a frozen sparse copy of the
// source image; the test plays the array by writing it into the attached
// source device in place.
TEST(RevertOnHost, PlainExt4SourceIsTakenDownRevertedAndMountedAgain)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "fsfreeze", "cp", "dd", "sync"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string source = host.image("source.img", 64);
    const std::string inner = host.image("inner.img", 16);
    ASSERT_FALSE(source.empty() || inner.empty());
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", source}, &error)) << error;
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", inner}, &error)) << error;
    const std::string device = host.attach(source, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string innerDevice = host.attach(inner, &error);
    ASSERT_FALSE(innerDevice.empty()) << error;
    const std::string dir = host.mountPoint("data");
    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "rw", "ext4", 0));
    ASSERT_TRUE(writeFile(dir + "/kept.txt", "from the snapshot\n"));
    ASSERT_TRUE(host.run({"mkdir", dir + "/inner"}, &error)) << error;

    // The snapshot, then changes the revert must undo.
    const std::string snapshot = host.folder() + "/snapshot.img";
    ASSERT_TRUE(copyFrozen(host, dir, source, snapshot, &error)) << error;
    ASSERT_TRUE(writeFile(dir + "/kept.txt", "changed after the snapshot\n"));
    ASSERT_TRUE(writeFile(dir + "/new.txt", "gone after the revert\n"));
    ASSERT_TRUE(DoMount(innerDevice.c_str(), (dir + "/inner").c_str(), "rw", "ext4", 0));
    ASSERT_TRUE(writeFile(dir + "/inner/inner.txt", "inner\n"));
    const std::vector<std::string> mountsBefore = mountsBelow(host.folder());
    ASSERT_EQ(mountsBefore, (std::vector<std::string>{dir + "/inner", dir}));

    SMVolSnapInfo job = plainJob(42, dir, device, snapshot);

    RevertSetting setting(host);
    std::vector<std::vector<std::string>> mountedAtSave;
    setting.service.onUpdateVolumeSnaps = [&](SMVolSnapInfo&, MMSnapReply&) {
        mountedAtSave.push_back(mountsBelow(host.folder()));
        return true;
    };
    KXSnapOSUtilUNIX util;

    ASSERT_TRUE(util.prepareRevert(job)) << job.getErrorString();
    EXPECT_EQ(mountedAtSave, (std::vector<std::vector<std::string>>{mountsBefore}));
    EXPECT_EQ(mountsBelow(host.folder()), std::vector<std::string>{});
    const std::vector<std::string> lines = setting.log.texts();
    auto at = [&](const std::string& a_text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == a_text)
                return static_cast<long>(i);
        return -1L;
    };
    EXPECT_GE(at("Unmounting " + dir + "/inner"), 0);
    EXPECT_LT(at("Unmounting " + dir + "/inner"), at("Unmounting " + dir));

    // The array's revert.
    ASSERT_TRUE(host.run({"dd", "if=" + snapshot, "of=" + device, "bs=1M", "conv=notrunc,fsync", "status=none"},
                         &error))
        << error;

    job.setErrorCode(0);
    job.setErrorString("");
    EXPECT_TRUE(util.finishRevert(job)) << job.getErrorString();
    EXPECT_EQ(job.getStatus(), 0);
    EXPECT_EQ(job.getErrorString(), "WARNING:");
    EXPECT_EQ(setting.clock.sleeps(),
              (std::vector<std::chrono::milliseconds>{std::chrono::seconds(5), std::chrono::seconds(5)}));
    EXPECT_EQ(mountsBelow(host.folder()), mountsBefore);
    EXPECT_EQ(contentOf(dir + "/kept.txt"), "from the snapshot\n");
    EXPECT_EQ(contentOf(dir + "/new.txt"), "<missing>");
    EXPECT_EQ(contentOf(dir + "/inner/inner.txt"), "inner\n");
    EXPECT_EQ(loopBackingFile(device), source);
    EXPECT_EQ(loopBackingFile(innerDevice), inner);

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

// A file system that another mount namespace still holds (a service or a
// container made with private propagation while it was mounted) stays alive
// after the unmount here. Where /proc does not show the holder (a process of
// another pid namespace), the revert stops after the unmount as for a busy
// mount, so the array never overwrites the disk under it; the file system is
// left unmounted.
TEST(RevertOnHost, AFileSystemAliveInAnotherNamespaceIsNotRevertedUnder)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "fsfreeze", "cp", "dd"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    MountedExt4 mounted;
    ASSERT_TRUE(mountNewExt4(host, mounted, &error)) << error;
    const std::string &source = mounted.image, &device = mounted.device, &dir = mounted.dir;
    ASSERT_TRUE(writeFile(dir + "/kept.txt", "from the snapshot\n"));
    const std::string snapshot = host.folder() + "/snapshot.img";
    ASSERT_TRUE(copyFrozen(host, dir, source, snapshot, &error)) << error;
    ASSERT_TRUE(writeFile(dir + "/kept.txt", "changed after the snapshot\n"));
    ASSERT_TRUE(writeFile(dir + "/new.txt", "written after the snapshot\n"));
    const pid_t holder = host.holdInNewNamespace(false);
    ASSERT_GT(holder, 0);

    SMVolSnapInfo job = plainJob(43, dir, device, snapshot);
    RevertSetting setting(host);
    FakeProcessMounts unseen;  // our own table, and no other process
    unseen.ownTable = contentOf("/proc/self/mountinfo");
    KXSnapOSUtilUNIX util;

    // The media handler's road: the array reverts only what was prepared.
    const bool prepared = util.prepareRevert(job);
    if (prepared) {
        ASSERT_TRUE(host.run({"dd", "if=" + snapshot, "of=" + device, "bs=1M", "conv=notrunc,fsync", "status=none"},
                             &error))
            << error;
    }
    EXPECT_FALSE(prepared);
    EXPECT_EQ(job.getErrorCode(), 60656);
    EXPECT_EQ(job.getErrorString(), "UnMount failed for '" + dir + "', error=" + device +
                                        " is still in use after the unmount (mounted elsewhere, or held by another "
                                        "mount namespace)");
    EXPECT_EQ(setting.clock.sleeps().size(), 4u);

    // The file system the holder keeps alive still has what was written
    // after the snapshot, on a disk that was not overwritten under it.
    const std::string seen = "/proc/" + std::to_string(holder) + "/root" + dir;
    EXPECT_EQ(contentOf(seen + "/kept.txt"), "changed after the snapshot\n");
    EXPECT_EQ(contentOf(seen + "/new.txt"), "written after the snapshot\n");
    host.endChild(holder);
    EXPECT_EQ(mountsBelow(host.folder()), std::vector<std::string>{});
    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", "ext4", 0));
    EXPECT_EQ(contentOf(dir + "/kept.txt"), "changed after the snapshot\n");
    EXPECT_EQ(contentOf(dir + "/new.txt"), "written after the snapshot\n");

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

// The revert of a job holding "live" in kept.txt refused before anything
// was unmounted, naming a_holder and its user.
void expectNamedBeforeAnyUnmount(KXSnapOSUtilUNIX& a_util, SMVolSnapInfo& a_job, LoopHost& a_host,
                                 const MountedExt4& a_mounted, pid_t a_holder, uid_t a_uid,
                                 RevertSetting& a_setting)
{
    EXPECT_FALSE(a_util.prepareRevert(a_job));
    EXPECT_EQ(a_job.getErrorCode(), 60656);
    EXPECT_EQ(a_job.getErrorString(), "UnMount failed for '" + a_mounted.dir + "', error=" + a_mounted.device +
                                          " is mounted in another mount namespace (process " +
                                          std::to_string(a_holder) + ", uid " + std::to_string(a_uid) + ")");
    EXPECT_EQ(mountsBelow(a_host.folder()), std::vector<std::string>{a_mounted.dir});
    EXPECT_EQ(contentOf(a_mounted.dir + "/kept.txt"), "live\n");
    EXPECT_EQ(a_setting.clock.sleeps(), std::vector<std::chrono::milliseconds>{});
}

// Any user of a stock host may make a user namespace, and with it a mount
// namespace whose copies of the job's mounts our unmount never reaches. The
// revert is refused before anything is unmounted, naming the process and its
// user; once that process has ended the revert goes ahead.
TEST(RevertOnHost, AnotherUsersMountNamespaceIsNamedAndNothingIsUnmounted)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "unshare", "sleep"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    MountedExt4 mounted;
    ASSERT_TRUE(mountNewExt4(host, mounted, &error)) << error;
    const std::string &device = mounted.device, &dir = mounted.dir;
    ASSERT_TRUE(writeFile(dir + "/kept.txt", "live\n"));
    const uid_t nobody = 65534;
    const pid_t holder = host.holdAsUserInNewNamespace(nobody, nobody);
    if (holder < 0)
        GTEST_SKIP() << "the user nobody may not make a user namespace here (unshare -U -m failed)";

    RevertSetting setting(host);
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job = plainJob(45, dir, device, host.folder() + "/snapshot.img");
    expectNamedBeforeAnyUnmount(util, job, host, mounted, holder, nobody, setting);

    host.endChild(holder);
    SMVolSnapInfo again = plainJob(46, dir, device, host.folder() + "/snapshot.img");
    EXPECT_TRUE(util.prepareRevert(again)) << again.getErrorString();
    EXPECT_EQ(mountsBelow(host.folder()), std::vector<std::string>{});

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

// How a user's namespace hides the copy of the job's file system it holds.
enum class Hiding {
    ChangedRoot,  // its root changed to a folder of its own: its table shows nothing
    CoveredRoot,  // a tmpfs on its "/", its root folder below: a joining thread starts on the tmpfs
    OlderRoot,    // pivoted into a copy made before the namespace: the mount calls list nothing
};

// A user's namespace holding a copy of the job's file system out of sight
// as a_hiding says is read whole, by the join and by the mount calls alike:
// the revert is refused before anything is unmounted, naming the process
// and its user.
std::string hiddenHolderIsNamed(ProcessMounts::Road a_road, Hiding a_hiding)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        return lacks;
    if (!processMounts().offers(a_road))
        return "the kernel lacks listmount and statmount with a namespace id (Linux 6.11)";
    LoopHost host;
    std::string error;
    MountedExt4 mounted;
    const uid_t nobody = 65534;
    const std::string jail = host.mountPoint("jail");
    bool made = mountNewExt4(host, mounted, &error) && writeFile(mounted.dir + "/kept.txt", "live\n") &&
                !jail.empty() && ::chown(jail.c_str(), nobody, nobody) == 0;
    for (const char* folder : {"/at", "/old"})
        made = made && ::mkdir((mounted.dir + folder).c_str(), 0755) == 0 &&
               ::chown((mounted.dir + folder).c_str(), nobody, nobody) == 0;
    if (!made) {
        ADD_FAILURE() << "set-up: " << error;
        return "";
    }
    const pid_t holder = a_hiding == Hiding::ChangedRoot   ? host.holdAsUserInNewNamespace(nobody, nobody, jail)
                         : a_hiding == Hiding::CoveredRoot ? host.holdAsUserBelowACoveredRoot(nobody, nobody)
                                                           : host.holdAsUserOnAnOlderRoot(nobody, nobody, mounted.dir);
    if (holder < 0)
        return "the user nobody may not make a user namespace and hide a mount in it here";
    if (a_hiding == Hiding::ChangedRoot) {
        EXPECT_EQ(contentOf("/proc/" + std::to_string(holder) + "/mountinfo"), "");
    }

    ScopedNamespaceRoad road(a_road);
    RevertSetting setting(host);
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job = plainJob(47, mounted.dir, mounted.device, host.folder() + "/snapshot.img");
    expectNamedBeforeAnyUnmount(util, job, host, mounted, holder, nobody, setting);

    EXPECT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
    return "";
}

TEST(RevertOnHost, AUsersNamespaceHidingACopyIsReadWholeWhenJoined)
{
    for (Hiding hiding : {Hiding::ChangedRoot, Hiding::CoveredRoot, Hiding::OlderRoot}) {
        SCOPED_TRACE(static_cast<int>(hiding));
        const std::string lacks = hiddenHolderIsNamed(ProcessMounts::Road::Join, hiding);
        if (!lacks.empty())
            GTEST_SKIP() << lacks;
    }
}

TEST(RevertOnHost, AUsersNamespaceHidingACopyIsReadWholeByTheMountCalls)
{
    for (Hiding hiding : {Hiding::ChangedRoot, Hiding::CoveredRoot, Hiding::OlderRoot}) {
        SCOPED_TRACE(static_cast<int>(hiding));
        const std::string lacks = hiddenHolderIsNamed(ProcessMounts::Road::MountCalls, hiding);
        if (!lacks.empty())
            GTEST_SKIP() << lacks;
    }
}

// A folder of another disk bound into the job's folder is unmounted with it,
// but that disk is not reverted: its file system, still mounted where it
// came from, holds nothing up.
TEST(RevertOnHost, ABindMountFromADiskTheRevertLeavesHoldsNothingUp)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string source = host.image("source.img", 64), other = host.image("other.img", 16);
    ASSERT_FALSE(source.empty() || other.empty());
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", source}, &error)) << error;
    ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", other}, &error)) << error;
    const std::string device = host.attach(source, &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string otherDevice = host.attach(other, &error);
    ASSERT_FALSE(otherDevice.empty()) << error;
    const std::string dir = host.mountPoint("data"), elsewhere = host.mountPoint("elsewhere");
    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "rw", "ext4", 0));
    ASSERT_TRUE(DoMount(otherDevice.c_str(), elsewhere.c_str(), "rw", "ext4", 0));
    ASSERT_TRUE(host.run({"mkdir", dir + "/bound", elsewhere + "/shared"}, &error)) << error;
    ASSERT_EQ(::mount((elsewhere + "/shared").c_str(), (dir + "/bound").c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);

    SMVolSnapInfo job = plainJob(44, dir, device, host.folder() + "/snapshot.img");
    RevertSetting setting(host);
    KXSnapOSUtilUNIX util;

    EXPECT_TRUE(util.prepareRevert(job)) << job.getErrorString();
    EXPECT_EQ(mountsBelow(host.folder()), std::vector<std::string>{elsewhere});
    EXPECT_EQ(setting.clock.sleeps(), std::vector<std::chrono::milliseconds>{});

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

} // namespace
