/*
 * Passes each call on to an inner utility object while holding one critical section, so that
 * threads sharing this wrapper reach the inner object one at a time. The methods have one shape: a
 * local Hold takes the section, the inner method of the same name runs with the same arguments,
 * and its result goes back to the caller. Since the methods share the section, a slow call of one
 * kind holds up the others too. It covers single calls only: a caller that needs two calls to
 * belong together must arrange that itself.
 */
#include "engine/KXSerialOSUtil.h"

namespace {
using Hold = KxCriticalSectionLock;
}

bool KXSerialOSUtil::refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3)
{
    // The Hold must be a named local, which lives to the end of the method. An unnamed temporary
    // would give the section back at the end of its own statement, before the inner call. An
    // exception from the inner call ends the hold as well.
    Hold hold(&m_section);
    return m_inner->refreshBus(a_arg1, a_arg2, a_arg3);
}

int KXSerialOSUtil::getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length, char* a_buffer)
{
    Hold hold(&m_section);
    // The inner call gets the caller's own buffer, so it must stay valid until this returns, the
    // wait for the section included.
    return m_inner->getDeviceList(a_arg1, a_arg2, a_separator, a_length, a_buffer);
}

KXSO::DeviceInfo KXSerialOSUtil::getDeviceInfo(const char* a_arg1, const char* a_device)
{
    Hold hold(&m_section);
    // The returned object is made before the Hold is destroyed, so the inner call and the making
    // of its result both fall within the hold.
    return m_inner->getDeviceInfo(a_arg1, a_device);
}

int KXSerialOSUtil::getArrayListByID(const char* a_vendorName, char a_separator, short a_length, char* a_buffer)
{
    Hold hold(&m_section);
    return m_inner->getArrayListByID(a_vendorName, a_separator, a_length, a_buffer);
}

int KXSerialOSUtil::getArrayListByName(const char* a_vendorName, char a_separator, short a_length, char* a_buffer)
{
    Hold hold(&m_section);
    return m_inner->getArrayListByName(a_vendorName, a_separator, a_length, a_buffer);
}

int KXSerialOSUtil::getArrayList(const char* a_vendorName, char a_separator, short a_length, char* a_buffer)
{
    Hold hold(&m_section);
    return m_inner->getArrayList(a_vendorName, a_separator, a_length, a_buffer);
}

// An overload of its own rather than a default argument: the form above calls the inner object
// without a_arrayIds, so what happens without that flag is left to the inner object.
int KXSerialOSUtil::getArrayList(const char* a_vendorName, char a_separator, short a_length, char* a_buffer, bool a_arrayIds)
{
    Hold hold(&m_section);
    return m_inner->getArrayList(a_vendorName, a_separator, a_length, a_buffer, a_arrayIds);
}

int KXSerialOSUtil::getArrayInfo(const char* a_name, char* a_buffer, short& a_length)
{
    Hold hold(&m_section);
    // a_length is the caller's own variable, passed on by reference, so what the inner call stores
    // there reaches the caller. Each thread needs its own variable and buffer, because the caller
    // reads them after the section is free.
    return m_inner->getArrayInfo(a_name, a_buffer, a_length);
}

bool KXSerialOSUtil::detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength, char* a_wwnList, short& a_wwnLength, short& a_count)
{
    Hold hold(&m_section);
    return m_inner->detectHBAlist(a_arg1, a_arg2, a_hbaList, a_hbaLength, a_wwnList, a_wwnLength, a_count);
}

bool KXSerialOSUtil::detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length, bool& a_found)
{
    Hold hold(&m_section);
    return m_inner->detectHBA(a_arg1, a_arg2, a_buffer, a_length, a_found);
}

bool KXSerialOSUtil::getiSCSIInitiatorNodeName(const char* a_name, char* a_buffer, short& a_length)
{
    Hold hold(&m_section);
    return m_inner->getiSCSIInitiatorNodeName(a_name, a_buffer, a_length);
}

