// The holders' look-up on the real host, as root: mount namespaces that a
// uid of the test's own keeps by descriptors alone, no process in any of
// them. The look reads the processes of the namespaces' user first: with
// a uid no other process has, what other users (nobody among them) and
// another run of the suite have running is read after the test's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "BoundedChild.h"
#include "HeldBy.h"
#include "KeptNamespaces.h"
#include "OwnUid.h"
#include "TempDir.h"
#include "platform/mounts/MountHolders.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::vector<SoughtSpace> soughtOf(const KeptNamespaces& a_kept)
{
    std::vector<SoughtSpace> spaces;
    for (const KeptNamespaces::Space& space : a_kept.spaces())
        spaces.push_back({space.name, space.id, ownTestUid()});
    return spaces;
}

std::vector<std::string> namesOf(const KeptNamespaces& a_kept)
{
    std::vector<std::string> names;
    for (const KeptNamespaces::Space& space : a_kept.spaces())
        names.push_back(space.name);
    return names;
}

const char* heldText(KeptNamespaces::Held a_held)
{
    using Held = KeptNamespaces::Held;
    return a_held == Held::ByAProcess            ? "its first thread's table"
           : a_held == Held::ByAThread           ? "a thread's own table"
           : a_held == Held::ByAChainOfProcesses ? "a chain of processes"
                                                 : "a chain of threads";
}

// What one look named: the test's keepers, and the processes of others
// named (a pass over the host's namespaces holds a descriptor of each a
// while, and may be met before the test's keeper: it is a keeper too).
struct Named {
    size_t ours = 0;
    std::vector<pid_t> anothers;
};

// Whether each namespace the look-up did not name a keeper of was not
// reached in its time: none is said to have none where the look was cut.
Named namedOrCut(const HolderLookup& a_lookup, const std::vector<Keeper>& a_found, const KeptNamespaces& a_kept)
{
    Named named;
    for (size_t i = 0; i < a_found.size(); ++i) {
        const Keeper& keeper = a_found[i];
        if (keeper.pid == 0) {
            EXPECT_TRUE(a_lookup.cut()) << a_kept.spaces()[i].name << ": no keeper found, the look not cut ("
                                        << keeper.untold << ")";
            continue;
        }
        uid_t uid = keeper.uid;
        uidOf(keeper.pid, uid);
        if (keeper.uid != ownTestUid() && uid != ownTestUid()) {
            named.anothers.push_back(keeper.pid);
            continue;
        }
        ++named.ours;
        EXPECT_EQ(keeper.uid, ownTestUid()) << a_kept.spaces()[i].name;
        EXPECT_EQ(keeper.at, "") << a_kept.spaces()[i].name;
    }
    return named;
}

// The milliseconds the calling thread has waited for a processor while
// runnable (the kernel's schedstat), -1 where not told.
long long queuedTime()
{
    unsigned long long ran = 0, waited = 0;
    std::FILE* stat = std::fopen("/proc/thread-self/schedstat", "r");
    const bool told = stat && std::fscanf(stat, "%llu %llu", &ran, &waited) == 2;
    if (stat)
        std::fclose(stat);
    return told ? static_cast<long long>(waited / 1000000) : -1;
}

// A look through /proc for the keepers of a_kept's namespaces, as a pass
// makes one, with its wall and processor times.
struct Look {
    std::vector<Keeper> found;
    Named named;
    bool cut = false;
    std::string cutShort;
    long long took = 0;  // ms
    long long busy = 0;  // ms on a processor
    long long queued = 0;  // ms its thread waited for a processor
};

Look lookFor(const KeptNamespaces& a_kept)
{
    Look look;
    ProcessMounts& host = hostProcessMounts();
    host.endPass();
    const auto start = steady_clock::now();
    const milliseconds busyAtStart = threadTime();
    const long long queuedAtStart = queuedTime();
    HolderLookup lookup(host);
    look.found = lookup.keepersOf(soughtOf(a_kept));
    look.busy = (threadTime() - busyAtStart).count();
    look.queued = queuedTime() - queuedAtStart;
    look.took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    host.endPass();
    look.cut = lookup.cut();
    look.cutShort = lookup.cutShort();
    if (look.found.size() == a_kept.spaces().size())
        look.named = namedOrCut(lookup, look.found, a_kept);
    return look;
}

// Why a look tells nothing of the library, its cause another's; "" where
// it does. a_sure is set where the cause is shown: another's process that
// holds one of the namespaces when looked at after, or a look held up
// while its thread waited for a processor, as the kernel counts it, for
// half the time or more that it was off one.
std::string setAside(const Look& a_look, const KeptNamespaces& a_kept, bool a_allNamed, bool& a_sure)
{
    const std::string times = std::to_string(a_look.took) + " ms, " + std::to_string(a_look.busy) +
                              " ms of it on a processor and " + std::to_string(a_look.queued) +
                              " ms waiting for one";
    const bool queued = 2 * a_look.queued >= a_look.took - a_look.busy;
    for (pid_t pid : a_look.named.anothers)
        if (const std::string held = holdsAnyOf(pid, namesOf(a_kept)); !held.empty()) {
            a_sure = true;
            return "another's " + aboutProcess(pid) + " held them too (" + held + ")";
        }
    if (!a_look.named.anothers.empty())
        return "another's " + aboutProcess(a_look.named.anothers.front()) +
               " was named, holding none of them when looked at after";
    if (a_look.took >= 3000 && a_look.busy * 2 < a_look.took) {
        a_sure = queued;
        return "the look took " + times + ": the host held it up";
    }
    if (a_allNamed && a_look.named.ours < a_look.found.size() && a_look.cut &&
        a_look.busy * 2 < kNamingTime.count()) {
        a_sure = queued;
        return "cut short in " + times + " (" + a_look.cutShort + ")";
    }
    return "";
}

} // namespace

