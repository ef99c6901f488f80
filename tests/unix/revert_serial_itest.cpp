// Revert tests on the real host that run alone: one makes what every other
// revert on the host would refuse, the other a revert that must go ahead
// beside the kinds of namespace the host's own processes keep.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AnotherUsersNamespace.h"
#include "KXSnapOSUtilUNIX.h"
#include "LoopHost.h"
#include "OwnUid.h"
#include "RevertOnHost.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

using namespace revert_on_host;

bool startsWith(const std::string& a_text, const std::string& a_start) { return a_text.rfind(a_start, 0) == 0; }

// A user pivots into a copy of a folder made before the namespace (the mount
// calls then find no root to list from), mounts a tmpfs on that root and
// moves onto it (a thread that joins the namespace sees that tmpfs alone):
// no road reads the namespace whole, so it may hold the job's file system,
// and the revert is refused before anything is unmounted. The log names
// every namespace left unread, this one among them as the tools show it
// (mnt:[<inode>]) beside its id, its process and what one reading saw of
// it; the refusal names the first in the kernel's list, which may be
// another's. Every other one named must be judged not the test's. By the
// join and by the mount calls first alike.
TEST(RevertOnHostAlone, AUsersCoveredOlderRootIsNotReadWholeAndNothingIsUnmounted)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "findmnt"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    if (!processMounts().listsSpaces())
        GTEST_SKIP() << "the kernel does not list the mount namespaces and count their mounts (Linux 6.12)";
    if (const std::string noUid = ownTestUidLacks(); !noUid.empty())
        GTEST_SKIP() << noUid;
    for (ProcessMounts::Road road : wholeReadingRoads()) {
        SCOPED_TRACE(static_cast<int>(road));
        LoopHost host;
        std::string error;
        MountedExt4 mounted;
        const uid_t user = ownTestUid();
        ASSERT_TRUE(mountNewExt4(host, mounted, &error)) << error;
        ASSERT_TRUE(writeFile(mounted.dir + "/kept.txt", "live\n"));
        for (const char* folder : {"/at", "/old"}) {
            ASSERT_EQ(::mkdir((mounted.dir + folder).c_str(), 0755), 0);
            ASSERT_EQ(::chown((mounted.dir + folder).c_str(), user, user), 0);
        }
        const pid_t holder = host.holdAsUserOnACoveredOlderRoot(user, user, mounted.dir);
        if (holder < 0)
            GTEST_SKIP() << "a user may not make a user namespace and pivot in it here";
        // Held until it is judged: then let go, as it holds the job's file
        // system, which the release detaches.
        auto ours = std::make_unique<OwnNamespaces>();
        ASSERT_TRUE(ours->addUnread(holder)) << ours->missed();
        const NamedSpace space = namedSpaceOf(holder);

        ScopedNamespaceRoad use(road);
        RevertSetting setting(host);
        KXSnapOSUtilUNIX util;
        SMVolSnapInfo job = plainJob(50, mounted.dir, mounted.device, host.folder() + "/snapshot.img");
        const MountsSeen before;
        const std::string said = refusedBeforeAnyUnmount(util, job, host, mounted);
        const std::vector<std::string> lines = setting.log.texts();
        const NamespaceDisturbance disturbed = judgeDisturbance(lines, *ours, &before);
        ours.reset();
        EXPECT_EQ(disturbed.failure, "");
        // Its own namespace does not change: the pass waits only for
        // another's.
        if (disturbed.named.size() == disturbed.meant.size()) {
            EXPECT_EQ(sleepsText(setting.clock.sleeps()), "");
        }
        ASSERT_EQ(disturbed.meant.size(), 1u);
        EXPECT_EQ(disturbed.meant.front().text(), space.text());
        const std::string seen =
            ", process " + std::to_string(holder) + ", uid " + std::to_string(user) + "), which could not be read whole: 1 of ";
        const std::string own =
            "Mount namespace not read whole: " + space.name + " (id " + std::to_string(space.id) + seen;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& a_line) { return startsWith(a_line, own); }))
            << own;
        const std::string refused = "UnMount failed for '" + mounted.dir + "', error=" + mounted.device +
                                    " may be mounted in mount namespace ";
        EXPECT_TRUE(std::any_of(disturbed.named.begin(), disturbed.named.end(), [&](const NamedSpace& a_space) {
            return startsWith(said, refused + a_space.name + " (id " + std::to_string(a_space.id) + ", ");
        })) << said;
        if (startsWith(said, refused + space.name + " (id ")) {
            EXPECT_NE(said.find(seen), std::string::npos) << said;
        }

        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
}

