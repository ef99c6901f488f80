/*
 * Answers array inventory, dataset report and prune requests by handing each to an engine object.
 * An inventory request is bound to the handler, gets its engine and then an OS utility, has the
 * devices behind its mount paths filled in when it belongs to no job, and then goes to the engine.
 * Report and prune requests share runEngine3Request, which binds no record and uses engine 3. In
 * both routes an engine error still yields true, so callers must look at the recorded status or
 * error code; an exception becomes 60436.
 */
#include <string>
#include <utility>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "SMDFMReportInfo.h"
#include "SMDataSetAndMemberPruneInfo.h"
#include "SMVolSnapInfo2.h"
#include "mediahandler/RIRISnapHandlerInternal.h"
#include "platform/mounts/KxMntTab.h"

namespace {

constexpr int kArrayInfoOp = 8;
constexpr int kReportEngine = 3;
constexpr int kNetworkPathFlag = 0x1;
// What a request that threw fails with.
constexpr int kRequestFailed = 60436;

} // namespace

bool RIRISnapHandlerInternal::getArrayInfo(SMVolSnapInfo2& a_request)
{
    const char* function = "RIRISnapHandlerInternal::getFilerInfo";
    // Declared first, so the record is released last, after the error handling and the closing
    // line have used the request.
    RecordScope scope(*this);
    std::string text;
    bool threw = false;
    const bool result =
        runCaught(function, [&] { return initialize2(kArrayInfoOp, function, a_request) && getArrayInfo(); }, text,
                  threw);
    if (threw) {
        setErrorCode(kRequestFailed, text.c_str());
        // Status and code are filled in only where still 0, so a more precise failure recorded
        // before the exception is kept.
        if (a_request.getStatus() == 0)
            a_request.setStatus(kRequestFailed);
        if (a_request.getErrorCode() == 0) {
            a_request.setErrorCode(kRequestFailed);
            a_request.setErrorString(m_errStr);
        }
    }
    // An engine failure keeps the result true (the caller reads the
    // request's status) but is never reported as a success.
    const bool succeeded = result && a_request.getStatus() == 0;
    debugLvl(function, 0, "Request for getArrayInfo %s. Status [%d].", succeeded ? "Succeeded" : "Failed",
             a_request.getStatus());
    return result;
}

// Binds the request and prepares what getArrayInfo() dereferences without checking:
// m_pVolSnapInfo2 and m_pSnapEngine. It must therefore succeed before that step runs.
bool RIRISnapHandlerInternal::initialize2(int a_code, const char* a_name, SMVolSnapInfo2& a_request)
{
    const char* function = "RIRISnapHandlerInternal::initialize2";
    // setStatusAndErrorCode prefers the job record, so a leftover one would receive this request's
    // failures.
    m_pVolSnapInfo = nullptr;
    m_pVolSnapInfo2 = &a_request;
    m_jobId = a_request.getJobId();
    const int requestId = a_request.getRequestId();
    if (a_code != kArrayInfoOp) {
        debugLvl(function, -1, "Invalid operation for Request[%d] !!!", requestId);
        return false;
    }
    debugLvl(function, 0, "Request[%d] for %s - Job[%d] TLId[%d].", requestId, a_name ? a_name : "", m_jobId,
             a_request.getTesselId());
    // The order matters: the engine step sets m_engineId, one of the values the OS utility is made
    // for, and the path lookup below needs that utility.
    if (!setSnapEngineForArrayInfo() || !setOSUtilForArrayInfo())
        return false;
    // Mount paths are resolved only for requests outside a job, with id 0 or the "no job" id. A
    // failure is logged but does not stop the request, as the engine can still be asked.
    if ((m_jobId == 0 || m_jobId == kNoJobId) && !getMagPathDevices())
        debugLvl(function, -1, "Failed to get device info for Magnetic mount paths!!!");
    return true;
}

