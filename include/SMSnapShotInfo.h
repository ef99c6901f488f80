#pragma once

#include "KxSnapExport.h"

// One stored snapshot of an older release, handed to the record upgrade.
class KXSNAP_API SMSnapShotInfo {
public:
    int getSnapShotEngineId() const { return m_snapShotEngineId; }
    void setSnapShotEngineId(int a_value) { m_snapShotEngineId = a_value; }
    int getSnapId() const { return m_snapId; }
    void setSnapId(int a_value) { m_snapId = a_value; }

private:
    int m_snapShotEngineId = 0;
    int m_snapId = 0;
};
