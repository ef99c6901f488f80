/*
 * Runs one operation over the snapshots of several engines, with a shared worker executing the
 * groups. getAllSnapEngineInstance builds a parent engine that owns one child per engine id; the
 * other methods find their plug-in functions through these children. Snapshots are filtered by
 * prepareAllArray, sorted by engine and control host, and given to runGrouped's worker request.
 * The public operations differ just in the GroupedOp row they pass to runGrouped. Addresses and
 * counts are checked for all groups before the first plug-in call, so a missing engine stops the
 * job while nothing has been changed by a plug-in.
 */
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "CRoLibrary.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "engine/HeldArrays.h"
#include "engine/KXEngCoHGroup.h"
#include "engine/KXEngineOpLock.h"
#include "engine/KXSerialOSUtil.h"
#include "engine/KXSnapEngineFlags.h"
#include "engine/KXSnapEngineThreadWorker.h"
#include "engine/SnapArrayBuilder.h"

KXSnapEngineThreadWorker* KXSnapEngine::m_engineThreadWorker = nullptr;

namespace {

const char* kSource = "KXSnapEngine";
const char* kGetAll = "KXSnapEngine::getAllSnapEngineInstance";
const char* kPrepareAllArray = "KXSnapEngine::prepareAllArray";
const char* kPrepareVector = "KXSnapEngine::prepareKXSOSnapInfoVector";


} // namespace

// What the grouped operations differ in.
struct KXSnapEngine::GroupedOp {
    const char* name;       // log label
    const char* signature;  // code locations
    KXSOEntry entry;
    // Empty for operations that run without the engine-operation lock; map, unmap and revert name
    // one.
    std::optional<KXEngineOp> lock;
    bool snapPhase;         // record dumps and replication steps of the snap phase
    bool mapDump;           // "After KXSnapEngine::mapSnaps"
};

namespace {

using GroupedOp = KXSnapEngine::GroupedOp;

// The rows are filled by position, so a new field in GroupedOp must be added at the same place in
// each row. The two closing booleans are snapPhase and mapDump.
const GroupedOp kPrepareAllDevices{"KXSnapEngine::prepareAllDevices",
                                   "CRoError KXSnapEngine::prepareAllDevices(SMVolSnapInfo&)",
                                   KXSOEntry::PrepareDevices, std::nullopt, false, false};
const GroupedOp kSnapAllDevices{"KXSnapEngine::snapAllDevices", "CRoError KXSnapEngine::snapAllDevices(SMVolSnapInfo&)",
                                KXSOEntry::SnapDevices, std::nullopt, true, false};
const GroupedOp kMapAllSnaps{"KXSnapEngine::mapAllSnaps", "CRoError KXSnapEngine::mapAllSnaps(SMVolSnapInfo&)",
                             KXSOEntry::MapSnaps, KXEngineOp::MapAll, false, true};
const GroupedOp kUnmapAllSnaps{"KXSnapEngine::unmapAllSnaps", "CRoError KXSnapEngine::unmapAllSnaps(SMVolSnapInfo&)",
                               KXSOEntry::UnmapSnaps, KXEngineOp::UnmapAll, false, false};
const GroupedOp kDeleteAllSnaps{"KXSnapEngine::deleteAllSnaps", "CRoError KXSnapEngine::deleteAllSnaps(SMVolSnapInfo&)",
                                KXSOEntry::DeleteSnaps, std::nullopt, false, false};
const GroupedOp kRevertAllSnaps{"KXSnapEngine::revertAllSnaps", "CRoError KXSnapEngine::revertAllSnaps(SMVolSnapInfo&)",
                                KXSOEntry::RevertSnaps, KXEngineOp::RevertAll, false, false};
const GroupedOp kReconcileAllSnaps{"KXSnapEngine::reconcileAllSnaps",
                                   "CRoError KXSnapEngine::reconcileAllSnaps(SMVolSnapInfo&)",
                                   KXSOEntry::ReconcileSnaps, std::nullopt, false, false};

} // namespace

