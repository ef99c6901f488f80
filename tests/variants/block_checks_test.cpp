/*
 * Checks the two questions KXSnapOSUtilBlock answers about the mount table: whether a mount or
 * unmount may go ahead, and whether a job's volumes are already mounted on their paths. The
 * validation tests fill a BlockHost with fake nodes and table entries, call the block through one
 * helper and compare the result, the skip flag and the stored error. The block is handed no
 * reference to the fakes, so they have to be alive while it is called. The fast-check tests fake
 * the table alone and use real folders and links, because there the path itself is resolved.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "BlockTestSupport.h"
#include "TempDir.h"
#include "platform/paths/FXPath.h"

using namespace std::chrono_literals;

namespace {

// What one validation leaves behind. The four values are compared together because a result alone
// does not tell "go ahead" from "nothing to do".
struct Outcome {
    bool result;
    // True beside a true result means there is nothing to do: the device is already on its path
    // for a mount, or already off it for an unmount.
    bool skip;
    // Zero does not imply success: an unmount whose device is mounted elsewhere returns false and
    // stores no code and no text.
    int stored;
    std::string text;
};

// The error is read back from the block after the call, so it belongs to this call for certain
// only when the block is fresh.
Outcome validate(KXSnapOSUtilBlock& a_block, const std::string& a_device, const std::string& a_path, bool a_mount,
                 const std::string& a_type = "ext4")
{
    bool skip = false;
    const bool result = a_block.ValidateMountDetails(a_device, a_path, a_type, a_mount, &skip);
    std::string text;
    const int stored = a_block.getErrCodeAndStr(text);
    return {result, skip, stored, text};
}

} // namespace

// The device has its node here, so the table alone decides. The latest entry for a device or a
// folder counts, because a later mount covers an earlier one.
TEST(BlockValidation, TheMountTableDecides)
{
    struct Case {
        const char* name;
        bool mount;
        // Entries are mounted in this order, so the last one for a folder is the one on top.
        std::vector<std::pair<const char*, const char*>> table;  // device, folder
        Outcome want;
    };
    // With both sides free a mount goes ahead but an unmount is skipped. In "the last entry
    // decides", /dev/snap1 is first at /mnt/x and then at /mnt/v1/: the later entry wins, the
    // trailing slash does not matter, and the mount is skipped as already done.
    const Case kCases[] = {
        {"mount, both free", true, {}, {true, false, 0, ""}},
        {"mount, already here", true, {{"/dev/snap1", "/mnt/v1"}}, {true, true, 0, ""}},
        {"mount, device elsewhere", true, {{"/dev/snap1", "/mnt/x"}, {"/dev/other", "/mnt/v1"}},
         {false, false, 60603, "Device[/dev/snap1] is already mounted at [/mnt/x]"}},
        {"mount, path holds another", true, {{"/dev/other", "/mnt/v1"}},
         {false, false, 60603, "MountPoint[/mnt/v1] is already holding [/dev/other]"}},
        {"mount, the last entry decides", true, {{"/dev/snap1", "/mnt/x"}, {"/dev/snap1", "/mnt/v1/"}},
         {true, true, 0, ""}},
        {"mount, another stacked on it", true, {{"/dev/snap1", "/mnt/v1"}, {"/dev/other", "/mnt/v1"}},
         {false, false, 60603, "MountPoint[/mnt/v1] is already holding [/dev/other]"}},
        {"unmount, both free", false, {}, {true, true, 0, ""}},
        {"unmount, another stacked on it", false, {{"/dev/snap1", "/mnt/v1"}, {"/dev/other", "/mnt/v1"}},
         {false, false, 60603, "MountPoint[/mnt/v1] holding [/dev/other] while we expect it to hold[/dev/snap1]"}},
        {"unmount, stacked on another", false, {{"/dev/other", "/mnt/v1"}, {"/dev/snap1", "/mnt/v1"}},
         {true, false, 0, ""}},
        {"unmount, as expected", false, {{"/dev/snap1", "/mnt/v1"}}, {true, false, 0, ""}},
        {"unmount, device elsewhere", false, {{"/dev/snap1", "/mnt/x"}}, {false, false, 0, ""}},
        {"unmount, path holds another", false, {{"/dev/other", "/mnt/v1"}},
         {false, false, 60603, "MountPoint[/mnt/v1] holding [/dev/other] while we expect it to hold[/dev/snap1]"}},
    };
    for (const Case& c : kCases) {
        // A fresh host and block for each case keep table entries and a stored error from leaking
        // into the next one.
        BlockHost host;
        host.nodes.addBlock("/dev/snap1", 8, 16);
        host.nodes.addDirectory("/mnt/v1");
        for (const auto& [device, folder] : c.table)
            host.table.mount(device, folder, "ext4");
        KXSnapOSUtilBlock block;
        const Outcome got = validate(block, "/dev/snap1", "/mnt/v1", c.mount);
        EXPECT_EQ(got.result, c.want.result) << c.name;
        EXPECT_EQ(got.skip, c.want.skip) << c.name;
        EXPECT_EQ(got.stored, c.want.stored) << c.name;
        EXPECT_EQ(got.text, c.want.text) << c.name;
        // The node exists from the start, so validation has no reason to wait for it.
        EXPECT_TRUE(host.clock.sleeps().empty()) << c.name;
    }
}

TEST(BlockValidation, ADeviceNamedThroughALinkIsFoundAsTheTableShowsIt)
{
    // The table lists the node a /dev/disk/by-id/... link points at; a file
    // in the test's folder stands for the node.
    TempDir dir;
    std::filesystem::create_directories(dir.file("dev"));
    std::filesystem::create_directories(dir.file("by-id"));
    std::ofstream(dir.file("dev/sdq")) << "node";
    std::filesystem::create_symlink(dir.file("dev/sdq"), dir.file("by-id/wwn-0x5000"));
    // The temporary folder may itself lie behind a link, so the name is fully resolved; otherwise
    // the table entry might not equal what the link resolves to.
    const std::string shown = std::filesystem::canonical(dir.file("dev/sdq")).string();
    const std::string link = dir.file("by-id/wwn-0x5000");
    // Neither folder is created on disk: the mount path is looked up in the fake nodes, and the
    // other one appears just in the table.
    const std::string here = dir.file("mnt/v1"), there = dir.file("mnt/x");

    struct Case {
        const char* name;
        bool mount;
        std::vector<std::pair<std::string, std::string>> table;  // device, folder
        Outcome want;
    };
    // Matching goes by the resolved node, yet the messages show the link as the caller gave it.
    // The last case lists the link itself in the table, so both spellings have to match.
    const Case kCases[] = {
        {"unmount, as expected", false, {{shown, here}}, {true, false, 0, ""}},
        {"mount, already here", true, {{shown, here}}, {true, true, 0, ""}},
        {"mount, device elsewhere", true, {{shown, there}},
         {false, false, 60603, "Device[" + link + "] is already mounted at [" + there + "]"}},
        {"unmount, device elsewhere", false, {{shown, there}}, {false, false, 0, ""}},
        {"unmount, another stacked on it", false, {{shown, here}, {"/dev/other", here}},
         {false, false, 60603,
          "MountPoint[" + here + "] holding [/dev/other] while we expect it to hold[" + link + "]"}},
        {"unmount, named as given", false, {{link, here}}, {true, false, 0, ""}},
    };
    for (const Case& c : kCases) {
        BlockHost host;
        // The node is registered under the link's name, since that is the name validation asks the
        // status of; the real files serve to resolve the link.
        host.nodes.addBlock(link, 8, 16);
        host.nodes.addDirectory(here);
        for (const auto& [device, folder] : c.table)
            host.table.mount(device, folder, "ext4");
        KXSnapOSUtilBlock block;
        const Outcome got = validate(block, link, here, c.mount);
        EXPECT_EQ(got.result, c.want.result) << c.name;
        EXPECT_EQ(got.skip, c.want.skip) << c.name;
        EXPECT_EQ(got.stored, c.want.stored) << c.name;
        EXPECT_EQ(got.text, c.want.text) << c.name;
    }
}

// A device may show up late, so ENOENT leads to waiting and not to an immediate failure. For a
// mount, running out of attempts is an error.
TEST(BlockValidation, ADeviceThatNeverAppearsIsWaitedForEightTimes)
{
    BlockHost host;
    host.nodes.addDirectory("/mnt/v1");
    KXSnapOSUtilBlock block;
    CaptureLog log;
    const Outcome got = validate(block, "/dev/snap1", "/mnt/v1", true);
    EXPECT_FALSE(got.result);
    EXPECT_EQ(got.stored, 60609);
    EXPECT_EQ(got.text, "syscall stat for device name [/dev/snap1] failing with error code ENOENT");
    // Eight waits of 500 ms ask for 4 seconds in total, which the fake clock records.
    EXPECT_EQ(host.clock.sleeps(), std::vector<std::chrono::milliseconds>(8, 500ms));
    for (int attempt = 1; attempt <= 8; ++attempt)
        EXPECT_TRUE(log.contains("stat for device name [/dev/snap1] failing with error code ENOENT (attempt " +
                                 std::to_string(attempt) + " of 8)"));
    // Nine status calls against eight waits fit one look before the first wait and one after each
    // wait.
    EXPECT_EQ(host.nodes.statusCalls(), 9u);
}

// For an unmount a vanished device is no error. If the table still shows it on the path the
// unmount goes ahead, otherwise it is skipped.
TEST(BlockValidation, AMissingDeviceIsUnmountedOnlyWhereItIsStillMounted)
{
    struct Case {
        const char* holder;
        bool skip;
    };
    // With /dev/other on the path the answer is a plain skip, whereas the same table with the
    // device present gives error 60603. A null holder leaves the table empty.
    const Case kCases[] = {{"/dev/snap1", false}, {"/dev/other", true}, {nullptr, true}};
    for (const Case& c : kCases) {
        BlockHost host;
        host.nodes.addDirectory("/mnt/v1");
        if (c.holder)
            host.table.mount(c.holder, "/mnt/v1", "ext4");
        KXSnapOSUtilBlock block;
        const Outcome got = validate(block, "/dev/snap1", "/mnt/v1", false);
        EXPECT_TRUE(got.result);
        EXPECT_EQ(got.skip, c.skip) << (c.holder ? c.holder : "none");
        EXPECT_EQ(got.stored, 0);
        // The full wait comes first even here, so unmounting a vanished device costs as much time
        // as a failed mount.
        EXPECT_EQ(host.clock.sleeps().size(), 8u);
    }
}

TEST(BlockValidation, StatFailuresAreStored)
{
    {
        BlockHost host;
        host.nodes.addBlock("/dev/snap1", 8, 16);
        // A failure other than ENOENT gets its own code, 60608, while a missing device ends in
        // 60609. The mount path is unknown too, so the stored code also shows that the device is
        // examined first.
        host.nodes.failStatus("/dev/snap1", {EACCES});
        KXSnapOSUtilBlock block;
        const Outcome got = validate(block, "/dev/snap1", "/mnt/v1", true);
        EXPECT_FALSE(got.result);
        EXPECT_EQ(got.stored, 60608);
        EXPECT_EQ(got.text, "stat for device name [/dev/snap1] failed with error code " + std::to_string(EACCES));
    }
    {
        // The device is present but the mount path was not added, so the second status check fails
        // and stores 60612.
        BlockHost host;
        host.nodes.addBlock("/dev/snap1", 8, 16);
        KXSnapOSUtilBlock block;
        CaptureLog log;
        const Outcome got = validate(block, "/dev/snap1", "/mnt/v1", true);
        EXPECT_FALSE(got.result);
        EXPECT_EQ(got.stored, 60612);
        EXPECT_EQ(got.text, "Failed to stat mount path [/mnt/v1] failed with error code" + std::to_string(ENOENT));
        EXPECT_TRUE(log.contains("60612:Failed to stat mount path"));
    }
    {
        BlockHost host;
        host.nodes.addBlock("/dev/snap1", 8, 16);
        host.nodes.addDirectory("/mnt/v1");
        // A table that cannot be read fails the validation. Taking it for an empty one would let
        // the mount go ahead blindly.
        host.table.unreadable = true;
        KXSnapOSUtilBlock block;
        EXPECT_FALSE(validate(block, "/dev/snap1", "/mnt/v1", true).result);
    }
}

// A pool name is no path to a node, so looking for it would end in the long wait. The type is
// matched without regard to case, as "ZfS" shows.
TEST(BlockValidation, AZfsDeviceIsNeverLookedFor)
{
    BlockHost host;
    host.nodes.addDirectory("/mnt/v1");
    KXSnapOSUtilBlock block;
    const Outcome got = validate(block, "pool/snap", "/mnt/v1", true, "ZfS");
    EXPECT_TRUE(got.result);
    // The one status call is for the mount path.
    EXPECT_EQ(host.nodes.statusCalls(), 1u);
    // The table still counts for zfs, and it is read anew on each call: this entry is added after
    // the first validation and makes the second one fail.
    host.table.mount("pool/snap", "/mnt/other", "zfs");
    EXPECT_FALSE(validate(block, "pool/snap", "/mnt/v1", true, "zfs").result);
}

TEST(BlockFastMountCheck, ATableFolderCountsAsTheSamePathByTheTextRule)
{
    TempDir dir;
    std::string root;
    // Resolved first so that the root holds no links and the folder texts below differ from the
    // path just in the way each case intends.
    ASSERT_TRUE(FXPath::Resolve(dir.path(), root));
    const std::string path = root + "/x";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    struct Case {
        std::string folder;
        bool want;
    };
    // Repeated slashes, "." parts and a trailing slash are dropped before comparing, so "/./x/."
    // becomes "/x". Case matters, and ".." is not worked out.
    const Case kCases[] = {
        {path, true},
        {root + "//x/", true},
        {root + "/./x/.", true},
        {root + "/x/..", false},  // ".." is a part like any other
        {root + "/x/y", false},
        {root + "/X", false},
        {"x", false},  // a relative folder never names an absolute path
    };
    KXSnapOSUtilBlock block;
    for (const Case& c : kCases) {
        FakeMountTable table;
        // An unrelated entry comes first, so the search has to go past it.
        table.mount("/dev/other", "/srv/other", "ext4");
        table.mount("/dev/snap1", c.folder, "ext4");
        SMVolSnapInfo job;
        SMVolumeInfo volume;
        // Without status 59 the answer would be false whatever the folder, and the cases would
        // prove nothing about the text rule.
        volume.setMountStatus(59);
        volume.setMountPath(path);
        job.addVolume(volume, true);
        EXPECT_EQ(block.IsPathMounted(job), c.want) << c.folder;
    }
}

// The job names no device here, so the answer rests on status, flags and folder.
TEST(BlockFastMountCheck, EveryRequestedVolumeMustBeMountedOnItsPath)
{
    TempDir dir;
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
    FakeMountTable table;
    table.mount("/dev/snap1", dir.path(), "ext4");

    struct Case {
        const char* name;
        int status;
        int flags;
        std::string path;
        bool want;
    };
    // Flag 0x20 takes a volume out of the check, so even "/nowhere" passes. Status 40 fails
    // although the folder is in the table, and "/" fails because existing as a folder is not
    // enough.
    const Case kCases[] = {
        {"mounted", 59, 0, dir.path(), true},
        {"through a link", 59, 0, link, true},
        {"not requested", 40, 0x20, "/nowhere", true},
        {"not marked", 40, 0, dir.path(), false},
        {"missing path", 59, 0, dir.file("missing"), false},
        {"not a mount point", 59, 0, "/", false},
    };
    KXSnapOSUtilBlock block;
    for (const Case& c : kCases) {
        SMVolSnapInfo job;
        SMVolumeInfo volume;
        volume.setMountStatus(c.status);
        volume.setVolumeFlags(c.flags);
        volume.setMountPath(c.path);
        job.addVolume(volume, true);
        EXPECT_EQ(block.IsPathMounted(job), c.want) << c.name;
    }
    // A job without volumes has nothing that could be unmounted, so the answer is true.
    SMVolSnapInfo empty;
    EXPECT_TRUE(block.IsPathMounted(empty));
}