bool RIRISnapHandlerInternal::getArrayInfo()
{
    SMVolSnapInfo2& request = *m_pVolSnapInfo2;
    // The engine writes its answer into the request itself; the returned error tells only whether
    // the call failed.
    CRoError error = m_pSnapEngine->getArrayInfo(request);
    if (error.IsError()) {
        setErrorCode(FXErrorUtil::GetMM(error), error.AsString().c_str());
        // A failure before the plug-in ran (no entry point) leaves no status.
        request.setStatus(FXErrorUtil::GetMM(error));
    }
    // True means the engine was asked, not that it succeeded; the outcome is in the request's
    // status.
    return true;
}

bool RIRISnapHandlerInternal::setSnapEngineForArrayInfo()
{
    const char* function = "RIRISnapHandlerInternal::setSnapEngineForArrayInfo";
    SMVolSnapInfo2& request = *m_pVolSnapInfo2;
    // Exactly one engine is required: an empty list and a list of two both fail with 60405.
    if (request.numOfSnapShotEngine() != 1) {
        setErrorCode(60405, nullptr);
        debugLvl(function, -1, "No engine found.");
        return false;
    }
    // as_const selects the read-only list access. The reference points into the request, which
    // stays bound for the whole call.
    const SMSnapShotEngineInfo& engine = *std::as_const(request).snapEngineListBegin();
    m_engineId = engine.getSnapShotEngineId();
    // The id is stored before it is checked, so after a refusal m_engineId still holds the
    // rejected value.
    if (m_engineId <= 0) {
        setErrorCode(60405, nullptr);
        debugLvl(function, -1, "Invalid EngineId [%d]. Err [%d:%s].", m_engineId, m_errCode, m_errStr.c_str());
        return false;
    }
    debugLvl(function, 2, "engine id is %d", m_engineId);
    return newSnapEngine(function, engine, *m_pLogger);
}

bool RIRISnapHandlerInternal::setOSUtilForArrayInfo()
{
    if (checkSnapOSUtilObject())
        return true;
    debugLvl("RIRISnapHandlerInternal::setOSUtilForArrayInfo", -1, "Failed to get KxSnapOSUtil object.");
    return false;
}

// Replaces each local mount path by its converted form and stores the devices found behind it in
// the map's reserve field. A path that cannot be resolved is logged and skipped, so true does not
// mean that every path has devices; only an unreadable mount table gives false.
bool RIRISnapHandlerInternal::getMagPathDevices()
{
    const char* function = "RIRISnapHandlerInternal::getMagPathDevices";
    SMVolSnapInfo2& request = *m_pVolSnapInfo2;
    std::vector<KxMntEntry> entries;
    if (KxMntTab::getAll(entries).IsError()) {
        debugLvl(function, -1, "Failed to get Mount Path list !!!");
        return false;
    }
    for (int index = 0; index < request.getMagPathCount(); ++index) {
        SMArrayMountPathMapInfo& map = request.MagPathAt(index);
        const std::string path = convertSlashes(map.getMountPath().c_str());
        // The test comes before setMountPath, so a network path reaches the engine exactly as the
        // caller wrote it.
        if (map.getFlags() & kNetworkPathFlag) {
            debugLvl(function, 1, "Path[%s] is a network path and will be handled by engine!!!", path.c_str());
            continue;
        }
        map.setMountPath(path);
        const KxMntEntry* mount = KxMntTab::find(entries, path);
        if (!mount) {
            debugLvl(function, -1, "Mount point not found for path[%s]!!!", path.c_str());
            continue;
        }
        debugLvl(function, -1, "------------Device = %s, dir = %s", mount->device.c_str(), mount->dir.c_str());

        // A new record for every path keeps the snapshots discovered for one path out of the next
        // one's device list.
        SMVolSnapInfo scratch;
        SMVolumeInfo volume;
        // Discovery is given the directory of the mount that was found, not the configured path,
        // which may differ from it.
        volume.setSourcePath(mount->dir);
        scratch.addVolume(volume, true);
        bool found = false;
        // Without an OS utility nothing is discovered, and the path is skipped like one whose
        // discovery failed.
        if (m_pSnapOSUtil) {
            found = m_pSnapOSUtil->discoverVolumeDetails(scratch);
            // The utility serves the request again, not the scratch record
            // that ends with this pass.
            m_pSnapOSUtil->setVolSnapInfo(m_pVolSnapInfo2);
        }
        if (!found) {
            debugLvl(function, -1, "Failed to get devices info for path[%s].", map.getMountPath().c_str());
            continue;
        }
        // Two devices a and b give "{Devices:[{a},{b},]}": the comma after the last entry stays,
        // and a path without snapshots gives "{Devices:[]}".
        std::string devices = "{Devices:[";
        int flags = map.getFlags();
        const SMVolSnapInfo& discovered = scratch;
        for (auto snap = discovered.snapListBegin(); snap != discovered.snapListEnd(); ++snap) {
            const std::string device = snap->getSnapSourceDevice();
            debugLvl(function, 1, "Device Name : %s", device.c_str());
            devices += "{" + device + "},";
            // One NFS device is enough to mark the whole path as a network path: flags 4 become 5.
            // The other flag bits are kept.
            if (device.find("type:nfs,") != std::string::npos)
                flags |= kNetworkPathFlag;
        }
        devices += "]}";
        map.setFlags(flags);
        map.setReserveFieldStr(devices);
    }
    return true;
}

