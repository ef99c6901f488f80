/*
 * Checks which commands DoMount and unMount run and how they judge the results, without touching
 * real mounts. The fakes are not passed in: once constructed, they are what the code under test
 * uses, so they must exist before the call. A failed mount goes through fixed stages: a look in
 * the mount table, for ext4 a retry without norecovery, the repair tools, and one more round of
 * mounting if a repair worked. The last tests cover small text helpers and the NFS option filter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "FakeMountTable.h"
#include "MemoryConfigStore.h"
#include "linux/KXSOUtilLinux.h"

namespace {

const CommandResult kOk{0, "", ""};
const CommandResult kFail{32, "", "mount: wrong fs type, bad option, bad superblock"};

// Puts the program in front, so the expected lists below name only the arguments. The order of the
// words matters, since whole commands are compared.
Argv mount(std::vector<std::string> a_words)
{
    a_words.insert(a_words.begin(), "/bin/mount");
    return a_words;
}

class DoMountTest : public ::testing::Test {
protected:
    // Any command without an answer of its own fails, so a test states only what should succeed or
    // fail in a special way.
    DoMountTest() { m_host.otherwise(kFail); }
    FakeCommandRunner m_host;
    FakeMountTable m_table;
    CaptureLog m_log;
};

} // namespace

TEST_F(DoMountTest, ACommandIsBuiltOfTheWordsThatAreGiven)
{
    struct Case {
        const char* options;
        const char* type;
        Argv want;
    };
    // An empty type or option text drops its flag along with the value, so no "-t" or "-o" is left
    // with an empty word behind it.
    const Case kCases[] = {
        {"ro,norecovery", "ext4", mount({"-t", "ext4", "-o", "ro,norecovery", "/dev/sdc1", "/mnt/snap"})},
        {"", "", mount({"/dev/sdc1", "/mnt/snap"})},
        {"ro", "", mount({"-o", "ro", "/dev/sdc1", "/mnt/snap"})},
        {"", "xfs", mount({"-t", "xfs", "/dev/sdc1", "/mnt/snap"})},
        // The type named in the options gets its own "-t" arguments.
        {"ro -t xfs", "", mount({"-t", "xfs", "-o", "ro", "/dev/sdc1", "/mnt/snap"})},
    };
    for (const Case& c : kCases) {
        // Empties the recorded calls; otherwise the exact comparison below would also see those of
        // the earlier cases.
        m_host.clear();
        m_host.answer(c.want, kOk);
        EXPECT_TRUE(DoMount("/dev/sdc1", "/mnt/snap", c.options, c.type, 0)) << c.options;
        EXPECT_EQ(m_host.calls(), Calls{c.want}) << c.options;
    }
}

// Follows the longest path: mount, retry without norecovery, three places for fsck, then mount and
// retry again, seven commands in all. The second round ends in false and starts no further repair.
TEST_F(DoMountTest, AFailingExt4MountIsRetriedWithoutNoRecoveryThenRepairedOnce)
{
    const Argv first = mount({"-t", "ext4", "-o", "ro,norecovery,nouuid", "/dev/sdc1", "/mnt/snap"});
    const Argv retry = mount({"-t", "ext4", "-o", "ro,nouuid", "/dev/sdc1", "/mnt/snap"});
    m_host.answer({"/sbin/fsck", "-t", "ext4", "-a", "/dev/sdc1"}, {127, "", "not found"});
    // Status 1 does not count as a repair here, even with "errors corrected" as its text, so the
    // plain "fsck" is still tried.
    m_host.answer({"/usr/sbin/fsck", "-t", "ext4", "-a", "/dev/sdc1"}, {1, "", "errors corrected"});
    m_host.answer({"fsck", "-t", "ext4", "-a", "/dev/sdc1"}, kOk);
    m_table.mount("/dev/sdc1", "/mnt/other", "ext4");   // mounted elsewhere only: no success

    EXPECT_FALSE(DoMount("/dev/sdc1", "/mnt/snap", "ro,norecovery,nouuid", "ext4", 0));
    const Calls want = {first,
                        retry,
                        {"/sbin/fsck", "-t", "ext4", "-a", "/dev/sdc1"},
                        {"/usr/sbin/fsck", "-t", "ext4", "-a", "/dev/sdc1"},
                        {"fsck", "-t", "ext4", "-a", "/dev/sdc1"},
                        first,
                        retry};
    EXPECT_EQ(m_host.calls(), want);
    EXPECT_TRUE(m_log.contains("Retrying mount after removing norecovery option. newMountOptions[ro,nouuid]"));
    EXPECT_TRUE(m_log.contains("FOUND device [/dev/sdc1] dir [/mnt/other] fstype [ext4]"));
}

TEST_F(DoMountTest, TheNoRecoveryRetryDropsOnlyThatOption)
{
    struct Case {
        const char* options;
        Argv retry;
    };
    // The comma next to the option has to go with it: "norecovery,ro" becomes "ro", not ",ro".
    // When nothing remains, "-o" is left out as well.
    const Case kCases[] = {
        {"norecovery,ro", mount({"-t", "ext4", "-o", "ro", "/dev/sdc1", "/mnt/snap"})},
        {"ro,norecovery", mount({"-t", "ext4", "-o", "ro", "/dev/sdc1", "/mnt/snap"})},
        {"norecovery", mount({"-t", "ext4", "/dev/sdc1", "/mnt/snap"})},
    };
    for (const Case& c : kCases) {
        // A fresh runner for each case takes the calls in place of the fixture's m_host, so it
        // needs its own failing default.
        FakeCommandRunner host;
        host.otherwise(kFail);
        host.answer(c.retry, kOk);
        EXPECT_TRUE(DoMount("/dev/sdc1", "/mnt/snap", c.options, "ext4", 0)) << c.options;
        // Two calls mean that the successful retry ended the work before any repair tool was run.
        ASSERT_EQ(host.calls().size(), 2u) << c.options;
        EXPECT_EQ(host.calls()[1], c.retry) << c.options;
    }
}

TEST_F(DoMountTest, WithoutNoRecoveryOrForAnotherTypeThereIsNoRetry)
{
    EXPECT_FALSE(DoMount("/dev/sdc1", "/mnt/snap", "ro", "ext4", 0));
    Calls calls = m_host.calls();
    ASSERT_GE(calls.size(), 2u);
    // Call 0 is the first mount, so a retry without norecovery would stand at index 1, where the
    // checker is expected.
    EXPECT_EQ(calls[1][0], "/sbin/fsck");

    m_host.clear();
    EXPECT_FALSE(DoMount("/dev/sdc1", "/mnt/snap", "ro,norecovery", "ext3", 0));
    EXPECT_EQ(m_host.calls()[1][0], "/sbin/fsck");
}

TEST_F(DoMountTest, ARepairThatWorksIsFollowedByOneMoreMount)
{
    const Argv command = mount({"-t", "xfs", "-o", "ro", "/dev/sdc1", "/mnt/snap"});
    // Two answers for the same command are used in turn: the first mount fails and the one after
    // the repair works.
    m_host.answer(command, kFail);
    m_host.answer(command, kOk);
    m_host.answer({"xfs_repair", "/dev/sdc1"}, kOk);
    EXPECT_TRUE(DoMount("/dev/sdc1", "/mnt/snap", "ro", "xfs", 0));
    EXPECT_EQ(m_host.calls(), (Calls{command, {"xfs_repair", "/dev/sdc1"}, command}));
    EXPECT_TRUE(m_log.contains("DoMount: successfully ran fsck on device=/dev/sdc1"));
}

TEST_F(DoMountTest, ARepairThatWorksButAMountThatStillFailsGivesFalseWithoutASecondRepair)
{
    m_host.answer({"xfs_repair", "/dev/sdc1"}, kOk);
    EXPECT_FALSE(DoMount("/dev/sdc1", "/mnt/snap", "", "xfs", 0));
    const Argv command = mount({"-t", "xfs", "/dev/sdc1", "/mnt/snap"});
    EXPECT_EQ(m_host.calls(), (Calls{command, {"xfs_repair", "/dev/sdc1"}, command}));
}

// Each type has its own list of checkers, tried in order until one works. Here all of them fail,
// so the whole list shows up in the calls.
TEST_F(DoMountTest, TheRepairPlanFollowsTheType)
{
    struct Case {
        const char* type;
        const char* options;
        Calls checkers;   // every checker failing, in order
    };
    const Case kCases[] = {
        {"xfs", "logdev=/dev/sdd1,rtdev=/dev/sde1", {{"xfs_repair", "-l", "/dev/sdd1", "-r", "/dev/sde1", "/dev/sdc1"}}},
        // Without a comma behind its value the log device is not seen.
        {"xfs", "rw,logdev=/dev/sdd1", {{"xfs_repair", "/dev/sdc1"}}},
        {"xfs", "rtdev=/dev/sde1", {{"xfs_repair", "-r", "/dev/sde1", "/dev/sdc1"}}},
        {"ocfs2", "", {{"/sbin/fsck.ocfs2", "-F", "-y", "/dev/sdc1"}, {"fsck.ocfs2", "-F", "-y", "/dev/sdc1"}}},
        {"vxfs",
         "",
         {{"/sbin/fsck", "-t", "vxfs", "-y", "/dev/sdc1"},
          {"/usr/sbin/fsck", "-t", "vxfs", "-y", "/dev/sdc1"},
          {"fsck", "-t", "vxfs", "-y", "/dev/sdc1"}}},
        {"", "", {{"/sbin/fsck", "-a", "/dev/sdc1"}, {"/usr/sbin/fsck", "-a", "/dev/sdc1"}, {"fsck", "-a", "/dev/sdc1"}}},
    };
    for (const Case& c : kCases) {
        m_host.clear();
        EXPECT_FALSE(DoMount("/dev/sdc1", "/mnt/snap", c.options, c.type, 0)) << c.type;
        Calls calls = m_host.calls();
        // One call more than the checkers, the first mount: when no repair works, there is no
        // second mount.
        ASSERT_EQ(calls.size(), c.checkers.size() + 1) << c.type;
        EXPECT_EQ(Calls(calls.begin() + 1, calls.end()), c.checkers) << c.type;
    }
    EXPECT_TRUE(m_log.contains("fsck fail on device /dev/sdc1"));
}

// The same exit status 1 ends the ocfs2 list at its first checker but sends ext3 on to the next
// path. The results of DoMount are ignored, since every mount fails here anyway.
TEST_F(DoMountTest, Ocfs2AcceptsExitStatusOneAndTheGenericCheckerDoesNot)
{
    m_host.answer({"/sbin/fsck.ocfs2", "-F", "-y", "/dev/sdc1"}, {1, "", ""});
    DoMount("/dev/sdc1", "/mnt/snap", "", "ocfs2", 0);
    Calls calls = m_host.calls();
    ASSERT_EQ(calls.size(), 3u);   // mount, first checker, mount again
    EXPECT_EQ(calls[2][0], "/bin/mount");

    m_host.clear();
    m_host.answer({"/sbin/fsck", "-t", "ext3", "-a", "/dev/sdc1"}, {1, "", ""});
    DoMount("/dev/sdc1", "/mnt/snap", "", "ext3", 0);
    EXPECT_EQ(m_host.calls()[2][0], "/usr/sbin/fsck");
}

TEST_F(DoMountTest, ADeviceTheTableShowsOnTheFolderCountsAsMounted)
{
    m_table.loadFixture();
    m_table.mount("/dev/sdf1", "/mnt/other/", "ext4");   // a trailing slash is the same folder
    EXPECT_TRUE(DoMount("/dev/sdf1", "/mnt/other", "ro,norecovery", "ext4", 0));
    // A single call although the options hold norecovery: the table is looked at before the retry,
    // and a match ends the work.
    EXPECT_EQ(m_host.calls().size(), 1u);
    EXPECT_TRUE(m_log.contains("FOUND matching path - device already mounted to this path, SUCCESS!"));
}

TEST_F(DoMountTest, AnUnreadableTableCountsAsNotMounted)
{
    // This entry alone would make DoMount succeed after the failed mount, so the false below comes
    // from the table being unreadable.
    m_table.mount("/dev/sdc1", "/mnt/snap");
    m_table.unreadable = true;
    EXPECT_FALSE(DoMount("/dev/sdc1", "/mnt/snap", "", "xfs", 0));
    EXPECT_EQ(m_host.calls(), (Calls{mount({"-t", "xfs", "/dev/sdc1", "/mnt/snap"}), {"xfs_repair", "/dev/sdc1"}}));
}

// The last argument set to 1 rules out the norecovery retry as well as the repair. The table still
// decides the result: false while it is empty, true once it shows the device on the folder.
TEST_F(DoMountTest, TheNoRepairSwitchStopsAfterTheFirstMountAndTheTableCheck)
{
    EXPECT_FALSE(DoMount("/dev/sdc1", "/mnt/snap", "ro,norecovery", "ext4", 1));
    EXPECT_EQ(m_host.calls().size(), 1u);
    m_host.clear();
    m_table.mount("/dev/sdc1", "/mnt/snap");
    EXPECT_TRUE(DoMount("/dev/sdc1", "/mnt/snap", "ro", "ext4", 1));
}

// Each name must reach the runner as one word of the list, with blanks, semicolons, backticks and
// "$(" unchanged. Joining the words into a command line would split or expand them.
TEST_F(DoMountTest, NamesWithBlanksAndShellWordsAreSingleArguments)
{
    const char* kDevice = "/dev/x; rm -rf /tmp/y";
    const char* kDir = "/mnt/$(touch /tmp/pwned) a";
    const Argv want = mount({"-t", "ext4", "-o", "ro,`id`", kDevice, kDir});
    m_host.answer(want, kOk);
    EXPECT_TRUE(DoMount(kDevice, kDir, "ro,`id`", "ext4", 0));
    EXPECT_EQ(m_host.calls(), Calls{want});
    m_host.answer({"umount", kDir}, kOk);
    EXPECT_EQ(unMount(kDir), 0);
    EXPECT_EQ(m_host.calls().back(), (Argv{"umount", kDir}));
}

TEST_F(DoMountTest, OptionTextsOfAnyLengthPassWhole)
{
    // 20003 characters, so a buffer of a few thousand would cut the text and the exact comparison
    // would fail.
    const std::string options = "ro," + std::string(20000, 'a');
    const Argv want = mount({"-t", "ext4", "-o", options, "/dev/sdc1", "/mnt/snap"});
    m_host.answer(want, kOk);
    EXPECT_TRUE(DoMount("/dev/sdc1", "/mnt/snap", options, "ext4", 0));
    EXPECT_EQ(m_host.calls(), Calls{want});
}

TEST_F(DoMountTest, PasswordsInOptionsStayOutOfTheLog)
{
    // No mount succeeds here, so the log lines of the retry and the repair are checked along with
    // those of the first attempt.
    DoMount("//filer/share", "/mnt/cifs", "ro,username=u,password=s3cret,norecovery", "ext4", 0);
    for (const std::string& line : m_log.texts())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    // Shows that the options were logged at all; without this the loop above would also pass on an
    // empty log.
    EXPECT_TRUE(m_log.contains("password=******"));
}

TEST(UnMount, BusyAndOtherFailuresAreToldApart)
{
    struct Case {
        CommandResult result;
        int want;
    };
    // The three failures share status 32, so only the message can tell them apart: " busy" gives
    // 16, anything else -1. The last row has a colon right before the word and therefore gives -1.
    const Case kCases[] = {
        {{0, "", ""}, 0},
        {{32, "", "umount: /mnt/snap: target is busy."}, 16},
        {{32, "", "umount: /mnt/snap: not mounted."}, -1},
        {{32, "", "umount: /mnt/snap:busy"}, -1},   // " busy" with its blank
    };
    for (const Case& c : kCases) {
        FakeCommandRunner host;
        CaptureLog log;
        host.answer({"umount", "/mnt/snap"}, c.result);
        EXPECT_EQ(unMount("/mnt/snap"), c.want) << c.result.err;
        EXPECT_EQ(host.calls(), (Calls{{"umount", "/mnt/snap"}}));
        if (c.want != 0) {
            EXPECT_TRUE(log.contains("Failed to unmount directory /mnt/snap: " + c.result.err));
        }
    }
}

TEST(SmallTexts, SkipToSpaceAndStripAfterNewLine)
{
    // The text up to the first blank or tab is returned, so a leading blank gives an empty text,
    // as null does.
    EXPECT_EQ(skipToSpace("/dev/sdc1 ext4 rw"), "/dev/sdc1");
    EXPECT_EQ(skipToSpace("/dev/sdc1\tx"), "/dev/sdc1");
    EXPECT_EQ(skipToSpace(" lead"), "");
    EXPECT_EQ(skipToSpace(nullptr), "");
    EXPECT_EQ(skipToSpace("word"), "word");

    struct Case {
        const char* in;
        const char* want;
    };
    // The cut is at whichever of "\r" and "\n" comes first: "ab\rc\nd" keeps "ab", and "abc\nx\ry"
    // keeps "abc".
    const Case kCases[] = {{"abc\r\nmore", "abc"}, {"abc\nx\ry", "abc"}, {"ab\rc\nd", "ab"}, {"abc", "abc"}, {"", ""}};
    for (const Case& c : kCases) {
        std::string text = c.in;
        stripAfterNewLine(text);
        EXPECT_EQ(text, c.want) << c.in;
    }
}

TEST(NFSOptions, ParseAndFilter)
{
    MemoryConfigStore settings;
    // The stale entry shows that the parser replaces what the vector held instead of adding to it.
    // Empty pieces between commas are dropped, and null leaves the vector empty.
    std::vector<std::string> pieces = {"stale"};
    ParseNFSMountOptions(",,a,,b,", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
    ParseNFSMountOptions(nullptr, pieces);
    EXPECT_TRUE(pieces.empty());

    struct Case {
        const char* skip;   // "sSkipNfsOptions", null when not set
        const char* in;
        const char* want;
    };
    // A version option gets "nfs" in front and keeps its case, while xattr in either case becomes
    // the fixed "fscontext=xattr". The skip list ignores case and the blank after its comma, so
    // "intr, hard" removes both INTR and hard but leaves soft.
    const Case kCases[] = {
        {nullptr, "vers=3,xattr,rw", "nfsvers=3,fscontext=xattr,rw"},
        {nullptr, "VERS=4,XATTR", "nfsVERS=4,fscontext=xattr"},
        {nullptr, ",,,", ""},
        {nullptr, "", ""},
        {"intr, hard", "rw,INTR,hard,soft", "rw,soft"},
    };
    for (const Case& c : kCases) {
        // The store outlives the loop, so a case without a skip list has to erase the setting, or
        // it would inherit one from an earlier case.
        if (c.skip)
            settings.set("~Korrin", "sSkipNfsOptions", c.skip);
        else
            settings.erase("~Korrin", "sSkipNfsOptions");
        EXPECT_EQ(FilterNFSOptions(c.in), c.want) << c.in;
    }
    EXPECT_EQ(FilterNFSOptions(nullptr), "");
}
