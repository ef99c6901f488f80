#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BoundedChild.h"
#include "PeakMemory.h"
#include "TempDir.h"
#include "platform/HostRoots.h"
#include "platform/mounts/MountCalls.h"
#include "platform/mounts/MountHolders.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

// The fields a revert judges a copy by, from the kernel's lines (a blank in
// a folder written \040); lines of another form are passed over.
TEST(MountInfoLine, GivesTheDeviceThePathsAndThePeerGroups)
{
    struct Case {
        const char* line;
        bool parsed;
        unsigned major, minor;
        const char* root;
        const char* mountPoint;
        int shared, master, propagateFrom;
    };
    const Case cases[] = {
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true, 98, 0, "/mnt1",
         "/mnt2", 0, 1, 0},
        {"21 1 8:32 / /data/my\\040job rw,relatime shared:7 - ext4 /dev/sdc rw", true, 8, 32, "/", "/data/my job", 7,
         0, 0},
        {"40 3 0:45 /@snap /srv rw shared:4 master:12 propagate_from:7 - btrfs /dev/sdd rw", true, 0, 45, "/@snap",
         "/srv", 4, 12, 7},
        {"41 3 7:3 / /a\\134b\\011c rw unbindable - ext4 /dev/loop3 rw", true, 7, 3, "/", "/a\\b\tc", 0, 0, 0},
        {"41 3 7:3 / /a rw - ext4 /dev/loop3 rw", true, 7, 3, "/", "/a", 0, 0, 0},
        {"41 3 7:3 / /a rw", false, 0, 0, "", "", 0, 0, 0},           // no separator
        {"41 3 7 / /a rw - ext4 x rw", false, 0, 0, "", "", 0, 0, 0},  // no minor
        {"41 3 7:x / /a rw - ext4 x rw", false, 0, 0, "", "", 0, 0, 0},
        {"", false, 0, 0, "", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MountInfoEntry entry;
        ASSERT_EQ(parseMountInfoLine(c.line, entry), c.parsed);
        if (!c.parsed)
            continue;
        EXPECT_EQ(entry.major, c.major);
        EXPECT_EQ(entry.minor, c.minor);
        EXPECT_EQ(entry.root, c.root);
        EXPECT_EQ(entry.mountPoint, c.mountPoint);
        EXPECT_EQ(entry.shared, c.shared);
        EXPECT_EQ(entry.master, c.master);
        EXPECT_EQ(entry.propagateFrom, c.propagateFrom);
    }
}

