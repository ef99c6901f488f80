// The host's /proc and kernel behind ProcessMounts.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "platform/HostRoots.h"
#include "platform/mounts/MountCalls.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

constexpr unsigned kStatxMountId = 0x1000;  // STATX_MNT_ID, Linux 5.8
constexpr long kCompareTables = 2;          // kcmp's KCMP_FILES
constexpr long kCompareFileSystem = 3;      // kcmp's KCMP_FS
constexpr long kProcMagic = 0x9fa0;         // PROC_SUPER_MAGIC
constexpr unsigned long kNamespaceType = _IO(0xb7, 0x3);  // NS_GET_NSTYPE

// The most one read of another's table asks for: the kernel writes each
// line out afresh, at a cost that grows with the mounts stacked below it
// (a fraction of a millisecond a line at 20,000), so a read of a few dozen
// lines keeps the looks at the clock between reads close together.
constexpr size_t kTableRead = 4096;

bool allDigits(const char* a_name)
{
    if (!*a_name)
        return false;
    for (; *a_name; ++a_name)
        if (*a_name < '0' || *a_name > '9')
            return false;
    return true;
}

// <pid>/task/<tid>/<a_name> below /proc; a_tid 0: <pid>/<a_name>; a_pid 0:
// the calling thread's. For a name of a few letters.
void inProc(char (&a_path)[64], pid_t a_pid, pid_t a_tid, const char* a_name)
{
    if (a_pid == 0)
        std::snprintf(a_path, sizeof(a_path), "thread-self/%s", a_name);
    else if (a_tid == 0)
        std::snprintf(a_path, sizeof(a_path), "%d/%s", static_cast<int>(a_pid), a_name);
    else
        std::snprintf(a_path, sizeof(a_path), "%d/task/%d/%s", static_cast<int>(a_pid), static_cast<int>(a_tid), a_name);
}

// A thread's descriptor a_fd below /proc, as inProc names a file.
void descriptorPath(char (&a_path)[64], pid_t a_pid, pid_t a_tid, int a_fd)
{
    char name[24];
    std::snprintf(name, sizeof(name), "fd/%d", a_fd);
    inProc(a_path, a_pid, a_tid, name);
}

// The same from the host's /proc.
std::string procPath(pid_t a_pid, pid_t a_tid, const char* a_name)
{
    char path[64];
    inProc(path, a_pid, a_tid, a_name);
    return hostRoots().proc + "/" + path;
}

// A file of /proc whole; EFBIG, and nothing kept, where it is larger than
// a_bound.
int readWhole(const std::string& a_path, std::string& a_text, size_t a_bound)
{
    a_text.clear();
    const int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0)
            break;
        if (static_cast<size_t>(got) > a_bound - a_text.size()) {
            ::close(fd);
            a_text.clear();
            a_text.shrink_to_fit();
            return EFBIG;
        }
        a_text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return 0;
}

