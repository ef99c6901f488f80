/*
 * Forwards snapshot work for VMware to a handler object created by a library that is loaded at run
 * time. Construction loads the library, creates the handler and gives it the address of the job
 * record pointer. The forwarding methods then take the handler from handlerFor or test it
 * themselves, and without one they log that and report false, -1 or an ENODEV error. The pRDM
 * mount and unmount also keep a state per device: they send the devices still to do as one text
 * and write the outcome back into the request, so that a repeated call can pick up those left
 * over.
 */
#include "KXSnapOSUtilVMware.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "CRoLibrary.h"
#include "CRoString.h"
#include "FXErrorUtil.h"
#include "IVSASnapHandler.h"
#include "SMVolSnapInfo.h"
#include "virt/PRDMText.h"

namespace {

constexpr const char* kSnapHandlerLibrary = "libHestrova.so";
constexpr const char* kNoHandler = "Snap handler is not initialized";
constexpr size_t kCloneNameLimit = 80;
constexpr size_t kWwpnLength = 16;

} // namespace

// The calling thread's system error number.
int GetLastError() { return errno; }

// Builds the connection text the handler's pRDM calls take, for example
// "{vcname:vc1,esxname:esx1,username:u,password:p}". The result holds the password in plain text,
// which is why the mount and unmount below wipe their copy right after the call.
std::string kxVCenterText(const std::string& a_vcName, const std::string& a_esxHost, const std::string& a_user,
                          const std::string& a_password)
{
    return "{vcname:" + a_vcName + ",esxname:" + a_esxHost + ",username:" + a_user + ",password:" + a_password + "}";
}

// Job id -1 then appears in this object's log lines and goes to the handler's init.
KXSnapOSUtilVMware::KXSnapOSUtilVMware() : KXSnapOSUtilVMware(-1) {}

KXSnapOSUtilVMware::KXSnapOSUtilVMware(long a_jobId)
{
    // Set before the load, because the load and the creation of the handler log with this id.
    m_jobId = a_jobId;
    if (!LoadVSASnapHandlerDLL())
        m_oVMDebug.DebugLvl("KXSnapOSUtilVMware::KXSnapOSUtilVMware(long int)", 1, m_jobId,
                            "Failed to load VSA Snap handler DLL");
    // The handler reads the record the factory stores after construction.
    if (m_pSnapHandler)
        m_pSnapHandler->init(&m_pVolSnapInfo, m_jobId);
}

// The library stays loaded for the rest of the process.
KXSnapOSUtilVMware::~KXSnapOSUtilVMware()
{
    // The handler goes before the library object, since its delete function is looked up through
    // m_hLibrary.
    DeleteVSASnapHandler(m_pSnapHandler);
    m_pSnapHandler = nullptr;
    delete m_hLibrary;
}

// Loads the library once and creates the handler with it. True means only that the library is
// loaded; m_pSnapHandler may still be null. A failed load leaves m_hLibrary null, so a later call
// tries again.
bool KXSnapOSUtilVMware::LoadVSASnapHandlerDLL()
{
    if (m_hLibrary)
        return true;
    auto library = std::make_unique<CRoLibrary>(true);
    CRoError error = library->Load(kSnapHandlerLibrary);
    if (error.IsError()) {
        m_oVMDebug.DebugLvl("bool KXSnapOSUtilVMware::LoadVSASnapHandlerDLL()", 1, m_jobId,
                            "ERROR: LoadLibrary(%s) failed! Err=0x[%x]", kSnapHandlerLibrary,
                            static_cast<unsigned>(GetLastError()));
        return false;
    }
    // Must be set before the handler is created: CreateVSASnapHandler calls back into this method
    // while m_hLibrary is null, and would otherwise load the library again without end.
    m_hLibrary = library.release();
    m_pSnapHandler = CreateVSASnapHandler();
    return true;
}

