#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeMMSnapService.h"
#include "FakeProcessMounts.h"
#include "ForkedChild.h"
#include "KXSnapOSUtilUNIX.h"
#include "KeptNamespaces.h"
#include "LoopHost.h"
#include "OwnUid.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/HostRoots.h"
#include "platform/mounts/MountCalls.h"
#include "platform/mounts/MountNamespaces.h"
#include "platform/mounts/Unmount.h"

#include "RevertOnHost.h"

namespace {

using namespace revert_on_host;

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

    bool prepared = false;
    NamespaceDisturbance disturbed;
    job = revertBesideOthers(
        util,
        [&] {
            mountedAtSave.clear();
            return plainJob(42, dir, device, snapshot);
        },
        setting.log, {}, prepared, disturbed);
    ASSERT_EQ(disturbed.failure, "") << job.getErrorString();
    const std::string anothers = refusedForOthers(job, prepared, disturbed);
    if (!anothers.empty())
        GTEST_SKIP() << anothers;
    ASSERT_TRUE(prepared) << job.getErrorString();
    // The pass's own pauses, for a namespace whose mounts changed; only
    // another's may make it wait.
    const std::vector<std::chrono::milliseconds> passWaits = setting.clock.sleeps();
    if (disturbed.named.empty()) {
        EXPECT_EQ(sleepsText(passWaits), "");
    }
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
    const std::vector<std::chrono::milliseconds> sleeps = setting.clock.sleeps();
    EXPECT_EQ(sleepsText(std::vector<std::chrono::milliseconds>(sleeps.begin() + static_cast<long>(passWaits.size()),
                                                                sleeps.end())),
              "5000 ms, 5000 ms");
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

// The refusal of a revert for the job's copy in a_name (id a_id, of a_user's
// user namespace), a namespace no process is in that a_keeper (uid
// a_keeperUid) holds open. Where root may not read some process's link,
// /proc was not read through and the line says so instead.
std::string keptOnlyRefusal(const MountedExt4& a_mounted, const std::string& a_name, uint64_t a_id, uid_t a_user,
                            bool a_unreadable, pid_t a_keeper, uid_t a_keeperUid)
{
    return "UnMount failed for '" + a_mounted.dir + "', error=" + a_mounted.device +
           " is mounted in another mount namespace (mount namespace " + a_name + ", id " + std::to_string(a_id) +
           ", uid " + std::to_string(a_user) + ", " + (a_unreadable ? "" : "no process in it, ") +
           "held open by process " + std::to_string(a_keeper) + " (uid " + std::to_string(a_keeperUid) + ")" +
           (a_unreadable ? ", other holders not told: the library could not read /proc (Permission denied))" : ")");
}

// The revert of a job holding "live" in kept.txt refused before anything
// was unmounted, naming a_holder and its user.
void expectNamedBeforeAnyUnmount(KXSnapOSUtilUNIX& a_util, SMVolSnapInfo& a_job, LoopHost& a_host,
                                 const MountedExt4& a_mounted, pid_t a_holder, uid_t a_uid,
                                 RevertSetting& a_setting)
{
    const OwnNamespaces ours{a_holder};
    const MountsSeen seen;
    EXPECT_FALSE(a_util.prepareRevert(a_job));
    EXPECT_EQ(a_job.getErrorCode(), 60656);
    EXPECT_EQ(a_job.getErrorString(), "UnMount failed for '" + a_mounted.dir + "', error=" + a_mounted.device +
                                          " is mounted in another mount namespace (process " +
                                          std::to_string(a_holder) + ", uid " + std::to_string(a_uid) + ")");
    EXPECT_EQ(mountsBelow(a_host.folder()), std::vector<std::string>{a_mounted.dir});
    EXPECT_EQ(contentOf(a_mounted.dir + "/kept.txt"), "live\n");
    // The holder's namespace read whole; the pass waits only for another's.
    expectWaitsOnlyForAnother(a_setting, ours, seen);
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
    if (const std::string noUid = ownTestUidLacks(); !noUid.empty())
        GTEST_SKIP() << noUid;
    LoopHost host;
    std::string error;
    MountedExt4 mounted;
    ASSERT_TRUE(mountNewExt4(host, mounted, &error)) << error;
    const std::string &device = mounted.device, &dir = mounted.dir;
    ASSERT_TRUE(writeFile(dir + "/kept.txt", "live\n"));
    const uid_t user = ownTestUid();
    const pid_t holder = host.holdAsUserInNewNamespace(user, user);
    if (holder < 0)
        GTEST_SKIP() << "a user may not make a user namespace here (unshare -U -m failed)";

    RevertSetting setting(host);
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job = plainJob(45, dir, device, host.folder() + "/snapshot.img");
    expectNamedBeforeAnyUnmount(util, job, host, mounted, holder, user, setting);

    host.endChild(holder);
    bool prepared = false;
    NamespaceDisturbance disturbed;
    const SMVolSnapInfo again = revertBesideOthers(
        util, [&] { return plainJob(46, dir, device, host.folder() + "/snapshot.img"); }, setting.log, {}, prepared,
        disturbed);
    ASSERT_EQ(disturbed.failure, "") << again.getErrorString();
    const std::string anothers = refusedForOthers(again, prepared, disturbed);
    if (!anothers.empty())
        GTEST_SKIP() << anothers;
    EXPECT_TRUE(prepared) << again.getErrorString();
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
// as a_hiding says is read whole, by the join and by the mount calls alike,
// found by the kernel's list or, as on a kernel without it, through /proc:
// the revert is refused before anything is unmounted, naming the process
// and its user.
std::string hiddenHolderIsNamed(ProcessMounts::Road a_road, Hiding a_hiding, bool a_kernelsList)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        return lacks;
    if (!processMounts().offers(a_road))
        return "the kernel lacks listmount and statmount with a namespace id (Linux 6.11)";
    if (std::string noUid = ownTestUidLacks(); !noUid.empty())
        return noUid;
    LoopHost host;
    std::string error;
    MountedExt4 mounted;
    const uid_t user = ownTestUid();
    const std::string jail = host.mountPoint("jail");
    bool made = mountNewExt4(host, mounted, &error) && writeFile(mounted.dir + "/kept.txt", "live\n") &&
                !jail.empty() && ::chown(jail.c_str(), user, user) == 0;
    for (const char* folder : {"/at", "/old"})
        made = made && ::mkdir((mounted.dir + folder).c_str(), 0755) == 0 &&
               ::chown((mounted.dir + folder).c_str(), user, user) == 0;
    if (!made) {
        ADD_FAILURE() << "set-up: " << error;
        return "";
    }
    const pid_t holder = a_hiding == Hiding::ChangedRoot   ? host.holdAsUserInNewNamespace(user, user, jail)
                         : a_hiding == Hiding::CoveredRoot ? host.holdAsUserBelowACoveredRoot(user, user)
                                                           : host.holdAsUserOnAnOlderRoot(user, user, mounted.dir);
    if (holder < 0)
        return "a user may not make a user namespace and hide a mount in it here";
    if (a_hiding == Hiding::ChangedRoot) {
        EXPECT_EQ(contentOf("/proc/" + std::to_string(holder) + "/mountinfo"), "");
    }

    ScopedNamespaceRoad road(a_road, a_kernelsList);
    RevertSetting setting(host);
    KXSnapOSUtilUNIX util;
    SMVolSnapInfo job = plainJob(47, mounted.dir, mounted.device, host.folder() + "/snapshot.img");
    expectNamedBeforeAnyUnmount(util, job, host, mounted, holder, user, setting);

    EXPECT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
    return "";
}

TEST(RevertOnHost, AUsersNamespaceHidingACopyIsReadWholeWhenJoined)
{
    for (bool kernelsList : {true, false}) {
        for (Hiding hiding : {Hiding::ChangedRoot, Hiding::CoveredRoot, Hiding::OlderRoot}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(hiding)) + (kernelsList ? ", the kernel's list" : ", /proc"));
            const std::string lacks = hiddenHolderIsNamed(ProcessMounts::Road::Join, hiding, kernelsList);
            if (!lacks.empty())
                GTEST_SKIP() << lacks;
        }
    }
}

