#include "LoopHost.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ForkedChild.h"
#include "LoopHolders.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/mounts/MountCalls.h"
#include "platform/process/CommandRunner.h"

namespace {

const char* const kDeletedMark = " (deleted)";

std::string errnoText(int a_errno)
{
    char buffer[256];
    return ::strerror_r(a_errno, buffer, sizeof(buffer));
}

void pause(int a_milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(a_milliseconds)); }

// Where a program is found, "" when it is not.
std::string toolPath(const std::string& a_tool)
{
    const char* path = std::getenv("PATH");
    std::string folders = std::string(path ? path : "") + ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = std::min(folders.find(':', start), folders.size());
        std::string candidate = folders.substr(start, end - start) + "/" + a_tool;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

bool onPath(const std::string& a_tool) { return !toolPath(a_tool).empty(); }

bool kernelHas(const std::string& a_fileSystem)
{
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.rfind('\t');
        if (line.substr(tab == std::string::npos ? 0 : tab + 1) == a_fileSystem)
            return true;
    }
    return false;
}

std::string resolved(const std::string& a_path)
{
    char buffer[PATH_MAX];
    return ::realpath(a_path.c_str(), buffer) ? buffer : a_path;
}

bool hasPartitions(const std::string& a_device)
{
    const std::string name = a_device.substr(a_device.rfind('/') + 1);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block/" + name, ignored))
        if (entry.path().filename().string().rfind(name + "p", 0) == 0)
            return true;
    return false;
}

// Attaches with the configure call of newer kernels, else in two steps. The
// device detaches itself at its last close: the caller keeps it open for as
// long as the device is to stay.
int configure(int a_loop, int a_file, const std::string& a_image, bool a_scanPartitions)
{
    struct loop_info64 info;
    std::memset(&info, 0, sizeof(info));
    info.lo_flags = LO_FLAGS_AUTOCLEAR | (a_scanPartitions ? LO_FLAGS_PARTSCAN : 0);
    std::strncpy(reinterpret_cast<char*>(info.lo_file_name), a_image.c_str(), LO_NAME_SIZE - 1);
#ifdef LOOP_CONFIGURE
    struct loop_config config;
    std::memset(&config, 0, sizeof(config));
    config.fd = static_cast<__u32>(a_file);
    config.info = info;
    if (::ioctl(a_loop, LOOP_CONFIGURE, &config) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOTTY)
        return errno;
#endif
    if (::ioctl(a_loop, LOOP_SET_FD, a_file) != 0)
        return errno;
    if (::ioctl(a_loop, LOOP_SET_STATUS64, &info) != 0) {
        int failed = errno;
        ::ioctl(a_loop, LOOP_CLR_FD, 0);
        return failed;
    }
    return 0;
}

// The file an open loop device reads, by its device and inode; false where
// it reads none (detached, or being detached).
bool fileOf(int a_loop, dev_t& a_device, ino_t& a_inode)
{
    struct loop_info64 info;
    if (::ioctl(a_loop, LOOP_GET_STATUS64, &info) != 0)
        return false;
    // The kernel's encoding of a device number (huge_encode_dev).
    const uint64_t device = info.lo_device;
    a_device = makedev(static_cast<unsigned>((device & 0xfff00) >> 8),
                       static_cast<unsigned>((device & 0xff) | ((device >> 12) & 0xfff00)));
    a_inode = static_cast<ino_t>(info.lo_inode);
    return true;
}

// The path the kernel's name of a loop device's file gives below a_folder,
// as this process names it: a file opened in another mount namespace is
// named from that namespace's root, which in a chroot puts the chroot's
// folder before the path. a_removed: the kernel marks it removed. "" where
// the name leads nowhere below a_folder.
std::string pathBelow(std::string a_named, const std::string& a_folder, bool& a_removed)
{
    const size_t mark = a_named.size() - std::min(a_named.size(), std::strlen(kDeletedMark));
    a_removed = a_named.compare(mark, std::string::npos, kDeletedMark) == 0;
    if (a_removed)
        a_named.erase(mark);
    const size_t at = a_named.find(a_folder + "/");
    return at == std::string::npos ? "" : a_named.substr(at);
}

