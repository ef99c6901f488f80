#pragma once

#include <string>

#include "KxSnapExport.h"

// The device a SCSI pass-through command goes to.
class KXSNAP_API UXScsiTarget {
public:
    // Throws KxException when no device is named.
    UXScsiTarget(const char* a_device, bool a_passThrough);

    const std::string& getDevice() const { return m_device; }
    bool isPassThrough() const { return m_passThrough; }

private:
    std::string m_device;
    bool m_passThrough;
};

class KXSNAP_API UXScsi {
public:
    // Sends one CDB; a_write: the data buffer goes to the device, otherwise
    // the device fills it. a_timeout in seconds, 10 when not above 0.
    // 0 when the device answered with good status, else a negative errno.
    static int send(const UXScsiTarget& a_target, const void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength,
                    bool a_write, bool a_read, void* a_sense, int a_senseLength, int a_timeout);
};
