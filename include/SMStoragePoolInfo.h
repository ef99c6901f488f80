/*
 * Wraps one storage pool record behind a pointer and passes each get, set and dump on to it. Every
 * handle allocates a record of its own at construction and frees it at destruction, so handles
 * share no state and can be held by value in a vector, as the inventory lists do. The pointer is
 * never null and never changes during a handle's life, which is why the forwarding methods do not
 * test it.
 */
#pragma once

#include <string>

#include "KxSnapExport.h"
#include "SMStoragePoolInfoIn.h"

// One storage pool of an inventory.
// A handle that owns its inner record; a copy owns a copy of it.
class KXSNAP_API SMStoragePoolInfo {
public:
    // Allocates at once, even for a pool that is never filled in. This is what lets the other
    // methods dereference the pointer without a check.
    SMStoragePoolInfo() : m_pIn(new SMStoragePoolInfoIn()) {}
    // Makes a second record. A memberwise copy would give both handles the same pointer, and the
    // second destructor would delete it again.
    SMStoragePoolInfo(SMStoragePoolInfo const& a_other) : m_pIn(new SMStoragePoolInfoIn(*a_other.m_pIn)) {}
    // Copies the contents into the record already owned, so nothing is freed or allocated for the
    // handle itself and the pointer stays the same. Assigning a pool to itself only assigns the
    // record to itself.
    SMStoragePoolInfo& operator=(SMStoragePoolInfo const& a_other)
    {
        *m_pIn = *a_other.m_pIn;
        return *this;
    }
    // Because this class declares its copy operations and destructor, it has no move operations:
    // std::move on a pool makes a full copy, and so does a vector that grows.
    ~SMStoragePoolInfo() { delete m_pIn; }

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
    // The space figures are passed on as three separate values; this handle does not work out the
    // free space from the other two.
    long long getTotalSpaceMB() const { return m_pIn->getTotalSpaceMB(); }
    void setTotalSpaceMB(long long a_value) { m_pIn->setTotalSpaceMB(a_value); }
    long long getUsedSpaceMB() const { return m_pIn->getUsedSpaceMB(); }
    void setUsedSpaceMB(long long a_value) { m_pIn->setUsedSpaceMB(a_value); }
    long long getFreeSpaceMB() const { return m_pIn->getFreeSpaceMB(); }
    void setFreeSpaceMB(long long a_value) { m_pIn->setFreeSpaceMB(a_value); }
    long long getVolumeCount() const { return m_pIn->getVolumeCount(); }
    void setVolumeCount(int a_value) { m_pIn->setVolumeCount(a_value); }
    int getType() const { return m_pIn->getType(); }
    void setType(int a_value) { m_pIn->setType(a_value); }
    std::string getName() const { return m_pIn->getName(); }
    // Moved twice, into the parameter of the inner setter and from there onwards, so a long text
    // is not copied by the forwarding.
    void setName(std::string a_value) { m_pIn->setName(std::move(a_value)); }
    std::string getUniqueId() const { return m_pIn->getUniqueId(); }
    void setUniqueId(std::string a_value) { m_pIn->setUniqueId(std::move(a_value)); }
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

    void dump(std::string& a_text) const { m_pIn->dump(a_text); }

private:
    // Owned by this handle alone. A constructor that takes over or empties another handle's
    // pointer would break the rule that it is never null.
    SMStoragePoolInfoIn* m_pIn;
};
