/*
 * Runs the host-side steps of a snapshot job (mount, unmount, device removal, and both halves of
 * revert and delete) and collects the devices that SAN proxy mounts leave behind. Each step method
 * hands a frame, a KXSnapOSUtil member function and a simulator stub to runOSUtilStep, which runs
 * the operation through askAndRun, copies the utility's error into the handler and closes with
 * stepOutcome. The device path goes from the job's engines to vendor and product pairs, then to
 * the OS utility's device list, and ends in identifyDevices. All of them share the handler's job,
 * OS utility and error fields.
 */
#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXPlatformInfo.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "KxProcess.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"
#include "platform/identity/HostName.h"
#include "platform/process/CommandRunner.h"

namespace {

// The two message texts differ in use of arguments: the one with [%d:%s] needs an error code and a
// string, in that order, so a changed text must keep both placeholders.
const KXSHStepFrame kMountVolumes{"RIRISnapHandlerInternal::mountVolumes",
                                  SM_OP_MOUNT,
                                  MMSM_RO_MOUNT,
                                  60409,
                                  "Failed to mount volumes from snap devices. Err [%d:%s].",
                                  "Failed to mount volumes from snap Devices",
                                  false};
const KXSHStepFrame kUnmountVolumes{"RIRISnapHandlerInternal::unmountVolumes",
                                    SM_OP_UNMOUNT,
                                    MMSM_RO_UNMOUNT,
                                    60410,
                                    "Failed to unmount volumes for snap devices. Err [%d:%s].",
                                    "Failed to unmount volumes for snap devices",
                                    false};
// Shares SM_OP_UNMOUNT and code 60410 with the unmount frame; the function name, the MMSM_RO value
// and the texts tell the two apart.
const KXSHStepFrame kRemoveDevices{"RIRISnapHandlerInternal::removeDevices",
                                   SM_OP_UNMOUNT,
                                   MMSM_RO_REMOVE_DEVICES,
                                   60410,
                                   "Failed to remove snap devices. Err [%d:%s].",
                                   "Failed to remove snap devices",
                                   false};
const KXSHStepFrame kPrepareRevert{"RIRISnapHandlerInternal::prepareRevert",
                                   SM_OP_REVERT,
                                   MMSM_RO_PREPARE_REVERT,
                                   60412,
                                   "Failed to prepare for revert. Err [%d:%s].",
                                   "Failed to prepare for revert",
                                   false};
const KXSHStepFrame kFinishRevert{"RIRISnapHandlerInternal::finishRevert",
                                  SM_OP_REVERT,
                                  MMSM_RO_FINISH_REVERT,
                                  60412,
                                  "Failed to finish revert. Err [%d:%s].",
                                  "Failed to finish revert",
                                  false};
const KXSHStepFrame kPrepareDelete{"RIRISnapHandlerInternal::prepareDelete",
                                   SM_OP_DELETE,
                                   MMSM_RO_PREPARE_DELETE,
                                   60411,
                                   "Failed to delete volumes for snap devices. Err [%d:%s].",
                                   "Failed to delete volumes for snap devices",
                                   false};
const KXSHStepFrame kFinishDelete{"RIRISnapHandlerInternal::finishDelete",
                                  SM_OP_DELETE,
                                  MMSM_RO_FINISH_DELETE,
                                  60411,
                                  "Failed to delete snaps. Err [%d:%s].",
                                  "Failed to delete snaps",
                                  false};
const KXSHStepFrame kIdentifyDevices{"RIRISnapHandlerInternal::identifySnapDevices",
                                     SM_OP_UNMOUNT,
                                     MMSM_RO_UNMOUNT,
                                     60410,
                                     "Failed to identify devices. Err [%d:%s].",
                                     "Failed to prepare Devices",
                                     true};

// The engines whose SAN proxy mounts leave devices to clean up.
const std::set<int> kSANProxyEngines{3,  6,  7,  16, 17, 20, 21, 25, 29, 30, 33, 34, 39,
                                     40, 41, 42, 44, 52, 54, 61, 62, 63, 65, 68, 69, 74};
constexpr int kPRDMProxyAppType = 106;
constexpr int kPRDMAppTypeForDevices = 29;

// The semicolons let each command run even if the one before it failed. The group's exit status is
// that of the last command, dmsetup table, so a failing multipath shows up only through its error
// output.
constexpr const char* kDeviceDumpLine = "{ echo MULTIPATH -ll ; multipath -ll ; echo DMSETUP LS ; dmsetup ls ; "
                                        "echo DMSETUP TABLE ; dmsetup table ; }";

using OSUtilOp = bool (KXSnapOSUtil::*)(SMVolSnapInfo&);

// Compares by length alone, which is enough for nesting, since a nested path is longer than its
// parent: "/data" (5) sorts before "/data/db" (8). Unrelated paths of equal length compare as
// equal, and the stable sorts below leave them in their existing order.
bool shorterPath(const SMVolumeInfo& a_left, const SMVolumeInfo& a_right)
{
    return a_left.getSourcePath().size() < a_right.getSourcePath().size();
}

} // namespace

