#include "LoopHolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "HeldBy.h"
#include "platform/mounts/MountCalls.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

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

// What a link below /proc leads to, and the mount it lies on, asking its
// file system nothing: the server of another user's file system (FUSE,
// NFS) may never answer.
bool statOf(const std::string& a_path, struct statx& a_status)
{
    return ::statx(AT_FDCWD, a_path.c_str(), AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MNT_ID,
                   &a_status) == 0 &&
           (a_status.stx_mask & STATX_TYPE);
}

// The mounts this thread's table shows, and the one our root folder is (by
// its file system and the folder of it mounted).
struct OwnTable {
    std::set<uint64_t> mounts;
    dev_t rootDevice = 0;
    std::string root;
    bool rootKnown = false;
};

OwnTable ownTable()
{
    OwnTable own;
    std::ifstream in("/proc/thread-self/mountinfo");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat top;
    const bool topKnown = ::stat("/", &top) == 0;
    for (const MountInfoEntry& entry : parseMountInfo(text)) {
        own.mounts.insert(static_cast<uint64_t>(entry.id));
        if (!own.rootKnown && topKnown && entry.mountPoint == "/" && makedev(entry.major, entry.minor) == top.st_dev) {
            own.rootDevice = top.st_dev;
            own.root = entry.root;
            own.rootKnown = true;
        }
    }
    return own;
}

// A link's path as the kernel names it, with a word where the file lies on
// a mount our table does not show: the kernel names such a file from the
// root of its namespace, which in a chroot is not the path we see.
std::string linkPath(const std::string& a_path, const struct statx& a_status, const OwnTable& a_table)
{
    if (a_path.empty() || a_path[0] != '/' || !(a_status.stx_mask & STATX_MNT_ID) ||
        a_table.mounts.count(a_status.stx_mnt_id))
        return a_path;
    return a_path + " (on a mount outside our root folder or namespace, named from its namespace's root)";
}

// Where our root folder lies among the mounts a_mounts of a namespace, by
// the mount point of the mount it is there, named as they are ("/": we
// share that root); "" where no mount alone is it.
std::string ourRootAmong(const std::vector<MountInfoEntry>& a_mounts, const OwnTable& a_table)
{
    std::vector<std::string> points;
    for (const MountInfoEntry& mount : a_mounts)
        if (a_table.rootKnown && makedev(mount.major, mount.minor) == a_table.rootDevice && mount.root == a_table.root)
            points.push_back(mount.mountPoint);
    if (std::find(points.begin(), points.end(), "/") != points.end())
        return "/";
    return points.size() == 1 ? points[0] : "";
}

