/*
 * Checks the cluster helper by the exact command lines it asks for, the files it leaves and the
 * lines it logs, with a fake runner answering in place of o2cb, losetup, fallocate, mkfs.ocfs2 and
 * hostname. The files are real but lie in a throwaway folder: cluster.conf, its backups and the
 * file behind the loop device. Configuration folder, temporary folder and random draw are set
 * before a helper call, since they decide which paths it takes. Table tests declare a runner of
 * their own per row, which takes the calls instead of the fixture's, so the counts start at zero,
 * while the fixture's log gathers all rows and is read after the loop.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "HostTempFolders.h"
#include "MemoryConfigStore.h"
#include "TempDir.h"
#include "database/KXOCFS2Helper.h"

namespace fs = std::filesystem;

namespace {

// Gives 42 twice before 43, so a caller that finds 42 taken meets the same taken number again
// before a free one. The position is static and outlives a test: a second user would start where
// the first stopped, at 42 again only after a multiple of three draws.
int drawFortyTwoThenMore()
{
    static const int kDraws[] = {42, 42, 43};
    static int next = 0;
    return kDraws[next++ % 3];
}

// A constant draw makes the backing file's name known beforehand, ending in _7. Drawing again
// cannot get past a taken name, so that file must be gone before the next one is made.
int drawSeven() { return 7; }

// A negative draw stands for no random number to be had; the helper must then give up instead of
// building a name from it.
int drawNone() { return -1; }

// Members are built in the order declared, and m_folder takes its path from m_dir, so m_dir must
// stay above it. Destruction runs the other way: the overrides end before the folder they point
// into goes.
class OCFS2Test : public ::testing::Test {
protected:
    OCFS2Test() : m_folder(m_dir.file("ocfs2")), m_draw(&drawSeven)
    {
        fs::create_directories(m_dir.file("ocfs2"));
        fs::create_directories(m_dir.file("tmp"));
        ::chmod(m_dir.file("tmp").c_str(), 0755);  // no one else may write it, whatever the umask
        m_config.set("Platform", "dTempDirectory", m_dir.file("tmp"));
        // The host starts with a cluster of somebody else's configured, which CreateCluster has to
        // save before it empties the file.
        writeConf("cluster:\n\tname = production\n");
    }

    // The stream is a temporary: it truncates the old text and is closed at the end of the
    // statement, so the helper reads the whole new text right after.
    void writeConf(const std::string& a_text) { std::ofstream(conf()) << a_text; }
    std::string conf() { return m_dir.file("ocfs2/cluster.conf"); }
    // Must spell the name just as the helper does, prefix and then decimal number: draw 7 gives
    // tmp/kx_loopDeviceForHeartbeat_7.
    std::string loopFile(int a_draw) { return m_dir.file("tmp/kx_loopDeviceForHeartbeat_") + std::to_string(a_draw); }

    TempDir m_dir;
    MemoryConfigStore m_config;
    CaptureLog m_log;
    FakeCommandRunner m_host;
    ScopedOCFS2ConfigFolder m_folder;
    ScopedOCFS2RandomDraw m_draw;
};

} // namespace

TEST_F(OCFS2Test, WhichClusterIsOnline)
{
    struct Case {
        CommandResult status;
        bool online, ownAfter;
    };
    // Exit status 0 with no output still counts as online, though not as the private cluster. In
    // the last row status 1 outweighs a text that says online.
    const Case kCases[] = {
        {{0, "", ""}, true, false},
        {{0, "Cluster 'kxocfs2cluster' is online\n", ""}, true, true},
        {{0, "Cluster 'prod' is online\n", ""}, true, false},
        {{0, "Cluster 'kxocfs2cluster' is offline\n", ""}, false, true},
        {{1, "Cluster 'kxocfs2cluster' is online\n", ""}, false, true},
    };
    for (const Case& c : kCases) {
        FakeCommandRunner host;
        host.answer({"o2cb", "cluster-status"}, c.status);
        // Starts true so that the rows expecting false prove the helper cleared it. Where true is
        // expected, the row cannot tell a flag that was set from one left alone.
        bool own = true;
        EXPECT_EQ(KXOCFS2Helper::IsClusterActive(own), c.online) << c.status.out;
        EXPECT_EQ(own, c.ownAfter) << c.status.out;
    }
    EXPECT_TRUE(m_log.contains("Found active cluster of KX: [Cluster 'kxocfs2cluster' is online\n]"));
    EXPECT_TRUE(m_log.contains("No active cluster found stdout=Cluster 'kxocfs2cluster' is offline\n stderr="));
}

// Each step builds on the one before: the old stack is stopped, the cluster must exist before a
// heartbeat or node is added to it, and the device must be known before it is formatted. Start
// comes last, when the cluster is complete.
TEST_F(OCFS2Test, TheMountsCallingOrderBuildsThePrivateCluster)
{
    m_host.otherwise({0, "", ""});
    m_host.answer({"losetup", "-f"}, {0, "/dev/loop7\n", ""});
    m_host.answer({"hostname"}, {0, "node7.lab.example\n", ""});
    const std::string name = kOCFS2OwnCluster;
    char device[kOCFS2DeviceBuffer] = {};

    KXOCFS2Helper::StopCluster();
    ASSERT_TRUE(KXOCFS2Helper::CreateCluster(name));
    ASSERT_TRUE(KXOCFS2Helper::GetDeviceForHeartBeat(device));
    ASSERT_TRUE(KXOCFS2Helper::AddHeartBeatToCluster(device, name));
    ASSERT_TRUE(KXOCFS2Helper::AddNodeToCluster(name, nullptr, nullptr, nullptr));
    ASSERT_TRUE(KXOCFS2Helper::StartCluster(name));

    EXPECT_STREQ(device, "/dev/loop7");
    const std::string backing = loopFile(7);
    // Compares the whole list, so an extra, missing or reordered command fails. The host name
    // node7.lab.example is cut at its first dot, giving the node name node7.
    EXPECT_EQ(m_host.calls(), (Calls{
                                  {"o2cb.init", "stop"},
                                  {"o2cb", "add-cluster", "kxocfs2cluster"},
                                  {"losetup", "-f"},
                                  {"fallocate", "-l", "100M", backing},
                                  {"losetup", "/dev/loop7", backing},
                                  {"mkfs.ocfs2", "--cluster-name=kxocfs2cluster", "--cluster-stack=o2cb",
                                   "--global-heartbeat", "/dev/loop7"},
                                  {"o2cb", "add-heartbeat", "kxocfs2cluster", "/dev/loop7"},
                                  {"o2cb", "heartbeat-mode", "kxocfs2cluster", "global"},
                                  {"hostname"},
                                  {"o2cb", "add-node", "kxocfs2cluster", "node7"},
                                  {"o2cb.init", "start", "kxocfs2cluster"},
                              }));
    EXPECT_EQ(readFile(conf() + ".kxbkp"), "cluster:\n\tname = production\n");
    EXPECT_EQ(readFile(conf()), "");
    struct stat status;
    // The fake fallocate creates nothing, so a file found here was made by the helper itself, with
    // access for its owner alone.
    ASSERT_EQ(::lstat(backing.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(m_log.contains("First available loop device /dev/loop7"));
    EXPECT_TRUE(m_log.contains("Hostname (using it as cluster nodename): [\nnode7.lab.example\n]"));
    EXPECT_TRUE(m_log.contains("Created ocfs2 fs (for global hearbeat) on device [/dev/loop7]: \n"));
}

TEST_F(OCFS2Test, AnExistingBackupIsNeverOverwritten)
{
    m_host.otherwise({0, "", ""});
    ASSERT_TRUE(KXOCFS2Helper::CreateCluster(kOCFS2OwnCluster));
    // A configuration that names the private cluster is not worth saving: the second call makes no
    // .kxbkp.1. The third finds a foreign one again and, with .kxbkp taken by the first, saves it
    // under .kxbkp.1.
    writeConf("cluster:\n\tname = kxocfs2cluster\n");  // what o2cb wrote for the private cluster
    ASSERT_TRUE(KXOCFS2Helper::CreateCluster(kOCFS2OwnCluster));
    EXPECT_FALSE(fs::exists(conf() + ".kxbkp.1"));
    writeConf("cluster:\n\tname = another\n");
    ASSERT_TRUE(KXOCFS2Helper::CreateCluster(kOCFS2OwnCluster));
    EXPECT_EQ(readFile(conf() + ".kxbkp"), "cluster:\n\tname = production\n");
    EXPECT_EQ(readFile(conf() + ".kxbkp.1"), "cluster:\n\tname = another\n");
    EXPECT_EQ(readFile(conf()), "");
}

TEST_F(OCFS2Test, AConfigurationThatCannotBeSavedIsLeftAlone)
{
    fs::remove(conf());
    // The link's target does not exist, so a copy that followed it would have nothing to read. The
    // old file had to go first, as a link cannot be made at a taken name.
    fs::create_directory_symlink(m_dir.file("elsewhere"), conf());  // not followed when copied
    m_host.answer({"o2cb", "add-cluster", "kxocfs2cluster"}, {1, "o", "e"});
    EXPECT_FALSE(KXOCFS2Helper::CreateCluster(kOCFS2OwnCluster));
    EXPECT_TRUE(m_log.contains("Failed to make copy of " + conf() + " err="));
    EXPECT_TRUE(m_log.contains("Failed to create cluster [kxocfs2cluster] stdout=o stderr=e"));
    EXPECT_TRUE(fs::is_symlink(conf()));
    EXPECT_FALSE(fs::exists(conf() + ".kxbkp"));
    // The failed copy does not stop the helper: add-cluster is still asked for, while the link
    // stays in place and is not emptied.
    EXPECT_EQ(m_host.calls(), (Calls{{"o2cb", "add-cluster", "kxocfs2cluster"}}));
}

TEST_F(OCFS2Test, StartAndStopFallBackToTheInitScript)
{
    struct Case {
        CommandResult first, second;
        bool want;
        size_t calls;
    };
    // The second command runs only if the first fails, and its status then decides. In the first
    // row its 1 is therefore not reached and the result is true.
    const Case kCases[] = {
        {{0, "", ""}, {1, "", ""}, true, 1},
        {{1, "", ""}, {0, "", ""}, true, 2},
        {{1, "", ""}, {3, "", ""}, false, 2},
    };
    for (const Case& c : kCases) {
        FakeCommandRunner host;
        host.answer({"o2cb.init", "start", "c1"}, c.first);
        host.answer({"/etc/init.d/o2cb", "online", "c1"}, c.second);
        host.answer({"o2cb.init", "stop"}, c.first);
        host.answer({"/etc/init.d/o2cb", "stop"}, c.second);
        EXPECT_EQ(KXOCFS2Helper::StartCluster("c1"), c.want);
        EXPECT_EQ(KXOCFS2Helper::StopCluster(), c.want);
        // Start and stop share this runner and the same answers, hence the factor two: the last
        // row expects 2 * 2 = 4 calls.
        EXPECT_EQ(host.calls().size(), 2 * c.calls);
    }
    EXPECT_TRUE(m_log.contains("Failed to start cluster. stdout= stderr="));
    EXPECT_TRUE(m_log.contains("Failed to unload cluster stack: stdout= stderr="));
}

TEST_F(OCFS2Test, HeartBeatResults)
{
    const Argv mkfs{"mkfs.ocfs2", "--cluster-name=c1", "--cluster-stack=o2cb", "--global-heartbeat", "/dev/sdz"};
    const Argv add{"o2cb", "add-heartbeat", "c1", "/dev/sdz"};
    const Argv mode{"o2cb", "heartbeat-mode", "c1", "global"};
    struct Case {
        int mkfs, add, mode;
        bool want;
        size_t calls;
    };
    // The three steps weigh differently. A failed mkfs ends the work after one call; a failed
    // add-heartbeat is passed over, with the mode still set and true returned; a failed
    // heartbeat-mode, the last call, makes the result false.
    const Case kCases[] = {{1, 0, 0, false, 1}, {0, 1, 0, true, 3}, {0, 0, 1, false, 3}};
    for (const Case& c : kCases) {
        FakeCommandRunner host;
        host.answer(mkfs, {c.mkfs, "", ""});
        host.answer(add, {c.add, "", ""});
        host.answer(mode, {c.mode, "", ""});
        EXPECT_EQ(KXOCFS2Helper::AddHeartBeatToCluster("/dev/sdz", "c1"), c.want);
        EXPECT_EQ(host.calls().size(), c.calls);
    }
}

TEST_F(OCFS2Test, NodeWords)
{
    struct Case {
        CommandResult hostname;
        const char *ip, *port, *number;
        Argv want;
    };
    // White space around the host name and the domain are dropped. An address without a port is
    // left out altogether, as the second row shows, while a number stands on its own. With no host
    // name the node word is missing and the call still returns true.
    const Case kCases[] = {
        {{0, " node7.lab.example\r\n", ""}, "10.0.0.7", "7777", "3",
         {"o2cb", "add-node", "c1", "node7", "--ip", "10.0.0.7", "--port", "7777", "--number", "3"}},
        {{0, "plain\t\n", ""}, "10.0.0.7", nullptr, nullptr, {"o2cb", "add-node", "c1", "plain"}},
        {{1, "", "no name"}, nullptr, nullptr, "1", {"o2cb", "add-node", "c1", "--number", "1"}},
    };
    for (const Case& c : kCases) {
        FakeCommandRunner host;
        host.answer({"hostname"}, c.hostname);
        host.answer(c.want, {0, "", ""});
        EXPECT_TRUE(KXOCFS2Helper::AddNodeToCluster("c1", c.ip, c.port, c.number));
        EXPECT_EQ(host.calls().back(), c.want);
    }
    EXPECT_TRUE(m_log.contains("Failed to get hostname. stdout= stderr=no name"));
}

TEST_F(OCFS2Test, LoopDeviceChoices)
{
    struct Case {
        CommandResult losetup;
        const char* device;
    };
    // The device is taken from losetup only if its answer ends in a line break and fits the
    // buffer; otherwise /dev/loop0 is used. The last row is five characters longer than the whole
    // buffer even before its line break.
    const Case kCases[] = {
        {{0, "/dev/loop3\n", ""}, "/dev/loop3"},
        {{0, "/dev/loop3", ""}, "/dev/loop0"},
        {{1, "", "no free loop device"}, "/dev/loop0"},
        {{0, std::string(kOCFS2DeviceBuffer + 5, 'x') + "\n", ""}, "/dev/loop0"},
    };
    for (const Case& c : kCases) {
        // The draw is 7 in every row, so the file the row before left would hold the only name
        // this one can try.
        fs::remove(loopFile(7));
        FakeCommandRunner host;
        host.answer({"losetup", "-f"}, c.losetup);
        // A failed fallocate is only logged: the loop device is still attached and 0 returned.
        host.answer({"fallocate", "-l", "100M", loopFile(7)}, {1, "", "no space"});
        host.answer({"losetup", c.device, loopFile(7)}, {0, "", ""});
        char device[kOCFS2DeviceBuffer];
        EXPECT_EQ(KXOCFS2Helper::CreateLoopDevice(device), 0);
        EXPECT_STREQ(device, c.device);
        EXPECT_EQ(host.calls().back(), (Argv{"losetup", c.device, loopFile(7)}));
    }
    EXPECT_TRUE(m_log.contains("Failed to create temporary file for loop device stdout=[] stderr=[no space]"));
    EXPECT_TRUE(m_log.contains("Using loop device /dev/loop0. stdout=[/dev/loop3] stderr=[]"));
}

TEST_F(OCFS2Test, APlantedBackingFileIsNeverUsed)
{
    ScopedOCFS2RandomDraw draw(&drawFortyTwoThenMore);
    std::ofstream(m_dir.file("victim")) << "precious";
    // Opening the name for writing in the ordinary way would follow this link and reach the
    // victim. The helper has to pass over 42 both times and settle on 43.
    fs::create_symlink(m_dir.file("victim"), loopFile(42));
    m_host.otherwise({0, "", ""});
    m_host.answer({"losetup", "-f"}, {0, "/dev/loop5\n", ""});
    char device[kOCFS2DeviceBuffer];
    EXPECT_EQ(KXOCFS2Helper::CreateLoopDevice(device), 0);
    EXPECT_EQ(m_host.calls(), (Calls{{"losetup", "-f"},
                                     {"fallocate", "-l", "100M", loopFile(43)},
                                     {"losetup", "/dev/loop5", loopFile(43)}}));
    EXPECT_TRUE(fs::is_symlink(loopFile(42)));
    EXPECT_EQ(readFile(m_dir.file("victim")), "precious");
}

TEST_F(OCFS2Test, NoRandomNumberNoBackingFile)
{
    ScopedOCFS2RandomDraw draw(&drawNone);
    // All commands succeed here, so the -1 can come only from the missing number.
    m_host.otherwise({0, "", ""});
    m_host.answer({"losetup", "-f"}, {0, "/dev/loop5\n", ""});
    char device[kOCFS2DeviceBuffer];
    EXPECT_EQ(KXOCFS2Helper::CreateLoopDevice(device), -1);
    EXPECT_EQ(m_host.calls(), (Calls{{"losetup", "-f"}}));
    EXPECT_FALSE(anythingNamed(m_dir.file("tmp"), "kx_loopDeviceForHeartbeat_"));
    // The logged name stops at the underscore, since no number followed it. The reason after the
    // colon is left open.
    EXPECT_TRUE(m_log.contains("Failed to create temporary file for loop device stdout=[] stderr=[" +
                               m_dir.file("tmp/kx_loopDeviceForHeartbeat_: ")));
}

// fallocate and losetup are handed the backing file's path: it is made only
// in a temporary folder no one else can change. A refused one is the road
// of a file that cannot be made: no loop device.
TEST_F(OCFS2Test, TheBackingFileIsMadeOnlyWhereNoOneElseCanChangeIt)
{
    const OtherUser other;
    const std::string skip = tempPlaceSkipReason(other);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    m_host.otherwise({0, "", ""});
    m_host.answer({"losetup", "-f"}, {0, "/dev/loop5\n", ""});
    for (const TempPlaceCase& c : kTempPlaces) {
        SCOPED_TRACE(c.what);
        // A new folder for each place, so owners and modes set for one case do not carry over to
        // the next.
        TempDir host;
        std::string reason;
        const std::string temp = placeTempFolder(host, other, c.where, reason);
        m_config.set("Platform", "dTempDirectory", temp);
        // Forgets the calls of the case before but not the answers: /dev/loop5 is still expected
        // below.
        m_host.clear();
        m_log.clear();
        char device[kOCFS2DeviceBuffer];
        EXPECT_EQ(KXOCFS2Helper::CreateLoopDevice(device), c.usable ? 0 : -1);
        const std::string backing = temp + "/kx_loopDeviceForHeartbeat_7";
        if (c.usable) {
            EXPECT_EQ(m_host.calls(), (Calls{{"losetup", "-f"},
                                             {"fallocate", "-l", "100M", backing},
                                             {"losetup", "/dev/loop5", backing}}));
            struct stat status;
            // lstat looks at the name itself, so a link there would fail the regular file check
            // instead of being judged by its target.
            ASSERT_EQ(::lstat(backing.c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(status.st_mode & 07777, 0600u);
            EXPECT_EQ(status.st_uid, ::geteuid());
        } else {
            EXPECT_EQ(m_host.calls(), (Calls{{"losetup", "-f"}}));
            EXPECT_FALSE(anythingNamed(host.path(), "kx_loopDeviceForHeartbeat_"));
            EXPECT_TRUE(m_log.contains("Failed to create temporary file for loop device stdout=[] stderr=["));
            EXPECT_TRUE(m_log.contains(reason));
        }
    }
}

TEST_F(OCFS2Test, AConfiguredHeartBeatDeviceIsUsedAsGiven)
{
    m_config.set("~Korrin", "sdevPathForOCFS2HeartBeat", "/dev/mapper/hb");
    char device[kOCFS2DeviceBuffer];
    // Filled with a letter so that a missing terminating null would show: the comparison would run
    // on into the z's.
    std::memset(device, 'z', sizeof(device));
    EXPECT_TRUE(KXOCFS2Helper::GetDeviceForHeartBeat(device));
    EXPECT_STREQ(device, "/dev/mapper/hb");
    EXPECT_TRUE(m_host.calls().empty());
    EXPECT_TRUE(m_log.contains("Device path user input for heartbeat [/dev/mapper/hb]"));
}

// A process that never seeds rand() draws the same numbers as every other:
// anyone who may write a shared temporary folder can take all the names it
// would try. The default draw is one no one can foretell.
TEST(OCFS2LoopFile, NamesPlantedFromAKnownSequenceLeaveRoomForTheFile)
{
    // Works without the fixture on purpose, because that would put the constant draw in place of
    // the default one tested here.
    TempDir dir;
    const std::string temp = dir.file("tmp");
    fs::create_directories(temp);
    ::chmod(temp.c_str(), 0755);
    MemoryConfigStore config;
    config.set("Platform", "dTempDirectory", temp);
    CaptureLog log;
    FakeCommandRunner host;
    host.otherwise({0, "", ""});
    host.answer({"losetup", "-f"}, {0, "/dev/loop5\n", ""});
    const std::string prefix = temp + "/kx_loopDeviceForHeartbeat_";
    // A set, as rand() may repeat a number within the 200 draws; such a name is just written again
    // with the same text.
    std::set<std::string> planted;
    ::srand(1);  // the sequence of an unseeded rand()
    for (int i = 0; i < 200; ++i) {
        const std::string name = prefix + std::to_string(::rand());
        std::ofstream(name) << "planted";
        planted.insert(name);
    }
    ::srand(1);
    // The sequence has been set back to its start just before, so a helper that drew from rand()
    // would meet the planted names from the first one on.
    char device[kOCFS2DeviceBuffer];
    ASSERT_EQ(KXOCFS2Helper::CreateLoopDevice(device), 0);
    const Calls calls = host.calls();
    // Guards the index below: the third call is the losetup that attaches the file, and its last
    // word is the path.
    ASSERT_EQ(calls.size(), 3u);
    const std::string backing = calls[2].back();
    // rfind with position 0 can match only at the start, so this asks whether the path begins with
    // the prefix.
    ASSERT_EQ(backing.rfind(prefix, 0), 0u) << backing;
    const std::string number = backing.substr(prefix.size());
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
    EXPECT_EQ(planted.count(backing), 0u) << backing;
    for (const std::string& name : planted)
        EXPECT_EQ(readFile(name), "planted") << name;
}
