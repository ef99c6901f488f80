#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeExclusiveOpener.h"
#include "FakeLVM.h"
#include "FakeMMSnapService.h"
#include "FakeMountTable.h"
#include "FakeProcessMounts.h"
#include "KXSnapOSUtilUNIX.h"
#include "PeakMemory.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "TempDir.h"
#include "platform/HostRoots.h"
#include "platform/mounts/Unmount.h"

namespace {

// GPFS unmounts answer as the module is told to.
class GpfsHost : public KXSnapOSUtilUNIX {
public:
    CRoError gpfsResult;
    using KXSnapOSUtilUNIX::DoUnMount;
    CRoError DoUnMount(const UnMountOpt& a_request, std::string& a_output) override
    {
        if (a_request.fsKind == 2)
            return gpfsResult;
        return KXSnapOSUtilUNIX::DoUnMount(a_request, a_output);
    }
};

// Each unmount pass and the busy code a held file system fails it with.
struct BusyPass {
    const char* name;
    const char* type;
    const char* options;
    bool loopBack;
    int want;
};
const BusyPass kBusyPasses[] = {
    {"plain", "ext4", "rw", false, 60656},
    {"vxfs", "vxfs", "rw,mntlock=VCS", false, 60657},
    {"loop-back", "ext4", "rw", true, 60658},
};

// The loop-back hook hands the mounts at these paths to the loop-back pass
// alone.
class LoopBackHost : public KXSnapOSUtilUNIX {
public:
    std::set<std::string> loopBack;
    CRoError prepareLoopBackMountsForRevert(std::list<MountInfo>& a_mounts) override
    {
        for (MountInfo& mount : a_mounts)
            if (loopBack.count(mount.Path)) {
                mount.loopbackFS = true;
                mount.remount = false;
            }
        return CRoError();
    }
};

class RevertTeardownTest : public ::testing::Test {
protected:
    RevertTeardownTest()
    {
        m_runner.otherwise({0, "", ""});
        m_service.onUpdateVolumeSnaps = [this](SMVolSnapInfo&, MMSnapReply&) {
            m_unmountsAtSave.push_back(unmounts().size());
            return true;
        };
    }
    // A table's next row starts with no job, mount or command of the last.
    void startCase()
    {
        m_job = SMVolSnapInfo();
        m_table.entries.clear();
        m_runner.clear();
    }
    std::string folder(const std::string& a_name)
    {
        const std::string path = m_dir.path() + a_name;
        std::filesystem::create_directories(path);
        return path;
    }
    void disk(const std::string& a_device)
    {
        m_tree.addDevice(a_device);
        m_nodes.addBlock(a_device, 8, ++m_minor);
    }
    // A plain volume mounted from its own disk, with its snapshot.
    int plainVolume(const std::string& a_path, const std::string& a_device, const std::string& a_type = "ext4",
                    const std::string& a_options = "rw")
    {
        disk(a_device);
        m_table.mount(a_device, a_path, a_type, a_options);
        SMVolumeInfo volume;
        volume.setSourcePath(a_path);
        volume.setVolumeFlags(4);
        const int volumeId = m_job.addVolume(volume, true);
        map(volumeId, 0);
        return volumeId;
    }
    void map(int a_volumeId, int a_metaDataId)
    {
        SMSnapInfo snap;
        SMVolSnapMapInfo link;
        link.setSMVolumeId(a_volumeId);
        link.setSMSnapId(m_job.addSnap(snap, true));
        link.setMetaDataId(a_metaDataId);
        m_job.addVolSnapMap(link, true);
    }
    // A row of its own with the job's file system on /dev/sdc at /data; the
    // folder.
    std::string jobAtData()
    {
        startCase();
        m_log.clear();
        const std::string data = folder("/data");
        plainVolume(data, "/dev/sdc");
        return data;
    }
    // prepareRevert refused with a_code, saying a_said, before any unmount.
    void expectRefusedBeforeAnyUnmount(int a_code, const std::string& a_said)
    {
        KXSnapOSUtilUNIX util;
        EXPECT_FALSE(util.prepareRevert(m_job));
        EXPECT_EQ(m_job.getErrorCode(), a_code);
        EXPECT_EQ(m_job.getErrorString(), a_said);
        EXPECT_EQ(unmounts(), std::vector<std::string>{});
    }
    // prepareRevert refused before any unmount, naming a_pid and a_uid as
    // the holder of /dev/sdc at a_data, with every namespace read whole.
    void expectNamedAllReadWhole(const std::string& a_data, pid_t a_pid, uid_t a_uid);
    // prepareRevert on /dev/sdc at a_data refused before any unmount or
    // open, naming a_pid and a_uid as its holder.
    void expectRefused(const std::string& a_data, pid_t a_pid, uid_t a_uid, FakeExclusiveOpener& a_opener);
    // With a_uid set, refused naming process 4242 of that uid; else it
    // unmounts and opens the device.
    void expectHolder(const std::string& a_data, std::optional<uid_t> a_uid, FakeExclusiveOpener& a_opener);
    std::vector<std::string> unmounts()
    {
        std::vector<std::string> out;
        for (const auto& argv : m_runner.calls())
            if (argv.size() == 2 && argv[0] == "umount")
                out.push_back(argv[1]);
        return out;
    }

    CaptureLog m_log;
    FakeCommandRunner m_runner;
    FakeMMSnapService m_service;
    std::vector<size_t> m_unmountsAtSave;
    FakeDeviceTree m_tree;
    FakeDeviceNodes m_nodes;
    FakeMountTable m_table;
    FakeLVM m_lvm;
    FakeExclusiveOpener m_opener;
    FakeClock m_clock;
    TempDir m_dir;
    SMVolSnapInfo m_job;
    unsigned long m_minor = 0;
};

TEST_F(RevertTeardownTest, SavesFirstThenUnmountsDeepestFirst)
{
    const std::string data = folder("/data"), db = folder("/data/db"), log = folder("/data/db/log");
    plainVolume(data, "/dev/sda");
    plainVolume(log, "/dev/sdc");
    plainVolume(db, "/dev/sdb");
    KXSnapOSUtilUNIX util;
    ASSERT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    EXPECT_EQ(unmounts(), (std::vector<std::string>{log, db, data}));
    EXPECT_EQ(m_unmountsAtSave, std::vector<size_t>{0});
    EXPECT_EQ(m_job.getStatus(), 0);
    for (auto volume = m_job.volumeListBegin(); volume != m_job.volumeListEnd(); ++volume)
        EXPECT_GE(m_job.findMetaDataPosition(1, volume->getSMVolumeId(), 7, 0), 0);
}

TEST_F(RevertTeardownTest, FailingSaveStopsBeforeAnyUnmount)
{
    plainVolume(folder("/data"), "/dev/sda");
    m_service.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply& a_reply) {
        a_reply.code = 61234;
        a_reply.text = "database is down";
        return false;
    };
    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.prepareRevert(m_job));
    EXPECT_EQ(m_job.getErrorCode(), 61234);
    EXPECT_EQ(m_job.getErrorString().rfind("Failed update RV database with revert data:", 0), 0u)
        << m_job.getErrorString();
    EXPECT_NE(m_job.getErrorString().find("database is down"), std::string::npos);
    EXPECT_EQ(unmounts(), std::vector<std::string>{});
}

TEST_F(RevertTeardownTest, BusyMountsAreRefusedWithTheirCodes)
{
    struct Case {
        const char* type;
        int want;
    };
    for (const Case& c : {Case{"ext4", 60656}, Case{"GPFS", 60658}}) {
        SCOPED_TRACE(c.type);
        m_job = SMVolSnapInfo();
        m_table.entries.clear();
        const std::string path = folder(std::string("/busy-") + c.type);
        plainVolume(path, "/dev/sdb" + std::string(c.type), c.type);
        m_runner.answer({"umount", path}, {32, "", "umount: " + path + ": target is busy."});
        GpfsHost util;
        util.gpfsResult = FXErrorUtil::ErrorMM(FXCodeLocation("test", "DoUnMount", 1), 60615, "busy");
        EXPECT_FALSE(util.prepareRevert(m_job));
        EXPECT_EQ(m_job.getErrorCode(), c.want) << m_job.getErrorString();
        EXPECT_EQ(m_job.getErrorString().rfind("UnMount failed for '" + path + "', error=", 0), 0u);
    }
}

TEST_F(RevertTeardownTest, VxfsWithTheClusterLockUsesItsOwnProgram)
{
    const std::string data = folder("/data");
    plainVolume(data, "/dev/sda");
    m_table.mount("/dev/vx/dsk/dg/vol", data + "/a", "vxfs", "rw,mntlock=VCS");
    m_table.mount("/dev/vx/dsk/dg/plain", data + "/b", "vxfs", "rw");
    TempDir programs;
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed);
        HostRoots roots = hostRoots();
        roots.vxfs = installed ? programs.path() : programs.path() + "/none";
        if (installed)
            std::ofstream(programs.path() + "/umount") << "";
        ScopedHostRoots use(roots);
        m_runner.clear();
        SMVolSnapInfo job = m_job;
        KXSnapOSUtilUNIX util;
        ASSERT_TRUE(util.prepareRevert(job)) << job.getErrorString();
        const Argv vxfs = {roots.vxfs + (installed ? "/umount" : "/vxumount"), "-o", "mntunlock=VCS", data + "/a"};
        const Calls calls = m_runner.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), vxfs), calls.end());
        EXPECT_EQ(unmounts(), (std::vector<std::string>{data + "/b", data}));
    }
}

TEST_F(RevertTeardownTest, MountsBelowCollectedOnesGoFirst)
{
    const std::string data = folder("/data"), inner = folder("/data/inner"), job = folder("/data/job");
    plainVolume(data, "/dev/sda");
    plainVolume(job, "/dev/sdb");
    m_table.mount("/dev/sdc", inner, "xfs", "rw");
    KXSnapOSUtilUNIX util;
    ASSERT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    EXPECT_TRUE(m_log.contains("Mnttab entry [" + inner + "] is sub-mount. Will add to unmount list"));
    EXPECT_TRUE(m_log.contains("[" + job + "] is already collected"));
    EXPECT_TRUE(m_log.contains("Found 1 new volume to unmount during revert"));
    EXPECT_EQ(unmounts(), (std::vector<std::string>{inner, job, data}));
}

// A second file system mounted over a job's folder hides the first: one
// unmount would leave the lower one mounted on the disk being overwritten.
TEST_F(RevertTeardownTest, AFolderHoldingTwoFileSystemsIsRefusedBeforeAnything)
{
    const std::string data = folder("/data");
    disk("/dev/sdb");
    plainVolume(data, "/dev/sdc");
    // The job's file system below, another one mounted over it later.
    m_table.entries.clear();
    m_table.mount("/dev/sdb", data, "ext4", "rw");
    m_table.mount("/dev/sdc", data, "ext4", "rw");
    expectRefusedBeforeAnyUnmount(60655, "Mount path '" + data +
                                             "' holds more than one mounted file system. The revert will fail "
                                             "while they are mounted.");
    EXPECT_EQ(m_unmountsAtSave, std::vector<size_t>{});
}

// A folder mounted once over an automount point is no stack of disks.
TEST_F(RevertTeardownTest, AnAutomountBelowTheFolderIsNoStack)
{
    const std::string data = folder("/data");
    plainVolume(data, "/dev/sdc");
    m_table.entries.clear();
    m_table.mount("systemd-1", data, "autofs", "rw");
    m_table.mount("/dev/sdc", data, "ext4", "rw");
    KXSnapOSUtilUNIX util;
    EXPECT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    EXPECT_EQ(unmounts(), std::vector<std::string>{data});
}

std::string stillInUse(const std::string& a_path, const std::string& a_device)
{
    return "UnMount failed for '" + a_path + "', error=" + a_device +
           " is still in use after the unmount (mounted elsewhere, or held by another mount namespace)";
}

// A line of a mountinfo table: a_device as major:minor, a_optional the
// propagation fields, a_parent the id of the mount it sits on.
std::string mountInfoLine(int a_id, const std::string& a_device, const std::string& a_mountPoint,
                          const std::string& a_optional, const std::string& a_source, int a_parent = 1)
{
    return std::to_string(a_id) + " " + std::to_string(a_parent) + " " + a_device + " / " + a_mountPoint + " rw,relatime" +
           (a_optional.empty() ? "" : " " + a_optional) + " - ext4 " + a_source + " rw\n";
}

// A table whose mounts nest a_depth deep below a_at: a chain of binds, each
// of the folder it is mounted on (root and mount point grow a step "/d"
// each), as any user may make in a namespace of their own. Its text grows
// with the square of a_depth: about 2 * a_depth * a_depth bytes.
std::string chainOfBinds(const std::string& a_at, int a_depth)
{
    std::string table = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1);
    std::string steps;
    for (int i = 1; i <= a_depth; ++i) {
        steps += "/d";
        table += std::to_string(40 + i) + " " + std::to_string(39 + i) + " 0:70 " + steps + " " + a_at + steps +
                 " rw,relatime - tmpfs nest rw\n";
    }
    return table;
}

// Our table: "/" and the job's file system at a_data, both shared.
std::string sharedJobTable(const std::string& a_data)
{
    return mountInfoLine(20, "254:0", "/", "shared:1", "/dev/vda") +
           mountInfoLine(21, "8:32", a_data, "shared:7", "/dev/sdc", 20);
}

std::string heldElsewhere(const std::string& a_path, const std::string& a_device, pid_t a_pid, uid_t a_uid)
{
    return "UnMount failed for '" + a_path + "', error=" + a_device +
           " is mounted in another mount namespace (process " + std::to_string(a_pid) + ", uid " +
           std::to_string(a_uid) + ")";
}

void RevertTeardownTest::expectNamedAllReadWhole(const std::string& a_data, pid_t a_pid, uid_t a_uid)
{
    expectRefusedBeforeAnyUnmount(60656, heldElsewhere(a_data, "/dev/sdc", a_pid, a_uid));
    for (const LogLine& line : m_log.lines())
        EXPECT_EQ(line.text.find("not read whole"), std::string::npos) << line.text;
}

void RevertTeardownTest::expectHolder(const std::string& a_data, std::optional<uid_t> a_uid,
                                      FakeExclusiveOpener& a_opener)
{
    if (a_uid) {
        expectRefused(a_data, 4242, *a_uid, a_opener);
        return;
    }
    KXSnapOSUtilUNIX util;
    EXPECT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    EXPECT_EQ(unmounts(), std::vector<std::string>{a_data});
    EXPECT_EQ(a_opener.opened(), std::vector<std::string>{"/dev/sdc"});
}

void RevertTeardownTest::expectRefused(const std::string& a_data, pid_t a_pid, uid_t a_uid,
                                       FakeExclusiveOpener& a_opener)
{
    expectRefusedBeforeAnyUnmount(60656, heldElsewhere(a_data, "/dev/sdc", a_pid, a_uid));
    EXPECT_EQ(a_opener.opened(), std::vector<std::string>{});
}

