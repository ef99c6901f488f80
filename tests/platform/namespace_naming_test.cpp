// How the pass over the kernel's list of mount namespaces names what it
// could not read whole or had to wait for: by the kernel's id, as a
// namespace's number (mnt:[<inode>]) goes to the next one made once it has
// ended.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeProcessMounts.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

std::string line(int a_id, int a_parent, const std::string& a_device, const std::string& a_mountPoint,
                 const std::string& a_optional = "")
{
    return std::to_string(a_id) + " " + std::to_string(a_parent) + " " + a_device + " / " + a_mountPoint +
           " rw,relatime" + (a_optional.empty() ? "" : " " + a_optional) + " - ext4 /dev/x rw\n";
}

// Our job's file system at /data, about to be unmounted.
struct Pass {
    std::map<dev_t, MountHolder> held;
    std::vector<UnreadSpace> unread;
    std::vector<std::string> notes;
};

Pass passFor(FakeProcessMounts& a_proc)
{
    a_proc.kernelLists = true;
    a_proc.ownTable = line(20, 1, "254:0", "/", "shared:1") + line(21, 20, "8:32", "/data", "shared:7");
    Pass pass;
    std::string why;
    EXPECT_TRUE(mountsHeldElsewhere(parseMountInfo(a_proc.ownTable), {21}, {makedev(8, 32)}, pass.held, pass.unread,
                                    pass.notes, why))
        << why;
    return pass;
}

// A user's namespace that no road reads whole (a cover on its "/" hides the
// rest from the join, the mount calls list nothing), with a process in it
// or kept by another's descriptor. Where its number has gone to another
// namespace by the time /proc is looked through (it ended meanwhile), what
// /proc shows under that number is the other's: neither its process nor a
// descriptor of it is named. Under the same id, they are.
TEST(NamespaceNaming, WhatHoldsANamespaceLeftUnreadIsFoundByItsId)
{
    const std::string kept = "mnt:[4026532777]";
    struct Case {
        const char* name;
        bool process;     // process 4242 is in it; else process 91 holds a descriptor of it
        bool givenAgain;  // its number is another namespace's once /proc is read
        pid_t holder;     // named in it, or keeping it (0: none)
        int idRefused;    // what the look-ups of an id answer instead (0: the id)
    };
    const Case cases[] = {
        {"its process", true, false, 4242, 0},
        {"a process under its number, in another namespace", true, true, 0, 0},
        {"a descriptor of it", false, false, 91, 0},
        {"a descriptor under its number, of another namespace", false, true, 0, 0},
        // Known by the name alone only where the kernel gives no id at all.
        {"its process, the kernel giving no id", true, false, 4242, ENOTTY},
        {"a descriptor of it, the kernel giving no id", false, false, 91, ENOTTY},
        {"a process under its number, no descriptor left to look at its id", true, true, 0, EMFILE},
        {"a descriptor under its number, no descriptor left to look at its id", false, true, 0, EMFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeProcessMounts proc;
        proc.roadTaken = ProcessMounts::Road::Join;
        proc.wholeTables[kept] = line(60, 1, "254:0", "/") + line(61, 60, "0:61", "/");
        proc.joinedTables[kept] = line(61, 60, "0:61", "/");
        proc.callsRefusedIn[kept] = ENOENT;
        proc.spaceOwners[kept] = 65534;
        if (c.process) {
            proc.running[4242].space = kept;
            proc.running[4242].uid = 65534;
        } else {
            proc.withoutProcess = {kept};
            proc.running[91].space = proc.ownSpace;
            proc.running[91].uid = 1001;
            proc.descriptors[91] = {kept};
        }
        if (c.givenAgain)
            proc.givenAgain[kept] = 7777;
        proc.idRefused = c.idRefused;
        const Pass pass = passFor(proc);
        ASSERT_EQ(pass.unread.size(), 1u);
        const UnreadSpace& unread = pass.unread.front();
        EXPECT_EQ(unread.name, kept);
        EXPECT_NE(unread.space, 0u);
        EXPECT_EQ(unread.seen, 1u);
        EXPECT_EQ(c.process ? unread.holder.pid : unread.holder.keeper, c.holder);
        EXPECT_EQ(c.process ? unread.holder.keeper : unread.holder.pid, 0);
    }
}

// A namespace whose mounts changed while it was read is read again after
// a pause; the line that names it gives its id beside its number, by which
// a test tells it from one made after it under the same number.
TEST(NamespaceNaming, ANamespaceReadAgainAfterAPauseIsNamedWithItsId)
{
    using std::chrono::milliseconds;
    const std::string other = "mnt:[4026532555]";
    FakeClock clock;
    FakeProcessMounts proc;
    proc.roadTaken = ProcessMounts::Road::Join;
    proc.running[4242].space = other;
    proc.running[4242].uid = 65534;
    proc.wholeTables[other] = line(40, 1, "254:0", "/") + line(41, 40, "0:61", "/");
    proc.changingFor[other] = milliseconds(100);
    const Pass pass = passFor(proc);
    EXPECT_TRUE(pass.unread.empty());
    std::vector<std::string> again;
    for (const std::string& note : pass.notes)
        if (note.find(" read again after a pause: ") != std::string::npos)
            again.push_back(note);
    OpenSpace opened;
    ASSERT_EQ(proc.openSpace(4242, 0, opened), 0);
    EXPECT_EQ(again, std::vector<std::string>{"Mount namespace " + other + " (id " + std::to_string(opened.id) +
                                              ") read again after a pause: its mounts changed while it was read"});
    proc.closeSpace(opened);
}

} // namespace
