/*
 * Carries out the guest's physical-RDM steps by turning them into JSON requests for a proxy host.
 * Each step saves or reads its state in the job's metadata, loads the vCenter details through
 * commonPreparation, builds the request and passes it to sendRequest. That method marks the
 * request as running and calls executeOnRemoteSnapHandler, which forwards it or, when the mount
 * host is itself one of the proxies, runs it in this process. After a mapping request the job is
 * updated and the local SCSI hosts are rescanned, so that the new disks can appear in the guest.
 */
#include <cstdlib>

#include "KXClient.h"
#include "KXMMSnapAPI.h"
#include "KXPlatformInfo.h"
#include "KXSnapOSUtil.h"
#include "KXSnapOSUtilVMware.h"
#include "SMVolSnapInfo.h"
#include "engineinfo/ArraySupport.h"
#include "platform/text/jsonxx.h"
#include "virt/KXSnapPRDMHandler.h"
#include "virt/PRDMMountIndex.h"
#include "virt/PRDMText.h"

namespace {

// The one operation type for which refreshBusForPRDM goes on to send a request.
constexpr int kUnmountOpType = 3;
constexpr int kVirtualServerAppType = 106;

// Puts a bar after every item, the last one included: a and b give "a|b|", and an empty list gives
// an empty string.
std::string joinBarTerminated(const std::vector<std::string>& a_items)
{
    std::string text;
    for (const std::string& item : a_items)
        text += item + "|";
    return text;
}

// The array must end with a null pointer, which stops the loop; a null array gives an empty
// string.
std::string joinBarTerminated(const char** a_items)
{
    std::string text;
    for (const char** item = a_items; item && *item; ++item)
        text += std::string(*item) + "|";
    return text;
}

} // namespace

// What steps V1 and V2 give every request.
struct KXSnapPRDMHandler::VCenterInfo {
    std::string vcName, user, password, vmUuid, esxHost;
    std::vector<CRoString> proxies;
    // Clears this copy of the password on every way out of the calling method, early returns
    // included. The request text holds another copy, which the callers wipe themselves.
    ~VCenterInfo() { prdmWipe(password); }
};

bool KXSnapPRDMHandler::commonPreparation(const char* a_function, VCenterInfo& a_info)
{
    if (!getPRDMVcInfoFromMetadata(a_info.vcName, a_info.user, a_info.password, a_info.vmUuid, a_info.esxHost,
                                   a_info.proxies)) {
        m_oDebug.DebugLvl(a_function, -1, m_lJobId, "Failed to pRDM related vCenter info from metadata.");
        return false;
    }
    // A UUID in the metadata wins; the look-up on this machine runs only when the record has none.
    if (a_info.vmUuid.empty() && !getCurrentVmUUID(a_info.vmUuid)) {
        m_oDebug.DebugLvl(a_function, -1, m_lJobId, "Failed to get VM UUID.");
        return false;
    }
    return true;
}

namespace {

// Builds the members shared by all three requests; each caller adds its own to the returned
// object. The ESX host is left out when unknown, so the receiver sees no member rather than an
// empty one.
jsonxx::Object commonMembers(const std::string& a_uuid, const std::string& a_vcName, const std::string& a_user,
                             const std::string& a_password, const std::string& a_esxHost)
{
    jsonxx::Object request;
    request.import("remAuth", std::string("TRUE"));
    request.import("uuid", a_uuid);
    request.import("vcname", a_vcName);
    request.import("user", a_user);
    request.import("pass", a_password);
    if (!a_esxHost.empty())
        request.import("esxHost", a_esxHost);
    return request;
}

} // namespace

// Sets "$13prexec" to "1" while the request runs and back to "0" afterwards, on success and on
// failure. If the first write fails nothing is sent; if the last one fails the call returns false
// although the request itself succeeded.
bool KXSnapPRDMHandler::sendRequest(const char* a_function, const VCenterInfo& a_info, const char* a_requestId,
                                    const std::string& a_request, std::string* a_reply)
{
    if (!saveInfoToPRDMMetadata("$13prexec", "1"))
        return false;
    std::string reply;
    if (!executeOnRemoteSnapHandler(a_info.proxies, a_requestId, a_request, reply)) {
        m_oDebug.DebugLvl(a_function, -1, m_lJobId, "Failed to execute pRDM operation on remote host.");
        // The result is ignored because the call already fails; this only tries to clear the
        // running mark.
        saveInfoToPRDMMetadata("$13prexec", "0");
        return false;
    }
    if (!saveInfoToPRDMMetadata("$13prexec", "0"))
        return false;
    // A null a_reply means that the caller needs just success or failure, so an empty reply is not
    // an error for it.
    if (!a_reply)
        return true;
    jsonxx::Object parsed;
    parsed.parse(reply);
    if (parsed.empty()) {
        m_oDebug.DebugLvl(a_function, -1, m_lJobId, "Failed to get response from the remote execution.");
        return false;
    }
    *a_reply = reply;
    return true;
}

