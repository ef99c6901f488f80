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
#include <cstdlib>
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
// while, and may be met before the test's keeper: it is a keeper too,
// where it is seen holding them).
struct Named {
    size_t ours = 0;
    std::vector<pid_t> anothers;
    bool wrong = false;  // failed: our own process named, or none where the look was not cut
};

// Whether each namespace the look-up did not name a keeper of was not
// reached in its time: none is said to have none where the look was cut.
// The test's own process, or a thread of it, holds none of them: named, it
// fails whoever else runs.
Named namedOrCut(const HolderLookup& a_lookup, const std::vector<Keeper>& a_found, const KeptNamespaces& a_kept)
{
    Named named;
    for (size_t i = 0; i < a_found.size(); ++i) {
        const Keeper& keeper = a_found[i];
        if (keeper.pid == 0) {
            named.wrong = named.wrong || !a_lookup.cut();
            EXPECT_TRUE(a_lookup.cut()) << a_kept.spaces()[i].name << ": no keeper found, the look not cut ("
                                        << keeper.untold << ")";
            continue;
        }
        if (ofOurs(keeper.pid)) {
            named.wrong = true;
            ADD_FAILURE() << a_kept.spaces()[i].name << ": the test's own process was named as its keeper ("
                          << aboutProcess(keeper.pid) << ", uid " << keeper.uid << ")";
            continue;
        }
        // Ours by the uid it runs as where it still runs (the library's
        // uid is judged below), else by the uid named: a chain's process
        // ends within milliseconds.
        uid_t uid = keeper.uid;
        uidOf(keeper.pid, uid);
        if (uid != ownTestUid()) {
            named.anothers.push_back(keeper.pid);
            continue;
        }
        ++named.ours;
        EXPECT_EQ(keeper.uid, ownTestUid()) << a_kept.spaces()[i].name;
        EXPECT_EQ(keeper.at, "") << a_kept.spaces()[i].name;
    }
    return named;
}

// A look said to have run out of its time took that time by the clock: it
// is timed from before the look-up is made, so an honest one never took
// less. Fails otherwise, whatever the host's load.
bool tookItsTime(const HolderLookup& a_lookup, const LookTimes& a_times)
{
    if (!a_lookup.cut() || a_times.took() >= kNamingTime.count())
        return true;
    ADD_FAILURE() << "the look was cut short after " << a_times.text() << ", before the " << kNamingTime.count()
                  << " ms it is given (" << a_lookup.cutShort() << ")";
    return false;
}

// The other processes named that showed none of a_names when looked at
// after, each said once.
std::string unshown(const std::vector<pid_t>& a_anothers, const std::vector<std::string>& a_names)
{
    std::string said;
    for (pid_t pid : std::set<pid_t>(a_anothers.begin(), a_anothers.end()))
        if (holdsAnyOf(pid, a_names).empty())
            said += (said.empty() ? "" : ", ") + aboutProcess(pid);
    return said;
}

// A look through /proc for the keepers of a_kept's namespaces, as a pass
// makes one, with its wall and processor times.
struct Look {
    std::vector<Keeper> found;
    Named named;
    bool cut = false;
    bool inItsTime = true;  // not cut before its time
    std::string cutShort;
    LookTimes times;
};

Look lookFor(const KeptNamespaces& a_kept)
{
    Look look;
    ProcessMounts& host = hostProcessMounts();
    host.endPass();
    look.times = LookTimes();
    HolderLookup lookup(host);
    look.found = lookup.keepersOf(soughtOf(a_kept));
    look.times.stop();
    host.endPass();
    look.cut = lookup.cut();
    look.cutShort = lookup.cutShort();
    look.inItsTime = tookItsTime(lookup, look.times);
    if (look.found.size() == a_kept.spaces().size())
        look.named = namedOrCut(lookup, look.found, a_kept);
    return look;
}

