/*
 * Drives the mount, unmount, suspend, resume, device removal and bus rescan calls of
 * KXSnapOSUtilUNIX against fakes of the command runner, clock, mount table and GPFS module. The
 * fakes are not handed to the util: constructing one puts it in place, and one made inside a loop
 * serves that pass instead of the fixture's. Commands are scripted by their exact words, and a
 * command without an answer fails. The tests then compare error codes, message texts and the
 * recorded calls in their order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FXErrorUtil.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeLVM.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilUNIX.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "platform/HostRoots.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kSection = "~Korrin";

// Leaves out all but the message, so the texts can be compared exactly while the codes are checked
// through GetProductCode.
std::string textOf(const CRoError& a_error) { return a_error.AsString(eErrorOutputMessage); }

// The calls whose program is a_program.
Calls callsOf(FakeCommandRunner& a_runner, const std::string& a_program)
{
    // The calls keep the order they were made in. An empty call is passed over before its first
    // word is read.
    Calls found;
    for (const Argv& call : a_runner.calls())
        if (!call.empty() && call[0] == a_program)
            found.push_back(call);
    return found;
}

// The fakes are declared before m_util, so they are in place when it is constructed and outlive
// it.
class MountPrimitivesTest : public ::testing::Test {
protected:
    MemoryConfigStore m_settings;
    FakeCommandRunner m_host;
    FakeClock m_clock;
    FakeMountTable m_table;
    CaptureLog m_log;
    KXSnapOSUtilUNIX m_util;
};

TEST_F(MountPrimitivesTest, OnlyNfsMountsAreRetriedThirtySecondsApart)
{
    struct Case {
        const char* type;
        const char* retries;  // "retryNFSMount", or null
        size_t attempts;
    };
    // One unit of retryNFSMount buys two more attempts: 1 gives 3 and 2 gives 5. A missing or
    // negative value leaves one attempt. The nfs types match in either case, as NFS4 shows, while
    // GPFS in capitals is run once by the plain mount command.
    const Case kCases[] = {
        {"nfs", "1", 3}, {"NFS4", "2", 5}, {"nfs", nullptr, 1}, {"nfs", "-3", 1},
        {"GPFS", "1", 1}, {"ext4", "2", 1},
    };
    for (const Case& c : kCases) {
        MemoryConfigStore settings;
        if (c.retries)
            settings.set(kSection, "retryNFSMount", c.retries);
        // No answer is scripted, so the mount keeps failing and the attempts are used up.
        FakeCommandRunner host;
        FakeClock clock;
        CaptureLog log;
        CRoError result = m_util.DoMount("filer:/vol/x", "/mnt/x", "rw", c.type, kMountPhaseSnapshot);
        EXPECT_EQ(result.GetProductCode(), 60614) << c.type;
        EXPECT_EQ(textOf(result), "OS mount failed");
        // Mount calls are picked out because a failed ext4 mount in the snapshot phase also runs
        // fsck.
        EXPECT_EQ(callsOf(host, "/bin/mount").size(), c.attempts) << c.type << " " << (c.retries ? c.retries : "-");
        // The waits lie between attempts, with none after the last: 3 attempts sleep twice, and a
        // single attempt not at all.
        EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>(c.attempts - 1, 30s)) << c.type;
        // The log counts down what is left, so 3 attempts announce 2 and then 1.
        for (size_t left = c.attempts - 1; left > 0; --left)
            EXPECT_TRUE(log.contains("OS mount failed. Will retry " + std::to_string(left) + " more time(s)..."))
                << left;
    }
}

// A retry count whose attempts would not fit an int is clamped: the mount
// is still retried, never cut to one attempt by a wrapped count.
TEST_F(MountPrimitivesTest, AHugeNfsRetryCountIsClamped)
{
    TempDir dir;
    const std::string path = dir.file("snap");
    const Argv mount = {"/bin/mount", "-t", "nfs", "-o", "rw", "filer:/vol/x", path};
    // Doubling 1073741824 gives 2147483648, one more than an int holds. The attempts stop at
    // 2147483647, so after the first failure 2147483646 are left, as the log line says.
    for (const char* retries : {"1073741824", "2147483647"}) {
        MemoryConfigStore settings;
        settings.set(kSection, "retryNFSMount", retries);
        FakeCommandRunner host;
        // Two answers for the same command are given out in turn: the first attempt times out and
        // the second succeeds, which ends the huge loop early.
        host.answer(mount, {32, "", "mount.nfs: Connection timed out"});
        host.answer(mount, {0, "", ""});
        FakeClock clock;
        CaptureLog log;
        EXPECT_FALSE(m_util.DoMount("filer:/vol/x", path, "rw", "nfs", kMountPhaseSnapshot).IsError()) << retries;
        EXPECT_EQ(callsOf(host, "/bin/mount").size(), 2u) << retries;
        EXPECT_TRUE(log.contains("OS mount failed. Will retry 2147483646 more time(s)...")) << retries;
    }
}

TEST_F(MountPrimitivesTest, AMountThatSucceedsReturnsAtOnce)
{
    // With 3 set, seven attempts would be allowed, so the single call below shows that success
    // ends the loop.
    m_settings.set(kSection, "retryNFSMount", "3");
    m_host.answer({"/bin/mount", "-t", "nfs", "-o", "rw", "filer:/vol/x", "/mnt/x"}, {0, "", ""});
    EXPECT_FALSE(m_util.DoMount("filer:/vol/x", "/mnt/x", "rw", "nfs", kMountPhaseSnapshot).IsError());
    EXPECT_EQ(m_host.calls().size(), 1u);
    EXPECT_TRUE(m_clock.sleeps().empty());
}

TEST_F(MountPrimitivesTest, TheRemountAfterARevertNeverRepairs)
{
    EXPECT_TRUE(m_util.DoMount("/dev/sdb1", "/data", "rw", "ext4", kMountPhaseRevert).IsError());
    // Comparing the whole list proves that no fsck ran beside the failed mount.
    EXPECT_EQ(m_host.calls(), (Calls{{"/bin/mount", "-t", "ext4", "-o", "rw", "/dev/sdb1", "/data"}}));

    // The calls are forgotten so that the fsck found below can come from the snapshot phase alone.
    m_host.clear();
    EXPECT_TRUE(m_util.DoMount("/dev/sdb1", "/data", "rw", "ext4", kMountPhaseSnapshot).IsError());
    EXPECT_FALSE(callsOf(m_host, "/sbin/fsck").empty());
}

TEST_F(MountPrimitivesTest, OutsideTextReachesTheCommandsAsSingleWords)
{
    // A shell would split this path at the blank and the semicolon and run what stands in $( ).
    // Passed as one argument, it arrives unchanged.
    const std::string path = "/mnt/a b;$(touch /tmp/x)";
    const std::string options = "rw,$(reboot)";
    // The revert phase is used because a failed mount is not followed by a repair there, which
    // keeps the expected list to one call.
    m_util.DoMount("/dev/sdb1", path, options, "xfs", kMountPhaseRevert);
    EXPECT_EQ(m_host.calls(), (Calls{{"/bin/mount", "-t", "xfs", "-o", options, "/dev/sdb1", path}}));

    FakeLVM lvm;
    m_host.clear();
    m_host.answer({"mmlsmount", "gpfs0"}, {0, "", ""});
    m_host.answer({"mmchfs", "gpfs0", "-T", path}, {0, "", ""});
    MountOpt request;
    request.device = "gpfs0";
    request.mountPath = path;
    // Kind 2 sends the request to the GPFS commands, where the path must again stay one word after
    // -T.
    request.fsKind = 2;
    request.phase = 1;
    std::string output;
    EXPECT_FALSE(m_util.DoMount(request, output).IsError());
    EXPECT_EQ(m_host.calls(), (Calls{{"mmlsmount", "gpfs0"}, {"mmchfs", "gpfs0", "-T", path}}));
}

TEST_F(MountPrimitivesTest, AMountRequestOfAnotherKindTakesThePlainRoad)
{
    MountOpt request;
    request.device = "/dev/sdc1";
    request.mountPath = "/mnt/c";
    request.options = "ro";
    request.fsType = "ext4";
    // Kind 5 is not the GPFS kind, so the request's type and options go to the ordinary mount
    // command.
    request.fsKind = 5;
    request.phase = 1;
    std::string output;
    // The same command is answered twice, so the first request succeeds and the second fails with
    // status 32.
    m_host.answer({"/bin/mount", "-t", "ext4", "-o", "ro", "/dev/sdc1", "/mnt/c"}, {0, "", ""});
    m_host.answer({"/bin/mount", "-t", "ext4", "-o", "ro", "/dev/sdc1", "/mnt/c"}, {32, "", "bad"});
    EXPECT_FALSE(m_util.DoMount(request, output).IsError());
    CRoError failed = m_util.DoMount(request, output);
    EXPECT_EQ(failed.GetProductCode(), 60614);
    EXPECT_EQ(textOf(failed), "OS mount failed");
}

TEST_F(MountPrimitivesTest, UnmountTellsBusyFromFailed)
{
    // Busy and not mounted both end with status 32, so the error text alone decides between 60615
    // and 60616.
    m_host.answer({"umount", "/mnt/busy"}, {32, "", "umount: /mnt/busy: target is busy."});
    m_host.answer({"umount", "/mnt/none"}, {32, "", "umount: /mnt/none: not mounted."});
    m_host.answer({"umount", "/mnt/ok"}, {0, "", ""});
    CRoError busy = m_util.DoUnMount("/dev/sdb1", "/mnt/busy");
    EXPECT_EQ(busy.GetProductCode(), 60615);
    EXPECT_EQ(textOf(busy), "mount point is busy");
    // The umount command names just the mount path, so an empty device does not get in the way.
    CRoError none = m_util.DoUnMount("", "/mnt/none");
    EXPECT_EQ(none.GetProductCode(), 60616);
    EXPECT_EQ(textOf(none), "unmount failed");
    EXPECT_FALSE(m_util.DoUnMount("", "/mnt/ok").IsError());

    // A plain request goes the same way.
    UnMountOpt request;
    request.device = "/dev/sdb1";
    request.mountPath = "/mnt/busy";
    std::string output;
    // The one answer scripted for the busy path serves this second call too.
    EXPECT_EQ(m_util.DoUnMount(request, output).GetProductCode(), 60615);
}

TEST_F(MountPrimitivesTest, GpfsUnmountCallsTheModuleByMode)
{
    struct Case {
        int mode;
        const char* call;  // the module call, or null for none
        int code;
    };
    // Modes 0 to 2 pass 1 to the module and mode 3 passes 0. A mode outside 0 to 3 is refused
    // before the module is called, with the code of a failed unmount.
    const Case kCases[] = {
        {0, "unmountFS gpfs0 1", 0}, {1, "unmountFS gpfs0 1", 0}, {2, "unmountFS gpfs0 1", 0},
        {3, "unmountFS gpfs0 0", 0}, {7, nullptr, 60616},         {-1, nullptr, 60616},
    };
    for (const Case& c : kCases) {
        FakeLVM lvm;
        UnMountOpt request;
        request.device = "gpfs0";
        request.mountPath = "/gpfs/fs0";
        request.mode = c.mode;
        request.fsKind = 2;
        std::string output;
        CRoError result = m_util.DoUnMount(request, output);
        EXPECT_EQ(result.GetProductCode(), c.code) << c.mode;
        EXPECT_EQ(lvm.calls(), c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.mode;
    }
    // The GPFS unmount goes through the module alone, so no host command may have run in any of
    // the modes.
    EXPECT_TRUE(m_host.calls().empty());

    FakeLVM lvm;
    // The module can also answer false. That gives the same code as an unknown mode, and the log
    // names the device.
    lvm.results["unmountFS"] = false;
    UnMountOpt request;
    request.device = "gpfs0";
    request.fsKind = 2;
    std::string output;
    CRoError failed = m_util.DoUnMount(request, output);
    EXPECT_EQ(failed.GetProductCode(), 60616);
    EXPECT_EQ(textOf(failed), "unmount failed");
    EXPECT_TRUE(m_log.contains("GPFS unmount 'gpfs0'"));
}

// Adds the module fake and a builder for GPFS requests. The tests follow one sequence: mmlsmount
// asks where the file system is mounted, mmchfs sets its mount point, and then the module mounts
// it. A failure at one step keeps the later ones from running.
class GpfsMountTest : public MountPrimitivesTest {
protected:
    // The phase and the device are what the tests vary; the path and the kind stay fixed, so the
    // scripted commands keep matching.
    MountOpt request(int a_phase, const std::string& a_device = "gpfs0")
    {
        MountOpt request;
        request.device = a_device;
        request.mountPath = "/gpfs/fs0";
        request.fsType = "gpfs";
        request.fsKind = 2;
        request.phase = a_phase;
        return request;
    }
    CRoError mount(const MountOpt& a_request)
    {
        std::string output;
        return m_util.DoMount(a_request, output);
    }

    FakeLVM m_lvm;
    // Names a node other than this host, so the query's answer alone never shows the file system
    // as mounted here.
    const std::string m_otherNode = "File system gpfs0 is mounted on 1 nodes:\n\n  10.0.0.9  node9\n";
};

TEST_F(GpfsMountTest, MountedOnThisHostAtThePathIsDoneAlready)
{
    m_table.loadFixture();
    // The table says /dev/gpfs0 where the request says gpfs0; both must count as the same file
    // system. The local table settles the matter, although the query names another node.
    m_table.mount("/dev/gpfs0", "/gpfs/fs0", "gpfs", "rw");
    m_host.answer({"mmlsmount", "gpfs0"}, {0, m_otherNode, ""});
    EXPECT_FALSE(mount(request(1)).IsError());
    EXPECT_EQ(m_host.calls(), (Calls{{"mmlsmount", "gpfs0"}}));
    EXPECT_TRUE(m_lvm.calls().empty());
    // The empty line in the middle of the query's answer is gone from the logged text.
    EXPECT_TRUE(m_log.contains("GPFS mmlsmount err '' out 'File system gpfs0 is mounted on 1 nodes:\n  10.0.0.9  node9\n' ret '0'"));
}

TEST_F(GpfsMountTest, MountedElsewhereGoesOnWithTheMountPointAndTheModule)
{
    struct Case {
        int phase;
        const char* call;
    };
    // The phase picks both numbers passed to the module: phases 0 and 2 give 6 and 0, phase 1
    // gives 2 and 0, and phase 3 gives 2 and 1.
    const Case kCases[] = {{0, "mountFS gpfs0 6 0"}, {1, "mountFS gpfs0 2 0"}, {2, "mountFS gpfs0 6 0"},
                           {3, "mountFS gpfs0 2 1"}};
    m_table.loadFixture();
    // Each of these three entries agrees with the request in two of folder, device and type and
    // differs in the third, so all three have to match before the mount counts as done.
    m_table.mount("gpfs0", "/gpfs/other", "gpfs");   // another folder
    m_table.mount("gpfs1", "/gpfs/fs0", "gpfs");     // another file system
    m_table.mount("gpfs0", "/gpfs/fs0", "nfs");      // another type
    for (const Case& c : kCases) {
        FakeLVM lvm;
        FakeCommandRunner host;
        host.answer({"mmlsmount", "gpfs0"}, {0, m_otherNode, ""});
        // A warning on the error stream with status 0 does not stop the mount, unlike the text
        // "Command failed." in the failure cases below.
        host.answer({"mmchfs", "gpfs0", "-T", "/gpfs/fs0"}, {0, "", "warning: nothing to change"});
        EXPECT_FALSE(mount(request(c.phase)).IsError()) << c.phase;
        EXPECT_EQ(host.calls(), (Calls{{"mmlsmount", "gpfs0"}, {"mmchfs", "gpfs0", "-T", "/gpfs/fs0"}}));
        EXPECT_EQ(lvm.calls(), std::vector<std::string>{c.call});
    }
}

TEST_F(GpfsMountTest, QueryAndMountPointFailuresStopTheMount)
{
    struct Case {
        CommandResult query;
        CommandResult mmchfs;
        bool moduleFails;
        const char* text;  // null: success
        bool moduleCalled;
    };
    // For the query the error text decides: with a text it fails even at status 0, and without one
    // status 1 still goes on. For mmchfs either a bad status or a failure text is enough. The two
    // messages begin with a blank, which belongs to the text compared.
    const Case kCases[] = {
        {{0, "", "mmlsmount: No such file system"}, {0, "", ""}, false, " mmlsmount for OS mount failed", false},
        {{-1, "", "mmlsmount: not found"}, {0, "", ""}, false, " mmlsmount for OS mount failed", false},
        // a status without an error text: mounted nowhere
        {{1, "", ""}, {0, "", ""}, false, nullptr, true},
        {{0, "", ""}, {1, "", ""}, false, " mmchfs for OS mount failed", false},
        {{0, "", ""}, {0, "", "mmchfs: Command failed."}, false, " mmchfs for OS mount failed", false},
        {{0, "", ""}, {0, "", ""}, true, "OS mount failed", true},
    };
    for (const Case& c : kCases) {
        FakeLVM lvm;
        // The fake module answers true unless told otherwise, so just the failing case needs an
        // entry.
        if (c.moduleFails)
            lvm.results["mountFS"] = false;
        FakeCommandRunner host;
        host.answer({"mmlsmount", "gpfs0"}, c.query);
        host.answer({"mmchfs", "gpfs0", "-T", "/gpfs/fs0"}, c.mmchfs);
        CRoError result = mount(request(1));
        if (!c.text) {
            EXPECT_FALSE(result.IsError());
        } else {
            EXPECT_EQ(result.GetProductCode(), 60614) << c.text;
            EXPECT_EQ(textOf(result), c.text);
        }
        // The module may be called once at most, and not at all when the query or mmchfs has
        // failed.
        EXPECT_EQ(lvm.calls().size(), c.moduleCalled ? 1u : 0u) << (c.text ? c.text : "success");
    }
}

TEST_F(GpfsMountTest, AnUnknownPhaseOrNoDeviceIsRefusedBeforeAnyCommand)
{
    // Phases run from 0 to 3, so 5 and -1 are refused. A device must be named, and -L is refused
    // because a command would take it for an option.
    for (const MountOpt& bad : {request(5), request(-1), request(1, ""), request(1, "-L")}) {
        CRoError result = mount(bad);
        EXPECT_EQ(result.GetProductCode(), 60614) << bad.phase << " [" << bad.device << "]";
        EXPECT_EQ(textOf(result), "OS mount failed");
    }
    EXPECT_TRUE(m_host.calls().empty());
    EXPECT_TRUE(m_lvm.calls().empty());
}

TEST_F(GpfsMountTest, GpfsTypesTakeTheGpfsRoadWithTheFilteredOptions)
{
    for (const char* type : {"gpfs", "mmfs"}) {
        FakeCommandRunner host;
        FakeLVM lvm;
        host.answer({"mmlsmount", "gpfs0"}, {0, "", ""});
        host.answer({"mmchfs", "gpfs0", "-T", "/gpfs/fs0"}, {0, "", ""});
        // Here the type word, not the kind, leads to GPFS. The revert phase reaches the module
        // with 6 and 0, like phases 0 and 2 of a request.
        EXPECT_FALSE(m_util.DoMount("gpfs0", "/gpfs/fs0", "rw,cio", type, kMountPhaseRevert).IsError()) << type;
        EXPECT_EQ(lvm.calls(), std::vector<std::string>{"mountFS gpfs0 6 0"}) << type;
    }
}

TEST(GpfsHostModule, AnswersFalseWithItsLine)
{
    FakeCommandRunner host;
    CaptureLog log;
    // No FakeLVM is made in this test, so the answer comes from the module the util uses by
    // default.
    KXSnapOSUtilUNIX util;
    MountOpt request;
    request.device = "gpfs0";
    request.mountPath = "/gpfs/fs0";
    request.fsKind = 2;
    request.phase = 1;
    std::string output;
    // No GPFS commands on the host: the query fails first.
    CRoError missing = util.DoMount(request, output);
    EXPECT_EQ(textOf(missing), " mmlsmount for OS mount failed");

    // With both commands now answered, the request gets as far as the module, which refuses it and
    // logs the device.
    host.answer({"mmlsmount", "gpfs0"}, {0, "", ""});
    host.answer({"mmchfs", "gpfs0", "-T", "/gpfs/fs0"}, {0, "", ""});
    CRoError refused = util.DoMount(request, output);
    EXPECT_EQ(refused.GetProductCode(), 60614);
    EXPECT_EQ(textOf(refused), "OS mount failed");
    EXPECT_TRUE(log.contains("GPFS is not supported by this build [gpfs0]"));
}

// A job whose volumes each have one map to one grouping record.
class SuspendTest : public MountPrimitivesTest {
protected:
    // The vendor is the part that varies, since it decides whether the volume is suspended.
    static std::string groupText(const std::string& a_vendor)
    {
        return "<metatype>LVM</metatype><vendor>" + a_vendor +
               "</vendor><vguuid>u</vguuid><vgmap>[u=u]</vgmap><vgmeta>m</vgmeta>\n";
    }
    // Volume n gets record 100 + n and map 200 + n, so volume 3 has record 103 and map 203. Ids
    // below 100 therefore never collide. Type 2 marks a grouping record.
    void addVolume(int a_id, const std::string& a_device, const std::string& a_text, int a_type = 2)
    {
        SMVolumeInfo volume;
        volume.setSMVolumeId(a_id);
        volume.setSourceDevice(a_device);
        m_job.addVolume(volume, false);
        SMMetaDataInfo record;
        record.setMetaDataId(100 + a_id);
        record.setMetaDataType(a_type);
        record.setMetaData(a_text);
        m_job.addMetaData(record, false);
        SMVolSnapMapInfo map;
        map.setSMVolSnapMapId(200 + a_id);
        map.setSMVolumeId(a_id);
        map.setMetaDataId(100 + a_id);
        m_job.addVolSnapMap(map, false);
    }

    SMVolSnapInfo m_job;
    FakeLVM m_lvm;
};

TEST_F(SuspendTest, AFailedSuspensionResumesTheVolumesBeforeIt)
{
    // The volumes are added as 3, 1, 2 to show that they are suspended in the order of their ids.
    addVolume(3, "/dev/gpfs3", groupText("GPFS"));
    addVolume(1, "/dev/gpfs1", groupText("GPFS"));
    addVolume(2, "/dev/gpfs2", groupText("GPFS"));
    // The key is the full text of a call, so suspending this one volume fails while the others
    // succeed.
    m_lvm.resultsOf["suspendFS /dev/gpfs2"] = false;
    CRoError result = m_util.suspendWrites(m_job);
    EXPECT_EQ(result.GetProductCode(), 60630);
    EXPECT_EQ(textOf(result), " suspend filesystem for gpfs failed");
    // Volume 1 is resumed because it was already suspended. Volume 2 failed and is not resumed,
    // and volume 3 was never reached.
    EXPECT_EQ(m_lvm.calls(),
              (std::vector<std::string>{"suspendFS /dev/gpfs1", "suspendFS /dev/gpfs2", "resumeFS /dev/gpfs1"}));
    EXPECT_TRUE(m_log.contains("GPFS volume id '1' source device[/dev/gpfs1]"));
}

TEST_F(SuspendTest, AFailedResumptionStillResumesTheOthers)
{
    addVolume(1, "/dev/gpfs1", groupText("GPFS"));
    addVolume(2, "/dev/gpfs2", groupText("GPFS"));
    addVolume(3, "/dev/gpfs3", groupText("GPFS"));
    EXPECT_FALSE(m_util.resumeWrites(m_job).IsError());
    // A new module fake starts with an empty call list, so the calls of the successful run above
    // are not counted.
    FakeLVM lvm;
    lvm.resultsOf["resumeFS /dev/gpfs2"] = false;
    CRoError result = m_util.resumeWrites(m_job);
    EXPECT_EQ(result.GetProductCode(), 60629);
    EXPECT_EQ(textOf(result), " resume filesystem for gpfs failed");
    // Volume 3 is still resumed after volume 2 has failed, and the failure is reported at the end.
    // Stopping early would leave it suspended.
    EXPECT_EQ(lvm.calls(),
              (std::vector<std::string>{"resumeFS /dev/gpfs1", "resumeFS /dev/gpfs2", "resumeFS /dev/gpfs3"}));
    EXPECT_TRUE(m_log.contains("Failed to resume GPFS volume id '2' source device[/dev/gpfs2]"));
}

TEST_F(SuspendTest, VolumesSharingTheirGroupsRecordAreEachSuspended)
{
    addVolume(1, "/dev/gpfs1", groupText("GPFS"));
    addVolume(2, "/dev/sdb", groupText("LVM2"));
    // These two volumes get maps but no records of their own: 3 points to the GPFS record and 4 to
    // the LVM2 one.
    for (int id : {3, 4}) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(id);
        volume.setSourceDevice("/dev/gpfs" + std::to_string(id));
        m_job.addVolume(volume, false);
        SMVolSnapMapInfo map;
        map.setSMVolSnapMapId(200 + id);
        map.setSMVolumeId(id);
        map.setMetaDataId(id == 3 ? 101 : 102);  // volume 1's and volume 2's records
        m_job.addVolSnapMap(map, false);
    }
    EXPECT_FALSE(m_util.suspendWrites(m_job).IsError());
    // Volume 4 is left alone although its device is called /dev/gpfs4, because the vendor in the
    // record counts and not the device name.
    EXPECT_EQ(m_lvm.calls(), (std::vector<std::string>{"suspendFS /dev/gpfs1", "suspendFS /dev/gpfs3"}));
}

TEST_F(SuspendTest, OnlyTheFirstMapsGroupingRecordOfTheGpfsVendorCounts)
{
    // Four reasons to leave a volume alone: another vendor, a record without a vendor, a record
    // that is not of type 2, and no map at all.
    addVolume(1, "/dev/sdb", groupText("LVM2"));
    addVolume(2, "/dev/sdc", "<metatype>PARTITION</metatype><partition>/dev/sdc1 :1 2 3 4 8 33</partition>\n");
    addVolume(3, "/dev/sdd", groupText("GPFS"), 10);  // not a grouping record
    SMVolumeInfo unmapped;
    unmapped.setSMVolumeId(4);
    unmapped.setSourceDevice("/dev/sde");
    m_job.addVolume(unmapped, false);
    // A later map of volume 1 to a GPFS record is not looked at.
    SMMetaDataInfo gpfs;
    gpfs.setMetaDataId(150);
    gpfs.setMetaDataType(2);
    gpfs.setMetaData(groupText("GPFS"));
    m_job.addMetaData(gpfs, false);
    SMVolSnapMapInfo later;
    // Map 250 comes after volume 1's own map 201, which leads to the LVM2 record and settles the
    // vendor.
    later.setSMVolSnapMapId(250);
    later.setSMVolumeId(1);
    later.setMetaDataId(150);
    m_job.addVolSnapMap(later, false);

    EXPECT_FALSE(m_util.suspendWrites(m_job).IsError());
    EXPECT_FALSE(m_util.resumeWrites(m_job).IsError());
    EXPECT_TRUE(m_lvm.calls().empty());
}

TEST_F(MountPrimitivesTest, RemoveDeviceHandsOnTheDeletionWithItsLocation)
{
    TempDir sys;
    HostRoots roots;
    // The sys root is an empty folder, so no disk of the host can be found or deleted.
    roots.sys = sys.path();
    ScopedHostRoots useRoots(roots);
    SMSnapInfo snap;
    snap.setSnapDevice("nosuchdisk");
    CRoError error = m_util.removeDevice(snap);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(error.GetProductCode(), 60608);
    EXPECT_EQ(textOf(error), "Failed delete device nosuchdisk");
    ASSERT_TRUE(error.detail());
    const auto& where = error.detail()->m_locations;
    // The locations run from where the error arose to where it was handed on, so the inner
    // function is in front.
    ASSERT_EQ(where.size(), 2u);
    EXPECT_EQ(where.front().function(), "deleteDevice");
    EXPECT_EQ(where.back().function(), "KXSnapOSUtilUNIX::removeDevice");

    // An empty device name means there is nothing to remove, which counts as success.
    snap.setSnapDevice("");
    EXPECT_FALSE(m_util.removeDevice(snap).IsError());
}

TEST_F(MountPrimitivesTest, TheScsiHostRescanWritesToItsScanFile)
{
    TempDir sys;
    std::filesystem::create_directories(sys.path() + "/class/scsi_host/host3");
    // The scan file is created empty, so what is read back later can only come from the rescan.
    std::ofstream(sys.path() + "/class/scsi_host/host3/scan").close();
    HostRoots roots;
    roots.sys = sys.path();
    ScopedHostRoots useRoots(roots);

    EXPECT_TRUE(m_util.refreshBusForRDM(3));
    // The three dashes are wildcards for channel, target and unit, so the whole host is scanned.
    EXPECT_EQ(readFile(sys.path() + "/class/scsi_host/host3/scan"), "- - -");
    EXPECT_FALSE(m_util.refreshBusForRDM(-1));
    // There is no host4 folder, so opening its scan file fails with error 2, which the log line
    // carries.
    EXPECT_FALSE(m_util.refreshBusForRDM(4));
    EXPECT_TRUE(m_log.contains("Failed to rescan scsi host-[4]. ret-[2] out-[] err-[No such file or directory]"));
    // The rescan writes the file itself and runs no command.
    EXPECT_TRUE(m_host.calls().empty());
}

} // namespace