// Root of a user namespace other than the host's is refused the namespace
// link of a thread that is exiting or a zombie (EACCES), where the host's
// root is told it is in none (ENOENT): told apart by the thread's stat, so
// that a thread that ended reads as ended either way.
int endedOr(int a_error, pid_t a_pid, pid_t a_tid)
{
    if (a_error != EACCES || a_pid == 0)
        return a_error;
    std::string text;
    const int error = readWhole(procPath(a_pid, a_tid, "stat"), text, 4096);
    if (error == ENOENT || error == ESRCH)
        return ENOENT;
    const size_t name = text.rfind(')');
    char state = 0;
    unsigned long flags = 0;
    // After the name: state, parent, group, session, terminal, its group, flags.
    if (error != 0 || name == std::string::npos ||
        std::sscanf(text.c_str() + name + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2)
        return a_error;
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    return state == 'Z' || state == 'X' || (flags & kExiting) != 0 ? ENOENT : a_error;
}

struct JoinWork {
    const char* threadSelf;
    const std::vector<const OpenSpace*>* spaces;
    JoinedTable* tables;
    JoinedText* text;
    int error;  // of the thread's own start
};

// The joining thread. Its /proc folder is opened first, in our namespace;
// it leaves the file-system attributes it shares with the process (which
// touches no other thread), then joins each namespace, which moves its root
// to that namespace's, and opens mountinfo through the folder opened before:
// the kernel takes the namespace and the root folder of the table when it is
// opened. From the first join on it calls the kernel alone: no path of
// another namespace is followed and nothing of it is run; it ends by
// returning. It reads as many tables as the text holds.
void* readJoinedTables(void* a_work)
{
    JoinWork& work = *static_cast<JoinWork*>(a_work);
    const int self = ::open(work.threadSelf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (self < 0) {
        work.error = errno;
        return nullptr;
    }
    if (::unshare(CLONE_FS) != 0) {
        work.error = errno;
        ::close(self);
        return nullptr;
    }
    for (size_t i = 0; i < work.spaces->size(); ++i) {
        JoinedTable& table = work.tables[i];
        if (::setns((*work.spaces)[i]->fd, CLONE_NEWNS) != 0) {
            table.error = errno;
            continue;
        }
        const int fd = ::openat(self, "mountinfo", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            table.error = errno;
            continue;
        }
        table = work.text->append([fd](char* a_buffer, size_t a_size) { return ::read(fd, a_buffer, a_size); });
        ::close(fd);
        if (table.error == ENOBUFS) {
            // The text is full: the rest wait for it to be read.
            for (size_t later = i + 1; later < work.spaces->size(); ++later)
                work.tables[later].error = ENOBUFS;
            break;
        }
    }
    ::close(self);
    return nullptr;
}

std::atomic<int> g_road{-1};  // a test's choice; -1: the kernel's
std::atomic<int> g_list{-1};  // 0: as a kernel without the list; -1: the kernel's

// Whether the mount calls list our own namespace by its id.
bool mountCallsById()
{
    const int fd = ::open(procPath(0, 0, "ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    const uint64_t id = fd >= 0 ? mountSpaceId(fd) : 0;
    if (fd >= 0)
        ::close(fd);
    MountIdRequest request{sizeof(MountIdRequest), 0, kListFromRoot, 0, id};
    uint64_t first = 0;
    return id != 0 && ::syscall(kListMountCall, &request, &first, 1, 0) >= 0;
}

// The inode of the host's own PID namespace, the same on every kernel
// (PROC_PID_INIT_INO).
constexpr ino_t kHostPidSpace = 0xEFFFFFFCU;

// The kernel lists the namespaces (any at all, answering EPERM) only to a
// process of the host's PID namespace with CAP_SYS_ADMIN in the host's user
// namespace. Why not, in the log's words; "" where it does.
std::string whyNotAll()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0 || !(data[0].effective & (1u << CAP_SYS_ADMIN)))
        return "this process lacks CAP_SYS_ADMIN";
    // The host's user namespace maps every id to itself.
    const std::string elsewhere = "this process runs in a user namespace of its own";
    const int fd = ::open(procPath(0, 0, "uid_map").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return elsewhere;
    char text[256];
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (got <= 0)
        return elsewhere;
    text[got] = 0;
    unsigned long inside = 1, outside = 1, count = 0;
    char extra = 0;
    if (std::sscanf(text, " %lu %lu %lu %c", &inside, &outside, &count, &extra) != 3 || inside != 0 ||
        outside != 0 || count != 4294967295UL)
        return elsewhere;
    struct stat pids;
    if (::stat(procPath(0, 0, "ns/pid").c_str(), &pids) != 0 || pids.st_ino != kHostPidSpace)
        return "this process runs in a PID namespace of its own (a container, systemd's PrivatePIDs=), to which "
               "the kernel does not list them: only the namespaces of the processes it can see are read";
    return "";
}

// Why the kernel does not list the namespaces and count their mounts to us;
// "" where it does.
std::string whyUnlisted()
{
    const int fd = ::open(procPath(0, 0, "ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    MountSpaceInfo info{sizeof(MountSpaceInfo), 0, 0};
    const bool answers = fd >= 0 && ::ioctl(fd, kMountSpaceInfo, &info) == 0 && info.mnt_ns_id != 0;
    if (fd >= 0)
        ::close(fd);
    return answers ? whyNotAll() : "the kernel does not list them (Linux 6.12)";
}

// Names a namespace opened at a_fd by its inode, as its links do.
int nameSpace(int a_fd, OpenSpace& a_space)
{
    struct stat link;
    if (::fstat(a_fd, &link) != 0)
        return errno;
    a_space.fd = a_fd;
    a_space.name = "mnt:[" + std::to_string(link.st_ino) + "]";
    return 0;
}

class HostProcessMounts : public ProcessMounts {
public:
    // The links and folders of every process are reached from /proc, kept
    // open for the pass.
    bool processes(std::vector<pid_t>& a_pids) override
    {
        const int error = proc() < 0 ? errno : idsIn(".", a_pids);
        errno = error;
        return error == 0;
    }
    int threads(pid_t a_pid, std::vector<pid_t>& a_tids) override
    {
        char tasks[32];
        std::snprintf(tasks, sizeof(tasks), "%d/task", static_cast<int>(a_pid));
        struct stat folder;
        if (::fstatat(proc(), tasks, &folder, 0) != 0)
            return errno;
        if (folder.st_nlink <= 3)  // "." and "..", and one thread
            return 0;
        return idsIn(tasks, a_tids);
    }
    int mountNamespace(pid_t a_pid, pid_t a_tid, std::string& a_namespace) override
    {
        char link[64];
        inProc(link, a_pid, a_tid, "ns/mnt");
        char buffer[PATH_MAX];
        const ssize_t size = ::readlinkat(proc(), link, buffer, sizeof(buffer));
        if (size < 0)
            return endedOr(errno, a_pid, a_tid);
        a_namespace.assign(buffer, static_cast<size_t>(size));
        return 0;
    }
    int mountNamespaceId(pid_t a_pid, pid_t a_tid, uint64_t& a_id) override
    {
        char link[64];
        inProc(link, a_pid, a_tid, "ns/mnt");
        const int fd = ::openat(proc(), link, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return endedOr(errno, a_pid, a_tid);
        const uint64_t id = mountSpaceId(fd);
        const int error = id != 0 ? 0 : errno;
        ::close(fd);
        if (id != 0)
            a_id = id;
        return error;
    }
    int mountInfo(pid_t a_pid, pid_t a_tid, std::string& a_text) override
    {
        // Ours is the host's own, which the revert needs whole; another's
        // any user may swell.
        return readWhole(procPath(a_pid, a_tid, "mountinfo"), a_text, a_pid == 0 ? SIZE_MAX : kMountTableBound);
    }
    int readMountInfo(pid_t a_pid, pid_t a_tid, JoinedText& a_text, JoinedTable& a_table,
                      const std::function<bool()>& a_goOn) override
    {
        a_text.clear();
        const int fd = ::open(procPath(a_pid, a_tid, "mountinfo").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return errno;
        bool first = true;
        a_table = a_text.append([&](char* a_buffer, size_t a_size) -> ssize_t {
            if (!first && !a_goOn()) {
                errno = ECANCELED;
                return -1;
            }
            first = false;
            return ::read(fd, a_buffer, std::min(a_size, kTableRead));
        });
        ::close(fd);
        return a_table.error;
    }
    int processUser(pid_t a_pid, uid_t& a_uid) override
    {
        char folder[16];
        std::snprintf(folder, sizeof(folder), "%d", static_cast<int>(a_pid));
        struct stat shown;
        if (::fstatat(proc(), folder, &shown, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        a_uid = shown.st_uid;
        return 0;
    }
    int owner(pid_t a_pid, uid_t& a_uid) override
    {
        std::string text;
        if (const int error = readWhole(procPath(a_pid, 0, "status"), text, kMountTableBound))
            return error;
        const size_t at = text.find("\nUid:");
        if (at == std::string::npos)
            return ENODATA;
        const char* start = text.c_str() + at + 5;
        char* end = nullptr;
        errno = 0;
        const unsigned long uid = std::strtoul(start, &end, 10);
        if (end == start || errno != 0 || uid > UINT_MAX)
            return ENODATA;
        a_uid = static_cast<uid_t>(uid);
        return 0;
    }

    // Asked again each time: the /proc in use decides it too. A call per
    // mount that asks for no path costs the kernel less than writing out
    // each namespace's table for a joining thread (measured: about half at
    // 500 namespaces), so the mount calls come first wherever the kernel
    // has them.
    Road road() override
    {
        const int chosen = g_road.load();
        if (chosen >= 0)
            return static_cast<Road>(chosen);
        return mountCallsById() ? Road::MountCalls : Road::Join;
    }
    bool offers(Road a_road) override { return a_road != Road::MountCalls || mountCallsById(); }
    bool listsSpaces() override { return g_list.load() != 0 && whyUnlisted().empty(); }
    std::string unlistedBecause() override { return g_list.load() != 0 ? whyUnlisted() : ""; }
    int nextSpace(const OpenSpace& a_from, bool a_previous, OpenSpace& a_next) override
    {
        MountSpaceInfo info{sizeof(MountSpaceInfo), 0, 0};
        const int fd = ::ioctl(a_from.fd, a_previous ? kPreviousMountSpace : kNextMountSpace, &info);
        if (fd < 0)
            return errno;
        if (const int error = nameSpace(fd, a_next)) {
            ::close(fd);
            return error;
        }
        a_next.id = info.mnt_ns_id;
        a_next.counted = info.nr_mounts;
        a_next.root = 0;
        return 0;
    }
    int countMounts(const OpenSpace& a_space, size_t& a_count) override
    {
        MountSpaceInfo info{sizeof(MountSpaceInfo), 0, 0};
        if (::ioctl(a_space.fd, kMountSpaceInfo, &info) != 0)
            return errno;
        a_count = info.nr_mounts;
        return 0;
    }
    int spaceOwner(const OpenSpace& a_space, uid_t& a_uid) override
    {
        const int users = ::ioctl(a_space.fd, kGetUserSpace);
        if (users < 0)
            return errno;
        uid_t uid = 0;
        const int error = ::ioctl(users, kGetOwnerUid, &uid) == 0 ? 0 : errno;
        ::close(users);
        if (error == 0)
            a_uid = uid;
        return error;
    }
    int openSpace(pid_t a_pid, pid_t a_tid, OpenSpace& a_space) override
    {
        const int fd = ::open(procPath(a_pid, a_tid, "ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return endedOr(errno, a_pid, a_tid);
        if (const int error = nameSpace(fd, a_space)) {
            ::close(fd);
            return error;
        }
        a_space.id = mountSpaceId(fd);
        a_space.root = rootMount(a_pid, a_tid);
        return 0;
    }
    void closeSpace(OpenSpace& a_space) override
    {
        if (a_space.fd >= 0)
            ::close(a_space.fd);
        a_space.fd = -1;
    }
    int holdSpare(int& a_spare) override
    {
        a_spare = ::eventfd(0, EFD_CLOEXEC);
        return a_spare < 0 ? errno : 0;
    }
    void letGoSpare(int a_spare) override
    {
        if (a_spare >= 0)
            ::close(a_spare);
    }
    void readJoined(const std::vector<const OpenSpace*>& a_spaces, std::vector<JoinedTable>& a_tables,
                    JoinedText& a_text) override
    {
        a_tables.assign(a_spaces.size(), JoinedTable());
        const std::string threadSelf = hostRoots().proc + "/thread-self";
        JoinWork work{threadSelf.c_str(), &a_spaces, a_tables.data(), &a_text, 0};
        // No signal handler runs on the thread, nor may the caller's thread
        // be cancelled while it waits for it: it must never be left running.
        int cancel = 0;
        ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel);
        sigset_t all, previous;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        pthread_t thread;
        const int started = ::pthread_create(&thread, nullptr, &readJoinedTables, &work);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (started == 0)
            ::pthread_join(thread, nullptr);
        ::pthread_setcancelstate(cancel, nullptr);
        if (started != 0 || work.error != 0)
            for (JoinedTable& table : a_tables)
                table.error = started != 0 ? started : work.error;
    }
    int listMounts(const OpenSpace& a_space, uint64_t a_below, std::vector<uint64_t>& a_ids) override
    {
        if (a_space.id == 0)
            return ENOSYS;
        MountIdRequest request{sizeof(MountIdRequest), 0, a_below != 0 ? a_below : kListFromRoot, 0, a_space.id};
        std::vector<uint64_t> chunk(1024);
        for (;;) {
            const long got = ::syscall(kListMountCall, &request, chunk.data(), chunk.size(), 0);
            if (got < 0)
                return errno;
            a_ids.insert(a_ids.end(), chunk.begin(), chunk.begin() + got);
            if (static_cast<size_t>(got) < chunk.size())
                return 0;
            request.param = chunk[static_cast<size_t>(got) - 1];  // on after the last one listed
        }
    }
    int lastMount(const OpenSpace& a_space, uint64_t& a_id) override
    {
        if (a_space.id == 0)
            return ENOSYS;
        MountIdRequest request{sizeof(MountIdRequest), 0, kListFromRoot, 0, a_space.id};
        uint64_t last = 0;
        const long got = ::syscall(kListMountCall, &request, &last, 1, kListReverse);
        if (got < 0)
            return errno;
        if (got == 0)
            return ENOENT;
        a_id = last;
        return 0;
    }
    int statMount(const OpenSpace& a_space, uint64_t a_id, bool a_details, MountFacts& a_facts) override
    {
        MountIdRequest request{sizeof(MountIdRequest), 0, a_id, kSuperBasic | kMountBasic, a_space.id};
        if (a_details)
            request.param |= kPropagateFrom | kMountRoot | kMountPoint;
        // The basic fields fit a buffer of the stack; a detailed answer
        // carries two paths, together no larger than the bound of a table.
        uint64_t basic[sizeof(StatMountHead) / 8 + 8];
        std::vector<uint64_t> detailed(a_details ? (sizeof(StatMountHead) + 2 * PATH_MAX + 64) / 8 : 0);
        uint64_t* buffer = a_details ? detailed.data() : basic;
        size_t size = a_details ? detailed.size() * 8 : sizeof(basic);
        while (::syscall(kStatMountCall, &request, buffer, size, 0) != 0) {
            if (errno != EOVERFLOW || !a_details || detailed.size() * 8 >= sizeof(StatMountHead) + kMountTableBound)
                return errno;
            detailed.resize(std::min(detailed.size() * 2, (sizeof(StatMountHead) + kMountTableBound) / 8 + 1));
            buffer = detailed.data();
            size = detailed.size() * 8;
        }
        const auto* head = reinterpret_cast<const StatMountHead*>(buffer);
        if ((head->mask & (kSuperBasic | kMountBasic)) != (kSuperBasic | kMountBasic))
            return ENODATA;
        a_facts.id = head->mnt_id;
        a_facts.parent = head->mnt_parent_id;
        a_facts.major = head->sb_dev_major;
        a_facts.minor = head->sb_dev_minor;
        a_facts.shared = static_cast<int>(head->mnt_peer_group);
        a_facts.master = static_cast<int>(head->mnt_master);
        if (!a_details)
            return 0;
        const char* strings = reinterpret_cast<const char*>(buffer) + sizeof(StatMountHead);
        const size_t room = size - sizeof(StatMountHead);
        auto text = [&](uint64_t a_bit, uint32_t a_offset) {
            return (head->mask & a_bit) && a_offset < room ? std::string(strings + a_offset, strnlen(strings + a_offset, room - a_offset))
                                                           : std::string();
        };
        a_facts.propagateFrom = (head->mask & kPropagateFrom) ? static_cast<int>(head->propagate_from) : 0;
        a_facts.root = text(kMountRoot, head->mnt_root);
        a_facts.mountPoint = text(kMountPoint, head->mnt_point);
        return 0;
    }

    int spaceDescriptors(pid_t a_pid, pid_t a_tid, std::vector<SpaceDescriptor>& a_found,
                         const std::function<bool()>& a_goOn) override
    {
        char folder[64];
        inProc(folder, a_pid, a_tid, "fd");
        size_t read = 0;
        bool cut = false;
        const int error = eachNumbered(folder, 16, [&](int a_folder, const char* a_name) {
            // A few microseconds each: asked every 64.
            if (++read % 64 == 0 && !a_goOn()) {
                cut = true;
                return false;
            }
            char buffer[64];
            const ssize_t size = ::readlinkat(a_folder, a_name, buffer, sizeof(buffer));
            if (size > 5 && std::strncmp(buffer, "mnt:[", 5) == 0)
                a_found.push_back({std::atoi(a_name), std::string(buffer, static_cast<size_t>(size))});
            return true;
        });
        return error != 0 ? error : cut ? ECANCELED : 0;
    }

    int descriptorSpaceId(pid_t a_pid, pid_t a_tid, const SpaceDescriptor& a_held, uint64_t& a_id) override
    {
        char link[64];
        descriptorPath(link, a_pid, a_tid, a_held.fd);
        // What the descriptor holds now, taken without opening it, and
        // known by the name the kernel gives our own descriptor of it, so
        // that whatever another put at that number since (a FIFO, a device,
        // a file whose server never answers) is neither opened nor asked
        // anything; then opened through what was taken.
        const int taken = ::openat(proc(), link, O_PATH | O_CLOEXEC);
        if (taken < 0)
            return errno;
        char ours[48];
        std::snprintf(ours, sizeof(ours), "thread-self/fd/%d", taken);
        char name[64];
        const ssize_t size = ::readlinkat(proc(), ours, name, sizeof(name));
        // A /proc not of our PID namespace shows no thread-self: no id
        // through it, the name alone tells.
        int error = size < 0 ? (errno == ENOENT ? ENOSYS : errno) : 0;
        if (error == 0 && a_held.name != std::string_view(name, static_cast<size_t>(size)))
            error = ENOENT;  // closed, or another file or namespace there now
        int fd = -1;
        if (error == 0) {
            fd = ::openat(proc(), ours, O_RDONLY | O_CLOEXEC);
            error = fd < 0 ? errno : 0;
        }
        ::close(taken);
        if (fd < 0)
            return error;
        // Another kind of namespace given that number since (Linux 4.11 tells).
        const int type = ::ioctl(fd, kNamespaceType);
        const uint64_t id = type >= 0 && type != CLONE_NEWNS ? 0 : mountSpaceId(fd);
        error = type >= 0 && type != CLONE_NEWNS ? ENOENT : id != 0 ? 0 : errno;
        ::close(fd);
        if (id != 0)
            a_id = id;
        return error;
    }

    int descriptorLink(pid_t a_pid, pid_t a_tid, int a_fd, std::string& a_name) override
    {
        char link[64];
        descriptorPath(link, a_pid, a_tid, a_fd);
        char buffer[64];
        const ssize_t size = ::readlinkat(proc(), link, buffer, sizeof(buffer));
        if (size < 0)
            return errno;
        a_name.assign(buffer, static_cast<size_t>(size));
        return 0;
    }

    int sameDescriptors(pid_t a_pid, pid_t a_tid, pid_t a_other, bool& a_same) override
    {
        return compareThreads(a_pid, a_tid, a_other, kCompareTables, a_same);
    }
    int sameFileSystem(pid_t a_pid, pid_t a_tid, pid_t a_other, bool& a_same) override
    {
        return compareThreads(a_pid, a_tid, a_other, kCompareFileSystem, a_same);
    }

    void endPass() override
    {
        const int fd = m_proc.exchange(-1);
        if (fd >= 0)
            ::close(fd);
        m_procIsOurs.store(-1);
    }

private:
    // Whether two threads hold one of a_kind (kcmp's), as sameDescriptors.
    int compareThreads(pid_t a_pid, pid_t a_tid, pid_t a_other, long a_kind, bool& a_same)
    {
#ifdef SYS_kcmp
        // kcmp takes the numbers of our own PID namespace, which only the
        // kernel's /proc of that namespace lists.
        if (!procIsOurs())
            return ENOSYS;
        const long order =
            ::syscall(SYS_kcmp, a_tid != 0 ? a_tid : a_pid, a_other != 0 ? a_other : a_pid, a_kind, 0, 0);
        if (order < 0)
            return errno;
        a_same = order == 0;
        return 0;
#else
        (void)a_pid, (void)a_tid, (void)a_other, (void)a_kind, (void)a_same;
        return ENOSYS;
#endif
    }

    // The mount the thread's root folder lies on, through its link in /proc,
    // asking the file system nothing; 0 where it is not known.
    uint64_t rootMount(pid_t a_pid, pid_t a_tid)
    {
        char link[64];
        inProc(link, a_pid, a_tid, "root");
        struct statx root;
        if (::statx(proc(), link, AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, kStatxMountId, &root) != 0 ||
            !(root.stx_mask & kStatxMountId))
            return 0;
        return root.stx_mnt_id;
    }

    // The numbered entries (processes, threads) of a folder below /proc; 0
    // or the error that left it unread.
    int idsIn(const char* a_folder, std::vector<pid_t>& a_ids)
    {
        return eachNumbered(a_folder, 10, [&](int, const char* a_name) {
            a_ids.push_back(static_cast<pid_t>(std::stol(a_name)));
            return true;
        });
    }

    // Hands a_take each numbered entry, shorter than a_bound, of a folder
    // below /proc with the folder's descriptor, until it answers false; 0 or
    // the error that left the folder unread.
    template <typename Take>
    int eachNumbered(const char* a_folder, size_t a_bound, Take a_take)
    {
        const int fd = ::openat(proc(), a_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listed = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!listed) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            return error;
        }
        // A listing cut short by an error is no listing of all.
        int error = 0;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listed);
            if (!entry) {
                error = errno;
                break;
            }
            if (allDigits(entry->d_name) && std::strlen(entry->d_name) < a_bound && !a_take(::dirfd(listed), entry->d_name))
                break;
        }
        ::closedir(listed);
        return error;
    }

    // /proc, open from its first use in a pass to its end.
    int proc()
    {
        int fd = m_proc.load();
        if (fd >= 0)
            return fd;
        const int opened = ::open(hostRoots().proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0 || m_proc.compare_exchange_strong(fd, opened))
            return opened;
        ::close(opened);  // another thread was first
        return fd;
    }

    // Whether the /proc in use is the kernel's, of our PID namespace: its
    // "self" is this process. Asked once a pass.
    bool procIsOurs()
    {
        int known = m_procIsOurs.load();
        if (known < 0) {
            struct statfs kind;
            char self[32];
            const ssize_t size = ::readlinkat(proc(), "self", self, sizeof(self) - 1);
            known = size > 0 && ::fstatfs(proc(), &kind) == 0 && static_cast<long>(kind.f_type) == kProcMagic &&
                            std::string(self, static_cast<size_t>(size)) == std::to_string(::getpid())
                        ? 1
                        : 0;
            m_procIsOurs.store(known);
        }
        return known == 1;
    }

    std::atomic<int> m_proc{-1};
    std::atomic<int> m_procIsOurs{-1};  // -1: not yet asked this pass
};

std::atomic<ProcessMounts*> g_current{nullptr};

// Made before main, never at a first use that a fork of another thread could
// leave half done in the child; lives until the process ends.
HostProcessMounts* const g_host = new HostProcessMounts;

} // namespace

ProcessMounts& processMounts()
{
    ProcessMounts* current = g_current.load();
    return current ? *current : *g_host;
}

ProcessMounts& hostProcessMounts() { return *g_host; }

ScopedProcessMounts::ScopedProcessMounts(ProcessMounts& a_mounts) : m_previous(g_current.exchange(&a_mounts)) {}

ScopedProcessMounts::~ScopedProcessMounts() { g_current.store(m_previous); }

ScopedNamespaceRoad::ScopedNamespaceRoad(ProcessMounts::Road a_road, bool a_kernelsList)
    : m_previous(g_road.exchange(static_cast<int>(a_road))), m_previousList(g_list.exchange(a_kernelsList ? -1 : 0))
{
}

ScopedNamespaceRoad::~ScopedNamespaceRoad()
{
    g_road.store(m_previous);
    g_list.store(m_previousList);
}
