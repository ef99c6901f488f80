#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeLVM.h"
#include "FakeMMSnapService.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilUNIX.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "TempDir.h"
#include "platform/HostRoots.h"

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
    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.prepareRevert(m_job));
    EXPECT_EQ(m_job.getErrorCode(), 60655);
    EXPECT_EQ(m_job.getErrorString(), "Mount path '" + data +
                                          "' holds more than one mounted file system. The revert will fail while "
                                          "they are mounted.");
    EXPECT_EQ(unmounts(), std::vector<std::string>{});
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
    KXSnapOSUtilUNIX util;
    EXPECT_FALSE(util.prepareRevert(m_job));
    EXPECT_EQ(m_job.getErrorCode(), 60655);
    EXPECT_EQ(m_job.getErrorString(), "The VG 'vga' cannot be reverted.");
    EXPECT_EQ(unmounts(), std::vector<std::string>{});
    EXPECT_EQ(m_unmountsAtSave, std::vector<size_t>{});
}

} // namespace
