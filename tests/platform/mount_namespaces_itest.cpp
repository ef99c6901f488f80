// The pass over the host's mount namespaces on the real /proc and kernel: it
// only reads, as root by every road it may take, as a user by the roads
// left to it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AnotherUsersNamespace.h"
#include "ForkedChild.h"
#include "HeldBy.h"
#include "LoopHost.h"
#include "OwnUid.h"
#include "TempDir.h"
#include "platform/HostRoots.h"
#include "platform/mounts/MountCalls.h"
#include "platform/mounts/MountHolders.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

using Road = ProcessMounts::Road;

// What the entries of a folder of /proc/self link to, by name.
std::map<std::string, std::string> linksIn(const std::string& a_folder)
{
    std::map<std::string, std::string> links;
    DIR* folder = ::opendir(a_folder.c_str());
    if (!folder)
        return links;
    const int listing = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == std::to_string(listing))
            continue;
        char target[PATH_MAX] = {};
        const ssize_t size = ::readlink((a_folder + "/" + name).c_str(), target, sizeof(target) - 1);
        links[name] = size > 0 ? std::string(target, static_cast<size_t>(size)) : "";
    }
    ::closedir(folder);
    return links;
}

size_t threadsOfOurs()
{
    size_t count = 0;
    DIR* folder = ::opendir("/proc/self/task");
    while (folder && ::readdir(folder))
        ++count;
    if (folder)
        ::closedir(folder);
    return count;
}