// Whether the file a_device and a_inode is the one at a_path as this
// process sees it. A removed one is judged by the file system of the
// nearest folder of its path still standing, at or below a_folder: another
// namespace may mount something else on the same path.
bool isFileAt(dev_t a_device, ino_t a_inode, const std::string& a_path, bool a_removed, const std::string& a_folder)
{
    struct stat status;
    if (!a_removed)
        return ::lstat(a_path.c_str(), &status) == 0 && status.st_dev == a_device && status.st_ino == a_inode;
    for (std::string folder = a_path.substr(0, a_path.rfind('/')); folder.size() >= a_folder.size();
         folder.erase(folder.rfind('/')))
        if (::lstat(folder.c_str(), &status) == 0)
            return S_ISDIR(status.st_mode) && status.st_dev == a_device;
    return false;
}

// loopFileBelow, with the file's device and inode.
std::string fileBelow(const std::string& a_device, const std::string& a_folder, dev_t& a_fileDevice,
                      ino_t& a_fileInode)
{
    bool removed = false;
    const std::string named = loopBackingFile(a_device);
    const std::string path = pathBelow(named, a_folder, removed);
    // A removed file is judged by its file system alone: only one named from
    // our root (opened in this namespace) counts, not one whose name holds
    // our path after a folder of the same file system (another test's
    // chroot there, or its folder, may hold a copy of our path).
    if (path.empty() || (removed && named.rfind(a_folder + "/", 0) != 0))
        return "";
    const int fd = ::open(a_device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    const bool same =
        fileOf(fd, a_fileDevice, a_fileInode) && isFileAt(a_fileDevice, a_fileInode, path, removed, a_folder);
    ::close(fd);
    return same ? path : "";
}

std::string waitText(std::chrono::milliseconds a_wait)
{
    return a_wait.count() % 1000 == 0 ? std::to_string(a_wait.count() / 1000) + " s"
                                      : std::to_string(a_wait.count()) + " ms";
}

// The mount namespace the program started in, and why it could not have
// one of its own.
struct MountNamespace {
    int start = -1;
    std::string lacks;

    MountNamespace()
    {
        if (::geteuid() != 0) {
            lacks = "needs root";
            return;
        }
        start = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (::unshare(CLONE_NEWNS) != 0) {
            lacks = "unshare: " + errnoText(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            lacks = "private propagation: " + errnoText(errno);
            return;
        }
        std::error_code error;
        const std::string temporary = resolved(std::filesystem::temp_directory_path(error).string());
        if (error || temporary.empty())
            return;
        for (const std::string& dir : mountsBelow(temporary))
            if (dir.rfind(temporary + "/kxsnap-", 0) == 0)
                ::umount2(dir.c_str(), MNT_DETACH);
    }
};

const MountNamespace& mountNamespace()
{
    static const MountNamespace made;
    return made;
}

// Made as the program starts, while it has one thread: a namespace is a
// thread's, and threads started later share the one they are started in.
const MountNamespace& g_madeAtStart = mountNamespace();

} // namespace

std::string ownMountNamespaceLacks() { return mountNamespace().lacks; }

std::string loopBackingFile(const std::string& a_device)
{
    const std::string name = a_device.substr(a_device.rfind('/') + 1);
    std::ifstream in("/sys/block/" + name + "/loop/backing_file");
    std::string file;
    std::getline(in, file);
    return file;
}

std::string loopFileBelow(const std::string& a_device, const std::string& a_folder)
{
    dev_t device = 0;
    ino_t inode = 0;
    return fileBelow(a_device, a_folder, device, inode);
}

std::vector<std::string> mountsBelow(const std::string& a_folder)
{
    std::vector<KxMntEntry> entries;
    std::ifstream in("/proc/mounts");
    parseMountTable(in, entries);
    std::vector<std::string> dirs;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (entry->dir == a_folder || entry->dir.rfind(a_folder + "/", 0) == 0)
            dirs.push_back(entry->dir);
    return dirs;
}

std::string loopHostLacks(const std::vector<std::string>& a_tools, const std::vector<std::string>& a_fileSystems)
{
    if (::geteuid() != 0)
        return "needs root (loop devices and mounts)";
    const std::string lacks = ownMountNamespaceLacks();
    if (!lacks.empty())
        return "needs a mount namespace of its own (" + lacks + ")";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
        return "needs /dev/loop-control (no loop device support here)";
    for (const std::string& tool : a_tools)
        if (!onPath(tool))
            return "needs the program " + tool + " (scripts/deps.sh installs it)";
    for (const std::string& fileSystem : a_fileSystems)
        if (!kernelHas(fileSystem))
            return "needs the kernel's " + fileSystem + " file system";
    return "";
}

LoopHost::LoopHost()
{
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error)
        return;
    std::string pattern = (temporary / "kxsnap-loop-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        m_folder = resolved(pattern);
}

LoopHost::~LoopHost()
{
    // After a release that gave up, the devices detach themselves: no one
    // waits that minute again, nor reads what holds them.
    if (m_waitedOut)
        m_releaseWait = std::chrono::milliseconds(0);
    release();
}

std::string LoopHost::image(const std::string& a_name, unsigned a_mib)
{
    // Without its own folder the host would make its files at the root.
    if (m_folder.empty())
        return "";
    const std::string path = m_folder + "/" + a_name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return "";
    bool sized = ::ftruncate(fd, static_cast<off_t>(a_mib) * 1024 * 1024) == 0;
    ::close(fd);
    return sized ? path : "";
}

bool LoopHost::run(const std::vector<std::string>& a_argv, std::string* a_error, std::string* a_output)
{
    CommandResult result = hostCommandRunner().run(a_argv);
    if (a_output)
        *a_output = result.out;
    if (result.status != 0 && a_error)
        *a_error = commandText(a_argv) + " gave " + std::to_string(result.status) + ": " + result.err;
    return result.status == 0;
}

std::string LoopHost::attach(const std::string& a_image, std::string* a_error, bool a_scanPartitions)
{
    auto fail = [&](const std::string& a_why) {
        if (a_error)
            *a_error = "attaching " + a_image + ": " + a_why;
        return std::string();
    };
    if (m_folder.empty() || a_image.rfind(m_folder + "/", 0) != 0)
        return fail("not an image of this test");
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        return fail("/dev/loop-control: " + errnoText(errno));
    int file = ::open(a_image.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) {
        ::close(control);
        return fail(errnoText(errno));
    }
    struct stat status;
    if (::fstat(file, &status) != 0) {
        const int failed = errno;
        ::close(file);
        ::close(control);
        return fail(errnoText(failed));
    }
    std::string device, why = "no free loop device";
    int held = -1;
    // Tests run side by side: between asking for the free device and taking
    // it, another process may have taken it (EBUSY). Ask again.
    for (int attempt = 0; attempt < 100 && device.empty(); ++attempt) {
        int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            why = "no free loop device: " + errnoText(errno);
            break;
        }
        const std::string candidate = "/dev/loop" + std::to_string(number);
        int loop = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0) {
            why = candidate + ": " + errnoText(errno);
            pause(20);   // the node may not be there yet
            continue;
        }
        int failed = configure(loop, file, a_image, a_scanPartitions);
        if (failed == 0) {
            // Attached through a writable descriptor (a read-only one makes
            // a read-only device), kept through a read-only one: a kernel
            // that refuses to mount a device open for writing
            // (bdev_allow_write_mounted=0) would refuse the test's mounts.
            device = candidate;
            held = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
            if (held >= 0)
                ::close(loop);
            else
                held = loop;
            break;
        }
        ::close(loop);
        if (failed == EBUSY) {
            pause(5 + attempt % 20);
        } else {
            why = candidate + ": " + errnoText(failed);
            break;
        }
    }
    ::close(file);
    ::close(control);
    if (device.empty())
        return fail(why);
    m_loops.push_back({device, a_image, status.st_dev, status.st_ino, held});
    return device;
}

