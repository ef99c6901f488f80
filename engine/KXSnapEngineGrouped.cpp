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
#include "engine/KXEngCoHGroup.h"
#include "engine/KXEngineOpLock.h"
#include "engine/KXSerialOSUtil.h"
#include "engine/KXSnapEngineFlags.h"
#include "engine/KXSnapEngineThreadWorker.h"

KXSnapEngineThreadWorker* KXSnapEngine::m_engineThreadWorker = nullptr;

namespace {

const char* kSource = "KXSnapEngine";
const char* kGetAll = "KXSnapEngine::getAllSnapEngineInstance";
const char* kPrepareAllArray = "KXSnapEngine::prepareAllArray";
const char* kPrepareVector = "KXSnapEngine::prepareKXSOSnapInfoVector";

bool isReplica(const SMSnapInfo& a_snap) { return (a_snap.getSnapFlags() & kSnapFlagReplica) != 0; }
bool isMetroMember(const SMSnapInfo& a_snap) { return (a_snap.getSnapFlagsEx() & kSnapFlagMetroMember) != 0; }
bool isMetroPrimary(const SMSnapInfo& a_snap) { return (a_snap.getSnapFlagsEx() & kSnapFlagMetroPrimary) != 0; }

} // namespace

// What the grouped operations differ in.
struct KXSnapEngine::GroupedOp {
    const char* name;       // log label
    const char* signature;  // code locations
    KXSOEntry entry;
    std::optional<KXEngineOp> lock;
    bool snapPhase;         // record dumps and replication steps of the snap phase
    bool mapDump;           // "After KXSnapEngine::mapSnaps"
};

namespace {

using GroupedOp = KXSnapEngine::GroupedOp;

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

// Frees the groups on every way out.
class GroupsRelease {
public:
    explicit GroupsRelease(KXEngCoHGroupMap& a_groups) : m_groups(a_groups) {}
    ~GroupsRelease() { KXSnapEngine::releaseAllArray(m_groups); }
    GroupsRelease(const GroupsRelease&) = delete;
    GroupsRelease& operator=(const GroupsRelease&) = delete;

private:
    KXEngCoHGroupMap& m_groups;
};

} // namespace

KXSnapEngine* KXSnapEngine::getAllSnapEngineInstance(int a_jobId, const SMVolSnapInfo& a_job, EvEvent a_event,
                                                     CRoError* a_error)
{
    std::unique_ptr<KXSnapEngine> parent(new KXSnapEngine(a_event));
    EvDebug log(a_event);
    std::set<int> ids;
    for (auto it = a_job.snapListBegin(); it != a_job.snapListEnd(); ++it) {
        int original = it->getOriginalSnapEngineId();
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
        if (!ids.count(id))
            continue;
        if (!parent->m_childEngines.count(id)) {
            KXSnapEngine* child = getInstance(a_jobId, *it, a_event, a_error);
            if (!child) {
                log.DebugLvl(kGetAll, -1, a_jobId, "Failed to get Engine Instance for EngineId [%d].", id);
                return nullptr;
            }
            parent->m_childEngines[id] = child;
            if (!parent->getlibrary())
                parent->setlibrary(child->getlibrary());
            log.DebugLvl(kGetAll, 2, a_jobId, "Loaded Engine instance for engine ID [%d]", id);
        }
        ids.erase(id);
    }
    if (!ids.empty()) {
        for (int id : ids)
            log.DebugLvl(kGetAll, -1, a_jobId, "Invalid EngineId [%d] : no entry in engine list for this engine Id.", id);
        return nullptr;
    }
    return parent.release();
}

