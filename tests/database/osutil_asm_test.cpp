#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "AsmTestSupport.h"
#include "CaptureLog.h"
#include "KXSOASM.h"
#include "KXSnapOSUtilASM.h"
#include "KxException.h"
#include "RecordingOSUtil.h"
#include "SMVolSnapInfo.h"
#include "VtableSlot.h"
#include "osutil/KXSnapOSUtilFactory.h"

namespace {

using A = KXSnapOSUtilASM;

// What the inner utilities built during a test did.
struct InnerLog {
    std::vector<std::string> calls;
    std::vector<std::pair<OSUtilVariant, int>> made;  // variant and engine id asked of the factory
    // Raised by the probe's destructor. Comparing it with the size of made shows whether each
    // utility handed out was also released.
    int deleted = 0;
};

// Writes what it is asked into a log that outlives it, since the utility under test deletes the
// probe before the test can look. Its answers differ from the fallbacks where possible: refreshBus
// gives false and getDeviceList gives 42, while the fallbacks are true and 0, so a test can tell a
// forwarded answer from a default one.
class InnerProbe : public RecordingOSUtil {
public:
    explicit InnerProbe(InnerLog& a_log) : m_log(a_log) {}
    ~InnerProbe() override { ++m_log.deleted; }

    bool refreshBus(const char* a_arg, const char**, const char**) override
    {
        m_log.calls.push_back(std::string("refreshBus ") + a_arg);
        return false;
    }
    int getDeviceList(const char* a_arg, const char*, char, int, char*) override
    {
        m_log.calls.push_back(std::string("getDeviceList ") + a_arg);
        return 42;
    }
    bool ConvertCharToBlockDevice(const char* a_device, char* a_out) override
    {
        m_log.calls.push_back(std::string("ConvertCharToBlockDevice ") + a_device);
        // The caller's buffer must hold at least 11 bytes, the text plus its terminator; the
        // forwarding test passes 64.
        std::strcpy(a_out, "/dev/block");
        return true;
    }
    bool cleanupAppForTestEnv(SMVolSnapInfo& a_job) override
    {
        m_log.calls.push_back("cleanupAppForTestEnv " + std::to_string(a_job.getJobId()));
        return true;
    }
    bool getDeviceListv2(const std::string& a_arg, const std::string&, std::vector<std::string>& a_devices) override
    {
        m_log.calls.push_back("getDeviceListv2 " + a_arg);
        // Filled even though the call returns false, so the test can see that output parameters
        // come back along with a failing result.
        a_devices = {"/dev/sdx"};
        return false;
    }

    using RecordingOSUtil::mountVolumes;
    using RecordingOSUtil::unmountVolumes;
    // The using-declarations above keep the base class's other overloads visible; declaring these
    // one-argument versions alone would hide them.
    bool mountVolumes(SMVolSnapInfo& a_job) override { return note("mountVolumes", a_job); }
    bool unmountVolumes(SMVolSnapInfo& a_job) override { return note("unmountVolumes", a_job); }
    bool prepareRevert(SMVolSnapInfo& a_job) override { return note("prepareRevert", a_job); }
    bool finishRevert(SMVolSnapInfo& a_job) override { return note("finishRevert", a_job); }

private:
    // Logs the operation name followed by the source path of each volume in the job, so a job
    // holding only /fs gives "mountVolumes /fs". This shows which volumes were passed on, not just
    // that a call was made.
    bool note(const std::string& a_name, const SMVolSnapInfo& a_job)
    {
        std::string line = a_name;
        for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume)
            line += " " + volume->getSourcePath();
        m_log.calls.push_back(line);
        return true;
    }

    // Held by reference, so the log must outlive the probe; ProbeMaker owns it.
    InnerLog& m_log;
};