// A copy of the job's file system in another mount namespace that our
// unmount does not reach (it sits on a mount that receives no propagation
// from our mount's parent) keeps it alive: the revert is refused before
// anything is unmounted, naming the process. Whatever sits at that place on
// a peer or slave of our parent goes with our unmount, whatever its own
// propagation, as do the copies of services with a private /tmp.
TEST_F(RevertTeardownTest, ACopyOurUnmountLeavesInAnotherNamespaceRefusesTheRevertFirst)
{
    struct Case {
        const char* name;
        const char* ownDevice;   // as our mountinfo shows the job's mount
        const char* copyDevice;  // the copy's
        const char* parent;      // the propagation fields of the copy's parent
        const char* optional;    // the copy's
        bool sameNamespace;
        int endsAfter;  // reads the process answers before it ends
        bool zombie;
        bool refused;
    };
    const Case cases[] = {
        {"a private copy on a private parent", "8:32", "8:32", "", "", false, -1, false, true},
        {"a private copy on a slave of our parent", "8:32", "8:32", "master:1", "", false, -1, false, false},
        {"a slave copy", "8:32", "8:32", "master:1", "master:7", false, -1, false, false},
        {"a peer copy", "8:32", "8:32", "master:1", "shared:7", false, -1, false, false},
        {"a slave of a slave", "8:32", "8:32", "master:1", "master:12 propagate_from:7", false, -1, false, false},
        {"a slave of another group on a private parent", "8:32", "8:32", "", "master:9", false, -1, false, true},
        {"a slave of another group on a slave of our parent", "8:32", "8:32", "master:1", "master:9", false, -1, false,
         false},
        {"a copy on a slave of another group", "8:32", "8:32", "master:9", "master:7", false, -1, false, true},
        {"a private copy of a subvolume (btrfs)", "0:45", "0:45", "", "shared:31", false, -1, false, true},
        {"another device", "8:32", "8:48", "", "", false, -1, false, false},
        {"our own namespace", "8:32", "8:32", "", "", true, -1, false, false},
        {"gone before its namespace is read", "8:32", "8:32", "", "", false, 0, false, false},
        {"gone before its table is read", "8:32", "8:32", "", "", false, 1, false, false},
        {"gone before its owner is read", "8:32", "8:32", "", "", false, 2, false, false},
        {"a zombie", "8:32", "8:32", "", "", false, -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData();
        FakeProcessMounts proc;
        proc.ownTable = mountInfoLine(20, "254:0", "/", "shared:1", "/dev/vda") +
                        mountInfoLine(21, c.ownDevice, data, "shared:7", "/dev/sdc", 20);
        FakeProcessMounts::Process holder;
        holder.space = c.sameNamespace ? proc.ownSpace : "mnt:[4026532555]";
        holder.table = mountInfoLine(40, "254:0", "/", c.parent, "/dev/vda") +
                       mountInfoLine(41, c.copyDevice, data, c.optional, "/dev/sdc", 40);
        holder.uid = 65534;
        holder.endsAfter = c.endsAfter;
        holder.zombie = c.zombie;
        proc.running[4242] = holder;
        FakeExclusiveOpener opener;
        expectHolder(data, c.refused ? std::optional<uid_t>(65534) : std::nullopt, opener);
    }
}

// Our unmount reaches another namespace only at the same point of a peer
// or slave of the parent of our mount, and the kernel leaves a copy there
// mounted when a mount of that namespace sits below it. A slave copy bound
// elsewhere, or one with a mount of its own below it, keeps the file system
// alive as a private copy does.
TEST_F(RevertTeardownTest, OnlyACopyOurUnmountReachesAndTakesDownGoesWithIt)
{
    struct Case {
        const char* name;
        const char* ownRoot;     // the propagation fields of our "/"
        const char* holderRoot;  // of the holder's "/"
        const char* copyAt;      // below the job's folder, "" for the folder
        const char* below;       // a tmpfs the holder mounted, below the job's folder; nullptr for none
        bool refused;
    };
    const Case cases[] = {
        {"a slave copy in its place", "shared:1", "master:1", "", nullptr, false},
        {"a slave copy bound elsewhere", "shared:1", "master:1", "/../elsewhere", nullptr, true},
        {"a slave copy with a mount below it", "shared:1", "master:1", "", "/sub", true},
        {"a slave copy with a mount deep below it", "shared:1", "master:1", "", "/sub/deep", true},
        {"a slave copy with a mount on its root", "shared:1", "master:1", "", "", false},
        {"a slave copy on a private parent", "shared:1", "", "", nullptr, true},
        {"a slave copy of a mount on our private parent", "", "master:1", "", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData();
        FakeProcessMounts proc;
        proc.ownTable = mountInfoLine(20, "254:0", "/", c.ownRoot, "/dev/vda") +
                        mountInfoLine(21, "8:32", data, "shared:7", "/dev/sdc", 20);
        FakeProcessMounts::Process& holder = proc.running[4242];
        holder.space = "mnt:[4026532555]";
        holder.uid = 65534;
        holder.table = mountInfoLine(40, "254:0", "/", c.holderRoot, "/dev/vda") +
                       mountInfoLine(41, "8:32", data + c.copyAt, "master:7", "/dev/sdc", 40);
        if (c.below)
            holder.table += mountInfoLine(42, "0:99", data + c.below, "", "kid", 41);
        FakeExclusiveOpener opener;
        expectHolder(data, c.refused ? std::optional<uid_t>(65534) : std::nullopt, opener);
    }
}

// A process that leaves its namespace after /proc listed it there, or whose
// id a process elsewhere takes, shows another namespace's table: it is
// passed over for another process of its namespace, neither naming a
// process that holds nothing nor hiding the namespace's copy.
TEST_F(RevertTeardownTest, AProcessThatMovedIsPassedOverForAnotherOfItsNamespace)
{
    struct Case {
        const char* name;
        bool intoOurs;  // else into a namespace with no copy
    };
    const Case cases[] = {{"moved into our namespace", true}, {"moved into another namespace", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData();
        FakeProcessMounts proc;
        proc.ownTable = mountInfoLine(20, "254:0", "/", "", "/dev/vda") +
                        mountInfoLine(21, "8:32", data, "", "/dev/sdc", 20);
        FakeProcessMounts::Process& moved = proc.running[4242];
        moved.space = "mnt:[4026532555]";
        moved.uid = 65534;
        moved.movedTo = c.intoOurs ? proc.ownSpace : "mnt:[4026532999]";
        moved.movedTable = c.intoOurs ? proc.ownTable : mountInfoLine(60, "254:0", "/", "", "/dev/vda");
        FakeProcessMounts::Process& stays = proc.running[4243];
        stays.space = "mnt:[4026532555]";
        stays.uid = 1000;
        stays.table = mountInfoLine(40, "254:0", "/", "", "/dev/vda") +
                      mountInfoLine(41, "8:32", "/home/u/x", "", "/dev/sdc", 40);
        FakeExclusiveOpener opener;
        expectRefused(data, 4243, 1000, opener);
    }
}

// The refusal carries the busy code of the pass that would unmount the
// file system.
TEST_F(RevertTeardownTest, ACopyHeldElsewhereIsRefusedWithTheBusyCodeOfItsPass)
{
    HostRoots roots = hostRoots();
    roots.vxfs = folder("/vxfs");
    ScopedHostRoots use(roots);
    for (const BusyPass& c : kBusyPasses) {
        SCOPED_TRACE(c.name);
        startCase();
        const std::string path = folder(std::string("/held-") + c.name), device = std::string("/dev/held-") + c.name;
        plainVolume(path, device, c.type, c.options);
        FakeProcessMounts proc;
        proc.ownTable = mountInfoLine(21, "8:1", path, "", device);
        proc.running[77].space = "mnt:[4026532555]";
        proc.running[77].table = mountInfoLine(41, "8:1", path, "", device);
        proc.running[77].uid = 1000;
        LoopBackHost util;
        if (c.loopBack)
            util.loopBack.insert(path);
        EXPECT_FALSE(util.prepareRevert(m_job));
        EXPECT_EQ(m_job.getErrorCode(), c.want);
        EXPECT_EQ(m_job.getErrorString(), heldElsewhere(path, device, 77, 1000));
        EXPECT_EQ(m_runner.calls().size(), 0u);
    }
}

// /proc is read once for the whole revert: one namespace link per process,
// one table per namespace (another of its processes when one has ended),
// and the link again of the process whose table was read. Read whole, a
// namespace is opened through one of its processes and held open while it
// is read: its link is read again only for the process named.
TEST_F(RevertTeardownTest, OneLookAtProcServesEveryMount)
{
    using Road = ProcessMounts::Road;
    struct Case {
        Road road;
        std::map<pid_t, int> linkReads;
    };
    const Case cases[] = {
        {Road::ProcessTables, {{0, 1}, {1, 1}, {5, 2}, {6, 1}, {9, 1}, {10, 2}, {11, 1}}},
        {Road::Join, {{0, 1}, {1, 1}, {5, 1}, {6, 1}, {9, 1}, {10, 2}, {11, 1}}},
        {Road::MountCalls, {{0, 1}, {1, 1}, {5, 1}, {6, 1}, {9, 1}, {10, 2}, {11, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.road));
        startCase();
        const std::string data = folder("/data"), db = folder("/data/db"), log = folder("/log");
        plainVolume(data, "/dev/sda");
        plainVolume(db, "/dev/sdb");
        plainVolume(log, "/dev/sdc");
        FakeProcessMounts proc;
        proc.roadTaken = c.road;
        proc.ownTable = mountInfoLine(20, "254:0", "/", "shared:9", "/dev/vda") +
                        mountInfoLine(21, "8:1", data, "shared:1", "/dev/sda", 20) +
                        mountInfoLine(22, "8:2", db, "shared:2", "/dev/sdb", 21) +
                        mountInfoLine(23, "8:3", log, "shared:3", "/dev/sdc", 20);
        const std::string ours = proc.ownSpace, service = "mnt:[1]", container = "mnt:[2]";
        proc.running[1].space = ours;
        proc.running[5].space = service;  // its slaves go with our unmounts
        proc.running[5].table = mountInfoLine(1, "254:0", "/", "master:9", "/dev/vda", 0) +
                                mountInfoLine(2, "8:1", data, "master:1", "/dev/sda", 1) +
                                mountInfoLine(3, "8:2", db, "master:2", "/dev/sdb", 2);
        proc.running[6] = proc.running[5];
        proc.running[9].space = container;
        proc.running[9].endsAfter = 1;
        proc.running[10].space = container;
        proc.running[10].table = mountInfoLine(1, "8:3", "/var/log/job", "", "/dev/sdc");
        proc.running[10].uid = 1001;
        proc.running[11] = proc.running[10];
        expectRefusedBeforeAnyUnmount(60656, heldElsewhere(log, "/dev/sdc", 10, 1001));
        EXPECT_EQ(proc.linkReads, c.linkReads);
        EXPECT_EQ(proc.tableReads, (std::map<pid_t, int>{{0, 1}, {5, 1}, {9, 1}, {10, 1}}));
    }
}

// Another namespace is read whole, from its own root, whatever root folder
// its processes chose and whichever of their threads made it; where a copy
// sits is judged within its parent's file system, so a copy our unmount
// takes down is seen as such from any root folder, ours included. By the
// join and by the mount calls alike.
TEST_F(RevertTeardownTest, EveryNamespaceIsReadWholeFromItsOwnRoot)
{
    using Road = ProcessMounts::Road;
    // What /proc shows: our table of the job's folder a_data (shared), and
    // process 4242 of uid 65534 in another namespace, made by a_setUp.
    using SetUp = void (*)(FakeProcessMounts& a_proc, FakeProcessMounts::Process& a_holder, const std::string& a_data);
    struct Case {
        const char* name;
        SetUp setUp;
        uid_t refusedFor;  // the holder's uid where the revert is refused, else 0
    };
    static const std::string other = "mnt:[4026532555]";
    static auto privateCopy = [](const std::string& a_data) {
        return mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1) + mountInfoLine(41, "8:32", a_data, "", "/dev/sdc", 40);
    };
    static auto slaveCopy = [](const std::string& a_at) {
        return mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1) +
               mountInfoLine(41, "8:32", a_at, "master:7", "/dev/sdc", 40);
    };
    // The job's folder bound at /mnt/job, the container's root an overlay.
    static auto boundElsewhere = [](const char* a_optional) {
        return mountInfoLine(40, "0:70", "/", "", "overlay", 1) +
               mountInfoLine(41, "8:32", "/mnt/job", a_optional, "/dev/sdc", 40);
    };
    const Case cases[] = {
        {"a private copy of a holder that chrooted into a folder of its own",
         [](FakeProcessMounts& a_proc, FakeProcessMounts::Process& a_holder, const std::string& a_data) {
             a_holder.table = "";  // nothing shows below its root folder
             a_proc.wholeTables[other] = privateCopy(a_data) + mountInfoLine(42, "0:60", "/srv/jail", "", "jail", 40);
         },
         65534},
        {"a private copy in the namespace one thread of a process made",
         [](FakeProcessMounts& a_proc, FakeProcessMounts::Process& a_holder, const std::string& a_data) {
             a_holder.space = a_proc.ownSpace;  // its first thread stays in ours
             a_holder.table = a_proc.ownTable;
             a_holder.uid = 1000;
             a_holder.threads[4243] = {other, ""};
             a_proc.wholeTables[other] = privateCopy(a_data);
         },
         1000},
        {"a slave copy in its place, its holder chrooted above the job's folder",
         [](FakeProcessMounts& a_proc, FakeProcessMounts::Process& a_holder, const std::string& a_data) {
             // the job's folder below its root, the parent not at all
             a_holder.table = mountInfoLine(41, "8:32", a_data.substr(a_data.rfind('/')), "master:7", "/dev/sdc", 40);
             a_proc.wholeTables[other] = slaveCopy(a_data);
         },
         0},
        {"a slave copy of a service, our own process chrooted",
         [](FakeProcessMounts& a_proc, FakeProcessMounts::Process& a_holder, const std::string& a_data) {
             // we run below /srv/root, a folder of the root file system
             a_proc.ownTable = mountInfoLine(21, "8:32", a_data, "shared:7", "/dev/sdc", 20);
             a_proc.ownWholeTable = sharedJobTable("/srv/root" + a_data);
             a_holder.table = slaveCopy("/srv/root" + a_data);
         },
         0},
        {"a slave copy of a service, our own process chrooted, our table larger than the bound",
         [](FakeProcessMounts& a_proc, FakeProcessMounts::Process& a_holder, const std::string& a_data) {
             // ours is root's and read whole however large
             a_proc.ownTable = mountInfoLine(21, "8:32", a_data, "shared:7", "/dev/sdc", 20);
             a_proc.ownWholeTable = sharedJobTable("/srv/root" + a_data) + chainOfBinds("/srv/nest", 3000);
             a_holder.table = slaveCopy("/srv/root" + a_data);
         },
         0},
        {"a private copy of a container that binds the job's folder elsewhere",
         [](FakeProcessMounts&, FakeProcessMounts::Process& a_holder, const std::string&) {
             a_holder.table = boundElsewhere("");
         },
         65534},
        {"a slave copy of a container that binds the job's folder elsewhere",
         [](FakeProcessMounts&, FakeProcessMounts::Process& a_holder, const std::string&) {
             a_holder.table = boundElsewhere("master:7");
         },
         65534},
        {"a thread of our own process in our namespace, and no other process",
         [](FakeProcessMounts& a_proc, FakeProcessMounts::Process& a_holder, const std::string&) {
             a_holder.space = a_proc.ownSpace;
             a_holder.table = a_proc.ownTable;
             a_holder.threads[4243] = {a_proc.ownSpace, a_proc.ownTable};
         },
         0},
    };
    for (Road road : {Road::Join, Road::MountCalls}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (road == Road::Join ? ", joined" : ", by the mount calls"));
            const std::string data = jobAtData();
            FakeProcessMounts proc;
            proc.roadTaken = road;
            proc.ownTable = sharedJobTable(data);
            FakeProcessMounts::Process& holder = proc.running[4242];
            holder.space = other;
            holder.uid = 65534;
            c.setUp(proc, holder, data);
            FakeExclusiveOpener opener;
            expectHolder(data, c.refusedFor != 0 ? std::optional<uid_t>(c.refusedFor) : std::nullopt, opener);
        }
    }
}