bool LoopHost::addPartitions(const std::string& a_device, std::string* a_error)
{
    for (const Loop& loop : m_loops)
        if (loop.device == a_device && ownsLoop(loop))
            return run({"partx", "-a", a_device}, a_error);
    if (a_error)
        *a_error = a_device + " is not a loop device of this test";
    return false;
}

std::string LoopHost::mountPoint(const std::string& a_name)
{
    if (m_folder.empty())
        return "";
    const std::string path = m_folder + "/" + a_name;
    return ::mkdir(path.c_str(), 0700) == 0 ? path : "";
}

pid_t LoopHost::startChild(bool (*a_setUp)(const void*), const void* a_argument)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls here: the test may have threads.
        // Killed with the test however it ends.
        char ok = diesWithParent(parent) && a_setUp(a_argument) ? 1 : 0;
        ssize_t ignored = ::write(ready[1], &ok, 1);
        (void)ignored;
        // Keep no copy of what other threads have open (another test's
        // loop device or image), which would hold up its detach.
        ::close_range(3, ~0U, 0);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    bool started = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok;
    ::close(ready[0]);
    if (pid > 0)
        m_children.push_back(pid);
    if (!started) {
        endChild(pid);
        return -1;
    }
    return pid;
}

pid_t LoopHost::holdOpen(const std::string& a_dir)
{
    return startChild([](const void* a_path) { return ::chdir(static_cast<const char*>(a_path)) == 0; },
                      a_dir.c_str());
}