// The host's /proc and kernel as far as they concern a_pids (this process
// among them) and the mount namespaces those are in: the kernel's list
// passes over every other. Notes the namespaces a pass reads.
class OnlyTheseNamespaces : public ProcessMounts {
public:
    explicit OnlyTheseNamespaces(const std::vector<pid_t>& a_pids)
        : m_host(hostProcessMounts()), m_pids(a_pids.begin(), a_pids.end())
    {
        for (pid_t pid : a_pids) {
            std::string space;
            if (m_host.mountNamespace(pid == ::getpid() ? 0 : pid, 0, space) == 0)
                m_spaces.insert(space);
        }
    }
    std::set<std::string> read() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_read;
    }

    bool processes(std::vector<pid_t>& a_pids) override
    {
        std::vector<pid_t> all;
        if (!m_host.processes(all))
            return false;
        for (pid_t pid : all)
            if (m_pids.count(pid))
                a_pids.push_back(pid);
        return true;
    }
    int nextSpace(const OpenSpace& a_from, bool a_previous, OpenSpace& a_next) override
    {
        OpenSpace passed;  // held until the one after it is open
        for (const OpenSpace* from = &a_from;; from = &passed) {
            OpenSpace next;
            const int error = m_host.nextSpace(*from, a_previous, next);
            m_host.closeSpace(passed);
            if (error != 0)
                return error;
            if (m_spaces.count(next.name)) {
                a_next = next;
                return 0;
            }
            passed = next;
        }
    }
    void readJoined(const std::vector<const OpenSpace*>& a_spaces, std::vector<JoinedTable>& a_tables,
                    JoinedText& a_text) override
    {
        for (const OpenSpace* space : a_spaces)
            noteRead(space->name);
        m_host.readJoined(a_spaces, a_tables, a_text);
    }
    int listMounts(const OpenSpace& a_space, uint64_t a_below, std::vector<uint64_t>& a_ids) override
    {
        noteRead(a_space.name);
        return m_host.listMounts(a_space, a_below, a_ids);
    }

    int threads(pid_t a_pid, std::vector<pid_t>& a_tids) override { return m_host.threads(a_pid, a_tids); }
    int mountNamespace(pid_t a_pid, pid_t a_tid, std::string& a_namespace) override
    {
        return m_host.mountNamespace(a_pid, a_tid, a_namespace);
    }
    int mountInfo(pid_t a_pid, pid_t a_tid, std::string& a_text) override
    {
        return m_host.mountInfo(a_pid, a_tid, a_text);
    }
    int readMountInfo(pid_t a_pid, pid_t a_tid, JoinedText& a_text, JoinedTable& a_table,
                      const std::function<bool()>& a_goOn) override
    {
        return m_host.readMountInfo(a_pid, a_tid, a_text, a_table, a_goOn);
    }
    int mountNamespaceId(pid_t a_pid, pid_t a_tid, uint64_t& a_id) override
    {
        return m_host.mountNamespaceId(a_pid, a_tid, a_id);
    }
    int owner(pid_t a_pid, uid_t& a_uid) override { return m_host.owner(a_pid, a_uid); }
    int processUser(pid_t a_pid, uid_t& a_uid) override { return m_host.processUser(a_pid, a_uid); }
    Road road() override { return m_host.road(); }
    bool offers(Road a_road) override { return m_host.offers(a_road); }
    bool listsSpaces() override { return m_host.listsSpaces(); }
    int countMounts(const OpenSpace& a_space, size_t& a_count) override
    {
        return m_host.countMounts(a_space, a_count);
    }
    int spaceOwner(const OpenSpace& a_space, uid_t& a_uid) override { return m_host.spaceOwner(a_space, a_uid); }
    int openSpace(pid_t a_pid, pid_t a_tid, OpenSpace& a_space) override
    {
        return m_host.openSpace(a_pid, a_tid, a_space);
    }
    void closeSpace(OpenSpace& a_space) override { m_host.closeSpace(a_space); }
    int holdSpare(int& a_spare) override { return m_host.holdSpare(a_spare); }
    void letGoSpare(int a_spare) override { m_host.letGoSpare(a_spare); }
    int lastMount(const OpenSpace& a_space, uint64_t& a_id) override { return m_host.lastMount(a_space, a_id); }
    int statMount(const OpenSpace& a_space, uint64_t a_id, bool a_details, MountFacts& a_facts) override
    {
        return m_host.statMount(a_space, a_id, a_details, a_facts);
    }
    int spaceDescriptors(pid_t a_pid, pid_t a_tid, std::vector<SpaceDescriptor>& a_found,
                         const std::function<bool()>& a_goOn) override
    {
        return m_host.spaceDescriptors(a_pid, a_tid, a_found, a_goOn);
    }
    int descriptorSpaceId(pid_t a_pid, pid_t a_tid, const SpaceDescriptor& a_held, uint64_t& a_id) override
    {
        return m_host.descriptorSpaceId(a_pid, a_tid, a_held, a_id);
    }
    int descriptorLink(pid_t a_pid, pid_t a_tid, int a_fd, std::string& a_name) override
    {
        return m_host.descriptorLink(a_pid, a_tid, a_fd, a_name);
    }
    int sameDescriptors(pid_t a_pid, pid_t a_tid, pid_t a_other, bool& a_same) override
    {
        return m_host.sameDescriptors(a_pid, a_tid, a_other, a_same);
    }
    int sameFileSystem(pid_t a_pid, pid_t a_tid, pid_t a_other, bool& a_same) override
    {
        return m_host.sameFileSystem(a_pid, a_tid, a_other, a_same);
    }
    std::string unlistedBecause() override { return m_host.unlistedBecause(); }
    void endPass() override { m_host.endPass(); }