// Installs a factory hook that answers each request with a new InnerProbe, or with null when none
// is set. The hook captures this, so the object must stay where it was built while the hook is in
// place.
class ProbeMaker {
public:
    ProbeMaker()
        : m_maker([this](const OSUtilChoice& a_choice) -> KXSnapOSUtil* {
              // Recorded before the null check, so a refused request is counted too.
              log.made.emplace_back(a_choice.variant, a_choice.engineId);
              return none ? nullptr : new InnerProbe(log);
          })
    {
    }
    // Declared before m_maker, so it is built first and destroyed last, and the hook does not
    // outlast the log it writes to.
    InnerLog log;
    bool none = false;

private:
    ScopedOSUtilMaker m_maker;
};

// Builds a volume that the utility treats as ASM. Client 11 and application type 22 must agree
// with the instance that tests register under 11 and with the type asmJob sets.
SMVolumeInfo asmVolume(int a_id, const std::string& a_path, const std::string& a_mountPath = "+SNAPDATA")
{
    SMVolumeInfo volume;
    volume.setSMVolumeId(a_id);
    volume.setSourcePath(a_path);
    volume.setMountPath(a_mountPath);
    volume.setVolumeFlagsEx(0x10000);
    volume.setSourceClientId(11);
    // Source client and mount host are both 11, so one registered instance serves lookups by
    // either.
    volume.setMountHostId(11);
    volume.setTesselId(2);
    volume.setAppTypeId(22);
    return volume;
}

// Job 77 on engine 53 is the common starting point; tests change single fields afterwards. An
// empty list gives a job without volumes, which several tests need.
SMVolSnapInfo asmJob(std::initializer_list<SMVolumeInfo> a_volumes)
{
    SMVolSnapInfo job;
    job.setJobId(77);
    job.setAppTypeId(22);
    job.setSnapShotEngineId(53);
    for (const SMVolumeInfo& volume : a_volumes)
        job.addVolume(volume, false);
    return job;
}

// One row per job operation, so the same checks can run over all five: the member to call, the
// error code it leaves on a failed job, whether its message gets the prefix, and the inner call
// expected for non-ASM volumes.
struct Operation {
    const char* name;
    bool (A::*run)(SMVolSnapInfo&);
    int code;
    bool prefixed;
    const char* inner;
};

// The casts pick the single-job overload, since mountVolumes and unmountVolumes also have group
// versions. Both revert steps share code 60618 but differ in the prefix, so the code alone does
// not tell them apart.
const Operation kOperations[] = {
    {"discovery", &A::discoverVolumeDetails, 60102, false, "discoverVolumeDetails"},
    {"mount", static_cast<bool (A::*)(SMVolSnapInfo&)>(&A::mountVolumes), 60614, false, "mountVolumes"},
    {"unmount", static_cast<bool (A::*)(SMVolSnapInfo&)>(&A::unmountVolumes), 60616, true, "unmountVolumes"},
    {"prepare revert", &A::prepareRevert, 60618, true, "prepareRevert"},
    {"finish revert", &A::finishRevert, 60618, false, "finishRevert"},
};

// For an empty job, unmount is expected to give "unable to perform asm specific operation: Empty
// volume list", while mount gives just "Empty volume list".
std::string expectedText(const Operation& a_operation, const std::string& a_message)
{
    return a_operation.prefixed ? "unable to perform asm specific operation: " + a_message : a_message;
}

} // namespace

