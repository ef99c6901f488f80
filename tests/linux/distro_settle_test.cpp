/*
 * Checks how the Linux code finds out its distribution, and two things built on it or beside it:
 * which file iSCSI initiator names are read from, and how the wait for udev picks its command,
 * timeout and sleep. The detected system outlives a single call, so tests that depend on it forget
 * it first, then write release files into a SysFixture and call the code. The fakes for
 * configuration, commands and time are not handed to the code under test; constructing them puts
 * them in place, so they must exist before the call. Results are judged by return values, captured
 * log lines and recorded commands and sleeps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "SysFixture.h"
#include "linux/KXSOUtilLinux.h"

namespace {

// Each test starts undetected and leaves nothing behind for the next.
struct Undetected {
    // Tests that also use a SysFixture declare this one first, so it is destroyed last: the result
    // is forgotten again after the fixture has gone, and nothing detected from its files remains.
    Undetected() { forgetDetectedOSType(); }
    ~Undetected() { forgetDetectedOSType(); }
};

TEST(DetectOSType, ReadsTheReleaseFilesLastVersionWins)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> files;
        bool detected;
        int type;
        int version;
    };
    // In the second row both files give a version, 7 and 18, and the type and version of
    // lsb-release stand. In the fourth row lsb-release is empty, so the 5 found earlier is kept.
    // Only the leading whole number counts: 8.2.2004 gives 8 and 15.5 gives 15.
    const Case kCases[] = {
        {{{"redhat-release", "Red Hat Enterprise Linux release 8.2.2004 (Ootpa)\n"}}, true, 1, 8},
        {{{"redhat-release", "CentOS release 7.9\n"}, {"lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=18.04\n"}},
         true, 3, 18},
        {{{"SuSE-release", "SUSE Linux Enterprise Server 11\nVERSION = 11\nPATCHLEVEL = 4\n"}}, true, 2, 11},
        {{{"enterprise-release", "Enterprise Linux release 5\n"}, {"lsb-release", ""}}, true, 1, 5},
        {{{"redhat-release", "release"}, {"lsb-release", "DISTRIB_RELEASE=x\n"}}, false, 0, 0},
        // A release number no int holds, or none above zero, is no version.
        {{{"lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=77777777777777777777718.04\n"}}, false, 0, 0},
        {{{"lsb-release", "DISTRIB_RELEASE=-5\n"}}, false, 0, 0},
        // os-release is read only when the four files give nothing.
        {{{"os-release", "ID=debian\nVERSION_ID=\"12\"\n"}}, true, 3, 12},
        {{{"os-release", "NAME=\"SLES\"\nID=\"sles\"\nVERSION_ID=\"15.5\"\n"}}, true, 2, 15},
        {{{"os-release", "ID=rocky\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n"}}, true, 1, 9},
        {{{"os-release", "ID=arch\n"}}, false, 0, 0},
        {{{"os-release", "ID=ubuntu\nVERSION_ID=\"noble\"\n"}}, false, 0, 0},
        {{{"os-release", "ID=debian\nVERSION_ID=12\n"}, {"redhat-release", "release 7\n"}}, true, 1, 7},
    };
    for (const Case& c : kCases) {
        // Needed in each row: a successful detection is kept, so without it the rows after the
        // first would get the first row's answer.
        Undetected fresh;
        SysFixture host;
        std::string files;
        for (const auto& file : c.files) {
            host.writeEtc(file.first, file.second);
            files += std::string(file.first) + " ";
        }
        // A row that is not detected must also leave type and version at 0, so no half result,
        // such as a type without a version, can be picked up later.
        EXPECT_EQ(detectOSType(), c.detected) << files;
        EXPECT_EQ(detectedOS().type, c.type) << files;
        EXPECT_EQ(detectedOS().version, c.version) << files;
    }
}

TEST(DetectOSType, LogsWhatItReadAndTriesAgainUntilDetected)
{
    Undetected fresh;
    SysFixture host;
    CaptureLog log;
    // A failure is not remembered. The same process detects the system further down, once a
    // release file exists.
    EXPECT_FALSE(detectOSType());
    std::vector<std::string> texts = log.texts();
    // An ASSERT, because the checks below index into the lines up to texts[4]. The last line is
    // the verdict; errno 2 in the first is ENOENT.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "Failed to open " + host.root() + "/etc/redhat-release, errno: 2");
    EXPECT_EQ(log.lines()[3].level, 2);
    EXPECT_EQ(texts[4], "Unable to detect Linux Distribution");

    host.writeEtc("redhat-release", "Red Hat Enterprise Linux release 8.2.2004 (Ootpa)\n");
    log.clear();
    EXPECT_TRUE(detectOSType());
    EXPECT_TRUE(log.contains("Detected Red Hat (or similar) version 8"));

    // Detected once: the files are not read again.
    host.writeEtc("lsb-release", "DISTRIB_RELEASE=22.04\n");
    // Cleared so that an empty log shows that nothing was opened. Had the new lsb-release been
    // read, its 22.04 would have won and the type would be 3 instead of 1.
    log.clear();
    EXPECT_TRUE(detectOSType());
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(detectedOS().type, 1);
}

TEST(DetectOSType, ConcurrentFirstCallsAgree)
{
    Undetected fresh;
    SysFixture host;
    host.writeEtc("lsb-release", "DISTRIB_RELEASE=20.04\n");
    std::vector<std::thread> threads;
    // The eight threads start with nothing detected, so several may be inside the first detection
    // together. None may see the type without its version, or zeros after a call that returned
    // true.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            EXPECT_TRUE(detectOSType());
            // Taken once, so that type and version are compared from one and the same result.
            DetectedOS os = detectedOS();
            EXPECT_EQ(os.type, 3);
            EXPECT_EQ(os.version, 20);
        });
    // Joined before the test returns, as the threads read files that the fixture removes from view
    // at the end.
    for (std::thread& t : threads)
        t.join();
}

TEST(DetectOSType, ThisHostIsDetected)
{
    // No SysFixture follows, which is what lets the real files be read. The result is still
    // forgotten at the end, so this host's distribution does not reach the next test.
    Undetected fresh;
    // The real /etc: the project's test host is Debian 12 with os-release only.
    if (!detectOSType())
        GTEST_SKIP() << "this host names no distribution the library knows";
    EXPECT_NE(detectedOS().type, 0);
    EXPECT_GT(detectedOS().version, 0);
    // The exact answer is checked only where none of these four files can be opened, since a
    // version in one of them would take precedence over os-release.
    bool releaseFile = false;
    for (const char* file : {"redhat-release", "enterprise-release", "SuSE-release", "lsb-release"})
        releaseFile = releaseFile || std::ifstream(std::string("/etc/") + file).good();
    const std::string osRelease = readFile("/etc/os-release");
    // The newlines around ID=debian make it match a whole line, so an ID_LIKE or VERSION_ID line
    // cannot satisfy it.
    if (!releaseFile && osRelease.find("\nID=debian\n") != std::string::npos &&
        osRelease.find("VERSION_ID=\"12\"") != std::string::npos) {
        EXPECT_EQ(detectedOS().type, 3);
        EXPECT_EQ(detectedOS().version, 12);
    }
}

TEST(DetectOSType, TypeTexts)
{
    EXPECT_STREQ(OsTypeToStr(1), "Red Hat (or similar)");
    EXPECT_STREQ(OsTypeToStr(2), "SUSE");
    EXPECT_STREQ(OsTypeToStr(3), "UBUNTU");
    EXPECT_STREQ(OsTypeToStr(0), "Unknown");
    // A number outside 1 to 3 gets the same text as 0, the type of an undetected system, and not a
    // null pointer.
    EXPECT_STREQ(OsTypeToStr(7), "Unknown");
}

TEST(GetiSCSIInitiatorNodes, ReadsTheFileOfTheDistribution)
{
    struct Case {
        const char* release;
        const char* text;
        const char* file;
    };
    // The rows sit on both sides of each limit: SUSE moves to the iscsi folder at version 10 and
    // Red Hat at 5. In the last row the file "none" is no release file, so nothing is detected and
    // the path directly under /etc is used.
    const Case kCases[] = {
        {"lsb-release", "DISTRIB_RELEASE=8\n", "iscsi/initiatorname.iscsi"},
        {"os-release", "ID=debian\nVERSION_ID=\"12\"\n", "iscsi/initiatorname.iscsi"},
        {"SuSE-release", "VERSION = 10\n", "iscsi/initiatorname.iscsi"},
        {"SuSE-release", "VERSION = 9\n", "initiatorname.iscsi"},
        {"redhat-release", "release 5\n", "iscsi/initiatorname.iscsi"},
        {"redhat-release", "release 4\n", "initiatorname.iscsi"},
        {"none", "", "initiatorname.iscsi"},
    };
    for (const Case& c : kCases) {
        Undetected fresh;
        SysFixture host;
        host.writeEtc(c.release, c.text);
        // Only the expected file is written, so looking in the other place finds nothing and the
        // call fails. The name carries the release file, which ties the answer to its row.
        host.writeEtc(c.file, "InitiatorName=iqn.x:" + std::string(c.release) + "\n");
        KXSnapOSUtilUNIX util;
        // The old entry shows that the list is replaced and not appended to.
        std::list<std::string> names = {"stale"};
        EXPECT_TRUE(util.getiSCSIInitiatorNodes(nullptr, names)) << c.release << c.text;
        EXPECT_EQ(names, std::list<std::string>{"iqn.x:" + std::string(c.release)}) << c.release << c.text;
    }
}

TEST(GetiSCSIInitiatorNodes, TakesOnlyInitiatorNameLines)
{
    Undetected fresh;
    SysFixture host;
    host.writeEtc("os-release", "ID=debian\nVERSION_ID=12\n");
    host.writeEtc("iscsi/initiatorname.iscsi", "## InitiatorName=iqn.commented\n"
                                               "InitiatorName=iqn.a:one  \n"
                                               "\n"
                                               "  initiatorname=iqn.b:two\n"
                                               "\tINITIATORNAME=iqn.c\n"
                                               "#InitiatorName=iqn.d\n"
                                               "InitiatorAlias=alias\n");
    KXSnapOSUtilUNIX util;
    CaptureLog log;
    std::list<std::string> names;
    EXPECT_TRUE(util.getiSCSIInitiatorNodes(nullptr, names));
    // The key matches in any letter case and after leading blanks or a tab. Blanks after the value
    // are kept, so the first name ends in two spaces.
    EXPECT_EQ(names, (std::list<std::string>{"iqn.a:one  ", "iqn.b:two", "iqn.c"}));
    EXPECT_TRUE(log.contains("found 3 iSCSI initiators"));
}

TEST(GetiSCSIInitiatorNodes, AMissingFileFailsWithAnEmptyList)
{
    Undetected fresh;
    SysFixture host;
    host.writeEtc("os-release", "ID=debian\nVERSION_ID=12\n");
    KXSnapOSUtilUNIX util;
    CaptureLog log;
    std::list<std::string> names = {"stale"};
    EXPECT_FALSE(util.getiSCSIInitiatorNodes(nullptr, names));
    // The list is emptied on failure too, so a caller that ignores the result does not go on with
    // old names.
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(log.contains("Unable to open file : " + host.root() + "/etc/iscsi/initiatorname.iscsi"));
}

TEST(WaitForSettle, RunsTheUdevToolAndSleepsOnlyWhenItFails)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* tool;        // "" for none
        const char* configured;  // nullptr for absent
        int seconds;
        int status;
        Argv command;            // empty: nothing runs
        std::vector<milliseconds> sleeps;
    };
    // A usable configured value sets the timeout ahead of the caller's seconds: with "2" and 5 the
    // command gets --timeout=2, while the sleep after its failure is 5000 ms. With "30" and 0 both
    // are 30 s. "0" and "30; reboot" count as no value, so no part of such text reaches the
    // command line.
    const Case kCases[] = {
        {"", nullptr, 0, 0, {}, {}},
        {"", nullptr, 5, 0, {}, {milliseconds(5000)}},
        {"udevadm", nullptr, 0, 1, {"udevadm", "settle"}, {}},
        {"udevadm", "30", 0, 0, {"udevadm", "settle", "--timeout=30"}, {}},
        {"udevadm", "30", 0, 1, {"udevadm", "settle", "--timeout=30"}, {milliseconds(30000)}},
        {"udevadm", "2", 5, 1, {"udevadm", "settle", "--timeout=2"}, {milliseconds(5000)}},
        {"udevadm", "0", 0, 1, {"udevadm", "settle"}, {}},
        {"udevadm", "30; reboot", 0, 1, {"udevadm", "settle"}, {}},
        {"udevsettle", nullptr, 3, 0, {"udevsettle", "--timeout=3"}, {}},
    };
    for (const Case& c : kCases) {
        SysFixture host;
        if (*c.tool)
            host.addTool(c.tool);
        MemoryConfigStore config;
        if (c.configured)
            config.set("~Korrin", "nRefreshCompDelay", c.configured);
        FakeCommandRunner runner;
        // Answers whatever command is run, so a wrong command shows up in the comparison of calls
        // and not as a missing answer.
        runner.otherwise({c.status, "", "settle failed"});
        FakeClock clock;
        KXSnapOSUtilUNIX util;
        // True in each row, also when the tool fails or there is none: a failed settle only leads
        // to the sleep.
        EXPECT_TRUE(util.waitForSettle(c.seconds));
        // A row without a command expects no calls at all, which differs from one call with an
        // empty argument list.
        EXPECT_EQ(runner.calls(), c.command.empty() ? Calls{} : Calls{c.command}) << c.tool << c.seconds;
        EXPECT_EQ(clock.sleeps(), c.sleeps) << c.tool << c.seconds;
    }
}

TEST(WaitForSettle, ANonNumberIsIgnoredAndSaidSo)
{
    SysFixture host;
    host.addTool("udevadm");
    MemoryConfigStore config;
    config.set("~Korrin", "nRefreshCompDelay", "soon");
    FakeCommandRunner runner;
    runner.otherwise({1, "", "timed out"});
    FakeClock clock;
    CaptureLog log;
    KXSnapOSUtilUNIX util;
    EXPECT_TRUE(util.waitForSettle(0));
    EXPECT_EQ(runner.calls(), (Calls{{"udevadm", "settle"}}));
    bool said = false;
    // The text is searched for the rejected value and the level must be -1, so the wording of the
    // message may change without breaking the test.
    for (const LogLine& line : log.lines())
        said = said || (line.level == -1 && line.text.find("soon") != std::string::npos);
    EXPECT_TRUE(said);
    EXPECT_TRUE(log.contains("udevadm settle return 1:timed out"));
}

} // namespace