// Asks the library's exported factory for a VMware handler. With the library loaded, each call
// makes a new handler and leaves storing it to the caller; without it, the load creates and stores
// the handler, and that same pointer is returned.
IVSASnapHandler* KXSnapOSUtilVMware::CreateVSASnapHandler()
{
    const char* function = "IVSASnapHandler* KXSnapOSUtilVMware::CreateVSASnapHandler()";
    if (!m_hLibrary) {
        m_oVMDebug.DebugLvl(function, 1, m_jobId, "Library is not available");
        if (!LoadVSASnapHandlerDLL()) {
            m_oVMDebug.DebugLvl(function, 1, m_jobId, "Library Failed");
            return nullptr;
        }
        // Loading created the handler already.
        return m_pSnapHandler;
    }
    void* address = nullptr;
    m_hLibrary->GetAddress("CreateVSASnapHandlerObject", address);
    if (!address) {
        m_oVMDebug.DebugLvl(function, 1, m_jobId, "GetProcAddress error:[0x%x]", static_cast<unsigned>(GetLastError()));
        return nullptr;
    }
    // Starts as null so that a factory which sets nothing is seen as "no handler".
    IVSASnapHandler* handler = nullptr;
    reinterpret_cast<CreateVSASnapHandlerObject_t>(address)(VSA_SNAP_HANDLER_VMWARE, &handler);
    return handler;
}

// Gives the handler back to the library that made it instead of using delete here. It does nothing
// when the handler, the library or the exported function is missing, and the result is true in
// those cases too. The caller has to clear its own pointer, as the destructor does.
bool KXSnapOSUtilVMware::DeleteVSASnapHandler(IVSASnapHandler* a_handler)
{
    void* address = nullptr;
    if (m_hLibrary)
        m_hLibrary->GetAddress("DeleteVSASnapHandlerObject", address);
    if (address && a_handler)
        reinterpret_cast<DeleteVSASnapHandlerObject_t>(address)(a_handler);
    return true;
}

// The common gate of the forwarding methods: returns the handler, or logs under the caller's name
// and returns null. It does not try to load the library again. By default it first passes on the
// job id of the current job record, which may have been stored or changed since init; callers that
// pass false skip that step.
IVSASnapHandler* KXSnapOSUtilVMware::handlerFor(const char* a_function, bool a_sendJobId)
{
    if (!m_pSnapHandler) {
        m_oDebug.DebugJob(-1, a_function, m_jobId, kNoHandler);
        return nullptr;
    }
    // Without a job record there is no job id to send.
    if (a_sendJobId && m_pVolSnapInfo)
        m_pSnapHandler->setJobID(m_pVolSnapInfo->getJobId());
    return m_pSnapHandler;
}

bool KXSnapOSUtilVMware::refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3)
{
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::refreshBus");
    return handler && handler->refreshBus(a_arg1, a_arg2, a_arg3);
}

int KXSnapOSUtilVMware::getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length,
                                      char* a_buffer)
{
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::getDeviceList");
    // -1 stands for a missing handler; otherwise the handler's own result is returned unchanged.
    return handler ? handler->getDeviceList(a_arg1, a_arg2, a_separator, a_length, a_buffer) : -1;
}

// Not forwarded: both arguments are ignored and the answer is a structure of zero bytes. The
// memset relies on DeviceInfo staying a plain structure, without members such as std::string.
KXSO::DeviceInfo KXSnapOSUtilVMware::getDeviceInfo(const char*, const char*)
{
    KXSO::DeviceInfo info;
    std::memset(&info, 0, sizeof(info));
    return info;
}

bool KXSnapOSUtilVMware::detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength,
                                       char* a_wwnList, short& a_wwnLength, short& a_count)
{
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::detectHBAlist");
    return handler && handler->detectHBAlist(a_arg1, a_arg2, a_hbaList, a_hbaLength, a_wwnList, a_wwnLength, a_count);
}

bool KXSnapOSUtilVMware::detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length,
                                   bool& a_found)
{
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::detectHBA");
    return handler && handler->detectHBA(a_arg1, a_arg2, a_buffer, a_length, a_found);
}