// Pins the position of each listed virtual function. Adding, removing or reordering virtuals in
// the class or its bases shifts later slots, which would break callers that were built against the
// old layout.
TEST(ASMOSUtil, OperationsKeepTheirSlots)
{
    struct Slot {
        const char* name;
        long slot;
        long want;
    };
    const Slot kSlots[] = {
        {"refreshBus", slotOf(&A::refreshBus), 2},
        {"getDeviceList", slotOf(&A::getDeviceList), 3},
        {"getDeviceInfo", slotOf(&A::getDeviceInfo), 4},
        {"detectHBAlist", slotOf(&A::detectHBAlist), 10},
        {"detectHBA", slotOf(&A::detectHBA), 11},
        {"getiSCSIInitiatorNodeName", slotOf(&A::getiSCSIInitiatorNodeName), 12},
        {"ConvertCharToBlockDevice", slotOf(&A::ConvertCharToBlockDevice), 15},
        {"ConvertBlockToCharDevice", slotOf(&A::ConvertBlockToCharDevice), 16},
        {"CheckDiskStatus", slotOf(&A::CheckDiskStatus), 30},
        {"getSCSIInterfaceListv2", slotOf(&A::getSCSIInterfaceListv2), 33},
        {"getDeviceListv2", slotOf(&A::getDeviceListv2), 34},
        {"discoverVolumeDetails", slotOf(&A::discoverVolumeDetails), 40},
        {"mountVolumes/job", slotOf(static_cast<bool (A::*)(SMVolSnapInfo&)>(&A::mountVolumes)), 41},
        {"unmountVolumes/job", slotOf(static_cast<bool (A::*)(SMVolSnapInfo&)>(&A::unmountVolumes)), 42},
        {"prepareRevert", slotOf(&A::prepareRevert), 44},
        {"finishRevert", slotOf(&A::finishRevert), 45},
        {"CheckMountPath", slotOf(&A::CheckMountPath), 48},
        {"cleanupAppForTestEnv", slotOf(&A::cleanupAppForTestEnv), 49},
        {"scanASMDisks", slotOf(&A::scanASMDisks), 54},
        {"getVolumeInfo", slotOf(&A::getVolumeInfo), 56},
        {"removeDevice", slotOf(&A::removeDevice), 58},
        {"mountVolumes/group",
         slotOf(static_cast<CRoError (A::*)(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                                            std::vector<SMMetaDataInfo>&)>(&A::mountVolumes)),
         59},
        {"unmountVolumes/group",
         slotOf(static_cast<CRoError (A::*)(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                                            std::vector<SMMetaDataInfo>&)>(&A::unmountVolumes)),
         60},
        {"refreshBusForRDM", slotOf(&A::refreshBusForRDM), 66},
    };
    for (const Slot& s : kSlots)
        EXPECT_EQ(s.slot, s.want) << s.name;
}

// Each forwarder must build its own inner utility, hand the call over, return that utility's
// answer and delete it again. The job is declared before util, so the record pointer given to
// setVolSnapInfo stays valid for as long as util exists.
TEST(ASMOSUtil, ForwardersHandTheCallToAFreshInnerUtility)
{
    ProbeMaker maker;
    SMVolSnapInfo job = asmJob({asmVolume(1, "+DATA")});
    KXSnapOSUtilASM util;
    util.setVolSnapInfo(&job);

    EXPECT_FALSE(util.refreshBus("bus", nullptr, nullptr));
    EXPECT_EQ(util.getDeviceList("list", "", ',', 0, nullptr), 42);
    std::vector<std::string> devices;
    EXPECT_FALSE(util.getDeviceListv2("v2", "", devices));
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/sdx"}));
    char out[64] = {};
    EXPECT_TRUE(util.ConvertCharToBlockDevice("/dev/raw", out));
    EXPECT_STREQ(out, "/dev/block");
    SMVolSnapInfo other = asmJob({});
    // Type 80 and engine 7 differ from the stored record's 22 and 53, so the factory request
    // reveals which of the two records was used.
    other.setAppTypeId(80);
    other.setSnapShotEngineId(7);
    EXPECT_TRUE(util.cleanupAppForTestEnv(other));
    SMSnapInfo snap;
    snap.setSMSnapId(5);
    // The probe has no logging override for removeDevice, so this call appears only in made, not
    // in calls.
    EXPECT_FALSE(util.removeDevice(snap).IsError());

    EXPECT_EQ(maker.log.calls, (std::vector<std::string>{"refreshBus bus", "getDeviceList list", "getDeviceListv2 v2",
                                                         "ConvertCharToBlockDevice /dev/raw",
                                                         "cleanupAppForTestEnv 77"}));
    // Six requests against five logged calls; the sixth is removeDevice. Indexes follow call
    // order: 0 is refreshBus, 3 the device conversion and 4 the clean-up.
    ASSERT_EQ(maker.log.made.size(), 6u);
    EXPECT_EQ(maker.log.made[0], std::make_pair(OSUtilVariant::Block, 53));  // the record's road, no record
    EXPECT_EQ(maker.log.made[3], std::make_pair(OSUtilVariant::UNIX, 1));    // Oracle on the native engine
    EXPECT_EQ(maker.log.made[4].second, 7);                                  // the given record's engine
    // One deletion per request: no inner utility is kept for reuse between calls.
    EXPECT_EQ(maker.log.deleted, 6);
}

