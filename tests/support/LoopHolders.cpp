#include "LoopHolders.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "platform/mounts/MountNamespaces.h"

namespace {

// The kernel's list of mount namespaces (Linux 6.12) and the mount calls
// with a namespace id (6.11), which older headers lack. The call numbers are
// the same on every 64-bit architecture but alpha.
#ifdef SYS_statmount
constexpr long kStatMount = SYS_statmount;
constexpr long kListMount = SYS_listmount;
#else
constexpr long kStatMount = 457;
constexpr long kListMount = 458;
#endif
struct SpaceInfo {  // struct mnt_ns_info
    uint32_t size;
    uint32_t nr_mounts;
    uint64_t mnt_ns_id;
};
constexpr unsigned long kSpaceId = _IOR(0xb7, 0x5, uint64_t);      // NS_GET_MNTNS_ID
constexpr unsigned long kNextSpace = _IOR(0xb7, 11, SpaceInfo);    // NS_MNT_GET_NEXT
constexpr unsigned long kPreviousSpace = _IOR(0xb7, 12, SpaceInfo);  // NS_MNT_GET_PREV
constexpr uint64_t kFromRoot = ~uint64_t(0);                       // LSMT_ROOT
constexpr uint64_t kSuperBasic = 0x1, kMountPoint = 0x10;          // STATMOUNT_*

struct MountIdRequest {  // struct mnt_id_req with the namespace id
    uint32_t size;
    uint32_t spare;
    uint64_t mnt_id;
    uint64_t param;
    uint64_t mnt_ns_id;
};

struct StatMountHead {  // struct statmount up to its strings
    uint32_t size;
    uint32_t mnt_opts;
    uint64_t mask;
    uint32_t sb_dev_major;
    uint32_t sb_dev_minor;
    uint64_t fields[10];
    uint32_t mnt_root;
    uint32_t mnt_point;
    uint64_t spare[50];
};
static_assert(sizeof(StatMountHead) == 512, "the strings of struct statmount begin at 512");

std::string firstLine(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string link(const std::string& a_path)
{
    char buffer[PATH_MAX];
    const ssize_t size = ::readlink(a_path.c_str(), buffer, sizeof(buffer));
    return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : "";
}

std::vector<std::string> numbered(const std::string& a_folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(a_folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos)
            names.push_back(name);
    }
    return names;
}

// What a link below /proc leads to, asking its file system nothing: the
// server of another user's file system (FUSE, NFS) may never answer.
bool statOf(const std::string& a_path, struct statx& a_status)
{
    return ::statx(AT_FDCWD, a_path.c_str(), AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_TYPE, &a_status) == 0 &&
           (a_status.stx_mask & STATX_TYPE);
}

// "process 12 (sleep, uid 0)".
std::string processName(const std::string& a_pid)
{
    std::ifstream status("/proc/" + a_pid + "/status");
    std::string line, uid = "?";
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0) {
            const size_t start = line.find_first_not_of(" \t", 4);
            uid = line.substr(start, line.find_first_of(" \t", start) - start);
            break;
        }
    return "process " + a_pid + " (" + firstLine("/proc/" + a_pid + "/comm") + ", uid " + uid + ")";
}

// A mount namespace, by the name its links give ("mnt:[<inode>]").
struct Space {
    std::set<std::string> members;    // the processes with a thread in it
    std::vector<std::string> keptBy;   // "<process> by descriptor <n>"
    std::vector<std::string> through;  // the same as paths below /proc
    std::vector<std::string> mounts;   // where the device is mounted in it
    bool read = false;
};

// The devices a loop device stands for: itself and its partitions.
std::set<dev_t> devicesOf(const std::string& a_name)
{
    std::set<dev_t> devices;
    auto add = [&](const std::string& a_folder) {
        unsigned major = 0, minor = 0;
        if (std::sscanf(firstLine(a_folder + "/dev").c_str(), "%u:%u", &major, &minor) == 2)
            devices.insert(makedev(major, minor));
    };
    add("/sys/block/" + a_name);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block/" + a_name, ignored))
        if (entry.path().filename().string().rfind(a_name + "p", 0) == 0)
            add(entry.path().string());
    return devices;
}