TEST(RevertOnHost, AUsersNamespaceHidingACopyIsReadWholeByTheMountCalls)
{
    for (bool kernelsList : {true, false}) {
        for (Hiding hiding : {Hiding::ChangedRoot, Hiding::CoveredRoot, Hiding::OlderRoot}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(hiding)) + (kernelsList ? ", the kernel's list" : ", /proc"));
            const std::string lacks = hiddenHolderIsNamed(ProcessMounts::Road::MountCalls, hiding, kernelsList);
            if (!lacks.empty())
                GTEST_SKIP() << lacks;
        }
    }
}

// Whether root is refused some process's mount namespace link here.
bool someNamespaceLinkRefused()
{
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return false;
    char target[256];
    while (const dirent* entry = ::readdir(proc.get())) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::string link = std::string("/proc/") + entry->d_name + "/ns/mnt";
        if (::readlink(link.c_str(), target, sizeof(target)) < 0 && errno == EACCES)
            return true;
    }
    return false;
}

// A user's namespace that no process is in any more (its last process ended,
// a descriptor of it kept open) still holds its copy of the job's file
// system: the kernel lists it, and the revert is refused before anything is
// unmounted, naming the namespace as the tools show it (mnt:[<inode>]), its
// id, the user that made it, and what keeps it: this test's process, by
// its descriptor. By the join and by the mount calls alike. (A mount of its
// file is not tried here: the kernel lets a namespace's file be mounted only
// in a namespace of a lower id, and it does not give ids in the order it
// makes namespaces.)
TEST(RevertOnHost, ANamespaceNoProcessIsInIsNamedAndNothingIsUnmounted)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "unshare", "sleep", "findmnt"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    if (!processMounts().listsSpaces())
        GTEST_SKIP() << "the kernel does not list the mount namespaces (Linux 6.12)";
    if (const std::string noUid = ownTestUidLacks(); !noUid.empty())
        GTEST_SKIP() << noUid;
    std::string othersKept;
    // For every road: the test's time stays small whatever runs beside it.
    const auto askUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (ProcessMounts::Road road : wholeReadingRoads()) {
        SCOPED_TRACE(static_cast<int>(road));
        LoopHost host;
        std::string error;
        MountedExt4 mounted;
        ASSERT_TRUE(mountNewExt4(host, mounted, &error)) << error;
        ASSERT_TRUE(writeFile(mounted.dir + "/kept.txt", "live\n"));
        const uid_t user = ownTestUid();
        const pid_t holder = host.holdAsUserInNewNamespace(user, user);
        if (holder < 0)
            GTEST_SKIP() << "a user may not make a user namespace here (unshare -U -m failed)";
        // Kept open here, closed on every way out; then the process ends.
        struct Kept {
            int fd;
            ~Kept()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        } kept{::open(("/proc/" + std::to_string(holder) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC)};
        ASSERT_GE(kept.fd, 0) << std::strerror(errno);
        const uint64_t id = mountSpaceId(kept.fd);
        ASSERT_NE(id, 0u) << std::strerror(errno);
        struct stat space;
        ASSERT_EQ(::fstat(kept.fd, &space), 0) << std::strerror(errno);
        host.endChild(holder);

        ScopedNamespaceRoad use(road);
        RevertSetting setting(host);
        KXSnapOSUtilUNIX util;
        // Where root may not read some process's namespace (a container's
        // init that belongs to the host outside), /proc was not read
        // through, and the line says so instead of "no process in it".
        const bool unreadable = someNamespaceLinkRefused();
        const std::string name = "mnt:[" + std::to_string(space.st_ino) + "]";
        const std::string ours = keptOnlyRefusal(mounted, name, id, user, unreadable, ::getpid(), 0);
        // The keeper is this test's process; another program's pass may
        // hold a descriptor of it for a moment, and be named first: asked
        // again then.
        const OwnNamespaces own;
        const MountsSeen seen;
        std::string another;
        const std::string said = refusedNamingOurKeeper(
            util, [&] { return plainJob(48, mounted.dir, mounted.device, host.folder() + "/snapshot.img"); }, host,
            mounted, {name}, askUntil, another);
        if (another.empty()) {
            EXPECT_EQ(said, ours);
        } else {
            othersKept += "\n  road " + std::to_string(static_cast<int>(road)) + ": " + another;
        }
        expectWaitsOnlyForAnother(setting, own, seen);

        ::close(kept.fd);
        kept.fd = -1;
        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
    if (!othersKept.empty())
        GTEST_SKIP() << "another program's process was named as the keeper of this test's namespace on every try "
                        "in 20 seconds, seen holding it:"
                     << othersKept;
}

// A user's namespace that no process is in any more, kept by a descriptor
// that only a thread of another of that user's processes holds: in the
// table the threads share once the first thread has ended, or in a table
// of a thread's own (made without CLONE_FILES) once the first closed its
// copy. /proc/<pid>/fd lists none of it; the revert is refused before
// anything is unmounted, naming that process as the keeper.
TEST(RevertOnHost, ANamespaceKeptOnlyByAThreadsDescriptorIsNamedWithItsKeeper)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "unshare", "sleep", "findmnt"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    if (!processMounts().listsSpaces())
        GTEST_SKIP() << "the kernel does not list the mount namespaces (Linux 6.12)";
    if (const std::string noUid = ownTestUidLacks(); !noUid.empty())
        GTEST_SKIP() << noUid;
    const bool unreadable = someNamespaceLinkRefused();
    std::string othersKept;
    // For both rows: the test's time stays small whatever runs beside it.
    const auto askUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (LoopHost::KeptBy by : {LoopHost::KeptBy::SharedTable, LoopHost::KeptBy::OwnTable}) {
        SCOPED_TRACE(by == LoopHost::KeptBy::SharedTable ? "the threads' table" : "a thread's own");
        LoopHost host;
        std::string error;
        MountedExt4 mounted;
        ASSERT_TRUE(mountNewExt4(host, mounted, &error)) << error;
        ASSERT_TRUE(writeFile(mounted.dir + "/kept.txt", "live\n"));
        const uid_t user = ownTestUid();
        const pid_t holder = host.holdAsUserInNewNamespace(user, user);
        if (holder < 0)
            GTEST_SKIP() << "a user may not make a user namespace here (unshare -U -m failed)";
        const std::string link = "/proc/" + std::to_string(holder) + "/ns/mnt";
        struct stat space;
        ASSERT_EQ(::stat(link.c_str(), &space), 0) << std::strerror(errno);
        const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const uint64_t id = mountSpaceId(fd);
        ::close(fd);
        ASSERT_NE(id, 0u) << std::strerror(errno);
        const pid_t keeper = host.keepInAThread(holder, user, user, by);
        ASSERT_GT(keeper, 0);
        host.endChild(holder);
        const std::string name = "mnt:[" + std::to_string(space.st_ino) + "]";
        // Its first thread's table shows none of it, its second thread's
        // does.
        std::vector<pid_t> tids;
        ASSERT_EQ(hostProcessMounts().threads(keeper, tids), 0);
        ASSERT_EQ(tids.size(), 2u);
        for (pid_t tid : tids) {
            std::vector<SpaceDescriptor> held;
            ASSERT_EQ(hostProcessMounts().spaceDescriptors(keeper, tid == keeper ? 0 : tid, held, [] { return true; }),
                      0);
            EXPECT_EQ(std::count_if(held.begin(), held.end(),
                                    [&](const SpaceDescriptor& a_held) { return a_held.name == name; }),
                      tid == keeper ? 0 : 1)
                << tid;
        }
        hostProcessMounts().endPass();

        RevertSetting setting(host);
        KXSnapOSUtilUNIX util;
        const std::string ours = keptOnlyRefusal(mounted, name, id, user, unreadable, keeper, user);
        // Another program's pass may hold a descriptor of it for a moment,
        // and be named first: asked again then.
        const OwnNamespaces own;
        const MountsSeen seen;
        std::string another;
        const std::string said = refusedNamingOurKeeper(
            util, [&] { return plainJob(49, mounted.dir, mounted.device, host.folder() + "/snapshot.img"); }, host,
            mounted, {name}, askUntil, another);
        if (another.empty()) {
            EXPECT_EQ(said, ours);
        } else {
            othersKept += "\n  " + std::string(by == LoopHost::KeptBy::SharedTable ? "the threads' table" : "a thread's own") +
                          ": " + another;
        }
        expectWaitsOnlyForAnother(setting, own, seen);

        host.endChild(keeper);
        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
    if (!othersKept.empty())
        GTEST_SKIP() << "another program's process was named as the keeper of this test's namespace on every try "
                        "in 20 seconds, seen holding it:"
                     << othersKept;
}

// Five namespaces of a user's that no process is in, each holding a copy of
// the job's file system, kept by descriptors that move every 2 ms: a chain
// of processes, each forking its successor (which inherits them) and
// exiting, or a thread with a table of its own replacing itself by a new
// one, beside 2,000 idle processes of that user, read first (a uid of
// the test's own: no other program's process is read before them). The revert is
// refused before anything is unmounted, and never says that no holder was
// found: the look lists /proc, and the keeper's threads, again where
// something it read had ended. The revert runs on the test's clock here,
// which gives the look all the time it needs: its line names the keeper.
// (With the host's clock it may say that the time given ran out; the look's
// own test on the host counts both.)
TEST(RevertOnHost, ANamespaceKeptByADescriptorHandedOnIsNamedWithItsKeeper)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "findmnt"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    if (!processMounts().listsSpaces())
        GTEST_SKIP() << "the kernel does not list the mount namespaces (Linux 6.12)";
    const bool unreadable = someNamespaceLinkRefused();
    if (const std::string noUid = ownTestUidLacks(); !noUid.empty())
        GTEST_SKIP() << noUid;
    const uid_t user = ownTestUid();
    IdleProcesses idle(user, 2000);
    if (!idle.lacks().empty())
        GTEST_SKIP() << idle.lacks();
    using Held = KeptNamespaces::Held;
    std::string othersKept;
    // For both rows: the test's time stays small whatever runs beside it.
    const auto askUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (Held held : {Held::ByAChainOfProcesses, Held::ByAChainOfThreads}) {
        const char* const kind = held == Held::ByAChainOfProcesses ? "a chain of processes" : "a chain of threads";
        SCOPED_TRACE(kind);
        LoopHost host;
        std::string error;
        MountedExt4 mounted;
        ASSERT_TRUE(mountNewExt4(host, mounted, &error)) << error;
        ASSERT_TRUE(writeFile(mounted.dir + "/kept.txt", "live\n"));
        std::string said, another, holdingNone;
        {
            // Made once the file system is mounted: each holds a copy.
            KeptNamespaces kept(user, 5, 10, held, std::chrono::milliseconds(2));
            if (!kept.lacks().empty())
                GTEST_SKIP() << kept.lacks();
            std::vector<std::string> names;
            for (const KeptNamespaces::Space& space : kept.spaces())
                names.push_back(space.name);
            RevertSetting setting(host);
            KXSnapOSUtilUNIX util;
            // A pass of another program holds a descriptor of each of them
            // for a while; the look meets it where the keeper has moved on
            // since /proc was listed: asked again then.
            said = refusedNamingOurKeeper(
                util, [&] { return plainJob(50, mounted.dir, mounted.device, host.folder() + "/snapshot.img"); },
                host, mounted, names, askUntil, another);
            // A keeper of the user's is one of the chain, which ends within
            // milliseconds or shows what it holds, not one of the idle
            // processes, which run on holding nothing; a chain of threads
            // is one process's.
            // The threads hand the descriptors on among themselves faster than
            // a look reads their tables one by one: that keeper is judged by
            // its number alone.
            if (another.empty()) {
                if (held == Held::ByAChainOfThreads) {
                    EXPECT_EQ(keeperNamed(said).pid, kept.pid()) << said;
                } else {
                    holdingNone = keeperHoldingNone(said, names, std::chrono::milliseconds(200));
                }
            }
        }
        EXPECT_EQ(holdingNone, "") << said;
        EXPECT_EQ(said.find("no holder found"), std::string::npos) << said;
        if (!another.empty()) {
            othersKept += "\n  " + std::string(kind) + ": " + another;
        } else {
            // Where root may not read some process's link, /proc was not
            // read through: that is said in place of "no process in it".
            const std::string named = std::string(unreadable ? "" : "no process in it, ") + "held open by process ";
            const std::string uid = " (uid " + std::to_string(user) + ")";
            const std::string after =
                unreadable ? uid + ", other holders not told: the library could not read /proc (Permission denied))"
                           : uid + ")";
            const size_t at = said.find(named);
            ASSERT_NE(at, std::string::npos) << said;
            const std::string keeper = said.substr(at + named.size());
            const size_t digits = keeper.find_first_not_of("0123456789");
            EXPECT_TRUE(digits != 0 && digits != std::string::npos && keeper.substr(digits) == after) << said;
        }
        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
    if (!othersKept.empty())
        GTEST_SKIP() << "another program's process was named as the keeper of this test's namespaces on every try "
                        "in 20 seconds, seen holding one:"
                     << othersKept;
}

// The job's mount private, below a shared mount; a service's namespace, a
// slave, holds a copy of it there: our unmount takes that copy down with
// it, as the kernel's propagation from our mount's parent does, so the
// revert goes ahead and leaves the file system mounted nowhere. A road on
// which another's namespace refuses every revert on the host is left out.
TEST(RevertOnHost, OurPrivateMountUnderASharedParentIsRevertedWithAServicesSlaveCopy)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "findmnt", "nsenter"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    std::vector<ProcessMounts::Road> roads = {ProcessMounts::Road::Join, ProcessMounts::Road::ProcessTables};
    if (processMounts().offers(ProcessMounts::Road::MountCalls))
        roads.push_back(ProcessMounts::Road::MountCalls);
    std::string leftOut;
    std::size_t leftOutCount = 0;
    for (ProcessMounts::Road road : roads) {
        SCOPED_TRACE(static_cast<int>(road));
        LoopHost host;
        std::string error;
        const std::string parent = host.mountPoint("parent");
        ASSERT_FALSE(parent.empty());
        ASSERT_EQ(::mount("parent", parent.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, parent.c_str(), nullptr, MS_SHARED, nullptr), 0) << std::strerror(errno);
        const pid_t service = host.holdWithPropagation(MS_SLAVE);
        ASSERT_GT(service, 0);
        const std::string image = host.image("source.img", 64), dir = parent + "/data";
        ASSERT_FALSE(image.empty());
        ASSERT_TRUE(host.run({"mkfs.ext4", "-q", "-F", image}, &error)) << error;
        const std::string device = host.attach(image, &error);
        ASSERT_FALSE(device.empty()) << error;
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "rw", "ext4", 0));
        ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        ASSERT_NE(contentOf("/proc/" + std::to_string(service) + "/mountinfo").find(" " + dir + " "),
                  std::string::npos);

        ScopedNamespaceRoad use(road);
        RevertSetting setting(host);
        KXSnapOSUtilUNIX util;
        bool prepared = false;
        NamespaceDisturbance disturbed;
        const SMVolSnapInfo job = revertBesideOthers(
            util, [&] { return plainJob(49, dir, device, host.folder() + "/snapshot.img"); }, setting.log,
            {service}, prepared, disturbed);
        ASSERT_EQ(disturbed.failure, "") << job.getErrorString();
        const std::string anothers = refusedForOthers(job, prepared, disturbed);
        if (!anothers.empty()) {
            leftOut += "\n  road " + std::to_string(static_cast<int>(road)) + ": " + anothers.substr(std::strlen(kNotOursSkip));
            ++leftOutCount;
            continue;
        }
        EXPECT_TRUE(prepared) << job.getErrorString();
        EXPECT_FALSE(findmntShows(host, dir));
        EXPECT_EQ(contentOf("/proc/" + std::to_string(service) + "/mountinfo").find(" " + dir + " "),
                  std::string::npos);

        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
    if (leftOutCount == 1)
        GTEST_SKIP() << kNotOursSkip << "a road's revert was refused for it, and the road left out (1 of "
                     << roads.size() << "):" << leftOut;
    if (leftOutCount > 1)
        GTEST_SKIP() << kNotOursSkip << leftOutCount << " roads' reverts were refused for it, and the roads left out ("
                     << leftOutCount << " of " << roads.size() << "):" << leftOut;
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

    RevertSetting setting(host);
    KXSnapOSUtilUNIX util;

    bool prepared = false;
    NamespaceDisturbance disturbed;
    const SMVolSnapInfo job = revertBesideOthers(
        util, [&] { return plainJob(44, dir, device, host.folder() + "/snapshot.img"); }, setting.log, {}, prepared,
        disturbed);
    ASSERT_EQ(disturbed.failure, "") << job.getErrorString();
    const std::string anothers = refusedForOthers(job, prepared, disturbed);
    if (!anothers.empty())
        GTEST_SKIP() << anothers;
    EXPECT_TRUE(prepared) << job.getErrorString();
    EXPECT_EQ(mountsBelow(host.folder()), std::vector<std::string>{elsewhere});
    // The pass waits for a namespace whose mounts change: for another's
    // alone, which the test cannot help.
    const std::vector<std::chrono::milliseconds> sleeps = setting.clock.sleeps();
    const bool othersWait = !sleeps.empty() && !disturbed.named.empty() && !disturbed.skip.empty();
    if (!othersWait) {
        EXPECT_EQ(sleepsText(sleeps), "");
    }

    ASSERT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
    if (othersWait)
        GTEST_SKIP() << disturbed.skip << " (the pass waited " << sleepsText(sleeps) << ")";
}

