/*
 * Selects the snapshots of a job that one engine's plug-in should see and turns them into the
 * pointer array the plug-in takes. prepareArray first scans the whole job for replicas and metro
 * members, then settles the skip flags, and then filters snapshot by snapshot into a
 * SnapArrayBuilder. The caller checks the count with checkArrayCount before the plug-in call and
 * frees the array afterwards. The small predicates are shared with prepareAllArray, which does the
 * same for several engines.
 */
#include <cstdlib>
#include <string>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapEngine.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "engine/KXSnapEngineFlags.h"
#include "engine/SnapArrayBuilder.h"

namespace {

const char* kPrepareArray = "KXSnapEngine::prepareArray";


} // namespace

bool isReplica(const SMSnapInfo& a_snap) { return (a_snap.getSnapFlags() & kSnapFlagReplica) != 0; }
// The member and primary marks are bits 34 and 35, so they need the extended flags and a 64-bit
// long. They are independent: a secondary is a member without the primary bit.
bool isMetroMember(const SMSnapInfo& a_snap) { return (a_snap.getSnapFlagsEx() & kSnapFlagMetroMember) != 0; }
bool isMetroPrimary(const SMSnapInfo& a_snap) { return (a_snap.getSnapFlagsEx() & kSnapFlagMetroPrimary) != 0; }

// A link whose reference id matches no snapshot of the job is passed over. The first one that
// leads to a snapshot without the primary bit decides.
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

// Later records replace earlier ones, so "5" followed by an empty text gives false. The whole text
// must be a number: "5" and "05" pass, "5x" does not, because strtol then stops before the end.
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

// Example for a prepare: with original engine 46, backend array "A" and reserve text "B" the
// snapshot is left out; with another original engine, or in another operation, it stays.
bool skipForBackendArray(const SMSnapInfo& a_snap, int a_opType, const std::string& a_reserve)
{
    int original = a_snap.getOriginalSnapEngineId();
    return a_opType == SM_OP_PREPARE && (original == kEngineVplex46 || original == kEngineVplex45) &&
           a_snap.getBackendArrayName() != a_reserve;
}

// Both bits must be set; an engine with just one of them keeps its replicas in the array.
bool excludesReplicas(const SMSnapShotEngineInfo& a_engine)
{
    int caps = a_engine.getCapabilities();
    return (caps & kCapReplicaOutOfSnap) == kCapReplicaOutOfSnap;
}

// The array belongs to the caller, who frees it with the same a_count. Besides building it, this
// method may change the job's snap-action flags.
KXSO::SnapInfo** KXSnapEngine::prepareArray(SMVolSnapInfo& a_job, int& a_count)
{
    const SMVolSnapInfo& job = a_job;  // reads leave the record's indexes alone
    SnapArrayBuilder builder(a_job, m_oEvent, kPrepareArray);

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

    // Just the first engine of the list is asked, and the count test keeps an empty list from
    // being dereferenced.
    bool exclude = replication && job.numOfSnapShotEngine() > 0 && excludesReplicas(*job.snapEngineListBegin());
    EvDebug log(m_oEvent);
    log.DebugLvl(kPrepareArray, 1, m_oEvent.getJobId(), "bReplicationEnabled = [%d] bExcludeReplicaSnaps = [%d]",
                 replication ? 1 : 0, exclude ? 1 : 0);
    int op = job.getSnapOpType();
    if (exclude) {
        int flags = a_job.getSnapActionFlags();
        // Create marks replicas to be skipped and post-create marks primaries, so the two phases
        // split the snapshots. Execute keeps the flags as it finds them, and other operations
        // clear both. The result is stored in the job and outlives this call.
        if (op == SM_OP_CREATE)
            flags |= kActionSkipReplicas;
        else if (op == SM_OP_POSTCREATE)
            flags |= kActionSkipPrimaries;
        else if (op != SM_OP_EXECUTE)
            flags &= ~(kActionSkipReplicas | kActionSkipPrimaries);
        a_job.setSnapActionFlags(flags);
    }

    bool metroEngineOp = (metroType4 || metroOther) && op == SM_OP_EXECUTE;
    bool secondaryLinked = metroEngineOp && metroSecondaryLinked(job);
    // Read again after the update above, so that new bits count. Bits the caller had set also take
    // effect when no exclusion was worked out here.
    int flags = job.getSnapActionFlags();
    bool skipReplicas = (flags & kActionSkipReplicas) != 0;
    bool skipPrimaries = (flags & kActionSkipPrimaries) != 0;
    // When this returns true, the array is finished and the filters below do not apply.
    if (builder.addAllOfMetroJob(metroOther))
        return builder.release(a_count);

    std::string reserve = op == SM_OP_PREPARE ? job.getReserveFieldStr() : std::string();
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it) {
        const SMSnapInfo& snap = *it;
        int id = snap.getSMSnapId();
        int engine = snap.getSnapShotEngineId();
        int original = snap.getOriginalSnapEngineId();
        // Either id may match: for engine 45 a snapshot with engine 52 and original 45 is kept,
        // one with 52 and 46 is dropped. The SCSI-server engine takes snapshots of any engine.
        if (engine != m_nEngineId && original != m_nEngineId && m_nEngineId != kEngineSCSIServer)
            continue;
        if (skipForBackendArray(snap, op, reserve))
            continue;
        if (snap.getUnmapMode() == kUnmapModeRetain) {
            builder.skip("Skipping primary SnapId [%d] as Unmap Mode - RETAIN - is set", id);
            continue;
        }
        if (skipReplicas && isReplica(snap)) {
            builder.skip("Skipping replica SnapId [%d]", id);
            continue;
        }
        if (skipPrimaries && !isReplica(snap)) {
            builder.skip("Skipping primary SnapId [%d]", id);
            continue;
        }
        if (metroOther && !secondaryLinked) {
            bool secondary = isMetroMember(snap) && !isMetroPrimary(snap);
            // Create drops the secondary and the post-create test below drops the primary, so each
            // side is handled in one phase. Revert drops the secondary just for engine 52.
            if ((op == SM_OP_CREATE && secondary) || (op == SM_OP_REVERT && engine == 52 && secondary)) {
                builder.skip("Skipping metro secondary SnapId [%d]", id);
                continue;
            }
            if (op == SM_OP_POSTCREATE && isMetroPrimary(snap)) {
                builder.skip("Skipping metro primary SnapId [%d]", id);
                continue;
            }
        }
        if (metroEngineOp && builder.skipForMetroEngineOp(snap, secondaryLinked))
            continue;
        builder.add(snap);
    }
    return builder.release(a_count);
}

// a_count must be the count returned with the array: a smaller one leaks elements, a larger one
// reads past the end. Null elements are fine, as deleting null does nothing.
void KXSnapEngine::releaseArray(void* a_array, int a_count)
{
    KXSO::SnapInfo** array = static_cast<KXSO::SnapInfo**>(a_array);
    if (!array)
        return;
    for (int i = 0; i < a_count; ++i)
        delete array[i];
    delete[] array;
}

// Must run before the count is narrowed to a short: 32768 would reach the plug-in as -32768.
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
