/*
 * Wraps one heap-allocated SMArrayInfoIn so that it behaves like a value. The accessors and dump
 * forward straight to that record, and the handle keeps no data of its own besides the pointer.
 * Copying a handle duplicates the whole record, so later changes to one copy do not show in the
 * other. A field added to SMArrayInfoIn is copied without any change here, but callers of the
 * handle reach it only once a forwarding pair is added.
 */
#pragma once

#include <string>

#include "KxSnapExport.h"
#include "SMArrayInfoIn.h"

// One storage array of an inventory.
// A handle that owns its inner record; a copy owns a copy of it.
class KXSNAP_API SMArrayInfo {
public:
    // Allocates the record at once, so the accessors can use m_pIn without a null check. If the
    // allocation throws, no handle comes into being.
    SMArrayInfo() : m_pIn(new SMArrayInfoIn()) {}
    // Copies the record and not the pointer; two handles sharing one record would both delete it.
    // Because this copy constructor is declared, the class gets no implicit move constructor, so
    // std::move on a handle also makes a full copy and leaves the source usable.
    SMArrayInfo(SMArrayInfo const& a_other) : m_pIn(new SMArrayInfoIn(*a_other.m_pIn)) {}
    // Overwrites the fields of the record this handle already owns. The pointer stays the same, so
    // nothing is allocated for the record or leaked, and the two handles remain independent.
    SMArrayInfo& operator=(SMArrayInfo const& a_other)
    {
        *m_pIn = *a_other.m_pIn;
        return *this;
    }
    // Sole place where the record is released; it relies on no other handle holding the same
    // pointer.
    ~SMArrayInfo() { delete m_pIn; }

    int getId() const { return m_pIn->getId(); }
    void setId(int a_value) { m_pIn->setId(a_value); }
    int getClientId() const { return m_pIn->getClientId(); }
    void setClientId(int a_value) { m_pIn->setClientId(a_value); }
    int getSoftState() const { return m_pIn->getSoftState(); }
    void setSoftState(int a_value) { m_pIn->setSoftState(a_value); }
    int getIsEnabled() const { return m_pIn->getIsEnabled(); }
    void setIsEnabled(int a_value) { m_pIn->setIsEnabled(a_value); }
    int getIsActive() const { return m_pIn->getIsActive(); }
    void setIsActive(int a_value) { m_pIn->setIsActive(a_value); }
    int getBrokenCode() const { return m_pIn->getBrokenCode(); }
    void setBrokenCode(int a_value) { m_pIn->setBrokenCode(a_value); }
    int getReasonCode() const { return m_pIn->getReasonCode(); }
    void setReasonCode(int a_value) { m_pIn->setReasonCode(a_value); }
    int getFlags() const { return m_pIn->getFlags(); }
    void setFlags(int a_value) { m_pIn->setFlags(a_value); }
    long long getTotalSpaceMB() const { return m_pIn->getTotalSpaceMB(); }
    void setTotalSpaceMB(long long a_value) { m_pIn->setTotalSpaceMB(a_value); }
    long long getFreeSpaceMB() const { return m_pIn->getFreeSpaceMB(); }
    void setFreeSpaceMB(long long a_value) { m_pIn->setFreeSpaceMB(a_value); }
    std::string getArrayName() const { return m_pIn->getArrayName(); }
    // The text is taken by value and moved on at each level, so a caller passing a temporary or a
    // moved string avoids a copy of the characters.
    void setArrayName(std::string a_value) { m_pIn->setArrayName(std::move(a_value)); }
    std::string getLoginName() const { return m_pIn->getLoginName(); }
    void setLoginName(std::string a_value) { m_pIn->setLoginName(std::move(a_value)); }
    std::string getLoginPassword() const { return m_pIn->getLoginPassword(); }
    void setLoginPassword(std::string a_value) { m_pIn->setLoginPassword(std::move(a_value)); }
    std::string getUniqueId() const { return m_pIn->getUniqueId(); }
    void setUniqueId(std::string a_value) { m_pIn->setUniqueId(std::move(a_value)); }
    std::string getSerialNumber() const { return m_pIn->getSerialNumber(); }
    void setSerialNumber(std::string a_value) { m_pIn->setSerialNumber(std::move(a_value)); }
    std::string getProductOSVersion() const { return m_pIn->getProductOSVersion(); }
    void setProductOSVersion(std::string a_value) { m_pIn->setProductOSVersion(std::move(a_value)); }
    std::string getProductFirmwareVersion() const { return m_pIn->getProductFirmwareVersion(); }
    void setProductFirmwareVersion(std::string a_value) { m_pIn->setProductFirmwareVersion(std::move(a_value)); }
    std::string getProductModel() const { return m_pIn->getProductModel(); }
    void setProductModel(std::string a_value) { m_pIn->setProductModel(std::move(a_value)); }
    std::string getAdminConsole() const { return m_pIn->getAdminConsole(); }
    void setAdminConsole(std::string a_value) { m_pIn->setAdminConsole(std::move(a_value)); }
    std::string getProperties() const { return m_pIn->getProperties(); }
    void setProperties(std::string a_value) { m_pIn->setProperties(std::move(a_value)); }
    int getOrigTLId() const { return m_pIn->getOrigTLId(); }
    void setOrigTLId(int a_value) { m_pIn->setOrigTLId(a_value); }
    std::string getGUID() const { return m_pIn->getGUID(); }
    void setGUID(std::string a_value) { m_pIn->setGUID(std::move(a_value)); }
    int getReservedField1() const { return m_pIn->getReservedField1(); }
    void setReservedField1(int a_value) { m_pIn->setReservedField1(a_value); }
    int getReservedField2() const { return m_pIn->getReservedField2(); }
    void setReservedField2(int a_value) { m_pIn->setReservedField2(a_value); }
    int getReservedField3() const { return m_pIn->getReservedField3(); }
    void setReservedField3(int a_value) { m_pIn->setReservedField3(a_value); }
    int getReservedField4() const { return m_pIn->getReservedField4(); }
    void setReservedField4(int a_value) { m_pIn->setReservedField4(a_value); }
    std::string getReservedFieldStr() const { return m_pIn->getReservedFieldStr(); }
    void setReservedFieldStr(std::string a_value) { m_pIn->setReservedFieldStr(std::move(a_value)); }

    // Passes the caller's string straight through, so what happens to text already in it is
    // decided by the record's dump.
    void dump(std::string& a_text) const { m_pIn->dump(a_text); }

private:
    // Owned and non-null from construction to destruction. Constness stops at the pointer: inside
    // a const method the compiler would still allow a setter call on the record, so const methods
    // here must keep to reading.
    SMArrayInfoIn* m_pIn;
};
