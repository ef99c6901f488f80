/*
 * Holds the actual data of one storage array as plain members with simple accessors. It declares
 * no constructor, destructor or assignment, so the compiler's memberwise versions apply, and
 * SMArrayInfo builds its deep copies on them. Members should therefore stay value types: a raw
 * owning pointer added here would be shared between copies. The setters store what they are given
 * without range checks or cross-checks between fields.
 */
#pragma once

#include <string>

#include "KxSnapExport.h"
#include "SMSecretText.h"

// The fields of SMArrayInfo, held by value; SMArrayInfo is its owning handle.
class KXSNAP_API SMArrayInfoIn {
public:
    int getId() const { return m_id; }
    void setId(int a_value) { m_id = a_value; }
    int getClientId() const { return m_clientId; }
    void setClientId(int a_value) { m_clientId = a_value; }
    int getSoftState() const { return m_softState; }
    void setSoftState(int a_value) { m_softState = a_value; }
    // An int and not a bool: the value is kept exactly as set, so a 2 stays 2. Callers should test
    // for non-zero unless they know what was stored.
    int getIsEnabled() const { return m_isEnabled; }
    void setIsEnabled(int a_value) { m_isEnabled = a_value; }
    int getIsActive() const { return m_isActive; }
    void setIsActive(int a_value) { m_isActive = a_value; }
    int getBrokenCode() const { return m_brokenCode; }
    void setBrokenCode(int a_value) { m_brokenCode = a_value; }
    int getReasonCode() const { return m_reasonCode; }
    void setReasonCode(int a_value) { m_reasonCode = a_value; }
    int getFlags() const { return m_flags; }
    void setFlags(int a_value) { m_flags = a_value; }
    // Counted in megabytes in a 64-bit type. A 32-bit int would end at 2,147,483,647 MB, about
    // 2,048 TB, which a large array could exceed.
    long long getTotalSpaceMB() const { return m_totalSpaceMB; }
    void setTotalSpaceMB(long long a_value) { m_totalSpaceMB = a_value; }
    // Independent of the total: neither setter compares the two, so code that subtracts one from
    // the other must allow for a free value above the total, or for both still being 0.
    long long getFreeSpaceMB() const { return m_freeSpaceMB; }
    void setFreeSpaceMB(long long a_value) { m_freeSpaceMB = a_value; }
    // Returns a copy, as do the other text getters, so the result stays valid after the field is
    // changed or the record is destroyed.
    std::string getArrayName() const { return m_arrayName; }
    void setArrayName(std::string a_value) { m_arrayName = std::move(a_value); }
    std::string getLoginName() const { return m_loginName; }
    void setLoginName(std::string a_value) { m_loginName = std::move(a_value); }
    // The caller receives the text as an ordinary std::string and has to keep it out of log lines
    // itself; the masking belongs to dump.
    std::string getLoginPassword() const { return m_loginPassword.str(); }
    void setLoginPassword(std::string a_value) { m_loginPassword.assign(std::move(a_value)); }
    std::string getUniqueId() const { return m_uniqueId; }
    void setUniqueId(std::string a_value) { m_uniqueId = std::move(a_value); }
    std::string getSerialNumber() const { return m_serialNumber; }
    void setSerialNumber(std::string a_value) { m_serialNumber = std::move(a_value); }
    std::string getProductOSVersion() const { return m_productOSVersion; }
    void setProductOSVersion(std::string a_value) { m_productOSVersion = std::move(a_value); }
    std::string getProductFirmwareVersion() const { return m_productFirmwareVersion; }
    void setProductFirmwareVersion(std::string a_value) { m_productFirmwareVersion = std::move(a_value); }
    std::string getProductModel() const { return m_productModel; }
    void setProductModel(std::string a_value) { m_productModel = std::move(a_value); }
    std::string getAdminConsole() const { return m_adminConsole; }
    void setAdminConsole(std::string a_value) { m_adminConsole = std::move(a_value); }
    std::string getProperties() const { return m_properties; }
    void setProperties(std::string a_value) { m_properties = std::move(a_value); }
    int getOrigTLId() const { return m_origTLId; }
    void setOrigTLId(int a_value) { m_origTLId = a_value; }
    std::string getGUID() const { return m_guid; }
    void setGUID(std::string a_value) { m_guid = std::move(a_value); }
    int getReservedField1() const { return m_reservedField1; }
    void setReservedField1(int a_value) { m_reservedField1 = a_value; }
    int getReservedField2() const { return m_reservedField2; }
    void setReservedField2(int a_value) { m_reservedField2 = a_value; }
    int getReservedField3() const { return m_reservedField3; }
    void setReservedField3(int a_value) { m_reservedField3 = a_value; }
    int getReservedField4() const { return m_reservedField4; }
    void setReservedField4(int a_value) { m_reservedField4 = a_value; }
    std::string getReservedFieldStr() const { return m_reservedFieldStr; }
    void setReservedFieldStr(std::string a_value) { m_reservedFieldStr = std::move(a_value); }

    // Every field as "name=[value]", passwords masked.
    void dump(std::string& a_text) const;

private:
    // The initializers give a fresh record defined values, since a plain int member would
    // otherwise start out indeterminate. Zero therefore also means "not set yet", and a reader
    // cannot tell that apart from a zero stored on purpose.
    int m_id = 0;
    int m_clientId = 0;
    int m_softState = 0;
    int m_isEnabled = 0;
    int m_isActive = 0;
    int m_brokenCode = 0;
    int m_reasonCode = 0;
    int m_flags = 0;
    long long m_totalSpaceMB = 0;
    long long m_freeSpaceMB = 0;
    std::string m_arrayName;
    std::string m_loginName;
    // Kept in SMSecretText, unlike the other text fields, so its accessors go through str() and
    // assign() where the others use the string directly.
    SMSecretText m_loginPassword;
    std::string m_uniqueId;
    std::string m_serialNumber;
    std::string m_productOSVersion;
    std::string m_productFirmwareVersion;
    std::string m_productModel;
    std::string m_adminConsole;
    std::string m_properties;
    int m_origTLId = 0;
    std::string m_guid;
    int m_reservedField1 = 0;
    int m_reservedField2 = 0;
    int m_reservedField3 = 0;
    int m_reservedField4 = 0;
    std::string m_reservedFieldStr;
};