KXSO::SnapInfo** KXSnapEngine::prepareAllArray(SMVolSnapInfo& a_job, int& a_count)
{
    const SMVolSnapInfo& job = a_job;
    EvDebug log(m_oEvent);
    long long jobId = m_oEvent.getJobId();
    int override = checkForKXSOSnapInfoVersionOverride(a_job.getJobId(), m_oEvent);

    bool metroType4 = false;
    for (auto it = job.snapListBegin(); it != job.snapListEnd() && !metroType4; ++it)
        metroType4 = isMetroMember(*it) && it->getConnectionType() == kConnectionType4;

    std::map<int, bool> excludeReplicas;
    for (auto it = job.snapEngineListBegin(); it != job.snapEngineListEnd(); ++it) {
        bool exclude = excludesReplicas(*it);
        excludeReplicas.emplace(it->getSnapShotEngineId(), exclude);
        log.DebugLvl(kPrepareAllArray, 1, jobId, " bExcludeReplicaSnaps = [%d] for engine Id [%d]", exclude ? 1 : 0,
                     it->getSnapShotEngineId());
    }

    int op = job.getSnapOpType();
    bool secondaryLinked = metroType4 && op == SM_OP_EXECUTE && metroSecondaryLinked(job);
    int slots = job.numOfSnap();
    KXSO::SnapInfo** array = new KXSO::SnapInfo*[slots > 0 ? slots : 1]();
    a_count = 0;
    if (slots == 0)
        return array;

    const SMSnapInfo& first = *job.snapListBegin();
    int firstEngine = first.getSnapShotEngineId();
    if ((firstEngine == 63 || firstEngine == 42 || firstEngine == 43) && isMetroMember(first) &&
        first.getOriginalSnapEngineId() == 0) {
        for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it) {
            log.DebugLvl(kPrepareAllArray, 1, jobId, "Adding %s SnapId [%d]",
                         isMetroPrimary(*it) ? "metro primary" : "metro secondary", it->getSMSnapId());
            array[a_count++] = createKXSOSnapInfoFactory(a_job, it->getSMSnapId(), m_oEvent, override);
        }
        return array;
    }

    int lastLinkFive = -1;
    std::string reserve = op == SM_OP_PREPARE ? job.getReserveFieldStr() : std::string();
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it) {
        const SMSnapInfo& snap = *it;
        int id = snap.getSMSnapId();
        int original = snap.getOriginalSnapEngineId();
        if (op == SM_OP_PREPARE && (original == kEngineVplex46 || original == kEngineVplex45) &&
            snap.getBackendArrayName() != reserve)
            continue;
        if (snap.getUnmapMode() == kUnmapModeRetain) {
            log.DebugLvl(kPrepareAllArray, 1, jobId, "Skipping primary SnapId [%d] as Unmap Mode - RETAIN - is set",
                         id);
            continue;
        }
        auto exclude = excludeReplicas.find(snap.getSnapShotEngineId());
        if (exclude != excludeReplicas.end() && exclude->second) {
            if (op == SM_OP_CREATE && isReplica(snap)) {
                log.DebugLvl(kPrepareAllArray, 1, jobId, "Skipping replica SnapId [%d]", id);
                continue;
            }
            if (op == SM_OP_POSTCREATE && !isReplica(snap)) {
                log.DebugLvl(kPrepareAllArray, 1, jobId, "Skipping primary SnapId [%d]", id);
                continue;
            }
        }
        if (metroType4 && op == SM_OP_EXECUTE) {
            if (secondaryLinked && isMetroPrimary(snap)) {
                log.DebugLvl(kPrepareAllArray, 1, jobId, "Skipping primary SnapId [%d]", id);
                continue;
            }
            if (!secondaryLinked && !isMetroPrimary(snap)) {
                bool engine52 = snap.getSnapShotEngineId() == 52;
                if (engine52 && lastLinkFive < 0)
                    lastLinkFive = lastMetroLinkIsFive(job) ? 1 : 0;
                if (engine52 && lastLinkFive == 1) {
                    log.DebugLvl(kPrepareAllArray, 1, jobId, "Not skipping SnapId [%d]", id);
                } else {
                    log.DebugLvl(kPrepareAllArray, 1, jobId, "Skipping primary SnapId [%d]", id);
                    continue;
                }
            }
        }
        if (!metroType4) {
            if (op == SM_OP_CREATE && isMetroMember(snap) && !isMetroPrimary(snap)) {
                log.DebugLvl(kPrepareAllArray, 1, jobId, "Skipping metro secondary SnapId [%d]", id);
                continue;
            }
            if (op == SM_OP_POSTCREATE && isMetroPrimary(snap)) {
                log.DebugLvl(kPrepareAllArray, 1, jobId, "Skipping metro primary SnapId [%d]", id);
                continue;
            }
        }
        log.DebugLvl(kPrepareAllArray, 1, jobId, "Adding %s SnapId [%d]", isReplica(snap) ? "replica" : "primary",
                     id);
        array[a_count++] = createKXSOSnapInfoFactory(a_job, id, m_oEvent, override);
    }
    return array;
}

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
        std::string key = std::to_string(engineId) + "_" + std::to_string(controlHostId);
        auto found = a_groups.find(key);
        if (found != a_groups.end()) {
            found->second->addInKXSOSnapInfoArray(snap);
            log.DebugLvl(kPrepareVector, 1, jobId, "LunId [%s] is added to existing group.engineId [%d], controlHostId [%d] ",
                         lun.c_str(), engineId, controlHostId);
        } else {
            auto* group = new KXEngCoHGroup(engineId, controlHostId);
            group->addInKXSOSnapInfoArray(snap);
            a_groups[key] = group;
            log.DebugLvl(kPrepareVector, 1, jobId,
                         "new Group Created for engineId [%d] and controlHostId [%d].Added lunId [%s] to this group",
                         engineId, controlHostId, lun.c_str());
        }
        array[i] = nullptr;  // the group owns it now
    }
    delete[] array;
}

void KXSnapEngine::releaseAllArray(KXEngCoHGroupMap& a_groups)
{
    for (auto& entry : a_groups) {
        delete entry.second;
        entry.second = nullptr;
    }
}