// Reports success without touching the buffer or the length, so the caller must set both
// beforehand if it reads them.
bool KXSnapOSUtilVMware::getiSCSIInitiatorNodeName(const char*, char*, short&) { return true; }

int KXSnapOSUtilVMware::GetPageInforForVMwareDevice(const char* a_arg1, const char* a_arg2, const char* a_arg3,
                                                    int a_arg4, int a_arg5, int a_arg6, char a_arg7, int a_arg8,
                                                    char* a_arg9)
{
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::GetPageInforForVMwareDevice", false);
    return handler ? handler->GetPageInforForVMwareDevice(a_arg1, a_arg2, a_arg3, a_arg4, a_arg5, a_arg6, a_arg7,
                                                          a_arg8, a_arg9)
                   : -1;
}

bool KXSnapOSUtilVMware::detectHBAlistForVMware(const char* a_arg1, const char* a_arg2, char* a_hbaList,
                                                short& a_hbaLength, char* a_wwnList, short& a_wwnLength,
                                                short& a_count)
{
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::detectHBAlistForVMware");
    return handler &&
           handler->detectHBAlistForVMware(a_arg1, a_arg2, a_hbaList, a_hbaLength, a_wwnList, a_wwnLength, a_count);
}

int KXSnapOSUtilVMware::CheckDiskStatus(const char*) { return 0; }

// Lists the host's adapters, iSCSI names and Fibre Channel port names apart, both in lower case.
// With a vCenter the VMware query is used, without one the plain query. Both lists are emptied
// first, so a false result never leaves old entries. For the names "IQN.X,10:00:00:00:C9:A1:B2:C3"
// with the kinds 1 and 0, a_iscsiList gets "iqn.x" and a_fcList gets "10000000c9a1b2c3".
bool KXSnapOSUtilVMware::getSCSIInterfaceListv2(const std::string& a_vcenter, const std::string& a_arrayName,
                                                std::vector<std::string>& a_fcList,
                                                std::vector<std::string>& a_iscsiList)
{
    a_fcList.clear();
    a_iscsiList.clear();
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::getSCSIInterfaceListv2");
    if (!handler)
        return false;
    // Both passes go through this one lambda so that they ask the same query; the lengths and the
    // count are references that the handler can change.
    auto detect = [&](char* a_names, short& a_namesLength, char* a_kinds, short& a_kindsLength, short& a_count) {
        if (!a_vcenter.empty())
            return handler->detectHBAlistForVMware(a_vcenter.c_str(), a_arrayName.c_str(), a_names, a_namesLength,
                                                   a_kinds, a_kindsLength, a_count);
        return handler->detectHBAlist(nullptr, a_arrayName.c_str(), a_names, a_namesLength, a_kinds, a_kindsLength,
                                      a_count);
    };
    // The first pass has null buffers and only learns the sizes. Its result is ignored, as the
    // names length decides whether there is anything to fetch.
    short namesLength = 0, kindsLength = 0, count = 0;
    detect(nullptr, namesLength, nullptr, kindsLength, count);
    if (namesLength <= 0)
        return false;
    // The allocated sizes are kept apart because the second pass may change the length variables;
    // the bounds used below must be those of the buffers.
    const size_t namesSize = static_cast<size_t>(namesLength);
    const size_t kindsSize = kindsLength > 0 ? static_cast<size_t>(kindsLength) : 0;
    std::unique_ptr<char[]> names(new (std::nothrow) char[namesSize]());
    // The extra byte keeps the buffer from having size zero when no kinds are reported. Both
    // buffers start zeroed, so bytes the handler leaves unwritten read as end of text and as Fibre
    // Channel.
    std::unique_ptr<char[]> kinds(new (std::nothrow) char[kindsSize + 1]());
    if (!names || !kinds)
        return false;
    const bool ok = detect(names.get(), namesLength, kinds.get(), kindsLength, count);
    // A failed second pass ends the method only when it also set the names length to 0; otherwise
    // the names it delivered are still used.
    if (!ok && namesLength == 0)
        return false;
    // strnlen stops at the buffer's end, so the names need no terminating zero.
    const std::string list(names.get(), strnlen(names.get(), namesSize));
    size_t index = 0;
    // The last item ends at the text's end, which puts start at size + 1 and stops the loop. An
    // empty text gives one empty item, which is skipped, and the method returns true with both
    // lists empty.
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        // tolower is defined only for unsigned char values and EOF, hence the cast for characters
        // that are negative as char.
        for (char& c : item)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A name beyond the kinds the handler gave is a Fibre Channel port.
        const bool iscsi = index < kindsSize && kinds[index] == 1;
        // Counts only non-empty items: an empty one between two commas does not use up a kind.
        ++index;
        if (iscsi)
            a_iscsiList.push_back(item);
        else
            a_fcList.push_back(StringToWwpn(item));
    }
    return true;
}

