/*
 * Sends the current snapshot job to a remote host over a network session, waits for the answer and
 * copies it back into the job; a field lookup for record text stands beside it. A text request and
 * message can ride along as metadata entries on the job's first snapshot, and the same message
 * entry brings the reply back. The job held by KXSnapOSUtil is the shared state: it is overwritten
 * once an answer has passed its checks, and the borrowed metadata entries are put back afterwards.
 */
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CKxNetwork.h"
#include "KXClient.h"
#include "KXPlatformInfo.h"
#include "KXSOConfig.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "localconfig/ArrayRecordText.h"
#include "records/PasswordMask.h"
#include "osutil/RIRIVolSnapOperationReq.h"

namespace {

constexpr const char* kMountService = "KxMountdServer";
constexpr int kAttachArgument = 120;
// Replaces the job's own operation type on the wire, and an answer has to carry the same value to
// be accepted.
constexpr int kExecuteOpType = 9;
constexpr int kLongRunningOpType = 4;
constexpr int kLongRunningTimeout = 86400;
// Takes the place of the request id when there is no job, which gives the identity "-123456/0/0".
constexpr int kNoRequestId = -123456;
constexpr int kSnapRefType = 2;
// Used in both directions: the message goes out under this type and the reply is looked up under
// it again.
constexpr int kMessageMetaData = 60;
constexpr int kRequestMetaData = 61;


// The stores go through a volatile pointer because a compiler may drop plain writes to a buffer
// that is not read again. Just size() bytes are cleared, so call this before the vector is shrunk
// or emptied.
void wipe(std::vector<unsigned char>& a_bytes)
{
    volatile unsigned char* p = a_bytes.data();
    for (size_t i = 0; i < a_bytes.size(); ++i)
        p[i] = 0;
}

// The metadata entry of the first snapshot that the snapshot-handler
// exchange uses for one type, and what it held before the call.
struct ExchangeEntry {
    int type = 0;
    int id = 0;
    // Decides how the entry is undone: true deletes it, false writes previousText back.
    bool added = false;
    std::string previousText;
};

// Returns the first match or null. The pointer refers into the job's own list, so use it before
// entries are added, deleted or replaced.
SMMetaDataInfo* findSnapMetaData(SMVolSnapInfo& a_job, int a_snapId, int a_type)
{
    for (auto it = a_job.metaDataListBegin(); it != a_job.metaDataListEnd(); ++it)
        if (it->getRefType() == kSnapRefType && it->getRefId() == a_snapId && it->getMetaDataType() == a_type)
            return &*it;
    return nullptr;
}

// Reuses an entry of the same type if the snapshot has one, because findSnapMetaData returns the
// first match and a second entry would stay hidden behind it. Keep the returned record:
// restoreSnapMetaData needs it to undo the change.
ExchangeEntry putSnapMetaData(SMVolSnapInfo& a_job, int a_snapId, int a_type, const std::string& a_text)
{
    ExchangeEntry entry;
    entry.type = a_type;
    if (SMMetaDataInfo* found = findSnapMetaData(a_job, a_snapId, a_type)) {
        entry.id = found->getMetaDataId();
        // The old text has to be saved before setMetaData overwrites it.
        entry.previousText = found->getMetaData();
        found->setMetaData(a_text);
        return entry;
    }
    SMMetaDataInfo meta;
    meta.setDbOpMode(SM_DBOP_TRANSIENT);
    meta.setMetaDataId(0);
    meta.setMetaDataType(a_type);
    meta.setRefType(kSnapRefType);
    meta.setRefId(a_snapId);
    meta.setMetaData(a_text);
    // The entry goes in with id 0, and the id that addMetaData returns is the one by which it is
    // found again later.
    entry.id = a_job.addMetaData(meta, true);
    entry.added = true;
    return entry;
}

// Removes what the exchange added and gives entries that were there before
// their own text back.
void restoreSnapMetaData(SMVolSnapInfo& a_job, int a_snapId, const std::vector<ExchangeEntry>& a_entries)
{
    for (const ExchangeEntry& entry : a_entries) {
        SMMetaDataInfo* meta = a_job.findMetaData(entry.id);
        // The remote answer may have replaced the job's contents since the entries were put there,
        // so the id alone does not prove that this is the same entry. On a mismatch the metadata
        // is left as it is.
        if (!meta || meta->getRefType() != kSnapRefType || meta->getRefId() != a_snapId ||
            meta->getMetaDataType() != entry.type)
            continue;
        if (entry.added)
            a_job.deleteMetaData(entry.id);
        else
            meta->setMetaData(entry.previousText);
    }
}

} // namespace

