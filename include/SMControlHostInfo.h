#pragma once

#include <iosfwd>
#include <string>

#include "KxSnapExport.h"
#include "SMRecordKey.h"
#include "SMRecordTypes.h"
#include "MM_SMControlHostInfo.h"

// One array control host: the host through which an array is managed.
// SMHostPassword holds the password in its stored, encrypted form.
class KXSNAP_API SMControlHostInfo {
public:
    // The job record marks the ids it indexes while the element is in its list.
    void setKeysListed(bool a_listed) { m_controlHostId.setListed(a_listed); }
    SMControlHostInfo() = default;
    SMControlHostInfo(SMControlHostInfo const&) = default;
    SMControlHostInfo(SMControlHostInfo&&) = default;
    SMControlHostInfo& operator=(SMControlHostInfo const&) = default;
    SMControlHostInfo& operator=(SMControlHostInfo&&) = default;
    ~SMControlHostInfo() = default;

    // Fields of the record text, in text order; the tag is the name after get/set.
    int getControlHostId() const { return m_controlHostId; }
    void setControlHostId(int a_value) { m_controlHostId = a_value; }
    int getSnapShotEngineId() const { return m_snapShotEngineId; }
    void setSnapShotEngineId(int a_value) { m_snapShotEngineId = a_value; }
    int getSMHostPortNumber() const { return m_smHostPortNumber; }
    void setSMHostPortNumber(int a_value) { m_smHostPortNumber = a_value; }
    int getSMHostFlags() const { return m_smHostFlags; }
    void setSMHostFlags(int a_value) { m_smHostFlags = a_value; }
    int getSMHostStatus() const { return m_smHostStatus; }
    void setSMHostStatus(int a_value) { m_smHostStatus = a_value; }
    int getSMHostOption() const { return m_smHostOption; }
    void setSMHostOption(int a_value) { m_smHostOption = a_value; }
    int getSourceId() const { return m_sourceId; }
    void setSourceId(int a_value) { m_sourceId = a_value; }
    std::string getSnapVendorName() const { return m_snapVendorName; }
    void setSnapVendorName(std::string a_value) { m_snapVendorName = std::move(a_value); }
    std::string getSMArrayId() const { return m_smArrayId; }
    void setSMArrayId(std::string a_value) { m_smArrayId = std::move(a_value); }
    std::string getSMHostIP() const { return m_smHostIP; }
    void setSMHostIP(std::string a_value) { m_smHostIP = std::move(a_value); }
    std::string getSMHostName() const { return m_smHostName; }
    void setSMHostName(std::string a_value) { m_smHostName = std::move(a_value); }
    std::string getSMHostUserName() const { return m_smHostUserName; }
    void setSMHostUserName(std::string a_value) { m_smHostUserName = std::move(a_value); }
    std::string getSMHostPassword() const { return m_smHostPassword; }
    void setSMHostPassword(std::string a_value) { m_smHostPassword = std::move(a_value); }
    std::string getSMHostDescription() const { return m_smHostDescription; }
    void setSMHostDescription(std::string a_value) { m_smHostDescription = std::move(a_value); }
    std::string getSnapShotEngineName() const { return m_snapShotEngineName; }
    void setSnapShotEngineName(std::string a_value) { m_snapShotEngineName = std::move(a_value); }
    std::string getDeviceGroupName() const { return m_deviceGroupName; }
    void setDeviceGroupName(std::string a_value) { m_deviceGroupName = std::move(a_value); }
    int getReserveField1() const { return m_reserveField1; }
    void setReserveField1(int a_value) { m_reserveField1 = a_value; }
    int getReserveField2() const { return m_reserveField2; }
    void setReserveField2(int a_value) { m_reserveField2 = a_value; }
    int getReserveField3() const { return m_reserveField3; }
    void setReserveField3(int a_value) { m_reserveField3 = a_value; }
    int getReserveField4() const { return m_reserveField4; }
    void setReserveField4(int a_value) { m_reserveField4 = a_value; }
    std::string getReserveFieldStr() const { return m_reserveFieldStr; }
    void setReserveFieldStr(std::string a_value) { m_reserveFieldStr = std::move(a_value); }

    SMControlHostInfo& operator=(MM_SMControlHostInfo const& a_xdr);

    // Not carried by the text form.
    int getClientId() const { return m_clientId; }
    void setClientId(int a_value) { m_clientId = a_value; }
    std::string getPseudoClientName() const { return m_pseudoClientName; }
    void setPseudoClientName(std::string a_value) { m_pseudoClientName = std::move(a_value); }

    // Back to a new record's values.
    void reset() { *this = SMControlHostInfo(); }

    // Names the look-up criteria that a_criteria selects, with their values:
    // bit 0 control-host id, bit 1 array id, bit 2 host name, bit 3 client id,
    // bit 4 engine id, bit 5 pseudo-client name.
    void getInputDetails(unsigned long a_criteria, std::string& a_text);

    // Renders every field for log lines; passwords are masked.
    void dump(std::string& a_text) const;

private:
    SMRecordKey m_controlHostId;
    int m_snapShotEngineId = 0;
    int m_smHostPortNumber = 0;
    int m_smHostFlags = 0;
    int m_smHostStatus = 0;
    int m_smHostOption = 0;
    int m_sourceId = 0;
    std::string m_snapVendorName;
    std::string m_smArrayId;
    std::string m_smHostIP;
    std::string m_smHostName;
    std::string m_smHostUserName;
    std::string m_smHostPassword;
    std::string m_smHostDescription;
    std::string m_snapShotEngineName;
    std::string m_deviceGroupName;
    int m_reserveField1 = 0;
    int m_reserveField2 = 0;
    int m_reserveField3 = 0;
    int m_reserveField4 = 0;
    std::string m_reserveFieldStr;
    int m_clientId = 0;
    std::string m_pseudoClientName;
};

// The record's block of the tagged text form.
KXSNAP_API std::ostream& operator<<(std::ostream& a_out, SMControlHostInfo& a_record);
KXSNAP_API std::istream& operator>>(std::istream& a_in, SMControlHostInfo& a_record);
