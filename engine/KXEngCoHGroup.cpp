/*
 * Takes over snapshot objects as they are added, deletes them with the group, and lends plug-in
 * calls a null-ended copy of the pointers.
 */
#include "engine/KXEngCoHGroup.h"

#include "SnapInfo.h"

KXEngCoHGroup::~KXEngCoHGroup()
{
    for (KXSO::SnapInfo*& snap : m_snaps) {
        delete snap;
        snap = nullptr;
    }
}

std::vector<KXSO::SnapInfo*> KXEngCoHGroup::pluginArray() const
{
    std::vector<KXSO::SnapInfo*> array;
    // The extra slot is for the closing null: 3 objects give 4 entries.
    array.reserve(m_snaps.size() + 1);
    array.assign(m_snaps.begin(), m_snaps.end());
    array.push_back(nullptr);
    return array;
}

bool KXEngCoHGroup::addInKXSOSnapInfoArray(KXSO::SnapInfo* a_snap)
{
    if (!a_snap)
        return false;
    m_snaps.push_back(a_snap);
    return true;
}
