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
// fails whoever else runs. So does a process of the test's uid still
// running outside the keeper's group (the idle processes): the keeper and
// the chain it starts are all of that group.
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
        const bool runs = uidOf(keeper.pid, uid);
        if (uid != ownTestUid()) {
            named.anothers.push_back(keeper.pid);
            continue;
        }
        pid_t group = 0;
        if (runs && groupOf(keeper.pid, group) && group != a_kept.pid()) {
            named.wrong = true;
            ADD_FAILURE() << a_kept.spaces()[i].name << ": a process of the test's uid that is not the keeper's was "
                          << "named as its keeper (" << aboutProcess(keeper.pid) << ", of group " << group
                          << "; the keeper's is " << a_kept.pid() << ")";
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

// Where a look cut short was: reading the processes' first threads (the
// look's words, "..., the descriptors of 2462 of 4004 processes read:
// ..."), or the threads' own tables, read once every first thread was
// ("..., the threads' descriptors and tables of 1 of 4004 ..."; a_threads
// set): how many first threads it had read, and of how many listed. False
// where it was cut elsewhere.
bool firstThreadsRead(const std::string& a_cutShort, size_t& a_read, size_t& a_of, bool& a_threads)
{
    for (const char* what :
         {", the descriptors of ", ", the mount tables of ", ", the threads' descriptors and tables of "}) {
        const size_t at = a_cutShort.find(what);
        if (at == std::string::npos)
            continue;
        char* end = nullptr;
        a_read = std::strtoul(a_cutShort.c_str() + at + std::strlen(what), &end, 10);
        a_of = end && std::strncmp(end, " of ", 4) == 0 ? std::strtoul(end + 4, nullptr, 10) : 0;
        a_threads = std::strstr(what, "threads") != nullptr;
        if (a_threads)
            a_read = a_of;
        return a_read > 0 && a_of >= a_read;
    }
    return false;
}

// The processor time (ms) the calling thread takes to read the links of a
// table of descriptors (a_table: "/proc/<pid>/task/<tid>/fd").
long long tableCost(const std::string& a_table)
{
    const std::chrono::milliseconds start = threadTime();
    char target[64];
    for (const std::string& fd : numberedNames(a_table))
        if (::readlink((a_table + "/" + fd).c_str(), target, sizeof(target)) < 0)
            break;  // ended meanwhile
    return (threadTime() - start).count();
}

// Whether a look cut short reading the host's processes' first threads
// (read before any thread's own table), or the keeper's thread's own table
// after them, was cut by what the host holds (a host of thousands of
// processes, keepers of 19,000 descriptors): its thread off a processor
// only while waiting for one, and the same reads of the same processes (and
// of a_table, the keeper's thread's, where it came to the threads; a_inToo:
// with the look for a process in each namespace made first), made here at
// once, cost at least a quarter of the processor time the look used (an
// honest look costs up to twice as much). A look that slept, or read each
// process slowly, was not. How it was judged, in a_said.
bool firstThreadsTookTheTime(const std::string& a_cutShort, const LookTimes& a_times, bool a_inToo,
                             const std::string& a_table, std::string& a_said)
{
    size_t read = 0, of = 0;
    bool threads = false;
    if (!firstThreadsRead(a_cutShort, read, of, threads))
        return false;
    long long cost = firstThreadsCost(ownTestUid(), of, read, a_inToo);
    if (threads && !a_table.empty())
        cost += tableCost(a_table);
    const long long offTime = a_times.took() - a_times.busy();
    a_said = "cut short in " + a_times.text() +
             (threads ? " reading threads' own tables, the first threads of all " + std::to_string(read) +
                            " processes read, which with the keeper's thread's table"
                      : " before any thread's own table, the first threads of " + std::to_string(read) +
                            " processes read, which") +
             " took the test " + std::to_string(cost) + " ms on a processor to read again";
    return a_times.queued() >= 0 && 2 * a_times.queued() >= offTime && a_times.busy() <= 4 * cost + 10;
}

// Why a look tells nothing of the library, its cause another's; "" where
// it does. a_sure is set where the cause is shown: another's process that
// holds one of the namespaces when looked at after, a look held up (off a
// processor most of the time, and waiting for one, as the kernel counts
// it, most of that time), or, for a thread's own table, one whose time
// the host's processes' first threads took. A look is looked at again
// only while its thread was off a processor most of the time or, for a
// thread's own table, it was cut reading first threads; one that worked
// past its time otherwise is judged at once.
std::string setAside(const Look& a_look, const KeptNamespaces& a_kept, bool a_inAThread, bool& a_sure)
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
    const bool unnamed = a_look.named.ours < a_look.found.size() && a_look.cut;
    if (unnamed && off) {
        a_sure = a_look.times.heldUp();
        return "cut short in " + a_look.times.text() + " (" + a_look.cutShort + ")";
    }
    size_t read = 0, of = 0;
    bool threads = false;
    if (unnamed && a_inAThread && firstThreadsRead(a_look.cutShort, read, of, threads)) {
        std::string said;
        const std::string table =
            "/proc/" + std::to_string(a_kept.pid()) + "/task/" + std::to_string(a_kept.thread()) + "/fd";
        a_sure = firstThreadsTookTheTime(a_look.cutShort, a_look.times, false, table, said);
        return said + " (" + a_look.cutShort + ")";
    }
    return "";
}

} // namespace