// The caller owns the returned parent, and deleting it deletes the children too. Null is returned
// if a child cannot be made or if a snapshot names an engine that is not in the job's engine list.
KXSnapEngine* KXSnapEngine::getAllSnapEngineInstance(int a_jobId, const SMVolSnapInfo& a_job, EvEvent a_event,
                                                     CRoError* a_error)
{
    // Held by a unique_ptr so that the early returns below also free the children loaded so far,
    // through the parent's destructor.
    std::unique_ptr<KXSnapEngine> parent(new KXSnapEngine(a_event));
    EvDebug log(a_event);
    std::set<int> ids;
    for (auto it = a_job.snapListBegin(); it != a_job.snapListEnd(); ++it) {
        int original = it->getOriginalSnapEngineId();
        // Which id counts depends on the flag: with it set, original 46 and engine 52 load engine
        // 46; if the original is 0, or the flag is clear, 52 is loaded. The set folds snapshots of
        // the same engine into one load.
        if ((it->getSnapFlags() & kSnapFlagLoadOriginalEngine) && original >= 1) {
            log.DebugLvl(kGetAll, 2, a_jobId, "Loading Original Engine ID from Snap List [%d]", original);
            ids.insert(original);
        } else {
            log.DebugLvl(kGetAll, 2, a_jobId, "Loading Engine ID from  Snap List [%d]", it->getSnapShotEngineId());
            ids.insert(it->getSnapShotEngineId());
        }
    }
    for (auto it = a_job.snapEngineListBegin(); it != a_job.snapEngineListEnd(); ++it) {
        int id = it->getSnapShotEngineId();
        // Engines that no snapshot needs are not loaded. A second list entry with the same id is
        // passed over here as well, since the id is erased once its child is loaded.
        if (!ids.count(id))
            continue;
        if (!parent->m_childEngines.count(id)) {
            KXSnapEngine* child = getInstance(a_jobId, *it, a_event, a_error);
            if (!child) {
                log.DebugLvl(kGetAll, -1, a_jobId, "Failed to get Engine Instance for EngineId [%d].", id);
                return nullptr;
            }
            parent->m_childEngines[id] = child;
            // The parent borrows the library of the first child that it loads; the pointer is
            // shared, not copied deeply or owned.
            if (!parent->getlibrary())
                parent->setlibrary(child->getlibrary());
            log.DebugLvl(kGetAll, 2, a_jobId, "Loaded Engine instance for engine ID [%d]", id);
        }
        ids.erase(id);
    }
    // What is left are ids that snapshots use but the engine list lacks. Each is logged, while the
    // error returned names just the smallest, the first in the ordered set.
    if (!ids.empty()) {
        for (int id : ids)
            log.DebugLvl(kGetAll, -1, a_jobId, "Invalid EngineId [%d] : no entry in engine list for this engine Id.", id);
        // The caller reports this error: it must not say success.
        if (a_error)
            *a_error = FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kGetAll, __LINE__), 60406,
                                            "Invalid EngineId [%d] : no entry in engine list for this engine Id.",
                                            *ids.begin());
        return nullptr;
    }
    return parent.release();
}

