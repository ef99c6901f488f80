/*
 * Serves three JSON requests for physical-RDM disks on an ESX host: detecting HBAs, listing
 * devices and refreshing the bus. Each goes through startRequest, which fills a ProxyRequest with
 * the VM, host and login and looks up the ESX host when the request leaves it empty. Detection
 * goes on to detach the job's disks when the operation type asks for it, and listing can go on to
 * wait for the snapshots' LUNs and attach them to the VM. Attach and detach share one retry
 * scheme, kTries attempts with a pause between them, and store disk names in the mount records
 * after each attempt.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>

#include "KXSOConfig.h"
#include "KXSnapOSUtilVMware.h"
#include "PRDMMountDevices.h"
#include "SMVolSnapInfo.h"
#include "platform/Clock.h"
#include "platform/text/jsonxx.h"
#include "records/PasswordMask.h"
#include "virt/KXSnapPRDMHandler.h"
#include "virt/PRDMText.h"

namespace {

constexpr int kTries = 5;
constexpr int kDefaultIntervalSeconds = 30;
constexpr int kAttachMode = 2;
constexpr int kUnmountOpType = 3;
constexpr const char* kIntervalSetting = "nKXPRDMMountDevDiscRetryIntervalInSec";

// What every request names: the VM, its ESX host and the vCenter login.
struct ProxyRequest {
    jsonxx::Object json;
    std::string vmUuid;
    std::string esxHost;
    std::string vcName;
    std::string user;
    std::string password;
    std::string vcenter;
    int opType = 0;
    bool opTypeGiven = false;

    // The vCenter text is built from the password, so both are overwritten on every way out of a
    // request. A PRDMMountDevices holds its own copy of the password, which the request methods
    // wipe themselves.
    ~ProxyRequest()
    {
        prdmWipe(password);
        prdmWipe(vcenter);
    }
    // The text takes in esxHost, so it has to be built again whenever that member changes.
    void buildVCenter() { vcenter = kxVCenterText(vcName, esxHost, user, password); }
};

std::string jsonString(const jsonxx::Object& a_json, const char* a_key)
{
    return a_json.get<jsonxx::String>(a_key);
}

// Truncated toward zero; false (a_value untouched) when absent or beyond the target type.
template <typename T>
bool jsonNumberGiven(const jsonxx::Object& a_json, const char* a_key, T& a_value)
{
    // A value of another JSON type, such as the string "3", counts as absent.
    if (!a_json.has<jsonxx::Number>(a_key))
        return false;
    // Truncation comes before the range check, so 2.9 gives 2 and -0.5 gives 0.
    const double value = std::trunc(a_json.get<jsonxx::Number>(a_key));
    // Casting a double that does not fit the target type is undefined, so the range is checked
    // first: for a short, 40000 is refused because the limit is 32767. The negated form also
    // refuses NaN, for which both comparisons are false.
    if (!(value >= static_cast<double>(std::numeric_limits<T>::min()) &&
          value <= static_cast<double>(std::numeric_limits<T>::max())))
        return false;
    a_value = static_cast<T>(value);
    return true;
}

template <typename T>
T jsonNumber(const jsonxx::Object& a_json, const char* a_key, T a_default)
{
    // The result can be ignored because a failed read leaves a_default as it was passed in.
    jsonNumberGiven(a_json, a_key, a_default);
    return a_default;
}

// A request text for a log line: masked when it is JSON, else its length only.
std::string requestForLog(const std::string& a_text)
{
    // The masking works on JSON text, so a text that does not parse is not logged at all: it could
    // hold a password in a place the masking would miss.
    jsonxx::Object probe;
    if (probe.parse(a_text))
        return kxMaskPasswordValues(a_text);
    return "(" + std::to_string(a_text.size()) + " characters, not a JSON object)";
}

} // namespace

// A setting that is missing or negative gives the default of 30 seconds. Zero is kept as a valid
// value and makes waitBeforeRetry return at once.
int KXSnapPRDMHandler::retryIntervalSeconds()
{
    int seconds = -1;
    if (!GetRegInt(nullptr, kIntervalSetting, &seconds) || seconds < 0)
        return kDefaultIntervalSeconds;
    return seconds;
}

void KXSnapPRDMHandler::waitBeforeRetry(int a_seconds)
{
    if (a_seconds > 0)
        platformClock().sleep(std::chrono::seconds(a_seconds));
}

// Steps 1 to 3 of every request: parse, read the common keys, find the ESX host.
static bool startRequest(KXSnapPRDMHandler& a_handler, EvDebug& a_debug, long a_jobId, const char* a_function,
                         const std::function<KXSnapOSUtilVMware*()>& a_vmware, const std::string& a_text,
                         ProxyRequest& a_request, bool a_readsOpType)
{
    // An empty object "{}" parses but names no VM, so it is refused like malformed text.
    if (!a_request.json.parse(a_text) || a_request.json.empty()) {
        a_debug.DebugLvl(a_function, -1, a_jobId, "Failed to parse information from input-[%s]",
                         requestForLog(a_text).c_str());
        return false;
    }
    // The utility is asked for after the parse, so a malformed request ends before anything is set
    // up for VMware.
    KXSnapOSUtilVMware* vmware = a_vmware();
    if (!vmware)
        return false;
    // opTypeGiven keeps an absent operation type apart from an explicit 0, which opType alone
    // cannot show.
    if (a_readsOpType) {
        a_request.opTypeGiven = jsonNumberGiven<int>(a_request.json, "opType", a_request.opType);
    }
    a_request.vmUuid = jsonString(a_request.json, "uuid");
    a_request.esxHost = jsonString(a_request.json, "esxHost");
    a_request.vcName = jsonString(a_request.json, "vcname");
    a_request.user = jsonString(a_request.json, "user");
    a_request.password = jsonString(a_request.json, "pass");
    // The host lookup below already needs a vCenter text, so one is built even while esxHost may
    // still be empty.
    a_request.buildVCenter();
    if (a_request.esxHost.empty()) {
        if (!vmware->getESXServerInfoFromVmUUID(a_request.vcenter, a_request.vmUuid, a_request.esxHost)) {
            a_debug.DebugLvl(a_function, -1, a_jobId, "Failed to get ESX host information using VM UUID-[%s].",
                             a_request.vmUuid.c_str());
            return false;
        }
        // The host found is stored in the job's metadata as well as in the request, and a failure
        // to store it ends the request.
        if (!a_handler.saveInfoToPRDMMetadata("$5esxn", a_request.esxHost))
            return false;
        // The first text was made with an empty host; without this second build the later calls
        // would still use it.
        a_request.buildVCenter();
    }
    return true;
}

// Asks for the HBA list twice, first for the sizes and then for the data, and writes the reply
// before it looks at the operation type. An unmount request therefore has its reply text filled in
// even when the detach then fails, and the return value alone tells the outcome.
bool KXSnapPRDMHandler::performDetectHbaListForRDM(const std::string& a_request, std::string& a_reply)
{
    const char* function = "KXSnapPRDMHandler::performDetectHbaForRDM";
    // An index kept from an earlier request may no longer match the mount records, so each request
    // that works with them starts without one.
    m_mountIndex.reset();
    // Wrapped in a function so that startRequest decides when the utility is obtained;
    // m_pLocalOSUtil is read after vmwareUtility has succeeded.
    auto utility = [this, function]() { return vmwareUtility(function) ? m_pLocalOSUtil : nullptr; };
    ProxyRequest request;
    if (!startRequest(*this, m_oDebug, m_lJobId, function, utility, a_request, request, true))
        return false;
    // A 16-bit member here: a number beyond that counts as absent, never wrapped into another type.
    const short opType = jsonNumber<short>(request.json, "opType", 0);
    short hbaSize = jsonNumber<short>(request.json, "HbSz", 0);
    short flagSize = jsonNumber<short>(request.json, "IsSz", 0);
    short count = jsonNumber<short>(request.json, "ToSz", 0);

    // Shared by both calls below. A call that succeeds but leaves hbaSize at 0 is treated as a
    // failure, since there is no initiator to report.
    auto detect = [&](char* a_names, char* a_flags) {
        if (!m_pLocalOSUtil->detectHBAlistForVMware(request.vcenter.c_str(), "", a_names, hbaSize, a_flags, flagSize,
                                                    count)) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to detect HBA information from ESX host.");
            return false;
        }
        if (hbaSize == 0) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Unable to detect initiator information from ESX host.");
            return false;
        }
        return true;
    };
    // This call passes no buffers; the sizes held in hbaSize and flagSize after it decide how much
    // is allocated.
    if (!detect(nullptr, nullptr))
        return false;
    // A negative short converted straight to size_t would become a huge allocation, so it is
    // turned into 0 here and ends in the error branch below.
    const size_t namesAllocated = hbaSize > 0 ? static_cast<size_t>(hbaSize) : 0;
    const size_t flagsAllocated = flagSize > 0 ? static_cast<size_t>(flagSize) : 0;
    // The buffers are zero-filled, so bytes the detection does not write read as 0. With nothrow a
    // failed allocation gives null and reaches the log line instead of throwing.
    std::unique_ptr<char[]> names(namesAllocated ? new (std::nothrow) char[namesAllocated]() : nullptr);
    std::unique_ptr<char[]> flags(flagsAllocated ? new (std::nothrow) char[flagsAllocated]() : nullptr);
    if (!names || !flags) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Unable to allocate memory for HBA name.");
        return false;
    }
    if (!detect(names.get(), flags.get()))
        return false;
    std::string flagText;
    // The second call may leave a different size, so reading stops at the smaller of the allocated
    // and the reported one: with 64 bytes allocated and 80 reported, 64 are read.
    const size_t flagBytes = std::min(flagsAllocated, flagSize > 0 ? static_cast<size_t>(flagSize) : size_t(0));
    // Bytes 1, 0, 1 become "1,0,1," and lose the last comma below, giving "1,0,1". A byte other
    // than 0 or 1 adds nothing to the text.
    for (size_t i = 0; i < flagBytes; ++i) {
        if (flags[i] == 0)
            flagText += "0,";
        else if (flags[i] == 1)
            flagText += "1,";
    }
    if (!flagText.empty())
        flagText.pop_back();
    // strnlen is bounded by the same rule as the flags, so a name list without a closing zero
    // cannot lead the read past the buffer.
    const size_t nameBytes = std::min(namesAllocated, hbaSize > 0 ? static_cast<size_t>(hbaSize) : size_t(0));
    // Clearing the object first keeps the request's own keys, the password among them, out of the
    // reply. Values needed later must already have been copied into the request's members.
    request.json.reset();
    request.json.import("HbaL", std::string(names.get(), strnlen(names.get(), nameBytes)));
    request.json.import("IscL", flagText);
    a_reply = request.json.json();
    // The range check in jsonNumber matters here: 65539 wrapped into 16 bits would be 3 and start
    // a detach that nobody asked for.
    if (opType != kUnmountOpType)
        return true;

    // The unmount road: detach the job's pRDM disks from the VM.
    PRDMMountDevices devices;
    devices.vmUuid = request.vmUuid;
    devices.esxHost = request.esxHost;
    devices.vcName = request.vcName;
    devices.userName = request.user;
    devices.password = request.password;
    if (!preparePRDMMountDevices(kUnmountOpType, devices)) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to prepare the devices for pRDM Unmount.");
        prdmWipe(devices.password);
        return false;
    }
    const int interval = retryIntervalSeconds();
    bool detached = false;
    // Five tries have at most four waits between them, so the default interval adds up to 120
    // seconds of waiting.
    for (int attempt = 1; attempt <= kTries && !detached; ++attempt) {
        m_oDebug.DebugLvl(function, 1, m_lJobId,
                          "---------------------------------- pRDM Unmount try-[%d]----------------------------------",
                          attempt);
        detached = m_pLocalOSUtil->performPRDMUnmountForDevices(devices);
        // Runs after failed tries too, so a disk that was handled in a partly failed try has its
        // record updated at once.
        for (const PRDMSnapDevice& device : devices.devices)
            if (device.status == 0)
                saveDiskNameInMntMetadata(device.lunUuid, device.diskName);
        if (!detached) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to remove the pRDM mapping for the devices. Retry-[%d]",
                              attempt);
            if (attempt < kTries)
                waitBeforeRetry(interval);
        }
    }
    prdmWipe(devices.password);
    // A failed detach keeps the mount records of the disks still attached,
    // so that the next unmount sends exactly those.
    PRDMMountDevices released;
    // With three disks of which one still has a disk name after the last try, two are collected
    // and reset. After a full success all of them are collected, whatever their names.
    for (const PRDMSnapDevice& device : devices.devices)
        if (detached || device.diskName.empty())
            released.devices.push_back(device);
    // The records are reset before the failure is reported, so a partly failed detach still clears
    // what was released.
    if (!resetPRDMMountMetadata(released))
        return false;
    if (!detached) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to remove the pRDM mappings even after [%d] attempts. Error-[%d:%s]",
                          kTries, devices.errorCode, devices.errorText.c_str());
        return false;
    }
    return true;
}

// Without "GetM" this just replies with the current device list. With it, the method waits until
// each snapshot has a mount record, attaches the devices and leaves a_reply untouched.
bool KXSnapPRDMHandler::performGetDeviceListForRDM(const std::string& a_request, std::string& a_reply)
{
    const char* function = "KXSnapPRDMHandler::performGetDeviceListForRDM";
    m_mountIndex.reset();
    auto utility = [this, function]() { return vmwareUtility(function) ? m_pLocalOSUtil : nullptr; };
    ProxyRequest request;
    if (!startRequest(*this, m_oDebug, m_lJobId, function, utility, a_request, request, true))
        return false;
    // The guest never sends an operation type with this request: it prepares an attach.
    const int mode = request.opTypeGiven ? request.opType : kAttachMode;
    const std::string listType = jsonString(request.json, "GdlT");
    const std::string delimiter = jsonString(request.json, "GdlD");
    const bool map = request.json.get<jsonxx::Boolean>("GetM");
    if (!map) {
        std::string devices;
        if (!getDeviceListForRDMInternal(request.vcenter, listType, delimiter, devices))
            return false;
        request.json.reset();
        request.json.import("GdlO", devices);
        a_reply = request.json.json();
        return true;
    }
    // The device list taken before the mapping; checkForNewlyMappedDevices compares it with a
    // fresh list in each pass to find the new LUNs.
    const std::string oldList = jsonString(request.json, "GdlO");
    const std::string hbas = jsonString(request.json, "HbaL");
    const std::string refresh = jsonString(request.json, "RfsD");
    const int interval = retryIntervalSeconds();

    // Detection: until the ESX host sees every snapshot's LUN and the engine has identified it.
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // Counts the snapshots that have a non-empty mount record, which is the sign that their LUN
    // was identified. The text is looked at after a successful read, so a value left from the
    // previous snapshot is not counted.
    auto detected = [&job]() {
        int count = 0;
        std::string text;
        for (auto snap = std::as_const(job).snapListBegin(); snap != std::as_const(job).snapListEnd(); ++snap)
            if (job.getMetaData(kPRDMSnapRefType, snap->getSMSnapId(), kPRDMMountMetaData, text) && !text.empty())
                ++count;
        return count;
    };
    const int total = job.numOfSnap();
    bool all = false;
    // A failed refresh, listing or inquiry does not end the request; it uses up one pass and the
    // next one starts over after the wait.
    for (int pass = 1; pass <= kTries && !all; ++pass) {
        // Counting before the refresh lets a job whose records are complete skip the bus work. A
        // job without snapshots has 0 of 0 detected and passes here too.
        int count = detected();
        if (count == total) {
            m_oDebug.DebugLvl(function, 0, m_lJobId, "All the devices are already detected, will skip the refreshBus call.");
            all = true;
            break;
        }
        m_oDebug.DebugLvl(function, 0, m_lJobId, "Currently [%d] devices have been detected.", count);
        std::string newList;
        if (!doRefreshBusOnESXForPRDM(request.vcenter, hbas, refresh)) {
            m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to refresh bus on the ESX host required for pRDM operation.");
        } else if (getDeviceListForRDMInternal(request.vcenter, listType, delimiter, newList)) {
            if (!checkForNewlyMappedDevices(oldList, newList, delimiter)) {
                m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to inquire device details within the snap engine.");
            } else {
                // The count is taken again because the check above may have added mount records;
                // without it a success in the last pass would go unnoticed.
                count = detected();
                if (count == total) {
                    m_oDebug.DebugLvl(function, 1, m_lJobId, "[%d] device detected at ESX after refresh.", total);
                    all = true;
                    break;
                }
                m_oDebug.DebugLvl(function, 1, m_lJobId, "Only [%d] out of [%d] device detected at ESX after refresh.",
                                  count, total);
            }
        }
        if (pass < kTries)
            waitBeforeRetry(interval);
    }
    if (!all) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Unable to find the devices even after [%d] retries.", kTries);
        return false;
    }

    // The mount road: attach the detected LUNs to the VM.
    PRDMMountDevices devices;
    devices.vcName = request.vcName;
    devices.userName = request.user;
    devices.password = request.password;
    devices.esxHost = request.esxHost;
    devices.vmUuid = request.vmUuid;
    if (!preparePRDMMountDevices(mode, devices)) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to prepare the devices for pRDM Mount.");
        prdmWipe(devices.password);
        return false;
    }
    // A device answered with a failure and a disk name is not sent again,
    // and a failing code may be -1, the status of a device recorded before
    // the request: what failed here is remembered, so no later try counts it
    // attached, and the request ends with the first failure's code and text.
    std::vector<bool> failed(devices.devices.size(), false);
    // Which devices were open before the current try; it is filled again at the start of each one.
    std::vector<bool> sent(devices.devices.size(), false);
    int firstCode = 0;
    std::string firstText;
    bool attached = false;
    for (int attempt = 1; attempt <= kTries && !attached; ++attempt) {
        m_oDebug.DebugLvl(function, 1, m_lJobId,
                          "---------------------------------- pRDM Mount try-[%d]----------------------------------",
                          attempt);
        // Must be taken before the call, which changes status and disk name. A device counts as
        // open while its status is not 0 and it has no disk name.
        for (size_t i = 0; i < devices.devices.size(); ++i)
            sent[i] = devices.devices[i].status != 0 && devices.devices[i].diskName.empty();
        attached = m_pLocalOSUtil->performPRDMMountForDevices(devices);
        for (size_t i = 0; i < devices.devices.size(); ++i) {
            const PRDMSnapDevice& device = devices.devices[i];
            // A device that was open before the try and now has a disk name with a non-zero status
            // was answered with a failure. The check on sent keeps devices that were already in
            // that state from being marked.
            if (sent[i] && device.status != 0 && !device.diskName.empty())
                failed[i] = true;
            // Overrules a success reported by the utility. Clearing attached also means that one
            // marked LUN per try is logged and put into the error text.
            if (failed[i] && attached) {
                attached = false;
                devices.errorCode = -1;
                devices.errorText = "pRDM disk attach failed for LUN-[" + device.lunUuid + "]";
                m_oDebug.DebugLvl(function, -1, m_lJobId, "pRDM disk attach failed for LUN-[%s]",
                                  device.lunUuid.c_str());
            }
        }
        // Keeps the first non-zero code: if try 1 ends with 16 and try 2 with -1, the request
        // reports 16.
        if (!attached && firstCode == 0 && devices.errorCode != 0) {
            firstCode = devices.errorCode;
            firstText = devices.errorText;
        }
        // Failed devices that came back with a disk name are saved too, unlike in the detach loop,
        // which saves those with status 0.
        for (const PRDMSnapDevice& device : devices.devices)
            if (device.status == 0 || !device.diskName.empty())
                saveDiskNameInMntMetadata(device.lunUuid, device.diskName);
        if (!attached) {
            m_oDebug.DebugLvl(function, 1, m_lJobId, "Failed to perform the pRDM mount for all the devices. Retry-[%d]",
                              attempt);
            if (attempt < kTries)
                waitBeforeRetry(interval);
        }
    }
    // Done before the results are examined, so that each return below leaves the copy wiped.
    prdmWipe(devices.password);
    if (!attached && firstCode != 0) {
        devices.errorCode = firstCode;
        devices.errorText = firstText;
    }
    if (!attached) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to perform the pRDM mount even after [%d] attempts. Error-[%d:%s]",
                          kTries, devices.errorCode, devices.errorText.c_str());
        return false;
    }
    // Reached once all devices are attached. The request still counts as failed when this
    // information cannot be stored.
    if (!saveSCSIControllersForRefresh()) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to save the SCSI host info which is required for refresh.");
        return false;
    }
    return true;
}

// Makes a single refresh without retries and leaves the reply untouched. The operation type plays
// no part, so startRequest is told not to read it.
bool KXSnapPRDMHandler::performRefreshSysBusForRDM(const std::string& a_request, std::string&)
{
    const char* function = "KXSnapPRDMHandler::performRefreshSysBusForRDM";
    auto utility = [this, function]() { return vmwareUtility(function) ? m_pLocalOSUtil : nullptr; };
    ProxyRequest request;
    if (!startRequest(*this, m_oDebug, m_lJobId, function, utility, a_request, request, false))
        return false;
    if (!doRefreshBusOnESXForPRDM(request.vcenter, jsonString(request.json, "HbaL"), jsonString(request.json, "RfsD"))) {
        m_oDebug.DebugLvl(function, -1, m_lJobId, "Failed to refresh bus on the ESX host required for pRDM operation.");
        return false;
    }
    return true;
}