// Runs the request on a proxy and returns true only if it was processed successfully there. Either
// way the reply carries a boolean "Rtrn", so callers need not know whether it was run locally or
// remotely.
bool KXSnapPRDMHandler::executeOnRemoteSnapHandler(const std::vector<CRoString>& a_proxies,
                                                   const std::string& a_requestId, const std::string& a_request,
                                                   std::string& a_reply)
{
    const char* function = "KXSnapPRDMHandler::executeOnRemoteSnapHandler";
    if (!m_pOSUtil || !m_pVolSnapInfo)
        return false;
    if (a_proxies.empty()) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "No VSA proxy named to send the pRDM request to.");
        return false;
    }
    KXClient mountHost(static_cast<unsigned long>(m_pVolSnapInfo->getMountHostId()));
    const std::string shortName = mountHost.getName();
    bool local = false;
    // The names must match exactly, and an empty mount host name matches no proxy. With proxies p1
    // and p2, mount host p2 runs the request here, while mount host p3 has it sent to p1, the
    // first in the list.
    for (const CRoString& proxy : a_proxies)
        local = local || (!shortName.empty() && proxy.str() == shortName);
    if (!local) {
        const std::string target = a_proxies.front().str();
        if (!m_pOSUtil->executeOnRemoteSnapHandler(target, a_requestId, a_request, a_reply))
            return false;
        jsonxx::Object reply;
        reply.parse(a_reply);
        // A reply without a boolean "Rtrn" (the request came back unanswered) is a failure.
        if (!reply.get<jsonxx::Boolean>("Rtrn")) {
            m_oDebug.DebugLvl(function, -1, m_lJobId,
                              "The request failed to process at remote SnapHandler-[%s]. Please check the logs at the "
                              "remote SnapHandler.",
                              target.c_str());
            return false;
        }
        return true;
    }

    // This host is a proxy itself: the request runs here.
    if (!m_pLocalOSUtil) {
        // The factory returns the base type, so the cast checks that it really made a VMware
        // utility. If not, the object is deleted here, since nothing else holds it. A good one
        // stays in the member and is reused by later requests.
        KXSnapOSUtil* made = KXSnapOSUtil::getInstance(kVirtualServerAppType, m_pOSUtil->getEngineID(), m_pVolSnapInfo);
        m_pLocalOSUtil = dynamic_cast<KXSnapOSUtilVMware*>(made);
        if (!m_pLocalOSUtil) {
            delete made;
            m_oDebug.DebugLvl(function, -1, m_lJobId,
                              "The pRDM request cannot run on this host: engine [%d] gives no VMware OS utility.",
                              static_cast<int>(m_pOSUtil->getEngineID()));
            return false;
        }
    }
    if (!m_pSnapEngine && !getSnapEngineInstanceClientLocal())
        return false;
    // An unknown request id leaves ok false and the reply empty, so it still gets an answer below,
    // with "Rtrn" false.
    bool ok = false;
    std::string reply;
    if (a_requestId == "1000")
        ok = performDetectHbaListForRDM(a_request, reply);
    else if (a_requestId == "1001")
        ok = performGetDeviceListForRDM(a_request, reply);
    else if (a_requestId == "1002")
        ok = performRefreshSysBusForRDM(a_request, reply);
    else
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Invalid request ID-[%s] provided.", a_requestId.c_str());
    // The handler's reply is parsed again so that "Rtrn" joins the members it already has. a_reply
    // is filled even when the handler failed.
    jsonxx::Object answer;
    answer.parse(reply);
    answer.import("Rtrn", jsonxx::Boolean(ok));
    a_reply = answer.json();
    return ok;
}

