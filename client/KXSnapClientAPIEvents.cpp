/*
 * Writes the events of a snapshot operation and tells the job manager why a job is pending.
 * postInfoEvent walks the job's volumes, one event per subclient and array pair for creates and
 * one per volume otherwise, and asks volumeSucceeded for the outcome. Arguments are streamed into
 * m_event before the call that sends the event, in an order that differs by event kind. The setJPR
 * overloads connect to the job in the same way but take their details either from text or from
 * prepared arguments.
 */
#include "KXSnapClientAPIInternal.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KXClient.h"
#include "KXJobClient.h"
#include "KXPI_Focus.h"
#include "KXPlatformInfo.h"
#include "SMVolSnapInfo.h"
#include "Subclient.h"
#include "client/ClientInternal.h"

namespace {

// The mount, unmount, revert and delete ids are also compared with the id passed to postInfoEvent,
// so changing one here alone would silence its events.
constexpr unsigned int kCreateOk = 0x200001F8;
constexpr unsigned int kCreateFailed = 0x200001F7;
constexpr unsigned int kRemoteCreateOk = 0x20000203;
constexpr unsigned int kRemoteCreateFailed = 0x20000202;
constexpr unsigned int kMountFailed = 0x20000178;
constexpr unsigned int kUnmountFailed = 0x2000017B;
constexpr unsigned int kRevertOk = 0x2000017C;
constexpr unsigned int kRevertFailed = 0x2000017D;
constexpr unsigned int kFileRevertOk = 0x200001A5;
constexpr unsigned int kFileRevertFailed = 0x200001A6;
constexpr unsigned int kDeleteOk = 0x2000017E;
constexpr unsigned int kDeleteFailed = 0x2000017F;
// A general reason used when there is custom text; its arguments are the event id of the actual
// error and that text.
constexpr unsigned int kPendingReason = 0x20000188;
constexpr int kPendingMessageType = 300;

// A (subclient, array) pair of the create events.
std::string pairKey(int a_subclientId, const std::string& a_arrayName)
{
    // The line feed keeps number and name apart. Without it subclient 1 with array "2x" and
    // subclient 12 with array "x" would both become "12x".
    return std::to_string(a_subclientId) + '\n' + a_arrayName;
}

std::string centralServerHost()
{
    KXPlatformInfo info;
    info.setFocus(KXPI_Focus::getFocus());
    // Filled with zeros, so the result is an empty string if the lookup writes nothing.
    char host[256] = {};
    info.findRavonnerHostName(host, 256);
    return host;
}

} // namespace

// A public operation's events may not report success for a volume the
// request never reached or that the partial-result accounting failed.
bool KXSnapClientAPIInternal::volumeSucceeded(SMVolSnapInfo& a_job, int a_volumeId)
{
    if (m_frameEvents == FrameEvents::AllFailed)
        return false;
    // The accounting outranks the volume's own status: with volume 7 in m_failedVolumes the answer
    // is false even if its status is 1.
    if (m_frameEvents == FrameEvents::Accounted && m_failedVolumes.count(a_volumeId))
        return false;
    // Only the value 1 counts as success; each other status is reported as a failure.
    return a_job.getSnapOpStatusForVolume(a_volumeId) == 1;
}

