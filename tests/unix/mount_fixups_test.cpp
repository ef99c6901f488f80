/*
 * Checks how fixupMountOptions turns the stored options of a volume into those for mounting its
 * copy. The result depends on the file system type, the extra options and the read-only flag; for
 * some types the function also runs tools on the device first. The fixture supplies the settings,
 * command answers, time and cluster that the function sees, so each test sets these up, makes the
 * call, and then compares the returned string with the recorded commands. Two problems end in a
 * KxException, a failed fsck and a device name that starts with "-"; the ocfs2 troubles tested
 * here do not stop the mount.
 */
#include <gtest/gtest.h>

#include <string>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeOCFS2Cluster.h"
#include "KxException.h"
#include "MemoryConfigStore.h"
#include "unix/MountFixups.h"

namespace {

class MountFixupsTest : public ::testing::Test {
protected:
    MemoryConfigStore m_settings;
    FakeCommandRunner m_host;
    // A fixed time, because it becomes part of the gfs2 lock table name.
    FakeClock m_clock{1700000000};
    FakeOCFS2Cluster m_cluster;
    CaptureLog m_log;
};

TEST_F(MountFixupsTest, OptionsPerTypeAndReadOnly)
{
    struct Case {
        const char* type;
        const char* options;
        const char* additional;
        bool readOnly;
        const char* want;
    };
    // The additional options follow the stored ones, and the type's own come last: xfs gets
    // nouuid, and read-only xfs and ext4 get norecovery. In the first case "rw,attr2" becomes
    // "ro,attr2" and then gains both. Repeats are not removed, as "nouuid,nouuid" shows. Types
    // match by exact case, so "XFS" gets nothing. For read-only, rw turns into ro in place, and ro
    // is put in front when neither is present.
    const Case kCases[] = {
        {"xfs", "rw,attr2", "", true, "ro,attr2,nouuid,norecovery"},
        {"xfs", "", "", false, "nouuid"},
        {"xfs", "nouuid", "", false, "nouuid,nouuid"},
        {"ext4", "rw", "noload", true, "ro,noload,norecovery"},
        {"ext4", "ro,noatime", "", true, "ro,noatime,norecovery"},
        {"vxfs", "rw,cluster,mntlock=VCS,crw,delaylog", "", false, "rw,delaylog"},
        {"XFS", "rw", "", false, "rw"},
        {"", "rw", "", false, "rw"},
        // Read-only option by option, never inside another option.
        {"ext3", "rw,errors=remount-ro,grpid", "", true, "ro,errors=remount-ro,grpid"},
        {"ext3", "noatime,rwsize=8", "", true, "ro,noatime,rwsize=8"},
        {"ext3", "", "", true, "ro"},
        {"ext3", "ro,rw", "", true, "ro"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(fixupMountOptions("/dev/x", c.type, c.options, c.additional, c.readOnly, 1), c.want)
            << c.type << " " << c.options;
    // With the fsck setting unset, none of these types needs a command.
    EXPECT_TRUE(m_host.calls().empty());
}

TEST_F(MountFixupsTest, Gfs2LockOptionsJoinTheOptions)
{
    // A volume locked through lock_dlm depends on its cluster, so the copy is mounted with
    // lock_nolock and a lock table of its own. Its name joins the last argument and the clock:
    // kx_lt_123_1700000000. A volume that already uses lock_nolock keeps its options.
    m_host.answer({"tunegfs2", "-l", "/dev/x"}, {0, "File system volume name: a:b\nLock protocol: lock_dlm\n", ""});
    EXPECT_EQ(fixupMountOptions("/dev/x", "gfs2", "rw", "", false, 123),
              "rw,lockproto=lock_nolock,locktable=kx_lt_123_1700000000");
    m_host.answer({"tunegfs2", "-l", "/dev/y"}, {0, "Lock protocol: lock_nolock\n", ""});
    EXPECT_EQ(fixupMountOptions("/dev/y", "gfs2", "rw", "", false, 123), "rw");
    EXPECT_EQ(fixupMountOptions("/dev/z", "gfs2", "rw", "", false, 123), "rw");  // no tool, no answer
}

TEST_F(MountFixupsTest, ForcedFsckFailsTheVolume)
{
    // Without the setting no fsck runs at all.
    EXPECT_EQ(fixupMountOptions("/dev/x", "ext4", "rw", "", false, 1), "rw");
    EXPECT_TRUE(m_host.calls().empty());
    m_settings.set("Pellam", "bForceFsckOnSnapBeforeMount", "1");
    m_host.answer({"fsck", "-a", "/dev/x"}, {4, "errors", ""});
    try {
        fixupMountOptions("/dev/x", "ext4", "rw", "", false, 1);
        FAIL() << "no failure";
    } catch (const KxException& e) {
        EXPECT_EQ(e.getErrno(), 60614);
        EXPECT_EQ(e.getMessage(), "fsck failed on /dev/x");
    }
    // The newer runner receives the commands from here on and starts with an empty record, so the
    // comparison below sees this one fsck only.
    FakeCommandRunner clean;
    clean.answer({"fsck", "-a", "/dev/x"}, {0, "", ""});
    EXPECT_EQ(fixupMountOptions("/dev/x", "ext4", "rw", "", false, 1), "rw");
    EXPECT_EQ(clean.calls(), (Calls{{"fsck", "-a", "/dev/x"}}));
}

TEST_F(MountFixupsTest, ADeviceNameLikeAnOptionReachesNoTool)
{
    // Turns fsck on so that ext4 would also have a command to run. The name check has to come
    // before all of these, since a tool would take "-A" for one of its options and not for a
    // device.
    m_settings.set("Pellam", "bForceFsckOnSnapBeforeMount", "1");
    m_cluster.refuseAll = true;
    for (const char* type : {"ext4", "gfs2", "ocfs2"}) {
        try {
            fixupMountOptions("-A", type, "rw", "", false, 1);
            ADD_FAILURE() << type;
        } catch (const KxException& e) {
            EXPECT_EQ(e.getErrno(), 60614);
            EXPECT_EQ(e.getMessage(), "Device name [-A] cannot begin with '-'");
        }
    }
    EXPECT_TRUE(m_host.calls().empty());
}

TEST_F(MountFixupsTest, Ocfs2WithARefusingClusterStackStillReidentifiesTheClone)
{
    m_cluster.refuseAll = true;
    // The same query runs before and after the reset. The two answers differ, and the log quotes
    // the second as proof of the new identity.
    const Argv query = {"tunefs.ocfs2", "-Q", "UUID:%U:Label:%V:\n", "/dev/x"};
    m_host.answer(query, {0, "UUID:1:Label:a:", ""});
    m_host.answer(query, {0, "UUID:2:Label:a-cloned:", ""});
    m_host.answer({"tunefs.ocfs2", "-y", "--update-cluster-stack", "/dev/x"}, {0, "", ""});
    m_host.answer({"tunefs.ocfs2", "-y", "--cloned-volume", "/dev/x"}, {0, "", ""});
    EXPECT_EQ(fixupMountOptions("/dev/x", "ocfs2", "rw", "", false, 1), "rw");
    // The refused CreateCluster is the last cluster call. The volume's stack is then updated and
    // its identity reset with tunefs.ocfs2 all the same, and the options come back unchanged.
    EXPECT_EQ(m_cluster.calls(), (std::vector<std::string>{"IsClusterActive", "StopCluster",
                                                            "CreateCluster kxocfs2cluster"}));
    EXPECT_TRUE(m_log.contains("UUID and label for clone of OCFS mount was reset [UUID:2:Label:a-cloned:]"));
}

TEST_F(MountFixupsTest, Ocfs2ForeignClusterAndFailedReset)
{
    // A foreign cluster is already running. The command list below has no --update-cluster-stack,
    // so the volume's stack is left alone in this case.
    m_cluster.active = true;
    m_cluster.foreign = true;
    const Argv query = {"tunefs.ocfs2", "-Q", "UUID:%U:Label:%V:\n", "/dev/x"};
    m_host.answer(query, {0, "UUID:1:Label:a:", ""});
    m_host.answer({"tunefs.ocfs2", "-y", "--cloned-volume", "/dev/x"}, {11, "", ""});
    m_host.answer({"fsck.ocfs2", "-y", "/dev/x"}, {0, "", ""});
    EXPECT_EQ(fixupMountOptions("/dev/x", "ocfs2", "rw", "", false, 1), "rw");
    const Calls calls = m_host.calls();
    // The failed reset is followed by fsck.ocfs2 and another query, but the reset itself is not
    // tried again. The mount goes on with the old identity, and only the log tells.
    EXPECT_EQ(calls, (Calls{query, {"tunefs.ocfs2", "-y", "--cloned-volume", "/dev/x"}, {"fsck.ocfs2", "-y", "/dev/x"},
                            query}));
    EXPECT_TRUE(m_log.contains("Can't obtain/reset ocfs volume UUID and label: "));
    // No tool on the host: the query cannot start, nothing more runs.
    FakeCommandRunner bare;
    EXPECT_EQ(fixupMountOptions("/dev/x", "ocfs2", "rw", "", false, 1), "rw");
    EXPECT_EQ(bare.calls().size(), 1u);
}

} // namespace