// Where a namespace may not be joined (not root, a namespace outside ours,
// a seccomp filter answering EPERM), nor listed by the mount calls where
// they are the road, it is read as its processes show it, and the log says
// so.
TEST_F(RevertTeardownTest, ANamespaceThatCannotBeReadWholeIsReadAsItsProcessesShowIt)
{
    using Road = ProcessMounts::Road;
    for (Road road : {Road::Join, Road::MountCalls}) {
        SCOPED_TRACE(road == Road::Join ? "joined" : "by the mount calls");
        const std::string data = jobAtData();
        FakeProcessMounts proc;
        proc.roadTaken = road;
        proc.joinRefused = EPERM;
        proc.callsRefused = road == Road::MountCalls ? EPERM : 0;
        proc.ownTable = sharedJobTable(data);
        proc.running[4242].space = "mnt:[4026532555]";
        proc.running[4242].uid = 65534;
        proc.running[4242].table = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1) +
                                   mountInfoLine(41, "8:32", data, "", "/dev/sdc", 40);
        proc.running[4300].space = "mnt:[4026532556]";
        proc.running[4300].table = mountInfoLine(60, "254:0", "/", "master:1", "/dev/vda", 1);
        expectRefusedBeforeAnyUnmount(60656, heldElsewhere(data, "/dev/sdc", 4242, 65534));
        const std::string said = std::string("Mount namespaces not read whole: 2 of 2 read as their processes show "
                                             "them, below each one's root folder (joining mnt:[4026532555]: ") +
                                 std::strerror(EPERM) + ")";
        EXPECT_TRUE(m_log.wrote(2, said)) << said;
    }
}

// A namespace the mount calls do not list is joined: the kernel answers
// ENOENT for one whose root is a mount made before the namespace (any user
// may pivot into such a mount in a namespace of their own), EPERM where a
// security module says no.
TEST_F(RevertTeardownTest, ANamespaceTheMountCallsDoNotListIsJoined)
{
    for (int error : {ENOENT, EPERM}) {
        SCOPED_TRACE(error);
        const std::string data = jobAtData(), other = "mnt:[4026532555]";
        FakeProcessMounts proc;
        proc.roadTaken = ProcessMounts::Road::MountCalls;
        proc.callsRefused = error;
        proc.ownTable = sharedJobTable(data);
        FakeProcessMounts::Process& holder = proc.running[4242];
        holder.space = other;
        holder.uid = 65534;
        holder.table = "";  // below a root folder of its own
        proc.wholeTables[other] = mountInfoLine(40, "8:32", "/", "", "/dev/sdc", 1);
        FakeExclusiveOpener opener;
        expectNamedAllReadWhole(data, 4242, 65534);
    }
}

// How a pass finds the namespaces (the kernel's list, or through /proc as on
// a kernel without it) and the road it reads them by first.
struct PassRoad {
    const char* name;
    bool kernelLists;
    ProcessMounts::Road road;
};
const PassRoad kJoinAndCalls[] = {
    {"the kernel's list, joined first", true, ProcessMounts::Road::Join},
    {"the kernel's list, by the mount calls first", true, ProcessMounts::Road::MountCalls},
    {"through /proc, joined", false, ProcessMounts::Road::Join},
    {"through /proc, by the mount calls", false, ProcessMounts::Road::MountCalls},
};

// A process of ours may have few descriptors left: namespaces are then
// opened fewer at a time, with room kept for reading them, and none is
// passed over: also where the list ends as the last descriptor is taken.
// The last namespace refuses the mount calls (its root is a mount older
// than it), so only a join reads it.
TEST_F(RevertTeardownTest, FewDescriptorsLeftStillReadEveryNamespace)
{
    for (const PassRoad& c : kJoinAndCalls) {
        for (bool usersCopy : {true, false}) {
            // More namespaces than descriptors left; as many as are left.
            for (pid_t last : {40, 19}) {
                SCOPED_TRACE(std::string(c.name) + (usersCopy ? ", a user's copy last" : ", services' copies alone") +
                             ", " + std::to_string(last) + " namespaces");
                const std::string data = jobAtData();
                FakeProcessMounts proc;
                proc.kernelLists = c.kernelLists;
                proc.roadTaken = c.road;
                proc.ownTable = sharedJobTable(data);
                proc.openLimit = 20;
                // Services' slave copies, then a user's private copy on a
                // private "/" (or one more service's).
                for (pid_t pid = 1; pid <= last; ++pid) {
                    const bool user = usersCopy && pid == last;
                    FakeProcessMounts::Process& process = proc.running[pid];
                    process.space = "mnt:[" + std::to_string(100 + pid) + "]";
                    process.uid = user ? 1001 : 0;
                    process.table = mountInfoLine(40, "254:0", "/", user ? "" : "master:1", "/dev/vda") +
                                    mountInfoLine(41, "8:32", data, user ? "" : "master:7", "/dev/sdc", 40);
                }
                proc.callsRefusedIn["mnt:[" + std::to_string(100 + last) + "]"] = ENOENT;
                FakeExclusiveOpener opener;
                if (usersCopy) {
                    expectNamedAllReadWhole(data, last, 1001);
                    continue;
                }
                expectHolder(data, std::nullopt, opener);
                for (const LogLine& line : m_log.lines())
                    EXPECT_EQ(line.text.find("not read whole"), std::string::npos) << line.text;
            }
        }
    }
}

// A mount on a namespace's "/" hides what lies below it from a thread that
// joins the namespace, which starts at the top of "/": a process whose root
// folder lies below it shows that part, and the namespace is also read as
// its processes show it.
TEST_F(RevertTeardownTest, ARootFolderBelowAMountOnTheNamespacesRootIsReadToo)
{
    const std::string data = jobAtData(), other = "mnt:[4026532555]";
    FakeProcessMounts proc;
    proc.ownTable = sharedJobTable(data);
    FakeProcessMounts::Process& holder = proc.running[4242];
    holder.space = other;
    holder.uid = 65534;
    holder.rootMount = 40;
    const std::string covering = mountInfoLine(42, "0:61", "/", "", "none", 40);
    holder.table = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1) +
                   mountInfoLine(41, "8:32", data, "", "/dev/sdc", 40) + covering;
    proc.wholeTables[other] = covering;
    FakeExclusiveOpener opener;
    expectRefusedBeforeAnyUnmount(60656, heldElsewhere(data, "/dev/sdc", 4242, 65534));
    const std::string said = "Mount namespaces not read whole: 1 of 1 read as their processes show them, below each "
                             "one's root folder (joining " + other +
                             ": the root folder of process 4242 lies below a mount on its \"/\")";
    EXPECT_TRUE(m_log.wrote(2, said)) << said;
}

// A busy host: 2,000 processes, ten to a namespace named by its first
// process, each its own user, each with the table a_table gives for that
// first process.
void tenToANamespace(FakeProcessMounts& a_proc, const std::function<std::string(pid_t)>& a_table)
{
    for (pid_t pid = 1; pid <= 2000; ++pid) {
        FakeProcessMounts::Process& process = a_proc.running[pid];
        const pid_t first = (pid - 1) / 10 * 10 + 1;
        process.space = "mnt:[" + std::to_string(first) + "]";
        process.uid = static_cast<uid_t>(pid);
        process.table = a_table(first);
    }
}

// A busy host is read by a few threads at once: the holder named is still
// the first process /proc lists in the first namespace it lists that holds
// a copy, whichever thread read it.
TEST_F(RevertTeardownTest, OnABusyHostTheFirstHolderProcListsIsNamed)
{
    using Road = ProcessMounts::Road;
    for (Road road : {Road::Join, Road::MountCalls}) {
        SCOPED_TRACE(road == Road::Join ? "joined" : "by the mount calls");
        const std::string data = jobAtData();
        FakeProcessMounts proc;
        proc.roadTaken = road;
        proc.ownTable = sharedJobTable(data);
        const std::string slave = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1) +
                                  mountInfoLine(41, "8:32", data, "master:7", "/dev/sdc", 40);
        const std::string copy = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(41, "8:32", "/home/u/job", "", "/dev/sdc", 40);
        // Two namespaces hold a copy.
        tenToANamespace(proc, [&](pid_t a_first) { return a_first == 1701 || a_first == 301 ? copy : slave; });
        FakeExclusiveOpener opener;
        expectRefused(data, 301, 301, opener);
    }
}

// The mount calls give each mount's device first; paths are asked for only
// around a copy of a file system the revert judges, so no table is written
// out for a namespace that holds none.
TEST_F(RevertTeardownTest, TheMountCallsAskForPathsOnlyAroundTheJobsCopies)
{
    const std::string data = jobAtData();
    FakeProcessMounts proc;
    proc.roadTaken = ProcessMounts::Road::MountCalls;
    proc.ownTable = sharedJobTable(data);
    std::string many = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1);
    for (int i = 0; i < 100; ++i)
        many += mountInfoLine(100 + i, "0:" + std::to_string(100 + i), "/run/user/" + std::to_string(i), "",
                              "tmpfs", 40);
    proc.running[5].space = "mnt:[1]";
    proc.running[5].table = many;
    proc.running[6].space = "mnt:[2]";
    proc.running[6].table = many + mountInfoLine(41, "8:32", data, "master:7", "/dev/sdc", 40);
    FakeExclusiveOpener opener;
    KXSnapOSUtilUNIX util;
    ASSERT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    EXPECT_EQ(proc.detailsAsked, 2);  // the copy and its parent
}

// What the refusal says of a namespace that no road read whole: its name
// as the tools show it, the kernel's id, its holder and why.
std::string notReadWhole(const std::string& a_path, const std::string& a_name, uint64_t a_id,
                         const std::string& a_holder, const std::string& a_why)
{
    return "UnMount failed for '" + a_path + "', error=/dev/sdc may be mounted in mount namespace " + a_name +
           " (id " + std::to_string(a_id) + ", " + a_holder + "), which could not be read whole: " + a_why;
}

std::string notReadWhole(const std::string& a_path, uint64_t a_id, const std::string& a_holder, size_t a_seen,
                         size_t a_counted)
{
    return notReadWhole(a_path, "mnt:[4026532555]", a_id, a_holder,
                        std::to_string(a_seen) + " of " + std::to_string(a_counted) + " mounts seen");
}

const char* roadName(ProcessMounts::Road a_road)
{
    return a_road == ProcessMounts::Road::Join ? "joined first" : "by the mount calls first";
}

// The kernel lists every mount namespace, also one no process is in (a
// descriptor of it kept open by a process that has ended since): one that
// holds a copy our unmount leaves refuses the revert before anything is
// unmounted, named by its id and the user that made its user namespace.
// The kernel's list is walked from ours both ways.
TEST_F(RevertTeardownTest, ANamespaceNoProcessIsInIsReadAndNamedByItsIdAndOwner)
{
    using Road = ProcessMounts::Road;
    for (Road road : {Road::Join, Road::MountCalls}) {
        SCOPED_TRACE(roadName(road));
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.roadTaken = road;
        proc.ownTable = sharedJobTable(data);
        proc.running[77].space = "mnt:[4026532555]";  // a service's, before ours in the list
        proc.running[77].table = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1);
        proc.ownListedAt = 1;
        proc.withoutProcess = {kept};
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        proc.spaceOwners[kept] = 65534;
        FakeExclusiveOpener opener;
        // The third of the kernel's list: 4096 on.
        expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                 "', error=/dev/sdc is mounted in another mount namespace (mount "
                                                 "namespace mnt:[4026532777], id 4098, uid 65534, no process in it, "
                                                 "no holder found through /proc)");
        EXPECT_EQ(opener.opened(), std::vector<std::string>{});
        EXPECT_EQ(proc.listed, 2);
    }
}

// A namespace whose readings show fewer mounts than the kernel counts (a
// mount on its "/" hides the rest from the join, the mount calls find no
// root to list from in one pivoted into an older mount), on every road and
// every reading, may hold any of the job's file systems: the revert is
// refused before anything is unmounted, naming it and why. One whose count
// changes while it is read is read again, a few times.
TEST_F(RevertTeardownTest, ANamespaceNoRoadReadsWholeRefusesTheRevertBeforeAnyUnmount)
{
    using Road = ProcessMounts::Road;
    struct Case {
        const char* name;
        bool process;      // a process is in it
        bool hidden;       // the join sees only a cover, the mount calls nothing
        int countChanges;  // readings of the count one higher
        const char* holder;
        size_t seen;       // 0: not refused
    };
    const Case cases[] = {
        {"a cover on its \"/\" over an older root", true, true, 0, "process 4242, uid 65534", 1},
        {"the same with no process in it", false, true, 0, "uid 65534, no process in it, no holder found through /proc",
         1},
        {"a count that keeps changing", true, false, 100, "process 4242, uid 65534", 2},
        {"a count that settles on the second reading", true, false, 2, "", 0},
    };
    for (Road road : {Road::Join, Road::MountCalls}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + roadName(road));
            const std::string data = jobAtData(), other = "mnt:[4026532555]";
            FakeProcessMounts proc;
            proc.kernelLists = true;
            proc.roadTaken = road;
            proc.ownTable = sharedJobTable(data);
            // Two mounts the kernel counts, neither a copy of the job's.
            proc.wholeTables[other] = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1) +
                                      mountInfoLine(41, "0:61", "/", "", "cover", 40);
            if (c.process) {
                proc.running[4242].space = other;
                proc.running[4242].uid = 65534;
            } else {
                proc.withoutProcess = {other};
            }
            proc.spaceOwners[other] = 65534;
            if (c.hidden) {
                proc.joinedTables[other] = mountInfoLine(41, "0:61", "/", "", "cover", 40);
                proc.callsRefusedIn[other] = ENOENT;
            }
            proc.countChanges[other] = c.countChanges;
            FakeExclusiveOpener opener;
            KXSnapOSUtilUNIX util;
            EXPECT_EQ(util.prepareRevert(m_job), c.seen == 0) << m_job.getErrorString();
            if (c.seen == 0) {
                EXPECT_EQ(unmounts(), std::vector<std::string>{data});
                continue;
            }
            EXPECT_EQ(m_job.getErrorCode(), 60656);
            EXPECT_EQ(m_job.getErrorString(), notReadWhole(data, 4097, c.holder, c.seen, c.hidden ? 2 : 3));
            EXPECT_EQ(unmounts(), std::vector<std::string>{});
            EXPECT_EQ(opener.opened(), std::vector<std::string>{});
            EXPECT_EQ(proc.joins, 3);  // read again before it is refused
        }
    }
}