// Covers two separate reasons for having no inner utility: no record was set, so the factory is
// not asked, or the factory was asked and returned null. Most forwarders then report success or an
// empty result, but the conversions and the clean-up report failure.
TEST(ASMOSUtil, ForwardersWithoutRecordOrInnerUtilityAnswerTheirFallback)
{
    ProbeMaker maker;
    KXSnapOSUtilASM util;
    short length = 0;
    bool found = false;
    char buffer[8] = {};
    std::vector<std::string> a, b;
    EXPECT_TRUE(util.refreshBus("x", nullptr, nullptr));
    EXPECT_EQ(util.getDeviceList("x", "", ',', 0, nullptr), 0);
    EXPECT_TRUE(util.detectHBAlist("x", "", buffer, length, buffer, length, length));
    EXPECT_TRUE(util.detectHBA("x", "", buffer, length, found));
    EXPECT_TRUE(util.getiSCSIInitiatorNodeName("x", buffer, length));
    EXPECT_TRUE(util.getSCSIInterfaceListv2("x", "", a, b));
    EXPECT_TRUE(util.getDeviceListv2("x", "", a));
    KXSO::DeviceInfo info = util.getDeviceInfo("x", "/dev/sdb");
    KXSO::DeviceInfo zero;
    // memcmp compares padding bytes too, so the reference object is cleared with memset rather
    // than by an initializer, which need not clear the padding.
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
    SMSnapInfo snap;
    EXPECT_FALSE(util.removeDevice(snap).IsError());
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes;
    std::vector<SMSnapInfo> snaps;
    std::vector<SMMetaDataInfo> meta;
    EXPECT_FALSE(util.mountVolumes(group, volumes, snaps, meta).IsError());
    EXPECT_FALSE(util.unmountVolumes(group, volumes, snaps, meta).IsError());
    // Proves that the answers above came from the missing record and not from a factory request.
    EXPECT_TRUE(maker.log.made.empty());

    // No inner utility: the conversions and the clone clean-up fail.
    maker.none = true;
    char out[8] = {};
    EXPECT_FALSE(util.ConvertCharToBlockDevice("/dev/raw", out));
    EXPECT_FALSE(util.ConvertBlockToCharDevice("/dev/sdb", out));
    SMVolSnapInfo job = asmJob({asmVolume(1, "+DATA")});
    EXPECT_FALSE(util.cleanupAppForTestEnv(job));
    // A record is now present, so refreshBus gets as far as the factory; the null it receives
    // still leads to true.
    util.setVolSnapInfo(&job);
    EXPECT_TRUE(util.refreshBus("x", nullptr, nullptr));
}

// getVolumeInfo reports that it is not implemented and must leave the caller's device list and
// iterator as they were. CheckDiskStatus gives 0 even for an empty device name.
TEST(ASMOSUtil, FixedAnswers)
{
    KXSnapOSUtilASM util;
    SMVolumeInfo volume;
    volume.setSourcePath("+DATA");
    std::list<std::string> devices = {"keep"};
    std::vector<SMMetaDataInfo> meta(1);
    auto position = meta.begin();
    CRoError result = util.getVolumeInfo(volume, devices, meta, position);
    EXPECT_EQ(result.GetErrorCode(), -1);
    EXPECT_EQ(result.AsString(), "KXSnapOSUtilASM not implemented getVolumeInfo");
    EXPECT_EQ(devices, std::list<std::string>{"keep"});
    EXPECT_EQ(position, meta.begin());
    EXPECT_EQ(util.CheckDiskStatus(""), 0);
    EXPECT_EQ(util.CheckDiskStatus("/dev/sdb"), 0);
}

