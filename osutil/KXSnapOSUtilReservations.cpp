#include "KXMMSnapAPI.h"
#include "KXSnapOSUtil.h"
#include "SMActiveSnapInfo.h"
#include "osutil/MMSnapClient.h"

namespace {

const char kGetFunction[] = "bool KXSnapOSUtil::getActiveSnaps(SMActiveSnapInfoMsg&)";
const char kSetFunction[] = "bool KXSnapOSUtil::setActiveSnaps(SMActiveSnapInfoMsg&)";
const char kDeleteFunction[] = "bool KXSnapOSUtil::deleteActiveSnaps(SMActiveSnapInfoMsg&)";

// Every entry must name a snapshot, its array and both devices.
bool checkEntries(SMActiveSnapInfoMsg& a_msg, EvDebug& a_debug, const char* a_function, long a_jobId)
{
    if (a_msg.getActiveSnapInfoList().empty()) {
        a_debug.DebugLvl(a_function, -1, a_jobId, "Failed to get active snaps as array name is empty");
        return false;
    }
    for (auto it = a_msg.getActiveSnapInfoListBegin(); it != a_msg.getActiveSnapInfoListEnd(); ++it) {
        if (it->getSMSnapId() < 1 || it->getArrayName().empty() || it->getSourceDevice().empty() ||
            it->getTargetDevice().empty()) {
            a_debug.DebugLvl(a_function, -1, a_jobId,
                             "Failed to set active snaps as necessary snap details are missing [%d, %s, %s, %s]",
                             it->getSMSnapId(), it->getArrayName().c_str(), it->getSourceDevice().c_str(),
                             it->getTargetDevice().c_str());
            return false;
        }
    }
    return true;
}

enum class Outcome { Failed, Empty, Done };

// One request to the central server. A success whose reply holds no entry
// is refused with a line of its own: there is no array to report it for.
Outcome send(long a_jobId, SMActiveSnapReqOpType a_opType, SMActiveSnapInfoMsg& a_msg, EvDebug& a_debug,
             const char* a_function, long a_logJobId)
{
    std::string arrayName = a_msg.getActiveSnapInfoListBegin()->getArrayName();
    KXMMSnapAPI client(mmSnapPlatformKind());
    a_msg.setOpType(a_opType);
    if (!client.activeSnapOperation(a_jobId, a_opType, a_msg))
        return Outcome::Failed;
    if (a_msg.getActiveSnapInfoList().empty()) {
        a_debug.DebugLvl(a_function, -1, a_logJobId, "Received an empty active snap list from DB for array [%s]",
                         arrayName.c_str());
        return Outcome::Empty;
    }
    return Outcome::Done;
}

} // namespace

bool KXSnapOSUtil::getActiveSnaps(SMActiveSnapInfoMsg& a_msg)
{
    if (a_msg.getActiveSnapInfoList().empty() || a_msg.getActiveSnapInfoListBegin()->getArrayName().empty()) {
        m_oDebug.DebugLvl(kGetFunction, -1, m_jobId, "Failed to get active snaps as array name is empty");
        return false;
    }
    switch (send(getJobID(), SM_ACTIVE_SNAP_GET, a_msg, m_oDebug, kGetFunction, m_jobId)) {
    case Outcome::Failed:
        m_oDebug.DebugLvl(kGetFunction, -1, m_jobId, "Failed to get active snaps with error [%d: %s]",
                          a_msg.getErrCode(), a_msg.getErrString().c_str());
        return false;
    case Outcome::Empty:
        return false;
    case Outcome::Done:
        break;
    }
    m_oDebug.DebugLvl(kGetFunction, 3, m_jobId, "Received [%zu] active snaps from DB for array [%s]",
                      a_msg.getActiveSnapInfoList().size(), a_msg.getActiveSnapInfoListBegin()->getArrayName().c_str());
    return true;
}

bool KXSnapOSUtil::setActiveSnaps(SMActiveSnapInfoMsg& a_msg)
{
    if (!checkEntries(a_msg, m_oDebug, kSetFunction, m_jobId))
        return false;
    switch (send(getJobID(), SM_ACTIVE_SNAP_SET, a_msg, m_oDebug, kSetFunction, m_jobId)) {
    case Outcome::Failed:
        m_oDebug.DebugLvl(kSetFunction, -1, m_jobId, "Failed to set active snaps with error [%d: %s]",
                          a_msg.getErrCode(), a_msg.getErrString().c_str());
        return false;
    case Outcome::Empty:
        return false;
    case Outcome::Done:
        break;
    }
    m_oDebug.DebugLvl(kSetFunction, 3, m_jobId, "Received [%zu] active snaps from DB for array [%s]",
                      a_msg.getActiveSnapInfoList().size(), a_msg.getActiveSnapInfoListBegin()->getArrayName().c_str());
    return true;
}

bool KXSnapOSUtil::deleteActiveSnaps(SMActiveSnapInfoMsg& a_msg)
{
    if (!checkEntries(a_msg, m_oDebug, kDeleteFunction, m_jobId))
        return false;
    switch (send(getJobID(), SM_ACTIVE_SNAP_DELETE, a_msg, m_oDebug, kDeleteFunction, m_jobId)) {
    case Outcome::Failed:
        m_oDebug.DebugLvl(kDeleteFunction, -1, m_jobId,
                          "Failed to delete reservation for active snaps with error [%d: %s]", a_msg.getErrCode(),
                          a_msg.getErrString().c_str());
        return false;
    case Outcome::Empty:
        return false;
    case Outcome::Done:
        break;
    }
    m_oDebug.DebugLvl(kDeleteFunction, 3, m_jobId, "Deleted [%zu] snap reservations from DB for array [%s]",
                      a_msg.getActiveSnapInfoList().size(), a_msg.getActiveSnapInfoListBegin()->getArrayName().c_str());
    return true;
}