// A namespace no process is in is kept by a descriptor of it or by a mount
// of its file: the refusal names it as the links of /proc show it
// (mnt:[<inode>]), the kernel's id, who made its user namespace, and what
// keeps it as far as /proc shows: the first process holding a descriptor of
// it, else the first whose table shows its file mounted. The descriptors of
// the host's processes are read only for such a refusal. A process that
// ends once it was seen holding it, its id taken again by another process,
// is not named: the other holds nothing of it.
TEST_F(RevertTeardownTest, WhatKeepsANamespaceNoProcessIsInIsNamed)
{
    using Road = ProcessMounts::Road;
    struct Case {
        const char* name;
        bool copy;           // it holds a private copy of the job's file system
        bool descriptor;     // process 91 holds a descriptor of it
        bool fileMounted;    // the namespace of process 92 has its file mounted
        pid_t taken;         // ends once its descriptors or table were read, its id taken again (0: none)
        const char* keeper;  // nullptr: not refused
    };
    const Case cases[] = {
        {"a descriptor", true, true, false, 0, "held open by process 91 (uid 1001)"},
        {"its file mounted", true, false, true, 0,
         "its file mounted at '/run/keep/mnt' in the mount namespace of process 92 (uid 0)"},
        {"both: the descriptor first", true, true, true, 0, "held open by process 91 (uid 1001)"},
        {"nothing /proc shows", true, false, false, 0, "no holder found through /proc"},
        {"holding nothing", false, true, true, 0, nullptr},
        {"a descriptor, its process's id then taken again", true, true, false, 91, "no holder found through /proc"},
        {"both, the descriptor's process's id then taken again", true, true, true, 91,
         "its file mounted at '/run/keep/mnt' in the mount namespace of process 92 (uid 0)"},
        {"its file mounted, its process's id then taken again", true, false, true, 92,
         "no holder found through /proc"},
    };
    for (Road road : {Road::Join, Road::MountCalls}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + roadName(road));
            const std::string data = jobAtData(), kept = "mnt:[4026532777]";
            FakeProcessMounts proc;
            proc.kernelLists = true;
            proc.roadTaken = road;
            proc.ownTable = sharedJobTable(data);
            const std::string slash = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1);
            proc.running[91].space = "mnt:[4026532600]";
            proc.running[91].uid = 1001;
            proc.running[91].table = slash;
            proc.running[92].space = "mnt:[4026532601]";
            proc.running[92].table =
                slash + (c.fileMounted ? "70 40 0:4 " + kept + " /run/keep/mnt rw - nsfs nsfs rw\n" : "");
            if (c.descriptor)
                proc.descriptors[91] = {"mnt:[4026532600]", kept};
            proc.withoutProcess = {kept};
            proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                     (c.copy ? mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60) : "");
            proc.spaceOwners[kept] = 65534;
            if (c.taken != 0) {
                // Its reads before it ends: its namespace (for a process in
                // the refused one), its descriptors, and for 92 its
                // namespace and table again.
                proc.running[c.taken].endsAfter = c.taken == 91 ? 2 : 4;
                FakeProcessMounts::Process& other = proc.takenAgain[c.taken];
                other.space = "mnt:[4026532602]";
                other.uid = 4000;
                other.table = slash;
            }
            FakeExclusiveOpener opener;
            if (!c.keeper) {
                expectHolder(data, std::nullopt, opener);
                EXPECT_EQ(proc.descriptorLists, 0);
                continue;
            }
            // The fourth of the kernel's list: ours, the two processes', then it.
            expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                     "', error=/dev/sdc is mounted in another mount namespace "
                                                     "(mount namespace " + kept + ", id 4099, uid 65534, no "
                                                     "process in it, " + c.keeper + ")");
        }
    }
}

// Where the kernel's id of what /proc shows under a namespace's number
// cannot be had for another reason than a kernel without ids (EPERM,
// EMFILE), /proc may show a process in it or a descriptor of it that is
// not told from one of another namespace given its number: the refusal
// says its holders were not told and why, never that no process is in
// it. A process that ended meanwhile is no holder, and without ids the
// number alone names one, as before.
TEST_F(RevertTeardownTest, AHolderWhoseIdCannotBeHadIsSaidNotToldNotAbsent)
{
    struct Case {
        const char* name;
        bool process;                  // process 4242 is in it; else no process is
        bool descriptor;               // process 91 holds a descriptor of it
        std::map<pid_t, int> refused;  // what the look-ups of a process's ids answer
        int refusedToAll;              // what every look-up of an id answers (0: the id)
        const char* said;              // after "mount namespace <name>, id <id>, "; "": the process alone
    };
    const Case cases[] = {
        {"its process, no descriptor left to ask its id", true, false, {{4242, EMFILE}}, 0,
         "uid 65534, its holders not told: process 4242 is in a namespace of its number whose id could not be had "
         "(Too many open files)"},
        {"its process, its id refused", true, false, {{4242, EPERM}}, 0,
         "uid 65534, its holders not told: process 4242 is in a namespace of its number whose id could not be had "
         "(Operation not permitted)"},
        {"a descriptor of it, no descriptor left to ask its id", false, true, {{91, EMFILE}}, 0,
         "uid 65534, its holders not told: process 91 holds a namespace of its number open whose id could not be "
         "had (Too many open files)"},
        {"its process's id refused, a descriptor of it told", true, true, {{4242, EPERM}}, 0,
         "uid 65534, held open by process 91 (uid 1001), other holders not told: process 4242 is in a namespace of "
         "its number whose id could not be had (Operation not permitted)"},
        {"its process, ended once its link was read", true, false, {{4242, ESRCH}}, 0,
         "uid 65534, no process in it, no holder found through /proc"},
        {"its process, the kernel giving no id", true, false, {}, ENOTTY, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.ownTable = sharedJobTable(data);
        const std::string slash = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1);
        proc.running[91].space = "mnt:[4026532600]";
        proc.running[91].uid = 1001;
        proc.running[91].table = slash;
        if (c.descriptor)
            proc.descriptors[91] = {kept};
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        if (c.process) {
            proc.running[4242].space = kept;
            proc.running[4242].uid = 65534;
            proc.running[4242].table = proc.wholeTables[kept];
        } else {
            proc.withoutProcess = {kept};
        }
        proc.spaceOwners[kept] = 65534;
        proc.idRefusedTo = c.refused;
        proc.idRefused = c.refusedToAll;
        FakeExclusiveOpener opener;
        // The third of the kernel's list: ours, process 91's, then it.
        const std::string holder =
            *c.said ? "mount namespace " + kept + ", id 4098, " + c.said : std::string("process 4242, uid 65534");
        expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                 "', error=/dev/sdc is mounted in another mount namespace (" +
                                                 holder + ")");
        EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    }
}

// "No process in it" and "no holder found" are said only where /proc was
// read through: a read that failed (the library out of descriptors, or any
// other error) at the listing, at a process's namespace link, at its owner
// or at its descriptors leaves the holders not told, and the refusal says
// why. A process that ended meanwhile is passed over, as on a quiet host,
// where the lines are as they were.
TEST_F(RevertTeardownTest, ARefusalSaysNoProcessInItOnlyWhereProcWasReadThrough)
{
    const std::string untold = "uid 65534, its holders not told: the library ran out of descriptors reading /proc "
                               "(Too many open files)";
    struct Case {
        const char* name;
        // Process 4242 of uid 1001 is in it, looked at after process 91 of
        // that user; else process 91 holds a descriptor of it.
        bool process;
        int listRefused;
        std::map<pid_t, int> link, owner, descriptors;  // what those reads of a process answer
        std::string said;  // after "mount namespace <name>, id <id>, "; "": the process alone
    };
    const Case cases[] = {
        {"a quiet host: its process", true, 0, {}, {}, {}, ""},
        {"a quiet host: a descriptor of it", false, 0, {}, {}, {},
         "uid 65534, no process in it, held open by process 91 (uid 1001)"},
        {"descriptors taken at the listing, its process", true, EMFILE, {}, {}, {}, untold},
        {"descriptors taken at the listing, a descriptor of it", false, EMFILE, {}, {}, {}, untold},
        {"the system's descriptors taken at the listing", false, ENFILE, {}, {}, {},
         "uid 65534, its holders not told: the library ran out of descriptors reading /proc (Too many open files "
         "in system)"},
        {"descriptors taken at its process's owner", true, 0, {}, {{4242, EMFILE}}, {}, untold},
        {"descriptors taken at the owner of the descriptor's process", false, 0, {}, {{91, EMFILE}}, {}, untold},
        {"descriptors taken at its process's namespace link", true, 0, {{4242, EMFILE}}, {}, {}, untold},
        {"descriptors taken at another's namespace link before its process's", true, 0, {{91, EMFILE}}, {}, {}, ""},
        {"descriptors taken at another's namespace link, a descriptor of it", false, 0, {{91, EMFILE}}, {}, {},
         "uid 65534, held open by process 91 (uid 1001), other holders not told: the library ran out of "
         "descriptors reading /proc (Too many open files)"},
        {"descriptors taken at a descriptor read", false, 0, {}, {}, {{91, EMFILE}}, untold},
        {"an error reading the descriptors", false, 0, {}, {}, {{91, EIO}},
         "uid 65534, its holders not told: the library could not read /proc (Input/output error)"},
        {"its process ended at its owner read", true, 0, {}, {{4242, ESRCH}}, {},
         "uid 65534, no process in it, no holder found through /proc"},
        {"the descriptor's process ended at its descriptor read", false, 0, {}, {}, {{91, ENOENT}},
         "uid 65534, no process in it, no holder found through /proc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.ownTable = sharedJobTable(data);
        const std::string slash = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1);
        proc.running[91].space = "mnt:[4026532600]";
        proc.running[91].uid = 1001;
        proc.running[91].table = slash;
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        if (c.process) {
            proc.running[4242].space = kept;
            proc.running[4242].uid = 1001;
            proc.running[4242].table = proc.wholeTables[kept];
        } else {
            proc.descriptors[91] = {kept};
            proc.withoutProcess = {kept};
        }
        proc.spaceOwners[kept] = 65534;
        proc.listRefused = c.listRefused;
        proc.linkRefusedTo = c.link;
        proc.ownerRefusedTo = c.owner;
        proc.descriptorsRefusedTo = c.descriptors;
        FakeExclusiveOpener opener;
        // The third of the kernel's list: ours, process 91's, then it.
        const std::string holder =
            c.said.empty() ? std::string("process 4242, uid 1001") : "mount namespace " + kept + ", id 4098, " + c.said;
        expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                 "', error=/dev/sdc is mounted in another mount namespace (" +
                                                 holder + ")");
        EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    }
}

// A keeper whose descriptor only another of its threads holds is named as
// any keeper is: a thread made without CLONE_FILES holds a table of its own
// (the first thread closed its copy), and once the first thread has ended
// /proc/<pid>/fd lists nothing while the other threads hold the table they
// share. Those threads' tables are read only for a namespace whose keeper
// the first threads' tables did not show, not again for a thread the
// kernel tells shares the first's, and with the same accounting: a read
// that failed other than by the thread's end leaves the holders not told.
TEST_F(RevertTeardownTest, AKeepersDescriptorInAThreadIsNamed)
{
    const char* const named = "no process in it, held open by process 91 (uid 1001)";
    enum Held { First, FirstEnded, OwnTable, Nowhere };
    struct Case {
        const char* name;
        Held held;                     // where process 91 holds a descriptor of it
        bool told;                     // the kernel tells which threads share a table
        std::map<pid_t, int> refused;  // what reading a thread's table answers
        const char* said;              // after "uid 65534, "
        int threadTables;              // the threads' tables read
    };
    const Case cases[] = {
        {"its first thread", First, false, {}, named, 0},
        {"the table its threads share, its first thread ended", FirstEnded, false, {}, named, 1},
        {"a table of one thread's own, the first thread's copy closed", OwnTable, false, {}, named, 3},
        {"a table of one thread's own, the others told to share the first's", OwnTable, true, {}, named, 1},
        {"in no thread", Nowhere, false, {}, "no process in it, no holder found through /proc", 3},
        {"in no thread, the others told to share the first's", Nowhere, true, {},
         "no process in it, no holder found through /proc", 1},
        {"a table of its own, no descriptor left to read it", OwnTable, false, {{95, EMFILE}},
         "its holders not told: the library ran out of descriptors reading /proc (Too many open files)", 3},
        {"a table of its own, an error reading it", OwnTable, false, {{95, EIO}},
         "its holders not told: the library could not read /proc (Input/output error)", 3},
        {"a table of its own, after an error reading another's", OwnTable, false, {{93, EIO}}, named, 3},
        {"a table of its own, its thread ended at the read", OwnTable, false, {{95, ENOENT}},
         "no process in it, no holder found through /proc", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.tablesTold = c.told;
        proc.ownTable = sharedJobTable(data);
        const std::string slash = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1);
        FakeProcessMounts::Process& keeper = proc.running[91];
        keeper.space = "mnt:[4026532600]";
        keeper.uid = 1001;
        keeper.table = slash;
        keeper.firstEnded = c.held == FirstEnded;
        for (pid_t tid : {93, 94, 95})
            keeper.threads[tid] = {keeper.space, slash, false, {}};
        // Thread 95 has a table of its own, but where the first holds it
        // or the threads share it.
        if (c.held == OwnTable || c.held == Nowhere) {
            keeper.threads[95].ownTable = true;
            keeper.threads[95].descriptors = {"pipe:[8]"};
            if (c.held == OwnTable)
                keeper.threads[95].descriptors.push_back(kept);
        }
        proc.descriptors[91] = {"pipe:[7]"};
        if (c.held == First || c.held == FirstEnded)
            proc.descriptors[91].push_back(kept);
        proc.threadDescriptorsRefusedTo = c.refused;
        proc.withoutProcess = {kept};
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        proc.spaceOwners[kept] = 65534;
        FakeExclusiveOpener opener;
        // The third of the kernel's list: ours, process 91's, then it.
        expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                 "', error=/dev/sdc is mounted in another mount namespace "
                                                 "(mount namespace " + kept + ", id 4098, uid 65534, " + c.said +
                                                 ")");
        EXPECT_EQ(proc.threadDescriptorLists, c.threadTables);
        EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    }
}

