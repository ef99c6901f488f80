/*
 * Declares the abstract interface through which a plug-in reads and changes one snapshot's
 * identity, flags, metadata and array settings; it has no data members of its own. Single values
 * come back as return values, text through caller-owned buffers or std::string, and outcomes as
 * int codes or bool. Several operations come in generations: char buffers with a short length,
 * forms with 32-bit lengths, and std::string forms marked v2. A newer form stands beside the older
 * one instead of replacing it, because a built plug-in finds each operation by its position in the
 * virtual table.
 */
#pragma once

// What a vendor snapshot engine plug-in sees of one snapshot of a job.
//
// Plug-ins are built and shipped on their own and call these operations
// through the virtual table: the order and the signatures of the operations
// below are fixed. Add nothing in between; never reorder.

#include <bitset>
#include <map>
#include <string>
#include <vector>

#include "KxSnapExport.h"

namespace KXSO {

// The interface handles this class and the next through pointers alone, so a name is enough here;
// a plug-in needs the full definition once it calls into such an object.
class KXOSUtil;
class SnapArrayInfo;

// Log levels of plug-in messages. 0 is detail, 1 an ordinary line, 2 and 3
// failures; any other value is written as an ordinary line.
enum LogLevel : int {
    LogDebug = 0,
    LogInfo = 1,
    LogWarning = 2,
    LogError = 3,
};

// A snapshot's state, as the job record keeps it; the values are shared
// with the plug-ins and passed through.
enum SnapStatus : int {
};

// Results of the int operations unless their description says otherwise:
// 0 success, 1 failure, 2 refused (buffer too small: the needed length is
// written back; value too long; flag bit not allowed).
//
// Text getters with a char* buffer and a length: the buffer is zeroed for
// the given length; the value is copied with its terminating zero when it is
// shorter than the length (result 0, length unchanged); otherwise the length
// becomes the value's length plus one and the result is 2.
class KXSNAP_API SnapInfo {
public:
    // Being virtual and declared first, the destructor takes the start of the virtual table.
    // Removing it or moving it would shift the position of every operation below.
    virtual ~SnapInfo() {}