// A pass for the file system of "/", which no other namespace is asked to
// give up: whatever it finds, it only reads.
void passOverTheHost()
{
    std::ifstream in("/proc/thread-self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    const std::vector<MountInfoEntry> own = parseMountInfo(text.str());
    std::set<dev_t> judged;
    for (const MountInfoEntry& entry : own)
        if (entry.mountPoint == "/")
            judged = {makedev(entry.major, entry.minor)};
    ASSERT_FALSE(judged.empty());
    std::map<dev_t, MountHolder> held;
    std::vector<UnreadSpace> unread;
    std::vector<std::string> notes;
    std::string why;
    EXPECT_TRUE(mountsHeldElsewhere(own, {}, judged, held, unread, notes, why)) << why;
}

// Every thread it started has ended and every descriptor it opened is
// closed when a pass returns, /proc's among them, by each road.
TEST(NamespacePassOnTheHost, LeavesNoThreadOrDescriptorBehind)
{
    std::vector<Road> roads = {Road::ProcessTables, Road::Join};
    if (processMounts().road() == Road::MountCalls)
        roads.push_back(Road::MountCalls);
    for (Road road : roads) {
        SCOPED_TRACE(static_cast<int>(road));
        ScopedNamespaceRoad use(road);
        const std::map<std::string, std::string> before = linksIn("/proc/self/fd");
        const size_t threads = threadsOfOurs();
        passOverTheHost();
        EXPECT_EQ(linksIn("/proc/self/fd"), before);
        EXPECT_EQ(threadsOfOurs(), threads);
        for (const auto& link : linksIn("/proc/self/fd"))
            EXPECT_NE(link.second, "/proc") << "descriptor " << link.first;
    }
}

// A process of ours may have few descriptors left: the kernel's list is then
// walked fewer namespaces at a time, each batch read with room kept for the
// reading (a joining thread's files, the file of /proc that tells the road),
// and no namespace of the host is taken for one that cannot be read whole.
// By each road first, with a dozen descriptors left, and with as many as a
// whole batch takes (16 namespaces where few descriptors are left) beside
// our namespace and /proc, give or take two: the walk from ours to the test's
// namespaces, made after it, then fills a batch as it takes the last
// descriptor, which leaves the reading none unless room was kept.
TEST(NamespacePassOnTheHost, FewDescriptorsLeftTheKernelsListStillReadsEveryNamespace)
{
    const std::string lacks = loopHostLacks({});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    if (!processMounts().listsSpaces())
        GTEST_SKIP() << "the kernel does not list the mount namespaces (Linux 6.12)";
    LoopHost host;
    std::string error;
    const std::string dir = host.mountPoint("judged");
    ASSERT_FALSE(dir.empty());
    // Held, and known by id, until the end: let go before the release.
    auto ours = std::make_unique<OwnNamespaces>();
    for (int i = 0; i < 40; ++i) {
        const pid_t holder = host.holdWithPropagation(MS_PRIVATE);
        ASSERT_GT(holder, 0);
        ASSERT_TRUE(ours->add(holder)) << ours->missed();
    }
    // Mounted after the namespaces were made: none holds a copy.
    ASSERT_EQ(::mount("judged", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    std::ifstream in("/proc/thread-self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    const std::vector<MountInfoEntry> own = parseMountInfo(text.str());
    std::vector<int> taken;
    std::set<dev_t> judged;
    for (const MountInfoEntry& entry : own)
        if (entry.mountPoint == dir) {
            taken.push_back(entry.id);
            judged.insert(makedev(entry.major, entry.minor));
        }
    ASSERT_EQ(taken.size(), 1u);
    std::vector<Road> roads = {Road::Join};
    if (processMounts().offers(Road::MountCalls))
        roads.push_back(Road::MountCalls);
    // The namespaces a pass takes for ones not read whole, with a_few
    // descriptors left or as many as the process may open (0); the limit is
    // put back on every way out.
    auto unreadBy = [&](Road a_road, rlim_t a_few) {
        ScopedNamespaceRoad use(a_road);
        std::map<dev_t, MountHolder> held;
        std::vector<UnreadSpace> unread;
        std::vector<std::string> notes;
        std::string why;
        bool told = false;
        struct Limit {
            rlimit before{};
            bool set = false;
            ~Limit()
            {
                if (set)
                    ::setrlimit(RLIMIT_NOFILE, &before);
            }
        } limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit.before) != 0) {
            ADD_FAILURE() << std::strerror(errno);
            return unread;
        }
        if (a_few) {
            // New descriptors take the lowest free numbers below the limit.
            std::set<rlim_t> open;
            for (const auto& link : linksIn("/proc/self/fd"))
                open.insert(std::stoul(link.first));
            rlimit few = limit.before;
            few.rlim_cur = 0;
            for (rlim_t free = 0; free < a_few; ++few.rlim_cur)
                free += open.count(few.rlim_cur) == 0 ? 1 : 0;
            limit.set = few.rlim_cur <= limit.before.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &few) == 0;
            EXPECT_TRUE(limit.set);
        }
        told = mountsHeldElsewhere(own, taken, judged, held, unread, notes, why);
        EXPECT_TRUE(told) << why;
        EXPECT_EQ(held.size(), 0u);
        for (const std::string& note : notes)
            EXPECT_EQ(note.find("found through /proc"), std::string::npos) << note;
        return unread;
    };
    // A namespace of another program's (a process in it not the test's) is
    // no cause by itself: the host's own have processes in them. One left
    // unread with few descriptors, read whole with all of them, and shown
    // neither ended, another user's nor changing, is looked at again with
    // both passes for up to 20 s a row; where the last pass with few
    // descriptors still left it unread, the row fails.
    const std::string program = "another program's";
    for (Road road : roads) {
        SCOPED_TRACE(static_cast<int>(road));
        for (rlim_t few : {12, 16 + 1, 16 + 2, 16 + 3, 16 + 4}) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::string onlyAProgram;
            int again = 0;
            for (;; ++again) {
                const std::vector<UnreadSpace> found = unreadBy(road, few);
                // Another's namespace that no road reads may be there
                // anyway: as each pass with few descriptors finds the host,
                // so that one made or changed meanwhile is judged too, by
                // its id (its number may be another's by then).
                std::set<uint64_t> anyway;
                for (const UnreadSpace& space : unreadBy(road, 0))
                    anyway.insert(space.space);
                onlyAProgram.clear();
                for (const UnreadSpace& space : found) {
                    const NamedSpace named{space.name, space.space};
                    const bool own = ours->holds(named);
                    const SpaceLook look = own || anyway.count(space.space)
                                               ? SpaceLook()
                                               : lookAtNamespace(named, space.countedAfter, *ours);
                    const std::string said = "mount namespace " + space.name + " (id " + std::to_string(space.space) +
                                             ", " + std::to_string(space.seen) + " of " + std::to_string(space.counted) +
                                             " mounts seen, " + std::to_string(space.countedAfter) +
                                             " after) not read whole with " + std::to_string(few) +
                                             " descriptors left";
                    EXPECT_TRUE(!own && (anyway.count(space.space) || !look.notOurs.empty()))
                        << said << (own ? ", one of this test's" : ": " + look.found);
                    if (!own && !anyway.count(space.space) && look.notOurs.compare(0, program.size(), program) == 0)
                        onlyAProgram += "\n  " + said + ": " + look.notOurs;
                }
                if (onlyAProgram.empty() || HasFailure() || std::chrono::steady_clock::now() >= until)
                    break;
            }
            EXPECT_EQ(onlyAProgram, "") << "read whole with every descriptor, not with few, on each of " << again + 1
                                        << " tries in 20 s";
        }
    }
    ours.reset();
    EXPECT_TRUE(host.release(&error)) << error;
}

