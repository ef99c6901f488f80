/*
 * Presents one snapshot of a job record to a plug-in as a large set of getters, setters and
 * array-configuration calls. An object is bound to a record and a snapshot id; it finds its entry
 * by position, and the protected Held type couples each list entry with the process-wide lock for
 * as long as it is used. Many texts can be had either through a caller's buffer and length or, in
 * the v2 calls, as a std::string. The private helpers carry the work these forms share, along with
 * fetching array configurations and merging them into the record.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <vector>
#include <string>

#include "EvEvent.h"
#include "KxCriticalSection.h"
#include "KxSnapExport.h"
#include "SMVolSnapInfo.h"
#include "SnapInfo.h"

// The plug-in's view of one snapshot of a job record. It owns nothing of the
// record: every read goes to the record at the time of the call and every
// change lands in it at once, so all objects over one record see each other's
// changes. The record must outlive the object.
class KXSNAP_API KXSOSnapInfo : public KXSO::SnapInfo {
public:
    // An id that the record does not contain still gives a usable object: its position is then
    // numOfSnap() and snapEntry() comes back empty, so the methods have to test for that.
    KXSOSnapInfo(SMVolSnapInfo& a_volSnapInfo, int a_nSnapId, EvEvent a_event);
    ~KXSOSnapInfo() override;

    KXSOSnapInfo(const KXSOSnapInfo&) = delete;
    KXSOSnapInfo& operator=(const KXSOSnapInfo&) = delete;

    // The length is passed by reference and can be changed by the call, so set it again before
    // reusing the variable. A short also limits what can be described to 32767 bytes; the Buf32
    // and v2 calls exist without that limit.
    int getSnapUUID(char* a_pszUUID, short& a_nLen) override;
    int setSnapUUID(char* a_pszUUID) override;
    int getArrayInfo(char* a_pszArrayInfo, short& a_nLen) override;
    int setArrayInfo(const char* a_pszArrayInfo) override;
    int setArrayInfoByCtrlHostName(const char* a_pszCtrlHostName) override;
    int getHostIdentifier(char* a_pszHostId, short& a_nLen) override;
    short getSnapType() override;
    int setSnapType(short a_nType) override;
    bool isFlagSet(int a_nFlag) override;
    int setFlag(int a_nFlag) override;
    int getFlag() override;
    int clearFlag(int a_nFlag) override;
    KXSO::SnapStatus getStatus() override;
    int setStatus(KXSO::SnapStatus a_eStatus) override;
    int getSourceDevice(char* a_pszDevice, short& a_nLen) override;
    int setSourceDevice(const char* a_pszDevice) override;
    int getSnapDevice(char* a_pszDevice, short& a_nLen) override;
    int setSnapDevice(const char* a_pszDevice) override;
    int getShadowCopyId(char* a_pszId, short& a_nLen) override;
    int setShadowCopyId(const char* a_pszId) override;
    int getMetaData(short a_nType, char* a_pszMetaData, short& a_nLen) override;
    int setMetaData(short a_nType, char* a_pszMetaData) override;
    void setError(int a_nCode, const char* a_pszError) override;
    // Here the length goes by value, so the caller gets no length back, unlike in the other buffer
    // getters.
    void getError(int& a_nCode, char* a_pszError, int a_nLen) override;
    void logMessage(KXSO::LogLevel a_eLevel, const char* a_pszMessage) override;
    // The attribute counts the implicit this as argument 1, so the level is 2, the function name
    // 3, the format 4 and the first variable argument 5. Adding a parameter before the format
    // means changing both numbers.
    void logMessage(int a_nLevel, const char* a_pszFunction, const char* a_pszFormat, ...) override
        __attribute__((format(printf, 4, 5)));
    int setGroupId(int a_nGroupId) override;
    int getGroupId() override;
    int getMountId() override;
    int getArrayVolumeId() override;
    int getMountHostName(char* a_pszName, short& a_nLen) override;
    void setSnapUsedSpaceBytes(long a_nBytes) override;
    int getLunId() override;
    int setMetaDataEx(short a_nRefType, short a_nType, int a_nRefId, char* a_pszMetaData) override;
    void setEngineId(short a_nEngineId) override;
    short getEngineId() override;
    int setArrayInfoByArrayID(const char* a_pszArrayId) override;
    int getArrayConfigValueInt(const char* a_pszKey, int& a_nValue) override;
    int getArrayConfigValueLong(const char* a_pszKey, long& a_nValue) override;
    int getArrayConfigValueStr(const char* a_pszKey, char* a_pszValue, int& a_nLen) override;
    int setTransMetaData(short a_nType, const char* a_pszMetaData) override;
    int getMetaDataEx(short a_nRefType, short a_nType, int a_nRefId, char* a_pszMetaData, short& a_nLen, short a_nIndex) override;
    int addMetaData(short a_nRefType, short a_nType, int a_nRefId, const char* a_pszMetaData) override;
    int getValueInt(short a_nKey, int& a_nValue) override;
    int getValueString(short a_nKey, char* a_pszValue, short& a_nLen) override;
    int getMetaDataBuf32(int a_nType, char* a_pszMetaData, unsigned int& a_nLen) override;
    int getMetaDataExBuf32(int a_nRefType, int a_nType, int a_nRefId, char* a_pszMetaData, unsigned int& a_nLen, int a_nIndex) override;
    int getArrayNumber() override;
    int getArrayInfoByArrayNumber(int a_nArrayNumber, char* a_pszArrayInfo, unsigned int& a_nLen) override;
    long getSnapReplicationStatus() override;
    int getArrayInfoByArrayId(const char* a_pszArrayId, char* a_pszArrayInfo, unsigned int& a_nLen) override;
    void setEngineAndControlHostId(short a_nEngineId, short a_nControlHostId) override;
    int associateArrayAndGetConfigs(const char* a_pszArrayId, char* a_pszConfigs, short& a_nLen) override;
    int getArrayConfigValueIntForArrayId(const char* a_pszArrayId, const char* a_pszKey, int& a_nValue) override;
    int getArrayConfigValueLongForArrayId(const char* a_pszArrayId, const char* a_pszKey, long& a_nValue) override;
    int getArrayConfigValueStrForArrayId(const char* a_pszArrayId, const char* a_pszKey, char* a_pszValue, int& a_nLen) override;
    // The count and the values come from separate calls with no hold between them, so the list may
    // change meanwhile; check the result of each getArrayConfigListValueAt() call too.
    int getArrayConfigListCount(const char* a_pszKey, int& a_nCount) override;
    int getArrayConfigListValueAt(const char* a_pszKey, int a_nIndex, char* a_pszValue, int& a_nLen) override;
    bool isReplicationEnabled() override;
    int getSnapNumber() override;
    bool isReplicationAsync() override;
    // The Ex flag calls take a long. Where long has 64 bits, a mask such as 0x100000000 fits here,
    // but passed to setFlag() it would be narrowed to an int and become 0.
    bool isFlagSetEx(long a_nFlag) override;
    int setFlagEx(long a_nFlag) override;
    long getFlagEx() override;
    int clearFlagEx(long a_nFlag) override;
    int getConnectionType() override;
    int setConnectionType(int a_nType) override;
    // The input is a copy, so one string may serve as both input and output.
    bool encrypt(std::string a_strPlain, std::string& a_strEncrypted) override;
    bool decrypt(std::string a_strEncrypted, std::string& a_strPlain) override;
    int getSnapNumberEx() override;
    int setVirtualArrayInfo(const char* a_pszVirtualArrayId, const char* a_pszBackendArrayId, bool a_bFlag) override;
    bool refreshSnap() override;
    bool setBackendArrayDetails(const char* a_pszBackendArray) override;
    bool getSnapUUIDv2(std::string& a_strUUID) override;
    // The object is handed out through the pointer reference; give it back through
    // releaseSnapArrayInfov2() instead of deleting it.
    int getSnapArrayInfov2(KXSO::SnapArrayInfo*& a_pArrayInfo) override;
    void releaseSnapArrayInfov2(KXSO::SnapArrayInfo*& a_pArrayInfo) override;
    bool getHostIdentifierv2(std::string& a_strHostId) override;
    bool getSourceDevicev2(std::string& a_strDevice) override;
    bool getSnapDevicev2(std::string& a_strDevice) override;
    bool getShadowCopyIdv2(std::string& a_strId) override;
    bool getMetaDatav2(short a_nType, std::string& a_strMetaData) override;
    bool getMountHostNamev2(std::string& a_strName) override;
    bool getArrayConfigValueStrv2(const std::string& a_strKey, std::string& a_strValue) override;
    bool getValueStringv2(short a_nKey, std::string& a_strValue) override;
    bool getMetaDataBuf32v2(int a_nType, std::string& a_strMetaData) override;
    bool getMetaDataExBuf32v2(int a_nRefType, int a_nType, int a_nRefId, std::string& a_strMetaData, int a_nIndex) override;
    int setReplicaGroupId(long a_nGroupId) override;
    int setSnapReplicationStatus(long a_nStatus) override;
    int getClientIQN(char* a_pszIQN, unsigned int& a_nLen) override;
    unsigned char* getSCSIResponse(unsigned char a_nPageCode) override;
    bool setSCSIArray(const std::string& a_strArray) override;
    bool setSCSILun(const std::string& a_strLun) override;
    bool setSCSIVolume(const std::string& a_strVolume) override;
    bool setSCSIProduct(const std::string& a_strProduct) override;
    bool setSCSIVendor(const std::string& a_strVendor) override;
    bool setSCSIDevId(const std::string& a_strDevId) override;
    bool getSCSIArray(std::string& a_strArray) override;
    bool getSCSILun(std::string& a_strLun) override;
    bool getSCSIVolume(std::string& a_strVolume) override;
    bool getSCSIProduct(std::string& a_strProduct) override;
    bool getSCSIVendor(std::string& a_strVendor) override;
    bool getSCSIDevId(std::string& a_strDevId) override;
    void resetArrayDetails() override;
    short getSnapOpType() override;
    bool getDevInfoFromPRDMMetadata(std::string& a_strDevice, std::string& a_strEsxHost) override;
    int updateArrayConfigValueInt(const char* a_pszKey, const int& a_nValue, int a_nFlags) override;
    int updateArrayConfigValueLong(const char* a_pszKey, const long& a_nValue, int a_nFlags) override;
    int updateArrayConfigValueStr(const char* a_pszKey, const std::string& a_strValue, int a_nFlags) override;
    int updateArrayConfigValueList(const char* a_pszKey, const std::vector<std::string>& a_values, int a_nFlags) override;
    int getValueExInt(short a_nKey, long& a_nValue) override;
    bool getVolumeMetaData(short a_nType, std::string& a_strMetaData) override;
    bool getPrimarySnapUUID(std::string& a_strUUID) override;
    bool getNativeOsUtilObject(KXSO::KXOSUtil** a_ppOsUtil) override;
    int getMountCloneArrayInfo() override;
    void setMountCloneArrayInfo(const int& a_nValue) override;
    void setSnapDevStatus(int a_nStatus) override;
    int getSnapDevStatus() override;
    bool getSnapUUIDv3(const std::string& a_strSeparator, const std::bitset<64>& a_options, std::string& a_strUUID) override;
    bool getCloudSnapMetadata(std::map<std::string, std::string>& a_metadata) override;
    bool getSnapOpProperties(std::map<std::string, std::string>& a_properties) override;
    bool getCloudCloneOptions(std::map<std::string, std::string>& a_options) override;
    // Unlike encrypt(), this takes its input by reference: passing the same string twice makes
    // input and output one object, so writing the result would alter the source.
    bool encryptv2(const std::string& a_strPlain, std::string& a_strEncrypted, const char* a_pszKey) override;
    bool decryptv2(const std::string& a_strEncrypted, std::string& a_strPlain, const char* a_pszKey) override;
    bool setSnapOpProperties(std::map<std::string, std::string>& a_properties) override;

    // Operation properties by reference; only the job level (4, 0) is served.
    virtual bool getSnapOpProperties(short a_nRefType, int a_nRefId, std::map<std::string, std::string>& a_properties);
    // Any pair other than (4, 0), for example (4, 7), is not served. The map is a non-const
    // reference even though it is the input, so a temporary cannot be passed.
    virtual bool setSnapOpProperties(short a_nRefType, int a_nRefId, std::map<std::string, std::string>& a_properties);

    // Serialises, across all objects and records of the process, the
    // operations that walk and change a record's metadata or control-host list.
    static KxCriticalSection snapCSLock;

protected:
    // An entry of the record's snapshot or volume-snapshot list, found and
    // held under snapCSLock: another group's call-back may grow the lists
    // (every entry moves), so no pointer into them outlives the hold.
    template <typename T>
    class Held {
    public:
        // Members are initialised in the order of their declaration, so the lock is taken before
        // a_find() runs, and the search already sees a list that other holders cannot change.
        template <typename Find>
        explicit Held(Find a_find) : m_lock(&snapCSLock), m_entry(a_find()) {}
        // A copy would leave two objects claiming one hold. With copying deleted and no move,
        // functions such as snapEntry() have to return a newly built Held directly, which C++17
        // constructs in place.
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        // Being explicit, it works in an if but does not let an entry slip into arithmetic or an
        // integer parameter.
        explicit operator bool() const { return m_entry != nullptr; }
        // There is no null check, so test the Held first. In a single expression such as
        // snapEntry()->x(), the temporary keeps the lock until the end of the full expression.
        T* operator->() const { return m_entry; }
        T& operator*() const { return *m_entry; }
        // The bare pointer does not carry the hold with it; keep the Held alive for as long as the
        // pointer is in use.
        T* get() const { return m_entry; }

    private:
        // Must stay declared before m_entry: with the two swapped, the search would run without
        // the lock.
        KxCriticalSectionLock m_lock;
        T* m_entry;
    };
    using SnapEntry = Held<SMSnapInfo>;
    using VolSnapMapEntry = Held<const SMVolSnapMapInfo>;

    // The object's snapshot entry, or empty when the record has none with the
    // object's snap id.
    SnapEntry snapEntry();
    // The entry type is const, so the mapping can be read but not changed through this hold. It
    // too may be empty.
    VolSnapMapEntry volSnapMapEntry();
    // The snapshot's control-host id, 0 without a snapshot; holds nothing.
    int snapControlHostId();
    // Returns a plain pointer rather than a Held, so the caller must see to it that the list does
    // not move while the pointer is in use.
    SMVolumeInfo* volumeEntry(int a_nVolumeId);
    long long jobId();
    // Clears the status and error of the job and of the object's snapshot.
    void resetArrayStatus();

    // A reference, so the object stays tied to one record for its whole life and does not keep
    // that record alive.
    SMVolSnapInfo& m_volSnapInfo;
    // With three snapshots the valid positions are 0 to 2, and 3 means none. An index survives the
    // reallocation of a growing list, which a stored pointer would not.
    size_t m_nSnapPos;  // index into the snapshot list; numOfSnap() when none
    int m_nSnapId;
    // The object's own copy, taken by value in the constructor, so logging does not depend on the
    // lifetime of the caller's event.
    EvEvent m_event;

private:
    void positionSnap();
    bool hostIdentifier(std::string& a_strHostId);
    // The function name lets a shared helper log under the operation that called it. The pointer
    // returned carries no hold of its own.
    SMVolumeInfo* snapVolume(const char* a_pszFunction);
    // The const snapshot shows that working out a default does not store it.
    std::string defaultSnapUUID(const SMSnapInfo& a_snap);
    // Takes the snapshot as non-const, so it may write to it; pass an entry whose hold is still
    // alive.
    std::string storedOrDefaultUUID(SMSnapInfo& a_snap);
    // The setter arrives as a member pointer, so finding and testing the snapshot is written once
    // for all the text fields that use it. A new field needs only its own SMSnapInfo setter and,
    // for getSnapText(), the matching getter.
    bool setSnapText(const std::string& a_strText, void (SMSnapInfo::*a_setter)(const std::string&));
    bool getSnapText(std::string& a_strText, std::string (SMSnapInfo::*a_getter)() const);
    // Yields a std::string, which suits both the buffer form and the v2 form of the getter; the
    // two then differ only in how they deliver it.
    bool valueText(short a_nKey, const char* a_pszFunction, std::string& a_strValue);

    // Array binding, configuration values and credentials.
    int fetchArrayConfigs(KxCriticalSectionLock& a_lock, int a_nControlHostId, const char* a_pszFunction,
                          const std::string& a_strFailLine, bool& a_bFetched,
                          SMControlHostInfo* a_pPending = nullptr);
    // The lock comes from the caller, so one must exist before the call. The result goes into a
    // record the caller supplies, not a pointer into the job's list, and so stays valid if that
    // list grows. Look up any list entry found earlier again after the call.
    bool fetchControlHostByArrayId(KxCriticalSectionLock& a_lock, const char* a_pszFunction,
                                   const std::string& a_arrayId, SMControlHostInfo& a_record);
    // The reply is a separate, read-only record; the changes go to the job's record, so pointers
    // into its control-host list may be stale afterwards.
    void mergeArrayReply(const SMVolSnapInfo& a_reply);
    bool arrayRecordText(const SMControlHostInfo& a_host, std::string& a_text);
    // Len is a template parameter because the public calls use different length types, short in
    // associateArrayAndGetConfigs() and unsigned int in getArrayInfoByArrayId(), and a non-const
    // reference cannot bind to another type.
    template <typename Len>
    int deliverArrayRecord(std::string& a_text, char* a_pszBuffer, Len& a_nLen, const char* a_pszFunction);
    // a_accept lets each caller decide which cached control hosts will do. The result is a bare
    // pointer, so keep the list locked while using it, and expect null.
    template <typename Accept>
    SMControlHostInfo* cachedArray(const char* a_pszFunction, const std::string& a_arrayId, Accept a_accept);
    int configTextResult(const char* a_pszFunction, const char* a_pszKey, const std::string& a_value, char* a_pszValue,
                         int& a_nLen);
    // T is the value type, and a_local and a_job are the callables that read it from the two
    // sources, so the int, long and text getters can share one search.
    template <typename T, typename Local, typename Job>
    int readArrayConfig(const char* a_pszFunction, const char* a_pszKey, T& a_value, Local a_local, Job a_job);
    // The buffer and its length travel along for the text form. The length is by value, so a
    // caller that must report one has to do so itself.
    template <typename T, typename Local, typename Job>
    int readArrayConfigForArrayId(const char* a_pszFunction, const char* a_pszArrayId, const char* a_pszKey,
                                  T& a_value, Local a_local, Job a_job, char* a_pszBuffer, int a_nLen);
    // The caller supplies the wording for a missing key, so the count and the value-at getters can
    // each log their own message. The list is a copy and needs no lock afterwards.
    bool arrayConfigList(const char* a_pszFunction, const char* a_pszKey, std::vector<std::string>& a_list,
                         const char* a_pszMissingFormat);
    // The new value is captured inside a_update, which keeps this helper free of the value's type:
    // int, long, text and list updates all reach it through the same std::function signature.
    int updateArrayConfig(const char* a_pszFunction, const char* a_pszKey, bool a_bSupported,
                          const std::function<bool(const std::string&)>& a_update);
};
