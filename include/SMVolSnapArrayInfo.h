/*
 * Gives value semantics to the five inventory lists while keeping them behind an owned pointer.
 * Each handle creates its own SMVolSnapArrayInfoIn, copies duplicate all five lists, and the
 * methods forward to that object. Callers walk the lists with the iterator pairs, while additions
 * go through inner().
 */
#pragma once

#include "KxSnapExport.h"
#include "SMVolSnapArrayInfoIn.h"

// The inventory part of an array-inventory request: a handle that owns its
// lists and forwards every operation to them.
class KXSNAP_API SMVolSnapArrayInfo {
public:
    SMVolSnapArrayInfo() : m_pIn(new SMVolSnapArrayInfoIn()) {}
    // A deep copy: changes made through one handle do not show in the other.
    SMVolSnapArrayInfo(SMVolSnapArrayInfo const& a_other) : m_pIn(new SMVolSnapArrayInfoIn(*a_other.m_pIn)) {}
    // Refills the existing object, so a reference from inner() stays valid, but iterators into the
    // old lists must be taken again.
    SMVolSnapArrayInfo& operator=(SMVolSnapArrayInfo const& a_other)
    {
        *m_pIn = *a_other.m_pIn;
        return *this;
    }
    ~SMVolSnapArrayInfo() { delete m_pIn; }

    // Not const, like the other iterators and the counts here; code with a const handle reads
    // through the const inner().
    std::vector<SMArrayInfo>::iterator ArrayListBegin() { return m_pIn->ArrayListBegin(); }
    std::vector<SMArrayInfo>::iterator ArrayListEnd() { return m_pIn->ArrayListEnd(); }
    int getArrayCount() { return m_pIn->getArrayCount(); }

    std::vector<SMStoragePoolInfo>::iterator StoragePoolListBegin() { return m_pIn->StoragePoolListBegin(); }
    std::vector<SMStoragePoolInfo>::iterator StoragePoolListEnd() { return m_pIn->StoragePoolListEnd(); }
    int getStoragePoolCount() { return m_pIn->getStoragePoolCount(); }

    std::vector<SMArrayVolumeInfo>::iterator ArrayVolumeListBegin() { return m_pIn->ArrayVolumeListBegin(); }
    std::vector<SMArrayVolumeInfo>::iterator ArrayVolumeListEnd() { return m_pIn->ArrayVolumeListEnd(); }
    int getArrayVolumeCount() { return m_pIn->getArrayVolumeCount(); }

    std::vector<SMLUNInfo>::iterator LUNListBegin() { return m_pIn->LUNListBegin(); }
    std::vector<SMLUNInfo>::iterator LUNListEnd() { return m_pIn->LUNListEnd(); }
    int getLunCount() { return m_pIn->getLunCount(); }

    std::vector<SMArrayMountPathMapInfo>::iterator MagPathListBegin() { return m_pIn->MagPathListBegin(); }
    std::vector<SMArrayMountPathMapInfo>::iterator MagPathListEnd() { return m_pIn->MagPathListEnd(); }
    int getMagPathCount() { return m_pIn->getMagPathCount(); }

    // The reference lives only as long as this handle. Do not delete it or keep it beyond that.
    SMVolSnapArrayInfoIn& inner() { return *m_pIn; }
    const SMVolSnapArrayInfoIn& inner() const { return *m_pIn; }

private:
    // Set in each constructor, never null and deleted once, in the destructor.
    SMVolSnapArrayInfoIn* m_pIn;
};
