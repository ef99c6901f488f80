/*
 * Carries the outcome of a snapshot over to the replica snapshots of the same job. The two methods
 * split the work by replication mode: updateReplicaStatus writes one status to the replicas of a
 * synchronous job, while copyReplicationMetadata copies text from primaries to replicas for an
 * asynchronous one. Both learn the mode from the snapshots' flags through replicationOf and return
 * early when the job is not theirs. The metadata copy pairs snapshots by source device and works
 * on an array of its own.
 */
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "EvDebug.h"
#include "KXSnapEngine.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "engine/HeldArrays.h"
#include "engine/KXSnapEngineFlags.h"

namespace {

const char* kUpdateReplicaStatus = "KXSnapEngine::updateReplicaStatus";
const char* kCopyReplicationMetadata = "KXSnapEngine::copyReplicationMetadata";
constexpr short kTextBuffer = 1024;

struct ReplicationState {
    bool on = false;
    bool async = false;
};

// One flagged snapshot is enough to set a field for the whole job. The two flags are gathered
// independently, so async can be true while on is false; callers therefore test on first.
ReplicationState replicationOf(const SMVolSnapInfo& a_job)
{
    ReplicationState state;
    for (auto it = a_job.snapListBegin(); it != a_job.snapListEnd(); ++it) {
        state.on = state.on || (it->getSnapFlags() & kSnapFlagReplica) != 0;
        state.async = state.async || (it->getSnapFlags() & kSnapFlagAsyncReplica) != 0;
    }
    return state;
}

// Puts the job's operation type back on every way out.
class OpTypeRestore {
public:
    // Captures the type at construction, so the object must exist before the type is changed.
    explicit OpTypeRestore(SMVolSnapInfo& a_job) : m_job(a_job), m_op(a_job.getSnapOpType()) {}
    ~OpTypeRestore() { m_job.setSnapOpType(m_op); }
    // Not copyable, since a copy would write the type back a second time at the end of its own
    // life.
    OpTypeRestore(const OpTypeRestore&) = delete;
    OpTypeRestore& operator=(const OpTypeRestore&) = delete;

private:
    // Held by reference, so the job must outlive this object.
    SMVolSnapInfo& m_job;
    int m_op;
};

// Reads one text through a plug-in-style getter (buffer, 16-bit length in
// and out) into a_text: a 1024-byte buffer first, then once more with the
// length the getter asks for. False when the getter fails or the text does
// not fit even then.
template <typename Getter>
bool readText(Getter a_get, std::string& a_text)
{
    std::vector<char> buffer(kTextBuffer, '\0');
    // For a text that needs 3000 bytes, the first pass offers 1024, the getter answers 2 with
    // length 3000, and the second pass offers 3000.
    for (int attempt = 0; attempt < 2; ++attempt) {
        short length = static_cast<short>(buffer.size());
        int result = a_get(buffer.data(), length);
        if (result == 0) {
            // Stops at the first null but never looks beyond the buffer, so a getter that fills it
            // without a terminator still gives a bounded text.
            a_text.assign(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
            return true;
        }
        // Only result 2 with a larger length earns another pass: the same length would just fail
        // again, and a negative one would become a huge size in the cast.
        if (result != 2 || length <= 0 || static_cast<size_t>(length) <= buffer.size())
            return false;
        buffer.assign(static_cast<size_t>(length), '\0');
    }
    // Reached when the second pass asks for still more room.
    return false;
}

} // namespace

void KXSnapEngine::updateReplicaStatus(SMVolSnapInfo& a_job, KXSO::SnapStatus a_status)
{
    EvDebug log(m_oEvent);
    long long jobId = m_oEvent.getJobId();
    const SMVolSnapInfo& job = a_job;
    ReplicationState state = replicationOf(job);
    if (!state.on) {
        log.DebugLvl(kUpdateReplicaStatus, -1, jobId, "Replication is not enabled");
        return;
    }
    // Only the first engine of the job is asked whether it leaves replicas out; the count is
    // tested first because an empty list has no element to dereference.
    if (job.numOfSnapShotEngine() == 0 || !excludesReplicas(*job.snapEngineListBegin())) {
        log.DebugLvl(kUpdateReplicaStatus, -1, jobId, "No snaps excluded for this engine");
        return;
    }
    if (job.getSnapOpType() != SM_OP_CREATE)
        return;
    if (state.async) {
        log.DebugLvl(kUpdateReplicaStatus, -1, jobId,
                     "Replication mode is ASYNC so not copying snap status from primary to replica");
        return;
    }
    // Each replica gets the same status, taken from the result of the whole library call and not
    // from its own primary.
    for (auto it = a_job.snapListBegin(); it != a_job.snapListEnd(); ++it) {
        if ((it->getSnapFlags() & kSnapFlagReplica) == 0)
            continue;
        it->setSnapStatus(static_cast<int>(a_status));
        log.DebugLvl(kUpdateReplicaStatus, 1, jobId, "Setting Snap Status [%d] for Replica SnapId [%d]",
                     static_cast<int>(a_status), it->getSMSnapId());
    }
}

void KXSnapEngine::copyReplicationMetadata(SMVolSnapInfo& a_job)
{
    EvDebug log(m_oEvent);
    long long jobId = m_oEvent.getJobId();
    ReplicationState state = replicationOf(a_job);
    if (!state.on) {
        log.DebugLvl(kCopyReplicationMetadata, -1, jobId, "Replication is not enabled");
        return;
    }
    if (!state.async) {
        log.DebugLvl(kCopyReplicationMetadata, -1, jobId,
                     "Replication mode is not ASYNC so not copying replication metadata from primary to replica");
        return;
    }

    int count = 0;
    KXSO::SnapInfo** array = nullptr;
    {
        // The array is built while the job poses as a prepare. The inner block ends right after,
        // so the real type is back before the returns below, and also if prepareArray throws.
        OpTypeRestore restore(a_job);
        a_job.setSnapOpType(SM_OP_PREPARE);
        array = prepareArray(a_job, count);
    }
    HeldSnapArray held(array, count);
    if (count == 0) {
        log.DebugLvl(kCopyReplicationMetadata, -1, jobId, "Failure in prepareArray");
        return;
    }

    // The replicas by source device, in array order, each read once.
    std::unordered_map<std::string, std::vector<KXSO::SnapInfo*>> replicas;
    for (int q = 0; q < count; ++q) {
        KXSO::SnapInfo* replica = array[q];
        std::string device;
        // A replica whose source device cannot be read stays out of the map and so keeps its
        // metadata.
        if ((replica->getFlag() & kSnapFlagReplica) &&
            readText([&](char* a_buf, short& a_len) { return replica->getSourceDevice(a_buf, a_len); }, device))
            replicas[device].push_back(replica);
    }

    // With a primary and two replicas on one device, both replicas get that primary's text; a
    // replica on a device without a primary gets none. Two primaries on the same device both write
    // to the same replicas, in array order.
    for (int p = 0; p < count; ++p) {
        KXSO::SnapInfo* primary = array[p];
        if (primary->getFlag() & kSnapFlagReplica)
            continue;
        std::string device, metadata;
        if (!readText([&](char* a_buf, short& a_len) { return primary->getSourceDevice(a_buf, a_len); }, device))
            continue;
        // A failed read must not clear the replicas' metadata.
        if (!readText([&](char* a_buf, short& a_len) {
                return primary->getMetaData(kMetaTypeReplication, a_buf, a_len);
            }, metadata))
            continue;
        auto matching = replicas.find(device);
        if (matching == replicas.end())
            continue;
        for (KXSO::SnapInfo* replica : matching->second) {
            replica->setTransMetaData(kMetaTypeReplication, metadata.c_str());
            log.DebugLvl(kCopyReplicationMetadata, 1, jobId,
                         "Copying snap metadata [%d:%s] from primary SnapId [%d] to replica SnapId [%d]",
                         kMetaTypeReplication, metadata.c_str(), primary->getSnapNumber(), replica->getSnapNumber());
        }
    }
    log.DebugLvl(kCopyReplicationMetadata, 1, jobId, "End");
}