// An OS-utility step: the utility's operation inside the step frame; the
// utility's own code replaces an arbiter failure's.
static bool runOSUtilStep(RIRISnapHandlerInternal& a_handler, const KXSHStepFrame& a_frame, OSUtilOp a_op,
                          RIRISnapHandlerInternal::StepDouble a_double, bool a_dumpDevices)
{
    // In simulator mode the stub replaces the whole step: no utility is needed, askAndRun is
    // skipped and no device dump is written.
    if (a_handler.getSnapSimMode() > 0)
        return (a_handler.*a_double)();
    KXSnapOSUtil* utility = a_handler.snapOSUtil();
    // The missing utility still goes through stepOutcome, so this failure is closed the same way
    // as one from the operation itself.
    if (!utility) {
        a_handler.setErrorCode(a_frame.failCode, "No OS utility object.");
        return a_handler.stepOutcome(a_frame, false);
    }
    // The utility's error is taken over right after the operation, on success as well as on
    // failure, because both log lines below print the handler's code and text.
    auto work = [&a_handler, &a_frame, utility, a_op](SMVolSnapInfo& a_job) {
        const bool ok = (utility->*a_op)(a_job);
        a_handler.takeOSUtilError();
        // The level is tested first so that the copy of the job's error text is made only when the
        // line will be logged.
        if (KxLogEnabled(2)) {
            std::string jobText = a_job.getErrorString();
            a_handler.debugLvl(a_frame.function, 2, "From Snap OS Util VolSnap:Status-[%d] Err-[%d:%s]: [%d:%s].",
                               a_job.getStatus(), a_job.getErrorCode(), jobText.c_str(), a_handler.getErrCode(),
                               a_handler.errStr().c_str());
        }
        if (!ok)
            a_handler.debugLvl(a_frame.function, -1, "Failed with error [%d:%s].", a_handler.getErrCode(),
                               a_handler.errStr().c_str());
        return ok;
    };
    // One dump before and one after the operation let the log show which devices the step added or
    // left. Mount and unmount ask for this; the other steps pass false.
    if (a_dumpDevices)
        a_handler.checkStaleDevicesDumpStatus();
    const bool ok = a_handler.askAndRun(a_frame, work);
    if (a_dumpDevices)
        a_handler.checkStaleDevicesDumpStatus();
    SMVolSnapInfo* job = a_handler.volSnapInfo();
    // The error is read again because askAndRun can fail with a code of its own, and because a job
    // may carry an error code although the step returned true. This must come before stepOutcome,
    // so that it finds the utility's error in the handler.
    if (!ok || (job && job->getErrorCode() != 0))
        a_handler.takeOSUtilError();
    return a_handler.stepOutcome(a_frame, ok);
}