// All five operations must refuse an empty job in the same way, each with its own code and message
// form, and must not overwrite an error that is already there.
TEST(ASMOSUtil, JobWithoutVolumesFailsWithTheOperationsCode)
{
    AsmGround ground;
    for (const Operation& op : kOperations) {
        // Created anew for each operation, so a message logged by an earlier row cannot satisfy
        // the check below.
        CaptureLog log;
        SMVolSnapInfo job = asmJob({});
        KXSnapOSUtilASM util;
        EXPECT_FALSE((util.*op.run)(job)) << op.name;
        EXPECT_EQ(job.getErrorCode(), op.code) << op.name;
        EXPECT_EQ(job.getErrorString(), expectedText(op, "Empty volume list")) << op.name;
        // The utility takes over the job's id even though the operation fails.
        EXPECT_EQ(util.getJobID(), 77);
        EXPECT_TRUE(log.contains("Empty volume list"));

        // An error text already on the job stays, with its code.
        SMVolSnapInfo failed = asmJob({});
        // Code 5 with a text stands for a failure from an earlier step. Replacing it would hide
        // the first cause.
        failed.setErrorCode(5);
        failed.setErrorString("earlier");
        EXPECT_FALSE((util.*op.run)(failed));
        EXPECT_EQ(failed.getErrorCode(), 5);
        EXPECT_EQ(failed.getErrorString(), "earlier");
    }
}

// Runs a mixed job, one ASM volume and one ordinary volume, and checks that only the ordinary one
// reaches the inner utility. It also checks that the library handle opened for the ASM part is
// closed again.
TEST(ASMOSUtil, EachOperationOnAnASMJobWithoutLayoutRunsItsFrame)
{
    AsmGround ground;
    ground.instance(11, 100, "+ASM");
    for (const Operation& op : kOperations) {
        // Discovery is left out by its code; the probe does not log that call.
        if (op.code == 60102)
            continue;
        ProbeMaker maker;
        // No application type is set here, which keeps this volume off the ASM side.
        SMVolumeInfo other;
        other.setSMVolumeId(2);
        other.setSourcePath("/fs");
        SMVolSnapInfo job = asmJob({asmVolume(1, "+DATA"), other});
        KXSnapOSUtilASM util;
        // No layout entry: only the other volume runs, and the disk groups
        // have nothing to do.
        EXPECT_TRUE((util.*op.run)(job)) << op.name << job.getErrorString();
        EXPECT_EQ(job.getErrorCode(), 0) << op.name;
        EXPECT_EQ(maker.log.calls, std::vector<std::string>{op.inner + std::string(" /fs")}) << op.name;
        EXPECT_EQ(maker.log.deleted, static_cast<int>(maker.log.made.size())) << op.name;
        TestAsmState* library = ground.library();
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(library->liveHandles, 0) << op.name;
        EXPECT_EQ(library->destroyed, 1) << op.name;
        EXPECT_EQ(library->lastParams.m_connectString, "sys/");
        // The library state is shared by all rows. Without the reset, destroyed would keep growing
        // and the check for exactly 1 would fail on the second row.
        library->reset();
    }
}