bool KXSnapOSUtilVMware::getDeviceListv2(const std::string& a_arg1, const std::string& a_arg2,
                                         std::vector<std::string>& a_devices)
{
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::getDeviceListv2");
    return handler && handler->getDeviceListv2(a_arg1, a_arg2, a_devices);
}

// Drops the colons and keeps at most 16 characters, so "10:00:00:00:c9:a1:b2:c3" becomes
// "10000000c9a1b2c3". A shorter text is not padded, and the characters are not checked to be hex
// digits.
std::string KXSnapOSUtilVMware::StringToWwpn(const std::string& a_text)
{
    std::string out;
    for (char c : a_text) {
        if (out.size() == kWwpnLength)
            break;
        if (c != ':')
            out += c;
    }
    return out;
}

// Forms "<vm>_<first>_<second>_QZ_BACKUP" and shortens only the VM name when the whole exceeds 80
// characters, so both numbers and the ending stay intact.
bool KXSnapOSUtilVMware::getCloneVMNameForVMCentricSnap(const std::string& a_vmName, const int& a_first,
                                                        const int& a_second, std::string& a_name)
{
    const CRoString pattern("{1}_{2}_{3}_QZ_BACKUP");
    const CRoString first(std::to_string(a_first).c_str());
    const CRoString second(std::to_string(a_second).c_str());
    std::string name = CRoString::Format(pattern, CRoString(a_vmName.c_str()), first, second).c_str();
    if (name.size() > kCloneNameLimit) {
        // With a 90-character VM name and the numbers 2 and 15, the full name has 105 characters,
        // 25 too many, so 65 of the VM name are kept and 65 + 15 gives 80. Two ints take at most
        // 11 characters each and the added part at most 34, so at least 46 remain and the
        // subtraction cannot wrap.
        const size_t keep = a_vmName.size() - (name.size() - kCloneNameLimit);
        name = CRoString::Format(pattern, CRoString(a_vmName.substr(0, keep).c_str()), first, second).c_str();
    }
    a_name = name;
    return true;
}

// Unlike the plain page query, this one needs the job record: the vCenter name, ESX host and login
// come from the pRDM state text stored in the job's metadata. A missing record, state or key gives
// -1 before the handler is asked.
int KXSnapOSUtilVMware::GetPageInfoForVMwareDevicePRDM(const char* a_arg1, const char* a_arg2, const char* a_arg3,
                                                       int a_arg4, int a_arg5, int a_arg6, char a_arg7, int a_arg8,
                                                       char* a_arg9)
{
    std::string state;
    if (!m_pVolSnapInfo || !m_pVolSnapInfo->getMetaData(kPRDMJobRefType, 0, kPRDMStateMetaData, state))
        return -1;
    std::string vcName, user, password, esxHost;
    if (!prdmFindValue(state, "$1vcname", vcName) || !prdmFindValue(state, "$2user", user) ||
        !prdmFindValue(state, "$3pass", password) || !prdmFindValue(state, "$5esxn", esxHost))
        return -1;
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::GetPageInfoForVMwareDevicePRDM");
    if (!handler)
        return -1;
    int result = handler->GetPageInfoForVMwareDevicePRDM(kxVCenterText(vcName, esxHost, user, password), a_arg1,
                                                         a_arg2, a_arg3, a_arg4, a_arg5, a_arg6, a_arg7, a_arg8,
                                                         a_arg9);
    prdmWipe(password);
    return result;
}

