/*
 * Gives fixed answers for each snapshot operation without touching a device or reading an
 * argument. Bus, HBA and initiator queries answer false, and the device list answers -1. The
 * volume, mount, revert and delete steps report success, so a sequence that calls them runs
 * through unhindered. Output arguments keep whatever the caller put in them.
 */
#include "KXSnapOSUtilNutanix.h"

#include <cstring>

KXSnapOSUtilNutanix::~KXSnapOSUtilNutanix() = default;

bool KXSnapOSUtilNutanix::refreshBus(const char*, const char**, const char**) { return false; }

int KXSnapOSUtilNutanix::getDeviceList(const char*, const char*, char, int, char*) { return -1; }

KXSO::DeviceInfo KXSnapOSUtilNutanix::getDeviceInfo(const char*, const char*)
{
    KXSO::DeviceInfo info;
    // Zeroing gives the caller defined values in place of indeterminate ones. It is valid only
    // while DeviceInfo stays a plain type without members such as std::string.
    std::memset(&info, 0, sizeof(info));
    return info;
}

bool KXSnapOSUtilNutanix::detectHBAlist(const char*, const char*, char*, short&, char*, short&, short&)
{
    return false;
}

bool KXSnapOSUtilNutanix::detectHBA(const char*, const char*, char*, short&, bool&) { return false; }

bool KXSnapOSUtilNutanix::getiSCSIInitiatorNodeName(const char*, char*, short&) { return false; }

int KXSnapOSUtilNutanix::CheckDiskStatus(const char*) { return 1; }

bool KXSnapOSUtilNutanix::discoverVolumeDetails(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtilNutanix::mountVolumes(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtilNutanix::unmountVolumes(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtilNutanix::removeDevices(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtilNutanix::prepareRevert(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtilNutanix::finishRevert(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtilNutanix::prepareDelete(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtilNutanix::finishDelete(SMVolSnapInfo&) { return true; }

// The answer is true for any volume, so it does not show that a mount exists.
bool KXSnapOSUtilNutanix::IsPathMounted(SMVolSnapInfo&) { return true; }

// Success here does not mean the lists or the iterator were filled; they are left as they came in.
CRoError KXSnapOSUtilNutanix::getVolumeInfo(SMVolumeInfo&, std::list<std::string>&, std::vector<SMMetaDataInfo>&,
                                            std::vector<SMMetaDataInfo>::iterator&)
{
    return CRoError();
}

CRoError KXSnapOSUtilNutanix::removeDevice(SMSnapInfo&) { return CRoError(); }

CRoError KXSnapOSUtilNutanix::mountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                                           std::vector<SMMetaDataInfo>&)
{
    return CRoError();
}

CRoError KXSnapOSUtilNutanix::unmountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,
                                             std::vector<SMMetaDataInfo>&)
{
    return CRoError();
}