// Copies the text between the two offsets that KxFindRecordField reports. a_value is written on
// success alone, so a caller that ignores the result, as isDeviceVmWare does, keeps the value it
// passed in.
bool parseJSONString(std::string a_json, std::string a_name, std::string& a_value)
{
    const char* function = "PureStorUtils::::parseJSONString";
    EvDebug debug;
    // The masked texts are built only for a line that is written.
    if (a_json.empty() || a_name.empty()) {
        if (KxLogEnabled(4))
            debug.DebugLvl(function, 4, "Either JSON string or search name is empty. JSON string [%s] Name [%s]",
                           kxMaskPasswordValues(a_json).c_str(), kxMaskPasswordValues(a_name).c_str());
        return false;
    }
    size_t begin = 0;
    size_t end = 0;
    if (!KxFindRecordField(a_json, a_name, begin, end)) {
        // The second search below only selects the wording of the log line, so it is skipped when
        // that level is off. The result is false either way.
        if (!KxLogEnabled(4))
            return false;
        // A key that is there but whose value is never closed.
        if (KxFindRecordField(a_json + "}", a_name, begin, end))
            debug.DebugLvl(function, 4, "Item separator character not found");
        else
            debug.DebugLvl(function, 4, "Name [%s] not found in JSON string [%s]", a_name.c_str(),
                           kxMaskPasswordValues(a_json).c_str());
        return false;
    }
    a_value = a_json.substr(begin, end - begin);
    // A value whose name marks it as a password is returned to the caller but kept out of the log.
    if (!kxNamesPassword(a_name))
        debug.DebugLvl(function, 2, "JSON value found [%s = %s]", a_name.c_str(), a_value.c_str());
    return true;
}

// Returns true once a checked answer has been assigned to the job. Without a job the request still
// goes out, carrying the engine id, but its answer cannot pass the check and the result is false.
bool KXSnapOSUtil::executeOnRemoteMA(const std::string& a_remoteClient)
{
    const char* function = "KXSnapOSUtil::executeOnRemoteMA";
    long wideJobId = getJobID();
    // The request holds the job id as an int. Where long has 64 bits, a plain cast would turn
    // 5000000000 into 705032704, the number of a different job.
    if (wideJobId < INT_MIN || wideJobId > INT_MAX) {
        m_oDebug.DebugLvl(function, -1, wideJobId, "Job id [%ld] does not fit the remote exec request", wideJobId);
        return false;
    }
    int jobId = static_cast<int>(wideJobId);
    KXClient client(a_remoteClient.c_str(), 2);
    std::string host = client.getNetworkHostnameMangled();
    m_oDebug.DebugLvl(function, 0, jobId, "Sending remote exec to Snap MA [%s:%s]", a_remoteClient.c_str(),
                      host.c_str());

    char localName[256] = {0};
    KXPlatformInfo platform;
    if (platform.getKXPlatformType() & 0x1)
        platform.getRavonnerClientName(localName, sizeof(localName));
    else
        std::snprintf(localName, sizeof(localName), "%s", platform.getPhysicalMachine().c_str());

    CKxNetwork network;
    bool timedOut = false;
    CRoError error = network.Attach_RemoteService(host.c_str(), kMountService, localName, kAttachArgument, timedOut);
    if (error.IsError()) {
        m_oDebug.DebugLvl(function, 0, jobId, "Failed to attach to MA [%s] with SessErr [%s]", host.c_str(),
                          error.AsString().c_str());
        return false;
    }

    RIRIVolSnapOperationReq request;
    char identity[256];
    std::snprintf(identity, sizeof(identity), "%d/0/0", m_pVolSnapInfo ? m_pVolSnapInfo->getRequestId() : kNoRequestId);
    request.requestIdentity = identity;
    request.jobId = jobId;
    if (m_pVolSnapInfo) {
        m_pVolSnapInfo->dump("Remote Exec request");
        if (!m_pVolSnapInfo->fillXDRStruct(request.volSnapInfo)) {
            // A record text cut short would reach the remote host as another job.
            m_oDebug.DebugLvl(function, 0, jobId, "Failed to write the job record for remote MA [%s]", host.c_str());
            return false;
        }
    } else {
        m_oDebug.DebugLvl(function, 1, jobId, "Error: VolSnapInfo is not set in KXSnapOSUtil");
        request.volSnapInfo.SnapShotEngineId = getEngineID();
    }
    // Kept because the next line overwrites it; it is needed later to choose the timeout and to
    // restore the type in the answer.
    int opType = request.volSnapInfo.SnapOpType;
    request.volSnapInfo.SnapOpType = kExecuteOpType;
    request.volSnapInfo.JobId = jobId;

    kxsDatabuf_v2 out;
    out.setBytes(request.write());
    // Has to follow write(), which reads the structure; from here on the send needs the serialised
    // bytes alone.
    request.releaseVolSnapInfo();
    error = network.SendXDRMessage(RIRIVolSnapOperationReq::kMessageType, out, 0, -1, timedOut);
    // Done ahead of the error check so that a failed send clears the serialised job as well.
    wipe(out.bytes());
    if (error.IsError()) {
        m_oDebug.DebugLvl(function, 0, jobId, "Failed to send remote exec to snap MA [%s]. Err [%s].", host.c_str(),
                          error.AsString().c_str());
        return false;
    }

    int timeout = getMMKXSessionRecvTimeout();
    // This only ever raises the configured value: 600 becomes 86400, while 100000 stays.
    if (opType == kLongRunningOpType && timeout < kLongRunningTimeout)
        timeout = kLongRunningTimeout;
    kxsDatabuf_v2 in;
    error = network.ReceiveXDRMessage(nullptr, in, 0, timeout, timedOut);
    if (error.IsError() || timedOut) {
        if (timedOut)
            m_oDebug.DebugLvl(function, 0, jobId,
                              "Failed to receive remote exec response from remote MA [%s] due to timeout. Error [%s]",
                              host.c_str(), error.AsString().c_str());
        else
            m_oDebug.DebugLvl(function, 0, jobId, "Failed to receive remote exec response from remote MA [%s]. Error [%s]",
                              host.c_str(), error.AsString().c_str());
        wipe(in.bytes());
        return false;
    }

    RIRIVolSnapOperationReq answer;
    bool readable = answer.read(in.bytes());
    wipe(in.bytes());
    const MM_SMVolSnapInfo& reply = answer.volSnapInfo;
    // Without a job record there is nothing the answer could be checked
    // against or copied into.
    bool valid = readable && m_pVolSnapInfo && reply.numOfVolume == m_pVolSnapInfo->numOfVolume() &&
                 (reply.numOfSnap == m_pVolSnapInfo->numOfSnap() || reply.numOfSnap == 2 * m_pVolSnapInfo->numOfSnap()) &&
                 reply.RequestId == m_pVolSnapInfo->getRequestId() && reply.SnapOpType == kExecuteOpType &&
                 reply.JobId == jobId;
    // With 3 snapshots in the job, an answer holding 3 or 6 passes and one holding 4 is refused.
    // Volume count, request id, operation type and job id must match exactly. Checking before the
    // assignment keeps a mismatched answer from overwriting the job.
    if (!valid) {
        m_oDebug.DebugLvl(function, 0, jobId, "Invalid VolSnapInfo in response from remote MA [%s]", host.c_str());
        if (m_pVolSnapInfo)
            m_pVolSnapInfo->dump("Remote Exec response");
        return false;
    }
    // Without this the job would keep the execute type instead of the one it had before the call.
    answer.volSnapInfo.SnapOpType = opType;
    *m_pVolSnapInfo = answer.volSnapInfo;
    m_pVolSnapInfo->dump("Remote Exec response");
    return true;
}

