#pragma once

#include <list>

#include "UXScsi.h"

// What the library needs of the host's SCSI hosts: the FC ports and the
// refresh of the SCSI device list; UXScsi answers through the process-wide
// one.
class ScsiHosts {
public:
    virtual ~ScsiHosts() = default;
    // Throws KxException when the ports cannot be listed.
    virtual std::list<UXScsiFCInitiator> getFCInitiators() = 0;
    virtual void refreshDeviceList(int a_deviceType, bool a_flag) = 0;
};

// The process-wide one: FC ports from sysfs (class/fc_host under the host
// roots), unless a test installed another.
ScsiHosts& scsiHosts();

class ScopedScsiHosts {
public:
    explicit ScopedScsiHosts(ScsiHosts& a_hosts);
    ~ScopedScsiHosts();
    ScopedScsiHosts(const ScopedScsiHosts&) = delete;
    ScopedScsiHosts& operator=(const ScopedScsiHosts&) = delete;

private:
    ScsiHosts* m_previous;
};