// Code and text are replaced together by one call. Without a utility both keep their former
// values, so an error set earlier survives.
void RIRISnapHandlerInternal::takeOSUtilError()
{
    if (m_pSnapOSUtil)
        m_errCode = m_pSnapOSUtil->getErrCodeAndStr(m_errStr);
}

bool RIRISnapHandlerInternal::mountVolumes()
{
    return runOSUtilStep(*this, kMountVolumes, &KXSnapOSUtil::mountVolumes, &RIRISnapHandlerInternal::mountVolumesStub,
                         true);
}

bool RIRISnapHandlerInternal::unmountVolumes()
{
    return runOSUtilStep(*this, kUnmountVolumes, &KXSnapOSUtil::unmountVolumes,
                         &RIRISnapHandlerInternal::unmountVolumesStub, true);
}

bool RIRISnapHandlerInternal::removeDevices()
{
    return runOSUtilStep(*this, kRemoveDevices, &KXSnapOSUtil::removeDevices,
                         &RIRISnapHandlerInternal::removeDevicesStub, false);
}

// Sorts the job's own volume list in place, so the new order stays on the job after the call.
// Swapping the arguments of shorterPath gives the descending order: "/data/db" comes before
// "/data". The sort has to precede runOSUtilStep, which passes the same job to the utility.
bool RIRISnapHandlerInternal::prepareRevert()
{
    // Deepest paths first, so that nested volumes are taken apart from the
    // inside.
    if (m_pVolSnapInfo)
        std::stable_sort(
            m_pVolSnapInfo->volumeListBegin(), m_pVolSnapInfo->volumeListEnd(),
            [](const SMVolumeInfo& a_left, const SMVolumeInfo& a_right) { return shorterPath(a_right, a_left); });
    return runOSUtilStep(*this, kPrepareRevert, &KXSnapOSUtil::prepareRevert,
                         &RIRISnapHandlerInternal::prepareRevertStub, false);
}

// The reverse order of prepareRevert: shortest paths first, so that "/data" is handled before
// "/data/db", which lies inside it. The list is sorted again here because prepareRevert leaves it
// deepest first.
bool RIRISnapHandlerInternal::finishRevert()
{
    if (m_pVolSnapInfo)
        std::stable_sort(m_pVolSnapInfo->volumeListBegin(), m_pVolSnapInfo->volumeListEnd(), shorterPath);
    return runOSUtilStep(*this, kFinishRevert, &KXSnapOSUtil::finishRevert, &RIRISnapHandlerInternal::finishRevertStub,
                         false);
}

bool RIRISnapHandlerInternal::prepareDelete()
{
    return runOSUtilStep(*this, kPrepareDelete, &KXSnapOSUtil::prepareDelete,
                         &RIRISnapHandlerInternal::prepareDeleteStub, false);
}

bool RIRISnapHandlerInternal::finishDelete()
{
    return runOSUtilStep(*this, kFinishDelete, &KXSnapOSUtil::finishDelete, &RIRISnapHandlerInternal::finishDeleteStub,
                         false);
}

// A diagnostic aid that returns nothing, so a failed dump does not change the result of the step
// around it.
void RIRISnapHandlerInternal::checkStaleDevicesDumpStatus()
{
    const char* function = "checkStaleDevicesDumpStatus";
    KXPlatformInfo info;
    int value = 0;
    // The dump is off unless the setting exists and is exactly 1; a value of 2 counts as off.
    if (!info.getNumber("Pellam", "nDumpLinuxDeviceStatus", &value) || value != 1)
        return;
    debugLvl(function, 0,
             "Found additional setting [nDumpLinuxDeviceStatus] set. Devices "
             "status will be dumped.");
    std::string out;
    std::string err;
    const int result = KxProcess::system(shellCommand(kDeviceDumpLine), out, err, 0, false);
    // Any error output counts as a failure, even with exit status 0. In that case the error text
    // is logged and the collected standard output is not.
    if (result > 0 || !err.empty())
        debugLvl(function, 0, "Failed to execute command [%s]. STDERR [%s]", kDeviceDumpLine, err.c_str());
    else
        debugLvl(function, 0, "Device status dump - \n[%s]", out.c_str());
}

