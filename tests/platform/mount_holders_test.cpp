// The holders' look-up on a /proc a test sets (FakeProcessMounts): what it
// reads to name what keeps a mount namespace no process is in.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeProcessMounts.h"
#include "platform/mounts/MountHolders.h"

namespace {

constexpr uid_t kNobody = 65534;

// The namespace of a_number's name, "mnt:[<a_number>]".
std::string spaceName(uint64_t a_number) { return "mnt:[" + std::to_string(a_number) + "]"; }

// That nobody's a_kept is found kept by process a_keeper, or where that is
// 0, that the time given ran out.
void expectKeptByOrTimeRanOut(HolderLookup& a_lookup, const std::string& a_kept, pid_t a_keeper)
{
    const std::vector<Keeper> found = a_lookup.keepersOf({{a_kept, 0, kNobody}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, a_keeper);
    EXPECT_EQ(found[0].untold, "");
    EXPECT_EQ(a_lookup.cut(), a_keeper == 0);
    if (a_keeper == 0) {
        EXPECT_EQ(a_lookup.cutAfter().rfind("the time given ran out after ", 0), 0u) << a_lookup.cutAfter();
    }
}

// A descriptor table: 20 pipes, then a_last.
std::vector<std::string> afterPipes(const std::string& a_last)
{
    std::vector<std::string> table;
    for (int fd = 0; fd < 20; ++fd)
        table.push_back("pipe:[" + std::to_string(7000 + fd) + "]");
    table.push_back(a_last);
    return table;
}

} // namespace

// One process holds K of the namespaces sought after N other descriptors,
// in its first thread's table or in a table of a second thread's own: that
// table is walked once whatever K, each of the K descriptors then read
// alone by its number (its id; where the kernel gives none, its link again),
// and the process's owner read once. Before, each namespace found in the
// table walked the whole table again (where no id is given, twice): K x N.
TEST(HolderLookup, ATableIsWalkedOnceWhateverTheNamespacesItHolds)
{
    struct Case {
        int spaces;
        int others;
        bool ids;      // the kernel gives ids
        bool ownTable; // a second thread's own table holds them, the first's none
    };
    std::vector<Case> cases;
    for (int spaces : {1, 50, 200})
        for (int others : {10, 2000})
            for (bool ids : {true, false})
                for (bool ownTable : {false, true})
                    cases.push_back({spaces, others, ids, ownTable});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.spaces) + " namespaces after " + std::to_string(c.others) + " descriptors, " +
                     (c.ids ? "ids given" : "no ids") + (c.ownTable ? ", in a thread's own table" : ""));
        FakeClock clock;
        FakeProcessMounts proc;
        FakeProcessMounts::Process& keeper = proc.running[91];
        keeper.space = proc.ownSpace;
        keeper.uid = kNobody;
        std::vector<std::string> table;
        for (int fd = 0; fd < c.others; ++fd)
            table.push_back("pipe:[" + std::to_string(7000 + fd) + "]");
        std::vector<SoughtSpace> sought;
        for (int space = 0; space < c.spaces; ++space) {
            const std::string name = spaceName(4026533000 + space);
            table.push_back(name);
            // The kernel's id of each, as /proc shows it.
            const uint64_t id = c.ids ? 5000 + static_cast<uint64_t>(space) : 0;
            if (c.ids)
                proc.givenAgain[name] = id;
            sought.push_back({name, id, kNobody});
        }
        if (!c.ids)
            proc.idRefused = ENOTTY;
        if (c.ownTable) {
            proc.descriptors[91] = {};
            keeper.threads[92] = {keeper.space, "", true, table};
        } else {
            proc.descriptors[91] = table;
        }
        HolderLookup lookup(proc);
        const std::vector<Keeper> found = lookup.keepersOf(sought);
        ASSERT_EQ(found.size(), sought.size());
        for (const Keeper& kept : found) {
            EXPECT_EQ(kept.pid, 91);
            EXPECT_EQ(kept.uid, kNobody);
            EXPECT_EQ(kept.untold, "");
        }
        EXPECT_FALSE(lookup.cut());
        EXPECT_EQ(proc.descriptorsRead, c.others + c.spaces);
        EXPECT_EQ(proc.descriptorsReadAlone, c.spaces * (c.ids ? 1 : 2));
        EXPECT_EQ(proc.descriptorLists + proc.threadDescriptorLists, c.ownTable ? 2 : 1);
        EXPECT_EQ(proc.ownerReads, 1);
    }
}