// K namespaces, each made in a user namespace of its own, held by
// descriptors of one process after N other descriptors, in its first
// thread's table or in a table of a second thread's own: the look-up reads
// that table once whatever K (it read it again for each namespace, K x N:
// 5.6 s at K=50, N=19,000). It names the keeper of each within the time it
// is given (950 ms, checked here with a margin for a loaded host): the
// keeper's table is read first, its user's processes first, and a thread's
// own after every process's first thread. Another's pass over the host's
// namespaces, or a look the host held up (its thread off a processor most
// of the time), or a look at a thread's own table cut short reading the
// host's processes' first threads (a host of thousands of processes)
// leave a case unjudged: it is looked at again for up to 15 s (the looks
// again of all cases within a minute), and skipped naming the cause where
// that stays; where the last look's cause is not shown to be another's (a
// process holding the namespaces, a thread waiting for a processor most of
// the time it was off one, first threads that cost the test a quarter of
// the look's processor time or more to read again), the case fails;
// another's process named that held none of them is borne out only by a
// look again that names keepers. A case judged names every keeper. The
// test's own process or another of its uid named, or a look cut before its
// time, fails at once.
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
    };
    const Case cases[] = {
        {5, 10, Held::ByAProcess},      {5, 10, Held::ByAThread},
        {50, 19000, Held::ByAProcess},  {50, 19000, Held::ByAThread},
        {200, 19000, Held::ByAProcess}, {200, 19000, Held::ByAThread},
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
                break;  // judged: a look cut before its time, our own process or uid named
            sure = false;  // the last look's cause alone
            aside = setAside(look, kept, c.held == Held::ByAThread, sure);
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
        EXPECT_EQ(look.named.ours, look.found.size()) << look.cutShort << " in " << look.times.text();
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
// fails; so it does where every look was cut short before it named any and
// the last ran on a processor most of its time, unless cut reading first
// threads that cost the test a quarter of its processor time or more to
// read again (one off a processor most of its time, held up or waiting in
// the kernel on a host of thousands of processes, is counted as not
// reached). A process
// seen in one of the namespaces (a pass joins each a moment) is looked at
// again, and fails where every look for 15 s saw one. The test's own
// process named, a process of its uid outside the keeper's group (an idle
// one), or a look cut before its time, fails at once. The counts of each
// are printed.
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
        std::string noneNamed;  // why the last look, cut short, named none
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
                // A pass over the host's namespaces joins each with a thread
                // of its own for a moment: another's process seen in one is
                // looked at again, until a look sees none; the test's own,
                // or one of its uid, fails at once.
                std::string inOne;
                for (const MountHolder& holder : in) {
                    uid_t uid = holder.uid;
                    uidOf(holder.pid, uid);
                    if (holder.pid != 0 && (ofOurs(holder.pid) || uid == ownTestUid()))
                        ADD_FAILURE() << "a process in a namespace no process is in: " << aboutProcess(holder.pid);
                    else if (holder.pid != 0 && inOne.empty())
                        inOne = aboutProcess(holder.pid);
                }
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
                const bool cutNone = lookup.cut() && namedNow.ours == 0 && namedNow.anothers.empty();
                const bool unjudged = !notShown.empty() || cutNone || !inOne.empty();
                if (!inItsTime || namedNow.wrong || !unjudged || steady_clock::now() >= until) {
                    if (!inOne.empty())
                        ADD_FAILURE() << "every look for 15 s saw a process in a namespace no process is in, the "
                                         "last: "
                                      << inOne;
                    // Every look for 15 s cut short before it named any:
                    // shown the host's where the last was off a processor
                    // most of its time (held up, or waiting in the kernel on
                    // a host of thousands of processes), or its time taken
                    // by the host's processes' first threads.
                    std::string said;
                    const bool noneInTime =
                        inItsTime && !namedNow.wrong && notShown.empty() && inOne.empty() && cutNone;
                    const bool off = noneInTime && 2 * times.busy() < times.took();
                    const bool hostsTime =
                        noneInTime && !off && firstThreadsTookTheTime(lookup.cutShort(), times, true, "", said);
                    noneNamed = off ? (times.heldUp() ? "held up, " : "off a processor most of it, ") + times.text()
                                : hostsTime ? said
                                            : "";
                    if (noneInTime && !off && !hostsTime)
                        ADD_FAILURE() << "no look for 15 s named a keeper, each cut short, the last on a processor "
                                         "most of its time and its time not taken by the host's processes: "
                                      << (said.empty() ? times.text() : said) << " (" << lookup.cutShort() << ")";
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
                    "looked again %d times%s\n",
                    heldText(held), sought, named, anothers, (others.empty() ? others : others + ")").c_str(), cut,
                    sought - named - anothers - cut, again,
                    (noneNamed.empty() ? "" : "; the last look named none: " + noneNamed).c_str());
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