// An empty list with a true result means there is nothing to clean up, as in simulator mode or for
// an engine outside kSANProxyEngines. False means the devices could not be determined: no job, no
// host name, or a failed identification. The list is cleared first, so entries from an earlier
// call do not survive any of these exits.
bool RIRISnapHandlerInternal::getSANMountProxyDevices(std::list<std::string>& a_devices)
{
    a_devices.clear();
    if (!m_pVolSnapInfo)
        return false;
    // Simulated mounts leave no devices on this host.
    if (getSnapSimMode() > 0)
        return true;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    int appType = job.getAppTypeId();
    // Only the local copy changes from 106 to 29, to choose the utility created below; the job
    // keeps its own application type.
    if (appType == kPRDMProxyAppType)
        appType = kPRDMAppTypeForDevices;
    if (kSANProxyEngines.count(job.getSnapShotEngineId()) == 0)
        return true;
    const std::string host = localHostName();
    if (host.empty()) {
        EvDebug(*m_pLogger).DebugLvl("", -1, "Failed to get host name.");
        setErrorCode(60410, "Failed to get host name.");
        m_errStr = "Failed to get host name.";
        return false;
    }
    // The set drops duplicates: two engines with the same vendor and product lead to one lookup
    // pair.
    std::set<std::pair<std::string, std::string>> pairs;
    for (auto engine = job.snapEngineListBegin(); engine != job.snapEngineListEnd(); ++engine)
        pairs.insert({engine->getVendorNameForEngine(), engine->getProductNameForEngine()});
    // This utility belongs to the function and is freed on return; it is separate from
    // m_pSnapOSUtil. If none is created, the map stays empty and identifyDevices is still called
    // with it.
    std::unique_ptr<KXSnapOSUtil> utility(KXSnapOSUtil::getInstance(appType, m_engineId, &job));
    std::map<std::string, std::vector<std::string>> found;
    if (utility)
        utility->getDeviceListForVendorProductName(host, pairs, found);
    // identifyDevices takes lists where the utility fills vectors, so the entries are copied under
    // the same keys.
    std::map<std::string, std::list<std::string>> devices;
    for (auto& entry : found)
        devices[entry.first].assign(entry.second.begin(), entry.second.end());
    short out = 0;
    // The map is passed by reference and may be changed by the engine, so the result is read from
    // it afterwards and not from the utility's answer. The value in out is not used here.
    if (!identifyDevices(devices, 3, out))
        return false;
    // The keys are dropped and the lists joined in key order; a device listed under two keys
    // appears twice.
    for (const auto& entry : devices)
        a_devices.insert(a_devices.end(), entry.second.begin(), entry.second.end());
    return true;
}

// Without a job it returns false and sets no error. Otherwise success needs both a good engine
// result and a job error code of 0, and each failure ends in stepFailed, whose return value
// becomes the result.
bool RIRISnapHandlerInternal::identifyDevices(std::map<std::string, std::list<std::string>>& a_devices, int a_op,
                                              short& a_out)
{
    const KXSHStepFrame& frame = kIdentifyDevices;
    if (!m_pVolSnapInfo)
        return false;
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    bool ok = false;
    // The missing engine decides this branch; simulator mode only selects the text. With an engine
    // loaded, the call is made in either mode.
    if (!m_pSnapEngine)
        setErrorCode(frame.failCode, getSnapSimMode() > 0 ? "The simulator has no device identification."
                                                          : "No snapshot engine is loaded.");
    else
        ok =
            engineResult(frame, m_pSnapEngine->identifyDevices(job, a_devices, a_op, a_out)) && job.getErrorCode() == 0;
    return ok || stepFailed(frame);
}
