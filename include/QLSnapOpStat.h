#pragma once

#include <string>

#include "KxSnapExport.h"

// The progress of one volume's snapshot operation, as reported to the
// central server.
class KXSNAP_API QLSnapOpStat {
public:
    int getSMVolumeId() const { return m_smVolumeId; }
    void setSMVolumeId(int a_value) { m_smVolumeId = a_value; }
    int getStatus() const { return m_status; }
    void setStatus(int a_value) { m_status = a_value; }
    int getPercentComplete() const { return m_percentComplete; }
    void setPercentComplete(int a_value) { m_percentComplete = a_value; }

private:
    int m_smVolumeId = 0;
    int m_status = 0;
    int m_percentComplete = 0;
};
