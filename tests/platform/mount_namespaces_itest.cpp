// The pass over the host's mount namespaces on the real /proc and kernel: it
// only reads, as root by every road it may take, as a user by the roads
// left to it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/HostRoots.h"
#include "platform/MountNamespaces.h"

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

} // namespace
