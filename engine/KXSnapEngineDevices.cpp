/*
 * Asks plug-ins about devices: whether one is supported, what its VPD data says, and which devices
 * belong to the snapshots. The last two share runDeviceCall, which calls one engine through
 * prepareArray or, if the job has kActionGrouped, passes on to runGroupsInSeries. That method
 * calls the groups one after another on the calling thread. Both paths resolve the function
 * addresses before they build an array, and store the mapped plug-in result as the job's status.
 */
#include <cstring>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapEngine.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "engine/HeldArrays.h"
#include "engine/KXEngCoHGroup.h"
#include "engine/KXSOEntryPoints.h"
#include "engine/KXSnapEngineFlags.h"

namespace {

const char* kSource = "KXSnapEngine";
const char* kIsSupportedSig = "CRoError KXSnapEngine::isSupported(SMVolSnapInfo&, const char*, int, char*, int)";
const char* kProcessVPDSig = "CRoError KXSnapEngine::processVPDInfo(SMVolSnapInfo&)";
const char* kIdentifySig =
    "CRoError KXSnapEngine::identifyDevices(SMVolSnapInfo&, std::map<std::string, std::list<std::string> >&, int, "
    "short int&)";
const char* kVerifyJobSig = "CRoError KXSnapEngine::verifyDeviceTree(SMVolSnapInfo&)";

} // namespace

// a_count is narrowed here, so it must already have passed checkArrayCount. The device map, mode
// and output go to identifyDevices alone; other entries may pass null for them. The chosen cast
// has to match the plug-in function's real signature, or the call is undefined.
int KXSnapEngine::callArrayEntry(KXSOEntry a_entry, void* a_address, KXSO::SnapInfo** a_snaps, int a_count,
                                 KXSO::KXOSUtil* a_osUtil, KXSODeviceListMap* a_devices, int a_mode, short* a_out)
{
    short count = static_cast<short>(a_count);
    if (a_entry == KXSOEntry::IdentifyDevices)
        return entryPointAs<KXSO_IdentifyDevicesFn>(a_address)(a_snaps, count, a_devices, a_mode, a_out, a_osUtil);
    return entryPointAs<KXSO_SnapArrayFn>(a_address)(a_snaps, count, a_osUtil);
}

CRoError KXSnapEngine::isSupported(SMVolSnapInfo& a_job, const char* a_device, int a_selector, char* a_buffer,
                                   int a_length)
{
    FXCodeLocation where(kSource, kIsSupportedSig, __LINE__);
    CRoError error = verifyDeviceTree(a_device);
    if (error.IsError())
        return error.Push(where);
    void* address = nullptr;
    error = getEntryPoint(KXSOEntry::IsSupported, address, "KXSnapEngine::isSupported");
    if (error.IsError())
        return error.Push(where);

    // The plug-in gets at most what a 16-bit length can say, and its answer
    // is read no further than that.
    short length = static_cast<short>(a_length < 0 ? 0 : a_length > kMaxPluginCount ? kMaxPluginCount : a_length);
    // Here length lies between 0 and 32767: an a_length of -5 became 0 and 40000 became 32767.
    int result = entryPointAs<KXSO_IsSupportedFn>(address)(a_device, a_selector, getOSUtilObject(a_job), a_buffer,
                                                            length);
    std::string text;
    // The plug-in may fill the buffer without a terminating zero, so the search for the end is
    // bounded by the length it was given. A null buffer is passed on as null text, not as an empty
    // string.
    if (a_buffer)
        text.assign(a_buffer, ::strnlen(a_buffer, static_cast<size_t>(length)));
    error = mapIsSupportedResult(result, a_buffer ? text.c_str() : nullptr, kIsSupportedSig, __LINE__);
    // The status is written on success as well, so an earlier error does not linger in the job.
    a_job.setStatus(FXErrorUtil::GetMM(error));
    return error.IsError() ? error.Push(where) : error;
}

CRoError KXSnapEngine::processVPDInfo(SMVolSnapInfo& a_job)
{
    return runDeviceCall(a_job, KXSOEntry::ProcessVPDInfo, kProcessVPDSig, nullptr, 0, nullptr);
}

// In a grouped run the same map, mode and a_out are handed to each group's plug-in in turn, so a
// later group can overwrite a_out.
CRoError KXSnapEngine::identifyDevices(SMVolSnapInfo& a_job, KXSODeviceListMap& a_devices, int a_mode, short& a_out)
{
    return runDeviceCall(a_job, KXSOEntry::IdentifyDevices, kIdentifySig, &a_devices, a_mode, &a_out);
}

