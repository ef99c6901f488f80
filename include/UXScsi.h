#pragma once

#include <list>
#include <string>
#include <utility>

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

// One Fibre Channel port of the host: its SCSI host (adapter) name, port
// name (WWPN) and node name (WWN), the names as hex digits without "0x".
class KXSNAP_API UXScsiFCInitiator {
public:
    UXScsiFCInitiator(std::string a_adapter, std::string a_wwpn, std::string a_wwn)
        : m_adapter(std::move(a_adapter)), m_wwpn(std::move(a_wwpn)), m_wwn(std::move(a_wwn))
    {
    }
    const std::string& getAdapter() const { return m_adapter; }
    const std::string& getWWPN() const { return m_wwpn; }
    const std::string& getWWN() const { return m_wwn; }

private:
    std::string m_adapter;
    std::string m_wwpn;
    std::string m_wwn;
};

class KXSNAP_API UXScsi {
public:
    // The host's FC ports, in adapter order; throws KxException when they
    // cannot be listed (a host without FC has none).
    static void getFCInitiators(std::list<UXScsiFCInitiator>& a_initiators);
    // Refreshes the SCSI device list of a device type; may throw KxException.
    static void refreshDeviceList(int a_deviceType, bool a_flag);

    // Sends one CDB; a_write: the data buffer goes to the device, otherwise
    // the device fills it. a_timeout in seconds, 10 when not above 0.
    // 0 when the device answered with good status, else a negative errno.
    static int send(const UXScsiTarget& a_target, const void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength,
                    bool a_write, bool a_read, void* a_sense, int a_senseLength, int a_timeout);
};