private:
    void noteRead(const std::string& a_name)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_read.insert(a_name);
    }

    ProcessMounts& m_host;
    const std::set<pid_t> m_pids;
    std::set<std::string> m_spaces;
    mutable std::mutex m_lock;
    std::set<std::string> m_read;
};

// A process of root's in a mount namespace of its own (a copy of the
// test's, all of it private) that the test's look takes for another
// program's, as a service's is: its parent, which made it, has ended. It
// ends once the test closes its end of a pipe, however the test ends, and
// the object waits for that. pid() is -1 where it could not be made.
class AnotherProgramsNamespace {
public:
    AnotherProgramsNamespace()
    {
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        const pid_t parent = ::fork();
        if (parent == 0) {
            // Only async-signal-safe calls here. Nothing of the test's kept
            // open (a loop device would stay busy) but the two pipes' ends.
            ::close(ready[0]);
            ::close(hold[1]);
            if (::fork() != 0)
                ::_exit(0);
            const int low = std::min(ready[1], hold[0]), high = std::max(ready[1], hold[0]);
            if (low > 3)
                ::close_range(3, static_cast<unsigned>(low) - 1, 0);
            if (high > low + 1)
                ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
            ::close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
            const pid_t self = ::unshare(CLONE_NEWNS) == 0 &&
                                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                                   ? ::getpid()
                                   : -1;
            if (::write(ready[1], &self, sizeof(self)) != static_cast<ssize_t>(sizeof(self)) || self < 0)
                ::_exit(1);
            char byte;
            while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        if (parent > 0)
            while (::waitpid(parent, nullptr, 0) < 0 && errno == EINTR) {
            }
        pid_t made = -1;
        if (parent > 0 && ::read(ready[0], &made, sizeof(made)) == static_cast<ssize_t>(sizeof(made)) && made > 0) {
            m_pid = made;
            m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, made, 0));
        }
        ::close(ready[0]);
    }
    ~AnotherProgramsNamespace()
    {
        if (m_hold >= 0)
            ::close(m_hold);
        if (m_pidfd >= 0) {
            pollfd gone{m_pidfd, POLLIN, 0};
            while (::poll(&gone, 1, 10000) < 0 && errno == EINTR) {
            }
            ::close(m_pidfd);
        }
    }
    AnotherProgramsNamespace(const AnotherProgramsNamespace&) = delete;
    AnotherProgramsNamespace& operator=(const AnotherProgramsNamespace&) = delete;
    pid_t pid() const { return m_pidfd >= 0 ? m_pid : -1; }

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_hold = -1;
};