// K namespaces, each made in a user namespace of its own, held by
// descriptors of one process after N other descriptors, in its first
// thread's table or in a table of a second thread's own: the look-up reads
// that table once whatever K (it read it again for each namespace, K x N:
// 5.6 s at K=50, N=19,000). It names the keeper of each within the time it
// is given (950 ms, checked here with a margin for a loaded host), or says
// that the time ran out; a few namespaces in a small table are named.
// Another's pass over the host's namespaces, or a look the host held up
// (its thread waiting for a processor) leave a case unjudged: it is looked
// at again for up to 15 s (the looks again of all cases within a minute),
// and skipped naming the cause where that stays; where the last look's
// cause is not shown to be another's, the case fails.
TEST(HolderLookupOnTheHost, ManyNamespacesInOneTableAreNamedInTheTimeGiven)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root";
    if (const std::string noUid = ownTestUidLacks(); !noUid.empty())
        GTEST_SKIP() << noUid;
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
    std::string leftOut;
    int again = 0;
    const auto lastLook = steady_clock::now() + std::chrono::minutes(1);
    for (const Case& c : cases) {
        const std::string row = std::to_string(c.spaces) + " namespaces after " + std::to_string(c.others) +
                                " descriptors in " + heldText(c.held);
        SCOPED_TRACE(row);
        KeptNamespaces kept(ownTestUid(), c.spaces, c.others, c.held);
        if (!kept.lacks().empty())
            GTEST_SKIP() << kept.lacks();
        const auto until = std::min(steady_clock::now() + std::chrono::seconds(15), lastLook);
        bool sure = false;
        std::string aside;
        Look look;
        for (;;) {
            look = lookFor(kept);
            ASSERT_EQ(look.found.size(), static_cast<size_t>(c.spaces));
            sure = false;  // the last look's cause alone
            aside = setAside(look, kept, c.allNamed, sure);
            if (aside.empty() || steady_clock::now() >= until)
                break;
            ++again;
        }
        if (!aside.empty()) {
            if (!sure)
                ADD_FAILURE() << aside << ", the last look's cause not shown to be another's";
            leftOut += "\n  " + row + ": " + aside;
            continue;
        }
        EXPECT_LT(look.took, 3000);  // ms
        for (const Keeper& keeper : look.found)
            EXPECT_TRUE(keeper.pid == 0 || keeper.pid == kept.pid()) << keeper.pid;
        if (c.allNamed) {
            EXPECT_EQ(look.named.ours, look.found.size()) << look.cutShort;
        }
        std::printf("%s: %zu of %zu named in %lld ms, %lld ms on a processor\n", heldText(c.held), look.named.ours,
                    look.found.size(), look.took, look.busy);
    }
    if (again > 0)
        std::printf("looked again %d times\n", again);
    if (!leftOut.empty() && !HasFailure())
        GTEST_SKIP() << "not judged, each looked at again for up to 15 s:" << leftOut;
}

// Five namespaces kept by descriptors that move every 2 ms: a chain of
// processes, each forking its successor (which inherits them) and exiting,
// or a thread with a table of its own replacing itself by a new one, beside
// 2,000 idle processes of the same user, read first. The look listed /proc
// once and each process's threads once: a holder that ended by the time it
// was read was passed over, its successor never listed, and none was found.
// Where a process or thread it read had ended, it lists /proc and the
// threads again for those not read before: each keeper is named (a process
// of the chain, or the process whose thread holds them; another's pass
// over the host's namespaces may be met first, and is counted), or the
// time is said to have run out. The counts of each are printed.
TEST(HolderLookupOnTheHost, ADescriptorHandedOnDuringTheLookIsFoundOrTheTimeSaidToHaveRunOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root";
    if (const std::string noUid = ownTestUidLacks(); !noUid.empty())
        GTEST_SKIP() << noUid;
    IdleProcesses idle(ownTestUid(), 2000);
    if (!idle.lacks().empty())
        GTEST_SKIP() << idle.lacks();
    using Held = KeptNamespaces::Held;
    for (Held held : {Held::ByAChainOfProcesses, Held::ByAChainOfThreads}) {
        SCOPED_TRACE(heldText(held));
        KeptNamespaces kept(ownTestUid(), 5, 10, held, milliseconds(2));
        if (!kept.lacks().empty())
            GTEST_SKIP() << kept.lacks();
        size_t named = 0, anothers = 0, sought = 0, cut = 0;
        std::set<std::string> whose;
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
            const Named namedNow = namedOrCut(lookup, found, kept);
            named += namedNow.ours;
            anothers += namedNow.anothers.size();
            for (pid_t pid : namedNow.anothers)
                whose.insert(aboutProcess(pid));
            const size_t unnamed = found.size() - namedNow.ours - namedNow.anothers.size();
            cut += lookup.cut() ? unnamed : 0;
            sought += found.size();
        }
        std::string others;
        for (const std::string& who : whose)
            others += (others.empty() ? " (" : ", ") + who;
        std::printf("%s: of %zu, %zu named, %zu named another's%s, %zu not reached in the time given, %zu none found\n",
                    heldText(held), sought, named, anothers, (others.empty() ? others : others + ")").c_str(), cut,
                    sought - named - anothers - cut);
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