    // The length is both input and output. For a 36-character value, a_nLen 36 gives result 2 and
    // changes a_nLen to 37; a second call with a buffer of 37 bytes then returns 0. The variable
    // must be a short, as an int does not bind to short&.
    virtual int getSnapUUID(char* a_pszUUID, short& a_nLen) = 0;
    // The parameter is a non-const char*, so a string literal or c_str() has to be copied into a
    // writable buffer first. Adding const would stop existing overrides from matching.
    virtual int setSnapUUID(char* a_pszUUID) = 0;
    virtual int getArrayInfo(char* a_pszArrayInfo, short& a_nLen) = 0;
    virtual int setArrayInfo(const char* a_pszArrayInfo) = 0;
    virtual int setArrayInfoByCtrlHostName(const char* a_pszCtrlHostName) = 0;
    virtual int getHostIdentifier(char* a_pszHostId, short& a_nLen) = 0;
    virtual short getSnapType() = 0;
    virtual int setSnapType(short a_nType) = 0;
    virtual bool isFlagSet(int a_nFlag) = 0;
    // Result 2 stands for a flag bit that is not allowed; a caller that ignores the result may
    // carry on as if the flag had been set.
    virtual int setFlag(int a_nFlag) = 0;
    virtual int getFlag() = 0;
    virtual int clearFlag(int a_nFlag) = 0;
    virtual SnapStatus getStatus() = 0;
    virtual int setStatus(SnapStatus a_eStatus) = 0;
    virtual int getSourceDevice(char* a_pszDevice, short& a_nLen) = 0;
    virtual int setSourceDevice(const char* a_pszDevice) = 0;
    virtual int getSnapDevice(char* a_pszDevice, short& a_nLen) = 0;
    virtual int setSnapDevice(const char* a_pszDevice) = 0;
    virtual int getShadowCopyId(char* a_pszId, short& a_nLen) = 0;
    virtual int setShadowCopyId(const char* a_pszId) = 0;
    virtual int getMetaData(short a_nType, char* a_pszMetaData, short& a_nLen) = 0;
    virtual int setMetaData(short a_nType, char* a_pszMetaData) = 0;
    virtual void setError(int a_nCode, const char* a_pszError) = 0;
    // Here the length goes in by value and nothing is returned, so the needed size cannot be
    // reported back as in the getters with a length reference.
    virtual void getError(int& a_nCode, char* a_pszError, int a_nLen) = 0;
    virtual void logMessage(LogLevel a_eLevel, const char* a_pszMessage) = 0;
    // The attribute makes the compiler check the arguments against the format; it counts the
    // hidden this as 1, hence 4 for the format and 5 for the first value. Two arguments select the
    // overload above, which needs a LogLevel because a plain int does not convert to one.
    virtual void logMessage(int a_nLevel, const char* a_pszFunction, const char* a_pszFormat, ...)
        __attribute__((format(printf, 4, 5))) = 0;
    virtual int setGroupId(int a_nGroupId) = 0;
    virtual int getGroupId() = 0;
    virtual int getMountId() = 0;
    virtual int getArrayVolumeId() = 0;
    virtual int getMountHostName(char* a_pszName, short& a_nLen) = 0;
    virtual void setSnapUsedSpaceBytes(long a_nBytes) = 0;
    virtual int getLunId() = 0;
    // The two leading shorts are the reference type and then the metadata type; the compiler
    // cannot notice when they are swapped.
    virtual int setMetaDataEx(short a_nRefType, short a_nType, int a_nRefId, char* a_pszMetaData) = 0;
    virtual void setEngineId(short a_nEngineId) = 0;
    virtual short getEngineId() = 0;
    virtual int setArrayInfoByArrayID(const char* a_pszArrayId) = 0;
    virtual int getArrayConfigValueInt(const char* a_pszKey, int& a_nValue) = 0;
    virtual int getArrayConfigValueLong(const char* a_pszKey, long& a_nValue) = 0;
    virtual int getArrayConfigValueStr(const char* a_pszKey, char* a_pszValue, int& a_nLen) = 0;
    virtual int setTransMetaData(short a_nType, const char* a_pszMetaData) = 0;
    virtual int getMetaDataEx(short a_nRefType, short a_nType, int a_nRefId, char* a_pszMetaData, short& a_nLen,
                              short a_nIndex) = 0;
    virtual int addMetaData(short a_nRefType, short a_nType, int a_nRefId, const char* a_pszMetaData) = 0;
    virtual int getValueInt(short a_nKey, int& a_nValue) = 0;
    virtual int getValueString(short a_nKey, char* a_pszValue, short& a_nLen) = 0;
    // A short length ends at 32767. A value of 40000 characters needs a length of 40001, which
    // this unsigned int form can report back.
    virtual int getMetaDataBuf32(int a_nType, char* a_pszMetaData, unsigned int& a_nLen) = 0;
    virtual int getMetaDataExBuf32(int a_nRefType, int a_nType, int a_nRefId, char* a_pszMetaData,
                                   unsigned int& a_nLen, int a_nIndex) = 0;
    virtual int getArrayNumber() = 0;
    virtual int getArrayInfoByArrayNumber(int a_nArrayNumber, char* a_pszArrayInfo, unsigned int& a_nLen) = 0;
    virtual long getSnapReplicationStatus() = 0;
    virtual int getArrayInfoByArrayId(const char* a_pszArrayId, char* a_pszArrayInfo, unsigned int& a_nLen) = 0;
    virtual void setEngineAndControlHostId(short a_nEngineId, short a_nControlHostId) = 0;
    virtual int associateArrayAndGetConfigs(const char* a_pszArrayId, char* a_pszConfigs, short& a_nLen) = 0;
    // The ForArrayId forms name the array in the call itself, while their counterparts above are
    // given just the key.
    virtual int getArrayConfigValueIntForArrayId(const char* a_pszArrayId, const char* a_pszKey, int& a_nValue) = 0;
    virtual int getArrayConfigValueLongForArrayId(const char* a_pszArrayId, const char* a_pszKey,
                                                  long& a_nValue) = 0;
    virtual int getArrayConfigValueStrForArrayId(const char* a_pszArrayId, const char* a_pszKey, char* a_pszValue,
                                                 int& a_nLen) = 0;
    virtual int getArrayConfigListCount(const char* a_pszKey, int& a_nCount) = 0;
    virtual int getArrayConfigListValueAt(const char* a_pszKey, int a_nIndex, char* a_pszValue, int& a_nLen) = 0;
    virtual bool isReplicationEnabled() = 0;
    virtual int getSnapNumber() = 0;
    virtual bool isReplicationAsync() = 0;
    // Where long has 64 bits, the Ex flag operations can carry bits that int cannot: 1L << 40
    // passed to setFlag would be narrowed to 0.
    virtual bool isFlagSetEx(long a_nFlag) = 0;
    virtual int setFlagEx(long a_nFlag) = 0;
    virtual long getFlagEx() = 0;
    virtual int clearFlagEx(long a_nFlag) = 0;
    virtual int getConnectionType() = 0;
    virtual int setConnectionType(int a_nType) = 0;
    // A std::string crosses the plug-in boundary from here on, so both sides must be built with
    // the same standard library string layout.
    virtual bool encrypt(std::string a_strPlain, std::string& a_strEncrypted) = 0;
    virtual bool decrypt(std::string a_strEncrypted, std::string& a_strPlain) = 0;
    virtual int getSnapNumberEx() = 0;
    virtual int setVirtualArrayInfo(const char* a_pszVirtualArrayId, const char* a_pszBackendArrayId,
                                    bool a_bFlag) = 0;
    virtual bool refreshSnap() = 0;
    virtual bool setBackendArrayDetails(const char* a_pszBackendArray) = 0;
    // The string grows as needed, so there is no length to negotiate. The return type is bool: a
    // caller moving over from getSnapUUID must not keep its test for 0 as success.
    virtual bool getSnapUUIDv2(std::string& a_strUUID) = 0;
    // The pointer is passed by reference so that the call can set the caller's variable; the
    // object goes back through releaseSnapArrayInfov2, not through delete.
    virtual int getSnapArrayInfov2(SnapArrayInfo*& a_pArrayInfo) = 0;
    virtual void releaseSnapArrayInfov2(SnapArrayInfo*& a_pArrayInfo) = 0;
    virtual bool getHostIdentifierv2(std::string& a_strHostId) = 0;
    virtual bool getSourceDevicev2(std::string& a_strDevice) = 0;
    virtual bool getSnapDevicev2(std::string& a_strDevice) = 0;
    virtual bool getShadowCopyIdv2(std::string& a_strId) = 0;
    virtual bool getMetaDatav2(short a_nType, std::string& a_strMetaData) = 0;
    virtual bool getMountHostNamev2(std::string& a_strName) = 0;
    virtual bool getArrayConfigValueStrv2(const std::string& a_strKey, std::string& a_strValue) = 0;
    virtual bool getValueStringv2(short a_nKey, std::string& a_strValue) = 0;
    virtual bool getMetaDataBuf32v2(int a_nType, std::string& a_strMetaData) = 0;
    virtual bool getMetaDataExBuf32v2(int a_nRefType, int a_nType, int a_nRefId, std::string& a_strMetaData,
                                      int a_nIndex) = 0;
    virtual int setReplicaGroupId(long a_nGroupId) = 0;
    virtual int setSnapReplicationStatus(long a_nStatus) = 0;
    virtual int getClientIQN(char* a_pszIQN, unsigned int& a_nLen) = 0;
    // The bytes come back without a length, so the caller must know from elsewhere how far it may
    // read.
    virtual unsigned char* getSCSIResponse(unsigned char a_nPageCode) = 0;
    virtual bool setSCSIArray(const std::string& a_strArray) = 0;
    virtual bool setSCSILun(const std::string& a_strLun) = 0;
    virtual bool setSCSIVolume(const std::string& a_strVolume) = 0;
    virtual bool setSCSIProduct(const std::string& a_strProduct) = 0;
    virtual bool setSCSIVendor(const std::string& a_strVendor) = 0;
    virtual bool setSCSIDevId(const std::string& a_strDevId) = 0;
    virtual bool getSCSIArray(std::string& a_strArray) = 0;
    virtual bool getSCSILun(std::string& a_strLun) = 0;
    virtual bool getSCSIVolume(std::string& a_strVolume) = 0;
    virtual bool getSCSIProduct(std::string& a_strProduct) = 0;
    virtual bool getSCSIVendor(std::string& a_strVendor) = 0;
    virtual bool getSCSIDevId(std::string& a_strDevId) = 0;
    virtual void resetArrayDetails() = 0;
    virtual short getSnapOpType() = 0;
    virtual bool getDevInfoFromPRDMMetadata(std::string& a_strDevice, std::string& a_strEsxHost) = 0;
    // The value travels as an address because of the const int&. Passing it by value would look
    // the same in a plug-in's source but break plug-ins already built.
    virtual int updateArrayConfigValueInt(const char* a_pszKey, const int& a_nValue, int a_nFlags) = 0;
    virtual int updateArrayConfigValueLong(const char* a_pszKey, const long& a_nValue, int a_nFlags) = 0;
    virtual int updateArrayConfigValueStr(const char* a_pszKey, const std::string& a_strValue, int a_nFlags) = 0;
    virtual int updateArrayConfigValueList(const char* a_pszKey, const std::vector<std::string>& a_values,
                                           int a_nFlags) = 0;
    // Despite the Int in its name the output is a long&, so the caller's variable must be a long.
    virtual int getValueExInt(short a_nKey, long& a_nValue) = 0;
    virtual bool getVolumeMetaData(short a_nType, std::string& a_strMetaData) = 0;
    virtual bool getPrimarySnapUUID(std::string& a_strUUID) = 0;
    virtual bool getNativeOsUtilObject(KXOSUtil** a_ppOsUtil) = 0;
    virtual int getMountCloneArrayInfo() = 0;
    virtual void setMountCloneArrayInfo(const int& a_nValue) = 0;
    virtual void setSnapDevStatus(int a_nStatus) = 0;
    virtual int getSnapDevStatus() = 0;
    // The options are numbered from the lowest bit: std::bitset<64>(5) has bits 0 and 2 set.
    virtual bool getSnapUUIDv3(const std::string& a_strSeparator, const std::bitset<64>& a_options,
                               std::string& a_strUUID) = 0;
    virtual bool getCloudSnapMetadata(std::map<std::string, std::string>& a_metadata) = 0;
    virtual bool getSnapOpProperties(std::map<std::string, std::string>& a_properties) = 0;
    virtual bool getCloudCloneOptions(std::map<std::string, std::string>& a_options) = 0;
    virtual bool encryptv2(const std::string& a_strPlain, std::string& a_strEncrypted, const char* a_pszKey) = 0;
    virtual bool decryptv2(const std::string& a_strEncrypted, std::string& a_strPlain, const char* a_pszKey) = 0;
    // The map is a non-const reference, so a temporary cannot be passed. As the last entry of the
    // table, this is the point after which a new operation leaves the existing positions
    // unchanged.
    virtual bool setSnapOpProperties(std::map<std::string, std::string>& a_properties) = 0;
};

} // namespace KXSO