// A table may hold thousands of descriptors of one number, here of a
// namespace the number was given to after the one sought ended: the time
// given and a stop are looked at before each is read alone, as between the
// descriptors of the walk, and past them the look says so, never that none
// was found. Its process's owner is read once. Each read alone takes a
// millisecond of the clock here.
TEST(HolderLookup, DescriptorsOfOneNumberAreReadAloneOnlyInTheTimeGiven)
{
    struct Case {
        const char* name;
        int stopAfter;  // -1: no stop
        const char* cutAfter;
    };
    // The walk asks 19,000 times, the reads alone once each.
    const Case cases[] = {
        {"the time given", -1, "the time given ran out after 0 of 1 processes"},
        {"a stop", 19100, "a signal ended the lookup after 0 of 1 processes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoppingClock clock(c.stopAfter);
        FakeProcessMounts proc;
        const std::string name = spaceName(4026532777);
        proc.running[91].space = proc.ownSpace;
        proc.running[91].uid = kNobody;
        proc.descriptors[91] = std::vector<std::string>(19000, name);
        proc.givenAgain[name] = 6000;  // the sought one's is 4097
        proc.readingADescriptorAlone = [&] { clock.advance(std::chrono::milliseconds(1)); };
        HolderLookup lookup(proc);
        const std::vector<Keeper> found = lookup.keepersOf({{name, 4097, kNobody}});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].pid, 0);
        EXPECT_TRUE(lookup.cut());
        EXPECT_EQ(lookup.cutAfter(), c.cutAfter);
        EXPECT_EQ(proc.descriptorsRead, 19000);
        EXPECT_GE(proc.descriptorsReadAlone, 1);
        EXPECT_LE(proc.descriptorsReadAlone, c.stopAfter < 0 ? 951 : 101);
        EXPECT_EQ(proc.ownerReads, 1);
    }
}