// Where a namespace mounts one of a_devices, by the mount calls; false where
// they cannot list it (the kernel lacks them, or the namespace's root is a
// mount older than the namespace).
bool mountsByCalls(uint64_t a_space, const std::set<dev_t>& a_devices, std::vector<std::string>& a_mounts)
{
    std::vector<uint64_t> ids(4096);
    MountIdRequest request{sizeof(MountIdRequest), 0, kFromRoot, 0, a_space};
    std::vector<char> buffer(sizeof(StatMountHead) + 2 * PATH_MAX);
    for (;;) {
        const long count = ::syscall(kListMount, &request, ids.data(), ids.size(), 0);
        if (count < 0)
            return false;
        for (long i = 0; i < count; ++i) {
            MountIdRequest one{sizeof(MountIdRequest), 0, ids[static_cast<size_t>(i)], kSuperBasic, a_space};
            auto* head = reinterpret_cast<StatMountHead*>(buffer.data());
            if (::syscall(kStatMount, &one, head, buffer.size(), 0) != 0 ||
                !a_devices.count(makedev(head->sb_dev_major, head->sb_dev_minor)))
                continue;
            one.param = kMountPoint;
            if (::syscall(kStatMount, &one, head, buffer.size(), 0) == 0 && (head->mask & kMountPoint))
                a_mounts.push_back(buffer.data() + sizeof(StatMountHead) + head->mnt_point);
            else
                a_mounts.push_back("mount " + std::to_string(ids[static_cast<size_t>(i)]));
        }
        if (static_cast<size_t>(count) < ids.size())
            return true;
        request.param = ids.back();
    }
}

// The same from a process's table: below that process's root only.
bool mountsByTable(const std::string& a_pid, const std::set<dev_t>& a_devices, std::vector<std::string>& a_mounts)
{
    std::ifstream in("/proc/" + a_pid + "/mountinfo");
    if (!in)
        return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const MountInfoEntry& entry : parseMountInfo(text))
        if (a_devices.count(makedev(entry.major, entry.minor)))
            a_mounts.push_back(entry.mountPoint);
    return true;
}

std::string spaceName(int a_fd)
{
    struct stat status;
    return ::fstat(a_fd, &status) == 0 ? "mnt:[" + std::to_string(status.st_ino) + "]" : "";
}

// Reads every namespace the kernel lists, from the one a_own leads to both
// ways; none where it has no list.
void readKernelList(int a_own, const std::set<dev_t>& a_devices, std::map<std::string, Space>& a_spaces)
{
    uint64_t id = 0;
    if (::ioctl(a_own, kSpaceId, &id) == 0) {
        Space& own = a_spaces[spaceName(a_own)];
        own.read = mountsByCalls(id, a_devices, own.mounts);
    }
    for (unsigned long way : {kPreviousSpace, kNextSpace}) {
        int at = a_own;
        for (;;) {
            SpaceInfo info{sizeof(SpaceInfo), 0, 0};
            const int next = ::ioctl(at, way, &info);
            if (at != a_own)
                ::close(at);
            if (next < 0)
                break;
            Space& space = a_spaces[spaceName(next)];
            space.read = mountsByCalls(info.mnt_ns_id, a_devices, space.mounts);
            at = next;
        }
    }
}

// A few of a list, and how many more.
constexpr size_t kNamed = 3;

std::string joined(const std::vector<std::string>& a_items)
{
    std::string text;
    for (size_t i = 0; i < a_items.size() && i < kNamed; ++i)
        text += (i ? ", " : "") + a_items[i];
    if (a_items.size() > kNamed)
        text += " and " + std::to_string(a_items.size() - kNamed) + " more";
    return text;
}

// A line each for the first few, and one for how many more: a busy host
// may hold a device in thousands of places.
std::string lines(const std::vector<std::string>& a_lines, const char* a_what)
{
    constexpr size_t kLines = 8;
    std::string text;
    for (size_t i = 0; i < a_lines.size() && i < kLines; ++i)
        text += a_lines[i] + "\n";
    if (a_lines.size() > kLines)
        text += "and " + std::to_string(a_lines.size() - kLines) + " more " + a_what + "\n";
    return text;
}

} // namespace