bool KXSnapClientAPIInternal::postInfoEvent(SnapShotOpType a_opType, int a_eventId)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    unsigned int eventId = static_cast<unsigned int>(a_eventId);
    // A negative job id becomes 0 for the event calls, while the message arguments still show the
    // job id from the record.
    long long eventJob = m_jobId < 0 ? 0 : m_jobId;
    // Names are looked up once per call and reused, so a job with many volumes of one client makes
    // a single KXClient lookup.
    std::unordered_map<int, std::string> clientNames;
    std::unordered_map<int, std::string> subclientNames;
    std::unordered_set<std::string> reported;
    bool pairs = a_opType == SM_OP_CREATE || a_opType == SM_OP_CREATE_REMOTE;

    // A pair's event reports a failure when any of its volumes failed.
    std::unordered_set<std::string> failedPairs;
    // Needs a pass of its own because a pair's event is written at its first volume. If volume 1
    // succeeded and volume 2 of the same pair failed, the failure must be known by then.
    if (pairs)
        for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it)
            if (!volumeSucceeded(job, it->getSMVolumeId()))
                failedPairs.insert(pairKey(it->getAppId(), job.getArrayNameForVolume(it->getSMVolumeId())));

    for (auto it = job.volumeListBegin(); it != job.volumeListEnd(); ++it) {
        SMVolumeInfo& volume = *it;
        int volumeId = volume.getSMVolumeId();
        // Mount and unmount act on the host where the volume is mounted, so its name is reported;
        // other operations name the client the data came from.
        int clientId = (a_opType == SM_OP_MOUNT || a_opType == SM_OP_UNMOUNT) ? volume.getMountHostId()
                                                                              : volume.getSourceClientId();
        auto known = clientNames.find(clientId);
        if (known == clientNames.end())
            known = clientNames.emplace(clientId, KXClient(static_cast<unsigned long>(clientId)).getName()).first;
        const std::string& clientName = known->second;
        bool succeeded = volumeSucceeded(job, volumeId);

        switch (a_opType) {
        case SM_OP_CREATE:
        case SM_OP_CREATE_REMOTE: {
            int subclientId = volume.getAppId();
            std::string arrayName = job.getArrayNameForVolume(volumeId);
            std::string key = pairKey(subclientId, arrayName);
            // A later volume of a reported pair writes nothing. The break leaves the switch, and
            // the loop goes on with the next volume.
            if (reported.count(key))
                break;
            bool failed = failedPairs.count(key) != 0;
            std::string subclientName = job.getSubClientNameStr(subclientId);
            std::string engineName = job.getSnapEngineNameForVolume(volumeId);
            if (a_opType == SM_OP_CREATE) {
                // The name in the record is preferred. The Subclient lookup runs only when that
                // name is empty and the id is positive, and its result is cached.
                if (subclientName.empty() && subclientId > 0) {
                    auto name = subclientNames.find(subclientId);
                    if (name == subclientNames.end())
                        name = subclientNames
                                   .emplace(subclientId,
                                            Subclient(static_cast<unsigned long>(subclientId)).getSubclientName())
                                   .first;
                    subclientName = name->second;
                }
                // Both conditions are needed for the replacement text, which is for display only;
                // the pair key keeps the empty array name.
                std::string shownArray = arrayName.empty() && engineName == "Native" ? "Native local" : arrayName;
                m_event << subclientName.c_str() << shownArray.c_str() << job.getJobId() << clientName.c_str()
                        << engineName.c_str();
                // For creates the id passed by the caller plays no part: the pair's own outcome
                // picks the event.
                if (failed)
                    m_event.MajorEvent(kCreateFailed, eventJob, 0);
                else
                    m_event.InfoEvent(kCreateOk, eventJob, 0);
            } else {
                int copyId = volume.getCopyId();
                m_event << arrayName.c_str() << subclientName.c_str() << clientName.c_str()
                        << job.getStoragePolicyNameStr(copyId).c_str() << job.getCopyNameStr(copyId).c_str()
                        << job.getJobId();
                if (failed)
                    m_event.MajorEvent(kRemoteCreateFailed, eventJob, 0);
                else
                    m_event.InfoEvent(kRemoteCreateOk, eventJob, 0);
            }
            reported.insert(key);
            break;
        }
        case SM_OP_MOUNT:
        case SM_OP_UNMOUNT: {
            unsigned int failedId = a_opType == SM_OP_MOUNT ? kMountFailed : kUnmountFailed;
            // Mount and unmount write events for failures only. The caller must pass the matching
            // failure id, and volumes that succeeded are skipped even then.
            if (eventId != failedId || succeeded)
                break;
            // Application type 106 is identified by its source device, the others by their source
            // path.
            std::string source = volume.getAppTypeId() == 106 ? volume.getSourceDevice() : volume.getSourcePath();
            m_event << source.c_str() << volumeId << volume.getJobId() << clientName.c_str()
                    << volume.getFormattedMountPath().c_str() << job.getArrayNameForVolume(volumeId).c_str()
                    << job.getSnapEngineNameForVolume(volumeId).c_str() << job.getSnapOpSource().c_str();
            // A failed mount is a major event, a failed unmount a minor one.
            if (a_opType == SM_OP_MOUNT)
                m_event.MajorEvent(kMountFailed, eventJob, 0);
            else
                m_event.MinorEvent(kUnmountFailed, eventJob, 0);
            break;
        }
        case SM_OP_REVERT:
        case SM_OP_DELETE:
        case SM_OP_DELETE_REMOTE: {
            unsigned int okId = kDeleteOk;
            unsigned int failedId = kDeleteFailed;
            bool withPath = true;
            if (a_opType == SM_OP_REVERT) {
                // The operation type is the same for volume and file reverts, so the event id
                // tells them apart. File revert events carry no source path, and streaming one
                // would shift the arguments after it.
                bool fileRevert = eventId == kFileRevertOk || eventId == kFileRevertFailed;
                okId = fileRevert ? kFileRevertOk : kRevertOk;
                failedId = fileRevert ? kFileRevertFailed : kRevertFailed;
                withPath = !fileRevert;
            }
            // An id that does not belong to this operation writes nothing, and the method still
            // returns true.
            if (eventId != okId && eventId != failedId)
                break;
            if (withPath)
                m_event << volume.getSourcePath().c_str();
            m_event << volumeId << volume.getJobId() << clientName.c_str()
                    << job.getArrayNameForVolume(volumeId).c_str() << job.getSnapEngineNameForVolume(volumeId).c_str()
                    << job.getSnapOpSource().c_str();
            // Under the failure id each volume is judged by itself: in a failed delete where
            // volume 5 succeeded and volume 6 did not, 5 gets the information event and 6 the
            // major one.
            if (eventId == okId || succeeded)
                m_event.InfoEvent(okId, eventJob, 0);
            else
                m_event.MajorEvent(failedId, eventJob, 0);
            break;
        }
        case SM_OP_RECON:
            break;
        default:
            // An operation type without events ends the walk at the first volume. A job without
            // volumes does not get here and returns true.
            return false;
        }
    }
    return true;
}