// Differs from prepareArray in three ways: snapshots of all engines are taken, replica exclusion
// is decided per engine, and the job's action flags are neither read nor changed. The caller owns
// the array and its elements.
KXSO::SnapInfo** KXSnapEngine::prepareAllArray(SMVolSnapInfo& a_job, int& a_count)
{
    const SMVolSnapInfo& job = a_job;
    SnapArrayBuilder builder(a_job, m_oEvent, kPrepareAllArray);

    bool metroType4 = false;
    // One type-4 metro member settles the question, so the scan stops there.
    for (auto it = job.snapListBegin(); it != job.snapListEnd() && !metroType4; ++it)
        metroType4 = isMetroMember(*it) && it->getConnectionType() == kConnectionType4;

    EvDebug log(m_oEvent);
    // Holds the answer by engine id, so that each snapshot can be judged by its own engine. If the
    // list repeats an id, emplace keeps the first answer.
    std::map<int, bool> excludeReplicas;
    for (auto it = job.snapEngineListBegin(); it != job.snapEngineListEnd(); ++it) {
        bool exclude = excludesReplicas(*it);
        excludeReplicas.emplace(it->getSnapShotEngineId(), exclude);
        log.DebugLvl(kPrepareAllArray, 1, m_oEvent.getJobId(), " bExcludeReplicaSnaps = [%d] for engine Id [%d]",
                     exclude ? 1 : 0, it->getSnapShotEngineId());
    }

    int op = job.getSnapOpType();
    bool metroEngineOp = metroType4 && op == SM_OP_EXECUTE;
    bool secondaryLinked = metroEngineOp && metroSecondaryLinked(job);
    // The first snapshot alone tells whether this is a metro job; numOfSnap guards against an
    // empty list. A true return skips the filters below.
    if (builder.addAllOfMetroJob(job.numOfSnap() > 0 && isMetroMember(*job.snapListBegin())))
        return builder.release(a_count);

    std::string reserve = op == SM_OP_PREPARE ? job.getReserveFieldStr() : std::string();
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it) {
        const SMSnapInfo& snap = *it;
        int id = snap.getSMSnapId();
        if (skipForBackendArray(snap, op, reserve))
            continue;
        if (snap.getUnmapMode() == kUnmapModeRetain) {
            builder.skip("Skipping primary SnapId [%d] as Unmap Mode - RETAIN - is set", id);
            continue;
        }
        auto exclude = excludeReplicas.find(snap.getSnapShotEngineId());
        // An engine that is not in the list excludes nothing. Otherwise create keeps the primaries
        // and post-create the replicas, so a snapshot is handled in one of the two phases.
        if (exclude != excludeReplicas.end() && exclude->second) {
            if (op == SM_OP_CREATE && isReplica(snap)) {
                builder.skip("Skipping replica SnapId [%d]", id);
                continue;
            }
            if (op == SM_OP_POSTCREATE && !isReplica(snap)) {
                builder.skip("Skipping primary SnapId [%d]", id);
                continue;
            }
        }
        if (metroEngineOp && builder.skipForMetroEngineOp(snap, secondaryLinked))
            continue;
        // Without type-4 members the metro pair is split in the same way: create drops the
        // secondary, post-create the primary. With a type-4 member anywhere in the job, both sides
        // stay in.
        if (!metroType4) {
            if (op == SM_OP_CREATE && isMetroMember(snap) && !isMetroPrimary(snap)) {
                builder.skip("Skipping metro secondary SnapId [%d]", id);
                continue;
            }
            if (op == SM_OP_POSTCREATE && isMetroPrimary(snap)) {
                builder.skip("Skipping metro primary SnapId [%d]", id);
                continue;
            }
        }
        builder.add(snap);
    }
    return builder.release(a_count);
}

// Sorts the selected snapshots into groups and moves their ownership from the array to the groups.
// The caller must free the groups, with releaseAllArray or a HeldGroups. No selected snapshot
// means that a_groups is left as it was.
void KXSnapEngine::prepareKXSOSnapInfoVector(SMVolSnapInfo& a_job, KXEngCoHGroupMap& a_groups)
{
    EvDebug log(m_oEvent);
    long long jobId = m_oEvent.getJobId();
    int count = 0;
    KXSO::SnapInfo** array = prepareAllArray(a_job, count);
    for (int i = 0; i < count; ++i) {
        KXSO::SnapInfo* snap = array[i];
        int engineId = snap->getEngineId();
        int controlHostId = snap->getArrayNumber();
        std::string lun;
        snap->getSCSILun(lun);
        // The underscore keeps the two numbers apart: engine 4 with host 57 gives "4_57" and
        // engine 45 with host 7 gives "45_7", where plain joining would give "457" for both.
        std::string key = std::to_string(engineId) + "_" + std::to_string(controlHostId);
        auto found = a_groups.find(key);
        if (found != a_groups.end()) {
            found->second->addInKXSOSnapInfoArray(snap);
            log.DebugLvl(kPrepareVector, 1, jobId, "LunId [%s] is added to existing group.engineId [%d], controlHostId [%d] ",
                         lun.c_str(), engineId, controlHostId);
        } else {
            // The map holds raw pointers, so a group lives until releaseAllArray deletes it.
            auto* group = new KXEngCoHGroup(engineId, controlHostId);
            group->addInKXSOSnapInfoArray(snap);
            a_groups[key] = group;
            log.DebugLvl(kPrepareVector, 1, jobId,
                         "new Group Created for engineId [%d] and controlHostId [%d].Added lunId [%s] to this group",
                         engineId, controlHostId, lun.c_str());
        }
        array[i] = nullptr;  // the group owns it now
    }
    // Frees just the pointer table, since its elements have moved to the groups; releaseArray
    // would be the wrong call here.
    delete[] array;
}