// The head alone, for the many lines a pass looks at only for their device:
// what follows the device is not read.
TEST(MountInfoLine, TheHeadGivesTheIdsAndTheDevice)
{
    struct Case {
        const char* line;
        bool parsed;
        int id, parent;
        unsigned major, minor;
    };
    const Case cases[] = {
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw", true, 36, 35, 98, 0},
        {"41 3 7:3 / /a rw", true, 41, 3, 7, 3},  // no separator: not read
        {"41 3 7", false, 0, 0, 0, 0},
        {"41 3 7:x / /a rw - ext4 x rw", false, 0, 0, 0, 0},
        {"41 x 7:3 / /a rw - ext4 x rw", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int id = 0, parent = 0;
        unsigned major = 0, minor = 0;
        ASSERT_EQ(parseMountInfoHead(c.line, id, parent, major, minor), c.parsed);
        if (!c.parsed)
            continue;
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(parent, c.parent);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST(MountInfoLine, ATableKeepsItsOrderAndSkipsWhatIsNoLine)
{
    const auto entries = parseMountInfo("1 0 8:1 / / rw shared:1 - ext4 /dev/sda rw\n"
                                        "garbage\n"
                                        "2 1 8:2 / /b rw - ext4 /dev/sdb rw\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].mountPoint, "/");
    EXPECT_EQ(entries[1].mountPoint, "/b");
}

// Where a mount sits within its parent's file system, whatever root folder
// the table was read from: a table read below /srv/root and one read whole
// give the same place for the same mount.
TEST(MountInfoLine, APlaceIsWithinTheParentsFileSystem)
{
    struct Case {
        const char* mountPoint;
        const char* parentRoot;
        const char* parentMountPoint;
        const char* place;
    };
    const Case cases[] = {
        {"/data", "/", "/", "/data"},
        {"/srv/root/data", "/", "/", "/srv/root/data"},
        {"/data", "/srv/root", "/", "/srv/root/data"},          // below a root folder bound onto itself
        {"/mnt/job", "/", "/mnt", "/job"},                       // a file system of its own at /mnt
        {"/srv/jail/job", "/jobs", "/srv/jail", "/jobs/job"},    // a folder of it bound at /srv/jail
        {"/mnt", "/jobs", "/mnt", "/jobs"},                      // on its parent's root
        {"/", "/", "/", "/"},
        {"/mntx", "/", "/mnt", ""},                              // not below its parent
        {"data", "/", "/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeInParent(c.mountPoint, c.parentRoot, c.parentMountPoint), c.place) << c.mountPoint;
}

// A joined table is read into what is left of a bounded text: one larger
// than the bound alone is refused (EFBIG), one that does not fit after the
// tables before it waits for the text to be cleared (ENOBUFS); neither leaves
// anything behind, and a table that fits reads whole, in as many reads as
// the reader needs.
TEST(JoinedTextBound, ATableLargerThanTheBoundIsNotKept)
{
    struct Case {
        const char* name;
        std::vector<size_t> tables;  // their sizes, in order
        std::vector<int> errors;
        size_t used;  // what the text holds after them
    };
    const size_t bound = 4096;
    const Case cases[] = {
        {"one table of the bound", {bound}, {0}, bound},
        {"one table past the bound", {bound + 1}, {EFBIG}, 0},
        {"one far past it", {10 * bound}, {EFBIG}, 0},
        {"two that fit", {1000, bound - 1000}, {0, 0}, bound},
        {"the second does not fit after the first", {1000, bound - 999}, {0, ENOBUFS}, 1000},
        {"nor one past the bound after another", {1000, 2 * bound}, {0, ENOBUFS}, 1000},
        {"an empty table", {0, 10}, {0, 0}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinedText text(bound);
        for (size_t i = 0; i < c.tables.size(); ++i) {
            const std::string table(c.tables[i], static_cast<char>('a' + i));
            size_t at = 0;
            // A reader that gives at most 1,000 bytes a read.
            const JoinedTable read = text.append([&](char* a_buffer, size_t a_size) {
                const size_t size = table.copy(a_buffer, std::min<size_t>(a_size, 1000), at);
                at += size;
                return static_cast<long>(size);
            });
            EXPECT_EQ(read.error, c.errors[i]) << i;
            if (read.error == 0) {
                EXPECT_EQ(std::string(text.text(read.start, read.size)), table) << i;
            }
        }
        EXPECT_EQ(text.used(), c.used);
    }
}

// A reader's error is the table's, and what it read before is not kept.
TEST(JoinedTextBound, AReadErrorKeepsNothingOfTheTable)
{
    JoinedText text(4096);
    int reads = 0;
    const JoinedTable read = text.append([&](char* a_buffer, size_t) {
        if (reads++ == 0) {
            a_buffer[0] = 'x';
            return 1L;
        }
        errno = EIO;
        return -1L;
    });
    EXPECT_EQ(read.error, EIO);
    EXPECT_EQ(text.used(), 0u);
}

// Read as their processes show them, two namespaces of tables just under the
// bound take the pass no more than one reading's room: each is read into a
// text of the bound, not grown a step at a time.
TEST(HostMountInfo, ProcessTablesAreReadInOneTextOfTheBound)
{
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's shadow of each page read swells the figure";
    TempDir proc;
    auto make = [&](const std::string& a_path) {
        ASSERT_EQ(::mkdir((proc.path() + "/" + a_path).c_str(), 0755), 0) << a_path;
    };
    auto link = [&](const std::string& a_folder, const std::string& a_space) {
        make(a_folder);
        make(a_folder + "/ns");
        ASSERT_EQ(::symlink(a_space.c_str(), (proc.path() + "/" + a_folder + "/ns/mnt").c_str()), 0);
    };
    link("thread-self", "mnt:[1]");
    for (const char* pid : {"41", "42"}) {
        link(pid, std::string("mnt:[") + pid + "]");
        make(std::string(pid) + "/task");
        std::ofstream(proc.path() + "/" + pid + "/status") << "Name:\tholder\nUid:\t0\t0\t0\t0\n";
        // Lines of no mount: the figure is the reading's alone.
        std::ofstream(proc.path() + "/" + pid + "/mountinfo") << std::string(kMountTableBound - 1024 * 1024, 'x');
    }
    HostRoots roots = hostRoots();
    roots.proc = proc.path();
    ScopedHostRoots use(roots);
    ScopedProcessMounts host(hostProcessMounts());
    ScopedNamespaceRoad road(ProcessMounts::Road::ProcessTables, false);
    std::map<dev_t, MountHolder> held;
    std::vector<UnreadSpace> unread;
    std::vector<std::string> notes;
    std::string why;
    bool told = false;
    const double peak =
        peakMib([&] { told = mountsHeldElsewhere({}, {}, {makedev(8, 32)}, held, unread, notes, why); });
    EXPECT_TRUE(told) << why;
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(unread.empty());
    if (peak >= 0) {
        EXPECT_LT(peak, 1.5 * kMountTableBound / (1024.0 * 1024.0));
    }
}

// The host reads another process's table up to the bound and no further;
// our own table is the host's and read whole, however large.
TEST(HostMountInfo, AnothersTableIsReadUpToTheBoundOursWhole)
{
    TempDir proc;
    auto table = [&](const std::string& a_folder, size_t a_size) {
        ASSERT_EQ(::mkdir((proc.path() + "/" + a_folder).c_str(), 0755), 0) << a_folder;
        std::ofstream(proc.path() + "/" + a_folder + "/mountinfo") << std::string(a_size, 'x');
    };
    table("thread-self", kMountTableBound + 1);
    table("41", kMountTableBound);
    table("42", kMountTableBound + 1);
    table("42/task", 0);
    table("42/task/43", kMountTableBound + 1);
    HostRoots roots = hostRoots();
    roots.proc = proc.path();
    ScopedHostRoots use(roots);
    struct Case {
        pid_t pid, tid;
        int error;
        size_t size;
    };
    const Case cases[] = {
        {0, 0, 0, kMountTableBound + 1},
        {41, 0, 0, kMountTableBound},
        {42, 0, EFBIG, 0},
        {42, 43, EFBIG, 0},
    };
    for (const Case& c : cases) {
        std::string text = "left from before";
        EXPECT_EQ(hostProcessMounts().mountInfo(c.pid, c.tid, text), c.error) << c.pid << "/" << c.tid;
        EXPECT_EQ(text.size(), c.size) << c.pid << "/" << c.tid;
    }
}


// Another process's table is read a few KiB at a time, the caller asked
// between the reads whether to go on (the kernel may take seconds to give a
// table of stacked mounts): told not to, the reading ends there and keeps
// nothing of the table.
TEST(HostMountInfo, AnothersTableIsReadAFewKiBAtATimeAskingBetweenTheReads)
{
    TempDir proc;
    ASSERT_EQ(::mkdir((proc.path() + "/41").c_str(), 0755), 0);
    const std::string table(100 * 1024, 'x');
    std::ofstream(proc.path() + "/41/mountinfo") << table;
    HostRoots roots = hostRoots();
    roots.proc = proc.path();
    ScopedHostRoots use(roots);
    struct Case {
        const char* name;
        int stopAt;  // the ask answered false (0: none)
        int error;
        int asked;
    };
    // 25 reads of 4 KiB and one at the end: 25 asks between them.
    const Case cases[] = {
        {"going on", 0, 0, 25},
        {"told to stop at the first ask", 1, ECANCELED, 1},
        {"told to stop at the last", 25, ECANCELED, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinedText text;
        JoinedTable read;
        int asked = 0;
        EXPECT_EQ(hostProcessMounts().readMountInfo(41, 0, text, read, [&] { return ++asked != c.stopAt; }), c.error);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(text.used(), c.error == 0 ? table.size() : 0u);
        if (c.error == 0) {
            EXPECT_EQ(std::string(text.text(read.start, read.size)), table);
        }
    }
}

// A process's descriptors are read a few dozen at a time, the caller asked
// between them whether to go on (a process may hold a million): told not
// to, the listing ends there. The user a lookup orders processes by is
// the one their folder in /proc shows.
TEST(HostDescriptors, AListingAsksWhetherToGoOnAndEndsWhereToldNot)
{
    TempDir proc;
    const std::string fd = proc.path() + "/41/fd";
    ASSERT_EQ(::mkdir((proc.path() + "/41").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(fd.c_str(), 0755), 0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(::symlink(i == 700 ? "mnt:[4026532777]" : "pipe:[9]", (fd + "/" + std::to_string(i)).c_str()), 0);
    ProcessMounts& host = hostProcessMounts();
    host.endPass();  // /proc is opened again, from the roots below
    HostRoots roots = hostRoots();
    roots.proc = proc.path();
    ScopedHostRoots use(roots);
    struct Ended {
        ProcessMounts& host;
        ~Ended() { host.endPass(); }
    } ended{host};
    struct Case {
        const char* name;
        bool goOn;
        int error;
    };
    for (const Case& c : {Case{"going on", true, 0}, Case{"told to stop", false, ECANCELED}}) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        std::vector<SpaceDescriptor> held;
        EXPECT_EQ(host.spaceDescriptors(41, 0, held, [&] {
            ++asked;
            return c.goOn;
        }),
                  c.error);
        if (c.goOn) {
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0].name, "mnt:[4026532777]");
            EXPECT_EQ(held[0].fd, 700);  // its number, for a read of it alone
            EXPECT_GT(asked, 0);
        } else {
            EXPECT_EQ(asked, 1);
        }
    }
    uid_t user = 12345;
    EXPECT_EQ(host.processUser(41, user), 0);
    EXPECT_EQ(user, ::geteuid());
    EXPECT_EQ(host.processUser(42, user), ENOENT);
}

// A read of /proc the host cannot make says why, so that a lookup never
// takes it for a process that has ended: out of descriptors, the listing,
// a process's status and its descriptors answer EMFILE (the listing by
// errno); a process that is gone answers ENOENT.
TEST(HostDescriptors, AReadWithNoDescriptorLeftSaysSo)
{
    TempDir proc;
    ASSERT_EQ(::mkdir((proc.path() + "/41").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((proc.path() + "/41/fd").c_str(), 0755), 0);
    std::ofstream(proc.path() + "/41/status") << "Name:\tholder\nUid:\t0\t0\t0\t0\n";
    ProcessMounts& host = hostProcessMounts();
    host.endPass();  // /proc is opened again, from the roots below
    HostRoots roots = hostRoots();
    roots.proc = proc.path();
    ScopedHostRoots use(roots);
    struct Ended {
        ProcessMounts& host;
        ~Ended() { host.endPass(); }
    } ended{host};
    auto goOn = [] { return true; };
    uid_t uid = 12345;
    std::vector<SpaceDescriptor> held;
    EXPECT_EQ(host.owner(42, uid), ENOENT);
    EXPECT_EQ(host.spaceDescriptors(42, 0, held, goOn), ENOENT);
    {
        // Every descriptor below a lowered limit taken, as another thread
        // of the library's process may have them.
        const int any = ::open(proc.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(any, 0);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        rlimit lowered = limit;
        lowered.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> taken{any};
        for (int fd; (fd = ::fcntl(any, F_DUPFD_CLOEXEC, 0)) >= 0;)
            taken.push_back(fd);
        const int full = errno;
        std::vector<pid_t> pids;
        errno = 0;
        const bool listed = host.processes(pids);
        const int listError = errno;
        const int ownerError = host.owner(41, uid);
        const int descriptorsError = host.spaceDescriptors(41, 0, held, goOn);
        for (int fd : taken)
            ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        ASSERT_EQ(full, EMFILE);
        EXPECT_FALSE(listed);
        EXPECT_EQ(listError, EMFILE);
        EXPECT_EQ(ownerError, EMFILE);
        EXPECT_EQ(descriptorsError, EMFILE);
    }
    std::vector<pid_t> pids;
    EXPECT_TRUE(host.processes(pids));
    EXPECT_EQ(pids, std::vector<pid_t>{41});
    EXPECT_EQ(host.owner(41, uid), 0);
    EXPECT_EQ(uid, 0u);
}

// The kernel tells which threads of a process hold one descriptor table,
// and which share their file-system attributes (and so their mount
// namespace), so that a thread's table or namespace is not read again where
// it is the first's: not where the thread unshared them; only through the
// kernel's own /proc: a tree of a test's names no process.
TEST(HostDescriptors, TheKernelTellsWhetherAThreadHoldsTheFirstsTable)
{
    ProcessMounts& host = hostProcessMounts();
    host.endPass();
    // A thread of ours, and one that unshared its table and attributes.
    std::promise<void> done;
    std::shared_future<void> ending = done.get_future().share();
    std::vector<std::thread> threads;
    struct Joined {
        std::vector<std::thread>& threads;
        std::promise<void>& done;
        ~Joined()
        {
            done.set_value();
            for (std::thread& thread : threads)
                thread.join();
        }
    } joined{threads, done};
    pid_t tids[2] = {0, 0};
    for (int apart : {0, 1}) {
        std::promise<pid_t> started;
        threads.emplace_back([&started, ending, apart] {
            const bool unshared = !apart || ::unshare(CLONE_FILES | CLONE_FS) == 0;
            started.set_value(unshared ? static_cast<pid_t>(::syscall(SYS_gettid)) : -errno);
            ending.wait();
        });
        tids[apart] = started.get_future().get();
        ASSERT_GT(tids[apart], 0) << std::strerror(-tids[apart]);
    }
    bool same = false;
    const int told = host.sameDescriptors(::getpid(), 0, tids[0], same);
    if (told == ENOSYS || told == EPERM)
        GTEST_SKIP() << "kcmp is not answered here (" << std::strerror(told) << ")";
    ASSERT_EQ(told, 0) << std::strerror(told);
    EXPECT_TRUE(same);
    for (int apart : {0, 1}) {
        SCOPED_TRACE(apart);
        same = !apart;
        EXPECT_EQ(host.sameDescriptors(::getpid(), 0, tids[apart], same), 0);
        EXPECT_EQ(same, !apart);
        same = !apart;
        EXPECT_EQ(host.sameFileSystem(::getpid(), 0, tids[apart], same), 0);
        EXPECT_EQ(same, !apart);
    }
    TempDir proc;
    ASSERT_EQ(::symlink(std::to_string(::getpid()).c_str(), (proc.path() + "/self").c_str()), 0);
    host.endPass();
    HostRoots roots = hostRoots();
    roots.proc = proc.path();
    ScopedHostRoots use(roots);
    struct Ended {
        ProcessMounts& host;
        ~Ended() { host.endPass(); }
    } ended{host};
    EXPECT_EQ(host.sameDescriptors(::getpid(), 0, tids[0], same), ENOSYS);
    EXPECT_EQ(host.sameFileSystem(::getpid(), 0, tids[0], same), ENOSYS);
}

// A keeper's descriptor that only another of its threads holds: /proc/<pid>/fd
// lists nothing of it once the first thread has ended, nor where the first
// closed its copy and a thread made without CLONE_FILES holds its own. The
// lookup reads the threads' tables, task/<tid>/fd, for a namespace the
// first threads' did not show, and names the process as any keeper; a read
// of a thread's table that failed leaves the holders not told, and a
// thread that has ended is passed over. Here /proc is a tree of the test's.
TEST(HostDescriptors, AKeepersDescriptorInAThreadIsFound)
{
    const std::string kept = "mnt:[4026532777]";
    enum Held { First, FirstEnded, OwnTable, Nowhere };
    struct Case {
        const char* name;
        Held held;
        const char* threadTable;  // thread 43's fd: "folder", "file" (not a folder), "" (ended)
        pid_t keeper;
        const char* untold;
    };
    const Case cases[] = {
        {"its first thread", First, "folder", 41, ""},
        {"the table its threads share, its first thread ended", FirstEnded, "folder", 41, ""},
        {"a table of one thread's own, the first's copy closed", OwnTable, "folder", 41, ""},
        {"in no thread", Nowhere, "folder", 0, ""},
        {"a thread's table that cannot be read", OwnTable, "file", 0,
         "the library could not read /proc (Not a directory)"},
        {"a thread that ended", OwnTable, "", 0, ""},
    };
    ProcessMounts& host = hostProcessMounts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir proc;
        auto folder = [&](const std::string& a_path) {
            ASSERT_EQ(::mkdir((proc.path() + "/" + a_path).c_str(), 0755), 0) << a_path;
        };
        // A descriptor's link, and a file it leads to, as the namespace's
        // file stands for it: opened, it gives no id.
        auto descriptor = [&](const std::string& a_fd, const std::string& a_link) {
            ASSERT_EQ(::symlink(a_link.c_str(), (proc.path() + "/" + a_fd).c_str()), 0) << a_fd;
            std::ofstream(proc.path() + "/" + a_fd.substr(0, a_fd.rfind('/') + 1) + a_link);
        };
        for (const char* path : {"41", "41/fd", "41/task", "41/task/41", "41/task/41/fd", "41/task/42",
                                 "41/task/42/fd", "41/task/43"})
            folder(path);
        std::ofstream(proc.path() + "/41/status") << "Name:\tkeeper\nUid:\t65534\t65534\t65534\t65534\n";
        if (c.held != FirstEnded) {
            descriptor("41/fd/0", "pipe:[7]");
            descriptor("41/task/41/fd/0", "pipe:[7]");
        }
        if (c.held == First) {
            descriptor("41/fd/3", kept);
            descriptor("41/task/41/fd/3", kept);
        }
        descriptor("41/task/42/fd/0", "pipe:[7]");
        if (c.held == FirstEnded)
            descriptor("41/task/42/fd/3", kept);
        if (std::string(c.threadTable) == "folder") {
            folder("41/task/43/fd");
            descriptor("41/task/43/fd/0", "pipe:[8]");
            if (c.held == OwnTable)
                descriptor("41/task/43/fd/5", kept);
        } else if (std::string(c.threadTable) == "file") {
            std::ofstream(proc.path() + "/41/task/43/fd");
        }
        host.endPass();  // /proc is opened again, from the roots below
        HostRoots roots = hostRoots();
        roots.proc = proc.path();
        ScopedHostRoots use(roots);
        struct Ended {
            ProcessMounts& host;
            ~Ended() { host.endPass(); }
        } ended{host};
        HolderLookup lookup(host);
        const std::vector<Keeper> found = lookup.keepersOf({{kept, 0, 65534}});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_FALSE(lookup.cut());
        EXPECT_EQ(found[0].pid, c.keeper);
        EXPECT_EQ(found[0].uid, c.keeper != 0 ? 65534u : 0u);
        EXPECT_EQ(found[0].at, "");
        EXPECT_EQ(found[0].untold, c.untold);
    }
}


// A namespace's descriptor found by a walk is read again alone, by its
// number: it is taken without being opened and known by the name our own
// descriptor of it gives, so that whatever another put at that number since
// is neither opened nor asked about (a FIFO nobody writes, a device; a FUSE
// file whose server never answers stat: its test needs root), and anything
// but that namespace answers ENOENT, as for a descriptor closed. Where the
// /proc in use shows no thread-self (one not of our PID namespace), the id
// cannot be had through it: not told (ENOSYS, the name alone then tells),
// never "closed". The process here is the test's own.
TEST(HostDescriptors, ADescriptorIsReadAloneWithoutOpeningWhatStandsThereNow)
{
    ProcessMounts& host = hostProcessMounts();
    host.endPass();
    struct Ended {
        ProcessMounts& host;
        ~Ended() { host.endPass(); }
    } ended{host};
    const int own = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    const int net = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ASSERT_GE(net, 0);
    ASSERT_GE(null, 0);
    auto nameOf = [](int a_fd, const char* a_kind) {
        struct stat held;
        return ::fstat(a_fd, &held) == 0 ? std::string(a_kind) + ":[" + std::to_string(held.st_ino) + "]" : "";
    };
    const std::string ours = nameOf(own, "mnt");
    const uint64_t ourId = mountSpaceId(own);
    const int noId = ourId != 0 ? 0 : errno;
    struct Case {
        const char* name;
        int fd;
        std::string held;
        int error;
    };
    const Case cases[] = {
        {"our namespace", own, ours, noId},
        {"our namespace, another sought", own, "mnt:[1]", ENOENT},
        {"a network namespace of that number", net, nameOf(net, "mnt"), ENOENT},
        {"a device", null, ours, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t id = 0;
        EXPECT_EQ(host.descriptorSpaceId(::getpid(), 0, {c.fd, c.held}, id), c.error);
        EXPECT_EQ(id, c.error == 0 ? ourId : 0u);
    }
    // A FIFO no one writes: opened for reading, it would wait for ever.
    TempDir folder;
    const std::string fifo = folder.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ChildEnd fifoEnd = runBoundedChild(
        [&](std::string& a_said) {
            const int held = ::open(fifo.c_str(), O_PATH | O_CLOEXEC);
            uint64_t id = 0;
            const int error = host.descriptorSpaceId(::getpid(), 0, {held, ours}, id);
            a_said = std::strerror(error);
            return held >= 0 && error == ENOENT ? ChildEnd::Passed : ChildEnd::Failed;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(fifoEnd.kind, ChildEnd::Passed) << fifoEnd.said;
    // A /proc whose process folder leads to ours, without thread-self.
    TempDir proc;
    ASSERT_EQ(::symlink(("/proc/" + std::to_string(::getpid())).c_str(), (proc.path() + "/41").c_str()), 0);
    host.endPass();
    HostRoots roots = hostRoots();
    roots.proc = proc.path();
    ScopedHostRoots use(roots);
    uint64_t id = 0;
    EXPECT_EQ(host.descriptorSpaceId(41, 0, {own, ours}, id), ENOSYS);
    std::string name;
    EXPECT_EQ(host.descriptorLink(41, 0, own, name), 0);
    EXPECT_EQ(name, ours);
    for (int fd : {own, net, null})
        ::close(fd);
}

// Where the /proc in use is not our PID namespace's own (an administrator
// in a container's mount namespace, still in the host's PID namespace),
// a process that holds a namespace open is named as its keeper, told by
// its descriptor's name: it was passed over as though it had closed it,
// and the line said that no holder was found. Here that /proc is a tree
// whose process 41 is the test's own.
TEST(HostDescriptors, AKeeperIsNamedThroughAProcNotOfOurPidNamespace)
{
    const int held = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct stat space;
    ASSERT_EQ(::fstat(held, &space), 0);
    const std::string name = "mnt:[" + std::to_string(space.st_ino) + "]";
    TempDir proc;
    ASSERT_EQ(::symlink(("/proc/" + std::to_string(::getpid())).c_str(), (proc.path() + "/41").c_str()), 0);
    ProcessMounts& host = hostProcessMounts();
    host.endPass();
    HostRoots roots = hostRoots();
    roots.proc = proc.path();
    ScopedHostRoots use(roots);
    struct Ended {
        ProcessMounts& host;
        int held;
        ~Ended()
        {
            host.endPass();
            ::close(held);
        }
    } ended{host, held};
    HolderLookup lookup(host);
    const std::vector<Keeper> found = lookup.keepersOf({{name, mountSpaceId(held), ::getuid()}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(lookup.cut()) << lookup.cutShort();
    EXPECT_EQ(found[0].pid, 41);
    EXPECT_EQ(found[0].uid, ::getuid());
    EXPECT_EQ(found[0].at, "");
    EXPECT_EQ(found[0].untold, "");
}

} // namespace
