#pragma once

#include <cstdint>
#include <string>

#include "KxSnapExport.h"

// The central server's record of one storage array, as its array look-ups
// return it. It also carries the search value of a look-up (array number,
// host name, array id, client id or pseudo-client name) and, on the way
// in, the copy and application the configuration values are asked for.
// The password is the stored, protected text.
class KXSNAP_API QLArrayInfo {
public:
    // Fetch criteria: which search value a look-up uses.
    static constexpr unsigned long kByArrayNum = 0x1;
    static constexpr unsigned long kByHostName = 0x8;
    static constexpr unsigned long kByArrayId = 0x200;
    static constexpr unsigned long kByClientId = 0x800;
    static constexpr unsigned long kByPseudoClientName = 0x1000;

    QLArrayInfo() = default;
    QLArrayInfo(const QLArrayInfo&) = default;
    QLArrayInfo& operator=(const QLArrayInfo&) = default;
    ~QLArrayInfo();  // wipes the stored password

    int getArrayNum() const { return m_arrayNum; }
    void setArrayNum(int a_value) { m_arrayNum = a_value; }
    int getEngineId() const { return m_engineId; }
    void setEngineId(int a_value) { m_engineId = a_value; }
    uint32_t getHostPortNumber() const { return m_hostPortNumber; }
    void setHostPortNumber(uint32_t a_value) { m_hostPortNumber = a_value; }
    uint64_t getHostFlags() const { return m_hostFlags; }
    void setHostFlags(uint64_t a_value) { m_hostFlags = a_value; }
    uint32_t getHostStatus() const { return m_hostStatus; }
    void setHostStatus(uint32_t a_value) { m_hostStatus = a_value; }
    uint32_t getHostOption() const { return m_hostOption; }
    void setHostOption(uint32_t a_value) { m_hostOption = a_value; }
    uint32_t getSourceId() const { return m_sourceId; }
    void setSourceId(uint32_t a_value) { m_sourceId = a_value; }
    const std::string& getVendorName() const { return m_vendorName; }
    void setVendorName(const std::string& a_value) { m_vendorName = a_value; }
    const std::string& getArrayId() const { return m_arrayId; }
    void setArrayId(const std::string& a_value) { m_arrayId = a_value; }
    const std::string& getHostIP() const { return m_hostIP; }
    void setHostIP(const std::string& a_value) { m_hostIP = a_value; }
    const std::string& getHostName() const { return m_hostName; }
    void setHostName(const std::string& a_value) { m_hostName = a_value; }
    const std::string& getUserName() const { return m_userName; }
    void setUserName(const std::string& a_value) { m_userName = a_value; }
    const std::string& getPassword() const { return m_password; }
    void setPassword(const std::string& a_value);
    const std::string& getEngineName() const { return m_engineName; }
    void setEngineName(const std::string& a_value) { m_engineName = a_value; }
    const std::string& getDeviceGroupName() const { return m_deviceGroupName; }
    void setDeviceGroupName(const std::string& a_value) { m_deviceGroupName = a_value; }
    int getReserveField1() const { return m_reserveField1; }
    void setReserveField1(int a_value) { m_reserveField1 = a_value; }
    int getReserveField2() const { return m_reserveField2; }
    void setReserveField2(int a_value) { m_reserveField2 = a_value; }
    const std::string& getReserveFieldStr() const { return m_reserveFieldStr; }
    void setReserveFieldStr(const std::string& a_value) { m_reserveFieldStr = a_value; }
    const std::string& getUniqueIdentifier() const { return m_uniqueIdentifier; }
    void setUniqueIdentifier(const std::string& a_value) { m_uniqueIdentifier = a_value; }
    int getClientId() const { return m_clientId; }
    void setClientId(int a_value) { m_clientId = a_value; }
    const std::string& getPseudoClientName() const { return m_pseudoClientName; }
    void setPseudoClientName(const std::string& a_value) { m_pseudoClientName = a_value; }
    // The array's configuration values, as one text.
    const std::string& getArrayConfigsStr() const { return m_arrayConfigsStr; }
    void setArrayConfigsStr(const std::string& a_value) { m_arrayConfigsStr = a_value; }
    int getCopyId() const { return m_copyId; }
    void setCopyId(int a_value) { m_copyId = a_value; }
    int getAppId() const { return m_appId; }
    void setAppId(int a_value) { m_appId = a_value; }
    // The error the server put on the record (0 none).
    int getErrorCode() const { return m_errorCode; }
    void setErrorCode(int a_value) { m_errorCode = a_value; }
    const std::string& getErrorString() const { return m_errorString; }
    void setErrorString(const std::string& a_value) { m_errorString = a_value; }

    // Names the criteria that a_criteria selects, with their search values,
    // into a_text; returns it.
    const std::string& getInputDetails(unsigned long a_criteria, std::string& a_text) const;
    // One line naming the array, for log lines; no password.
    std::string getMiniDump() const;
    // Every field for log lines, the password masked; a_brief leaves out
    // the configuration text.
    void dump(std::string& a_text, bool a_brief) const;

private:
    int m_arrayNum = 0;
    int m_engineId = 0;
    uint32_t m_hostPortNumber = 0;
    uint64_t m_hostFlags = 0;
    uint32_t m_hostStatus = 0;
    uint32_t m_hostOption = 0;
    uint32_t m_sourceId = 0;
    std::string m_vendorName;
    std::string m_arrayId;
    std::string m_hostIP;
    std::string m_hostName;
    std::string m_userName;
    std::string m_password;
    std::string m_engineName;
    std::string m_deviceGroupName;
    int m_reserveField1 = 0;
    int m_reserveField2 = 0;
    std::string m_reserveFieldStr;
    std::string m_uniqueIdentifier;
    int m_clientId = 0;
    std::string m_pseudoClientName;
    std::string m_arrayConfigsStr;
    int m_copyId = 0;
    int m_appId = 0;
    int m_errorCode = 0;
    std::string m_errorString;
};