// The keys stay in the map with null pointers, so a second release does nothing harmful. For the
// same reason the map is not empty afterwards, and its entries must not be used any more.
void KXSnapEngine::releaseAllArray(KXEngCoHGroupMap& a_groups)
{
    for (auto& entry : a_groups) {
        delete entry.second;
        entry.second = nullptr;
    }
}

bool KXSnapEngine::isPartialSnapRequest(int a_appType) { return a_appType == 13; }

// One worker serves the whole process and is made on first use. call_once makes sure that threads
// arriving together create a single worker and that they see the pointer set.
KXSnapEngineThreadWorker* KXSnapEngine::engineThreadWorker()
{
    static std::once_flag once;
    std::call_once(once, [] { m_engineThreadWorker = new KXSnapEngineThreadWorker(1200, 10, 25, 1); });
    return m_engineThreadWorker;
}

// Tests the function on each child before any snapshot array is built. The address itself is
// dropped: the child keeps it in its slot, where assignGroupEntryPoints finds it again. On failure
// the status is set here, so callers just return the error.
CRoError KXSnapEngine::resolveChildEntryPoints(SMVolSnapInfo& a_job, KXSOEntry a_entry, const char* a_label,
                                               const char* a_signature)
{
    for (auto& child : m_childEngines) {
        void* address = nullptr;
        CRoError lookup = child.second->getEntryPoint(a_entry, address, a_label);
        if (lookup.IsError()) {
            a_job.setStatus(FXErrorUtil::GetMM(lookup));
            return lookup.Push(FXCodeLocation(kSource, a_signature, __LINE__));
        }
    }
    return CRoError::Success();
}

// Gives each group the function of its own engine's plug-in. It stops at the first group with no
// loaded engine, too many snapshots or no function, and leaves the job's status to the caller.
CRoError KXSnapEngine::assignGroupEntryPoints(KXEngCoHGroupMap& a_groups, KXSOEntry a_entry, const char* a_label,
                                              const char* a_signature)
{
    for (auto& entry : a_groups) {
        KXEngCoHGroup* group = entry.second;
        auto child = m_childEngines.find(group->getEngineId());
        if (child == m_childEngines.end())
            return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_signature, __LINE__), 60424,
                                        "No engine loaded for engine id [%d] of group [%s]", group->getEngineId(),
                                        entry.first.c_str());
        // The group's size is checked here because it is narrowed to a short for the plug-in; the
        // lookup is made just when it fits.
        CRoError error = checkArrayCount(static_cast<int>(group->getKXSOSnapInfoArray().size()), a_signature);
        void* address = nullptr;
        if (!error.IsError())
            error = child->second->getEntryPoint(a_entry, address, a_label);
        if (error.IsError())
            return error;
        group->setOperationKXSOFunPointer(address);
    }
    return CRoError::Success();
}