// a_hbas is both input and output: the names passed in are saved under "$9locw" first, then the
// list is cleared and refilled from the reply. Clearing it before the save would lose them, and a
// failure after the clearing returns both lists empty.
bool KXSnapPRDMHandler::getHbaInfoFromESXForPRDM(short a_hbaSize, short a_flagSize, short a_count,
                                                 std::vector<std::string>& a_hbas, std::vector<bool>& a_iscsi)
{
    const char* function = "KXSnapPRDMHandler::getHbaInfoFromESXForPRDM";
    if (!m_pVolSnapInfo || !saveInfoToPRDMMetadata("$9locw", joinBarTerminated(a_hbas)))
        return false;
    a_hbas.clear();
    a_iscsi.clear();
    VCenterInfo info;
    if (!commonPreparation(function, info))
        return false;
    jsonxx::Object request = commonMembers(info.vmUuid, info.vcName, info.user, info.password, info.esxHost);
    // Negative sizes and counts are sent as 0.
    request.import("HbSz", jsonxx::Number(a_hbaSize < 0 ? 0 : a_hbaSize));
    request.import("IsSz", jsonxx::Number(a_flagSize < 0 ? 0 : a_flagSize));
    request.import("ToSz", jsonxx::Number(a_count < 0 ? 0 : a_count));
    request.import("opType", jsonxx::Number(m_pVolSnapInfo->getSnapOpType()));
    std::string text = request.json();
    std::string replyText;
    const bool sent = sendRequest(function, info, "1000", text, &replyText);
    // Wiped before the result is checked, so the text with the password is cleared on failure too.
    prdmWipe(text);
    if (!sent)
        return false;
    jsonxx::Object reply;
    reply.parse(replyText);
    a_hbas = prdmCommaItems(reply.get<jsonxx::String>("HbaL"));
    // Any flag other than "0" counts as iSCSI: "1,0" gives true, then false.
    for (const std::string& flag : prdmCommaItems(reply.get<jsonxx::String>("IscL")))
        a_iscsi.push_back(flag != "0");
    return true;
}

// Works in two phases, chosen by the snapshots' status. Before mapping it fetches the device list
// and saves it under "$6devl", leaving a_hbas and a_devices alone. Once a snapshot is being
// mapped, it sends the cached list with the targets and refresh devices, then updates the job and
// the local host.
bool KXSnapPRDMHandler::getDeviceListFromESXForPRDM(const std::string& a_listType, char a_delimiter, bool& a_mapped,
                                                    std::list<std::string>& a_hbas, std::list<std::string>& a_devices)
{
    const char* function = "KXSnapPRDMHandler::getDeviceListFromESXForPRDM";
    if (!m_pVolSnapInfo)
        return false;
    VCenterInfo info;
    if (!commonPreparation(function, info))
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    bool mapped = false;
    // One snapshot with status 9 or 12 is enough to choose the mapping phase, and the loop stops
    // there.
    for (auto snap = std::as_const(job).snapListBegin(); snap != std::as_const(job).snapListEnd() && !mapped; ++snap)
        mapped = snap->getSnapStatus() == 9 || snap->getSnapStatus() == 12;
    // a_mapped is only ever set to true here; a caller that needs a false must set it before the
    // call.
    if (mapped)
        a_mapped = true;
    jsonxx::Object request = commonMembers(info.vmUuid, info.vcName, info.user, info.password, info.esxHost);
    request.import("GdlT", a_listType);
    request.import("GdlD", std::string(1, a_delimiter));
    request.import("GetM", jsonxx::Boolean(mapped));
    if (mapped) {
        std::string devices, targets, refresh;
        if (!getDeviceListFromPRDMMetadata(devices, targets, refresh)) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get cached device list.");
            return false;
        }
        request.import("GdlO", devices);
        request.import("HbaL", targets);
        request.import("RfsD", refresh);
    }
    std::string text = request.json();
    std::string replyText;
    const bool sent = sendRequest(function, info, "1001", text, &replyText);
    prdmWipe(text);
    if (!sent)
        return false;
    if (!mapped) {
        jsonxx::Object reply;
        reply.parse(replyText);
        const std::string devices = reply.get<jsonxx::String>("GdlO");
        m_oDebug.DebugLvl(function, 0, m_lJobId, "Pre-Map Device List received - [%s]", devices.c_str());
        return saveInfoToPRDMMetadata("$6devl", devices);
    }

    // The proxy mapped the LUNs and sent back the record with its state.
    KXMMSnapAPI client(ArraySupport::platformKind());
    // The two steps after this work from the job, so it has to be updated first, and a failure
    // here ends the call before them.
    if (!client.updateVolumeSnaps(job)) {
        m_nErrCode = client.getErrCodeAndString(m_sErrStr);
        m_oDebug.DebugLvl(function, -1, m_lJobId,
                          "Failed to update Volume Snaps. Err [%d:%s]. VolSnapInfo Status-[%d] Err-[%d:%s].",
                          m_nErrCode, m_sErrStr.c_str(), job.getStatus(), job.getErrorCode(),
                          job.getErrorString().c_str());
        return false;
    }
    if (!performPostPRDMMountOperations(a_hbas, a_devices)) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get local device list after pRDM mount.");
        return false;
    }
    if (!doLocalBusRefreshForRDM()) {
        m_oDebug.DebugLvl(function, -1, m_lJobId,
                          "Unable to refresh local bus. Please check and correct any errors seen previously.");
        return false;
    }
    return true;
}