// Breaks the mount at successive stages. Every row must end with code 60614, a message naming the
// cause and no live handle.
TEST(ASMOSUtil, FrameFailures)
{
    struct Case {
        const char* what;
        void (*arrange)(AsmGround&, SMVolSnapInfo&);
        const char* message;
        // Tells how far the run got: 0 when it stopped before a handle existed, 1 when the handle
        // was created and then had to be released on the failure path.
        int destroyed;
    };
    const Case kCases[] = {
        {"no library",
         [](AsmGround& g, SMVolSnapInfo&) { g.config.set("Platform", "dBaseHomeDirectory", g.folder()); },
         "Unable to load libTolvane library", 0},
        {"no instance", [](AsmGround& g, SMVolSnapInfo&) { g.apps.asmInstances[11] = {}; },
         "ASM Instance not configured for this client [11]", 0},
        {"lock not taken", [](AsmGround& g, SMVolSnapInfo&) { std::ofstream(g.marker()) << ""; },
         "Failed in InitializeASMSpecificParameters", 0},
        {"no handle",
         [](AsmGround& g, SMVolSnapInfo&) {
             // The library must be loaded first, because createFails lives in its state and
             // ground.library() may be null before that.
             KXSOASM::init_asmsnapapi();
             g.library()->createFails = true;
         },
         "Failed to allocate memory for ASMSnapUtil", 0},
        {"plus alone", [](AsmGround&, SMVolSnapInfo& j) { j.volumeListBegin()->setSourcePath("+"); },
         "Unexpected format in asm sourcepath [+ ] ASM dg name cannot be empty", 1},
        {"no plus", [](AsmGround&, SMVolSnapInfo& j) { j.volumeListBegin()->setSourcePath("DATA"); },
         "Unexpected format in asm sourcepath [DATA ] ASM dg name cannot be empty", 1},
    };
    for (const Case& c : kCases) {
        AsmGround ground("asm", 100);
        ground.instance(11, 100, "+ASM");
        SMVolSnapInfo job = asmJob({asmVolume(1, "+DATA")});
        // Runs after the job is built and before the call, so a row can change either the
        // surroundings or the job's first volume.
        c.arrange(ground, job);
        KXSnapOSUtilASM util;
        EXPECT_FALSE(util.mountVolumes(job)) << c.what;
        EXPECT_EQ(job.getErrorCode(), 60614) << c.what;
        EXPECT_EQ(job.getErrorString(), c.message) << c.what;
        // The state can be null when the library was not loaded, so the handle checks apply only
        // where there is something to check.
        if (TestAsmState* library = ground.library()) {
            EXPECT_EQ(library->destroyed, c.destroyed) << c.what;
            EXPECT_EQ(library->liveHandles, 0) << c.what;
        }
    }
}

// The dump appears at log level 7 and not at 6. The inner scope ends the first capture before the
// second one starts, so the two levels do not overlap.
TEST(ASMOSUtil, JobDumpIsBuiltOnlyAtLevelSeven)
{
    AsmGround ground;
    SMVolSnapInfo job = asmJob({});
    KXSnapOSUtilASM util;
    {
        CaptureLog log(7);
        util.discoverVolumeDetails(job);
        EXPECT_TRUE(log.contains("1: xdrInfo DumpStr ["));
    }
    CaptureLog quiet(6);
    util.unmountVolumes(job);
    EXPECT_FALSE(quiet.contains("xdrInfo DumpStr"));
}

// --- mount-path check -----------------------------------------------------

TEST(ASMMountPath, PathChecks)
{
    struct Case {
        std::vector<std::string> mountPaths;
        int code;
        const char* text;
    };
    // The last row has a valid first path and an empty second one, so the check has to go past the
    // first volume. An empty path and a missing plus have different codes.
    const Case kCases[] = {
        {{""}, 60425, "Mount Path empty"},
        {{"DATA"}, 60426, "ASM Mount path - DATA not starting with +"},
        {{"+A", ""}, 60425, "Mount Path empty"},
    };
    AsmGround ground;
    for (const Case& c : kCases) {
        SMVolSnapInfo job = asmJob({});
        int id = 1;
        for (const std::string& path : c.mountPaths)
            job.addVolume(asmVolume(id++, "+DATA", path), false);
        KXSnapOSUtilASM util;
        EXPECT_FALSE(util.CheckMountPath(job)) << c.text;
        EXPECT_EQ(job.getErrorCode(), c.code);
        EXPECT_EQ(job.getErrorString(), c.text);
    }
    // Nothing of ASM was asked.
    EXPECT_TRUE(ground.apps.calls().empty());
    if (TestAsmState* library = ground.library()) {
        EXPECT_TRUE(library->takeCalls().empty());
    }
}

// With only ordinary volumes the check succeeds without asking for an instance. A job with no
// volumes at all is a different case: it throws and leaves the job's error code at 0, so callers
// must be ready for the exception.
TEST(ASMMountPath, JobWithoutASMVolumesNeedsNoLibrary)
{
    AsmGround ground;
    SMVolumeInfo plain;
    plain.setSMVolumeId(1);
    plain.setMountPath("/mnt");
    SMVolSnapInfo job = asmJob({plain});
    KXSnapOSUtilASM util;
    CaptureLog log;
    EXPECT_TRUE(util.CheckMountPath(job));
    EXPECT_FALSE(log.contains("renameASMDiskGroup ["));
    EXPECT_TRUE(ground.apps.calls().empty());

    SMVolSnapInfo empty = asmJob({});
    EXPECT_THROW(util.CheckMountPath(empty), KxException);
    EXPECT_EQ(empty.getErrorCode(), 0);
}

