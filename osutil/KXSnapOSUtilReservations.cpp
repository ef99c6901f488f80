/*
 * Fetches, stores and deletes active snapshot records through a client created for each request.
 * The three public methods hand a fixed request type to one shared helper, which checks the
 * entries, sends the message and judges the reply. The caller's message is input and output at
 * once: its list is validated before the call and read again afterwards as the reply. False stands
 * for refused input, a failed request or a reply without entries.
 */
#include <memory>

#include "KXMMSnapAPI.h"
#include "KXSnapOSUtil.h"
#include "SMActiveSnapInfo.h"
#include "platform/services/MMSnapClient.h"

namespace {

// The three requests differ in their checks, their request type and their
// log lines; everything else is one road.
bool activeSnapRequest(long a_jobId, long a_logJobId, EvDebug& a_debug, SMActiveSnapInfoMsg& a_msg,
                       SMActiveSnapReqOpType a_opType)
{
    const char* function = a_opType == SM_ACTIVE_SNAP_GET   ? "bool KXSnapOSUtil::getActiveSnaps(SMActiveSnapInfoMsg&)"
                            : a_opType == SM_ACTIVE_SNAP_SET ? "bool KXSnapOSUtil::setActiveSnaps(SMActiveSnapInfoMsg&)"
                                                             : "bool KXSnapOSUtil::deleteActiveSnaps(SMActiveSnapInfoMsg&)";
    auto& list = a_msg.getActiveSnapInfoList();
    // The empty test has to come first, because front() on an empty list is undefined. A get needs
    // no more than the array name of the first entry.
    if (list.empty() || (a_opType == SM_ACTIVE_SNAP_GET && list.front().getArrayName().empty())) {
        a_debug.DebugLvl(function, -1, a_logJobId, "Failed to get active snaps as array name is empty");
        return false;
    }
    // Set and delete look at each entry before a client is created, so a single bad one, such as
    // an id of 0 or a missing target device, stops the whole batch with nothing sent.
    if (a_opType != SM_ACTIVE_SNAP_GET) {
        for (const SMActiveSnapInfo& entry : list) {
            if (entry.getSMSnapId() < 1 || entry.getArrayName().empty() || entry.getSourceDevice().empty() ||
                entry.getTargetDevice().empty()) {
                a_debug.DebugLvl(function, -1, a_logJobId,
                                 "Failed to set active snaps as necessary snap details are missing [%d, %s, %s, %s]",
                                 entry.getSMSnapId(), entry.getArrayName().c_str(), entry.getSourceDevice().c_str(),
                                 entry.getTargetDevice().c_str());
                return false;
            }
        }
    }

    // Copied now because list refers into a_msg, which the request may change; after an empty
    // reply no entry would be left to name the array in the log.
    std::string arrayName = list.front().getArrayName();
    std::unique_ptr<KXMMSnapAPI> client = newMMSnapClient();
    a_msg.setOpType(a_opType);
    if (!client->activeSnapOperation(a_jobId, a_opType, a_msg)) {
        // The reason for a failure is read out of the message itself, so it is available only
        // after the call.
        int code = a_msg.getErrCode();
        std::string text = a_msg.getErrString();
        if (a_opType == SM_ACTIVE_SNAP_GET)
            a_debug.DebugLvl(function, -1, a_logJobId, "Failed to get active snaps with error [%d: %s]", code,
                             text.c_str());
        else if (a_opType == SM_ACTIVE_SNAP_SET)
            a_debug.DebugLvl(function, -1, a_logJobId, "Failed to set active snaps with error [%d: %s]", code,
                             text.c_str());
        else
            a_debug.DebugLvl(function, -1, a_logJobId,
                             "Failed to delete reservation for active snaps with error [%d: %s]", code, text.c_str());
        return false;
    }
    // A reply without entries names no array to report; it is refused
    // rather than read past.
    if (list.empty()) {
        a_debug.DebugLvl(function, -1, a_logJobId, "Received an empty active snap list from DB for array [%s]",
                         arrayName.c_str());
        return false;
    }
    if (a_opType == SM_ACTIVE_SNAP_DELETE)
        a_debug.DebugLvl(function, 3, a_logJobId, "Deleted [%zu] snap reservations from DB for array [%s]",
                         list.size(), list.front().getArrayName().c_str());
    else
        a_debug.DebugLvl(function, 3, a_logJobId, "Received [%zu] active snaps from DB for array [%s]", list.size(),
                         list.front().getArrayName().c_str());
    return true;
}

} // namespace

bool KXSnapOSUtil::getActiveSnaps(SMActiveSnapInfoMsg& a_msg)
{
    // The request carries the value of getJobID(), while m_jobId just labels the log lines.
    return activeSnapRequest(getJobID(), m_jobId, m_oDebug, a_msg, SM_ACTIVE_SNAP_GET);
}

bool KXSnapOSUtil::setActiveSnaps(SMActiveSnapInfoMsg& a_msg)
{
    return activeSnapRequest(getJobID(), m_jobId, m_oDebug, a_msg, SM_ACTIVE_SNAP_SET);
}

bool KXSnapOSUtil::deleteActiveSnaps(SMActiveSnapInfoMsg& a_msg)
{
    // Deleting takes the same full entries as setting: snapshot id, array name, source and target
    // device must all be filled in.
    return activeSnapRequest(getJobID(), m_jobId, m_oDebug, a_msg, SM_ACTIVE_SNAP_DELETE);
}