// Why a look tells nothing of the library, its cause another's; "" where
// it does. a_sure is set where the cause is shown: another's process that
// holds one of the namespaces when looked at after, or a look held up (off
// a processor most of the time, and waiting for one, as the kernel counts
// it, most of that time). A look is looked at again only while its thread
// was off a processor most of the time; one that worked past its time is
// judged at once.
// How many processes' first threads a look cut short had read, where it
// was cut before it came to any thread's own table (0 where it came to
// them): the look's words, "..., the descriptors of 2462 of 4004 processes
// read: ...".
size_t firstThreadsRead(const std::string& a_cutShort)
{
    for (const char* what : {", the descriptors of ", ", the mount tables of "}) {
        const size_t at = a_cutShort.find(what);
        if (at != std::string::npos)
            return std::strtoul(a_cutShort.c_str() + at + std::strlen(what), nullptr, 10);
    }
    return 0;
}

std::string setAside(const Look& a_look, const KeptNamespaces& a_kept, bool a_allNamed, bool a_inAThread,
                     bool& a_sure)
{
    for (pid_t pid : a_look.named.anothers)
        if (const std::string held = holdsAnyOf(pid, namesOf(a_kept)); !held.empty()) {
            a_sure = true;
            return "another's " + aboutProcess(pid) + " held them too (" + held + ")";
        }
    if (!a_look.named.anothers.empty())
        return "another's " + aboutProcess(a_look.named.anothers.front()) +
               " was named, holding none of them when looked at after";
    const bool off = 2 * a_look.times.busy() < a_look.times.took();
    if (a_look.times.took() >= 3000 && off) {
        a_sure = a_look.times.heldUp();
        return "the look took " + a_look.times.text() + (a_sure ? ": the host held it up" : "");
    }
    if (a_allNamed && a_look.named.ours < a_look.found.size() && a_look.cut && off) {
        a_sure = a_look.times.heldUp();
        return "cut short in " + a_look.times.text() + " (" + a_look.cutShort + ")";
    }
    // A thread's own table is read once every process's first thread was:
    // a host of thousands of processes (other runs' idle ones, keepers of
    // 19,000 descriptors) takes the look's whole time. Shown where it read
    // them at a process or more a millisecond on a processor, and off one
    // only while waiting for one (a look that slept, or worked slowly, is
    // not).
    const size_t read = firstThreadsRead(a_look.cutShort);
    const long long offTime = a_look.times.took() - a_look.times.busy();
    if (a_allNamed && a_inAThread && a_look.named.ours < a_look.found.size() && a_look.cut && read > 0) {
        a_sure = static_cast<long long>(read) >= a_look.times.busy() && a_look.times.queued() >= 0 &&
                 2 * a_look.times.queued() >= offTime;
        return "cut short in " + a_look.times.text() + " before any thread's own table, the first threads of " +
               std::to_string(read) + " processes read (" + a_look.cutShort + ")";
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
// that the time ran out, having taken it; a few namespaces in a small table
// are named. Another's pass over the host's namespaces, or a look the host
// held up (its thread off a processor most of the time), or a look at a
// thread's own table that read every process's first thread for its whole
// time, at a process a millisecond or more, while its thread was on a
// processor or waiting for one (a host of thousands of processes) leave a
// case unjudged: it is looked at again for up to 15 s (the looks again of all
// cases within a minute), and skipped naming the cause where that stays;
// where the last look's cause is not shown to be another's (a process
// holding the namespaces, a thread waiting for a processor most of the
// time it was off one), the case fails; another's process named that held
// none of them is borne out only by a look again that names keepers. The
// test's own process named, or a look cut before its time, fails at once.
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
        std::string aside, unshownBefore;
        Look look;
        for (;;) {
            look = lookFor(kept);
            ASSERT_EQ(look.found.size(), static_cast<size_t>(c.spaces));
            if (!look.inItsTime || look.named.wrong)
                break;  // judged: a look cut before its time, our own process named
            sure = false;  // the last look's cause alone
            aside = setAside(look, kept, c.allNamed, c.held == Held::ByAThread, sure);
            // Another's process named that showed none of them is borne out
            // only by a look again that names keepers: one cut short before
            // it named any shows nothing.
            if (!look.named.anothers.empty() && !sure)
                unshownBefore = aside;
            else if (look.named.ours > 0 || !look.named.anothers.empty())
                unshownBefore.clear();
            else if (aside.empty() && !unshownBefore.empty())
                aside = unshownBefore + ", and the looks again named no keeper";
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
        EXPECT_LT(look.times.took(), 3000);  // ms
        for (const Keeper& keeper : look.found)
            EXPECT_TRUE(keeper.pid == 0 || keeper.pid == kept.pid()) << aboutProcess(keeper.pid);
        if (c.allNamed) {
            EXPECT_EQ(look.named.ours, look.found.size()) << look.cutShort << " in " << look.times.text();
        }
        std::printf("%s: %zu of %zu named in %s\n", heldText(c.held), look.named.ours, look.found.size(),
                    look.times.text().c_str());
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
// of the chain, or the process whose thread holds them), or the time is
// said to have run out, having taken it. Another's pass over the host's
// namespaces may be met first: a look that names another's process that
// holds none of the namespaces when looked at after, or that is cut short
// before it named any keeper, is looked at again, for up to 15 s a chain,
// until a look names keepers, each ours or another's seen holding them.
// Where another's that held none was named and no look again did so, it
// fails. The test's own process named, or a look cut before its time,
// fails at once. The counts of each are printed.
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
        const std::vector<std::string> names = namesOf(kept);
        size_t named = 0, anothers = 0, sought = 0, cut = 0;
        // Another's process named that showed none of them is borne out
        // only by a look again that names keepers, each ours or another's
        // seen holding them: one cut short before it named any shows
        // nothing.
        int again = 0;
        std::set<std::string> whose;
        const auto until = steady_clock::now() + std::chrono::seconds(15);
        for (int look = 0; look < 5; ++look) {
            std::string notShown;
            for (;;) {
                ProcessMounts& host = hostProcessMounts();
                host.endPass();
                // As a pass looks: for a process in each, then for a keeper.
                LookTimes times;
                HolderLookup lookup(host);
                const std::vector<SoughtSpace> spaces = soughtOf(kept);
                const std::vector<MountHolder> in = lookup.processesIn(spaces);
                const std::vector<Keeper> found = lookup.keepersOf(spaces);
                times.stop();
                host.endPass();
                for (const MountHolder& holder : in)
                    EXPECT_EQ(holder.pid, 0) << "a process in a namespace no process is in";
                const bool inItsTime = tookItsTime(lookup, times);
                const Named namedNow = namedOrCut(lookup, found, kept);
                // A thread of the keeper holds them: its process is named.
                for (const Keeper& keeper : found)
                    if (held == Held::ByAChainOfThreads && keeper.pid != 0 && keeper.uid == ownTestUid()) {
                        EXPECT_EQ(keeper.pid, kept.pid()) << aboutProcess(keeper.pid);
                    }
                const std::string now = unshown(namedNow.anothers, names);
                if (!now.empty())
                    notShown = now;
                else if (namedNow.ours > 0 || !namedNow.anothers.empty())
                    notShown.clear();
                // A look cut short before it named any keeper (after its
                // time, as judged above) tells nothing: looked at again.
                const bool unjudged =
                    !notShown.empty() || (lookup.cut() && namedNow.ours == 0 && namedNow.anothers.empty());
                if (!inItsTime || namedNow.wrong || !unjudged || steady_clock::now() >= until) {
                    named += namedNow.ours;
                    anothers += namedNow.anothers.size();
                    for (pid_t pid : namedNow.anothers)
                        whose.insert(aboutProcess(pid));
                    const size_t unnamed = found.size() - namedNow.ours - namedNow.anothers.size();
                    cut += lookup.cut() ? unnamed : 0;
                    sought += found.size();
                    break;
                }
                ++again;
            }
            if (!notShown.empty()) {
                ADD_FAILURE() << "another's process was named as a keeper and held none of the namespaces when "
                                 "looked at after, and no look again for 15 s named keepers that did: "
                              << notShown;
                break;
            }
        }
        std::string others;
        for (const std::string& who : whose)
            others += (others.empty() ? " (" : ", ") + who;
        std::printf("%s: of %zu, %zu named, %zu named another's%s, %zu not reached in the time given, %zu none found; "
                    "looked again %d times\n",
                    heldText(held), sought, named, anothers, (others.empty() ? others : others + ")").c_str(), cut,
                    sought - named - anothers - cut, again);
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