// The road the kernel offers is judged with the /proc in use each time: a
// /proc without the namespace links (a test's, a chroot's before /proc is
// mounted) leaves only the join, and the host's own /proc afterwards gives
// the kernel's road again.
TEST(NamespacePassOnTheHost, TheRoadIsJudgedWithTheProcInUse)
{
    const Road kernels = processMounts().road();
    TempDir empty;
    {
        HostRoots roots = hostRoots();
        roots.proc = empty.path();
        ScopedHostRoots use(roots);
        EXPECT_EQ(processMounts().road(), Road::Join);
    }
    EXPECT_EQ(processMounts().road(), kernels);
}

// Whether a_pid's mount table shows the file system a_device.
bool shows(pid_t a_pid, dev_t a_device)
{
    std::ifstream in("/proc/" + std::to_string(a_pid) + "/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    for (const MountInfoEntry& entry : parseMountInfo(text.str()))
        if (makedev(entry.major, entry.minor) == a_device)
            return true;
    return false;
}

// The copy of a mount of ours in another namespace that the pass says our
// unmount takes down is the one the kernel takes down: each row is judged
// by every road, then unmounted for real. Our tmpfs at p/data; p shared or
// not; a holder namespace made before our mount (the copy comes by
// propagation) or after it (a copy of the namespace).
TEST(NamespacePassOnTheHost, EachCopyGoesWithOurUnmountAsTheKernelTakesItDown)
{
    const std::string lacks = loopHostLacks({"nsenter", "mount"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    struct Case {
        const char* name;
        bool parentShared;
        unsigned long holder;  // the propagation of the holder's mounts
        bool holderFirst;      // made before our mount
        bool oursShared;
        const char* inHolder;  // a tmpfs the holder mounts: "below", "root", or nullptr
        bool slaveOfSlave;     // the holder a slave of a slave of our parent
        bool goes;
        // The holder a user's namespace, its mounts as the kernel copies
        // them there (slaves of the shared ones, locked): holder unused.
        bool user = false;
    };
    const Case cases[] = {
        {"our private mount, a slave's copy", true, MS_SLAVE, true, false, nullptr, false, true},
        {"our shared mount, a slave's copy", true, MS_SLAVE, true, true, nullptr, false, true},
        {"our private mount, a peer's copy", true, MS_SHARED, true, false, nullptr, false, true},
        {"a private namespace made after our mount", true, MS_PRIVATE, false, false, nullptr, false, false},
        {"a slave made after our mount under a private parent", false, MS_SLAVE, false, false, nullptr, false, false},
        {"a slave's copy with a mount below it", true, MS_SLAVE, true, false, "below", false, false},
        {"a slave's copy with a mount on its root", true, MS_SLAVE, true, false, "root", false, true},
        {"a copy of a slave of a slave", true, MS_SLAVE, true, false, nullptr, true, true},
        {"a user's namespace made before our mount", true, 0, true, false, nullptr, false, true, true},
        {"a user's namespace made after our mount, its copy locked", true, 0, false, false, nullptr, false, true, true},
        {"a user's namespace made after our mount under a private parent", false, 0, false, false, nullptr, false,
         false, true},
    };
    struct Road {
        ProcessMounts::Road road;
        bool kernelsList;
    };
    std::vector<Road> roads = {{ProcessMounts::Road::Join, false}, {ProcessMounts::Road::ProcessTables, false}};
    if (processMounts().offers(ProcessMounts::Road::MountCalls))
        roads.push_back({ProcessMounts::Road::MountCalls, false});
    if (processMounts().listsSpaces()) {
        roads.push_back({ProcessMounts::Road::Join, true});
        if (processMounts().offers(ProcessMounts::Road::MountCalls))
            roads.push_back({ProcessMounts::Road::MountCalls, true});
    }
    std::string leftOut;
    const std::string noUid = ownTestUidLacks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopHost host;
        std::string error;
        const std::string parent = host.mountPoint("p"), dir = parent + "/data";
        ASSERT_FALSE(parent.empty());
        ASSERT_EQ(::mount("p", parent.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        if (c.parentShared) {
            ASSERT_EQ(::mount(nullptr, parent.c_str(), nullptr, MS_SHARED, nullptr), 0) << std::strerror(errno);
        }
        auto holdOne = [&]() -> pid_t {
            if (c.user)
                return noUid.empty() ? host.holdAsUserWithCopiedPropagation(ownTestUid(), ownTestUid()) : -1;
            if (!c.slaveOfSlave)
                return host.holdWithPropagation(c.holder);
            const pid_t between = host.holdWithPropagation(MS_SLAVE);
            if (between < 0 || !host.runIn(between, {"mount", "--make-rshared", parent}, &error))
                return -1;
            return host.holdWithPropagation(MS_SLAVE, between);
        };
        // A host may refuse users a user namespace: those rows alone are
        // left out, and the test is skipped once the others have run.
        auto userRowLeftOut = [&](pid_t a_holder) {
            if (!c.user || a_holder >= 0)
                return false;
            leftOut += std::string(leftOut.empty() ? "" : ", ") + "\"" + c.name + "\"";
            return true;
        };
        pid_t holder = c.holderFirst ? holdOne() : 0;
        if (userRowLeftOut(holder))
            continue;
        ASSERT_GE(holder, 0) << error;
        ASSERT_EQ(::mount("data", dir.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        ASSERT_EQ(::mkdir((dir + "/below").c_str(), 0755), 0);
        ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, c.oursShared ? MS_SHARED : MS_PRIVATE, nullptr), 0);
        if (!c.holderFirst)
            holder = holdOne();
        if (userRowLeftOut(holder))
            continue;
        ASSERT_GT(holder, 0) << error;
        if (c.inHolder) {
            const std::string at = std::string(c.inHolder) == "root" ? dir : dir + "/below";
            ASSERT_TRUE(host.runIn(holder, {"mount", "-t", "tmpfs", "kid", at}, &error)) << error;
        }
        struct stat ours;
        ASSERT_EQ(::stat(dir.c_str(), &ours), 0);
        const dev_t device = ours.st_dev;
        ASSERT_TRUE(shows(holder, device));

        std::ifstream in("/proc/thread-self/mountinfo");
        std::ostringstream text;
        text << in.rdbuf();
        const std::vector<MountInfoEntry> own = parseMountInfo(text.str());
        std::vector<int> taken;
        for (const MountInfoEntry& entry : own)
            if (entry.mountPoint == dir)
                taken.push_back(entry.id);
        for (const Road& road : roads) {
            SCOPED_TRACE(std::to_string(static_cast<int>(road.road)) + (road.kernelsList ? ", the kernel's list" : ""));
            ScopedNamespaceRoad use(road.road, road.kernelsList);
            std::map<dev_t, MountHolder> held;
            std::vector<UnreadSpace> unread;
            std::vector<std::string> notes;
            std::string why;
            ASSERT_TRUE(mountsHeldElsewhere(own, taken, {device}, held, unread, notes, why)) << why;
            EXPECT_EQ(held.count(device) == 0, c.goes);
            // Read whole: a revert would otherwise be refused whatever it holds.
            for (const UnreadSpace& space : unread)
                EXPECT_NE(space.holder.pid, holder) << "not read whole: " << space.seen << " of " << space.counted;
        }
        ASSERT_EQ(::umount(dir.c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(!shows(holder, device), c.goes);
        EXPECT_TRUE(host.release(&error)) << error;
    }
    if (!leftOut.empty())
        GTEST_SKIP() << (noUid.empty() ? "a user of the test's own may not make a user namespace here" : noUid)
                     << ": the rows " << leftOut << " were left out";
}

// What the second thread of the next test's child reports.
struct Report {
    uint64_t inode = 0;    // the newer namespace's; 0 where it could not be mounted
    uint64_t id = 0;       // its id, where the kernel gives one
    int error = 0;         // why not, where inode is 0
    uint64_t thread = 0;   // its own id
    char seen[1024] = {};  // the file's path as that thread sees it, from its own root
};

// What the child of the next test hands its second thread.
struct Mounting {
    const char* file;  // where the newer namespace's file is mounted
    bool ownSpace;     // the thread enters a namespace of its own and mounts it there
    int pipe;          // where the thread writes its report
    Report report;     // else what the first thread mounted, and where
};

// Enters a private copy of the caller's namespace, makes a newer one, comes
// back and mounts the newer one's file on a_file: in a_report its inode (0
// where that failed, and why) and the file's path from the caller's root.
// For a thread whose file-system attributes are its own; it calls the
// kernel alone (it runs in a forked child of a test, and in a thread made
// by clone). Coming back moves its root to the namespace's root, outside
// any chroot: from there on it names files only through descriptors opened
// before.
void mountANewerNamespace(const char* a_file, Report& a_report)
{
    // The kernel mounts a namespace's file only in one whose id is lower
    // (ELOOP else), and hands ids out in batches, one per CPU: both are
    // made on one CPU, so that the newer one has the higher id.
    unsigned cpu = 0;
    if (::syscall(SYS_getcpu, &cpu, nullptr, nullptr) == 0 && cpu < CPU_SETSIZE) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::syscall(SYS_sched_setaffinity, 0, sizeof(one), &one);
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        a_report.error = errno;
        return;
    }
    const int proc = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int target = ::open(a_file, O_PATH | O_CLOEXEC);
    const int older = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    const int newer = proc >= 0 && target >= 0 && older >= 0 && ::unshare(CLONE_NEWNS) == 0
                          ? ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC)
                          : -1;
    struct stat space;
    bool mounted = newer >= 0 && ::fstat(newer, &space) == 0 && ::setns(older, CLONE_NEWNS) == 0;
    if (mounted) {
        const long copy = ::syscall(kOpenTreeCall, newer, "", kOpenTreeClone | AT_EMPTY_PATH);
        mounted = copy >= 0 && ::syscall(kMoveMountCall, static_cast<int>(copy), "", target, "",
                                         kMoveMountEmptyPath | kMoveMountToEmptyPath) == 0;
        const int error = errno;
        if (copy >= 0)
            ::close(static_cast<int>(copy));
        errno = error;
    }
    if (mounted) {
        // The kernel names a descriptor's file from the reader's root.
        char link[64] = "thread-self/fd/";
        size_t at = 15;
        char digits[16];
        size_t count = 0;
        for (unsigned value = static_cast<unsigned>(target); value != 0 || count == 0; value /= 10)
            digits[count++] = static_cast<char>('0' + value % 10);
        while (count > 0)
            link[at++] = digits[--count];
        link[at] = '\0';
        const ssize_t size = ::readlinkat(proc, link, a_report.seen, sizeof(a_report.seen));
        mounted = size > 0 && static_cast<size_t>(size) < sizeof(a_report.seen);
        a_report.seen[mounted ? size : 0] = '\0';
        if (size > 0 && !mounted)
            errno = ENAMETOOLONG;
    }
    a_report.error = mounted ? 0 : errno;
    if (mounted)
        a_report.id = mountSpaceId(newer);
    for (int fd : {newer, older, target, proc})
        if (fd >= 0)
            ::close(fd);
    a_report.inode = mounted ? static_cast<uint64_t>(space.st_ino) : 0;
}

// Whether another process shows, now, that it keeps the test's namespace
// a_name as a look named it for: a descriptor of it in the table of any of
// its threads, or, in the table of the thread named, its file mounted where
// the test mounted it (a_seen, from that namespace's root, where a joining
// thread stands; that namespace alone has it there).
bool keepsToo(const Keeper& a_keeper, const std::string& a_name, const std::string& a_seen)
{
    if (!a_keeper.at.empty())
        return a_keeper.at == a_seen && showsMounted(a_keeper.pid, a_keeper.thread, a_name, a_seen);
    return !holdsAnyOf(a_keeper.pid, {a_name}).empty();
}

// The second thread: in the namespace of the first (made with CLONE_FS) or
// in one of its own (without), where the newer namespace's file is mounted;
// reports that namespace's inode, its own id and where the file is.
int mountingThread(void* a_mounting)
{
    Mounting& mounting = *static_cast<Mounting*>(a_mounting);
    Report& report = mounting.report;
    if (mounting.ownSpace)
        mountANewerNamespace(mounting.file, report);
    report.thread = static_cast<uint64_t>(::syscall(SYS_gettid));
    ssize_t ignored = ::write(mounting.pipe, &report, sizeof(report));
    (void)ignored;
    for (;;)
        ::pause();
}

// A namespace no process is in, its file mounted in a namespace that only a
// thread of a process is in, not its first: the first thread has ended (its
// link and mountinfo then answer ENOENT and EINVAL), or the thread, made
// without CLONE_FS, entered a namespace of its own. The lookup reads that
// namespace's table through the thread and names it with its process.
TEST(NamespacePassOnTheHost, AFileMountedWhereOnlyAThreadIsIsFoundThroughThatThread)
{
    const std::string lacks = loopHostLacks({});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    for (bool ownSpace : {false, true}) {
        SCOPED_TRACE(ownSpace ? "a thread in a namespace of its own" : "its first thread ended");
        TempDir folder;
        const std::string file = folder.file("kept");
        ASSERT_TRUE(std::ofstream(file).good());
        int reporting[2];
        ASSERT_EQ(::pipe2(reporting, O_CLOEXEC), 0);
        std::vector<char> stack(256 * 1024);  // the child's copy is the second thread's
        const Mounting mounting{file.c_str(), ownSpace, reporting[1], {}};
        ForkedChild child;
        ASSERT_TRUE(child.started());
        if (child.inChild()) {
            // Only calls of the kernel here. Nothing is mounted in the
            // test's namespace: the first thread, or the second, enters a
            // copy of it first.
            Mounting mine = mounting;
            Report& report = mine.report;
            if (!ownSpace) {
                mountANewerNamespace(mine.file, report);
                if (report.inode == 0) {
                    ssize_t ignored = ::write(mine.pipe, &report, sizeof(report));
                    (void)ignored;
                    ::_exit(1);
                }
            }
            const int flags = CLONE_VM | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
            if (::clone(mountingThread, stack.data() + stack.size(), flags | (ownSpace ? 0 : CLONE_FS), &mine) < 0)
                ::_exit(1);
            if (!ownSpace)
                ::syscall(SYS_exit, 0);  // the first thread alone; the other keeps its namespace
            for (;;)
                ::pause();
        }
        ::close(reporting[1]);
        Report told;
        const ssize_t got = readWithin(reporting[0], &told, sizeof(told), std::chrono::seconds(10));
        ::close(reporting[0]);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof(told)));
        if (told.inode == 0 && told.error == ENOSYS)
            GTEST_SKIP() << "needs open_tree and move_mount (Linux 5.2 on) to mount through a descriptor";
        ASSERT_NE(told.inode, 0u) << "the child could not mount a namespace's file: " << std::strerror(told.error);
        const pid_t thread = static_cast<pid_t>(told.thread);
        if (!ownSpace) {
            // Its first thread's link answers nothing once it has ended.
            const std::string link = "/proc/" + std::to_string(child.pid()) + "/ns/mnt";
            char target[64];
            const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::readlink(link.c_str(), target, sizeof(target)) >= 0 && std::chrono::steady_clock::now() < ended)
                ::usleep(10000);
        }
        // A look names one keeper. Another process may hold the test's
        // namespace for a moment (any pass over the host's namespaces opens
        // each in turn, and reads a table by joining its namespace), and
        // the host may hold a look up until it is cut short: looked at
        // again, for a while. Only the thread passes. A pass named may have
        // let go by the time its tables are read, but it is not named look
        // after look: the test fails where most whole looks named a process
        // that showed nothing of the namespace, a wrong keeper named again,
        // and where the last look's cause is not shown to be another's (a
        // process that keeps it, seen after; a look cut short while its
        // thread waited for a processor most of the time it was off one).
        // The test's own process named, or a look cut before its time, fails
        // at once.
        const std::string name = "mnt:[" + std::to_string(told.inode) + "]";
        ProcessMounts& host = hostProcessMounts();
        std::vector<Keeper> found;
        std::string lastLook, unshown;
        bool lastShown = false;
        int whole = 0, unshownLooks = 0, cutLooks = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            host.endPass();
            LookTimes times;
            HolderLookup lookup(host);
            found = lookup.keepersOf({{name, told.id, 0}});
            times.stop();
            host.endPass();
            ASSERT_EQ(found.size(), 1u);
            if (found[0].pid == child.pid())
                break;
            ASSERT_FALSE(lookup.cut() && times.took() < kNamingTime.count())
                << "the look was cut short after " << times.text() << ", before the " << kNamingTime.count()
                << " ms it is given (" << lookup.cutShort() << ")";
            ASSERT_FALSE(found[0].pid != 0 && ofOurs(found[0].pid))
                << "the test's own process was named as the keeper: " << aboutProcess(found[0].pid);
            if (lookup.cut()) {
                ++cutLooks;
                lastShown = times.heldUp();
                lastLook = "the last look was cut short in " + times.text() +
                           (lastShown ? ", held up by the host: " : ", not held up by the host: ") +
                           lookup.cutShort();
            } else {
                ++whole;
                ASSERT_NE(found[0].pid, 0) << "no keeper found: " << found[0].untold;
                const std::string named = aboutProcess(found[0].pid) + ", thread " + std::to_string(found[0].thread) +
                                          ", at '" + found[0].at + "'";
                lastShown = keepsToo(found[0], name, told.seen);
                if (lastShown) {
                    lastLook = named + " kept it too, the last look's keeper";
                } else {
                    ++unshownLooks;
                    unshown = named + ", was named and showed no " + name + " when looked at";
                    lastLook = unshown + ": a pass that let go meanwhile";
                }
            }
            if (std::chrono::steady_clock::now() >= until) {
                ASSERT_FALSE(whole >= 3 && 2 * unshownLooks > whole)
                    << "the thread was not named within 20 s, and " << unshownLooks << " of " << whole
                    << " whole looks named a process that showed nothing; the last: " << unshown;
                ASSERT_TRUE(lastShown) << "the thread was not named within 20 s (" << whole << " whole looks, "
                                       << cutLooks << " cut short), and the last look's cause is not shown to be "
                                       << "another's: " << lastLook;
                GTEST_SKIP() << "the thread was not named within 20 s (" << whole << " whole looks, " << cutLooks
                             << " cut short, " << unshownLooks << " naming a process that let go): " << lastLook;
            }
            ::usleep(20000);
        }
        EXPECT_EQ(found[0].thread, thread);
        EXPECT_EQ(found[0].at, told.seen);

        // The path the thread saw is our file's: with the root we have, the
        // same path; from another (a chroot's, which the join left), our
        // folder by device and inode, with the namespace's file on "kept".
        const std::string seen = told.seen;
        const std::string root = "/proc/" + std::to_string(child.pid()) + "/task/" + std::to_string(thread) + "/root";
        struct stat ours, theirs, ourRoot, theirRoot;
        ASSERT_EQ(::stat("/", &ourRoot), 0);
        ASSERT_EQ(::stat(root.c_str(), &theirRoot), 0) << std::strerror(errno);
        if (ourRoot.st_dev == theirRoot.st_dev && ourRoot.st_ino == theirRoot.st_ino) {
            EXPECT_EQ(seen, file);
        }
        const size_t last = seen.rfind('/');
        ASSERT_NE(last, std::string::npos) << seen;
        EXPECT_EQ(seen.substr(last), "/kept");
        ASSERT_EQ(::stat(folder.path().c_str(), &ours), 0);
        ASSERT_EQ(::stat((root + seen.substr(0, last)).c_str(), &theirs), 0) << seen << ": " << std::strerror(errno);
        EXPECT_TRUE(ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino) << seen;
        ASSERT_EQ(::stat((root + seen).c_str(), &theirs), 0) << seen << ": " << std::strerror(errno);
        EXPECT_EQ(theirs.st_ino, told.inode) << seen;
    }
}

} // namespace