// A child of this test in a mount namespace of its own made from the test's
// (its mounts private), holding a_binds binds of a_folder stacked on it and
// a tmpfs on its "/" over them all, the newest mount; ended and reaped on
// every way out. pid() is -1 where it could not be made.
class StackUnderACover {
public:
    StackUnderACover(const std::string& a_folder, int a_binds)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        const char* folder = a_folder.c_str();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls here.
            bool made = diesWithParent(parent) && ::unshare(CLONE_NEWNS) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            for (int i = 0; made && i < a_binds; ++i)
                made = ::mount(folder, folder, nullptr, MS_BIND, nullptr) == 0;
            made = made && ::mount("cover", "/", "tmpfs", 0, "size=64k") == 0;
            const char said = made ? 1 : 0;
            if (::write(ready[1], &said, 1) != 1 || !made)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char said = 0;
        if (m_pid > 0 && (::read(ready[0], &said, 1) != 1 || said != 1)) {
            end();
        }
        ::close(ready[0]);
    }
    ~StackUnderACover() { end(); }
    StackUnderACover(const StackUnderACover&) = delete;
    StackUnderACover& operator=(const StackUnderACover&) = delete;
    pid_t pid() const { return m_pid; }

private:
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    pid_t m_pid = -1;
};

// A namespace of 1,200 binds stacked on one folder under a tmpfs on its "/"
// (the newest mount, itself on the "/" below it) is joined first, which sees
// the cover alone, and then read whole by the mount calls: one made before
// the job's file system was mounted holds nothing and refuses nothing; one
// made after holds a private copy of it, and the revert is refused before
// anything is unmounted, naming its process. The stack is never left
// unread, whatever else the host holds; a revert refused for namespaces
// not the test's skips the row that expects it to go ahead, once the row
// that refuses has run.
TEST(RevertOnHost, ALargeStackUnderACoverOnItsRootIsReadWholeByTheOtherRoad)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "findmnt"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    if (!processMounts().listsSpaces() || !processMounts().offers(ProcessMounts::Road::MountCalls))
        GTEST_SKIP() << "the kernel does not list the mount namespaces and their mounts (Linux 6.12)";
    std::string leftOut;
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "holding a private copy" : "holding nothing");
        LoopHost host;
        std::string error;
        const std::string folder = host.mountPoint("stack");
        ASSERT_FALSE(folder.empty());
        std::unique_ptr<StackUnderACover> stack;
        if (!copy)
            stack = std::make_unique<StackUnderACover>(folder, 1200);
        MountedExt4 mounted;
        ASSERT_TRUE(mountNewExt4(host, mounted, &error)) << error;
        ASSERT_TRUE(writeFile(mounted.dir + "/kept.txt", "live\n"));
        if (copy)
            stack = std::make_unique<StackUnderACover>(folder, 1200);
        ASSERT_GT(stack->pid(), 0) << "the stack and its cover could not be made";

        RevertSetting setting(host);
        KXSnapOSUtilUNIX util;
        SMVolSnapInfo job = plainJob(51, mounted.dir, mounted.device, host.folder() + "/snapshot.img");
        if (copy) {
            expectNamedBeforeAnyUnmount(util, job, host, mounted, stack->pid(), 0, setting);
        } else {
            bool prepared = false;
            NamespaceDisturbance disturbed;
            job = revertBesideOthers(
                util, [&] { return plainJob(51, mounted.dir, mounted.device, host.folder() + "/snapshot.img"); },
                setting.log, {stack->pid()}, prepared, disturbed);
            EXPECT_EQ(disturbed.failure, "") << job.getErrorString();
            leftOut = refusedForOthers(job, prepared, disturbed);
            if (leftOut.empty()) {
                EXPECT_TRUE(prepared) << job.getErrorString();
                EXPECT_EQ(mountsBelow(host.folder()), std::vector<std::string>{});
            }
        }
        stack.reset();
        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
    if (!leftOut.empty())
        GTEST_SKIP() << leftOut;
}

} // namespace
