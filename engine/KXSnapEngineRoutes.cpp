/*
 * Hands an operation to child engines instead of this engine's own library, for VPLEX and
 * SCSI-server jobs. runVplexOperation splits the job into groups and calls a child for each, while
 * runSCSIServerOperation calls one child for the whole job. Both load the child by engine id,
 * build an array, get the entry point through routeEntryPoint, call it and map the result. The job
 * record and the OS utility object passed along are the parent's; the child contributes its
 * library.
 */
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "engine/HeldArrays.h"
#include "engine/KXSnapEngineFlags.h"

namespace {

const char* kSource = "KXSnapEngine";
const char* kVplexSig = "CRoError KXSnapEngine::runVplexOperation(SMVolSnapInfo&, SnapShotOpType)";
const char* kSCSISig = "CRoError KXSnapEngine::runSCSIServerOperation(SMVolSnapInfo&, SnapShotOpType)";

// The child entry point of a route's operation; false for any other.
bool routeEntry(SnapShotOpType a_op, KXSOEntry& a_entry)
{
    // Covers both routes together; each caller first narrows the list to its own operations,
    // delete and prepare for VPLEX, and mount, unmount and execute for SCSI-server.
    switch (a_op) {
    case SM_OP_DELETE: a_entry = KXSOEntry::DeleteSnaps; return true;
    case SM_OP_MOUNT: a_entry = KXSOEntry::MapSnaps; return true;
    case SM_OP_UNMOUNT: a_entry = KXSOEntry::UnmapSnaps; return true;
    case SM_OP_PREPARE: a_entry = KXSOEntry::PrepareDevices; return true;
    case SM_OP_EXECUTE: a_entry = KXSOEntry::ExecSnapEngineOp; return true;
    default: return false;
    }
}

// One group's array from its snapshot ids in job-list order, leaving the
// retained ones out. Sized for the group, not the job: a job of many groups
// must not cost a job-sized array per group.
KXSO::SnapInfo** vplexArray(SMVolSnapInfo& a_job, EvEvent& a_event, const std::vector<int>& a_snapIds, int& a_count)
{
    const SMVolSnapInfo& job = a_job;
    EvDebug log(a_event);
    int override = checkForKXSOSnapInfoVersionOverride(a_job.getJobId(), a_event);
    // The trailing parentheses set all slots to null. With five ids, two of them retained, six
    // slots are made, three are filled and three stay null.
    KXSO::SnapInfo** array = new KXSO::SnapInfo*[a_snapIds.size() + 1]();  // ends with a null
    a_count = 0;
    for (int id : a_snapIds) {
        const SMSnapInfo* snap = job.findSnap(id);
        // A retained snapshot is not counted, so a_count can be 0 for a group that has ids;
        // runVplexOperation then passes over the group.
        if (snap && snap->getUnmapMode() == kUnmapModeRetain) {
            log.DebugLvl("prepareArrayVplex", 1, a_event.getJobId(), "Skipping SnapId [%d] as Mode - RETAIN - is set",
                         id);
            continue;
        }
        array[a_count++] = createKXSOSnapInfoFactory(a_job, id, a_event, override);
    }
    return array;
}

} // namespace

// The caller owns the engine returned. On null, a_error is set: 60500 when no record is found for
// the id, 60406 when the record exists but no engine could be made from it.
KXSnapEngine* KXSnapEngine::loadRouteChild(SMVolSnapInfo& a_job, int a_engineId, CRoError& a_error,
                                           const char* a_signature)
{
    EvDebug log(m_oEvent);
    long long jobId = m_oEvent.getJobId();
    SMSnapShotEngineInfo record;
    if (!getSnapEngineInfoById(a_job, a_engineId, record)) {
        a_error = FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_signature, __LINE__), 60500);
        return nullptr;
    }
    log.DebugLvl(a_signature, 4, jobId, "Loaded Engine ID [%d]", a_engineId);
    CRoError holder;
    KXSnapEngine* child = getInstance(a_job.getJobId(), record, m_oEvent, &holder);
    if (!child) {
        log.DebugLvl(a_signature, -1, jobId, "Failed to get Engine Instance for EngineId [%d].", a_engineId);
        a_error = FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_signature, __LINE__), 60406);
    }
    return child;
}

CRoError KXSnapEngine::routeEntryPoint(SMVolSnapInfo& a_job, KXSnapEngine& a_child, KXSOEntry a_entry, int a_count,
                                       const char* a_label, const char* a_signature, void*& a_address)
{
    a_child.entrySlot(a_entry) = nullptr;  // looked up afresh for every call
    CRoError error = a_child.getEntryPoint(a_entry, a_address, a_label);
    if (!error.IsError())
        error = checkArrayCount(a_count, a_signature);
    // Stored here as well as returned, because both routes give up on the call at once when they
    // get this error.
    if (error.IsError())
        a_job.setStatus(FXErrorUtil::GetMM(error));
    return error;
}

KXSO::SnapInfo** KXSnapEngine::prepareArrayVplex(SMVolSnapInfo& a_job, int& a_count, const std::set<int>& a_snapIds)
{
    const SMVolSnapInfo& job = a_job;
    std::vector<int> ids;
    // Walks the job and not the set, so the array keeps the job's order: a list of 7, 3, 5 with
    // the set {3, 7} gives 7, 3.
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        if (a_snapIds.count(it->getSMSnapId()))
            ids.push_back(it->getSMSnapId());
    return vplexArray(a_job, m_oEvent, ids, a_count);
}

