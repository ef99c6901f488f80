#pragma once

#include <vector>

#include "KxSnapExport.h"

namespace KXSO {
class SnapInfo;
}

// The snapshot objects of one engine and array control host within a
// grouped operation, with the plug-in entry point to call for them. The group
// owns its objects.
class KXSNAP_API KXEngCoHGroup {
public:
    KXEngCoHGroup(int a_engineId, int a_controlHostId) : m_nEngineId(a_engineId), m_nControlHostId(a_controlHostId) {}
    ~KXEngCoHGroup();
    KXEngCoHGroup(const KXEngCoHGroup&) = delete;
    KXEngCoHGroup& operator=(const KXEngCoHGroup&) = delete;

    int getEngineId() const { return m_nEngineId; }
    void setEngineId(int a_engineId) { m_nEngineId = a_engineId; }
    int getControlHostId() const { return m_nControlHostId; }
    void setControlHostId(int a_controlHostId) { m_nControlHostId = a_controlHostId; }
    // The array itself: its first element's address goes to the plug-in.
    std::vector<KXSO::SnapInfo*>& getKXSOSnapInfoArray() { return m_snaps; }
    // A copy of the array for a plug-in call, ended by a null that the
    // count leaves out.
    std::vector<KXSO::SnapInfo*> pluginArray() const;
    // Appends a non-null object; false (nothing added) for null.
    bool addInKXSOSnapInfoArray(KXSO::SnapInfo* a_snap);
    void* getOperationKXSOFunPointer() const { return m_pfnOperation; }
    void setOperationKXSOFunPointer(void* a_function) { m_pfnOperation = a_function; }

private:
    int m_nEngineId;
    int m_nControlHostId;
    void* m_pfnOperation = nullptr;
    std::vector<KXSO::SnapInfo*> m_snaps;
};