// A target disk group that is already mounted blocks the job. The plus is dropped before the
// library is asked, so "+SNAPB" is looked up as "SNAPB".
TEST(ASMMountPath, DiskGroupOfTheNameAlreadyMounted)
{
    AsmGround ground;
    ground.instance(11, 100, "+ASM");
    // Loaded by hand so that the mounted list can be filled before the check runs.
    ASSERT_EQ(KXSOASM::init_asmsnapapi(), 1);
    ground.library()->mounted = {"SNAPB"};
    SMVolSnapInfo job = asmJob({asmVolume(1, "+DATA", "+SNAPA"), asmVolume(2, "+LOG", "+SNAPB")});
    KXSnapOSUtilASM util;
    EXPECT_FALSE(util.CheckMountPath(job));
    EXPECT_EQ(job.getErrorCode(), 60601);
    EXPECT_EQ(job.getErrorString(),
              "ASM Mount path not available. ASMDiskGroup with the same name [SNAPB] is already mounted");
    EXPECT_EQ(ground.library()->destroyed, 1);
    // The order matters: one handle serves both lookups, SNAPA passes, SNAPB stops the check, and
    // the handle is still destroyed afterwards.
    EXPECT_EQ(ground.library()->takeCalls(),
              (std::vector<std::string>{"CreateAsmSnapObj +ASM", "isASMDiskGroupMounted SNAPA",
                                        "isASMDiskGroupMounted SNAPB", "DestroyAsmSnapObj"}));

    ground.library()->mounted.clear();
    SMVolSnapInfo free = asmJob({asmVolume(1, "+DATA", "+SNAPA")});
    EXPECT_TRUE(util.CheckMountPath(free));
    // The count runs on from the failed check: one handle for that and one for this success.
    EXPECT_EQ(ground.library()->destroyed, 2);
}

// Separates the jobs that may skip the disk group lookup from those that must fail with 60600. In
// every row the library records no calls.
TEST(ASMMountPath, SkipsAndFailures)
{
    struct Case {
        const char* what;
        void (*arrange)(AsmGround&, SMVolSnapInfo&);
        bool want;
        int code;
        const char* text;
        bool libraryCalled;
    };
    const Case kCases[] = {
        {"snapshot to tape",
         [](AsmGround& g, SMVolSnapInfo& j) {
             j.setSnapShotEngineId(1);
             // The key pairs the job id 77 with a property id. The instance is erased as well, so
             // success shows that this skip is decided without needing an instance.
             g.jobs.taskProperties[{77, 140018}] = 4028;
             g.apps.asmInstances.erase(11);
         },
         true, 0, "", false},
        {"agent-driven", [](AsmGround&, SMVolSnapInfo& j) { j.setOpSource(1); }, true, 0, "", false},
        {"agent-driven without instance",
         [](AsmGround& g, SMVolSnapInfo& j) {
             // Being agent-driven does not excuse a missing instance: this row fails, while the
             // row above passes with the instance in place.
             j.setOpSource(1);
             g.apps.asmInstances[11] = {};
         },
         false, 60600, "ASM Instance not configured for this client [11]", false},
        {"no library", [](AsmGround& g, SMVolSnapInfo&) { g.config.set("Platform", "dBaseHomeDirectory", g.folder()); },
         false, 60600, "Internal Error: Unable to load libTolvane library", false},
        {"lock not taken", [](AsmGround& g, SMVolSnapInfo&) { std::ofstream(g.marker()) << ""; }, false, 60600,
         "Failed in InitializeASMSpecificParameters", false},
    };
    for (const Case& c : kCases) {
        AsmGround ground("asm", 100);
        ground.instance(11, 100, "+ASM");
        SMVolSnapInfo job = asmJob({asmVolume(1, "+DATA", "+SNAPA")});
        c.arrange(ground, job);
        KXSnapOSUtilASM util;
        EXPECT_EQ(util.CheckMountPath(job), c.want) << c.what;
        EXPECT_EQ(job.getErrorCode(), c.code) << c.what;
        EXPECT_EQ(job.getErrorString(), c.text) << c.what;
        TestAsmState* library = ground.library();
        // A library that was not loaded counts as not called, which also guards the dereference.
        const bool called = library && !library->takeCalls().empty();
        EXPECT_EQ(called, c.libraryCalled) << c.what;
    }
}