// The engine fills a_report directly. Its failure shows in the handler's error code while the
// answer is still true.
bool RIRISnapHandlerInternal::getDFMReportInfo(SMDFMReportInfo& a_report)
{
    return runEngine3Request("RIRISnapHandlerInternal::getDFMReportInfo",
                             [&](KXSnapEngine& a_engine) { return a_engine.getDFMReportInfo(a_report); });
}

// An engine error is put on the request and still answers true, so callers must read the operation
// status to learn whether the prune worked.
bool RIRISnapHandlerInternal::pruneDatasetsAndMembers(SMDataSetAndMemberPruneInfo& a_request)
{
    const bool ok =
        runEngine3Request("RIRISnapHandlerInternal::pruneDatasetsAndMembers", [&](KXSnapEngine& a_engine) {
            CRoError error = a_engine.pruneDataSetsAndMembers(a_request);
            // The request's status carries every engine failure, also those
            // that stop before the plug-in runs.
            if (error.IsError())
                a_request.setOpStatus(FXErrorUtil::GetMM(error));
            return error;
        });
    // A throwing call skips the status line inside the lambda, so the request is marked here.
    // Failing to find or create the engine leaves the operation status untouched.
    if (!ok && m_errCode == kRequestFailed)
        a_request.setOpStatus(kRequestFailed);
    return ok;
}

// Looks up engine 3, replaces the handler's engine object by a new one for it, then runs a_call
// under runCaught. False means that no engine could be set up or that the call threw; an error the
// engine returns is recorded on the handler and answers true.
bool RIRISnapHandlerInternal::runEngine3Request(const char* a_function,
                                                const std::function<CRoError(KXSnapEngine&)>& a_call)
{
    // These requests bind no record: no earlier one may be marked.
    releaseRecords();
    m_engineId = kReportEngine;
    debugLvl(a_function, 2, "engine id is %d", m_engineId);
    SMSnapShotEngineInfo engine;
    if (!getEngineByEngineID(m_engineId, engine)) {
        debugLvl(a_function, -1, "Failed to get Engine Info for EngineId [%d]. Err [%d:%s].", m_engineId, m_errCode,
                 m_errStr.c_str());
        return false;
    }
    // Passes the handler's own m_event, where the inventory request passes the logger in use.
    if (!newSnapEngine(a_function, engine, m_event))
        return false;
    std::string text;
    bool threw = false;
    // The body returns true even after an engine error, so the result is ignored and threw alone
    // tells an exception apart.
    runCaught(a_function, [&] {
        CRoError error = a_call(*m_pSnapEngine);
        if (error.IsError())
            setErrorCode(FXErrorUtil::GetMM(error), error.AsString().c_str());
        return true;
    }, text, threw);
    if (threw) {
        setErrorCode(kRequestFailed, text.c_str());
        return false;
    }
    return true;
}
