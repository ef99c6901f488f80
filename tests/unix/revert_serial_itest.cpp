// Revert tests on the real host that make what every other revert on the
// host would refuse: they run alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KXSnapOSUtilUNIX.h"
#include "LoopHost.h"
#include "RevertOnHost.h"
#include "platform/mounts/MountNamespaces.h"

namespace {

using namespace revert_on_host;

bool startsWith(const std::string& a_text, const std::string& a_start) { return a_text.rfind(a_start, 0) == 0; }

// What a link reads; "" where it cannot be read.
std::string contentOfLink(const std::string& a_link)
{
    char text[256];
    const ssize_t size = ::readlink(a_link.c_str(), text, sizeof(text));
    return size > 0 ? std::string(text, static_cast<size_t>(size)) : "";
}

// A user pivots into a copy of a folder made before the namespace (the mount
// calls then find no root to list from), mounts a tmpfs on that root and
// moves onto it (a thread that joins the namespace sees that tmpfs alone):
// no road reads the namespace whole, so it may hold the job's file system,
// and the revert is refused before anything is unmounted, naming the
// namespace as the tools show it (mnt:[<inode>]) beside its id, its process
// and what one reading saw of it. By the join and by the mount calls first
// alike.
TEST(RevertOnHostAlone, AUsersCoveredOlderRootIsNotReadWholeAndNothingIsUnmounted)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4", "findmnt"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    if (!processMounts().listsSpaces())
        GTEST_SKIP() << "the kernel does not list the mount namespaces and count their mounts (Linux 6.12)";
    for (ProcessMounts::Road road : wholeReadingRoads()) {
        SCOPED_TRACE(static_cast<int>(road));
        LoopHost host;
        std::string error;
        MountedExt4 mounted;
        const uid_t nobody = 65534;
        ASSERT_TRUE(mountNewExt4(host, mounted, &error)) << error;
        ASSERT_TRUE(writeFile(mounted.dir + "/kept.txt", "live\n"));
        for (const char* folder : {"/at", "/old"}) {
            ASSERT_EQ(::mkdir((mounted.dir + folder).c_str(), 0755), 0);
            ASSERT_EQ(::chown((mounted.dir + folder).c_str(), nobody, nobody), 0);
        }
        const pid_t holder = host.holdAsUserOnACoveredOlderRoot(nobody, nobody, mounted.dir);
        if (holder < 0)
            GTEST_SKIP() << "the user nobody may not make a user namespace and pivot in it here";

        ScopedNamespaceRoad use(road);
        RevertSetting setting(host);
        KXSnapOSUtilUNIX util;
        SMVolSnapInfo job = plainJob(50, mounted.dir, mounted.device, host.folder() + "/snapshot.img");
        const std::string said = refusedBeforeAnyUnmount(util, job, host, mounted);
        const std::string space = contentOfLink("/proc/" + std::to_string(holder) + "/ns/mnt");
        EXPECT_TRUE(startsWith(said, "UnMount failed for '" + mounted.dir + "', error=" + mounted.device +
                                         " may be mounted in mount namespace " + space + " (id "))
            << said;
        EXPECT_NE(said.find(", process " + std::to_string(holder) +
                            ", uid 65534), which could not be read whole: 1 of "),
                  std::string::npos)
            << said;

        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
}

} // namespace
