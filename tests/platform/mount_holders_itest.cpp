// The holders' look-up on the real host, as root: mount namespaces that
// the user nobody keeps by descriptors alone, no process in any of them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BoundedChild.h"
#include "KeptNamespaces.h"
#include "TempDir.h"
#include "platform/mounts/MountHolders.h"

namespace {

constexpr uid_t kNobody = 65534;

std::vector<SoughtSpace> soughtOf(const KeptNamespaces& a_kept)
{
    std::vector<SoughtSpace> spaces;
    for (const KeptNamespaces::Space& space : a_kept.spaces())
        spaces.push_back({space.name, space.id, kNobody});
    return spaces;
}

const char* heldText(KeptNamespaces::Held a_held)
{
    using Held = KeptNamespaces::Held;
    return a_held == Held::ByAProcess            ? "its first thread's table"
           : a_held == Held::ByAThread           ? "a thread's own table"
           : a_held == Held::ByAChainOfProcesses ? "a chain of processes"
                                                 : "a chain of threads";
}

// Whether each namespace the look-up did not name a keeper of was not
// reached in its time: none is said to have none where the look was cut.
// How many it named.
size_t namedOrCut(const HolderLookup& a_lookup, const std::vector<Keeper>& a_found, const KeptNamespaces& a_kept)
{
    size_t named = 0;
    for (size_t i = 0; i < a_found.size(); ++i) {
        if (a_found[i].pid != 0) {
            ++named;
            EXPECT_EQ(a_found[i].uid, kNobody) << a_kept.spaces()[i].name;
            EXPECT_EQ(a_found[i].at, "") << a_kept.spaces()[i].name;
            continue;
        }
        EXPECT_TRUE(a_lookup.cut()) << a_kept.spaces()[i].name << ": no keeper found, the look not cut ("
                                    << a_found[i].untold << ")";
    }
    return named;
}

} // namespace

// K namespaces, each made in a user namespace of its own, held by
// descriptors of one process after N other descriptors, in its first
// thread's table or in a table of a second thread's own: the look-up reads
// that table once whatever K (it read it again for each namespace, K x N:
// 5.6 s at K=50, N=19,000). It names the keeper of each within the time it
// is given (950 ms, checked here with a margin for a loaded host), or says
// that the time ran out; a few namespaces in a small table are named.
TEST(HolderLookupOnTheHost, ManyNamespacesInOneTableAreNamedInTheTimeGiven)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root";
    using Held = KeptNamespaces::Held;
    struct Case {
        int spaces;
        int others;
        Held held;
        bool allNamed;  // else each named or the time said to have run out
    };
    const Case cases[] = {
        {5, 10, Held::ByAProcess, true},       {5, 10, Held::ByAThread, true},
        {50, 19000, Held::ByAProcess, false},  {50, 19000, Held::ByAThread, false},
        {200, 19000, Held::ByAProcess, false}, {200, 19000, Held::ByAThread, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.spaces) + " namespaces after " + std::to_string(c.others) +
                     " descriptors in " + heldText(c.held));
        KeptNamespaces kept(kNobody, c.spaces, c.others, c.held);
        if (!kept.lacks().empty())
            GTEST_SKIP() << kept.lacks();
        ProcessMounts& host = hostProcessMounts();
        host.endPass();
        const auto start = std::chrono::steady_clock::now();
        HolderLookup lookup(host);
        const std::vector<Keeper> found = lookup.keepersOf(soughtOf(kept));
        const long long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        host.endPass();
        EXPECT_LT(took, 3000);  // ms
        ASSERT_EQ(found.size(), static_cast<size_t>(c.spaces));
        for (const Keeper& keeper : found)
            EXPECT_TRUE(keeper.pid == 0 || keeper.pid == kept.pid()) << keeper.pid;
        const size_t named = namedOrCut(lookup, found, kept);
        if (c.allNamed) {
            EXPECT_EQ(named, found.size()) << lookup.cutShort();
        }
        std::printf("%s: %zu of %zu named in %lld ms\n", heldText(c.held), named, found.size(), took);
    }
}