bool KXSnapEngine::isPartialSnapRequest(int a_appType) { return a_appType == 13; }

KXSnapEngineThreadWorker* KXSnapEngine::engineThreadWorker()
{
    static std::once_flag once;
    std::call_once(once, [] { m_engineThreadWorker = new KXSnapEngineThreadWorker(1200, 10, 25, 1); });
    return m_engineThreadWorker;
}

CRoError KXSnapEngine::runGrouped(SMVolSnapInfo& a_job, const GroupedOp& a_op)
{
    FXCodeLocation where(kSource, a_op.signature, __LINE__);
    CRoError error = CRoError::Success();
    if (a_op.snapPhase)
        a_job.dump("KXSnapEngine::snapDevices - before prepareArray");

    for (auto& child : m_childEngines) {
        void* address = nullptr;
        CRoError lookup = child.second->getEntryPoint(a_op.entry, address, a_op.name);
        if (lookup.IsError()) {
            a_job.setStatus(FXErrorUtil::GetMM(lookup));
            return lookup.Push(where);
        }
    }

    KXEngCoHGroupMap groups;
    GroupsRelease release(groups);
    prepareKXSOSnapInfoVector(a_job, groups);
    if (groups.empty())
        return CRoError::Success();
    if (a_op.snapPhase)
        a_job.dump("KXSnapEngine::snapDevices - after prepareArray");

    int opType = a_job.getSnapOpType();
    if (opType < 1 || opType > 7)
        error = FXErrorUtil::ErrorMM(where, 60500, "Operation type [%d] cannot be run by engine groups", opType);
    for (auto it = groups.begin(); it != groups.end() && !error.IsError(); ++it) {
        KXEngCoHGroup* group = it->second;
        auto child = m_childEngines.find(group->getEngineId());
        if (child == m_childEngines.end()) {
            error = FXErrorUtil::ErrorMM(where, 60424, "No engine loaded for engine id [%d] of group [%s]",
                                         group->getEngineId(), it->first.c_str());
            break;
        }
        error = checkArrayCount(static_cast<int>(group->getKXSOSnapInfoArray().size()), a_op.name);
        void* address = nullptr;
        if (!error.IsError())
            error = child->second->getEntryPoint(a_op.entry, address, a_op.name);
        group->setOperationKXSOFunPointer(address);
    }
    if (error.IsError()) {
        EvDebug log(m_oEvent);
        log.DebugLvl(a_op.name, -1, m_oEvent.getJobId(), "%s", error.AsString(eErrorOutputMessage).c_str());
        a_job.setStatus(FXErrorUtil::GetMM(error));
        return error.Push(where);
    }

    KXSnapEngineThreadWorker* worker = engineThreadWorker();
    std::optional<KXEngineOpLock> lock;
    if (a_op.lock) {
        lock.emplace(*this, *a_op.lock, m_oEvent.getJobId());
        error = lock->lock();
        if (error.IsError()) {
            a_job.setStatus(FXErrorUtil::GetMM(error));
            return error.Push(where);
        }
    }

    KXSerialOSUtil osUtil(getOSUtilObject(a_job));
    KXSO::ResultCode result = KXSO::RESULT_FAILURE;
    auto* request = new KXSnapEngineOperationrequest;
    request->setEngCoHGroup(&groups);
    request->setKXOSUtillObject(&osUtil);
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
    if (lock)
        lock->unlock();
    releaseAllArray(groups);
    if (a_op.snapPhase) {
        updateReplicaStatus(a_job, static_cast<KXSO::SnapStatus>(result == KXSO::RESULT_SUCCESS ? 5 : -1));
        copyReplicationMetadata(a_job);
    }
    a_job.setStatus(FXErrorUtil::GetMM(error));
    if (a_op.mapDump)
        a_job.dump("After KXSnapEngine::mapSnaps");
    return error.IsError() ? error.Push(where) : error;
}

CRoError KXSnapEngine::prepareAllDevices(SMVolSnapInfo& a_job) { return runGrouped(a_job, kPrepareAllDevices); }
CRoError KXSnapEngine::snapAllDevices(SMVolSnapInfo& a_job) { return runGrouped(a_job, kSnapAllDevices); }
CRoError KXSnapEngine::mapAllSnaps(SMVolSnapInfo& a_job) { return runGrouped(a_job, kMapAllSnaps); }
CRoError KXSnapEngine::unmapAllSnaps(SMVolSnapInfo& a_job) { return runGrouped(a_job, kUnmapAllSnaps); }
CRoError KXSnapEngine::deleteAllSnaps(SMVolSnapInfo& a_job) { return runGrouped(a_job, kDeleteAllSnaps); }
CRoError KXSnapEngine::revertAllSnaps(SMVolSnapInfo& a_job) { return runGrouped(a_job, kRevertAllSnaps); }
CRoError KXSnapEngine::reconcileAllSnaps(SMVolSnapInfo& a_job) { return runGrouped(a_job, kReconcileAllSnaps); }
