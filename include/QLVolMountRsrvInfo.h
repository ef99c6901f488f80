#pragma once

#include <cstdint>

#include "KxSnapExport.h"

// One mount reservation to extend: the volume, its mount volume, the new
// expiry interval and the job that holds the mount.
class KXSNAP_API QLVolMountRsrvInfo {
public:
    int getVolumeId() const { return m_volumeId; }
    void setVolumeId(int a_value) { m_volumeId = a_value; }
    int getMountVolumeId() const { return m_mountVolumeId; }
    void setMountVolumeId(int a_value) { m_mountVolumeId = a_value; }
    uint32_t getExpiryInterval() const { return m_expiryInterval; }
    void setExpiryInterval(uint32_t a_value) { m_expiryInterval = a_value; }
    int64_t getMountJobId() const { return m_mountJobId; }
    void setMountJobId(int64_t a_value) { m_mountJobId = a_value; }

private:
    int m_volumeId = 0;
    int m_mountVolumeId = 0;
    uint32_t m_expiryInterval = 0;
    int64_t m_mountJobId = 0;
};