pid_t LoopHost::holdInNewNamespace(bool a_fromStart)
{
    const int start = mountNamespace().start;
    if (!mountNamespace().lacks.empty() || (a_fromStart && start < 0))
        return -1;
    // The start namespace's descriptor, or -1 to stay in the test's own.
    const int from = a_fromStart ? start : -1;
    return startChild(
        [](const void* a_from) {
            const int fd = *static_cast<const int*>(a_from);
            return (fd < 0 || ::setns(fd, CLONE_NEWNS) == 0) && ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        },
        &from);
}

pid_t LoopHost::holdAsUserInNewNamespace(uid_t a_uid, gid_t a_gid)
{
    const std::string unshare = toolPath("unshare"), sleep = toolPath("sleep");
    char ownSpace[64] = {};
    if (unshare.empty() || sleep.empty() || !mountNamespace().lacks.empty() ||
        ::readlink("/proc/self/ns/mnt", ownSpace, sizeof(ownSpace) - 1) <= 0)
        return -1;
    const std::vector<std::string> words = {unshare, "-U", "-m", "--propagation", "private", sleep, "infinity"};
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* environment[] = {path, nullptr};
    int failed[2];
    if (::pipe2(failed, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls here. The parent-death signal is set
        // after the change of user, which clears it; exec keeps it.
        const bool ok = ::chdir("/") == 0 && ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                        ::syscall(SYS_setresgid, a_gid, a_gid, a_gid) == 0 &&
                        ::syscall(SYS_setresuid, a_uid, a_uid, a_uid) == 0 && diesWithParent(parent);
        if (ok) {
            if (failed[1] > 3)
                ::close_range(3, static_cast<unsigned>(failed[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(failed[1]) + 1, ~0U, 0);
            ::execve(argv[0], argv.data(), environment);
        }
        const char no = 0;
        ssize_t ignored = ::write(failed[1], &no, 1);
        (void)ignored;
        ::_exit(127);
    }
    ::close(failed[1]);
    char no = 0;
    const bool execed = pid > 0 && ::read(failed[0], &no, 1) == 0;
    ::close(failed[0]);
    if (pid > 0)
        m_children.push_back(pid);
    // Ready once unshare has made the namespace, set its propagation and
    // started sleep in its place.
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int waited = 0; execed && waited < 10000; waited += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // unshare failed, and the child is reaped: no id to end.
            m_children.erase(std::find(m_children.begin(), m_children.end(), pid));
            return -1;
        }
        char space[64] = {};
        std::ifstream comm(proc + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "sleep" && ::readlink((proc + "/ns/mnt").c_str(), space, sizeof(space) - 1) > 0 &&
            std::strcmp(space, ownSpace) != 0)
            return pid;
        pause(10);
    }
    endChild(pid);
    return -1;
}

// How a user's holder hides what it holds. It enters the folder "enter"
// while still root (the way to it may be closed to the user), and then
// changes its root to it, covers its "/" with a tmpfs, or pivots into a
// detached copy of the mounts there attached on its folder "at", the old
// root going to "old".
struct LoopHost::Hiding {
    enum How { ChangeRoot, CoverRoot, PivotToCopy, PivotToCopyUnderACover };
    const char* enter;
    How how;
};

pid_t LoopHost::holdAsUserInNewNamespace(uid_t a_uid, gid_t a_gid, const std::string& a_root)
{
    if (a_root.rfind(m_folder + "/", 0) != 0)
        return -1;
    return holdAsUserOutOfSight(a_uid, a_gid, {a_root.c_str(), Hiding::ChangeRoot});
}

pid_t LoopHost::holdAsUserBelowACoveredRoot(uid_t a_uid, gid_t a_gid)
{
    return holdAsUserOutOfSight(a_uid, a_gid, {"/", Hiding::CoverRoot});
}

pid_t LoopHost::holdAsUserOnAnOlderRoot(uid_t a_uid, gid_t a_gid, const std::string& a_dir)
{
    if (a_dir.rfind(m_folder + "/", 0) != 0)
        return -1;
    return holdAsUserOutOfSight(a_uid, a_gid, {a_dir.c_str(), Hiding::PivotToCopy});
}

pid_t LoopHost::holdAsUserOnACoveredOlderRoot(uid_t a_uid, gid_t a_gid, const std::string& a_dir)
{
    if (a_dir.rfind(m_folder + "/", 0) != 0)
        return -1;
    return holdAsUserOutOfSight(a_uid, a_gid, {a_dir.c_str(), Hiding::PivotToCopyUnderACover});
}

pid_t LoopHost::holdWithPropagation(unsigned long a_propagation, pid_t a_from)
{
    struct Made {
        unsigned long propagation;
        int from;
    };
    if (!mountNamespace().lacks.empty())
        return -1;
    int from = -1;
    if (a_from > 0) {
        from = ::open(("/proc/" + std::to_string(a_from) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        if (from < 0)
            return -1;
    }
    const Made made{a_propagation, from};
    const pid_t pid = startChild(
        [](const void* a_made) {
            const Made& m = *static_cast<const Made*>(a_made);
            return (m.from < 0 || ::setns(m.from, CLONE_NEWNS) == 0) && ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | m.propagation, nullptr) == 0;
        },
        &made);
    if (from >= 0)
        ::close(from);
    return pid;
}

pid_t LoopHost::holdAsUserWithCopiedPropagation(uid_t a_uid, gid_t a_gid)
{
    struct User {
        uid_t uid;
        gid_t gid;
        pid_t parent;
        int own;
    };
    if (!mountNamespace().lacks.empty())
        return -1;
    const int own = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return -1;
    const User user{a_uid, a_gid, ::getpid(), own};
    const pid_t pid = startChild(
        [](const void* a_user) {
            // Joining the test's namespace puts the root folder at its "/".
            // The change of user clears the parent-death signal, so it is
            // set again.
            const User& u = *static_cast<const User*>(a_user);
            return ::setns(u.own, CLONE_NEWNS) == 0 && ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                   ::syscall(SYS_setresgid, u.gid, u.gid, u.gid) == 0 &&
                   ::syscall(SYS_setresuid, u.uid, u.uid, u.uid) == 0 && diesWithParent(u.parent) &&
                   ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
        },
        &user);
    ::close(own);
    return pid;
}

namespace {

// What the second thread of a keeper is handed.
struct Keeping {
    pid_t parent;
    int ready;  // its copy of the write end, where it has a table of its own
};

// The second thread: it sets its own parent-death signal, as the first may
// end, and waits to be killed.
int keepingThread(void* a_keeping)
{
    const Keeping& keeping = *static_cast<const Keeping*>(a_keeping);
    if (keeping.ready >= 0)
        ::close(keeping.ready);
    diesWithParent(keeping.parent);
    for (;;)
        ::pause();
}

} // namespace

pid_t LoopHost::keepInAThread(pid_t a_of, uid_t a_uid, gid_t a_gid, KeptBy a_by)
{
    if (std::find(m_children.begin(), m_children.end(), a_of) == m_children.end())
        return -1;
    const int kept = ::open(("/proc/" + std::to_string(a_of) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    if (kept < 0)
        return -1;
    const size_t stackSize = 64 * 1024;
    void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    int ready[2];
    if (stack == MAP_FAILED || ::pipe2(ready, O_CLOEXEC) != 0) {
        if (stack != MAP_FAILED)
            ::munmap(stack, stackSize);
        ::close(kept);
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls here: the test may have threads.
        // Keep nothing else of what they have open (another test's loop
        // device or image would be held up).
        const int low = std::min(kept, ready[1]), high = std::max(kept, ready[1]);
        ::close_range(3, static_cast<unsigned>(low) - 1, 0);
        ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
        ::close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
        const bool own = a_by == KeptBy::OwnTable;
        // A table of its own is copied as it is made: it closes its copy of
        // the write end itself.
        Keeping keeping{parent, own ? ready[1] : -1};
        const int threadFlags = CLONE_VM | CLONE_FS | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
        char ok = ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, a_gid, a_gid, a_gid) == 0 &&
                          ::syscall(SYS_setresuid, a_uid, a_uid, a_uid) == 0 && diesWithParent(parent) &&
                          ::clone(keepingThread, static_cast<char*>(stack) + stackSize,
                                  threadFlags | (own ? 0 : CLONE_FILES), &keeping) > 0
                      ? 1
                      : 0;
        if (ok && own)
            ::close(kept);
        ssize_t ignored = ::write(ready[1], &ok, 1);
        (void)ignored;
        ::close(ready[1]);
        if (ok && !own)
            ::syscall(SYS_exit, 0);  // this thread alone
        for (;;)
            ::pause();
    }
    ::close(kept);
    ::close(ready[1]);
    char ok = 0;
    const bool started = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok;
    ::close(ready[0]);
    ::munmap(stack, stackSize);  // the child's copy is its own
    if (pid > 0)
        m_children.push_back(pid);
    // The first thread's table goes as it ends.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (int waited = 0; started && waited < 10000; waited += 10) {
        bool none = true;
        if (DIR* listed = ::opendir(fds.c_str())) {
            while (const dirent* entry = ::readdir(listed))
                none = none && entry->d_name[0] == '.';
            ::closedir(listed);
        }
        if (a_by == KeptBy::OwnTable || none)
            return pid;
        pause(10);
    }
    endChild(pid);
    return -1;
}

bool LoopHost::runIn(pid_t a_pid, const std::vector<std::string>& a_argv, std::string* a_error)
{
    if (std::find(m_children.begin(), m_children.end(), a_pid) == m_children.end()) {
        if (a_error)
            *a_error = "not a child of this test";
        return false;
    }
    // Without -r and -w the program starts at the namespace's "/", not at
    // the child's root folder (a chroot's).
    std::vector<std::string> argv = {"nsenter", "-t", std::to_string(a_pid), "-m", "-r", "-w"};
    argv.insert(argv.end(), a_argv.begin(), a_argv.end());
    return run(argv, a_error);
}

pid_t LoopHost::holdAsUserOutOfSight(uid_t a_uid, gid_t a_gid, const Hiding& a_hide)
{
    struct Holder {
        uid_t uid;
        gid_t gid;
        pid_t parent;
        const Hiding* hide;
    };
    const Holder holder{a_uid, a_gid, ::getpid(), &a_hide};
    if (!mountNamespace().lacks.empty())
        return -1;
    return startChild(
        [](const void* a_holder) {
            // The change of user clears the parent-death signal, so it is
            // set again.
            const Holder& h = *static_cast<const Holder*>(a_holder);
            const Hiding& hide = *h.hide;
            const bool inOwn = ::chdir(hide.enter) == 0 &&
                               ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
                               ::syscall(SYS_setresgid, h.gid, h.gid, h.gid) == 0 &&
                               ::syscall(SYS_setresuid, h.uid, h.uid, h.uid) == 0 &&
                               diesWithParent(h.parent) &&
                               ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            if (!inOwn)
                return false;
            if (hide.how == Hiding::ChangeRoot)
                return ::chroot(".") == 0 && ::chdir("/") == 0;
            if (hide.how == Hiding::CoverRoot)
                return ::mount("none", "/", "tmpfs", 0, "size=64k") == 0;
            // The working folder follows each new namespace to its copy.
            const long copy = ::syscall(kOpenTreeCall, AT_FDCWD, ".", kOpenTreeClone | kAtRecursive);
            const bool pivoted =
                copy >= 0 && ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::syscall(kMoveMountCall, static_cast<int>(copy), "", AT_FDCWD, "at", kMoveMountEmptyPath) == 0 &&
                ::mount(nullptr, "at", nullptr, MS_PRIVATE, nullptr) == 0 &&
                ::syscall(SYS_pivot_root, "at", "at/old") == 0 && ::chdir("/") == 0;
            if (!pivoted || hide.how == Hiding::PivotToCopy)
                return pivoted;
            // ".." of "/" leads onto what covers it.
            return ::mount("none", "/", "tmpfs", 0, "size=64k") == 0 && ::chdir("/..") == 0 && ::chroot(".") == 0 &&
                   ::chdir("/") == 0;
        },
        &holder);
}

void LoopHost::endChild(pid_t a_pid)
{
    auto found = std::find(m_children.begin(), m_children.end(), a_pid);
    if (found == m_children.end())
        return;
    ::kill(a_pid, SIGKILL);
    while (::waitpid(a_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_children.erase(found);
}

bool LoopHost::ownsLoop(const Loop& a_loop) const
{
    // The device may have been detached and taken by another process since.
    // An image removed while attached reads with the kernel's mark.
    bool removed = false;
    if (pathBelow(loopBackingFile(a_loop.device), m_folder, removed) != a_loop.image)
        return false;
    // The same path may name another file by now: asked of the device.
    const int fd = a_loop.fd >= 0 ? a_loop.fd : ::open(a_loop.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != ENXIO && errno != ENOENT;  // else detached, or being detached
    dev_t device = 0;
    ino_t inode = 0;
    const bool owned = fileOf(fd, device, inode) && device == a_loop.fileDevice && inode == a_loop.fileInode;
    if (fd != a_loop.fd)
        ::close(fd);
    return owned;
}

bool LoopHost::detachAtLastClose(Loop& a_loop)
{
    int fd = a_loop.fd;
    const bool held = fd >= 0;
    a_loop.fd = -1;
    if (!held) {
        // A device the code under test attached: checked while open, so
        // that it cannot be detached and taken by another between the check
        // and the detach.
        fd = ::open(a_loop.device.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENXIO || errno == ENOENT;
        dev_t device = 0;
        ino_t inode = 0;
        if (!fileOf(fd, device, inode) || device != a_loop.fileDevice || inode != a_loop.fileInode) {
            ::close(fd);
            return true;  // no longer ours: nothing to detach
        }
    }
    // Detached at once where nothing else has it open; else marked to
    // detach at the last close (a device the host attached already is).
    const bool asked = ::ioctl(fd, LOOP_CLR_FD, 0) == 0 || errno == ENXIO || held;
    ::close(fd);
    return asked;
}

std::vector<LoopHost::Loop> LoopHost::loopsOfFolder() const
{
    std::vector<Loop> loops = m_loops;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("loop", 0) != 0)
            continue;
        Loop loop{"/dev/" + name, ""};
        const bool known = std::any_of(loops.begin(), loops.end(), [&](const Loop& a_known) {
            return a_known.device == loop.device;
        });
        // The test's own only where it reads the file at that path as the
        // test sees it, not by the path alone: a process in another mount
        // namespace may have mounted something else on the test's folder
        // and attached a file of the same path there.
        if (!known) {
            loop.image = fileBelow(loop.device, m_folder, loop.fileDevice, loop.fileInode);
            if (!loop.image.empty())
                loops.push_back(loop);
        }
    }
    return loops;
}

bool LoopHost::release(std::string* a_error)
{
    if (m_folder.empty())
        return true;
    std::string problems;
    while (!m_children.empty())
        endChild(m_children.back());

    for (const std::string& dir : mountsBelow(m_folder)) {
        bool done = false;
        for (int attempt = 0; attempt < 20 && !done; ++attempt) {
            done = run({"umount", dir});
            if (!done)
                pause(50);   // a probe of the device may hold it a moment
        }
        if (!done && !run({"umount", "-l", dir}))
            problems += "cannot unmount " + dir + "\n";
    }

    for (const Loop& found : loopsOfFolder()) {
        const bool known = std::any_of(m_loops.begin(), m_loops.end(),
                                       [&](const Loop& a_loop) { return a_loop.device == found.device; });
        if (!known)
            m_loops.push_back(found);
    }
    struct Waiting {
        Loop loop;
        bool asked;
    };
    std::vector<Waiting> waiting;
    for (Loop& loop : m_loops) {
        if (ownsLoop(loop)) {
            if (hasPartitions(loop.device))
                run({"partx", "-d", loop.device});
            const bool asked = detachAtLastClose(loop);
            waiting.push_back({loop, asked});
        } else if (loop.fd >= 0) {
            ::close(loop.fd);
        }
    }
    m_loops.clear();
    // Another process may hold a device a while after the test let go of
    // it: a probe of udev, another test's revert that keeps the namespaces
    // of the host open while it reads them all, with the copy of a mount
    // that a holder of this test left there. The kernel detaches it at that
    // last close; a passing test seldom waits at all.
    const auto start = std::chrono::steady_clock::now();
    for (int interval = 1;; interval = std::min(interval * 2, 250)) {
        for (Waiting& device : waiting)
            if (!device.asked)
                device.asked = detachAtLastClose(device.loop);
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [&](const Waiting& a_device) { return !ownsLoop(a_device.loop); }),
                      waiting.end());
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waiting.empty() || waited >= m_releaseWait)
            break;
        pause(static_cast<int>(std::min<long long>(
            interval, std::chrono::duration_cast<std::chrono::milliseconds>(m_releaseWait - waited).count() + 1)));
    }
    m_waitedOut = !waiting.empty();
    for (const Waiting& device : waiting) {
        // Named only where someone reads it.
        const std::string holders = a_error ? loopHolders(device.loop.device) : std::string();
        problems += "cannot detach " + device.loop.device + " (it reads " + device.loop.image + ") within " +
                    waitText(m_releaseWait) + "; " + (holders.empty() ? "found nothing that holds it\n" : "held by:\n");
        for (size_t at = 0; at < holders.size();) {
            const size_t end = holders.find('\n', at);
            problems += "  " + holders.substr(at, end - at + 1);
            at = end + 1;
        }
        // Kept for a later release: it detaches itself at its last close.
        m_loops.push_back(device.loop);
    }

    // Removes the folder only when nothing is mounted below it any more.
    if (mountsBelow(m_folder).empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    } else {
        problems += "left the folder " + m_folder + " in place: a mount remains below it\n";
    }
    if (a_error)
        *a_error = problems;
    return problems.empty();
}

std::string LoopHost::leftovers() const
{
    if (m_folder.empty())
        return "";
    std::string left;
    for (const std::string& dir : mountsBelow(m_folder))
        left += "mounted: " + dir + "\n";
    for (const Loop& loop : loopsOfFolder())
        if (ownsLoop(loop))
            left += "loop device: " + loop.device + " on " + loopBackingFile(loop.device) + "\n";
    return left;
}