// Five namespaces kept by descriptors that move every 2 ms: a chain of
// processes, each forking its successor (which inherits them) and exiting,
// or a thread with a table of its own replacing itself by a new one, beside
// 2,000 idle processes of the same user, read first. The look listed /proc
// once and each process's threads once: a holder that ended by the time it
// was read was passed over, its successor never listed, and none was found.
// Where a process or thread it read had ended, it lists /proc and the
// threads again for those not read before: each keeper is named (a process
// of the chain, or the process whose thread holds them), or the time is
// said to have run out. The counts of each are printed.
TEST(HolderLookupOnTheHost, ADescriptorHandedOnDuringTheLookIsFoundOrTheTimeSaidToHaveRunOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root";
    IdleProcesses idle(kNobody, 2000);
    if (!idle.lacks().empty())
        GTEST_SKIP() << idle.lacks();
    using Held = KeptNamespaces::Held;
    for (Held held : {Held::ByAChainOfProcesses, Held::ByAChainOfThreads}) {
        SCOPED_TRACE(heldText(held));
        KeptNamespaces kept(kNobody, 5, 10, held, std::chrono::milliseconds(2));
        if (!kept.lacks().empty())
            GTEST_SKIP() << kept.lacks();
        size_t named = 0, sought = 0, cut = 0;
        for (int look = 0; look < 5; ++look) {
            ProcessMounts& host = hostProcessMounts();
            host.endPass();
            // As a pass looks: for a process in each, then for a keeper.
            HolderLookup lookup(host);
            const std::vector<SoughtSpace> spaces = soughtOf(kept);
            const std::vector<MountHolder> in = lookup.processesIn(spaces);
            const std::vector<Keeper> found = lookup.keepersOf(spaces);
            host.endPass();
            for (const MountHolder& holder : in)
                EXPECT_EQ(holder.pid, 0) << "a process in a namespace no process is in";
            const size_t namedNow = namedOrCut(lookup, found, kept);
            named += namedNow;
            cut += lookup.cut() ? found.size() - namedNow : 0;
            sought += found.size();
        }
        std::printf("%s: of %zu, %zu named, %zu not reached in the time given, %zu none found\n", heldText(held),
                    sought, named, cut, sought - named - cut);
    }
}

// A user whose FUSE file system others may reach (allow_other) puts one of
// its files at the number of a namespace's descriptor the walk found, after
// the walk: a read of it alone that asked the file's file system anything
// (stat, statfs) waited on a server that never answers, past the time given
// and past any stop (only SIGKILL ends that wait). It is known by the name
// our own descriptor of it gives, and answers at once that the namespace
// is no longer there. The file system is mounted in a child's private
// namespace, with no server at all, and goes with the child.
TEST(HolderLookupOnTheHost, AFileWhoseServerNeverAnswersIsNotAskedAnything)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root";
    TempDir folder;
    const std::string dir = folder.path() + "/fuse";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const ChildEnd end = runBoundedChild(
        [&](std::string& a_said) {
            const int server = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
            if (server < 0) {
                a_said = std::string("no /dev/fuse (") + std::strerror(errno) + ")";
                return ChildEnd::Skipped;
            }
            const std::string options =
                "fd=" + std::to_string(server) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("kxsnap-test", dir.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
                a_said = std::string("no FUSE mount here (") + std::strerror(errno) + ")";
                return ChildEnd::Skipped;
            }
            const int held = ::open(dir.c_str(), O_PATH | O_CLOEXEC);
            if (held < 0) {
                a_said = std::string("the FUSE root could not be taken (") + std::strerror(errno) + ")";
                return ChildEnd::Failed;
            }
            ProcessMounts& host = hostProcessMounts();
            host.endPass();
            uint64_t id = 0;
            const int error = host.descriptorSpaceId(::getpid(), 0, {held, "mnt:[4026531840]"}, id);
            host.endPass();
            a_said = std::string("answered ") + std::strerror(error);
            return error == ENOENT ? ChildEnd::Passed : ChildEnd::Failed;
        },
        std::chrono::seconds(30));
    if (end.kind == ChildEnd::Skipped)
        GTEST_SKIP() << end.said;
    EXPECT_EQ(end.kind, ChildEnd::Passed) << (end.kind == ChildEnd::TimedOut ? "waited on the server" : end.said);
}