CRoError KXSnapEngine::runDeviceCall(SMVolSnapInfo& a_job, KXSOEntry a_entry, const char* a_signature,
                                     KXSODeviceListMap* a_devices, int a_mode, short* a_out)
{
    FXCodeLocation where(kSource, a_signature, __LINE__);
    int result = 0;
    // Grouped jobs need the child engines, while the path below uses this object's own library and
    // engine id.
    if (a_job.getSnapActionFlagsEx() & kActionGrouped)
        return runGroupsInSeries(a_job, a_entry, a_signature, result, a_devices, a_mode, a_out);

    std::string label = std::string("KXSnapEngine::") + entryPointOperation(a_entry);
    void* address = nullptr;
    CRoError error = getEntryPoint(a_entry, address, label.c_str());
    if (error.IsError())
        return error.Push(where);
    int count = 0;
    KXSO::SnapInfo** array = prepareArray(a_job, count);
    // The holder takes the array over at once, so the early return below needs no clean-up of its
    // own.
    HeldSnapArray held(array, count);
    error = checkArrayCount(count, a_signature);
    // An empty selection is a success: the plug-in is not called and the job's status stays as it
    // was. A count over the limit also returns here, before it could be narrowed.
    if (count == 0 || error.IsError())
        return error.IsError() ? error.Push(where) : error;
    result = callArrayEntry(a_entry, address, array, count, getOSUtilObject(a_job), a_devices, a_mode, a_out);
    // The plug-in has returned and the result is a plain integer, so the array can go before the
    // result is mapped.
    held.reset();
    error = mapSeriesResult(result, a_signature, __LINE__);
    a_job.setStatus(FXErrorUtil::GetMM(error));
    return error.IsError() ? error.Push(where) : error;
}

// Groups come from prepareKXSOSnapInfoVector, one per engine and control host. The call stops at
// the first failing group, and a_result keeps the last plug-in result.
CRoError KXSnapEngine::runGroupsInSeries(SMVolSnapInfo& a_job, KXSOEntry a_entry, const char* a_function,
                                         int& a_result, KXSODeviceListMap* a_devices, int a_mode, short* a_out)
{
    FXCodeLocation where(kSource, a_function, __LINE__);
    std::string label = std::string("KXSnapEngine::") + entryPointOperation(a_entry);
    // Each child engine must have the function, even one that ends up without a group. On failure
    // the job's status is already set and the location pushed, so the error is returned unchanged.
    CRoError lookup = resolveChildEntryPoints(a_job, a_entry, label.c_str(), a_function);
    if (lookup.IsError())
        return lookup;

    KXEngCoHGroupMap groups;
    HeldGroups held(groups);
    prepareKXSOSnapInfoVector(a_job, groups);
    if (groups.empty())
        return CRoError::Success();

    // Every group needs its engine before any plug-in is called.
    CRoError error = assignGroupEntryPoints(groups, a_entry, label.c_str(), a_function);
    if (error.IsError()) {
        a_job.setStatus(FXErrorUtil::GetMM(error));
        return error.Push(where);
    }

    // The plain object is enough here, without KXSerialOSUtil, because the groups run one at a
    // time on this thread.
    KXSO::KXOSUtil* osUtil = getOSUtilObject(a_job);
    a_result = 0;
    for (auto& entry : groups) {
        // pluginArray gives one element more than there are snapshots, hence the minus one below:
        // three snapshots give a vector of four and a count of 3. The vector must stay alive
        // during the call, as the plug-in gets a pointer into it.
        std::vector<KXSO::SnapInfo*> snaps = entry.second->pluginArray();
        a_result = callArrayEntry(a_entry, entry.second->getOperationKXSOFunPointer(), snaps.data(),
                                  static_cast<int>(snaps.size()) - 1, osUtil, a_devices, a_mode, a_out);
        // With three groups and results 0 and 2, the third group is not called and the job ends
        // with error 60500.
        if (a_result == 1 || a_result == 2)
            break;
    }
    releaseAllArray(groups);
    error = mapSeriesResult(a_result, a_function, __LINE__);
    a_job.setStatus(FXErrorUtil::GetMM(error));
    return error.IsError() ? error.Push(where) : error;
}

// Stops at the first device that fails and returns its error; the job's status is not touched.
CRoError KXSnapEngine::verifyDeviceTree(SMVolSnapInfo& a_job)
{
    const SMVolSnapInfo& job = a_job;
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it) {
        // The string lives until the end of this statement, so the c_str() pointer is valid for
        // the call even if the getter returns a temporary.
        CRoError error = verifyDeviceTree(it->getSnapSourceDevice().c_str());
        if (error.IsError())
            return error.Push(FXCodeLocation(kSource, kVerifyJobSig, __LINE__));
    }
    return CRoError::Success();
}

// Every device passes on this platform.
CRoError KXSnapEngine::verifyDeviceTree(const char* /*a_device*/) { return CRoError::Success(); }