// --- disk scan ------------------------------------------------------------

TEST(ASMDiskScan, ScansThroughTheMountHostsInstance)
{
    AsmGround ground;
    ground.instance(11, 100, "+ASM");
    SMVolSnapInfo job = asmJob({asmVolume(1, "+DATA")});
    KXSnapOSUtilASM util;
    EXPECT_TRUE(util.scanASMDisks(job));
    EXPECT_EQ(util.getJobID(), 77);
    EXPECT_EQ(ground.library()->takeCalls(),
              (std::vector<std::string>{"CreateAsmSnapObj +ASM", "scanASMDisks", "DestroyAsmSnapObj"}));

    CaptureLog log;
    // An answer of 3 makes the scan fail. The failure is reported through the return value and the
    // log only; the job keeps code 0 and an empty text.
    ground.library()->scanAnswer = 3;
    EXPECT_FALSE(util.scanASMDisks(job));
    EXPECT_TRUE(log.contains("Failed to scanASMdisks for cleaning up ASM snap devices."));
    EXPECT_EQ(ground.library()->destroyed, 2);
    EXPECT_EQ(job.getErrorCode(), 0);
    EXPECT_EQ(job.getErrorString(), "");
}

// If the instance parameters cannot be read, the scan must stop before creating a handle. The
// library state is used without a null check, so the library has to be loaded even in these
// failing runs.
TEST(ASMDiskScan, FailedParameterReadCreatesNoHandle)
{
    struct Case {
        const char* what;
        void (*arrange)(AsmGround&);
    };
    const Case kCases[] = {
        {"lock not taken", [](AsmGround& g) { std::ofstream(g.marker()) << ""; }},
        {"no instance", [](AsmGround& g) { g.apps.asmInstances.erase(11); }},
    };
    for (const Case& c : kCases) {
        AsmGround ground("asm", 100);
        ground.instance(11, 100, "+ASM");
        c.arrange(ground);
        SMVolSnapInfo job = asmJob({asmVolume(1, "+DATA")});
        KXSnapOSUtilASM util;
        EXPECT_FALSE(util.scanASMDisks(job)) << c.what;
        EXPECT_TRUE(ground.library()->takeCalls().empty()) << c.what;
        EXPECT_EQ(job.getErrorCode(), 0);
    }
}

// With no volume there is no mount host to take, so the client is found by name: "thishost" maps
// to id 21, which is where the instance is registered.
TEST(ASMDiskScan, JobWithoutVolumesUsesTheLocalClient)
{
    AsmGround ground;
    ground.instance(21, 100, "+ASM");
    ground.config.set("Platform", "sClientName", "thishost");
    ground.apps.clientIdsByName["thishost"] = {0, 21, ""};
    SMVolSnapInfo job = asmJob({});
    // A job id of 0 must not replace the id already set on the utility, which therefore stays 5
    // after the scan.
    job.setJobId(0);
    KXSnapOSUtilASM util;
    util.setJobID(5);
    EXPECT_TRUE(util.scanASMDisks(job));
    EXPECT_EQ(util.getJobID(), 5);

    // With the name mapping gone the client cannot be resolved, so the scan fails although
    // instance 21 is still registered.
    ground.apps.clientIdsByName.clear();
    CaptureLog log;
    EXPECT_FALSE(util.scanASMDisks(job));
    EXPECT_TRUE(log.contains("Failed to lookup clientname for client [thishost]"));
    EXPECT_TRUE(log.contains(" Failed to lookup clientname"));
}