CRoError KXSnapEngine::runVplexOperation(SMVolSnapInfo& a_job, SnapShotOpType a_op)
{
    FXCodeLocation where(kSource, kVplexSig, __LINE__);
    const SMVolSnapInfo& job = a_job;
    if (job.numOfSnap() == 0)
        return FXErrorUtil::ErrorMM(where, 60500, "No snapshot in the job for the VPLEX route");

    // Each group's snapshot ids in job-list order, gathered in one walk.
    std::map<std::string, std::vector<int>> groups;
    // Keeps its value from one snapshot to the next: a snapshot without the metro-member flag
    // joins the group of the last flagged one before it, and those ahead of any flagged one gather
    // under this first key.
    std::string key = "DUMMYKEY";
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it) {
        if (it->getSnapFlagsEx() & kSnapFlagMetroMember) {
            // A delete with control host id 12 gives the key 12_0 for a snapshot flagged as metro
            // primary and 12_1 for one that is not. A prepare uses the backend array's name in
            // place of the id.
            std::string array = a_op == SM_OP_PREPARE ? it->getBackendArrayName() : std::to_string(it->getControlHostId());
            key = array + "_" + ((it->getSnapFlagsEx() & kSnapFlagMetroPrimary) ? "0" : "1");
        }
        groups[key].push_back(it->getSMSnapId());
    }

    std::map<int, std::unique_ptr<KXSnapEngine>> children;  // loaded once per call
    KXSOEntry entry = KXSOEntry::DeleteSnaps;
    bool known = (a_op == SM_OP_DELETE || a_op == SM_OP_PREPARE) && routeEntry(a_op, entry);
    CRoError error = CRoError::Success();
    // The map is walked in key order, so for the same array or host the _0 group is handled before
    // the _1 group.
    for (auto& group : groups) {
        int count = 0;
        KXSO::SnapInfo** array = vplexArray(a_job, m_oEvent, group.second, count);
        HeldSnapArray held(array, count);
        if (count == 0)  // every snapshot of the group is retained
            continue;
        // The first entry's engine id stands for the whole group. Groups that share an id, such as
        // 12_0 and 12_1 may, also share one child.
        int engineId = array[0]->getEngineId();
        auto found = children.find(engineId);
        if (found == children.end()) {
            KXSnapEngine* child = loadRouteChild(a_job, engineId, error, kVplexSig);
            if (!child)
                break;
            found = children.emplace(engineId, std::unique_ptr<KXSnapEngine>(child)).first;
        }
        KXSnapEngine& child = *found->second;

        // An operation this route does not know is never sent to the child; the result then stays
        // at 1 instead of the 0 that stands for success.
        int result = 1;
        if (known) {
            void* address = nullptr;
            error = routeEntryPoint(a_job, child, entry, count, "KXSnapEngine::runVplexOperation", kVplexSig, address);
            if (error.IsError())
                break;
            result = callArrayEntry(entry, address, array, count, getOSUtilObject(a_job), nullptr, 0, nullptr);
        }
        error = mapEngineResult(result, kVplexSig, __LINE__);
        a_job.setStatus(FXErrorUtil::GetMM(error));
        held.reset();
        // A failed prepare stops the remaining groups, while a delete goes on to the next group
        // after a failure.
        if (a_op == SM_OP_PREPARE && result != 0)
            break;
    }
    return error;
}

CRoError KXSnapEngine::runSCSIServerOperation(SMVolSnapInfo& a_job, SnapShotOpType a_op)
{
    FXCodeLocation where(kSource, kSCSISig, __LINE__);
    const SMVolSnapInfo& job = a_job;
    if (job.numOfVolume() == 0)
        return FXErrorUtil::ErrorMM(where, 60500, "No volume in the job for the SCSI-server route");
    // The first volume speaks for the whole job. Without the flag the route does nothing and
    // reports success, so a map in runLockedPhase simply goes on to its own library.
    if ((job.volumeListBegin()->getVolumeFlags() & kVolumeFlagSCSIServer) == 0)
        return CRoError::Success();
    if (job.numOfSnap() == 0)
        return FXErrorUtil::ErrorMM(where, 60500, "No snapshot in the job for the SCSI-server route");

    CRoError error = CRoError::Success();
    // The first snapshot's engine id picks the one child that gets the whole array. On failure
    // loadRouteChild has already filled in error.
    std::unique_ptr<KXSnapEngine> child(loadRouteChild(a_job, job.snapListBegin()->getSnapShotEngineId(), error, kSCSISig));
    if (!child)
        return error;

    int count = 0;
    KXSO::SnapInfo** array = prepareArray(a_job, count);
    HeldSnapArray held(array, count);
    if (count == 0)
        return CRoError::Success();
    KXSOEntry entry = KXSOEntry::MapSnaps;
    int result = 1;
    // The operation is tested before routeEntry is called, so a delete or a prepare leaves result
    // at 1 and does not reach the child.
    if ((a_op == SM_OP_MOUNT || a_op == SM_OP_UNMOUNT || a_op == SM_OP_EXECUTE) && routeEntry(a_op, entry)) {
        void* address = nullptr;
        error = routeEntryPoint(a_job, *child, entry, count, "KXSnapEngine::runSCSIServerOperation", kSCSISig, address);
        if (error.IsError())
            return error;
        result = callArrayEntry(entry, address, array, count, getOSUtilObject(a_job), nullptr, 0, nullptr);
    }
    // Returned without being stored in the job status; after an execute, runPhase stores it.
    error = mapEngineResult(result, kSCSISig, __LINE__);
    held.reset();
    return error;
}