bool KXSnapOSUtilVMware::getESXHostIPAddresses(const std::string& a_host, std::vector<std::string>& a_addresses)
{
    const char* function = "KXSnapOSUtilVMware::getESXHostIPAddresses";
    if (!m_pSnapHandler) {
        m_oDebug.DebugJob(-1, function, m_jobId, kNoHandler);
        return false;
    }
    if (a_host.empty()) {
        m_oDebug.DebugJob(-1, function, m_jobId, "Host identifier is empty");
        return false;
    }
    return m_pSnapHandler->getESXHostIPAddresses(a_host, a_addresses);
}

// The job id comes from a_job, not from the stored record as in handlerFor, so the check also
// works when no job record has been set. IsPathMounted does the same.
bool KXSnapOSUtilVMware::CheckMountPath(SMVolSnapInfo& a_job)
{
    if (!m_pSnapHandler) {
        m_oDebug.DebugJob(-1, "KXSnapOSUtilVMware::CheckMountPath", m_jobId, kNoHandler);
        return false;
    }
    m_pSnapHandler->setJobID(a_job.getJobId());
    return m_pSnapHandler->CheckMountPath(a_job);
}

bool KXSnapOSUtilVMware::IsPathMounted(SMVolSnapInfo& a_job)
{
    if (!m_pSnapHandler) {
        m_oDebug.DebugJob(-1, "KXSnapOSUtilVMware::IsPathMounted", m_jobId, kNoHandler);
        return false;
    }
    m_pSnapHandler->setJobID(a_job.getJobId());
    return m_pSnapHandler->IsPathMounted(a_job);
}

namespace {

// The error for methods that return a CRoError, matching the text handlerFor logs. The location
// carries the calling method's name but the line number of this helper.
CRoError noHandler(const char* a_function)
{
    return FXErrorUtil::ErrorOS(FXCodeLocation("KXSnapOSUtilVMware", a_function, __LINE__), ENODEV, kNoHandler);
}

} // namespace

CRoError KXSnapOSUtilVMware::getVolumeInfo(SMVolumeInfo& a_volume, std::list<std::string>& a_devices,
                                           std::vector<SMMetaDataInfo>& a_metaData,
                                           std::vector<SMMetaDataInfo>::iterator& a_position)
{
    const char* function = "KXSnapOSUtilVMware::getVolumeInfo";
    IVSASnapHandler* handler = handlerFor(function, false);
    return handler ? handler->getVolumeInfo(a_volume, a_devices, a_metaData, a_position) : noHandler(function);
}

// Nothing is forwarded here; the call succeeds whatever the snapshot is.
CRoError KXSnapOSUtilVMware::removeDevice(SMSnapInfo&) { return CRoError::Success(); }

CRoError KXSnapOSUtilVMware::mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                          std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData)
{
    const char* function = "KXSnapOSUtilVMware::mountVolumes";
    IVSASnapHandler* handler = handlerFor(function);
    return handler ? handler->mountVolumes(a_group, a_volumes, a_snaps, a_metaData) : noHandler(function);
}

CRoError KXSnapOSUtilVMware::unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData)
{
    const char* function = "KXSnapOSUtilVMware::unmountVolumes";
    IVSASnapHandler* handler = handlerFor(function);
    if (!handler)
        return noHandler(function);
    // The handler's unmount takes the job's extended action flags as an extra argument; without a
    // job record they are 0.
    const long long flags = m_pVolSnapInfo ? m_pVolSnapInfo->getSnapActionFlagsEx() : 0;
    return handler->unmountVolumes(a_group, a_volumes, a_snaps, a_metaData, flags);
}