bool KXSerialOSUtil::GetRegStr(const char* a_section, const char* a_key, char* a_buffer, short a_length)
{
    Hold hold(&m_section);
    return m_inner->GetRegStr(a_section, a_key, a_buffer, a_length);
}

bool KXSerialOSUtil::GetRegInt(const char* a_section, const char* a_key, int* a_value)
{
    Hold hold(&m_section);
    return m_inner->GetRegInt(a_section, a_key, a_value);
}

bool KXSerialOSUtil::ConvertCharToBlockDevice(const char* a_device, char* a_out)
{
    Hold hold(&m_section);
    return m_inner->ConvertCharToBlockDevice(a_device, a_out);
}

bool KXSerialOSUtil::ConvertBlockToCharDevice(const char* a_device, char* a_out)
{
    Hold hold(&m_section);
    return m_inner->ConvertBlockToCharDevice(a_device, a_out);
}

int KXSerialOSUtil::getArrayInfoByID(const char* a_arrayId, char* a_buffer, short& a_length)
{
    Hold hold(&m_section);
    return m_inner->getArrayInfoByID(a_arrayId, a_buffer, a_length);
}

// Takes the section although it is const, so m_section has to be lockable from a const method.
// Even this plain read waits its turn, as another thread's call may be at work in the inner
// object.
long KXSerialOSUtil::getJobID() const
{
    Hold hold(&m_section);
    return m_inner->getJobID();
}

short KXSerialOSUtil::getTemporaryDirectoryName(char* a_buffer, short& a_length)
{
    Hold hold(&m_section);
    return m_inner->getTemporaryDirectoryName(a_buffer, a_length);
}

short KXSerialOSUtil::getEngineID()
{
    Hold hold(&m_section);
    return m_inner->getEngineID();
}

short KXSerialOSUtil::getAppID()
{
    Hold hold(&m_section);
    return m_inner->getAppID();
}

int KXSerialOSUtil::sendScsiCDB(const char* a_device, void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength, bool a_read, bool a_arg7, void* a_sense, int a_senseLength, int a_timeout)
{
    Hold hold(&m_section);
    // The section stays held until the command ends, however long that takes, and a call as small
    // as getJobID on another thread waits for it.
    return m_inner->sendScsiCDB(a_device, a_cdb, a_cdbLength, a_data, a_dataLength, a_read, a_arg7, a_sense, a_senseLength, a_timeout);
}

int KXSerialOSUtil::getControlHostInfoByID(int a_controlHostId, char* a_buffer, short& a_length)
{
    Hold hold(&m_section);
    return m_inner->getControlHostInfoByID(a_controlHostId, a_buffer, a_length);
}

int KXSerialOSUtil::getArrayInfoExByHostId(int a_controlHostId, int a_lookupType, char* a_buffer, short& a_length)
{
    Hold hold(&m_section);
    return m_inner->getArrayInfoExByHostId(a_controlHostId, a_lookupType, a_buffer, a_length);
}

int KXSerialOSUtil::getArrayConfigValueInt(int a_controlHostId, int a_unused, const char* a_key, int& a_value)
{
    Hold hold(&m_section);
    return m_inner->getArrayConfigValueInt(a_controlHostId, a_unused, a_key, a_value);
}

int KXSerialOSUtil::getArrayInfoByAddrType(int a_controlHostId, int a_lookupType, int a_addressType, char* a_buffer, short& a_length)
{
    Hold hold(&m_section);
    return m_inner->getArrayInfoByAddrType(a_controlHostId, a_lookupType, a_addressType, a_buffer, a_length);
}

bool KXSerialOSUtil::executeOnRemoteMA(const std::string& a_request)
{
    Hold hold(&m_section);
    return m_inner->executeOnRemoteMA(a_request);
}

int KXSerialOSUtil::GetPageInforForVMwareDevice(const char* a_arg1, const char* a_arg2, const char* a_arg3, int a_arg4, int a_arg5, int a_arg6, char a_arg7, int a_arg8, char* a_arg9)
{
    Hold hold(&m_section);
    return m_inner->GetPageInforForVMwareDevice(a_arg1, a_arg2, a_arg3, a_arg4, a_arg5, a_arg6, a_arg7, a_arg8, a_arg9);
}