// A keeper that hands its descriptor on while the look reads /proc: a chain
// of processes, each forking its successor (which inherits it) and
// exiting, or a thread with a table of its own that makes a new one (which
// copies it) and ends. The look lists /proc, and the threads of a process
// one of whose threads ended, again once something it read had ended, and
// the refusal names the keeper it finds (the chain's last process, or the
// process whose thread holds it), or where the churn never stops, says that
// the time given ran out: never that no holder was found. Process 91 of
// nobody's holds it first; each thread here is of process 91.
TEST_F(RevertTeardownTest, AKeeperThatHandsItsDescriptorOnIsNamedOrTheTimeSaidToHaveRunOut)
{
    enum By { Processes, Threads };
    struct Case {
        const char* name;
        By by;
        int successors;    // -1: without end, each taking 5 ms of the clock
        const char* said;  // after "uid 65534, "; for a churn without end, how it begins
    };
    const Case cases[] = {
        {"a chain of processes", Processes, 3, "no process in it, held open by process 202 (uid 65534)"},
        {"a chain of threads", Threads, 3, "no process in it, held open by process 91 (uid 65534)"},
        {"processes without end", Processes, -1, "its holders not looked for: the time given ran out after "},
        {"threads without end", Threads, -1, "its holders not looked for: the time given ran out after "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.ownTable = sharedJobTable(data);
        const std::string slash = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1);
        FakeProcessMounts::Process& first = proc.running[91];
        first.space = "mnt:[4026532600]";
        first.uid = 65534;
        first.table = slash;
        if (c.by == Processes) {
            proc.descriptors[91] = {"pipe:[7]", kept};
            // Its namespace link is read by the look for a process in it;
            // it ends before its descriptors are read.
            first.endsAfter = 1;
        } else {
            proc.descriptors[91] = {"pipe:[7]"};
            first.threads[300] = {first.space, slash, true, {"pipe:[8]", kept}, 0};
        }
        proc.chainSuccessors(c.by == Threads, c.successors, [&] { clock.advance(std::chrono::milliseconds(5)); });
        proc.withoutProcess = {kept};
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        proc.spaceOwners[kept] = 65534;
        FakeExclusiveOpener opener;
        // The third of the kernel's list: ours, process 91's, then it.
        const std::string refused = "UnMount failed for '" + data +
                                    "', error=/dev/sdc is mounted in another mount namespace (mount namespace " +
                                    kept + ", id 4098, uid 65534, " + c.said;
        if (c.successors >= 0) {
            expectRefusedBeforeAnyUnmount(60656, refused + ")");
        } else {
            KXSnapOSUtilUNIX util;
            EXPECT_FALSE(util.prepareRevert(m_job));
            EXPECT_EQ(m_job.getErrorCode(), 60656);
            EXPECT_EQ(m_job.getErrorString().rfind(refused, 0), 0u) << m_job.getErrorString();
            EXPECT_EQ(unmounts(), std::vector<std::string>{});
        }
        EXPECT_EQ(m_job.getErrorString().find("no holder found"), std::string::npos);
        EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    }
}

// A namespace whose file is mounted in a namespace that only a thread of a
// process is in, not its first: the first thread has ended (its link and
// table answer nothing), or the thread entered a namespace of its own. That
// namespace's table is read through the thread, for a namespace whose
// keeper the first threads did not show, and the line names the thread,
// whose id the administrator's tools take: the first thread's would lead
// them to no namespace or to another. A thread the kernel tells shares the
// first thread's file-system attributes is in its namespace: its link is
// not read again.
TEST_F(RevertTeardownTest, AFileMountedWhereOnlyAThreadIsNamesTheThread)
{
    const char* const mounted = "its file mounted at '/run/keep/mnt' in the mount namespace of ";
    struct Case {
        const char* name;
        bool firstEnded;     // process 92's first thread has ended
        bool firstInIt;      // its first thread, and threads 93 and 94, are in the namespace with the mount
        bool told;           // the kernel tells which threads share file-system attributes
        const char* keeper;  // after "its file mounted at ... of "
        int threadLists;     // by the look for a keeper
        // Of threads 93, 94 and 96, by both looks, and once more after the
        // table read through one, to know it still is in that namespace.
        int threadLinks;
    };
    const Case cases[] = {
        {"its first thread in it", false, true, false, "process 92 (uid 1001)", 0, 3},
        {"its first thread ended", true, true, false, "thread 93 of process 92 (uid 1001)", 1, 6},
        {"its first thread ended, told", true, true, true, "thread 93 of process 92 (uid 1001)", 1, 6},
        {"a thread in a namespace of its own", false, false, false, "thread 96 of process 92 (uid 1001)", 1, 8},
        {"a thread in a namespace of its own, told", false, false, true, "thread 96 of process 92 (uid 1001)", 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData(), kept = "mnt:[4026532777]", withMount = "mnt:[4026532601]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.tablesTold = c.told;
        proc.ownTable = sharedJobTable(data);
        const std::string slash = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1);
        const std::string table = slash + "70 40 0:4 " + kept + " /run/keep/mnt rw - nsfs nsfs rw\n";
        FakeProcessMounts::Process& process = proc.running[92];
        process.uid = 1001;
        process.firstEnded = c.firstEnded;
        process.space = c.firstInIt ? withMount : "mnt:[4026532600]";
        process.table = c.firstInIt ? table : slash;
        for (pid_t tid : {93, 94})
            process.threads[tid] = {process.space, process.table, false, {}};
        process.threads[96] = {withMount, table, false, {}};
        proc.withoutProcess = {kept};
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        proc.spaceOwners[kept] = 65534;
        FakeExclusiveOpener opener;
        expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                 "', error=/dev/sdc is mounted in another mount namespace "
                                                 "(mount namespace " + kept + ", id " +
                                                 (c.firstInIt ? "4098" : "4099") + ", uid 65534, no process in it, " +
                                                 mounted + c.keeper + ")");
        EXPECT_EQ(proc.threadLists, c.threadLists + 1);  // and once by the look for a process in it
        EXPECT_EQ(proc.threadLinkReads, c.threadLinks);
        EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    }
}

// The keeper's mount point is another user's path: a quote or a line feed
// in it would end the quoted part or the line of the job's error and the
// log, and point the administrator at another process. It is written in
// the mount table's own form.
TEST_F(RevertTeardownTest, AKeepersMountPointIsWrittenSoThatItEndsNeitherTheQuoteNorTheLine)
{
    struct Case {
        const char* table;  // the mount point as the kernel's table gives it
        const char* said;
    };
    const Case cases[] = {
        {R"x(/run/jail/g')\012kill\0401\040('x)x", R"x(/run/jail/g\047)\012kill\0401\040(\047x)x"},
        {R"x(/run/a\134b\011c"d)x", R"x(/run/a\134b\011c\042d)x"},
        {"/run/\x1b[2K\rx", R"x(/run/\033[2K\015x)x"},
        {"/run/caf\xc3\xa9", "/run/caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.ownTable = sharedJobTable(data);
        const std::string slash = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1);
        proc.running[92].space = "mnt:[4026532601]";
        proc.running[92].table = slash + "70 40 0:4 " + kept + " " + c.table + " rw - nsfs nsfs rw\n";
        proc.withoutProcess = {kept};
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        proc.spaceOwners[kept] = 65534;
        expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                 "', error=/dev/sdc is mounted in another mount namespace "
                                                 "(mount namespace " + kept + ", id 4098, uid 65534, no process "
                                                 "in it, its file mounted at '" + c.said +
                                                 "' in the mount namespace of process 92 (uid 0))");
    }
}

// What keeps a namespace no process is in is looked for within 950 ms for
// the whole pass, through the library's clock: first among the processes
// of the user that made its user namespace (their descriptors, then their
// tables), then among the others. Past that time, or once a
// stop is asked for (a signal the thread handles), the refusal says that its
// holders were not looked for, why and how far the lookup came, never that
// no process is in it, and the log what was not read; the
// refusal comes before any unmount all the same. Each descriptor here takes
// a millisecond of the clock to read.
TEST_F(RevertTeardownTest, WhatKeepsANamespaceIsLookedForInTheTimeGivenItsUsersProcessesFirst)
{
    using std::chrono::milliseconds;
    enum Users { None, Descriptor, FileMounted };
    struct Case {
        const char* name;
        int others;          // another user's processes, 20 descriptors each, from pid 100 on
        bool anothers;       // then process 900 of that user holds a descriptor of it
        Users users;         // process 950 of the namespace's user holds a descriptor of it, or has its file mounted
        int stopAfter;       // -1: no stop
        int id;              // the kernel's
        const char* keeper;  // after "uid 65534, "
        int mostRead;        // descriptors read at most
        const char* said;    // the level-2 line, "" none
    };
    const Case cases[] = {
        {"the user's process after another user's", 3, true, Descriptor, -1, 4097,
         "no process in it, held open by process 950 (uid 65534)", 4, ""},
        {"its file mounted by the user, after another user's descriptor", 3, true, FileMounted, -1, 4098,
         "no process in it, its file mounted at '/run/keep/mnt' in the mount namespace of process 950 (uid 65534)",
         0, ""},
        {"another user's, found within the time given", 40, true, None, -1, 4097,
         "no process in it, held open by process 900 (uid 1001)", 804, ""},
        {"none, all read within the time given", 10, false, None, -1, 4097,
         "no process in it, no holder found through /proc", 200, ""},
        {"past the time given", 60, true, None, -1, 4097,
         "its holders not looked for: the time given ran out after 47 of 61 processes", 950,
         "Looked through /proc for what keeps mount namespaces for 950 ms and stopped, the descriptors of 47 of 61 "
         "processes read: the time given ran out"},
        {"a stop asked for during the lookup", 60, true, None, 3, 4097,
         "its holders not looked for: a signal ended the lookup after 0 of 61 processes", 2,
         "Looked through /proc for what keeps mount namespaces for 2 ms and stopped, the descriptors of 0 of 61 "
         "processes read: a signal ended the lookup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoppingClock clock(c.stopAfter);
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.ownTable = sharedJobTable(data);
        proc.readingADescriptor = [&] { clock.advance(milliseconds(1)); };
        auto process = [&](pid_t a_pid, uid_t a_uid, std::vector<std::string> a_descriptors) {
            proc.running[a_pid].space = proc.ownSpace;
            proc.running[a_pid].uid = a_uid;
            proc.descriptors[a_pid] = std::move(a_descriptors);
        };
        for (int i = 0; i < c.others; ++i) {
            std::vector<std::string> pipes;
            for (int fd = 0; fd < 20; ++fd)
                pipes.push_back("pipe:[" + std::to_string(7000 + i * 20 + fd) + "]");
            process(100 + i, 1001, pipes);
        }
        if (c.anothers)
            process(900, 1001, {"pipe:[1]", kept});
        if (c.users == Descriptor)
            process(950, 65534, {"pipe:[2]", kept});
        if (c.users == FileMounted) {
            process(950, 65534, {});
            proc.running[950].space = "mnt:[4026532601]";
            proc.running[950].table = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1) + "70 40 0:4 " +
                                      kept + " /run/keep/mnt rw - nsfs nsfs rw\n";
        }
        proc.withoutProcess = {kept};
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        proc.spaceOwners[kept] = 65534;
        FakeExclusiveOpener opener;
        expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                 "', error=/dev/sdc is mounted in another mount namespace (mount "
                                                 "namespace " + kept + ", id " + std::to_string(c.id) +
                                                 ", uid 65534, " + c.keeper + ")");
        EXPECT_LE(proc.descriptorsRead, c.mostRead);
        if (*c.said)
            EXPECT_TRUE(m_log.wrote(2, c.said)) << c.said;
        else
            EXPECT_FALSE(m_log.contains("Looked through /proc"));
        EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    }
}

// The time given bounds the look for a process in a namespace too, thread
// by thread: one process may have tens of thousands of threads, each link
// a few microseconds to read. Each thread's link here takes a millisecond
// of the clock.
TEST_F(RevertTeardownTest, ThreadsOfOneProcessAreLookedAtOnlyInTheTimeGiven)
{
    struct Case {
        const char* name;
        int processes;  // another user's, from pid 100 on, in our namespace
        int threads;    // each, but its main thread
        const char* said;
        const char* line;  // what the refusal says after the namespace's user
    };
    const Case cases[] = {
        {"one process of many threads", 1, 3000,
         "Looked through /proc for what keeps mount namespaces for 950 ms and stopped, the threads' namespace links "
         "of 0 of 1 processes read: the time given ran out",
         "its holders not looked for: the time given ran out after 0 of 1 processes"},
        {"many processes of a few threads", 300, 10,
         "Looked through /proc for what keeps mount namespaces for 950 ms and stopped, the threads' namespace links "
         "of 95 of 300 processes read: the time given ran out",
         "its holders not looked for: the time given ran out after 95 of 300 processes"},
        {"thousands of processes of two threads", 3050, 1,
         "Looked through /proc for what keeps mount namespaces for 950 ms and stopped, the threads' namespace links "
         "of 950 of 3050 processes read: the time given ran out",
         "its holders not looked for: the time given ran out after 950 of 3,050 processes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.ownTable = sharedJobTable(data);
        int threadLinks = 0;
        proc.readingALink = [&](pid_t, pid_t a_tid) {
            if (a_tid != 0) {
                ++threadLinks;
                clock.advance(std::chrono::milliseconds(1));
            }
        };
        for (int i = 0; i < c.processes; ++i) {
            FakeProcessMounts::Process& process = proc.running[100 + i];
            process.space = proc.ownSpace;
            process.uid = 1001;
            for (int t = 1; t <= c.threads; ++t)
                process.threads[100000 + i * 10000 + t] = {proc.ownSpace, proc.ownTable};
        }
        proc.withoutProcess = {kept};
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        proc.spaceOwners[kept] = 65534;
        FakeExclusiveOpener opener;
        expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                 "', error=/dev/sdc is mounted in another mount namespace (mount "
                                                 "namespace " + kept + ", id 4097, uid 65534, " + c.line + ")");
        EXPECT_LE(threadLinks, 951);
        EXPECT_TRUE(m_log.wrote(2, c.said)) << c.said;
        EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    }
}

// The threads' own tables are read in the same time given, and end on a
// stop asked for as the rest of the lookup does: a process may have tens
// of thousands of threads, each with a table of its own. Each descriptor
// here takes a millisecond of the clock to read.
TEST_F(RevertTeardownTest, TheThreadsTablesAreReadOnlyInTheTimeGiven)
{
    struct Case {
        const char* name;
        int processes;  // another user's, from pid 100 on, in our namespace
        int threads;    // each, but its first, with a table of its own of 20 descriptors
        int stopAfter;  // -1: no stop
        const char* said;
        const char* line;  // what the refusal says after the namespace's user
    };
    const Case cases[] = {
        {"one process of many threads", 1, 3000, -1,
         "Looked through /proc for what keeps mount namespaces for 950 ms and stopped, the threads' descriptors and "
         "tables of 0 of 1 processes read: the time given ran out",
         "its holders not looked for: the time given ran out after 0 of 1 processes"},
        {"many processes of a thread each", 300, 1, -1,
         "Looked through /proc for what keeps mount namespaces for 950 ms and stopped, the threads' descriptors and "
         "tables of 47 of 300 processes read: the time given ran out",
         "its holders not looked for: the time given ran out after 47 of 300 processes"},
        {"a stop asked for", 300, 1, 700,
         "Looked through /proc for what keeps mount namespaces for 85 ms and stopped, the threads' descriptors and "
         "tables of 4 of 300 processes read: a signal ended the lookup",
         "its holders not looked for: a signal ended the lookup after 4 of 300 processes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoppingClock clock(c.stopAfter);
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.ownTable = sharedJobTable(data);
        proc.readingADescriptor = [&] { clock.advance(std::chrono::milliseconds(1)); };
        for (int i = 0; i < c.processes; ++i) {
            FakeProcessMounts::Process& process = proc.running[100 + i];
            process.space = proc.ownSpace;
            process.uid = 1001;
            std::vector<std::string> pipes;
            for (int fd = 0; fd < 20; ++fd)
                pipes.push_back("pipe:[" + std::to_string(7000 + fd) + "]");
            for (int t = 1; t <= c.threads; ++t)
                process.threads[100000 + i * 10000 + t] = {proc.ownSpace, proc.ownTable, true, pipes};
        }
        proc.withoutProcess = {kept};
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        proc.spaceOwners[kept] = 65534;
        FakeExclusiveOpener opener;
        expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                 "', error=/dev/sdc is mounted in another mount namespace (mount "
                                                 "namespace " + kept + ", id 4097, uid 65534, " + c.line + ")");
        EXPECT_LE(proc.descriptorsRead, 951);
        EXPECT_TRUE(m_log.wrote(2, c.said)) << c.said;
        EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    }
}