bool KXSnapClientAPIInternal::setJPR(int a_code, const std::string& a_text)
{
    const char* function = "KXSnapClientAPIInternal::setJPR";
    // Ids start at 1. Without a job there is nothing to set a reason on, so this returns before
    // any connection is made.
    if (m_jobId < 1) {
        KXSCA_LOG(function, 1, "Not a valid Job - may be not a job-based one");
        return false;
    }
    unsigned int eventId = MMS2BaseError::getEvEventErrorCodeID(a_code);
    KXSCA_LOG(function, 1, "Setting JPR Job Id [%d] Err [%d] EvErr [%d] ErrStr [%s]", m_jobId, a_code,
              static_cast<int>(eventId), a_text.c_str());
    KXJobClient jobClient;
    if (!jobClient.initialize(centralServerHost().c_str(), m_jobId, m_platformType, nullptr)) {
        KXSCA_LOG(function, 0, "Failed to initialize Job Client");
        return false;
    }

    std::string custom;
    // The sources of the text are tried in a fixed order: the special text for 60609, the caller's
    // text, then the first error text found in the record. The record may be null, so each use
    // tests it.
    if (a_code == 60609) {
        custom = "Snap not present, possbily got deleted during reboot. Unpick snap and retry backup copy. Error{" +
                 (m_pVolSnapInfo ? m_pVolSnapInfo->getErrorString() : std::string()) + "}";
    } else if (!a_text.empty()) {
        custom = a_text;
    } else if (m_pVolSnapInfo) {
        // The test for an empty text is part of both loop conditions, so the search stops at the
        // first message. Volumes are read only if no snapshot had one.
        for (auto it = m_pVolSnapInfo->snapListBegin(); custom.empty() && it != m_pVolSnapInfo->snapListEnd(); ++it)
            custom = it->getErrorString();
        for (auto it = m_pVolSnapInfo->volumeListBegin(); custom.empty() && it != m_pVolSnapInfo->volumeListEnd();
             ++it)
            custom = it->getErrorString();
    }

    int set = 0;
    // Without text the error's own event id becomes the reason; with text the general reason is
    // used and that id moves into its arguments.
    if (custom.empty()) {
        set = jobClient.setPendingCause(eventId, nullptr, false, kPendingMessageType, 0, 0, 0, false, 0, 0, 0, 0);
    } else {
        m_event << static_cast<int>(eventId) << custom.c_str();
        m_event.MajorEvent(kPendingReason, m_jobId, 0);
        // The event and the job client keep separate argument lists, so the same two values are
        // streamed into each, in the same order.
        jobClient << static_cast<int>(eventId) << custom.c_str();
        set = jobClient.setPendingCause(kPendingReason, nullptr, false, kPendingMessageType, 0, 0, 0, false, 0, 0, 0,
                                        0);
    }
    KXSCA_LOG(function, 0, "JPR Set - Error [%d, %s] Custom Error [%s]", a_code, a_text.c_str(), custom.c_str());
    return set != 0;
}

