#include <cstdlib>
#include <string>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXPlatformInfo.h"
#include "KXSOSnapInfo.h"
#include "KXSnapEngine.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "engine/EngineSnapInfo.h"
#include "engine/KXSnapEngineFlags.h"

namespace {

const char* kPrepareArray = "KXSnapEngine::prepareArray";
const char* kOverrideKey = "nKXSOSnapInfoVerOverride";

bool isMetroPrimary(const SMSnapInfo& a_snap) { return (a_snap.getSnapFlagsEx() & kSnapFlagMetroPrimary) != 0; }
bool isMetroMember(const SMSnapInfo& a_snap) { return (a_snap.getSnapFlagsEx() & kSnapFlagMetroMember) != 0; }
bool isReplica(const SMSnapInfo& a_snap) { return (a_snap.getSnapFlags() & kSnapFlagReplica) != 0; }

} // namespace

bool metroSecondaryLinked(const SMVolSnapInfo& a_job)
{
    for (auto it = a_job.metaDataListBegin(); it != a_job.metaDataListEnd(); ++it) {
        if (it->getMetaDataType() != kMetaTypeMetroLink)
            continue;
        const SMSnapInfo* snap = a_job.findSnap(it->getRefId());
        if (snap && !isMetroPrimary(*snap))
            return true;
    }
    return false;
}

bool lastMetroLinkIsFive(const SMVolSnapInfo& a_job)
{
    std::string text;
    for (auto it = a_job.metaDataListBegin(); it != a_job.metaDataListEnd(); ++it)
        if (it->getMetaDataType() == kMetaTypeMetroLink)
            text = it->getMetaData();
    if (text.empty())
        return false;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && value == 5;
}

bool excludesReplicas(const SMSnapShotEngineInfo& a_engine)
{
    int caps = a_engine.getCapabilities();
    return (caps & kCapReplicaOutOfSnap) == kCapReplicaOutOfSnap;
}

int checkForKXSOSnapInfoVersionOverride(long a_jobId, EvEvent& a_event)
{
    unsigned int read = 0;
    KXPlatformInfo info;
    info.getNumber("Pellam", kOverrideKey, &read);
    unsigned long value = read;
    if (value == 1) {
        EvDebug log(a_event);
        log.DebugLvl("", 0, a_jobId, "KXSOSnapInfo version override present [~Pellam/%s] - value [%lu]", kOverrideKey,
                     value);
    }
    return static_cast<int>(value);
}

KXSO::SnapInfo* createKXSOSnapInfoFactory(SMVolSnapInfo& a_job, int a_snapId, EvEvent& a_event, int a_override)
{
    if (a_override == 1) {
        EvDebug log(a_event);
        log.DebugLvl("", 0, a_job.getJobId(), "Override flag[%d] - using new array mgmt interface", a_override);
        return new KXSOSnapInfo(a_job, a_snapId, a_event);
    }
    return newEngineSnapInfo(a_job, a_snapId, a_event);
}