bool KXSerialOSUtil::detectHBAlistForVMware(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength, char* a_wwnList, short& a_wwnLength, short& a_count)
{
    Hold hold(&m_section);
    return m_inner->detectHBAlistForVMware(a_arg1, a_arg2, a_hbaList, a_hbaLength, a_wwnList, a_wwnLength, a_count);
}

int KXSerialOSUtil::CheckDiskStatus(const char* a_device)
{
    Hold hold(&m_section);
    return m_inner->CheckDiskStatus(a_device);
}

int KXSerialOSUtil::getArrayConfigValueStr(int a_controlHostId, int a_unused, const char* a_key, char* a_buffer, short& a_length)
{
    Hold hold(&m_section);
    return m_inner->getArrayConfigValueStr(a_controlHostId, a_unused, a_key, a_buffer, a_length);
}

bool KXSerialOSUtil::cloneSnapEntriesForArray(KXSO::SnapInfo** a_snaps, KXSO::SnapInfo**& a_clones)
{
    Hold hold(&m_section);
    // a_clones refers to the caller's pointer, so the inner call can point it at another array.
    // Nothing here keeps, checks or frees that array, whatever the result.
    return m_inner->cloneSnapEntriesForArray(a_snaps, a_clones);
}

bool KXSerialOSUtil::getSCSIInterfaceListv2(const std::string& a_arg1, const std::string& a_arg2, std::vector<std::string>& a_list1, std::vector<std::string>& a_list2)
{
    Hold hold(&m_section);
    return m_inner->getSCSIInterfaceListv2(a_arg1, a_arg2, a_list1, a_list2);
}

bool KXSerialOSUtil::getDeviceListv2(const std::string& a_arg1, const std::string& a_arg2, std::vector<std::string>& a_devices)
{
    Hold hold(&m_section);
    return m_inner->getDeviceListv2(a_arg1, a_arg2, a_devices);
}

bool KXSerialOSUtil::getCloneVMNameForVMCentricSnap(const std::string& a_arg1, const int& a_arg2, const int& a_arg3, std::string& a_name)
{
    Hold hold(&m_section);
    return m_inner->getCloneVMNameForVMCentricSnap(a_arg1, a_arg2, a_arg3, a_name);
}

bool KXSerialOSUtil::getActiveArrayControllers(int a_arrayNumber, std::vector<std::string>& a_clients, std::string& a_text, int a_flag)
{
    Hold hold(&m_section);
    return m_inner->getActiveArrayControllers(a_arrayNumber, a_clients, a_text, a_flag);
}

int KXSerialOSUtil::updateArrayConfigValueInt(int a_controlHostId, int a_unused, const char* a_key, const int& a_value, int a_flag)
{
    Hold hold(&m_section);
    // Reading a value with getArrayConfigValueInt and writing it back here takes two separate
    // holds. If two threads each add 1 to a stored 5, both may read 5 and both write 6, so a
    // caller that derives the new value from the old one needs its own lock around the pair.
    return m_inner->updateArrayConfigValueInt(a_controlHostId, a_unused, a_key, a_value, a_flag);
}

int KXSerialOSUtil::GetPageInfoForVMwareDevicePRDM(const char* a_arg1, const char* a_arg2, const char* a_arg3, int a_arg4, int a_arg5, int a_arg6, char a_arg7, int a_arg8, char* a_arg9)
{
    Hold hold(&m_section);
    return m_inner->GetPageInfoForVMwareDevicePRDM(a_arg1, a_arg2, a_arg3, a_arg4, a_arg5, a_arg6, a_arg7, a_arg8, a_arg9);
}

bool KXSerialOSUtil::getESXHostIPAddresses(const std::string& a_host, std::vector<std::string>& a_addresses)
{
    Hold hold(&m_section);
    // The section guards the inner object, not a_addresses: another thread that uses the same
    // vector directly is not kept out while it is being filled.
    return m_inner->getESXHostIPAddresses(a_host, a_addresses);
}