// A mount point named from another root (a namespace's, a process's), as
// we name it where it lies below our root folder there (a_ourRoot), else
// said to lie outside it.
std::string asWeNameIt(const std::string& a_point, const std::string& a_ourRoot, const std::string& a_from)
{
    if (a_ourRoot == "/")
        return a_point;
    if (!a_ourRoot.empty() && a_point == a_ourRoot)
        return "/";
    if (!a_ourRoot.empty() && a_point.rfind(a_ourRoot + "/", 0) == 0)
        return a_point.substr(a_ourRoot.size());
    return a_point + " (from " + a_from + ", outside our root folder)";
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
    std::vector<std::string> keepers;  // the pid of each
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

// Where a namespace mounts one of a_devices, by the mount calls, named
// from its root as we name it; false where they cannot list it (the kernel
// lacks them, or the namespace's root is a mount older than the namespace).
bool mountsByCalls(const OpenSpace& a_space, const std::set<dev_t>& a_devices, const OwnTable& a_table,
                   std::vector<std::string>& a_mounts)
{
    ProcessMounts& kernel = hostProcessMounts();
    std::vector<uint64_t> ids;
    if (kernel.listMounts(a_space, 0, ids) != 0)
        return false;
    // The details of the device's mounts and of those that may be our root
    // folder's, the root the kernel lists from among them (no mount of the
    // list: the parent of those that have none in it).
    const std::set<uint64_t> listed(ids.begin(), ids.end());
    std::set<uint64_t> parents;
    std::vector<MountInfoEntry> ours, held;
    auto read = [&](uint64_t a_id, const MountFacts& a_mount) {
        const dev_t device = makedev(a_mount.major, a_mount.minor);
        const bool isHeld = a_devices.count(device) != 0;
        if (!isHeld && !(a_table.rootKnown && device == a_table.rootDevice))
            return;
        MountFacts details;
        if (kernel.statMount(a_space, a_id, true, details) != 0 || details.mountPoint.empty()) {
            if (isHeld)
                a_mounts.push_back("mount " + std::to_string(a_id));
            return;
        }
        MountInfoEntry entry;
        entry.major = a_mount.major;
        entry.minor = a_mount.minor;
        entry.root = details.root;
        entry.mountPoint = details.mountPoint;
        (isHeld ? held : ours).push_back(entry);
    };
    for (uint64_t id : ids) {
        MountFacts mount;
        if (kernel.statMount(a_space, id, false, mount) != 0)
            continue;
        read(id, mount);
        if (!listed.count(mount.parent) && parents.insert(mount.parent).second &&
            kernel.statMount(a_space, mount.parent, false, mount) == 0)
            read(mount.parent, mount);
    }
    ours.insert(ours.end(), held.begin(), held.end());
    const std::string ourRoot = ourRootAmong(ours, a_table);
    for (const MountInfoEntry& entry : held)
        a_mounts.push_back(asWeNameIt(entry.mountPoint, ourRoot, "that namespace's root"));
    return true;
}

// The same from a process's table: below that process's root only.
bool mountsByTable(const std::string& a_pid, const std::set<dev_t>& a_devices, const OwnTable& a_table,
                   std::vector<std::string>& a_mounts)
{
    std::ifstream in("/proc/" + a_pid + "/mountinfo");
    if (!in)
        return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<MountInfoEntry> entries = parseMountInfo(text);
    const std::string ourRoot = ourRootAmong(entries, a_table);
    for (const MountInfoEntry& entry : entries)
        if (a_devices.count(makedev(entry.major, entry.minor)))
            a_mounts.push_back(asWeNameIt(entry.mountPoint, ourRoot, "the root folder of process " + a_pid));
    return true;
}

// Reads every namespace the kernel lists, from a_own both ways; none where
// it has no list.
void readKernelList(const OpenSpace& a_own, const std::set<dev_t>& a_devices, const OwnTable& a_table,
                    std::map<std::string, Space>& a_spaces)
{
    ProcessMounts& kernel = hostProcessMounts();
    if (a_own.id != 0) {
        Space& own = a_spaces[a_own.name];
        own.read = mountsByCalls(a_own, a_devices, a_table, own.mounts);
    }
    for (bool previous : {true, false}) {
        OpenSpace at = a_own;
        for (;;) {
            OpenSpace next;
            const int error = kernel.nextSpace(at, previous, next);
            if (at.fd != a_own.fd)
                kernel.closeSpace(at);
            if (error != 0)
                break;
            Space& space = a_spaces[next.name];
            space.read = mountsByCalls(next, a_devices, a_table, space.mounts);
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

} // namespace

std::string loopHolders(const std::string& a_device)
{
    const std::string name = a_device.substr(a_device.rfind('/') + 1);
    const std::set<dev_t> devices = devicesOf(name);
    HolderLines found;
    std::map<std::string, Space> spaces;
    const OwnTable table = ownTable();
    // How many mount namespaces each process is in and keeps: a pass over
    // the host's namespaces (another test's revert, a backup agent) holds
    // them all and joins each in turn, and is named after the processes
    // that hold this one alone, which more likely keep the device.
    std::map<std::string, std::set<std::string>> inSpaces, keepsSpaces;
    for (const std::string& pid : numberedNames("/proc")) {
        const std::string proc = "/proc/" + pid;
        std::string process;  // named once something is found
        std::vector<std::string> holds;
        auto say = [&](const std::string& a_what) {
            if (process.empty())
                process = processName(pid);
            holds.push_back(a_what);
        };
        for (const std::string& tid : numberedNames(proc + "/task")) {
            const std::string space = link(proc + "/task/" + tid + "/ns/mnt");
            if (!space.empty()) {
                spaces[space].members.insert(pid);
                inSpaces[pid].insert(space);
            }
        }
        for (const std::string& fd : numberedNames(proc + "/fd")) {
            const std::string path = proc + "/fd/" + fd, target = link(path);
            struct statx status;
            if (target.rfind("mnt:[", 0) == 0) {
                if (process.empty())
                    process = processName(pid);
                spaces[target].keptBy.push_back(process + " by descriptor " + fd);
                spaces[target].through.push_back(path);
                spaces[target].keepers.push_back(pid);
                keepsSpaces[pid].insert(target);
            } else if (statOf(path, status)) {
                if (S_ISBLK(status.stx_mode) && devices.count(makedev(status.stx_rdev_major, status.stx_rdev_minor)))
                    say(linkPath(target, status, table) + " open (descriptor " + fd + ")");
                else if (devices.count(makedev(status.stx_dev_major, status.stx_dev_minor)))
                    say(linkPath(target, status, table) + " open on its file system (descriptor " + fd + ")");
            }
        }
        for (const char* folder : {"cwd", "root"}) {
            struct statx status;
            if (statOf(proc + "/" + folder, status) &&
                devices.count(makedev(status.stx_dev_major, status.stx_dev_minor)))
                say(std::string("its ") + (folder[0] == 'c' ? "working" : "root") + " folder " +
                    linkPath(link(proc + "/" + folder), status, table) + " on its file system");
        }
        if (!holds.empty())
            found.processes.push_back(process + " has " + joined(holds));
    }

    OpenSpace own;
    own.fd = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    struct stat ownLink;
    if (own.fd >= 0 && ::fstat(own.fd, &ownLink) == 0) {
        own.name = "mnt:[" + std::to_string(ownLink.st_ino) + "]";
        own.id = mountSpaceId(own.fd);
        readKernelList(own, devices, table, spaces);
    }
    if (own.fd >= 0)
        ::close(own.fd);
    std::map<std::string, size_t> spreads;
    for (auto& [pid, in] : inSpaces) {
        std::set<std::string> all = in;
        all.insert(keepsSpaces[pid].begin(), keepsSpaces[pid].end());
        spreads[pid] = all.size();
    }
    for (const auto& [pid, kept] : keepsSpaces)
        if (!spreads.count(pid))
            spreads[pid] = kept.size();
    auto spread = [&](const std::string& a_pid) {
        const auto found = spreads.find(a_pid);
        return found == spreads.end() ? size_t(0) : found->second;
    };
    for (auto& [spaceText, space] : spaces) {
        // The processes that hold fewest namespaces first, else in pid order.
        std::vector<size_t> order(space.keptBy.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const std::vector<std::string>& keepers = space.keepers;  // a lambda may not name a binding in C++17
        std::stable_sort(order.begin(), order.end(), [&](size_t a_left, size_t a_right) {
            return spread(keepers[a_left]) < spread(keepers[a_right]);
        });
        std::vector<std::string> keptBy, through;
        for (size_t i : order) {
            keptBy.push_back(space.keptBy[i]);
            through.push_back(space.through[i]);
        }
        space.keptBy.swap(keptBy);
        space.through.swap(through);
        // Not listed by the kernel, or not by the mount calls: as the table
        // of a process in it shows it, else by its id through a descriptor
        // that keeps it (Linux 6.11).
        for (auto member = space.members.begin(); !space.read && member != space.members.end(); ++member)
            space.read = mountsByTable(*member, devices, table, space.mounts);
        for (auto kept = space.through.begin(); !space.read && kept != space.through.end(); ++kept) {
            OpenSpace keeper;
            keeper.fd = ::open(kept->c_str(), O_RDONLY | O_CLOEXEC);
            keeper.id = keeper.fd >= 0 ? mountSpaceId(keeper.fd) : 0;
            space.read = keeper.id != 0 && mountsByCalls(keeper, devices, table, space.mounts);
            if (keeper.fd >= 0)
                ::close(keeper.fd);
        }
        if (!space.read && space.members.empty() && !space.keptBy.empty()) {
            found.unshown.push_back("mount namespace " + spaceText +
                                    ", whose mounts this kernel does not show: no process is in it; kept open by " +
                                    joined(space.keptBy));
            continue;
        }
        if (space.mounts.empty())
            continue;
        std::vector<std::string> members(space.members.begin(), space.members.end());
        std::stable_sort(members.begin(), members.end(), [&](const std::string& a_left, const std::string& a_right) {
            return spread(a_left) < spread(a_right) ||
                   (spread(a_left) == spread(a_right) && std::stoul(a_left) < std::stoul(a_right));
        });
        for (size_t i = 0; i < members.size() && i < kNamed; ++i)
            members[i] = processName(members[i]);
        found.mounting.push_back("mount namespace " + spaceText + (spaceText == own.name ? " (this process's)" : "") +
                                 " mounts it at " + joined(space.mounts) + "; " +
                                 (members.empty() ? std::string("no process is in it") : "in it: " + joined(members)) +
                                 (space.keptBy.empty() ? "" : "; kept open by " + joined(space.keptBy)));
    }

    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block/" + name + "/holders", ignored))
        found.stacked.push_back("the device " + entry.path().filename().string() + " is stacked on it (/sys/block/" +
                                name + "/holders)");
    return holdersText(found);
}

std::string holdersText(const HolderLines& a_lines)
{
    struct Group {
        const std::vector<std::string>& lines;
        const char* more;
        size_t named = 0;
    };
    Group groups[] = {{a_lines.processes, "processes"},
                      {a_lines.mounting, "mount namespaces that mount it"},
                      {a_lines.unshown, "mount namespaces whose mounts this kernel does not show"},
                      {a_lines.stacked, "devices"}};
    // Named in turn, a line of each kind at a time, while the lines named and
    // an "and N more" line for each kind left short still fit the bound: a
    // busy host may hold a device in thousands of places, and each kind is
    // named at least once.
    auto lines = [&] {
        size_t count = 0;
        for (const Group& group : groups)
            count += group.named + (group.named < group.lines.size() ? 1 : 0);
        return count;
    };
    for (bool grew = true; grew;) {
        grew = false;
        for (Group& group : groups) {
            if (group.named == group.lines.size())
                continue;
            ++group.named;
            if (lines() <= kHolderLines)
                grew = true;
            else
                --group.named;
        }
    }
    std::string text;
    for (const Group& group : groups) {
        for (size_t i = 0; i < group.named; ++i)
            text += group.lines[i] + "\n";
        if (group.named < group.lines.size())
            text += "and " + std::to_string(group.lines.size() - group.named) + " more " + group.more + "\n";
    }
    return text;
}