// A holder that hands its descriptor on as the look reads it: a process
// that forks its successor (which inherits the descriptor) and exits, or a
// thread with a table of its own that makes a new one (which copies it) and
// ends. The look listed /proc, and each process's threads, once: the holder
// ended by the time it was read, its successor was never listed, and none
// was found. Where something it read had ended, it lists /proc and those
// threads again and reads what it did not read before: the successor is
// named, at the end of a chain of several too. Where the churn never stops,
// the time given runs out, and the look says so. Process 91 of nobody holds
// the descriptor first, after 20 others; each thread here is of process 91.
TEST(HolderLookup, AHolderThatHandsItsDescriptorOnIsFoundInTheNextListing)
{
    enum By { Processes, Threads };
    struct Case {
        const char* name;
        By by;
        int successors;  // -1: without end, each taking 5 ms of the clock
        pid_t keeper;    // 0: none, the time run out
        int listings;    // of /proc, at most
    };
    const Case cases[] = {
        {"a process, then its child", Processes, 1, 200, 2},
        {"a chain of five processes", Processes, 5, 204, 6},
        {"a thread, then the one it made", Threads, 1, 91, 2},
        {"a chain of five threads", Threads, 5, 91, 6},
        {"processes without end", Processes, -1, 0, 200},
        {"threads without end", Threads, -1, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeProcessMounts proc;
        const std::string kept = spaceName(4026532777);
        std::vector<std::string> table = afterPipes(kept);
        FakeProcessMounts::Process& first = proc.running[91];
        first.space = proc.ownSpace;
        first.uid = kNobody;
        // Each ends as it is read, but the last of a chain.
        if (c.by == Processes) {
            proc.descriptors[91] = table;
            first.endsAfter = 0;
        } else {
            proc.descriptors[91] = {"pipe:[1]"};
            first.threads[300] = {first.space, "", true, table, 0};
        }
        proc.chainSuccessors(c.by == Threads, c.successors, [&] { clock.advance(std::chrono::milliseconds(5)); });
        HolderLookup lookup(proc);
        expectKeptByOrTimeRanOut(lookup, kept, c.keeper);
        EXPECT_LE(proc.procListings, c.listings);
    }
}

// A namespace's table may hold 100,000 mounts of other namespaces' files
// (any user may bind them), or of file systems whose source reads so: each
// such line is parsed, and the clock is looked at every 64 of them, as it
// is between the reads of the table. Here each look at the clock once the
// table is read takes a millisecond, and the keeper's line comes last: the
// look stops at its time and says so. Before, it parsed them all asking no
// clock, and named the keeper past its time.
TEST(HolderLookup, ATablesLinesAreReadThroughOnlyInTheTimeGiven)
{
    class TickingClock : public FakeClock {
    public:
        std::chrono::steady_clock::time_point now() override
        {
            if (ticking)
                advance(std::chrono::milliseconds(1));
            return FakeClock::now();
        }
        bool ticking = false;
    };
    TickingClock clock;
    FakeProcessMounts proc;
    const std::string kept = spaceName(4026532777);
    std::string table;
    for (int mount = 0; mount < 100000; ++mount)
        table += std::to_string(100 + mount) + " 1 0:4 " + spaceName(4026533000 + mount % 50) + " /n/" +
                 std::to_string(mount) + " rw - nsfs nsfs rw\n";
    table += "100100 1 0:4 " + kept + " /kept rw - nsfs nsfs rw\n";
    FakeProcessMounts::Process& process = proc.running[91];
    process.space = spaceName(4026532100);
    process.uid = kNobody;
    process.table = table;
    const size_t pieces = (table.size() + FakeProcessMounts::kTableRead - 1) / FakeProcessMounts::kTableRead;
    size_t read = 0;
    proc.readingATable = [&](pid_t) { clock.ticking = ++read >= pieces; };
    HolderLookup lookup(proc);
    const std::vector<Keeper> found = lookup.keepersOf({{kept, 0, kNobody}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, 0);
    EXPECT_TRUE(lookup.cut());
    EXPECT_EQ(lookup.cutAfter(), "the time given ran out after 0 of 1 processes");
    EXPECT_LT(clock.now() - std::chrono::steady_clock::time_point(), std::chrono::milliseconds(1100));
}

// A holder moves its descriptor to another number of its own table (dup,
// then close) after the walk found it and before it is read alone: the
// look passed over it as ended, read no process it had read before, and
// said none was found, the holder running all along. The table is walked
// again: the holder is named; where it moves on every read, the time given
// runs out and the look says so. The descriptor moves between numbers 20
// and 21 of process 91's table (or of its thread 92's own).
TEST(HolderLookup, ADescriptorMovedInItsTableDuringTheLookIsFoundOrTheTimeSaidToHaveRunOut)
{
    struct Case {
        const char* name;
        bool ownTable;
        int moves;     // -1: on every read alone, each taking 5 ms of the clock
        pid_t keeper;  // 0: none, the time run out
    };
    const Case cases[] = {
        {"moved once", false, 1, 91},
        {"moved once in a thread's own table", true, 1, 91},
        {"moved twice", false, 2, 91},
        {"moved on every read", false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeProcessMounts proc;
        const std::string kept = spaceName(4026532777);
        std::vector<std::string> table = afterPipes(kept);
        table.push_back("anon_inode:[eventfd]");
        FakeProcessMounts::Process& keeper = proc.running[91];
        keeper.space = proc.ownSpace;
        keeper.uid = kNobody;
        std::vector<std::string>* held = &proc.descriptors[91];
        if (c.ownTable) {
            *held = {};
            keeper.threads[92] = {keeper.space, "", true, table};
            held = &keeper.threads[92].descriptors;
        } else {
            *held = table;
        }
        int moved = 0;
        proc.readingADescriptorAlone = [&] {
            if (c.moves >= 0 && moved >= c.moves)
                return;
            ++moved;
            std::swap((*held)[20], (*held)[21]);
            if (c.moves < 0)
                clock.advance(std::chrono::milliseconds(5));
        };
        HolderLookup lookup(proc);
        expectKeptByOrTimeRanOut(lookup, kept, c.keeper);
    }
}

// A process of the sought file's namespace whose table is read first
// leaves that namespace or ends around the read: a thread that joins one
// namespace after another (a pass over the host's namespaces reads their
// tables so) is in it as its link is read and in another by the time its
// table is, or it moves or ends once its table shows the file and before
// it is named. Its namespace does not count as read: process 60, of the
// same namespace and read next, is named. Before, the namespace counted as
// read and none was named.
TEST(HolderLookup, ATableWhoseProcessLeftAsItWasReadLeavesItsNamespaceToTheNext)
{
    enum class Left { BeforeItsTable, BeforeItWasNamed, Ended };
    const std::pair<Left, const char*> cases[] = {
        {Left::BeforeItsTable, "it moved before its table was read"},
        {Left::BeforeItWasNamed, "it moved once its table was read"},
        {Left::Ended, "it ended once its table was read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        FakeClock clock;
        FakeProcessMounts proc;
        const std::string kept = spaceName(4026532777);
        const std::string within = spaceName(4026532300);
        const std::string elsewhere = spaceName(4026532400);
        const std::string table =
            "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n31 30 0:4 " + kept + " /kept rw - nsfs nsfs rw\n";
        for (pid_t pid : {50, 60}) {
            FakeProcessMounts::Process& process = proc.running[pid];
            process.space = within;
            process.uid = kNobody;
            process.table = table;
        }
        if (c.first == Left::BeforeItsTable) {
            proc.running[50].movedTo = elsewhere;
            proc.running[50].movedTable = "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        } else if (c.first == Left::Ended) {
            proc.ownerRefusedTo[50] = ESRCH;
        } else {
            // Its owner is read just before it is named.
            proc.readingALink = [&proc, elsewhere](pid_t a_pid, pid_t) {
                if (a_pid == 50 && proc.ownerReads > 0)
                    proc.running[50].space = elsewhere;
            };
        }
        HolderLookup lookup(proc);
        const std::vector<Keeper> found = lookup.keepersOf({{kept, 0, kNobody}});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].pid, 60);
        EXPECT_EQ(found[0].at, "/kept");
        EXPECT_EQ(found[0].untold, "");
        EXPECT_FALSE(lookup.cut());
    }
}