KXSO::SnapInfo** KXSnapEngine::prepareArray(SMVolSnapInfo& a_job, int& a_count)
{
    const SMVolSnapInfo& job = a_job;  // reads leave the record's indexes alone
    EvDebug log(m_oEvent);
    long long jobId = m_oEvent.getJobId();
    int override = checkForKXSOSnapInfoVersionOverride(a_job.getJobId(), m_oEvent);

    bool replication = false, metroType4 = false, metroOther = false;
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it) {
        replication = replication || isReplica(*it);
        if (isMetroMember(*it)) {
            if (it->getConnectionType() == kConnectionType4)
                metroType4 = true;
            else
                metroOther = true;
        }
    }

    bool exclude = replication && job.numOfSnapShotEngine() > 0 && excludesReplicas(*job.snapEngineListBegin());
    log.DebugLvl(kPrepareArray, 1, jobId, "bReplicationEnabled = [%d] bExcludeReplicaSnaps = [%d]",
                 replication ? 1 : 0, exclude ? 1 : 0);
    int op = job.getSnapOpType();
    if (exclude) {
        int flags = a_job.getSnapActionFlags();
        if (op == SM_OP_CREATE)
            flags |= kActionSkipReplicas;
        else if (op == SM_OP_POSTCREATE)
            flags |= kActionSkipPrimaries;
        else if (op != SM_OP_EXECUTE)
            flags &= ~(kActionSkipReplicas | kActionSkipPrimaries);
        a_job.setSnapActionFlags(flags);
    }

    bool metro = metroType4 || metroOther;
    bool secondaryLinked = metro && op == SM_OP_EXECUTE && metroSecondaryLinked(job);
    int flags = job.getSnapActionFlags();
    bool skipReplicas = (flags & kActionSkipReplicas) != 0;
    bool skipPrimaries = (flags & kActionSkipPrimaries) != 0;

    int slots = job.numOfSnap();
    KXSO::SnapInfo** array = new KXSO::SnapInfo*[slots > 0 ? slots : 1]();
    a_count = 0;
    if (slots == 0)
        return array;

    const SMSnapInfo& first = *job.snapListBegin();
    int firstEngine = first.getSnapShotEngineId();
    if ((firstEngine == 63 || firstEngine == 42 || firstEngine == 43) && metroOther &&
        first.getOriginalSnapEngineId() == 0) {
        for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it) {
            log.DebugLvl(kPrepareArray, 1, jobId, "Adding %s SnapId [%d]",
                         isMetroPrimary(*it) ? "metro primary" : "metro secondary", it->getSMSnapId());
            array[a_count++] = createKXSOSnapInfoFactory(a_job, it->getSMSnapId(), m_oEvent, override);
        }
        return array;
    }

    int lastLinkFive = -1;  // read once, when engine 52 first needs it
    std::string reserve = op == SM_OP_PREPARE ? job.getReserveFieldStr() : std::string();
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it) {
        const SMSnapInfo& snap = *it;
        int id = snap.getSMSnapId();
        int engine = snap.getSnapShotEngineId();
        int original = snap.getOriginalSnapEngineId();
        if (engine != m_nEngineId && original != m_nEngineId && m_nEngineId != kEngineSCSIServer)
            continue;
        if (op == SM_OP_PREPARE && (original == kEngineVplex46 || original == kEngineVplex45) &&
            snap.getBackendArrayName() != reserve)
            continue;
        if (snap.getUnmapMode() == kUnmapModeRetain) {
            log.DebugLvl(kPrepareArray, 1, jobId, "Skipping primary SnapId [%d] as Unmap Mode - RETAIN - is set", id);
            continue;
        }
        if (skipReplicas && isReplica(snap)) {
            log.DebugLvl(kPrepareArray, 1, jobId, "Skipping replica SnapId [%d]", id);
            continue;
        }
        if (skipPrimaries && !isReplica(snap)) {
            log.DebugLvl(kPrepareArray, 1, jobId, "Skipping primary SnapId [%d]", id);
            continue;
        }
        if (metroOther && !secondaryLinked) {
            if (op == SM_OP_CREATE && isMetroMember(snap) && !isMetroPrimary(snap)) {
                log.DebugLvl(kPrepareArray, 1, jobId, "Skipping metro secondary SnapId [%d]", id);
                continue;
            }
            if (op == SM_OP_POSTCREATE && isMetroPrimary(snap)) {
                log.DebugLvl(kPrepareArray, 1, jobId, "Skipping metro primary SnapId [%d]", id);
                continue;
            }
            if (op == SM_OP_REVERT && engine == 52 && isMetroMember(snap) && !isMetroPrimary(snap)) {
                log.DebugLvl(kPrepareArray, 1, jobId, "Skipping metro secondary SnapId [%d]", id);
                continue;
            }
        }
        if (metro && op == SM_OP_EXECUTE) {
            if (secondaryLinked && isMetroPrimary(snap)) {
                log.DebugLvl(kPrepareArray, 1, jobId, "Skipping primary SnapId [%d]", id);
                continue;
            }
            if (!secondaryLinked && !isMetroPrimary(snap)) {
                if (engine == 52 && lastLinkFive < 0)
                    lastLinkFive = lastMetroLinkIsFive(job) ? 1 : 0;
                if (engine == 52 && lastLinkFive == 1) {
                    log.DebugLvl(kPrepareArray, 1, jobId, "Not skipping SnapId [%d]", id);
                } else {
                    log.DebugLvl(kPrepareArray, 1, jobId, "Skipping primary SnapId [%d]", id);
                    continue;
                }
            }
        }
        log.DebugLvl(kPrepareArray, 1, jobId, "Adding %s SnapId [%d]", isReplica(snap) ? "replica" : "primary", id);
        array[a_count++] = createKXSOSnapInfoFactory(a_job, id, m_oEvent, override);
    }
    return array;
}

void KXSnapEngine::releaseArray(void* a_array, int a_count)
{
    KXSO::SnapInfo** array = static_cast<KXSO::SnapInfo**>(a_array);
    if (!array)
        return;
    for (int i = 0; i < a_count; ++i)
        delete array[i];
    delete[] array;
}

CRoError KXSnapEngine::checkArrayCount(int a_count, const char* a_function)
{
    if (a_count <= kMaxPluginCount)
        return CRoError::Success();
    KxLogWrite(-1, a_function, __LINE__, 0, "Too many snapshots [%d] for one engine call, at most [%d]", a_count,
               kMaxPluginCount);
    return FXErrorUtil::ErrorMM(FXCodeLocation("KXSnapEngine", a_function, __LINE__), 60500,
                                "Too many snapshots [%d] for one engine call, at most [%d]", a_count,
                                kMaxPluginCount);
}