// A namespace's mount table is read a few KiB at a time, and the time given
// and a stop asked for are looked at between the reads: a table of mounts
// stacked on one folder costs the kernel far more than its size says (a
// user's 20,000 binds: 3.6 MB, seconds to read). A table cut short counts as
// not read: a file mounted in it is not seen. Here the user's process 950
// is in a namespace of 20,000 binds stacked on one folder (1.7 MB), each
// read of its table taking 12 ms of the clock (5 s for all of it).
TEST_F(RevertTeardownTest, AMountTableIsReadOnlyInTheTimeGivenHoweverSlowlyItReads)
{
    struct Case {
        const char* name;
        int binds;         // stacked in the namespace of process 950
        bool fileMounted;  // after them, the kept namespace's file mounted
        int stopAfter;     // a signal once the lookup has looked for one so many times (-1: never)
        const char* keeper;  // after "uid 65534, "
        int mostReads;     // of that table
        const char* said;  // the level-2 line, "" none
    };
    const Case cases[] = {
        {"a slow table past the time given", 20000, false, -1,
         "its holders not looked for: the time given ran out after 0 of 2 processes", 80,
         "Looked through /proc for what keeps mount namespaces for 960 ms and stopped, the mount tables of 0 of 2 "
         "processes read: the time given ran out"},
        {"its file mounted at its end", 20000, true, -1,
         "its holders not looked for: the time given ran out after 0 of 2 processes", 80,
         "Looked through /proc for what keeps mount namespaces for 960 ms and stopped, the mount tables of 0 of 2 "
         "processes read: the time given ran out"},
        {"a stop between its reads", 20000, false, 10,
         "its holders not looked for: a signal ended the lookup after 0 of 2 processes", 9,
         "Looked through /proc for what keeps mount namespaces for 108 ms and stopped, the mount tables of 0 of 2 "
         "processes read: a signal ended the lookup"},
        {"its file mounted at the end of a table read in the time given", 500, true, -1,
         "no process in it, its file mounted at '/run/keep/mnt' in the mount namespace of process 950 (uid 65534)", 20, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoppingClock clock(c.stopAfter);
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.ownTable = sharedJobTable(data);
        int reads = 0;
        proc.readingATable = [&](pid_t a_pid) {
            if (a_pid == 950) {
                ++reads;
                clock.advance(std::chrono::milliseconds(12));
            }
        };
        std::string stack = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1);
        for (int i = 1; i <= c.binds; ++i)
            stack += std::to_string(1000 + i) + " " + std::to_string(i == 1 ? 40 : 999 + i) +
                     " 254:0 /home/nobody/stack /home/nobody/stack rw,relatime - ext4 /dev/vda rw\n";
        if (c.fileMounted)
            stack += "70 40 0:4 " + kept + " /run/keep/mnt rw - nsfs nsfs rw\n";
        proc.running[950].space = "mnt:[4026532601]";
        proc.running[950].uid = 65534;
        proc.running[950].table = stack;
        proc.running[100].space = proc.ownSpace;
        proc.running[100].uid = 1001;
        proc.withoutProcess = {kept};
        proc.wholeTables[kept] = mountInfoLine(60, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        proc.spaceOwners[kept] = 65534;
        proc.spaceOwners["mnt:[4026532601]"] = 65534;
        FakeExclusiveOpener opener;
        expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                 "', error=/dev/sdc is mounted in another mount namespace (mount "
                                                 "namespace " + kept + ", id 4098, uid 65534, " + c.keeper + ")");
        EXPECT_LE(reads, c.mostReads);
        if (*c.said)
            EXPECT_TRUE(m_log.wrote(2, c.said)) << c.said;
        else
            EXPECT_FALSE(m_log.contains("Looked through /proc"));
        EXPECT_EQ(opener.opened(), std::vector<std::string>{});
    }
}

// While a namespace's mounts change (a container starting, a user's tmpfs
// mounted and unmounted), it is read again after pauses of 50 ms, each twice
// the last, through the library's clock, about two seconds in all for the
// pass, before the revert is refused; one read short with a steady count (a
// cover on its "/") is refused at once; a signal that ends a pause (a stop
// asked for) ends the waits. Nothing is unmounted before. The refusal gives
// the numbers of one reading: what it showed, the kernel's count before and
// after it.
TEST_F(RevertTeardownTest, ANamespaceWhoseMountsChangeIsReadAgainAfterGrowingPauses)
{
    using Road = ProcessMounts::Road;
    using std::chrono::milliseconds;
    using Sleeps = std::vector<milliseconds>;
    // A clock on which a signal ends the first pause.
    class StoppedClock : public FakeClock {
    public:
        bool sleepUnlessSignalled(milliseconds a_duration) override
        {
            sleep(a_duration);
            return false;
        }
    };
    const std::string changed = "its mounts changed while it was read (3 seen, counted 3 before and 2 after)";
    struct Case {
        const char* name;
        milliseconds changing;  // from the start of the pass
        bool cover;             // a cover on its "/" hides the rest from the join, the mount calls list nothing
        bool stop;              // a signal ends the first pause
        Sleeps sleeps;
        const char* why;        // nullptr: not refused
        const char* said;       // the level-2 line, "" none
    };
    const milliseconds ever = milliseconds::max();
    const Case cases[] = {
        {"changing for half a second", milliseconds(500), false, false,
         Sleeps{milliseconds(50), milliseconds(100), milliseconds(200), milliseconds(400)}, nullptr,
         "Waited 750 ms for mount namespaces whose mounts changed while they were read"},
        {"changing without end", ever, false, false,
         Sleeps{milliseconds(50), milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800),
                milliseconds(450)},
         "", "Waited 2000 ms for mount namespaces whose mounts changed while they were read"},
        {"a stop asked for in the first pause", ever, false, true, Sleeps{milliseconds(50)}, "",
         "Waited 50 ms for mount namespaces whose mounts changed while they were read; a signal ended the wait"},
        {"a steady count, read short", milliseconds(0), true, false, Sleeps{}, "1 of 2 mounts seen", ""},
    };
    for (Road road : {Road::Join, Road::MountCalls}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + roadName(road));
            std::unique_ptr<FakeClock> clock =
                c.stop ? std::make_unique<StoppedClock>() : std::make_unique<FakeClock>();
            const std::string data = jobAtData(), other = "mnt:[4026532555]";
            FakeProcessMounts proc;
            proc.kernelLists = true;
            proc.roadTaken = road;
            proc.ownTable = sharedJobTable(data);
            proc.running[4242].space = other;
            proc.running[4242].uid = 65534;
            proc.wholeTables[other] = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1) +
                                      mountInfoLine(41, "0:61", "/", "", "cover", 40);
            if (c.cover) {
                proc.joinedTables[other] = mountInfoLine(41, "0:61", "/", "", "cover", 40);
                proc.callsRefusedIn[other] = ENOENT;
            }
            proc.changingFor[other] = c.changing;
            FakeExclusiveOpener opener;
            KXSnapOSUtilUNIX util;
            EXPECT_EQ(util.prepareRevert(m_job), c.why == nullptr) << m_job.getErrorString();
            EXPECT_EQ(clock->sleeps(), c.sleeps);
            if (*c.said)
                EXPECT_TRUE(m_log.wrote(2, c.said)) << c.said;
            else
                EXPECT_FALSE(m_log.contains("Waited "));
            if (!c.why) {
                EXPECT_EQ(unmounts(), std::vector<std::string>{data});
                continue;
            }
            EXPECT_EQ(m_job.getErrorString(),
                      notReadWhole(data, other, 4097, "process 4242, uid 65534", *c.why ? c.why : changed));
            EXPECT_EQ(unmounts(), std::vector<std::string>{});
            EXPECT_EQ(opener.opened(), std::vector<std::string>{});
        }
    }
}

// A reading taken after a pause counts only against a count taken after
// that pause: a user who mounts while the pass pauses, as many mounts as a
// cover on its "/" hides, and unmounts them once the reading is done, would
// otherwise pass a reading that shows neither the private copy below the
// cover nor anything else the count includes. The revert is refused before
// anything is unmounted. By the join first (the mount calls list nothing
// there).
TEST_F(RevertTeardownTest, AReadingAfterAPauseCountsOnlyAgainstACountTakenAfterIt)
{
    FakeClock clock;
    const std::string data = jobAtData(), other = "mnt:[4026532555]";
    FakeProcessMounts proc;
    proc.kernelLists = true;
    proc.roadTaken = ProcessMounts::Road::Join;
    proc.ownTable = sharedJobTable(data);
    proc.running[4242].space = other;
    proc.running[4242].uid = 65534;
    proc.wholeTables[other] = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1) +
                              mountInfoLine(41, "0:61", "/", "", "cover", 40) +
                              mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 40);
    proc.joinedTables[other] = mountInfoLine(41, "0:61", "/", "", "cover", 40);
    proc.callsRefusedIn[other] = ENOENT;
    // Changing at first, so that the pass pauses once.
    proc.changingFor[other] = std::chrono::milliseconds(50);
    proc.madeWhilePaused[other] =
        mountInfoLine(70, "0:71", "/a", "", "made", 41) + mountInfoLine(71, "0:72", "/b", "", "made", 41);
    FakeExclusiveOpener opener;
    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.prepareRevert(m_job));
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50)});
    EXPECT_EQ(m_job.getErrorString(), notReadWhole(data, 4097, "process 4242, uid 65534", 1, 3));
    EXPECT_EQ(unmounts(), std::vector<std::string>{});
    EXPECT_EQ(opener.opened(), std::vector<std::string>{});
}

// The kernel's time to list a stack of mounts on one folder grows with the
// square of its height, and the mount calls pay it twice (listmount, then
// statmount for each mount) where the join pays it once: a namespace of at
// least 1,000 mounts whose newest mount sits on its parent at the same
// mount point is joined first. A chain of mounts each in the one before is
// not (its table grows with the square of its depth), nor a smaller stack.
// Only the order changes: one the join reads short (a cover on its "/", the
// newest mount) is read whole by the mount calls, and judged.
TEST_F(RevertTeardownTest, ALargeStackOfMountsIsJoinedFirstAndReadByTheCallsWhereTheJoinFallsShort)
{
    // a_height binds of one folder, each on the one before.
    auto stack = [](int a_height) {
        std::string table = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1);
        for (int i = 1; i <= a_height; ++i)
            table += std::to_string(40 + i) + " " + std::to_string(39 + i) +
                     " 0:70 /stack /home/u/stack rw,relatime - tmpfs stack rw\n";
        return table;
    };
    const std::string cover = "50000 40 0:61 / / rw - tmpfs cover rw\n";
    struct Case {
        const char* name;
        std::string whole;
        bool covered;        // the join sees the cover alone
        bool reverse;        // listmount lists in reverse
        int joins;
        bool listed;         // listed by the mount calls
        bool refused;
    };
    const std::string copy = "30000 40 8:32 / /home/u/job rw - ext4 /dev/sdc rw\n";
    const Case cases[] = {
        {"a stack of 1,200", stack(1200), false, true, 1, false, false},
        {"a stack of 900", stack(900), false, true, 0, true, false},
        {"a chain of 1,200", chainOfBinds("/home/u/nest", 1200), false, true, 0, true, false},
        {"a stack of 1,200, the kernel lists in one order", stack(1200), false, false, 0, true, false},
        {"a stack of 1,200 under a cover on its \"/\"", stack(1200) + cover, true, true, 1, true, false},
        {"the same holding a private copy", stack(1200) + copy + cover, true, true, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData(), other = "mnt:[4026532555]";
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.roadTaken = ProcessMounts::Road::MountCalls;
        proc.reverseListed = c.reverse;
        proc.ownTable = sharedJobTable(data);
        proc.running[4242].space = other;
        proc.running[4242].uid = 65534;
        proc.wholeTables[other] = c.whole;
        if (c.covered)
            proc.joinedTables[other] = cover;
        FakeExclusiveOpener opener;
        if (c.refused)
            expectRefused(data, 4242, 65534, opener);
        else
            expectHolder(data, std::nullopt, opener);
        EXPECT_EQ(proc.joins, c.joins);
        EXPECT_EQ(proc.listings != 0, c.listed);
    }
}

// Where the kernel's list is not taken, the level-2 line says why: in a PID
// namespace of its own (a container, systemd's PrivatePIDs=) the kernel
// lists no namespace, and only those of the processes the library can see
// are read.
TEST_F(RevertTeardownTest, TheLineOfAPassThroughProcSaysWhyTheKernelsListIsNotTaken)
{
    const std::string data = jobAtData();
    FakeProcessMounts proc;
    proc.unlistedWhy = "this process runs in a PID namespace of its own";
    proc.ownTable = sharedJobTable(data);
    KXSnapOSUtilUNIX util;
    EXPECT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    const std::string said = "Mount namespaces found through /proc, not by the kernel's list: a namespace no process "
                             "is in is not seen, nor what a mount on a namespace's \"/\" hides (this process runs "
                             "in a PID namespace of its own)";
    EXPECT_TRUE(m_log.wrote(2, said)) << said;
}

// A namespace the join reads short (a tmpfs on its "/", its processes
// chrooted into it) is read whole by the mount calls: one that holds
// nothing refuses nothing, one that holds a private copy is named. Where the
// mount calls come first and read it whole, it is not joined.
TEST_F(RevertTeardownTest, ANamespaceTheJoinReadsShortIsReadWholeByTheMountCalls)
{
    using Road = ProcessMounts::Road;
    for (Road road : {Road::Join, Road::MountCalls}) {
        for (bool copy : {false, true}) {
            SCOPED_TRACE(std::string(copy ? "a private copy" : "nothing") + ", " + roadName(road));
            const std::string data = jobAtData(), other = "mnt:[4026532555]";
            FakeProcessMounts proc;
            proc.kernelLists = true;
            proc.roadTaken = road;
            proc.ownTable = sharedJobTable(data);
            const std::string cover = mountInfoLine(42, "0:61", "/", "", "cover", 40);
            proc.running[4242].space = other;
            proc.running[4242].uid = 65534;
            proc.running[4242].table = cover;
            proc.wholeTables[other] = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1) + cover +
                                      (copy ? mountInfoLine(41, "8:32", data, "", "/dev/sdc", 40) : "");
            proc.joinedTables[other] = cover;
            FakeExclusiveOpener opener;
            expectHolder(data, copy ? std::optional<uid_t>(65534) : std::nullopt, opener);
            EXPECT_EQ(proc.joins, road == Road::Join ? 1 : 0);
        }
    }
}

