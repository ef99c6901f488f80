/*
 * Checks the order of host and disk-group steps when ASM snapshot volumes are mounted, unmounted
 * and reverted, and what is left behind when a step fails. Whole-job tests run a discovered job
 * through KXSnapOSUtilASM, while narrower ones call KXSOASM directly with a small hand-made job
 * and a library handle. Both work against a test library that records calls and mounted groups and
 * fails on the names put in its failure sets; a script does the same for the host steps. Reading
 * the recorded calls empties the record, so each comparison covers just what ran since the last
 * one. The ground object that owns this state is declared first, so it outlives the handles and
 * utilities that use it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "ASMMetaData.h"
#include "AsmJobSupport.h"
#include "CaptureLog.h"
#include "EvEvent.h"
#include "KXSOASM.h"
#include "KXSnapOSUtilASM.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "platform/services/CloneMessages.h"

namespace {

using Calls = std::vector<std::string>;

// The host steps and the disk-group calls of the library, in order, without
// the handle calls.
Calls operationCalls(TestAsmState* a_library)
{
    // Creation is matched by prefix because its recorded text has more after the name, while the
    // destroy call is compared whole. The record is emptied by this, so the result has to be kept
    // if it is looked at twice.
    Calls out;
    for (const std::string& call : a_library->takeCalls())
        if (call.rfind("CreateAsmSnapObj", 0) != 0 && call != "DestroyAsmSnapObj")
            out.push_back(call);
    return out;
}

// The volume must be in the job, since the result of the lookup is used unchecked. A test that
// deletes volumes has to ask findVolume first.
int mountStatus(const SMVolSnapInfo& a_job, int a_volumeId)
{
    return a_job.findVolume(a_volumeId)->getMountStatus();
}

std::string mountPath(const SMVolSnapInfo& a_job, int a_volumeId)
{
    return a_job.findVolume(a_volumeId)->getMountPath();
}

// The mount options every disk volume of a layout entry was stored with.
std::set<std::string> storedOptions(const SMVolSnapInfo& a_job)
{
    // A set folds equal options together, so comparing it with a one-element set proves two
    // things: the layouts hold at least one disk volume, and all of them carry the same options.
    std::set<std::string> out;
    for (const SMMetaDataInfo* entry : AsmJobGround::layouts(a_job)) {
        ASMMetaData layout;
        // The options are read back from the metadata text kept in the job, not from the volumes,
        // so this sees what a later step would load.
        std::istringstream in(convertMetaData(entry->getMetaData()));
        in >> layout;
        for (const ASMMetaDataElement& element : layout.ASMMetaDataElementList)
            out.insert(element.AsmOsLvmVolInfo.getMountOptions());
    }
    return out;
}

// A handle of the test library for the direct calls.
class Handle {
public:
    // The library interface is set up before the handle is asked for. The parameters and the event
    // are members, so they live as long as the handle created from them.
    Handle()
    {
        KXSOASM::init_asmsnapapi();
        m_handle = KXSOASM::CreateAsmSnapObj(m_params, m_event, 0);
    }
    // Runs on every way out of a test, also when an ASSERT returns early. Members are destroyed
    // after this body, so the parameters and the event still exist during the call.
    ~Handle() { KXSOASM::DestroyAsmSnapObj(m_handle); }
    ASMSnapUtil* get() const { return m_handle; }

private:
    InitASM m_params;
    EvEvent m_event;
    ASMSnapUtil* m_handle = nullptr;
};

// The snapshot name is normally left empty, and the operations fill it in from the mount path of
// the group's volume: "+SNAP_DATA" gives SNAP_DATA.
ASMDiskGroup group(int a_volumeId, const std::string& a_name, int a_type, const std::string& a_snapName = "")
{
    ASMDiskGroup g;
    g.m_dgName = a_name;
    g.m_volumeId = a_volumeId;
    g.m_dataType = a_type;
    g.m_snapDGName = a_snapName;
    return g;
}

// Volumes 1 (+DATA, type 1) and 4 (+LOG, type 4), each with one disk-level
// volume in the origin map.
struct TwoTypes {
    TwoTypes()
    {
        job.addVolume(asmJobVolume(1, "+DATA", "+SNAP_DATA"), false);
        job.addVolume(asmJobVolume(4, "+LOG", "+SNAP_LOG"), false);
        // Type 4 goes in before type 1, yet the tests expect the calls for type 1 first, so the
        // expected order cannot come from the order of insertion.
        typeMap[4] = {group(4, "LOG", 4)};
        typeMap[1] = {group(1, "DATA", 1)};
        // Each entry names a disk-level volume, its source group without the plus sign, and the
        // type. DoASMOperation refuses the map when the entry for one of the groups is gone, as
        // the "no origin entry" case below shows.
        origin[1].emplace_back(11, "DATA", 1);
        origin[4].emplace_back(41, "LOG", 4);
    }
    SMVolSnapInfo job;
    ASMTypeDiskGroupMap typeMap;
    OsLvmVolMap origin;
};

} // namespace

// --- the whole road -----------------------------------------------------------

TEST(ASMOperations, OneJobThroughMountUnmountAndRevert)
{
    // One job goes through all four steps, and each step starts from the statuses, paths and
    // layouts the one before left in it. The steps are therefore checked with ASSERT: after a
    // failure the later results would mean nothing. The volume status reads 59 after mount, 79
    // after unmount, 89 after prepareRevert and 59 again after finishRevert.
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    KXSnapOSUtilASM util;

    ASSERT_TRUE(util.mountVolumes(job)) << job.getErrorString();
    EXPECT_EQ(job.getErrorCode(), 0);
    EXPECT_EQ(mountStatus(job, 4), 59);
    EXPECT_EQ(mountStatus(job, 2), 59);
    // The walk follows the layout entries (volume 2 first); the other volume
    // comes first; data before log.
    EXPECT_EQ(operationCalls(g.library),
              (Calls{"host mount /fs", "host mount /dev/asm/l1", "host mount /dev/asm/d1 /dev/asm/d2",
                     "renameASMDiskGroup 1 SNAP_DATA", "renameASMDiskGroup 4 SNAP_LOG", "mountASMDiskGroup 1 SNAP_DATA",
                     "mountASMDiskGroup 4 SNAP_LOG"}));
    // The library's own record of mounted groups is checked beside the job's statuses, so a status
    // set without a real mount call would show.
    EXPECT_EQ(g.library->mounted, (std::set<std::string>{"SNAP_DATA", "SNAP_LOG"}));
    // The scripted host step stamps the volumes it handles with "after" and its name. Finding the
    // stamp in the stored layout shows that the host results were written back into the metadata.
    EXPECT_EQ(storedOptions(job), std::set<std::string>{"after mount"});
    EXPECT_EQ(job.findVolume(7)->getMountStatus(), 59);  // carried back from the other volumes' record
    EXPECT_EQ(g.library->liveHandles, 0);

    ASSERT_TRUE(util.unmountVolumes(job)) << job.getErrorString();
    EXPECT_EQ(mountStatus(job, 4), 79);
    EXPECT_EQ(mountStatus(job, 2), 79);
    EXPECT_EQ(mountPath(job, 4), "");
    EXPECT_EQ(mountPath(job, 2), "");
    // One disk-group unmount, at the first ASM volume the walk meets, whose
    // group went to the front; the other volume last.
    EXPECT_EQ(operationCalls(g.library),
              (Calls{"unmountASMDiskGroup 1 SNAP_LOG", "unmountASMDiskGroup 1 SNAP_DATA", "host unmount /dev/asm/l1",
                     "host unmount /dev/asm/d1 /dev/asm/d2", "host unmount /fs"}));
    EXPECT_TRUE(g.library->mounted.empty());
    EXPECT_EQ(storedOptions(job), std::set<std::string>{"after unmount"});

    ASSERT_TRUE(util.prepareRevert(job)) << job.getErrorString();
    EXPECT_EQ(mountStatus(job, 4), 89);
    EXPECT_EQ(mountStatus(job, 2), 89);
    // Groups are dismounted before their disks are handed to the host step, as a group cannot stay
    // up on disks that are taken away. These are the source names DATA and LOG, since the snapshot
    // groups are already down. finishRevert goes the other way round: disks first, then renames,
    // then mounts.
    EXPECT_EQ(operationCalls(g.library),
              (Calls{"unmountASMDiskGroup 1 DATA", "unmountASMDiskGroup 1 LOG", "host prepareRevert /dev/asm/l1",
                     "host prepareRevert /dev/asm/d1 /dev/asm/d2", "host prepareRevert /fs"}));
    EXPECT_EQ(storedOptions(job), std::set<std::string>{"after prepareRevert"});

    ASSERT_TRUE(util.finishRevert(job)) << job.getErrorString();
    EXPECT_EQ(mountStatus(job, 4), 59);
    EXPECT_EQ(mountStatus(job, 2), 59);
    // The two mount calls end in a blank name, the mount paths having been emptied by the unmount
    // above, while the renames carry the source names. The trailing spaces in the expected strings
    // matter.
    EXPECT_EQ(operationCalls(g.library),
              (Calls{"host finishRevert /fs", "host finishRevert /dev/asm/l1",
                     "host finishRevert /dev/asm/d1 /dev/asm/d2", "renameASMDiskGroup 1 DATA",
                     "renameASMDiskGroup 4 LOG", "mountASMDiskGroup 1 ", "mountASMDiskGroup 4 "}));
    EXPECT_EQ(storedOptions(job), std::set<std::string>{"after finishRevert"});
    EXPECT_EQ(job.getErrorCode(), 0);
    EXPECT_EQ(g.library->liveHandles, 0);
    EXPECT_EQ(g.library->destroyed, 5);  // discovery's and one per step
    // Made and deleted are compared with each other rather than with a fixed number, so the check
    // finds a leaked host utility without depending on how many a step needs.
    EXPECT_EQ(g.script.made, g.script.deleted);
}

// The second group fails to mount, so the first, already mounted, has to be taken down again. The
// caller sees false, and the details are left in the job.
TEST(ASMOperations, FailedDiskGroupMountThroughTheJob)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    // The failure sets take group names as the library sees them, without the plus sign of the
    // mount path.
    g.library->mountFails = {"SNAP_LOG"};
    KXSnapOSUtilASM util;
    CaptureLog log;
    EXPECT_FALSE(util.mountVolumes(job));
    EXPECT_TRUE(log.contains("Mount failed, error=unable to perform asm specific operation: mountASMDiskGroup failed "
                             "with an error during mount"));
    // The job gets the code and text of the step that failed, while the log has the wrapped error.
    // In the direct call further down the same failure returns 60608 and still leaves 60611 in the
    // job.
    EXPECT_EQ(job.getErrorCode(), 60611);
    EXPECT_EQ(job.getErrorString(), "Failed to mount mounted snap ASM DiskGroup");
    EXPECT_EQ(job.getStatus(), -1);
    // Volume 4 is included although its own group mounted well: the rollback takes that group down
    // too, so both volumes end as failed and without a path.
    for (int id : {2, 4}) {
        EXPECT_EQ(mountStatus(job, id), 58) << id;
        EXPECT_EQ(mountPath(job, id), "") << id;
    }
    EXPECT_TRUE(g.library->mounted.empty());
    EXPECT_EQ(g.library->liveHandles, 0);
}

// A group whose rollback failed is still found and dismounted by the next unmount.
TEST(ASMOperations, UnmountAfterAFailedRollbackFindsTheGroupStillMounted)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    g.library->mountFails = {"SNAP_LOG"};
    // Both sets are needed: the failing mount of SNAP_LOG starts the rollback, and the failing
    // unmount of SNAP_DATA makes that rollback leave its group mounted.
    g.library->unmountFails = {"SNAP_DATA"};
    KXSnapOSUtilASM util;
    EXPECT_FALSE(util.mountVolumes(job));
    EXPECT_EQ(g.library->mounted, std::set<std::string>{"SNAP_DATA"});
    // The mount path is what is left to tell a later unmount that the group is still up, so it may
    // be cleared only once the group is really down.
    EXPECT_EQ(mountPath(job, 4), "+SNAP_DATA");
    EXPECT_EQ(mountPath(job, 2), "");

    g.library->mountFails.clear();
    g.library->unmountFails.clear();
    // The job still carries the error of the failed mount. It is reset so that the unmount is
    // judged by its own result.
    job.setErrorCode(0);
    job.setErrorString("");
    job.setStatus(0);
    ASSERT_TRUE(util.unmountVolumes(job)) << job.getErrorString();
    EXPECT_TRUE(g.library->mounted.empty());
    EXPECT_EQ(mountPath(job, 4), "");
    EXPECT_EQ(mountStatus(job, 4), 79);
    // Volume 2 had no path left, so there was no group to dismount for it, but its disks still go
    // through the unmount and it ends with the same status.
    EXPECT_EQ(mountStatus(job, 2), 79);
}

// --- disk-group operations ------------------------------------------------------

TEST(ASMDiskGroups, RenamesEveryTypeBeforeMountingAny)
{
    AsmGround ground;
    Handle handle;
    TwoTypes t;
    // The fourth argument picks the direction: false mounts the snapshot groups, true brings the
    // source groups back at the end of a revert. It decides the error texts, the statuses and
    // whether a failed mount is rolled back.
    CRoError result = KXSOASM::DoASMOperation(handle.get(), t.typeMap, t.job, false, t.origin, 77);
    ASSERT_FALSE(result.IsError()) << result.AsString();
    EXPECT_EQ(ground.library()->takeCalls(),
              (Calls{"CreateAsmSnapObj ", "renameASMDiskGroup 1 SNAP_DATA", "renameASMDiskGroup 4 SNAP_LOG",
                     "mountASMDiskGroup 1 SNAP_DATA", "mountASMDiskGroup 4 SNAP_LOG"}));
    EXPECT_EQ(mountStatus(t.job, 1), 59);
    EXPECT_EQ(mountStatus(t.job, 4), 59);
}

TEST(ASMDiskGroups, FailedMountLeavesNothingOfTheCallMounted)
{
    AsmGround ground;
    Handle handle;
    TwoTypes t;
    ground.library()->mountFails = {"SNAP_LOG"};
    CRoError result = KXSOASM::DoASMOperation(handle.get(), t.typeMap, t.job, false, t.origin, 77);
    EXPECT_EQ(result.GetErrorCode(), 60608);
    EXPECT_EQ(result.AsString(eErrorOutputMessage),
              "unable to perform asm specific operation: mountASMDiskGroup failed with an error during mount");
    EXPECT_TRUE(ground.library()->mounted.empty());
    Calls calls = ground.library()->takeCalls();
    // The rollback runs backwards and includes the group whose mount failed: mount 1, mount 4
    // (fails), unmount 4, unmount 1. One creation and two renames come before these, so the record
    // is long enough to take four calls from its end.
    EXPECT_EQ(Calls(calls.end() - 4, calls.end()),
              (Calls{"mountASMDiskGroup 1 SNAP_DATA", "mountASMDiskGroup 4 SNAP_LOG", "unmountASMDiskGroup 4 SNAP_LOG",
                     "unmountASMDiskGroup 1 SNAP_DATA"}));
    EXPECT_EQ(t.job.getErrorCode(), 60611);
    EXPECT_EQ(t.job.getErrorString(), "Failed to mount mounted snap ASM DiskGroup");
    EXPECT_EQ(t.job.getStatus(), -1);
    for (int id : {1, 4}) {
        EXPECT_EQ(mountPath(t.job, id), "") << id;
        EXPECT_EQ(mountStatus(t.job, id), 58) << id;
    }

    // A rollback that fails leaves its group's volumes their mount path.
    TwoTypes again;
    // mountFails still holds SNAP_LOG from above, so the fresh job meets the same failure and just
    // the outcome of the rollback differs.
    ground.library()->unmountFails = {"SNAP_DATA"};
    CaptureLog log;
    result = KXSOASM::DoASMOperation(handle.get(), again.typeMap, again.job, false, again.origin, 77);
    EXPECT_EQ(result.GetErrorCode(), 60608);
    EXPECT_TRUE(log.contains("Unmount ASM diskgroup failed with an error"));
    EXPECT_EQ(ground.library()->mounted, std::set<std::string>{"SNAP_DATA"});
    EXPECT_EQ(mountPath(again.job, 1), "+SNAP_DATA");
    // The path tells the two volumes apart, not the status: both mounts count as failed, but only
    // volume 1 has a group that is still up.
    EXPECT_EQ(mountPath(again.job, 4), "");
    EXPECT_EQ(mountStatus(again.job, 1), 58);
}

// When source groups are being brought back there is no rollback, so a group that did mount stays
// mounted. The failure status is 88 here, against 58 for a snapshot mount.
TEST(ASMDiskGroups, FailedMountAtFinishRevertLeavesTheGroupsAsTheyAre)
{
    AsmGround ground;
    Handle handle;
    TwoTypes t;
    ground.library()->mountFails = {"SNAP_LOG"};
    CRoError result = KXSOASM::DoASMOperation(handle.get(), t.typeMap, t.job, true, t.origin, 77);
    EXPECT_EQ(result.GetErrorCode(), 60608);
    EXPECT_EQ(ground.library()->mounted, std::set<std::string>{"SNAP_DATA"});
    // rfind with position 0 gives 0 only when the call begins with the text, so any other result
    // means that it was not an unmount.
    for (const std::string& call : ground.library()->takeCalls())
        EXPECT_NE(call.rfind("unmountASMDiskGroup", 0), 0u) << call;
    EXPECT_EQ(t.job.getErrorString(), "Failed to mount  back source ASM diskgroup");
    for (int id : {1, 4}) {
        // Both paths are emptied even though SNAP_DATA is still mounted, unlike after a failed
        // rollback, where the path stays with the mounted group.
        EXPECT_EQ(mountPath(t.job, id), "") << id;
        EXPECT_EQ(mountStatus(t.job, id), 88) << id;
    }
}

TEST(ASMDiskGroups, FailuresAndTargets)
{
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so each case gets what it
        // changes through the two arguments.
        void (*arrange)(TwoTypes&, TestAsmState&);
        bool back;
        const char* text;  // after the prefix; empty: success
        const char* jobText;
        int status;        // of volume 1
        const char* snapName;
    };
    const Case kCases[] = {
        {"no origin entry", [](TwoTypes& t, TestAsmState&) { t.origin.erase(4); }, false,
         "1 invalid mount path( asm disk group name) during mount operation", "", 0, ""},
        {"origin volume not in the job", [](TwoTypes& t, TestAsmState&) { t.job.deleteVolume(4); }, false,
         "3 invalid mount path( asm disk group name) during mount operation", "", 0, ""},
        {"rename fails", [](TwoTypes&, TestAsmState& l) { l.renameFails = {"SNAP_LOG"}; }, false,
         "renameASMDiskGroup failed during snap verification", "Failed to rename mounted snap ASM DiskGroup", 58, ""},
        {"back mount fails, no rollback", [](TwoTypes&, TestAsmState& l) { l.mountFails = {"SNAP_DATA"}; }, true,
         "mountASMDiskGroup failed with an error during mount", "Failed to mount  back source ASM diskgroup", 88, ""},
        {"by name without id",
         [](TwoTypes& t, TestAsmState&) {
             // With id 0 the volume has to be found through the group name DATA. Type 4 is dropped
             // so that the case rests on this one group.
             t.typeMap[1].front().m_volumeId = 0;
             t.typeMap.erase(4);
         },
         false, "", "", 59, "SNAP_DATA"},
        {"absolute path with flag 0 keeps the name",
         [](TwoTypes& t, TestAsmState&) {
             // The flag is left at 0, so the path is not taken as a group name and the name
             // already in the group has to survive.
             t.job.findVolume(1)->setMountPath("/mnt/x");
             t.typeMap[1].front().m_snapDGName = "GIVEN";
         },
         false, "", "", 59, "GIVEN"},
        {"absolute path with flag 1 is the name",
         [](TwoTypes& t, TestAsmState&) {
             t.job.findVolume(1)->setMountPath("/mnt/x");
             // With the flag at 1 the whole path, slash included, becomes the group name, and the
             // library is expected to list "/mnt/x" as mounted.
             t.job.findVolume(1)->setMountPathFlag(1);
         },
         false, "", "", 59, "/mnt/x"},
    };
    for (const Case& c : kCases) {
        // Every case gets its own ground, handle and job, so failure sets and mounted groups of
        // one case cannot reach the next.
        AsmGround ground;
        Handle handle;
        TwoTypes t;
        c.arrange(t, *ground.library());
        CRoError result = KXSOASM::DoASMOperation(handle.get(), t.typeMap, t.job, c.back, t.origin, 77);
        if (*c.text) {
            EXPECT_EQ(result.GetErrorCode(), 60608) << c.what;
            EXPECT_EQ(result.AsString(eErrorOutputMessage),
                      std::string("unable to perform asm specific operation: ") + c.text)
                << c.what;
        } else {
            EXPECT_FALSE(result.IsError()) << c.what << result.AsString();
            // The map is passed by reference and the chosen name is written into it, so the caller
            // can read the target from its own map afterwards.
            EXPECT_EQ(t.typeMap[1].front().m_snapDGName, c.snapName) << c.what;
        }
        EXPECT_EQ(t.job.getErrorString(), c.jobText) << c.what;
        if (t.job.findVolume(1)) {
            // The two cases refused over the origin map leave the status at 0 and the job's error
            // text empty. Once the library has been called, a failure sets 58, or 88 on the way
            // back.
            EXPECT_EQ(mountStatus(t.job, 1), c.status) << c.what;
        }
        if (*c.text) {
            // This holds for the case without rollback too: SNAP_DATA is the first group to be
            // mounted, so when it fails nothing is up yet. A failed rename also comes before any
            // mount.
            EXPECT_TRUE(ground.library()->mounted.empty()) << c.what;
        } else {
            EXPECT_EQ(ground.library()->mounted.count(c.snapName), 1u) << c.what;
        }
    }

    AsmGround ground;
    TwoTypes t;
    EXPECT_EQ(KXSOASM::DoASMOperation(nullptr, t.typeMap, t.job, false, t.origin, 77).AsString(eErrorOutputMessage),
              "unable to perform asm specific operation: Failed to allocate memory for ASMSnapUtil");
    Handle handle;
    ASMTypeDiskGroupMap empty;
    // An empty map is no error, as there is nothing to do. A type with an empty group list, tried
    // below with a job that has no volumes, is refused.
    EXPECT_FALSE(KXSOASM::DoASMOperation(handle.get(), empty, t.job, false, t.origin, 77).IsError());
    ASMTypeDiskGroupMap emptyTypes{{1, {}}};
    SMVolSnapInfo noVolumes;
    EXPECT_EQ(KXSOASM::DoASMOperation(handle.get(), emptyTypes, noVolumes, false, t.origin, 77)
                  .AsString(eErrorOutputMessage),
              "unable to perform asm specific operation: Empty volume list");
    // The single creation comes from the handle made above, so none of the three calls got as far
    // as the library.
    EXPECT_EQ(ground.library()->takeCalls(), Calls{"CreateAsmSnapObj "});
}

TEST(ASMDiskGroups, SelectionUnmountsWhatIsMounted)
{
    AsmGround ground;
    Handle handle;
    TwoTypes t;
    // An empty path marks volume 4 as already unmounted. Together with group 9, which has no
    // volume in the job, this gives one group to unmount, one to pass over and one that cannot be
    // found.
    t.job.findVolume(4)->setMountPath("");
    std::list<ASMDiskGroup> groups{group(1, "DATA", 1), group(4, "LOG", 4), group(9, "GONE", 1)};

    CaptureLog log;
    ASMTypeDiskGroupMap map;
    std::list<int> affected;
    KXSOASM::selectAndUnmountASMDiskGroupVolumesForPrepareRevertOrUnmount(handle.get(), map, groups, t.job, affected,
                                                                          false, 77);
    EXPECT_TRUE(log.contains("DiskGroup [+LOG] already unmounted"));
    EXPECT_TRUE(log.contains("Unable to find the volume information for source diskgroup [GONE] "));
    EXPECT_EQ(affected, std::list<int>{1});
    // The snapshot name is written into the caller's list as well, which is why the second pass
    // can work on the same groups.
    EXPECT_EQ(groups.front().m_snapDGName, "SNAP_DATA");
    // GONE has type 1 too, so a size of 1 shows that a group without a volume is kept out of the
    // map.
    ASSERT_EQ(map[1].size(), 1u);

    // Before a revert every source group goes, mounted or not.
    ASMTypeDiskGroupMap source;
    std::list<int> all;
    KXSOASM::selectAndUnmountASMDiskGroupVolumesForPrepareRevertOrUnmount(handle.get(), source, groups, t.job, all,
                                                                          true, 77);
    EXPECT_EQ(all, (std::list<int>{1, 4}));
    Calls calls = ground.library()->takeCalls();
    // The first call is from the first pass and the other two are from the second, which uses
    // source names and takes LOG although its volume has no path. GONE is passed over again.
    EXPECT_EQ(Calls(calls.end() - 3, calls.end()),
              (Calls{"unmountASMDiskGroup 1 SNAP_DATA", "unmountASMDiskGroup 1 DATA", "unmountASMDiskGroup 1 LOG"}));

    struct Failure {
        bool source;
        int code;
        const char* text;
    };
    const Failure kFailures[] = {{false, 60616, "Failed to unmount mounted snap ASM DiskGroup"},
                                 {true, 60657, "Failed to unmount source ASM diskgroup"}};
    for (const Failure& f : kFailures) {
        TwoTypes failing;
        // Both names are needed, as the pass for snapshots unmounts SNAP_DATA and the pass for
        // sources unmounts DATA.
        ground.library()->unmountFails = {"SNAP_DATA", "DATA"};
        ASMTypeDiskGroupMap m;
        std::list<int> a;
        std::list<ASMDiskGroup> list{group(1, "DATA", 1)};
        EXPECT_THROW(KXSOASM::selectAndUnmountASMDiskGroupVolumesForPrepareRevertOrUnmount(handle.get(), m, list,
                                                                                           failing.job, a, f.source, 77),
                     KxException);
        EXPECT_EQ(failing.job.getErrorCode(), f.code);
        EXPECT_EQ(failing.job.getErrorString(), f.text);
        EXPECT_EQ(failing.job.getStatus(), -1);
        // The volume is put in the list before its group is unmounted, so after the exception the
        // list still names the volume concerned.
        EXPECT_EQ(a, std::list<int>{1});
    }
    // No volume to take the library's job id from: the unmount fails.
    SMVolSnapInfo none;
    ASMTypeDiskGroupMap held{{1, {group(1, "DATA", 1)}}};
    std::list<int> a;
    EXPECT_THROW(KXSOASM::selectAndUnmountASMDiskGroupVolumesForPrepareRevertOrUnmount(handle.get(), held, groups, none,
                                                                                       a, false, 77),
                 KxException);
    EXPECT_EQ(none.getErrorCode(), 60616);
    EXPECT_THROW(KXSOASM::selectAndUnmountASMDiskGroupVolumesForPrepareRevertOrUnmount(nullptr, held, groups, t.job, a,
                                                                                       false, 77),
                 KxException);
}

// --- the loader -----------------------------------------------------------------

TEST(ASMLoader, FailedInnerUnmount)
{
    // The walk starts with volume 2, so its group calls and its host unmount come first. The
    // failure there ends the walk before volume 4's disks, and the two volumes are left in
    // different states.
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    KXSnapOSUtilASM util;
    ASSERT_TRUE(util.mountVolumes(job));
    g.library->takeCalls();
    // Here the host step reports failure through its status, code and text, which must reach the
    // job unchanged. The next test makes it throw instead.
    g.script.failStep = "unmount";
    g.script.failStatus = 7;
    g.script.failCode = 1234;
    g.script.failText = "busy";
    EXPECT_FALSE(util.unmountVolumes(job));
    EXPECT_EQ(job.getStatus(), 7);
    EXPECT_EQ(job.getErrorCode(), 1234);
    EXPECT_EQ(job.getErrorString(), "busy");
    EXPECT_EQ(mountStatus(job, 2), 78);
    EXPECT_EQ(mountPath(job, 2), "");
    EXPECT_EQ(mountPath(job, 4), "");    // its group was unmounted with the first
    EXPECT_EQ(mountStatus(job, 4), 59);  // its disks were never reached
}

TEST(ASMLoader, ThrowingInnerUnmount)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    KXSnapOSUtilASM util;
    ASSERT_TRUE(util.mountVolumes(job));
    g.script.failStep = "unmount";
    g.script.failThrows = true;
    CaptureLog log;
    EXPECT_FALSE(util.unmountVolumes(job));
    EXPECT_TRUE(log.contains("mount failed with an error [host unmount threw]"));
    // An exception brings no code of its own, so the job gets a general one and the exception's
    // text behind the usual prefix.
    EXPECT_EQ(job.getErrorCode(), 60616);
    EXPECT_EQ(job.getErrorString(), "unable to perform asm specific operation: host unmount threw");
    EXPECT_EQ(mountStatus(job, 2), 78);
    EXPECT_EQ(mountPath(job, 4), "");
}

TEST(ASMLoader, OtherVolumesRunOnTheirOwnRecord)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    const std::list<int> ids{7};
    SMVolSnapInfo os;
    // Starts with some text to show that the call clears it, even when no host step runs.
    std::string text = "stale";
    // An operation outside the table runs nothing but still carries both ways.
    KXSOASM::doNonASMVolumesOperation(ids, job, os, OSLVM_GET_DISK_VOLSNAP, text, 77);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(g.script.steps.empty());
    // Just the listed volume is copied into the separate record, with its one snapshot and the job
    // id given as the last argument.
    ASSERT_EQ(os.numOfVolume(), 1);
    EXPECT_EQ(os.getJobId(), 77);
    EXPECT_EQ(os.numOfSnap(), 1);

    // A failing operation still carries its results back first.
    g.script.failStep = "mount";
    g.script.failStatus = 3;
    g.script.failCode = 4;
    g.script.failText = "no mount";
    SMVolSnapInfo failing;
    try {
        KXSOASM::doNonASMVolumesOperation(ids, job, failing, OSLVM_MOUNT, text, 77);
        ADD_FAILURE() << "no failure";
    } catch (const KxException& e) {
        EXPECT_EQ(e.getMessage(), "Failed to perform MOUNT operation");
    }
    EXPECT_EQ(g.script.steps, Calls{"host mount /fs"});
    EXPECT_EQ(job.findVolume(7)->getMountOptions(), "after mount");
    EXPECT_EQ(job.getStatus(), 3);
    EXPECT_EQ(job.getErrorCode(), 4);
    EXPECT_EQ(job.getErrorString(), "no mount");
}

TEST(ASMLoader, OperationOutsideTheTableFailsAfterStoring)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    std::list<ASMDiskGroup> groups{group(4, "DATA", 1), group(2, "LOG", 4)};
    SMVolSnapInfo os;
    ASMVolumeMap volumes;
    std::list<int> none;
    CaptureLog log(7);
    try {
        KXSOASM::LoadOSLVMMetaData(nullptr, os, job, volumes, groups, OSLVM_DISCOVER, none, 77);
        ADD_FAILURE() << "no failure";
    } catch (const KxException& e) {
        EXPECT_EQ(e.getMessage(), "Failed to mount Volumes in osutil layer");
    }
    // Status and code in the failure line are still 0 because no host step ran that could have set
    // them.
    EXPECT_TRUE(log.contains("METADATA STRING ["));
    EXPECT_TRUE(log.contains("Failed to mount Volumes. Err [0:]. VolSnapInfo Status-[0] Err [0:]."));
    EXPECT_TRUE(g.script.steps.empty());
}

TEST(ASMLoader, SnapshotToTapeSkipsTheDiskGroupsAtMount)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    job.setSnapShotEngineId(1);
    g.ground.jobs.taskProperties[{77, 140018}] = 4028;
    // Where no library can be loaded: a mount that tried would fail.
    g.ground.config.set("Platform", "dBaseHomeDirectory", g.results.path());
    // Drops what discovery left loaded, so that the next use has to look for the library in the
    // folder just set. Without this the loaded library would hide an attempt to use it.
    resetASMStateForTest();
    // Discovery has already made calls here, so the count is taken now and compared after the
    // mount.
    const size_t asked = g.ground.apps.calls().size();
    KXSnapOSUtilASM util;
    CaptureLog log;
    ASSERT_TRUE(util.mountVolumes(job)) << job.getErrorString();
    EXPECT_TRUE(log.contains("Native Engine, ASM mount skipped for snaptotape."));
    EXPECT_TRUE(log.contains("Skip ASM operation for isSkipASMOpForBLB"));
    EXPECT_EQ(operationCalls(g.library),
              (Calls{"host mount /fs", "host mount /dev/asm/l1", "host mount /dev/asm/d1 /dev/asm/d2"}));
    EXPECT_EQ(g.ground.apps.calls().size(), asked);  // no parameters read

    // Finish revert still brings the groups back.
    g.ground.config.set("Platform", "dBaseHomeDirectory", AsmGround::libraryFolder());
    // The library folder has been put back first, because this step does load the library: the
    // skip covers the mount, not the return of the source groups.
    ASSERT_TRUE(util.finishRevert(job)) << job.getErrorString();
    Calls calls = operationCalls(g.library);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "renameASMDiskGroup 1 DATA"), calls.end());
}

TEST(ASMLoader, ScsiServerFlagAsksForEngine70)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    // This flag changes the engine asked for by the ASM volumes only. Volume 7's utility keeps
    // engine 53, while volumes 2 and 4 ask for 70.
    job.setSnapActionFlagsEx(0x40000000);
    KXSnapOSUtilASM util;
    CaptureLog log;
    ASSERT_TRUE(util.mountVolumes(job)) << job.getErrorString();
    EXPECT_TRUE(log.contains("Mount using KX SCSI server"));
    // The other volumes' utility, then one per ASM volume.
    EXPECT_EQ(g.script.engines, (std::vector<int>{53, 70, 70}));
}

// With a mount host id of 0 the client is looked up by name: "thishost" gives id 21, whose
// instance is +ASM2. When the lookup finds nothing, the source client's instance +ASM is used, and
// the unmount still succeeds.
TEST(ASMLoader, UnmountWithoutMountHostAsksForTheLocalClient)
{
    AsmJobGround g;
    g.ground.instance(21, 200, "+ASM2");
    g.ground.config.set("Platform", "sClientName", "thishost");
    g.ground.apps.clientIdsByName["thishost"] = {0, 21, ""};
    SMVolSnapInfo job = g.discovered();
    job.volumeListBegin()->setMountHostId(0);
    KXSnapOSUtilASM util;
    CaptureLog log;
    ASSERT_TRUE(util.unmountVolumes(job)) << job.getErrorString();
    EXPECT_TRUE(log.contains("mount hostid is null trying to fetch clientId for the local client [thishost] from AppMgr"));
    EXPECT_EQ(g.library->lastParams.m_instanceName, "+ASM2");

    g.ground.apps.clientIdsByName.clear();
    SMVolSnapInfo again = g.discovered();
    again.volumeListBegin()->setMountHostId(0);
    ASSERT_TRUE(util.unmountVolumes(again)) << again.getErrorString();
    EXPECT_TRUE(log.contains("Failed to get clientId Assume sourceclientId and try to do the unmount"));
    EXPECT_EQ(g.library->lastParams.m_instanceName, "+ASM");
}

TEST(ASMLoader, MissingLibraryCreatesNoHandle)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    g.ground.config.set("Platform", "dBaseHomeDirectory", g.results.path());
    resetASMStateForTest();
    // Discovery has already destroyed a handle, so the count is compared with this value and not
    // with 0. No change means that nothing was destroyed that was never created.
    const int destroyed = g.library->destroyed;
    KXSnapOSUtilASM util;
    EXPECT_FALSE(util.mountVolumes(job));
    EXPECT_EQ(job.getErrorCode(), 60614);
    EXPECT_EQ(job.getErrorString(), "Unable to load libTolvane library");
    EXPECT_TRUE(g.library->takeCalls().empty());
    EXPECT_EQ(g.library->destroyed, destroyed);
    // The library is needed before any host step, so a failure to load it leaves volume 7
    // unmounted as well.
    EXPECT_TRUE(g.script.steps.empty());
}

TEST(ASMLoader, NoInnerUtility)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    g.script.none = true;
    KXSnapOSUtilASM util;
    EXPECT_FALSE(util.mountVolumes(job));
    EXPECT_EQ(job.getErrorCode(), 60614);
    EXPECT_EQ(job.getErrorString(), "Failed to perform MOUNT operation");

    g.script.none = false;
    SMVolSnapInfo asmOnly = g.discovered();
    // Volume 7 would fail first and hide the case wanted here, so it is removed and the missing
    // utility is met at an ASM volume. The utility is available again during discovery and is
    // taken away after it.
    asmOnly.deleteVolume(7);
    g.script.none = true;
    EXPECT_FALSE(util.unmountVolumes(asmOnly));
    EXPECT_EQ(asmOnly.getErrorString(), "unable to perform asm specific operation: Failed to mount Volumes in osutil layer");
    EXPECT_EQ(mountStatus(asmOnly, 2), 78);
    EXPECT_EQ(mountPath(asmOnly, 2), "+SNAP_LOG");  // no disk-group unmount without the disks'
    EXPECT_TRUE(operationCalls(g.library).empty());
}

TEST(ASMLoader, EntriesThatAreNoASMLayoutArePassedOver)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    // An LVM record of the other volume, an entry without a link, and one
    // whose link names a volume the job lacks.
    const int lvm = job.addMetaData(AsmDiscoveryUtil::entry(2, 0, 0, "lvm volume group text"), true);
    for (auto map = job.volSnapMapListBegin(); map != job.volSnapMapListEnd(); ++map)
        if (map->getSMVolumeId() == 7)
            map->setMetaDataId(lvm);
    const int lonely = job.addMetaData(AsmDiscoveryUtil::entry(2, 0, 0, "no link"), true);
    const int gone = job.addMetaData(AsmDiscoveryUtil::entry(2, 0, 0, "gone volume"), true);
    SMVolSnapMapInfo toGone;
    toGone.setSMVolumeId(99);
    toGone.setMetaDataId(gone);
    job.addVolSnapMap(toGone, true);

    KXSnapOSUtilASM util;
    CaptureLog log;
    ASSERT_TRUE(util.mountVolumes(job)) << job.getErrorString();
    EXPECT_TRUE(log.contains("Skipping NON ASM  Volume id [7]"));
    EXPECT_TRUE(log.contains("Unable to find metadata id [" + std::to_string(lonely) + "] in SMVolSnapInfo table"));
    EXPECT_TRUE(log.contains("Unable to find volume id [99] in SMVolume table"));
    // The LVM text must not even be tried as an ASM layout. The next check shows that it is also
    // stored unchanged.
    EXPECT_FALSE(log.contains("converted [lvm"));
    EXPECT_EQ(job.findMetaData(lvm)->getMetaData(), "lvm volume group text");
    EXPECT_EQ(mountStatus(job, 4), 59);
}

// --- permanent test clones ------------------------------------------------------

namespace {

constexpr uint32_t kCloneType = 0x161CF25C;

Vek::OracleTestCloneMetaData cloneRecord(const std::string& a_path, long long a_jobField = 0)
{
    Vek::OracleTestCloneMetaData clone;
    clone.setstring(9, 18, kCloneType, 0x7F5B00, a_path);
    clone.setint64(10, 22, kCloneType, 0xA8D6A, 1);
    // With 0 the field is not written at all, so the record has no job id there and only the path
    // can supply one.
    if (a_jobField)
        clone.setint64(11, 28, kCloneType, 0x75AE5B, a_jobField);
    return clone;
}

// Each turn creates the folder reached so far and then adds the next part, so the last folder
// needs the mkdir after the loop. For job 321 the file ends up under KX_JobResults/2/0/321.
void writeState(const TempDir& a_results, long long a_cloneJob, const std::string& a_text)
{
    std::string path = a_results.path() + "/KX_JobResults";
    for (const std::string& part : {std::string("2"), std::string("0"), std::to_string(a_cloneJob)}) {
        ::mkdir(path.c_str(), 0700);
        path += "/" + part;
    }
    ::mkdir(path.c_str(), 0700);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the code under test reads it.
    std::ofstream(path + "/CLONE_STATUS") << a_text;
}

} // namespace

TEST(ASMPermanentClone, CloneJobIdAndState)
{
    struct Case {
        const char* what;
        std::string path;
        long long field;
        const char* state;  // null: no file
        bool want;
    };
    // The job id is the fourth piece of the path between bars, and doubled bars count as one:
    // "/clone||a||b|321" still gives 321. Three pieces give no id, so the answer is false although
    // a state file for 321 exists. With an id, states 3, 4 and 5 count as success here and 2 does
    // not, while an absent file or an unreadable line also counts as success.
    const Case kCases[] = {
        {"fourth piece, state 5", "/clone|a|b|321", 0, "CLONE_STATE=5\n", true},
        {"doubled separators", "/clone||a||b|321", 0, "CLONE_STATE=4\n", true},
        {"state 2", "/clone|a|b|321", 0, "CLONE_STATE=2\n", false},
        {"no file", "/clone|a|b|321", 0, nullptr, true},
        {"unreadable line", "/clone|a|b|321", 0, "garbage\n", true},
        {"three pieces", "/clone|a|321", 0, "CLONE_STATE=5\n", false},
        {"field 28", "/clone", 321, "CLONE_STATE=3\n", true},
        {"field 28 zero", "/clone", 0, nullptr, false},
    };
    for (const Case& c : kCases) {
        AsmJobGround g;
        if (c.state)
            writeState(g.results, 321, c.state);
        CaptureLog log;
        EXPECT_EQ(KXSOASM::IsPermanentCloneSuccess(cloneRecord(c.path, c.field)), c.want) << c.what;
        if (c.want) {
            EXPECT_TRUE(log.contains("CLONE_STATUS file [" + g.results.path() + "/KX_JobResults/2/0/321/CLONE_STATUS]"))
                << c.what;
        }
    }
}

// Runs the same unmount for a clone that succeeded and for one that did not. The disks go through
// the host unmount in both, but the disk groups are dismounted only for the second.
TEST(ASMPermanentClone, UnmountLeavesTheGroupsMounted)
{
    for (const char* state : {"CLONE_STATE=5\n", "CLONE_STATE=2\n"}) {
        AsmJobGround g;
        writeState(g.results, 321, state);
        SMVolSnapInfo job = g.discovered();
        job.setSnapActionFlagsEx(0x800);
        SMMetaDataInfo clone;
        clone.setMetaDataType(38);
        // The fourth piece is 321, the same id the state file was written under. With another id
        // the file would not be found, and that counts as success.
        clone.setMetaData(cloneRecord("/clone//|a|b|321").serialize());
        job.addMetaData(clone, true);
        KXSnapOSUtilASM util;
        ASSERT_TRUE(util.unmountVolumes(job)) << job.getErrorString();
        Calls calls = operationCalls(g.library);
        // "CLONE_STATE=" has 12 characters, so index 12 is the state digit.
        const bool permanent = state[12] == '5';
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "host unmount /dev/asm/l1"), 1) << state;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "unmountASMDiskGroup 1 SNAP_LOG"), permanent ? 0 : 1)
            << state;
        EXPECT_EQ(mountStatus(job, 2), 79);
    }
}

// The clone record has only two pieces and so no clone job id. The folders made for the disks must
// still be named after the job being mounted.
TEST(ASMPermanentClone, TestCloneMountUsesTheJobsOwnFolders)
{
    AsmJobGround g;
    SMVolSnapInfo job = g.discovered();
    job.setSnapActionFlagsEx(0x800);
    SMMetaDataInfo clone;
    clone.setMetaDataType(38);
    clone.setMetaData(cloneRecord("/clone//|a").serialize());
    job.addMetaData(clone, true);
    // Absolute mount paths: the disk-group map makes the disks' folders.
    job.findVolume(4)->setMountPath("/mnt/snapdata");
    job.findVolume(2)->setMountPath("/mnt/snaplog");
    KXSnapOSUtilASM util;
    CaptureLog log;
    ASSERT_TRUE(util.mountVolumes(job)) << job.getErrorString();
    // Under the job's id, as the rebuild names them.
    EXPECT_TRUE(log.contains("will create directory:"));
    // The id stands at the end of the folder name, just before the colon in the log line, so "_0:"
    // would show a name built without the job's id 77.
    EXPECT_FALSE(log.contains("_0:"));
    EXPECT_TRUE(log.contains("_77:"));
}