std::string loopHolders(const std::string& a_device)
{
    const std::string name = a_device.substr(a_device.rfind('/') + 1);
    const std::set<dev_t> devices = devicesOf(name);
    std::vector<std::string> processes, namespaces, stacked;  // a line each
    std::map<std::string, Space> spaces;
    for (const std::string& pid : numbered("/proc")) {
        const std::string proc = "/proc/" + pid;
        std::string process;  // named once something is found
        std::vector<std::string> holds;
        auto say = [&](const std::string& a_what) {
            if (process.empty())
                process = processName(pid);
            holds.push_back(a_what);
        };
        for (const std::string& tid : numbered(proc + "/task")) {
            const std::string space = link(proc + "/task/" + tid + "/ns/mnt");
            if (!space.empty())
                spaces[space].members.insert(pid);
        }
        for (const std::string& fd : numbered(proc + "/fd")) {
            const std::string path = proc + "/fd/" + fd, target = link(path);
            struct statx status;
            if (target.rfind("mnt:[", 0) == 0) {
                if (process.empty())
                    process = processName(pid);
                spaces[target].keptBy.push_back(process + " by descriptor " + fd);
                spaces[target].through.push_back(path);
            } else if (statOf(path, status)) {
                if (S_ISBLK(status.stx_mode) && devices.count(makedev(status.stx_rdev_major, status.stx_rdev_minor)))
                    say(target + " open (descriptor " + fd + ")");
                else if (devices.count(makedev(status.stx_dev_major, status.stx_dev_minor)))
                    say(target + " open on its file system (descriptor " + fd + ")");
            }
        }
        for (const char* folder : {"cwd", "root"}) {
            struct statx status;
            if (statOf(proc + "/" + folder, status) &&
                devices.count(makedev(status.stx_dev_major, status.stx_dev_minor)))
                say(std::string("its ") + (folder[0] == 'c' ? "working" : "root") + " folder " +
                    link(proc + "/" + folder) + " on its file system");
        }
        if (!holds.empty())
            processes.push_back(process + " has " + joined(holds));
    }

    const int own = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    const std::string ownName = own >= 0 ? spaceName(own) : "";
    if (own >= 0) {
        readKernelList(own, devices, spaces);
        ::close(own);
    }
    for (auto& [spaceText, space] : spaces) {
        // Not listed by the kernel, or not by the mount calls: as the table
        // of a process in it shows it, else by its id through a descriptor
        // that keeps it (Linux 6.11).
        for (auto member = space.members.begin(); !space.read && member != space.members.end(); ++member)
            space.read = mountsByTable(*member, devices, space.mounts);
        for (auto kept = space.through.begin(); !space.read && kept != space.through.end(); ++kept) {
            const int fd = ::open(kept->c_str(), O_RDONLY | O_CLOEXEC);
            uint64_t id = 0;
            space.read = fd >= 0 && ::ioctl(fd, kSpaceId, &id) == 0 && mountsByCalls(id, devices, space.mounts);
            if (fd >= 0)
                ::close(fd);
        }
        if (!space.read && space.members.empty() && !space.keptBy.empty()) {
            namespaces.push_back("mount namespace " + spaceText +
                                 ", whose mounts this kernel does not show: no process is in it; kept open by " +
                                 joined(space.keptBy));
            continue;
        }
        if (space.mounts.empty())
            continue;
        std::vector<std::string> members(space.members.begin(), space.members.end());
        for (size_t i = 0; i < members.size() && i < kNamed; ++i)
            members[i] = processName(members[i]);
        namespaces.push_back("mount namespace " + spaceText + (spaceText == ownName ? " (this process's)" : "") +
                             " mounts it at " + joined(space.mounts) + "; " +
                             (members.empty() ? std::string("no process is in it") : "in it: " + joined(members)) +
                             (space.keptBy.empty() ? "" : "; kept open by " + joined(space.keptBy)));
    }

    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block/" + name + "/holders", ignored))
        stacked.push_back("the device " + entry.path().filename().string() + " is stacked on it (/sys/block/" +
                          name + "/holders)");
    return lines(processes, "processes") + lines(namespaces, "mount namespaces") + lines(stacked, "devices");
}