bool KXSnapOSUtilVMware::refreshBusForPRDM(const std::string& a_vcenter)
{
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::refreshBusForPRDM");
    // The handler answers with a number here, and any value but 0 counts as success.
    return handler && handler->refreshBusForPRDM(a_vcenter) != 0;
}

bool KXSnapOSUtilVMware::getESXServerInfoFromVmUUID(const std::string& a_vcenter, const std::string& a_vmUuid,
                                                    std::string& a_esxHost)
{
    IVSASnapHandler* handler = handlerFor("KXSnapOSUtilVMware::getESXServerInfoFromVmUUID");
    return handler && handler->getESXServerInfoFromVmUUID(a_vcenter, a_vmUuid, a_esxHost) != 0;
}

// Attaches the devices that have a non-zero status and no disk name, all in one handler call, then
// stores each answer in its device. Status 0 together with a disk name means attached; status -1
// without a name means still to do. The call can therefore be repeated on the same request, and
// devices already attached are not sent again. True when nothing failed or nothing was left to do.
bool KXSnapOSUtilVMware::performPRDMMountForDevices(PRDMMountDevices& a_request)
{
    const char* function = "KXSnapOSUtilVMware::performPRDMMountForDevices";
    a_request.errorCode = 0;
    a_request.errorText.clear();
    std::string luns = "{lunuuids:";
    int count = 0;
    for (PRDMSnapDevice& device : a_request.devices) {
        if (device.status == 0 || !device.diskName.empty())
            continue;
        // Each id is followed by a comma, the last one too: the LUNs a1 and b2 give
        // "{lunuuids:a1,b2,}".
        luns += device.lunUuid + ",";
        // Marked as to do before sending, so a call that fails as a whole leaves the device ready
        // for another try.
        device.status = -1;
        device.diskName.clear();
        ++count;
    }
    luns += "}";
    if (count == 0) {
        // A device that an earlier try failed with a disk name is not sent again,
        // yet it is not attached: the request must not succeed.
        bool result = true;
        for (const PRDMSnapDevice& device : a_request.devices) {
            if (device.status == 0 || device.status == -1)
                continue;
            if (result) {
                a_request.errorCode = -1;
                a_request.errorText = "pRDM disk attach failed for LUN-[" + device.lunUuid + "]";
            }
            m_oDebug.DebugLvl(function, -1, m_jobId, "pRDM disk attach failed for LUN-[%s]", device.lunUuid.c_str());
            result = false;
        }
        if (result)
            m_oDebug.DebugLvl(function, 1, m_jobId, "No device require pRDM Mount.");
        return result;
    }
    m_oDebug.DebugLvl(function, 1, m_jobId, "Disk List -[%s]", luns.c_str());
    m_oDebug.DebugLvl(function, 1, m_jobId, "-->>-->> Sending [%d] LUNs to pRDM Mount.", count);
    IVSASnapHandler* handler = handlerFor(function);
    std::string vcenter = kxVCenterText(a_request.vcName, a_request.esxHost, a_request.userName, a_request.password);
    std::string reply;
    const bool sent = handler && handler->performPRDMMountForDevices(vcenter, a_request, luns, reply);
    // Wiped before the result is looked at, so the early return below cannot skip it. The request
    // keeps its own password for later calls.
    prdmWipe(vcenter);
    m_oDebug.DebugLvl(function, 1, m_jobId, "<<--<<-- Finished pRDM Mount for [%d] LUNs.", count);
    if (!sent) {
        a_request.errorCode = -1;
        a_request.errorText = "pRDM mapping for one or more device(s) failed.";
        m_oDebug.DebugLvl(function, -1, m_jobId, "%s", a_request.errorText.c_str());
        return false;
    }
    const PRDMAnswers answers(reply);
    bool result = true;
    for (PRDMSnapDevice& device : a_request.devices) {
        if (device.status == 0 && !device.diskName.empty())
            continue;
        const PRDMAnswer* answer = answers.find(device.lunUuid);
        // No answer, or an incomplete one, counts as a failure of this device. Status -1 with an
        // empty name is what the selection at the top picks, so the next call sends it again.
        if (!answer || !answer->complete) {
            device.status = -1;
            device.diskName.clear();
            result = false;
            continue;
        }
        device.status = answer->code;
        device.diskName = answer->diskName;
        // A code 0 without a disk name attached nothing: the device stays to do,
        // not "detached", so the next try sends it again.
        if (device.status == 0 && device.diskName.empty())
            device.status = -1;
        if (device.status != 0 || device.diskName.empty()) {
            if (a_request.errorCode == 0) {  // the first failure names the request's
                a_request.errorCode = -1;
                a_request.errorText = "pRDM disk attach failed for LUN-[" + device.lunUuid + "]";
            }
            m_oDebug.DebugLvl(function, -1, m_jobId, "pRDM disk attach failed for LUN-[%s]", device.lunUuid.c_str());
            result = false;
        }
    }
    return result;
}