// Common body of the grouped operations: resolve functions, build groups, check them, take the
// lock if the row names one, run the worker, then record the outcome in the job. Errors before the
// lock leave without any plug-in call.
CRoError KXSnapEngine::runGrouped(SMVolSnapInfo& a_job, const GroupedOp& a_op)
{
    FXCodeLocation where(kSource, a_op.signature, __LINE__);
    CRoError error = CRoError::Success();
    if (a_op.snapPhase)
        a_job.dump("KXSnapEngine::snapDevices - before prepareArray");

    CRoError lookup = resolveChildEntryPoints(a_job, a_op.entry, a_op.name, a_op.signature);
    if (lookup.IsError())
        return lookup;

    KXEngCoHGroupMap groups;
    // Frees the groups on the early returns below. The normal path releases them sooner, which
    // leaves null pointers for this holder.
    HeldGroups release(groups);
    prepareKXSOSnapInfoVector(a_job, groups);
    // Nothing to do counts as success, and the job's status is left alone.
    if (groups.empty())
        return CRoError::Success();
    if (a_op.snapPhase)
        a_job.dump("KXSnapEngine::snapDevices - after prepareArray");

    int opType = a_job.getSnapOpType();
    // Just types 1 to 7 can be run by the worker; 9, for example, ends in error 60500. The check
    // comes before the lock and the request, and an error here also skips the address assignment.
    if (opType < 1 || opType > 7)
        error = FXErrorUtil::ErrorMM(where, 60500, "Operation type [%d] cannot be run by engine groups", opType);
    if (!error.IsError())
        error = assignGroupEntryPoints(groups, a_op.entry, a_op.name, a_op.signature);
    if (error.IsError()) {
        EvDebug log(m_oEvent);
        log.DebugLvl(a_op.name, -1, m_oEvent.getJobId(), "%s", error.AsString(eErrorOutputMessage).c_str());
        a_job.setStatus(FXErrorUtil::GetMM(error));
        return error.Push(where);
    }

    KXSnapEngineThreadWorker* worker = engineThreadWorker();
    // Lives outside the if block because the lock has to span the worker run; it stays empty for
    // rows without a lock.
    std::optional<KXEngineOpLock> lock;
    if (a_op.lock) {
        lock.emplace(*this, *a_op.lock, m_oEvent.getJobId());
        // If the lock cannot be had, the job gets that error as its status and no group is
        // started.
        error = lock->lockForOperation();
        if (error.IsError()) {
            a_job.setStatus(FXErrorUtil::GetMM(error));
            return error.Push(where);
        }
    }

    // A local object is enough, as the request that points to it is used up by performOperation.
    // It is needed here because groups may call back at the same time from several threads.
    KXSerialOSUtil osUtil(getOSUtilObject(a_job));
    // Starts as failure, so that a run which stores no result is not recorded as a successful
    // snapshot.
    KXSO::ResultCode result = KXSO::RESULT_FAILURE;
    auto* request = new KXSnapEngineOperationrequest;
    // The request carries pointers to the locals groups, osUtil and result. They must stay in
    // place until performOperation returns, and the result is read right after that.
    request->setEngCoHGroup(&groups);
    // No object to share: the plug-ins get none, as a single call would.
    request->setKXOSUtillObject(osUtil.inner() ? &osUtil : nullptr);
    request->setSnapOpType(opType);
    request->setIsPartialSnapRequest(isPartialSnapRequest(a_job.getAppTypeId()));
    request->setKXSnapEngineThreadWorker(worker);
    request->setResultCode(&result);
    worker->performOperation(request);
    if (a_op.snapPhase)
        a_job.dump("KXSnapEngine::snapDevices - after kxso_snapDevices");

    error = mapEngineResult(result, a_op.signature, __LINE__);
    if (a_op.snapPhase)
        a_job.dump("KXSnapEngine::snapDevices - after kxso_snapDevices");
    // The plug-in work is over, so waiting operations can go on while this one frees its groups
    // and updates the job.
    if (lock)
        lock->unlock();
    // The steps after this work on the job record, so the plug-in's view of the snapshots is no
    // longer needed.
    releaseAllArray(groups);
    if (a_op.snapPhase) {
        // RESULT_SUCCESS gives status 5 and any other result gives -1. Both replication steps run
        // after a failed snapshot too, so the replicas show the failure.
        updateReplicaStatus(a_job, static_cast<KXSO::SnapStatus>(result == KXSO::RESULT_SUCCESS ? 5 : -1));
        copyReplicationMetadata(a_job);
    }
    // Written after the replication steps and on success as well; the map dump below therefore
    // shows the final status.
    a_job.setStatus(FXErrorUtil::GetMM(error));
    if (a_op.mapDump)
        a_job.dump("After KXSnapEngine::mapSnaps");
    return error.IsError() ? error.Push(where) : error;
}

// A new grouped operation needs a GroupedOp row and one such forwarding method; the order of steps
// stays in runGrouped.
CRoError KXSnapEngine::prepareAllDevices(SMVolSnapInfo& a_job) { return runGrouped(a_job, kPrepareAllDevices); }
CRoError KXSnapEngine::snapAllDevices(SMVolSnapInfo& a_job) { return runGrouped(a_job, kSnapAllDevices); }
CRoError KXSnapEngine::mapAllSnaps(SMVolSnapInfo& a_job) { return runGrouped(a_job, kMapAllSnaps); }
CRoError KXSnapEngine::unmapAllSnaps(SMVolSnapInfo& a_job) { return runGrouped(a_job, kUnmapAllSnaps); }
CRoError KXSnapEngine::deleteAllSnaps(SMVolSnapInfo& a_job) { return runGrouped(a_job, kDeleteAllSnaps); }
CRoError KXSnapEngine::revertAllSnaps(SMVolSnapInfo& a_job) { return runGrouped(a_job, kRevertAllSnaps); }
CRoError KXSnapEngine::reconcileAllSnaps(SMVolSnapInfo& a_job) { return runGrouped(a_job, kReconcileAllSnaps); }