// A mount the kernel counts that does not lie below the namespace's "/"
// (one an early boot left on the root mount it covers) is listed by
// neither the join nor the mount calls from "/": the namespace is then
// listed from its own root mount, below which every other mount lies, and
// read whole. A copy there keeps the file system alive like any other.
TEST_F(RevertTeardownTest, AMountTheKernelCountsOutsideTheNamespacesSlashIsListedFromItsRootMount)
{
    using Road = ProcessMounts::Road;
    for (Road road : {Road::Join, Road::MountCalls}) {
        for (bool copy : {false, true}) {
            SCOPED_TRACE(std::string(copy ? "a private copy" : "a tmpfs") + " left on the root mount, " +
                         roadName(road));
            const std::string data = jobAtData(), other = "mnt:[4026532555]";
            FakeProcessMounts proc;
            proc.kernelLists = true;
            proc.roadTaken = road;
            proc.ownTable = sharedJobTable(data);
            // Mount 1, the namespace's root mount, shows in no table.
            const std::string slash = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1) +
                                      mountInfoLine(41, "8:32", data, "", "/dev/sdc", 40);
            const std::string left = copy ? mountInfoLine(45, "8:32", "/initrd/data", "", "/dev/sdc", 1)
                                          : mountInfoLine(45, "0:77", "/initrd/run", "", "tmpfs", 1);
            proc.running[4242].space = other;
            proc.running[4242].uid = 65534;
            proc.running[4242].table = slash;
            proc.wholeTables[other] = slash + left;
            proc.joinedTables[other] = slash;
            proc.calledTables[other] = slash;
            FakeExclusiveOpener opener;
            expectHolder(data, copy ? std::optional<uid_t>(65534) : std::nullopt, opener);
        }
    }
}

// Our unmount takes down whatever sits at the same place on every mount
// that receives propagation from our mount's parent, whatever our mount's
// own propagation: a service's copy on a slave of our shared "/" goes with
// our private mount, as does one on a slave of a slave, even where the table
// that shows the group between is read after the copy's. By every road.
TEST_F(RevertTeardownTest, OurPrivateMountUnderASharedParentTakesAServicesCopyDown)
{
    std::vector<PassRoad> cases(std::begin(kJoinAndCalls), std::end(kJoinAndCalls));
    cases.push_back({"through /proc, as its processes show it", false, ProcessMounts::Road::ProcessTables});
    for (const PassRoad& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData();
        FakeProcessMounts proc;
        proc.kernelLists = c.kernelLists;
        proc.roadTaken = c.road;
        proc.ownTable = mountInfoLine(20, "254:0", "/", "shared:1", "/dev/vda") +
                        mountInfoLine(21, "8:32", data, "", "/dev/sdc", 20);
        // A service of a container: its "/" a slave of the container's,
        // which is a slave of ours; listed before the container.
        proc.running[5].space = "mnt:[1]";
        proc.running[5].table = mountInfoLine(40, "254:0", "/", "master:5", "/dev/vda", 1) +
                                mountInfoLine(41, "8:32", data, "", "/dev/sdc", 40);
        proc.running[6].space = "mnt:[2]";
        proc.running[6].table = mountInfoLine(50, "254:0", "/", "shared:5 master:1", "/dev/vda", 1) +
                                mountInfoLine(51, "8:32", data, "", "/dev/sdc", 50);
        // A service of ours.
        proc.running[7].space = "mnt:[3]";
        proc.running[7].table = mountInfoLine(60, "254:0", "/", "master:1", "/dev/vda", 1) +
                                mountInfoLine(61, "8:32", data, "", "/dev/sdc", 60);
        FakeExclusiveOpener opener;
        expectHolder(data, std::nullopt, opener);
    }
}

// Without the kernel's list the namespaces are found through /proc, as
// before, and the log says what that leaves unseen: a namespace no process
// is in holds its copy unseen, and only the device check after the unmount
// stops the revert. With the list, that line is not written.
TEST_F(RevertTeardownTest, WithoutTheKernelsListNamespacesAreFoundThroughProc)
{
    using Road = ProcessMounts::Road;
    const std::string said = "Mount namespaces found through /proc, not by the kernel's list: a namespace no process "
                             "is in is not seen, nor what a mount on a namespace's \"/\" hides";
    for (Road road : {Road::Join, Road::MountCalls, Road::ProcessTables}) {
        SCOPED_TRACE(static_cast<int>(road));
        const std::string data = jobAtData(), kept = "mnt:[4026532777]";
        FakeProcessMounts proc;
        proc.roadTaken = road;
        proc.ownTable = sharedJobTable(data);
        proc.withoutProcess = {kept};
        proc.wholeTables[kept] = mountInfoLine(61, "8:32", "/home/u/job", "", "/dev/sdc", 60);
        FakeExclusiveOpener opener;
        opener.answer("/dev/sdc", std::vector<int>(5, EBUSY));
        KXSnapOSUtilUNIX util;
        EXPECT_FALSE(util.prepareRevert(m_job));
        EXPECT_EQ(m_job.getErrorString(), stillInUse(data, "/dev/sdc"));
        EXPECT_EQ(unmounts(), std::vector<std::string>{data});
        EXPECT_TRUE(m_log.wrote(2, said)) << said;
    }
    const std::string data = jobAtData();
    FakeProcessMounts proc;
    proc.kernelLists = true;
    proc.ownTable = sharedJobTable(data);
    KXSnapOSUtilUNIX util;
    EXPECT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    EXPECT_FALSE(m_log.contains("Mount namespaces found through /proc"));
}

// With the kernel's list nothing of /proc is read to find or read the
// namespaces: no process's link, table or threads where none holds a copy,
// and where one does, the links up to the first process in it.
TEST_F(RevertTeardownTest, TheKernelsListLeavesProcToNamingTheHolder)
{
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "one holds a copy" : "none holds a copy");
        const std::string data = jobAtData();
        FakeProcessMounts proc;
        proc.kernelLists = true;
        proc.ownTable = sharedJobTable(data);
        const std::string copy = mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1) +
                                 mountInfoLine(41, "8:32", "/home/u/job", "", "/dev/sdc", 40);
        const std::string slave = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1);
        tenToANamespace(proc, [&](pid_t a_first) { return held && a_first == 301 ? copy : slave; });
        FakeExclusiveOpener opener;
        if (held) {
            expectRefused(data, 301, 301, opener);
            EXPECT_EQ(proc.linkReads.size(), 301u);  // once each up to the holder, which is read twice
            EXPECT_EQ(proc.linkReads[301], 2);
        } else {
            expectHolder(data, std::nullopt, opener);
            EXPECT_EQ(proc.linkReads, (std::map<pid_t, int>{}));
        }
        EXPECT_EQ(proc.threadLists, 0);
        EXPECT_EQ(proc.tableReads, (std::map<pid_t, int>{{0, 2}}));  // our own table, and our namespace opened
        EXPECT_EQ(proc.listed, 200);
    }
}

// What a table larger than the bound refuses.
std::string tooLarge(const std::string& a_path, const std::string& a_space)
{
    return "UnMount failed for '" + a_path + "', error=/dev/sdc may be mounted in mount namespace mnt:[4026532555] (" +
           a_space + "process 4242, uid 65534), which could not be read whole: its mount table is larger than 16 MiB";
}

// A namespace whose table is larger than the bound (a chain of 3,000 binds,
// 18 MB) is not read: the join and a process's table stop at the bound, and
// the revert is refused before anything is unmounted, naming it, on every
// road; where the mount calls read it (a few numbers a mount, no text), it
// is read whole and judged.
TEST_F(RevertTeardownTest, ATableLargerThanTheBoundRefusesTheRevertBeforeAnyUnmount)
{
    using Road = ProcessMounts::Road;
    const std::string other = "mnt:[4026532555]";
    const std::string deep = chainOfBinds("/home/u/nest", 3000);
    ASSERT_GT(deep.size(), kMountTableBound);
    struct Case {
        const char* name;
        bool kernelLists;
        Road road;
        bool callsList;     // else they answer ENOENT, as for an older root
        const char* space;  // the kernel's id the refusal gives; nullptr: not refused
    };
    const Case cases[] = {
        {"the kernel's list, joined first", true, Road::Join, false, "id 4097, "},
        {"the kernel's list, by the mount calls first, which do not list it", true, Road::MountCalls, false,
         "id 4097, "},
        {"the kernel's list, joined first, the mount calls list it", true, Road::Join, true, nullptr},
        {"the kernel's list, by the mount calls", true, Road::MountCalls, true, nullptr},
        {"through /proc, joined", false, Road::Join, true, "id 1, "},
        {"through /proc, by the mount calls, which do not list it", false, Road::MountCalls, false, "id 1, "},
        {"through /proc, by the mount calls", false, Road::MountCalls, true, nullptr},
        {"through /proc, each process's table", false, Road::ProcessTables, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData();
        FakeProcessMounts proc;
        proc.kernelLists = c.kernelLists;
        proc.roadTaken = c.road;
        proc.ownTable = sharedJobTable(data);
        proc.running[4242].space = other;
        proc.running[4242].uid = 65534;
        proc.running[4242].table = deep;
        if (!c.callsList)
            proc.callsRefusedIn[other] = ENOENT;
        FakeExclusiveOpener opener;
        if (c.space) {
            expectRefusedBeforeAnyUnmount(60656, tooLarge(data, c.space));
            EXPECT_EQ(opener.opened(), std::vector<std::string>{});
        } else {
            expectHolder(data, std::nullopt, opener);
        }
    }
}

// Where namespaces are found through /proc, a namespace is judged by what
// its processes show: one none of whose processes could be read for another
// reason than its having ended (the library out of descriptors, or any
// other error, at its table or at its owner once its table was read) counts
// as not read whole, and the revert is refused before anything is
// unmounted, saying why. Another process of it may show it; a process that
// ended meanwhile is passed over, as on a quiet host.
TEST_F(RevertTeardownTest, ANamespaceWhoseProcessesCouldNotBeReadRefusesTheRevert)
{
    using Road = ProcessMounts::Road;
    const std::string other = "mnt:[4026532555]";
    const std::string outOf = "the library ran out of descriptors reading /proc (Too many open files)";
    struct Case {
        const char* name;
        Road road;
        std::map<pid_t, int> table, owner;  // what those reads of a process answer
        bool second;      // process 4243 of uid 1001 is in it too, listed after 4242
        const char* id;   // the refusal's "id <id>, "; nullptr: held by the process named by heldBy
        std::string why;  // "": it unmounts
        pid_t heldBy;
    };
    const Case cases[] = {
        {"a quiet host", Road::ProcessTables, {}, {}, false, nullptr, "", 4242},
        {"descriptors taken at its table", Road::ProcessTables, {{4242, EMFILE}}, {}, false, "", outOf, 0},
        {"the system's descriptors taken at its table", Road::ProcessTables, {{4242, ENFILE}}, {}, false, "",
         "the library ran out of descriptors reading /proc (Too many open files in system)", 0},
        {"another error at its table", Road::ProcessTables, {{4242, EACCES}}, {}, false, "",
         "the library could not read /proc (Permission denied)", 0},
        {"descriptors taken at its owner once its table was read", Road::ProcessTables, {}, {{4242, EMFILE}}, false,
         "", outOf, 0},
        {"descriptors taken at its table, another process of it shows it", Road::ProcessTables, {{4242, EMFILE}}, {},
         true, nullptr, "", 4243},
        {"it ended before its table was read", Road::ProcessTables, {{4242, ESRCH}}, {}, false, nullptr, "", 0},
        {"it ended at its owner read", Road::ProcessTables, {}, {{4242, ESRCH}}, false, nullptr, "", 0},
        {"read whole by the join, descriptors taken at its owner", Road::Join, {}, {{4242, EMFILE}}, false, "id 1, ",
         outOf, 0},
        {"read whole by the join, it ended at its owner read", Road::Join, {}, {{4242, ESRCH}}, false, nullptr, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData();
        FakeProcessMounts proc;
        proc.roadTaken = c.road;
        proc.ownTable = sharedJobTable(data);
        const std::string table =
            mountInfoLine(40, "254:0", "/", "", "/dev/vda", 1) + mountInfoLine(41, "8:32", data, "", "/dev/sdc", 40);
        proc.running[4242].space = other;
        proc.running[4242].uid = 65534;
        proc.running[4242].table = table;
        if (c.second) {
            proc.running[4243].space = other;
            proc.running[4243].uid = 1001;
            proc.running[4243].table = table;
        }
        proc.tableRefusedTo = c.table;
        proc.ownerRefusedTo = c.owner;
        FakeExclusiveOpener opener;
        if (c.id) {
            expectRefusedBeforeAnyUnmount(60656, "UnMount failed for '" + data +
                                                     "', error=/dev/sdc may be mounted in mount namespace " + other +
                                                     " (" + c.id + "process 4242), which could not be read whole: " +
                                                     c.why);
            EXPECT_EQ(opener.opened(), std::vector<std::string>{});
        } else if (c.heldBy != 0) {
            expectRefused(data, c.heldBy, c.heldBy == 4242 ? 65534 : 1001, opener);
        } else {
            expectHolder(data, std::nullopt, opener);
        }
    }
}

// Four namespaces of 15 MB tables each (chains of 2,700 binds), under the
// bound: each is read whole and judged, and let go before the next is read,
// so that the pass holds about one of them (a text of at most the bound),
// not all four (61 MB), by the join after the kernel's list or through
// /proc.
TEST_F(RevertTeardownTest, LargeTablesAreReadAndLetGoOneAtATime)
{
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's shadow of each page read swells the figure";
    std::vector<PassRoad> cases;
    for (const PassRoad& road : kJoinAndCalls)
        if (road.road == ProcessMounts::Road::Join)
            cases.push_back(road);
    for (const PassRoad& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = jobAtData();
        FakeProcessMounts proc;
        proc.kernelLists = c.kernelLists;
        proc.roadTaken = c.road;
        proc.ownTable = sharedJobTable(data);
        size_t total = 0;
        for (pid_t pid = 1; pid <= 4; ++pid) {
            proc.running[pid].space = "mnt:[" + std::to_string(100 + pid) + "]";
            proc.running[pid].table = chainOfBinds("/home/u" + std::to_string(pid) + "/nest", 2700);
            total += proc.running[pid].table.size();
        }
        ASSERT_LT(proc.running[1].table.size(), kMountTableBound);
        KXSnapOSUtilUNIX util;
        bool reverted = false;
        const double peak = peakMib([&] { reverted = util.prepareRevert(m_job); });
        EXPECT_TRUE(reverted) << m_job.getErrorString();
        EXPECT_EQ(unmounts(), std::vector<std::string>{data});
        if (peak < 0)
            continue;  // no figure to judge
        const double mib = 1024.0 * 1024.0;
        EXPECT_LT(peak, 2 * kMountTableBound / mib) << "of " << total / mib << " MiB of tables";
    }
}

// Runs a_run on a thread of its own with a stack of a_size bytes.
void onSmallStack(size_t a_size, const std::function<void()>& a_run)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, a_size), 0);
    pthread_t thread;
    auto body = [](void* a_run) -> void* {
        (*static_cast<const std::function<void()>*>(a_run))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&a_run));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    pthread_join(thread, nullptr);
}