// The namespaces the host's ordinary processes are in: one a process of
// root's is in, and a user's own (unshare -U -m) that the user's process
// is in, both made before the job's file system was mounted. Each is read
// whole, by the join and by the mount calls alike, and the revert goes
// ahead; the look that lets a revert test skip takes neither for another's
// while the test holds them as its own; were the user's not the test's, it
// would be another user's, its process in it, and root's steady one would
// still be judged the test's to fail. The pass is shown only this test's
// namespaces and its children's, so another user's namespace that no road
// reads whole cannot refuse this revert, nor one whose mounts change make
// it wait: the test never skips for one. And a steady namespace of
// another program's process that the test reads whole is not another
// program's excuse to the look: a pass that left one unread, or waited on
// it, would fail.
TEST(RevertOnHostAlone, OrdinaryNamespacesAreReadWholeAndTheRevertGoesAhead)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "findmnt", "unshare", "sleep"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    // Made before any of the test's mounts, so that it holds none of them.
    const AnotherProgramsNamespace anothers;
    ASSERT_GT(anothers.pid(), 0) << "no process of root's could be made in a namespace of its own";
    for (ProcessMounts::Road road : wholeReadingRoads()) {
        SCOPED_TRACE(static_cast<int>(road));
        LoopHost host;
        std::string error;
        // nobody, not a uid of the test's own: the look is to judge it
        // another user's. The pass is shown none of nobody's other processes.
        const uid_t nobody = 65534;
        const pid_t roots = host.holdInNewNamespace(true);
        ASSERT_GT(roots, 0);
        const pid_t users = host.holdAsUserInNewNamespace(nobody, nobody);
        if (users < 0)
            GTEST_SKIP() << "the user nobody may not make a user namespace here (unshare -U -m failed)";
        const NamedSpace rootsSpace = namedSpaceOf(roots), usersSpace = namedSpaceOf(users);
        auto ours = std::make_unique<OwnNamespaces>(std::initializer_list<pid_t>{roots, users});
        ASSERT_EQ(ours->missed(), "");
        MountedExt4 mounted;
        ASSERT_TRUE(mountNewExt4(host, mounted, &error)) << error;
        ASSERT_TRUE(writeFile(mounted.dir + "/kept.txt", "live\n"));

        ScopedNamespaceRoad use(road);
        OnlyTheseNamespaces shown({::getpid(), roots, users});
        ScopedProcessMounts show(shown);
        RevertSetting setting(host);
        KXSnapOSUtilUNIX util;
        SMVolSnapInfo job = plainJob(51, mounted.dir, mounted.device, host.folder() + "/snapshot.img");
        EXPECT_TRUE(util.prepareRevert(job)) << job.getErrorString();
        // Its namespaces are steady: the pass waits for none of them.
        for (const std::string& line : setting.log.texts())
            EXPECT_EQ(line.find(" for mount namespaces whose mounts changed while they were read"), std::string::npos)
                << line;
        EXPECT_FALSE(findmntShows(host, mounted.dir));
        const std::set<std::string> read = shown.read();
        for (const NamedSpace& space : {rootsSpace, usersSpace}) {
            EXPECT_EQ(read.count(space.name), 1u) << space.text();
            EXPECT_EQ(lookAtNamespace(space, SIZE_MAX, *ours).notOurs, "") << space.text();
        }
        ours.reset();
        if (shown.listsSpaces()) {
            const OwnNamespaces threadsAlone;
            EXPECT_EQ(lookAtNamespace(usersSpace, SIZE_MAX, threadsAlone).notOurs,
                      "another user's " + usersSpace.name + " (id " + std::to_string(usersSpace.id) +
                          ", uid 65534, process " + std::to_string(users) + " in it)");
            EXPECT_EQ(lookAtNamespace(rootsSpace, SIZE_MAX, threadsAlone).notOurs, "");
            EXPECT_FALSE(thisTestsProcess(anothers.pid()));
            const MountsSeen seen;
            const SpaceLook look = lookAtNamespace(namedSpaceOf(anothers.pid()), SIZE_MAX, threadsAlone, &seen);
            EXPECT_EQ(look.notOurs, "");
            EXPECT_NE(look.found.find("another program's (uid 0, process " + std::to_string(anothers.pid()) +
                                      " in it), but "),
                      std::string::npos)
                << look.found;
            EXPECT_NE(look.found.find(", and read whole by this test ("), std::string::npos) << look.found;
        }

        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
}

} // namespace