// Takes prepared arguments instead of text. It writes no event and does not search the record, so
// the reason is always the code's own event id.
bool KXSnapClientAPIInternal::setJPR(int a_code, const ArgumentInfo* a_arguments)
{
    const char* function = "KXSnapClientAPIInternal::setJPR";
    unsigned int eventId = MMS2BaseError::getEvEventErrorCodeID(a_code);
    KXSCA_LOG(function, 1, "Setting JPR Job Id [%d] Err [%d] EvErr [%d]", m_jobId, a_code, static_cast<int>(eventId));
    if (m_jobId < 1) {
        KXSCA_LOG(function, -1, "Not a valid Job - may not be a job.");
        return false;
    }
    KXJobClient jobClient;
    if (!jobClient.initialize(centralServerHost().c_str(), m_jobId, m_platformType, nullptr)) {
        KXSCA_LOG(function, -1, "Failed to initialize Job Client");
        return false;
    }
    // Null is allowed and sets the reason without arguments. They have to be added before
    // setPendingCause, which sends them.
    if (a_arguments)
        jobClient.AppendArguments(a_arguments);
    if (jobClient.setPendingCause(eventId, nullptr, false, kPendingMessageType, 0, 0, 0, false, 0, 0, 0, 0)) {
        KXSCA_LOG(function, 0, "Successfully set JPR for Job Id [%d] Err [%d] EvErr [%d]", m_jobId, a_code,
                  static_cast<int>(eventId));
        return true;
    }
    KXSCA_LOG(function, -1, "Failed to set JPR for Job Id [%d] Err [%d] EvErr [%d]", m_jobId, a_code,
              static_cast<int>(eventId));
    return false;
}

void KXSnapClientAPIInternal::dumpVolSnapInfo(SMVolSnapInfo& a_record, std::string a_title,
                                              KXSCA_LOG_MARKER a_marker)
{
    int level = EvDebug::getAppDebugLevel("KXSnapClientAPI");
    // Dumps at level 1 for both markers, or at the level equal to the marker's own value, so one
    // of the two dumps can be asked for alone.
    if (level != 1 && level != static_cast<int>(a_marker))
        return;
    // Each marker other than KXSCA_LOG_BEGIN gets the END frame.
    std::string framed = a_marker == KXSCA_LOG_BEGIN ? "################ BEGIN - " + a_title + " ################"
                                                     : "################ END   - " + a_title + " ################";
    a_record.dump(framed.c_str());
}
