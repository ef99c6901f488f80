/*
 * Runs discoverVolumeDetails on jobs built against a faked host and checks what it writes back
 * into the job: source device, mount options and GUID of a volume, the shared volume group record,
 * the snaps and the maps that join them. The fixture sets up mounts, device nodes and a
 * description of vg1, but leaves it to the tests to hand that group to the fake LVM, so a test can
 * first damage or alter it. Volumes are added next, then discovery runs, and the small readers of
 * the fixture turn the job's lists into sets that compare without regard to order. Failures are
 * read in two places, from the utility and from the volume.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "CaptureLog.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeDeviceTree.h"
#include "FakeLVM.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "unix/UNIXDiscovery.h"
#include "unix/UNIXHostData.h"

namespace {

// The first three are metadata types used to file records in the job or look them up. kSize serves
// as the type when the size text of a volume is read back.
constexpr int kGroupRecord = 2;
constexpr int kHostData = 10;
constexpr int kLogPVs = 23;
constexpr int kSize = 47;

// A host with one volume group vg1 (uuid VG1) of three PVs and three LVs,
// lv1 and lv2 mounted at /data1 and /data2, lv_log not mounted.
class Discovery : public testing::Test {
protected:
    // Describes the healthy host that tests then change. The group is complete here but not yet
    // registered with m_lvm, so a test that omits addGroup runs on a host without vg1.
    Discovery()
    {
        m_job.setJobId(38);
        m_job.setSnapShotEngineId(5);
        // The directory is empty, so nothing can be loaded from it. The block level test depends
        // on that for its first half and then points the same setting at a directory with a
        // plugin.
        m_config.set("Platform", "dBaseHomeDirectory", m_emptyHome.path());
        // No test scripts a command of its own, so whatever discovery may run gets this result.
        m_runner.otherwise({1, "", ""});
        m_vg.name = "vg1";
        // Equal old and current UUIDs describe a group that is not a copy. That is why the
        // expected vgmap holds identity pairs such as [VG1=VG1].
        m_vg.uuid = m_vg.old_uuid = "VG1";
        m_vg.vendor = "LVM2";
        m_vg.metadata = "vg1 { id = \"VG1\" }";
        pv("PV1", "/dev/sdb");
        pv("PV2", "/dev/sdc");
        pv("PV3", "/dev/sdd");
        lv("LV1", "/dev/vg1/lv1", {"PV1"}, 1);
        lv("LV2", "/dev/vg1/lv2", {"PV2"}, 2);
        lv("LV3", "/dev/vg1/lv_log", {"PV3"}, 3);
        // The order of the mounts matters: the log option test edits the /data1 mount as
        // entries[1], which holds only while "/" is mounted first and /data1 second.
        m_table.mount("/dev/sda1", "/", "ext4", "rw");
        m_table.mount("/dev/vg1/lv1", "/data1", "ext4", "rw,relatime");
        m_table.mount("/dev/vg1/lv2", "/data2", "xfs", "rw");
        m_nodes.addDirectory("/data1");
        m_nodes.addDirectory("/data2");
        // Only /data1 gets space figures, and the size check of the first test reads them back.
        m_nodes.setSpace("/data1", 1000, 400);
    }
    // Puts a disk in three places that must agree: the group's PV map, the device tree and the
    // device nodes.
    void pv(const char* a_uuid, const char* a_device)
    {
        LVM::PV pv;
        pv.uuid = pv.old_uuid = a_uuid;
        pv.device = a_device;
        m_vg.pv_map[a_uuid] = pv;
        m_tree.addDevice(a_device);
        // The size is taken after the insertion above, so PV1 gets minor 16, PV2 32 and PV3 48. A
        // repeated UUID would not grow the map and would hand out the previous number again.
        m_nodes.addBlock(a_device, 8, 16 * m_vg.pv_map.size());
    }
    // An LV gets a device node but no entry in the device tree, unlike a PV. The names in a_pvs
    // are keys of pv_map; a name without an entry there makes the group inconsistent.
    void lv(const char* a_uuid, const char* a_device, std::list<std::string> a_pvs, unsigned a_minor)
    {
        LVM::LV lv;
        lv.uuid = lv.old_uuid = a_uuid;
        lv.device = a_device;
        lv.pv_list = std::move(a_pvs);
        // With status 1 discovery accepts the LV; the test that sets 2 expects the volume to be
        // refused.
        lv.status = 1;
        m_vg.lv_map[a_uuid] = lv;
        m_nodes.addBlock(a_device, 253, a_minor);
    }
    // Returns the id under which the job stored the volume, which tests pass to findVolume,
    // mapRecords and getMetaData.
    int volume(const std::string& a_path, int a_flags = 0)
    {
        SMVolumeInfo volume;
        volume.setSourcePath(a_path);
        volume.setVolumeFlags(a_flags);
        return m_job.addVolume(volume, true);
    }
    // The pointers lead into the job's own list, so call this after discovery has added its
    // records and don't keep the result across further additions.
    std::vector<const SMMetaDataInfo*> records(int a_type)
    {
        std::vector<const SMMetaDataInfo*> out;
        for (auto it = std::as_const(m_job).metaDataListBegin(); it != std::as_const(m_job).metaDataListEnd(); ++it)
            if (it->getMetaDataType() == a_type)
                out.push_back(&*it);
        return out;
    }
    // A set hides order and repetition: two snaps of one device show up as one name here, so a
    // test that cares about the number has to ask numOfSnap.
    std::set<std::string> snapDevices()
    {
        std::set<std::string> out;
        for (auto it = m_job.snapListBegin(); it != m_job.snapListEnd(); ++it)
            out.insert(it->getSnapSourceDevice());
        return out;
    }
    // Gathers the metadata ids from the map rows of one volume. Several rows that name the same
    // record collapse into one id, so a single-element result means that the volume leads to one
    // record, not that it has one row.
    std::set<int> mapRecords(int a_volume)
    {
        std::set<int> out;
        for (auto it = m_job.volSnapMapListBegin(); it != m_job.volSnapMapListEnd(); ++it)
            if (it->getSMVolumeId() == a_volume)
                out.insert(it->getMetaDataId());
        return out;
    }
    // Pairs the code and text last reported by m_util, so one comparison covers both. It says
    // nothing about a test's separate utility object.
    std::pair<int, std::string> failure()
    {
        std::string text;
        int code = m_util.getErrCodeAndStr(text);
        return {code, text};
    }

    // Members are destroyed in reverse order, so the utility and the job go before the fakes they
    // were used with. Keep m_util last when adding members.
    TempDir m_emptyHome;
    MemoryConfigStore m_config;
    FakeCommandRunner m_runner;
    FakeMountTable m_table;
    FakeDeviceNodes m_nodes;
    FakeDeviceTree m_tree;
    FakeLVM m_lvm;
    LVM::VG m_vg;
    SMVolSnapInfo m_job;
    KXSnapOSUtilUNIX m_util;
};

TEST_F(Discovery, TwoVolumesOfOneGroupShareOneRecord)
{
    m_lvm.addGroup(m_vg);
    const int a = volume("/data1");
    const int b = volume("/data2");
    ASSERT_TRUE(m_util.discoverVolumeDetails(m_job)) << m_job.getErrorString();

    // Both volumes lie in vg1, so the second must reuse the record made for the first instead of
    // adding its own.
    ASSERT_EQ(records(kGroupRecord).size(), 1u);
    const SMMetaDataInfo& group = *records(kGroupRecord)[0];
    // The whole text is compared, including the order inside vgmap: the group first, then its PVs,
    // then its LVs, with PV3 and LV3 present although no volume of the job uses them.
    EXPECT_EQ(group.getMetaData(), "<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG1</vguuid><vgmap>"
                                   "[VG1=VG1][PV1=PV1][PV2=PV2][PV3=PV3][LV1=LV1][LV2=LV2][LV3=LV3]</vgmap>"
                                   "<vgmeta>vg1 { id = \"VG1\" }</vgmeta>\n");
    EXPECT_EQ(mapRecords(a), std::set<int>{group.getMetaDataId()});
    EXPECT_EQ(mapRecords(b), std::set<int>{group.getMetaDataId()});
    // lv1 lies on PV1 and lv2 on PV2. PV3 carries only lv_log, which neither volume needs, so
    // /dev/sdd must not be snapped.
    EXPECT_EQ(snapDevices(), (std::set<std::string>{"/dev/sdb", "/dev/sdc"}));
    const SMVolumeInfo& first = *m_job.findVolume(a);
    EXPECT_EQ(first.getSourceDevice(), "/dev/vg1/lv1");
    // The stored text is the file system type, a colon and the options of the mount table.
    EXPECT_EQ(first.getMountOptions(), "ext4:rw,relatime");
    EXPECT_EQ(first.getSourceGUID(), "LV1");
    EXPECT_EQ(m_job.findVolume(b)->getSourceGUID(), "LV2");
    std::string size;
    EXPECT_TRUE(m_job.getMetaData(1, a, kSize, size));
    // The fixture gave /data1 the figures 1000 and 400; the record keeps the first and the
    // difference, 1000 - 400 = 600.
    EXPECT_EQ(size, "1000|600");
}

TEST_F(Discovery, OfTwoRecordsOfOneGroupTheFirstInTheListIsTheGroupRecord)
{
    // Two records name VG1 but describe vg9, which holds no volume: neither
    // is reused for /data1, whose new record then yields to the first.
    LVM::VG other;
    // This group must be known to the fake LVM because the two records below carry its metadata
    // text. It has no LVs, so reading a record through it can't find the device of /data1.
    other.name = "vg9";
    other.uuid = other.old_uuid = "VG9";
    other.vendor = "LVM2";
    other.metadata = "vg9 { id = \"VG9\" }";
    m_lvm.addGroup(other);
    m_lvm.addGroup(m_vg);
    int ids[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        SMMetaDataInfo record;
        record.setMetaDataType(kGroupRecord);
        // The second record gets the extra pair [X=X], so the two texts differ although both name
        // VG1. Their ids then show which one the volumes were mapped to.
        record.setMetaData("<metatype>LVM</metatype><vendor>LVM2</vendor><vguuid>VG1</vguuid><vgmap>[VG1=VG1]" +
                           std::string(i ? "[X=X]" : "") + "</vgmap><vgmeta>vg9 { id = \"VG9\" }</vgmeta>\n");
        ids[i] = m_job.addMetaData(record, true);
    }
    const int a = volume("/data1");
    const int b = volume("/data2");  // found through the cached group
    ASSERT_TRUE(m_util.discoverVolumeDetails(m_job)) << m_job.getErrorString();

    // Still the two records from above: the one made for /data1 has the same group UUID and must
    // not remain as a third.
    EXPECT_EQ(records(kGroupRecord).size(), 2u);
    EXPECT_EQ(mapRecords(a), std::set<int>{ids[0]});
    EXPECT_EQ(mapRecords(b), std::set<int>{ids[0]});
    EXPECT_EQ(m_job.findVolume(a)->getSourceGUID(), "LV1");
    EXPECT_EQ(m_job.findVolume(b)->getSourceGUID(), "LV2");
}

TEST_F(Discovery, EachGroupRecordIsReadOncePerDiscovery)
{
    // Three volumes on three groups: each looks for its device in the
    // records the volumes before it made.
    m_lvm.addGroup(m_vg);
    // For g = 2 this makes vg2 with UUID VG2, PV20 on /dev/sd20 and LV20 at /dev/vg2/lv0, mounted
    // on /data20. The metadata text differs from group to group, which lets the count below tell
    // the reads apart.
    for (int g = 2; g <= 3; ++g) {
        const std::string n = std::to_string(g);
        LVM::VG vg;
        vg.name = "vg" + n;
        vg.uuid = vg.old_uuid = "VG" + n;
        vg.vendor = "LVM2";
        vg.metadata = "vg" + n + " { id = \"VG" + n + "\" }";
        LVM::PV pv;
        pv.uuid = pv.old_uuid = "PV" + n + "0";
        pv.device = "/dev/sd" + n + "0";
        vg.pv_map[pv.uuid] = pv;
        LVM::LV lv;
        lv.uuid = lv.old_uuid = "LV" + n + "0";
        lv.device = "/dev/vg" + n + "/lv0";
        lv.pv_list = {pv.uuid};
        lv.status = 1;
        vg.lv_map[lv.uuid] = lv;
        m_lvm.addGroup(vg);
        m_tree.addDevice(pv.device);
        // The minors are 102 and 103 for the disks and 12 and 13 for the LVs, clear of those the
        // fixture used, so no two devices share a number.
        m_nodes.addBlock(pv.device, 8, 100u + static_cast<unsigned>(g));
        m_nodes.addBlock(lv.device, 253, 10u + static_cast<unsigned>(g));
        m_nodes.addDirectory("/data" + n + "0");
        m_table.mount(lv.device, "/data" + n + "0", "ext4", "rw");
        volume("/data" + n + "0");
    }
    // Added last, so by the time it is discovered the records of VG2 and VG3 both exist and both
    // are searched.
    volume("/data1");
    ASSERT_TRUE(m_util.discoverVolumeDetails(m_job)) << m_job.getErrorString();

    EXPECT_EQ(records(kGroupRecord).size(), 3u);
    std::map<std::string, int> reads;
    // Counts by the full call text, so a second read of the same metadata raises its count to 2
    // rather than adding an entry.
    for (const std::string& call : m_lvm.calls())
        if (call.rfind("getVGFromMetadata ", 0) == 0)
            ++reads[call];
    // /data20 finds no record, /data30 reads that of VG2, and /data1 needs those of VG2 and VG3.
    // Without a cache VG2 would be read twice.
    EXPECT_EQ(reads.size(), 2u);  // the last volume's own record is read by none
    for (const auto& read : reads)
        EXPECT_EQ(read.second, 1) << read.first;
}

TEST_F(Discovery, AHostRequestTakesItsPathFromTheVolumesFirstHostDataRecord)
{
    m_lvm.addGroup(m_vg);
    const int a = volume("/data1");
    // This path is neither mounted nor a known directory, so discovery can succeed only if the
    // host record replaces it.
    const int b = volume("/elsewhere");
    // Reference type 1 ties a record to a volume, with a_volume as the id.
    auto hostData = [this](int a_volume, const std::string& a_path) {
        SMMetaDataInfo record;
        record.setMetaDataType(kHostData);
        record.setRefType(1);
        record.setRefId(a_volume);
        record.setMetaData("<metatype>HOSTINFO</metatype><SourcePath>" + a_path + "</SourcePath>\n");
        m_job.addMetaData(record, true);
    };
    // Stored ahead of the others, so a search that ignored the reference id would pick /nowhere.
    // Of the two records for b, /data2 comes first and must win.
    hostData(99, "/nowhere");
    hostData(b, "/data2");
    hostData(b, "/data1");
    // The capture has to exist before discovery runs, or the lines checked below would be missed.
    CaptureLog log;
    ASSERT_TRUE(m_util.discoverVolumeDetails(m_job)) << m_job.getErrorString();

    EXPECT_EQ(m_job.findVolume(a)->getSourceDevice(), "/dev/vg1/lv1");
    EXPECT_EQ(m_job.findVolume(b)->getSourceDevice(), "/dev/vg1/lv2");
    EXPECT_TRUE(log.contains("This is host request. Setting source path to '/data2'"));
    EXPECT_FALSE(log.contains("Setting source path to '/data1'"));
}

TEST_F(Discovery, AVolumeThatCannotBeSnappedNowFails)
{
    // Changed before addGroup, so the group that the fake LVM receives already carries the status.
    m_vg.lv_map["LV1"].status = 2;
    m_lvm.addGroup(m_vg);
    const int a = volume("/data1");
    EXPECT_FALSE(m_util.discoverVolumeDetails(m_job));
    EXPECT_EQ(failure(), std::make_pair(-1, std::string("The LV for [/dev/vg1/lv1] can't be snapped at this time. "
                                                        "LV status is 2")));
    // The failure must also be recorded on the volume, since a caller with several volumes needs
    // to know which one failed.
    EXPECT_EQ(m_job.findVolume(a)->getErrorCode(), -1);
    EXPECT_EQ(m_job.findVolume(a)->getStatus(), 47);
}

TEST_F(Discovery, AnInconsistentGroupFailsTheVolumeWithNoEmptyDevice)
{
    // LV1 now names PV1, which exists, and PV9, which is missing from pv_map.
    m_vg.lv_map["LV1"].pv_list.push_back("PV9");
    m_lvm.addGroup(m_vg);
    volume("/data1");
    EXPECT_FALSE(m_util.discoverVolumeDetails(m_job));
    EXPECT_EQ(failure(), std::make_pair(-1, std::string("Volume group [vg1] is inconsistent: LV [LV1] names PV "
                                                        "[PV9] that the group does not hold")));
    // PV1 could have been resolved, yet no snap may remain for it: half a set of disks is no use
    // for the LV.
    EXPECT_EQ(m_job.numOfSnap(), 0);
}

TEST_F(Discovery, MountTableCases)
{
    // Two devices are mounted on the same path. The later one covers the earlier, so /dev/sdy1
    // with "ro" is the expected answer.
    m_table.mount("/dev/sdx1", "/stacked", "ext4", "rw");
    m_table.mount("/dev/sdy1", "/stacked", "ext4", "ro");
    m_table.mount("/dev/sdz1", "/hosted", "ext4", "rw");
    // /dev/sdx1 is left out of the device tree, as discovery should not choose the covered mount.
    for (const char* device : {"/dev/sda1", "/dev/sdy1", "/dev/sdz1"})
        m_tree.addDevice(device);
    m_nodes.addDirectory("/stacked");
    m_nodes.addDirectory("/hosted");
    m_nodes.addDirectory("/nomount");
    m_nodes.addDirectory("/");
    const int root = volume("/", 0x4);
    const int stacked = volume("/stacked", 0x4);
    const int hosted = volume("/ignored", 0x4);
    SMMetaDataInfo host;
    host.setMetaDataType(kHostData);
    host.setRefType(1);
    host.setRefId(hosted);
    host.setMetaData("<metatype>HOSTINFO</metatype>");
    // The wrapper writes the path into host itself, so it has to run before the record is added to
    // the job.
    UNIXHostData(host).set("SourcePath", "/hosted");
    m_job.addMetaData(host, true);
    ASSERT_TRUE(m_util.discoverVolumeDetails(m_job)) << m_job.getErrorString();
    EXPECT_EQ(m_job.findVolume(root)->getSourceDevice(), "/dev/sda1");
    EXPECT_EQ(m_job.findVolume(stacked)->getSourceDevice(), "/dev/sdy1");
    EXPECT_EQ(m_job.findVolume(stacked)->getMountOptions(), "ext4:ro");
    EXPECT_EQ(m_job.findVolume(hosted)->getSourceDevice(), "/dev/sdz1");
    EXPECT_EQ(records(kGroupRecord).size(), 0u);

    // A separate job keeps the failing volume away from those above. /nomount exists as a
    // directory but has no mount entry, so the lookup fails and not the stat.
    SMVolSnapInfo other;
    SMVolumeInfo missing;
    missing.setSourcePath("/nomount");
    other.addVolume(missing, true);
    EXPECT_FALSE(m_util.discoverVolumeDetails(other));
    EXPECT_EQ(failure(), std::make_pair(60612, std::string("Path '/nomount' is not a mount path")));
    EXPECT_EQ(other.volumeListBegin()->getErrorString(), "Path '/nomount' is not a mount path");
}

TEST_F(Discovery, AReplicationPathIsDiscoveredThroughTheDeepestMountHoldingIt)
{
    m_table.mount("/dev/sdr1", "/rep", "ext4", "rw");
    // The trailing slash is deliberate input: the first two cases expect the path to come back as
    // /rep/deep.
    m_table.mount("/dev/sdr2", "/rep/deep/", "ext4", "rw");
    m_table.mount("/dev/sdr3", "/other", "ext4", "rw");
    for (const char* device : {"/dev/sda1", "/dev/sdr2"})
        m_tree.addDevice(device);
    m_nodes.addDirectory("/");
    m_nodes.addDirectory("/rep/deep");
    struct Case {
        const char* relative;
        const char* path;
        const char* device;
    };
    // For /rep/deep/x/y the mounts "/", "/rep" and "/rep/deep" all hold the path, and the longest
    // one gives /dev/sdr2. The second case shows that a path equal to the mount point counts as
    // held.
    const Case kCases[] = {
        {"/rep/deep/x/y", "/rep/deep", "/dev/sdr2"},
        {"/rep/deep", "/rep/deep", "/dev/sdr2"},
        {"/elsewhere/z", "/", "/dev/sda1"},  // only "/" holds it, and stays "/"
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job;
        SMVolumeInfo volume;
        // Not mounted anywhere, so the result shows that the replication path decides and replaces
        // the source path.
        volume.setSourcePath("/original");
        volume.setVolumeFlags(0x4);
        volume.setRepBasePath("/base");
        volume.setRepRelativePath(c.relative);
        const int id = job.addVolume(volume, true);
        // A new utility for each case keeps an error of one from reaching the next.
        KXSnapOSUtilUNIX util;
        ASSERT_TRUE(util.discoverVolumeDetails(job)) << c.relative << ": " << job.getErrorString();
        EXPECT_EQ(job.findVolume(id)->getSourcePath(), c.path) << c.relative;
        EXPECT_EQ(job.findVolume(id)->getSourceDevice(), c.device) << c.relative;
    }
}

TEST_F(Discovery, TheLogOptionIsRewrittenAndItsPVSnapped)
{
    m_lvm.addGroup(m_vg);
    // Index 1 is the /data1 mount. The option names lv_log, which lies on PV3 and is mounted
    // nowhere.
    m_table.entries[1].options = "rw,log=/dev/vg1/lv_log";
    const int a = volume("/data1");
    ASSERT_TRUE(m_util.discoverVolumeDetails(m_job)) << m_job.getErrorString();
    // The device name is replaced by the LV's UUID between the markers, as a copy of the group has
    // other device names.
    EXPECT_EQ(m_job.findVolume(a)->getMountOptions(), "ext4:rw,log=UUID[LV3]DIUU");
    EXPECT_EQ(snapDevices(), (std::set<std::string>{"/dev/sdb", "/dev/sdd"}));
    int logSnap = 0;
    for (auto it = m_job.snapListBegin(); it != m_job.snapListEnd(); ++it)
        if (it->getSnapSourceDevice() == "/dev/sdd")
            logSnap = it->getSMSnapId();
    std::string text;
    // The first argument is the reference type: 2 looks under a snap, 1 under a volume. The PV
    // list of the log must be found under both.
    EXPECT_TRUE(m_job.getMetaData(2, logSnap, kLogPVs, text));
    EXPECT_EQ(text, "PV3");
    EXPECT_TRUE(m_job.getMetaData(1, a, kLogPVs, text));
    EXPECT_EQ(text, "PV3");
}

// Needs no fixture, since both functions work on the option text alone.
TEST(LogDeviceName, OnlyTheOptionNamedLog)
{
    struct Case {
        const char* options;
        const char* device;
        const char* rewritten;  // with its value replaced by "X"
    };
    // The option counts only at the start or after a colon or comma, with its name whole and in
    // lower case, so xlog=, LOG= and logbufs= stay untouched. The value "inline" in either case
    // names no device but is still rewritten, while "inlined" is taken as a device name.
    const Case kCases[] = {
        {"ext4:rw,log=/dev/vg1/lv_log", "/dev/vg1/lv_log", "ext4:rw,log=X"},
        {"rw,log=/dev/sdb1,noatime", "/dev/sdb1", "rw,log=X,noatime"},
        {"jfs2:xlog=/dev/x,log=/dev/y", "/dev/y", "jfs2:xlog=/dev/x,log=X"},
        {"xlog=/dev/x", "", "xlog=/dev/x"},
        {"ext4:LOG=/dev/x", "", "ext4:LOG=/dev/x"},
        {"ext4:rw,log=inline", "", "ext4:rw,log=X"},
        {"ext4:rw,log=INLINE", "", "ext4:rw,log=X"},
        {"ext4:rw,log=inlined", "inlined", "ext4:rw,log=X"},
        {"ext4:rw,logbufs=8", "", "ext4:rw,logbufs=8"},
        {"log=/dev/a", "/dev/a", "log=X"},
        {"", "", ""},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(getLogDeviceName(c.options), c.device) << c.options;
        EXPECT_EQ(replaceLogDeviceName(c.options, "X"), c.rewritten) << c.options;
    }
}

TEST_F(Discovery, BadInputFailsTheVolume)
{
    struct Case {
        const char* path;
        const char* device;  // mounted there, or a device node path
        int code;
        const char* text;
    };
    // A character device for which no block device is registered, so the conversion has nothing to
    // arrive at.
    m_nodes.addChar("/dev/raw/raw1", 162, 1);
    // A network source with a comma in its name; the error text must quote it in full rather than
    // cut it at the comma.
    m_table.mount("filer:/exp,ort", "/nfs", "nfs", "rw");
    m_nodes.addDirectory("/nfs");
    m_lvm.addGroup(m_vg);
    const Case kCases[] = {
        {"/dev/raw/raw1", "", 60612, "Can't convert path '/dev/raw/raw1' to block device"},
        {"/nfs", "", 60612, ""},
        {"/gone", "", 60612, "Failed to stat mount path [/gone] errno: 2"},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job;
        SMVolumeInfo volume;
        volume.setSourcePath(c.path);
        job.addVolume(volume, true);
        KXSnapOSUtilUNIX util;
        EXPECT_FALSE(util.discoverVolumeDetails(job)) << c.path;
        std::string text;
        EXPECT_EQ(util.getErrCodeAndStr(text), c.code) << c.path;
        // An empty expected text stands for a looser check, that the message names the network
        // source.
        if (*c.text)
            EXPECT_EQ(text, c.text);
        else
            EXPECT_NE(text.find("filer:/exp,ort"), std::string::npos) << text;
        EXPECT_EQ(job.numOfSnap(), 0);
    }

    // A group record of the job that cannot be read fails the volume.
    SMMetaDataInfo broken;
    // vg1 itself is sound and registered, so the failure comes from this record alone: it has a
    // vguuid tag but no vendor tag.
    broken.setMetaDataType(kGroupRecord);
    broken.setMetaData("<metatype>LVM</metatype><vguuid>X</vguuid>");
    m_job.addMetaData(broken, true);
    volume("/data1");
    EXPECT_FALSE(m_util.discoverVolumeDetails(m_job));
    EXPECT_EQ(failure(), std::make_pair(-1, std::string("Invalud format for VG map. vendor tag not found.")));
}

TEST_F(Discovery, BlockLevelVolumesGoThroughTheBlockFilterLibrary)
{
    m_table.mount("/dev/vrbd1", "/blk", "ext4", "rw,log=/dev/vrbd/log1");
    m_nodes.addDirectory("/blk");
    m_nodes.addBlock("/dev/vrbd1", 250, 1);
    m_nodes.addBlock("/dev/sdv", 8, 80);
    m_tree.addDevice("/dev/sdv");
    m_tree.addDevice("/dev/log1");
    m_nodes.addBlock("/dev/log1", 8, 96);
    {
        // First half: the home directory is still the empty one, so there is no filter library to
        // load and the request for block level backup, flag 0x4000, must be refused.
        SMVolSnapInfo job;
        SMVolumeInfo volume;
        volume.setSourcePath("/blk");
        volume.setVolumeFlags(0x4000);
        job.addVolume(volume, true);
        EXPECT_FALSE(m_util.discoverVolumeDetails(job));
        EXPECT_EQ(failure(), std::make_pair(60624, std::string("Device (/dev/vrbd1) not capable of block level "
                                                               "backup, please check logs for details")));
    }
    // Must follow the block above, which needs the empty directory.
    m_config.set("Platform", "dBaseHomeDirectory", KXSNAP_TEST_PLUGIN_DIR "/blklvl");
    // Tells the test plugin that /dev/vrbd1 sits on /dev/sdv; the variable has to stay set while
    // discovery runs.
    ScopedEnv script({{"KXSNAP_TEST_VRBD", "/dev/vrbd1=/dev/sdv"}});
    CaptureLog log;
    const int a = volume("/blk", 0x4000);
    ASSERT_TRUE(m_util.discoverVolumeDetails(m_job)) << m_job.getErrorString();
    EXPECT_TRUE(log.contains("Using Device name [/dev/sdv], perhaps [/dev/vrbd1] is VRBD"));
    // The snaps are taken of the underlying disks: /dev/sdv in place of /dev/vrbd1, and /dev/log1
    // for the log option's /dev/vrbd/log1.
    EXPECT_EQ(snapDevices(), (std::set<std::string>{"/dev/sdv", "/dev/log1"}));
    // Only the beginning is compared, because the text after the colon is not fixed by this test.
    EXPECT_EQ(m_job.findVolume(a)->getMountOptions().rfind("ext4:rw,log=UUID[/dev/log1:", 0), 0u)
        << m_job.findVolume(a)->getMountOptions();
}

} // namespace