bool KXSnapOSUtil::executeOnRemoteSnapHandler(const std::string& a_remoteClient, const std::string& a_request,
                                              const std::string& a_message, std::string& a_response)
{
    const char* function = "KXSnapOSUtil::executeOnRemoteSnapHandler";
    if (a_remoteClient.empty() || a_request.empty() || a_message.empty()) {
        m_oDebug.DebugLvl(function, 1, "Invalid inputs : remoteClient-[%s], Req-[%s], Msg-[%s] ",
                          a_remoteClient.c_str(), kxMaskPasswordValues(a_request).c_str(),
                          kxMaskPasswordValues(a_message).c_str());
        return false;
    }
    if (!m_pVolSnapInfo || m_pVolSnapInfo->numOfSnap() == 0) {
        m_oDebug.DebugLvl(function, -1, "No snapshot in the job to carry the request to remote SnapHandler-[%s]",
                          a_remoteClient.c_str());
        return false;
    }
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // Kept as a value, since executeOnRemoteMA assigns over the job and an iterator into its
    // snapshot list might not survive that. The job reference stays good because the same object
    // is assigned into.
    int snapId = job.snapListBegin()->getSMSnapId();
    std::vector<ExchangeEntry> entries;
    entries.push_back(putSnapMetaData(job, snapId, kRequestMetaData, a_request));
    entries.push_back(putSnapMetaData(job, snapId, kMessageMetaData, a_message));

    m_oDebug.DebugLvl(function, 1, ">>>> Sending EXEC request on remote SnapHandler-[%s]", a_remoteClient.c_str());
    bool done = executeOnRemoteMA(a_remoteClient);
    m_oDebug.DebugLvl(function, 1, "<<<< Finishing EXEC request on remote SnapHandler-[%s]", a_remoteClient.c_str());
    if (!done) {
        m_oDebug.DebugLvl(function, -1, "Failed to execute on remote SnapHandler");
        // A failed exchange is undone too; otherwise the request and message would stay on the job
        // and travel with its next use.
        restoreSnapMetaData(job, snapId, entries);
        return false;
    }
    // Read before the restore, which deletes or overwrites this very entry. If the answer holds no
    // such entry, a_response keeps its old content and the call still returns true.
    if (const SMMetaDataInfo* reply = findSnapMetaData(job, snapId, kMessageMetaData))
        a_response = reply->getMetaData();
    restoreSnapMetaData(job, snapId, entries);
    return true;
}