// The reverse of the mount, with its own selection: a device is sent when it has a disk name and a
// status other than 0. One that still carries status 0 from the mount is left out, so its status
// has to be changed before this call. Afterwards, status 0 with an empty name means detached.
bool KXSnapOSUtilVMware::performPRDMUnmountForDevices(PRDMMountDevices& a_request)
{
    const char* function = "KXSnapOSUtilVMware::performPRDMUnmountForDevices";
    a_request.errorCode = 0;
    a_request.errorText.clear();
    std::string luns;
    int count = 0;
    for (const PRDMSnapDevice& device : a_request.devices) {
        if (device.status == 0 || device.diskName.empty())
            continue;
        // Pairs each LUN with its disk, without the braces of the mount text:
        // "a1:disk1,b2:disk2,".
        luns += device.lunUuid + ":" + device.diskName + ",";
        ++count;
    }
    if (count == 0) {
        m_oDebug.DebugLvl(function, 1, m_jobId, "No device require pRDM Unmount.");
        return true;
    }
    m_oDebug.DebugLvl(function, 1, m_jobId, "-->>-->> Sending [%d] LUNs to pRDM Unmount.", count);
    IVSASnapHandler* handler = handlerFor(function);
    std::string vcenter = kxVCenterText(a_request.vcName, a_request.esxHost, a_request.userName, a_request.password);
    std::string reply;
    const bool sent = handler && handler->performPRDMUnmountForDevices(vcenter, a_request, luns, reply);
    prdmWipe(vcenter);
    m_oDebug.DebugLvl(function, 1, m_jobId, "<<--<<-- Finished pRDM Unmount for [%d] LUNs.", count);
    if (!sent) {
        a_request.errorCode = -1;
        a_request.errorText = "pRDM unmapping for one or more device(s) failed.";
        m_oDebug.DebugLvl(function, -1, m_jobId, "%s", a_request.errorText.c_str());
        return false;
    }
    const PRDMAnswers answers(reply);
    bool result = true;
    for (PRDMSnapDevice& device : a_request.devices) {
        if (device.status == 0 && device.diskName.empty())
            continue;
        const PRDMAnswer* answer = answers.find(device.lunUuid);
        if (!answer || !answer->complete) {
            // The disk name stays, unlike in the mount: the selection above needs it to send the
            // device again.
            device.status = -1;
            result = false;
            continue;
        }
        device.status = answer->code;
        if (device.status == 0) {
            // An empty name marks the disk as gone, which keeps a repeated call from detaching it
            // twice.
            device.diskName.clear();
            continue;
        }
        // Overwritten by each further failure, so the request ends up naming the last LUN the
        // handler refused, where the mount keeps the first.
        a_request.errorCode = -1;
        a_request.errorText = "pRDM disk detach failed for LUN-[" + device.lunUuid + "]";
        m_oDebug.DebugLvl(function, -1, m_jobId, "%s", a_request.errorText.c_str());
        result = false;
    }
    return result;
}
