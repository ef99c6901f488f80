#include "engine/KXEngCoHGroup.h"

#include "SnapInfo.h"

KXEngCoHGroup::~KXEngCoHGroup()
{
    for (KXSO::SnapInfo*& snap : m_snaps) {
        delete snap;
        snap = nullptr;
    }
}

bool KXEngCoHGroup::addInKXSOSnapInfoArray(KXSO::SnapInfo* a_snap)
{
    if (!a_snap)
        return false;
    m_snaps.push_back(a_snap);
    return true;
}