// A user may chain copies of the job's file system, each on the one before
// where the job's nested mount sits (a bind of a slave copy is a slave of
// the same group): each goes with our unmounts, as deep as the chain is,
// unless a mount at its end stays. The answer is the kernel's at any depth
// (3,800 here), and judging it takes no more stack than a shallow one (the
// pass runs on a thread of 256 KiB). By every road.
TEST_F(RevertTeardownTest, ADeepChainOfCopiesIsJudgedWholeOnASmallStack)
{
    const int depth = 3800;
    const std::string data = folder("/data"), db = folder("/data/s");
    std::string chain;
    std::string at = data;
    for (int i = 1; i <= depth; ++i) {
        at += "/s";
        chain += mountInfoLine(41 + i, "8:32", at, "master:7", "/dev/sdc", 40 + i);
    }
    for (const PassRoad& c : kJoinAndCalls) {
        for (bool stays : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (stays ? ", a mount at its end stays" : ""));
            startCase();
            m_log.clear();
            plainVolume(data, "/dev/sdc");
            plainVolume(db, "/dev/sdd");
            FakeProcessMounts proc;
            proc.kernelLists = c.kernelLists;
            proc.roadTaken = c.road;
            proc.ownTable = mountInfoLine(20, "254:0", "/", "shared:1", "/dev/vda") +
                            mountInfoLine(21, "8:32", data, "shared:7", "/dev/sdc", 20) +
                            mountInfoLine(22, "8:48", db, "shared:8", "/dev/sdd", 21);
            FakeProcessMounts::Process& holder = proc.running[4242];
            holder.space = "mnt:[4026532555]";
            holder.uid = 65534;
            holder.table = mountInfoLine(40, "254:0", "/", "master:1", "/dev/vda", 1) +
                           mountInfoLine(41, "8:32", data, "master:7", "/dev/sdc", 40) + chain +
                           (stays ? mountInfoLine(42 + depth, "0:99", at + "/t", "", "kid", 41 + depth) : "");
            ASSERT_LT(holder.table.size(), kMountTableBound);
            KXSnapOSUtilUNIX util;
            bool reverted = false;
            onSmallStack(256 * 1024, [&] { reverted = util.prepareRevert(m_job); });
            EXPECT_EQ(reverted, !stays) << m_job.getErrorString();
            if (stays) {
                EXPECT_EQ(m_job.getErrorString(), heldElsewhere(data, "/dev/sdc", 4242, 65534));
                EXPECT_EQ(unmounts(), std::vector<std::string>{});
            } else {
                EXPECT_EQ(unmounts(), (std::vector<std::string>{db, data}));
            }
        }
    }
}

// Where /proc cannot tell, the revert goes on and the device is judged by
// its open after the unmount.
TEST_F(RevertTeardownTest, WhenProcCannotTellTheDeviceIsJudgedAfterTheUnmount)
{
    const std::string data = folder("/data");
    plainVolume(data, "/dev/sda");
    FakeProcessMounts proc;
    proc.ownTable = mountInfoLine(21, "8:1", data, "", "/dev/sda");
    proc.listable = false;
    KXSnapOSUtilUNIX util;
    ASSERT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    EXPECT_EQ(m_opener.opened(), std::vector<std::string>{"/dev/sda"});
    EXPECT_TRUE(m_log.contains("Other mount namespaces not checked: the processes cannot be listed"));
}

// A file system that another mount namespace keeps alive holds its device
// after the unmount here: the revert stops with the busy code of the pass
// that unmounted it last, before anything else is unmounted.
TEST_F(RevertTeardownTest, ADeviceStillHeldAfterItsLastUnmountIsRefusedAsBusy)
{
    HostRoots roots = hostRoots();
    roots.vxfs = folder("/vxfs");
    ScopedHostRoots use(roots);
    for (const BusyPass& c : kBusyPasses) {
        SCOPED_TRACE(c.name);
        startCase();
        const std::string path = folder(std::string("/held-") + c.name), device = std::string("/dev/held-") + c.name;
        plainVolume(path, device, c.type, c.options);
        const std::string later = folder("/z");   // shorter: unmounted after it
        plainVolume(later, std::string("/dev/later-") + c.name);
        FakeExclusiveOpener opener;
        opener.answer(std::string("/dev/later-") + c.name, {0});
        opener.otherwise = EBUSY;
        FakeClock clock;
        LoopBackHost util;
        if (c.loopBack)
            util.loopBack.insert(path);
        EXPECT_FALSE(util.prepareRevert(m_job));
        EXPECT_EQ(m_job.getErrorCode(), c.want);
        EXPECT_EQ(m_job.getErrorString(), stillInUse(path, device));
        EXPECT_EQ(opener.opened(), std::vector<std::string>(5, device));
        EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(100)));
        const std::vector<std::string> unmounted = unmounts();
        EXPECT_EQ(std::find(unmounted.begin(), unmounted.end(), later), unmounted.end());
    }
}

// A program that udev starts may hold the device a moment after the unmount.
TEST_F(RevertTeardownTest, ADeviceHeldForAMomentIsFreeWithinTheRetries)
{
    const std::string data = folder("/data");
    plainVolume(data, "/dev/sda");
    m_opener.answer("/dev/sda", {EBUSY, EBUSY, EBUSY, EBUSY});
    KXSnapOSUtilUNIX util;
    ASSERT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    EXPECT_EQ(m_opener.opened(), std::vector<std::string>(5, "/dev/sda"));
    EXPECT_EQ(m_clock.sleeps(), std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(100)));
}

// Only a device that is busy is judged; one that cannot be opened for any
// other reason is said in the log and the revert goes on.
TEST_F(RevertTeardownTest, ADeviceThatCannotBeOpenedIsNotJudged)
{
    for (int error : {ENOENT, EACCES, ENOTBLK, EIO}) {
        SCOPED_TRACE(error);
        m_job = SMVolSnapInfo();
        m_table.entries.clear();
        m_log.clear();
        const std::string data = folder("/data-" + std::to_string(error)),
                          device = "/dev/sd-" + std::to_string(error);
        plainVolume(data, device);
        FakeExclusiveOpener opener;
        opener.otherwise = error;
        FakeClock clock;
        KXSnapOSUtilUNIX util;
        ASSERT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
        EXPECT_EQ(opener.opened(), std::vector<std::string>{device});
        EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{});
        const std::string said =
            "Device '" + device + "' of '" + data + "' not checked for other users: " + std::strerror(error);
        EXPECT_TRUE(m_log.wrote(2, said)) << said;
    }
}

// Sub-mounts, bind mounts and subvolumes share their parent's device: it is
// opened once, after the last of them is gone, whatever name each mount
// gives it. File systems without a device are not opened, and neither are
// GPFS disks, which the GPFS daemon keeps open.
TEST_F(RevertTeardownTest, EachDeviceIsOpenedOnceAfterItsLastUnmount)
{
    const std::string data = folder("/data"), gpfs = folder("/gpfs");
    m_tree.addDevice("/dev/mapper/vg-data");
    m_nodes.addBlock("/dev/mapper/vg-data", 253, 0);
    m_nodes.addBlock("/dev/dm-0", 253, 0);
    plainVolume(gpfs, "/dev/gpfs0", "GPFS");
    m_table.mount("/dev/mapper/vg-data", data, "btrfs", "rw");
    SMVolumeInfo volume;
    volume.setSourcePath(data);
    volume.setVolumeFlags(4);
    map(m_job.addVolume(volume, true), 0);
    m_nodes.addBlock("/dev/sdc", 8, 32);
    m_table.mount("/dev/sdc", folder("/data/inner"), "xfs", "rw");
    m_table.mount("/dev/mapper/vg-data", folder("/data/inner/subvolume"), "btrfs", "rw,subvol=/s");
    m_table.mount("/dev/dm-0", folder("/data/bind"), "btrfs", "rw");
    m_table.mount("tmpfs", folder("/data/t"), "tmpfs", "rw");
    std::vector<std::string> events;
    m_opener.onOpen = [&](const std::string& a_device) {
        events.push_back(a_device + " after " + std::to_string(unmounts().size()));
    };
    GpfsHost util;
    ASSERT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    EXPECT_EQ(unmounts(), (std::vector<std::string>{data + "/inner/subvolume", data + "/inner", data + "/bind",
                                                     data + "/t", data}));
    EXPECT_EQ(events, (std::vector<std::string>{"/dev/sdc after 2", "/dev/mapper/vg-data after 5"}));
}

// A file system mounted below a job's folder from a disk the array leaves
// alone (a bind mount of a folder of the root disk) may well stay in use
// elsewhere: that holds up nothing. One from a reverting disk is judged.
TEST_F(RevertTeardownTest, OnlyADiskTheArrayOverwritesIsJudged)
{
    struct Case {
        const char* name;
        const char* inner;  // device of the sub-mount, held after its unmount
        bool refused;
    };
    const Case cases[] = {
        {"another disk", "/dev/sdd", false},
        {"a partition of the reverting disk", "/dev/sdc2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        FakeDeviceTree tree;
        FakeDeviceNodes nodes;
        KxPartInfo first, second;
        first.setName("/dev/sdc1");
        first.part_number = 1;
        first.major = second.major = 8;
        first.minor = 33;
        second.setName("/dev/sdc2");
        second.part_number = 2;
        second.minor = 34;
        tree.addDevice("/dev/sdc");
        tree.addPartitions("/dev/sdc", {first, second});
        tree.addDevice("/dev/sdd");
        nodes.addBlock("/dev/sdc", 8, 32);
        nodes.addBlock("/dev/sdc1", 8, 33);
        nodes.addBlock("/dev/sdc2", 8, 34);
        nodes.addBlock("/dev/sdd", 8, 48);
        const std::string data = folder("/data"), inner = folder("/data/inner");
        m_table.mount("/dev/sdc1", data, "ext4", "rw");
        m_table.mount(c.inner, inner, "ext4", "rw");
        SMVolumeInfo volume;
        volume.setSourcePath(data);
        volume.setVolumeFlags(4);
        map(m_job.addVolume(volume, true), 0);
        FakeExclusiveOpener opener;
        opener.answer(c.inner, std::vector<int>(5, EBUSY));
        FakeClock clock;
        KXSnapOSUtilUNIX util;
        EXPECT_EQ(util.prepareRevert(m_job), !c.refused) << m_job.getErrorString();
        if (c.refused) {
            EXPECT_EQ(m_job.getErrorCode(), 60656);
            EXPECT_EQ(m_job.getErrorString(), stillInUse(inner, c.inner));
            EXPECT_EQ(unmounts(), std::vector<std::string>{inner});
        } else {
            EXPECT_EQ(opener.opened(), std::vector<std::string>{"/dev/sdc1"});
            EXPECT_EQ(unmounts(), (std::vector<std::string>{inner, data}));
        }
    }
}

// Unit tests name devices such as /dev/sda: one that reaches the device
// check without installing the fake opens nothing on the host, and fails.
TEST(RevertTeardownDefaults, WithoutTheFakeNoHostDeviceIsOpened)
{
    static int answer = 0;
    EXPECT_NONFATAL_FAILURE(answer = exclusiveOpener().openExclusive("/dev/sda"), "install FakeExclusiveOpener");
    EXPECT_EQ(answer, ENODEV);
}

// Volume groups on fakes: one logical volume each, mounted below the temp
// folder, on a PV device each.
class RevertGroupsTest : public RevertTeardownTest {
protected:
    void groupVolume(const std::string& a_name, const std::string& a_pvDevice, const std::string& a_disk)
    {
        LVM::VG vg;
        vg.uuid = vg.old_uuid = a_name;
        vg.name = a_name;
        vg.vendor = "LVM2";
        vg.metadata = a_name + " {}";
        vg.lv_map["lv-" + a_name].uuid = "lv-" + a_name;
        vg.lv_map["lv-" + a_name].device = "/dev/" + a_name + "/lv";
        vg.lv_map["lv-" + a_name].pv_list = {"pv-" + a_name};
        vg.pv_map["pv-" + a_name].uuid = "pv-" + a_name;
        vg.pv_map["pv-" + a_name].device = a_pvDevice;
        m_lvm.addGroup(vg);
        if (a_disk == a_pvDevice)
            disk(a_disk);
        const std::string path = folder("/" + a_name);
        m_table.mount("/dev/" + a_name + "/lv", path, "ext4", "rw");
        SMMetaDataInfo meta;
        meta.setMetaDataType(2);
        meta.setMetaData("<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>" + a_name + "</vguuid><vgmap>[lv-" +
                         a_name + "=lv-" + a_name + "][pv-" + a_name + "=pv-" + a_name + "][" + a_name + "=" +
                         a_name + "]</vgmap><vgmeta>" + a_name + " {}</vgmeta>");
        SMVolumeInfo volume;
        volume.setSourcePath(path);
        map(m_job.addVolume(volume, true), m_job.addMetaData(meta, true));
    }
    std::string preparedText()
    {
        const long at = m_job.findMetaDataPosition(1, m_job.volumeListBegin()->getSMVolumeId(), 107, 0);
        return at < 0 ? "<none>" : (m_job.metaDataListBegin() + at)->getMetaData();
    }
};

TEST_F(RevertGroupsTest, AFailedGroupDoesNotStopTheNextAndFailsAtTheEnd)
{
    groupVolume("vga", "/dev/sdx", "/dev/sdx");
    groupVolume("vgb", "/dev/sdy", "/dev/sdy");
    m_lvm.resultsOf["prepRevertLV vga /dev/sdx"] = false;
    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.prepareRevert(m_job));
    EXPECT_EQ(m_job.getErrorCode(), 60660);
    EXPECT_EQ(m_job.getErrorString(), "Prepare revert failed for one or more VG:");
    EXPECT_EQ(preparedText(), "vgb|");
    const Calls calls = m_runner.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), Argv{"/sbin/blockdev", "--flushbufs", "/dev/sdy"}), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), Argv{"/sbin/blockdev", "--flushbufs", "/dev/sdx"}), calls.end());
    const std::vector<std::string> lvm = m_lvm.calls();
    EXPECT_NE(std::find(lvm.begin(), lvm.end(), "canRevert vga /dev/sdx"), lvm.end());
    EXPECT_NE(std::find(lvm.begin(), lvm.end(), "prepRevertLV vgb /dev/sdy"), lvm.end());
}

TEST_F(RevertGroupsTest, APVOnAPartitionOfARevertingDiskIsPreparedByItsPartition)
{
    disk("/dev/sdz");
    KxPartInfo part;
    part.setName("/dev/sdz1");
    part.part_number = 1;
    m_tree.addPartitions("/dev/sdz", {part});
    m_nodes.addBlock("/dev/sdz1", 8, 241);
    groupVolume("vgp", "/dev/sdz1", "/dev/sdz");
    KXSnapOSUtilUNIX util;
    ASSERT_TRUE(util.prepareRevert(m_job)) << m_job.getErrorString();
    const std::vector<std::string> lvm = m_lvm.calls();
    EXPECT_NE(std::find(lvm.begin(), lvm.end(), "prepRevertLV vgp /dev/sdz1"), lvm.end());
    EXPECT_NE(std::find(lvm.begin(), lvm.end(), "canRevert vgp /dev/sdz1"), lvm.end());
}

TEST_F(RevertGroupsTest, AGroupItsManagerRefusesStopsBeforeAnything)
{
    groupVolume("vga", "/dev/sdx", "/dev/sdx");
    m_lvm.results["canRevert"] = false;
    expectRefusedBeforeAnyUnmount(60655, "The VG 'vga' cannot be reverted.");
    EXPECT_EQ(m_unmountsAtSave, std::vector<size_t>{});
}

} // namespace
