/*
 * Runs whole mount and unmount jobs through KXSnapOSUtilBlock and checks the commands issued, the
 * volume statuses and the errors. BlockJob supplies numbered volumes with their snapshots, and
 * BlockHost supplies the nodes, the mount table and a recorder for commands. A volume is validated
 * against the table first, and then it is skipped, handed to the mount or umount command, or, for
 * ASM, given a device node. Volumes start at status 40, reach 59 when mounted and 63 when
 * unmounted. An unready snapshot comes back as a returned error, while the other failures tested
 * here are thrown as KxException.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "FakeDeviceFiles.h"
#include "KxException.h"
#include "TempDir.h"

using namespace std::chrono_literals;

// Compares the complete argument list, since the order of the options matters as much as their
// presence.
TEST(BlockMount, OptionsAreAdjustedForTheFileSystem)
{
    struct Case {
        // The text before the colon is the file system type and the rest is the options. Without a
        // colon the whole text is options, so "noatime" gives a command with no -t.
        const char* field;
        bool readOnly;
        Argv want;
    };
    // For xfs, nouuid is appended even when it is already there. For vxfs, "cluster", "crw" and
    // "mntlock=a" are dropped, but "Cluster" and a bare "mntlock" stay, so the match is exact.
    // Read-only turns an "rw" option into "ro"; where neither stands, "ro" goes in front, so
    // "defaults" becomes "ro,defaults" and then gets nouuid. "errors=rw" is left alone because it
    // is not the option "rw" itself.
    const Case kCases[] = {
        {"xfs:", false, {"/bin/mount", "-t", "xfs", "-o", "nouuid", "/dev/snap1", "/mnt/v1"}},
        {"xfs:nouuid", false, {"/bin/mount", "-t", "xfs", "-o", "nouuid,nouuid", "/dev/snap1", "/mnt/v1"}},
        {"vxfs:cluster,crw,mntlock=a,Cluster,mntlock,rw", false,
         {"/bin/mount", "-t", "vxfs", "-o", "Cluster,mntlock,rw", "/dev/snap1", "/mnt/v1"}},
        {"noatime", false, {"/bin/mount", "-o", "noatime", "/dev/snap1", "/mnt/v1"}},
        {"ext4:", false, {"/bin/mount", "-t", "ext4", "/dev/snap1", "/mnt/v1"}},
        // Read-only, option by option.
        {"xfs:defaults", true, {"/bin/mount", "-t", "xfs", "-o", "ro,defaults,nouuid", "/dev/snap1", "/mnt/v1"}},
        {"ext4:noatime,rw", true, {"/bin/mount", "-t", "ext4", "-o", "noatime,ro", "/dev/snap1", "/mnt/v1"}},
        {"ext4:noatime", true, {"/bin/mount", "-t", "ext4", "-o", "ro,noatime", "/dev/snap1", "/mnt/v1"}},
        {"ext4:ro,errors=rw", true, {"/bin/mount", "-t", "ext4", "-o", "ro,errors=rw", "/dev/snap1", "/mnt/v1"}},
        {"ext4:", true, {"/bin/mount", "-t", "ext4", "-o", "ro", "/dev/snap1", "/mnt/v1"}},
    };
    for (const Case& c : kCases) {
        BlockHost host;
        if (c.readOnly)
            host.settings.set("Pellam", "sPseudoMountEnableReadOnlyMount", "");
        BlockJob job;
        // Passing the host also makes the volume's device and mount path known to the fake nodes;
        // without them validation would fail before any command.
        job.add(c.field, &host);
        KXSnapOSUtilBlock block;
        CaptureLog log;
        ASSERT_FALSE(job.mount(block).IsError()) << c.field;
        EXPECT_EQ(host.commands.calls(), Calls{c.want}) << c.field;
        EXPECT_EQ(job.volumes[0].getMountStatus(), 59);
        // Compared with the flag and not just expected, so the line must also be absent for an
        // ordinary mount.
        EXPECT_EQ(log.contains("Volume id=1 will be mounted read only as user have [sPseudoMountEnableReadOnlyMount] "
                               "registry key set"),
                  c.readOnly)
            << c.field;
    }
}

// A volume passed over is no failure: the job succeeds and the volume keeps the status it had.
TEST(BlockMount, OnlyRequestedAndHandledVolumesAreMounted)
{
    BlockHost host;
    BlockJob job;
    // Flag 0x20 marks a volume that is not requested, and it is skipped before its device or path
    // matters.
    job.add("ext4:", &host).setVolumeFlags(0x20);
    job.add("ext4:", &host).setMountStatus(59);
    job.add("ext4:", &host).setVolumeFlags(0x1);  // a raw volume of no Oracle job
    // The same raw flag as the volume before, but application type 22 lets it through to an
    // ordinary mount.
    SMVolumeInfo& oracle = job.add("ext4:", &host);
    oracle.setVolumeFlags(0x1);
    oracle.setAppTypeId(22);
    KXSnapOSUtilBlock block;
    CaptureLog log;
    ASSERT_FALSE(job.mount(block).IsError());
    // A single command, for the fourth volume, shows that the first three reached no mount.
    EXPECT_EQ(host.commands.calls(), (Calls{{"/bin/mount", "-t", "ext4", "/dev/snap4", "/mnt/v4"}}));
    EXPECT_EQ(job.volumes[0].getMountStatus(), 40);
    EXPECT_EQ(job.volumes[2].getMountStatus(), 40);
    EXPECT_EQ(job.volumes[3].getMountStatus(), 59);
    EXPECT_TRUE(log.contains("Volume id=1 is not requested for mount."));
    EXPECT_TRUE(log.contains("Volume (2) already mounted."));
    EXPECT_TRUE(log.contains("Block/Raw device[3] handling not yet implemented for Block Snap Engine."));
}

TEST(BlockMount, AnUnreadySnapshotFailsTheGroupAndTheNextOne)
{
    BlockHost host;
    BlockJob job;
    job.add("ext4:", &host);
    // The two status fields get different numbers so the text shows which one it reports: the 4
    // comes from setStatus, not the 11 set here.
    job.snaps[0].setSnapStatus(11);
    job.snaps[0].setStatus(4);
    KXSnapOSUtilBlock block;
    const std::string text = "Snap id 201 is not ready for mount. Expected status 12. Snap status is 4";
    CRoError result = job.mount(block);
    EXPECT_EQ(result.GetErrorCode(), 60609);
    EXPECT_EQ(result.AsString(eErrorOutputMessage), text);
    std::string stored;
    // The same code and text are found in three places: the returned result, the block and the
    // snapshot record.
    EXPECT_EQ(block.getErrCodeAndStr(stored), 60609);
    EXPECT_EQ(stored, text);
    EXPECT_EQ(job.snaps[0].getErrorCode(), 60609);
    EXPECT_EQ(job.snaps[0].getErrorString(), text);

    // The second job has nothing wrong with it, but the block still holds the first error and
    // returns it before any command. A block that failed this way cannot serve another group.
    BlockJob next;
    next.add("ext4:", &host);
    result = next.mount(block);
    EXPECT_EQ(result.GetErrorCode(), 60609);
    EXPECT_EQ(result.AsString(eErrorOutputMessage), text);
    EXPECT_TRUE(host.commands.calls().empty());
    EXPECT_EQ(next.volumes[0].getMountStatus(), 40);
}

// A thrown error names the source path, which tells the user which volume failed when a job has
// several.
TEST(BlockMount, FailuresAreRaisedWithTheVolumesSourcePath)
{
    {
        BlockHost host;
        BlockJob job;
        job.add("ext4:", &host);
        job.snaps[0].setSnapDevice("");
        KXSnapOSUtilBlock block;
        try {
            job.mount(block);
            // Without this line a mount that does not throw would pass the test, because the
            // checks in the handler would simply not run.
            ADD_FAILURE() << "no exception";
        } catch (const KxException& e) {
            EXPECT_EQ(e.getErrno(), 60606);
            EXPECT_EQ(e.getMessage(), "Source mount path :/data/v1: does not have device name.");
        }
    }
    {
        BlockHost host;
        BlockJob job;
        job.add("ext4:", &host);
        // The device is already in use elsewhere, so validation refuses the mount.
        host.table.mount("/dev/snap1", "/mnt/elsewhere", "ext4");
        KXSnapOSUtilBlock block;
        try {
            job.mount(block);
            ADD_FAILURE() << "no exception";
        } catch (const KxException& e) {
            EXPECT_EQ(e.getErrno(), 60606);
            EXPECT_EQ(e.getMessage(), "mount validation failed for Source mount path :/data/v1");
        }
        // The exception carries the general code 60606; the precise reason, 60603 with both names,
        // has to be fetched from the block.
        std::string stored;
        EXPECT_EQ(block.getErrCodeAndStr(stored), 60603);
        EXPECT_EQ(stored, "Device[/dev/snap1] is already mounted at [/mnt/elsewhere]");
        EXPECT_TRUE(host.commands.calls().empty());
    }
    {
        BlockHost host;
        BlockJob job;
        job.add("ext4:", &host);
        // The answer is tied to this exact argument list. The command's own error text does not
        // appear in the exception's message.
        host.commands.answer({"/bin/mount", "-t", "ext4", "/dev/snap1", "/mnt/v1"}, {32, "", "wrong fs type"});
        KXSnapOSUtilBlock block;
        try {
            job.mount(block);
            ADD_FAILURE() << "no exception";
        } catch (const KxException& e) {
            EXPECT_EQ(e.getErrno(), 60614);
            EXPECT_EQ(e.getMessage(), "Mount failed:OS mount failed");
        }
    }
}

// Validation reports success with skip set, so the volume counts as mounted although no command
// ran. Repeating a finished mount is therefore harmless.
TEST(BlockMount, ADeviceAlreadyOnItsPathIsLeftAsItIs)
{
    BlockHost host;
    BlockJob job;
    job.add("ext4:", &host);
    host.table.mount("/dev/snap1", "/mnt/v1", "ext4");
    KXSnapOSUtilBlock block;
    ASSERT_FALSE(job.mount(block).IsError());
    EXPECT_TRUE(host.commands.calls().empty());
    EXPECT_EQ(job.volumes[0].getMountStatus(), 59);
}

// Such a volume holds no file system, so nothing is mounted. A node named after the last part of
// the source path is made in the mount path instead: DATA1 under /mnt/v1.
TEST(BlockMount, AnAsmVolumeGetsADeviceNode)
{
    BlockHost host;
    FakeDeviceFiles files;
    files.addBlock("/dev/snap1", 8, 16, 0640);
    BlockJob job;
    SMVolumeInfo& volume = job.add("ASM:", &host);
    volume.setAppTypeId(22);
    volume.setSourcePath("/dev/oracleasm/disks/DATA1");
    KXSnapOSUtilBlock block;
    ASSERT_FALSE(job.mount(block).IsError());
    EXPECT_EQ(job.volumes[0].getMountDevice(), "/dev/snap1");
    EXPECT_EQ(job.volumes[0].getMountStatus(), 59);
    EXPECT_EQ(job.volumes[0].getDevMode(), 0);  // the volume keeps its own
    ASSERT_TRUE(files.has("/mnt/v1/DATA1"));
    // The new node has the device number of /dev/snap1, so both names lead to the same device.
    EXPECT_EQ(files.status("/mnt/v1/DATA1").device, kx_fs_makedev(8, 16));
    EXPECT_TRUE(host.commands.calls().empty());

    // Unmounting removes the node again, also without a command.
    ASSERT_FALSE(job.unmount(block).IsError());
    EXPECT_FALSE(files.has("/mnt/v1/DATA1"));
    EXPECT_EQ(job.volumes[0].getMountStatus(), 63);
}

// The host knows the device, but the device files do not, and those are what the ASM route asks.
// The lower-case type takes the same route.
TEST(BlockMount, AnAsmDeviceThatCannotBeExaminedIsRaised)
{
    BlockHost host;
    FakeDeviceFiles files;  // knows no device
    BlockJob job;
    job.add("asm:", &host).setAppTypeId(22);
    KXSnapOSUtilBlock block;
    try {
        job.mount(block);
        ADD_FAILURE() << "no exception";
    } catch (const KxException& e) {
        EXPECT_EQ(e.getMessage(), "Device file not found=/dev/snap1");
    }
}

// The first volume is mounted and gets a umount; the second is not in the table and is skipped.
// The third has no device name, which a mount would raise as an error but an unmount passes over.
// All three end at status 63.
TEST(BlockUnmount, VolumesAreUnmountedOrSkippedByWhatTheTableShows)
{
    BlockHost host;
    BlockJob job;
    job.add("ext4:", &host);
    job.add("ext4:", &host);
    job.add("ext4:", &host);
    job.snaps[2].setSnapDevice("");
    host.table.mount("/dev/snap1", "/mnt/v1", "ext4");
    KXSnapOSUtilBlock block;
    ASSERT_FALSE(job.unmount(block).IsError());
    EXPECT_EQ(host.commands.calls(), (Calls{{"umount", "/mnt/v1"}}));
    for (const SMVolumeInfo& volume : job.volumes)
        EXPECT_EQ(volume.getMountStatus(), 63);
}

// A busy zfs mount point gets one second try with -f. Both outcomes of that try are run, and an
// error is raised when it fails too.
TEST(BlockUnmount, AFailedZfsUnmountIsForced)
{
    for (int forced : {0, 1}) {
        BlockHost host;
        BlockJob job;
        job.add("ZFS:", &host);
        host.table.mount("/dev/snap1", "/mnt/v1", "zfs");
        // Both answers are set before the job runs, as the second command follows the first within
        // the same call.
        host.commands.answer({"umount", "/mnt/v1"}, {32, "", "umount: /mnt/v1: target is busy."});
        host.commands.answer({"umount", "-f", "/mnt/v1"}, {forced ? 0 : 32, "", ""});
        KXSnapOSUtilBlock block;
        CaptureLog log;
        if (forced) {
            ASSERT_FALSE(job.unmount(block).IsError());
            EXPECT_EQ(job.volumes[0].getMountStatus(), 63);
            EXPECT_TRUE(log.contains("UnMounted mount point '/mnt/v1'"));
        } else {
            try {
                job.unmount(block);
                ADD_FAILURE() << "no exception";
            } catch (const KxException& e) {
                EXPECT_EQ(e.getErrno(), 60615);
                EXPECT_EQ(e.getMessage(), "UnMount failed, error=mount point is busy");
            }
        }
        EXPECT_EQ(host.commands.calls(), (Calls{{"umount", "/mnt/v1"}, {"umount", "-f", "/mnt/v1"}}));
        EXPECT_EQ(host.nodes.statusCalls(), 1u);  // the mount path only: a zfs device is never looked for
    }
}

TEST(BlockUnmount, AFileSystemStackedOnTheSnapshotIsNeverUnmounted)
{
    // The path shows another file system mounted over the snapshot: an
    // unmount of the path, plain or forced, would take that one off.
    BlockHost host;
    BlockJob job;
    job.add("zfs:", &host);
    host.table.mount("/dev/snap1", "/mnt/v1", "zfs");
    host.table.mount("/dev/other", "/mnt/v1", "ext4");
    // If validation let the job through, this failure would lead on to the forced unmount, and the
    // recorded calls would show it.
    host.commands.answer({"umount", "/mnt/v1"}, {32, "", "umount: /mnt/v1: target is busy."});
    KXSnapOSUtilBlock block;
    EXPECT_THROW(job.unmount(block), KxException);
    EXPECT_TRUE(host.commands.calls().empty());
    // The volume keeps its starting status, so it is not taken for unmounted.
    EXPECT_EQ(job.volumes[0].getMountStatus(), 40);
}

// For ext4 the first failure is final: one command and then the exception, with no -f.
TEST(BlockUnmount, AnotherTypeIsNotForced)
{
    BlockHost host;
    BlockJob job;
    job.add("ext4:", &host);
    host.table.mount("/dev/snap1", "/mnt/v1", "ext4");
    host.commands.answer({"umount", "/mnt/v1"}, {32, "", "umount: /mnt/v1: target is busy."});
    KXSnapOSUtilBlock block;
    EXPECT_THROW(job.unmount(block), KxException);
    EXPECT_EQ(host.commands.calls(), (Calls{{"umount", "/mnt/v1"}}));
}

// The link is resolved before the first validation, but a table may list the folder under the
// link's own name. The second try with the given path finds it there.
TEST(BlockUnmount, AFailedValidationIsRetriedWithThePathAsGiven)
{
    BlockHost host;
    TempDir dir;
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
    BlockJob job;
    job.add("ext4:", &host).setMountPath(link);
    // Just the link is registered, not the folder it points at, so validation under the resolved
    // name has to fail.
    host.nodes.addDirectory(link);
    host.table.mount("/dev/snap1", link, "ext4");
    KXSnapOSUtilBlock block;
    CaptureLog log;
    ASSERT_FALSE(job.unmount(block).IsError());
    EXPECT_TRUE(log.contains("Retrying unmount validation with mountpath[" + link + "]"));
    // The umount gets the path that passed validation, here the link.
    EXPECT_EQ(host.commands.calls(), (Calls{{"umount", link}}));
}