// Saves the targets and deletions for every operation type, since a later step may need them, but
// contacts the proxy only for an unmount.
bool KXSnapPRDMHandler::refreshBusForPRDM(const char** a_targets, const char** a_deletes,
                                          std::list<std::string>& a_hbas, std::list<std::string>& a_devices)
{
    const char* function = "KXSnapPRDMHandler::refreshBusForPRDM";
    if (!m_pVolSnapInfo || !saveInfoToPRDMMetadata("$7rfsw", joinBarTerminated(a_targets)) ||
        !saveInfoToPRDMMetadata("$8rfsd", joinBarTerminated(a_deletes)))
        return false;
    // For other operations saving the lists is the whole job, so this is a success and not an
    // error.
    if (m_pVolSnapInfo->getSnapOpType() != kUnmountOpType)
        return true;
    if (!performPostPRDMMountOperations(a_hbas, a_devices)) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get local device list after pRDM mount.");
        return false;
    }
    VCenterInfo info;
    if (!commonPreparation(function, info))
        return false;
    std::string targets, refresh;
    if (!getESXRefreshBusInfoFromPRDMMetadata(targets, refresh)) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get cached ESX device list.");
        return false;
    }
    jsonxx::Object request = commonMembers(info.vmUuid, info.vcName, info.user, info.password, info.esxHost);
    request.import("HbaL", targets);
    request.import("RfsD", refresh);
    std::string text = request.json();
    // The null reply tells sendRequest that only the outcome matters.
    const bool sent = sendRequest(function, info, "1002", text, nullptr);
    prdmWipe(text);
    return sent;
}

// Rescans the local SCSI hosts whose numbers come from the setting or, if that is not set, from
// the numbers cached in the metadata.
bool KXSnapPRDMHandler::doLocalBusRefreshForRDM()
{
    const char* function = "KXSnapPRDMHandler::doLocalBusRefreshForRDM";
    static const char* kSetting = "sPRDMSCSIHostToRefresh";
    std::vector<int> hosts;
    std::string value;
    KXPlatformInfo info;
    if (info.getString("Pellam", kSetting, value)) {
        m_oDebug.DebugLvl(function, 0, m_lJobId, "Setting-[%s] is set. Value-[%s].", kSetting, value.c_str());
        // A setting that is present but empty still overrides the cached list: no host is
        // rescanned and the call succeeds.
        if (!value.empty()) {
            size_t start = 0;
            for (;;) {
                // Splits at each bar: "2|3" gives host 2 from the text before the bar, then host 3
                // from the rest, where no further bar is found and the loop ends.
                const size_t end = value.find('|', start);
                hosts.push_back(static_cast<int>(
                    std::strtol(value.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str(),
                                nullptr, 10)));
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
        }
    } else if (!getCachedSCSIControllers(hosts)) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to get SCSI controller number list from pRDM metadata.");
        return false;
    }
    // A host that fails to rescan is logged and the others are still tried; the method returns
    // true regardless, so success does not prove that the new disks are visible.
    for (int host : hosts)
        if (!m_pOSUtil || !m_pOSUtil->refreshBusForRDM(host))
            m_oDebug.DebugLvl(function, -1, m_lJobId,
                              "Failed to rescan the scsi host-[%d]. It is possible that the new disk may not appear "
                              "on the host.",
                              host);
    return true;
}
