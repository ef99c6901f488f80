/*
 * Puts a second object with the same KXOSUtil interface in front of an existing one, so that a
 * plug-in can be given the wrapper wherever it expects the real object. runGrouped builds one on
 * its stack around the result of getOSUtilObject, hands its address to the worker request and
 * keeps it alive until performOperation has returned. The wrapper's own state is a borrowed
 * pointer and one critical section, and the exclusion holds just for calls that go through the
 * same wrapper.
 */
#pragma once

#include "KXOSUtil.h"
#include "KxCriticalSection.h"

// An OS-utility object shared by plug-in calls that run at once on several
// threads (the groups of a grouped operation): every call-back goes to the
// one object behind it, one at a time, since an OS-utility object and the
// job record its call-backs change serve one thread at a time.
class KXSerialOSUtil : public KXSO::KXOSUtil {
public:
    // A null a_inner is accepted here: runGrouped wraps whatever getOSUtilObject returns and looks
    // at inner() afterwards. The constructor is explicit so that a raw pointer cannot turn
    // unnoticed into a second wrapper, whose separate section would not exclude calls made through
    // the first.
    explicit KXSerialOSUtil(KXSO::KXOSUtil* a_inner) : m_inner(a_inner) {}
    // A copy would bring its own critical section for the same inner object, so calls through the
    // copy and the source could overlap. Share one wrapper by pointer instead.
    KXSerialOSUtil(const KXSerialOSUtil&) = delete;
    KXSerialOSUtil& operator=(const KXSerialOSUtil&) = delete;

    // Lets the caller find out whether there is a real object behind the wrapper; runGrouped
    // passes null to the plug-ins when there is none. Calls made directly on the returned pointer
    // bypass m_section.
    KXSO::KXOSUtil* inner() const { return m_inner; }

    // The override keyword matters on these declarations: if a signature drifts from the base
    // class, the build fails, whereas without it a call through the base pointer would miss the
    // wrapper.
    bool refreshBus(const char* a_arg1, const char** a_arg2, const char** a_arg3) override;
    int getDeviceList(const char* a_arg1, const char* a_arg2, char a_separator, int a_length, char* a_buffer) override;
    KXSO::DeviceInfo getDeviceInfo(const char* a_arg1, const char* a_device) override;
    int getArrayListByID(const char* a_vendorName, char a_separator, short a_length, char* a_buffer) override;
    int getArrayListByName(const char* a_vendorName, char a_separator, short a_length, char* a_buffer) override;
    int getArrayList(const char* a_vendorName, char a_separator, short a_length, char* a_buffer) override;
    // Both getArrayList overloads have to be overridden, because a call through the base class
    // picks its overload there and would otherwise reach a version that does not lock.
    int getArrayList(const char* a_vendorName, char a_separator, short a_length, char* a_buffer, bool a_arrayIds) override;
    int getArrayInfo(const char* a_name, char* a_buffer, short& a_length) override;
    bool detectHBAlist(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength, char* a_wwnList, short& a_wwnLength, short& a_count) override;
    bool detectHBA(const char* a_arg1, const char* a_arg2, char* a_buffer, short& a_length, bool& a_found) override;
    bool getiSCSIInitiatorNodeName(const char* a_name, char* a_buffer, short& a_length) override;
    bool GetRegStr(const char* a_section, const char* a_key, char* a_buffer, short a_length) override;
    bool GetRegInt(const char* a_section, const char* a_key, int* a_value) override;
    bool ConvertCharToBlockDevice(const char* a_device, char* a_out) override;
    bool ConvertBlockToCharDevice(const char* a_device, char* a_out) override;
    int getArrayInfoByID(const char* a_arrayId, char* a_buffer, short& a_length) override;
    long getJobID() const override;
    short getTemporaryDirectoryName(char* a_buffer, short& a_length) override;
    short getEngineID() override;
    short getAppID() override;
    int sendScsiCDB(const char* a_device, void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength, bool a_read, bool a_arg7, void* a_sense, int a_senseLength, int a_timeout) override;
    int getControlHostInfoByID(int a_controlHostId, char* a_buffer, short& a_length) override;
    int getArrayInfoExByHostId(int a_controlHostId, int a_lookupType, char* a_buffer, short& a_length) override;
    int getArrayConfigValueInt(int a_controlHostId, int a_unused, const char* a_key, int& a_value) override;
    int getArrayInfoByAddrType(int a_controlHostId, int a_lookupType, int a_addressType, char* a_buffer, short& a_length) override;
    bool executeOnRemoteMA(const std::string& a_request) override;
    int GetPageInforForVMwareDevice(const char* a_arg1, const char* a_arg2, const char* a_arg3, int a_arg4, int a_arg5, int a_arg6, char a_arg7, int a_arg8, char* a_arg9) override;
    bool detectHBAlistForVMware(const char* a_arg1, const char* a_arg2, char* a_hbaList, short& a_hbaLength, char* a_wwnList, short& a_wwnLength, short& a_count) override;
    int CheckDiskStatus(const char* a_device) override;
    int getArrayConfigValueStr(int a_controlHostId, int a_unused, const char* a_key, char* a_buffer, short& a_length) override;
    bool cloneSnapEntriesForArray(KXSO::SnapInfo** a_snaps, KXSO::SnapInfo**& a_clones) override;
    bool getSCSIInterfaceListv2(const std::string& a_arg1, const std::string& a_arg2, std::vector<std::string>& a_list1, std::vector<std::string>& a_list2) override;
    bool getDeviceListv2(const std::string& a_arg1, const std::string& a_arg2, std::vector<std::string>& a_devices) override;
    bool getCloneVMNameForVMCentricSnap(const std::string& a_arg1, const int& a_arg2, const int& a_arg3, std::string& a_name) override;
    bool getActiveArrayControllers(int a_arrayNumber, std::vector<std::string>& a_clients, std::string& a_text, int a_flag) override;
    int updateArrayConfigValueInt(int a_controlHostId, int a_unused, const char* a_key, const int& a_value, int a_flag) override;
    int GetPageInfoForVMwareDevicePRDM(const char* a_arg1, const char* a_arg2, const char* a_arg3, int a_arg4, int a_arg5, int a_arg6, char a_arg7, int a_arg8, char* a_arg9) override;
    bool getESXHostIPAddresses(const std::string& a_host, std::vector<std::string>& a_addresses) override;

private:
    // The inner object must outlive the wrapper.
    KXSO::KXOSUtil* m_inner;  // not owned
    // Mutable because getJobID is const and could not enter the section otherwise.
    mutable KxCriticalSection m_section;
};
