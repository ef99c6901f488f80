#pragma once

#include "KxSnapExport.h"

class SMVolSnapInfo;

// The simulator's OS utility: touches no host. Every operation answers 1
// (success); only discoverVolumeDetails changes the job, adding one made-up
// snapshot, metadata record and map for its first volume.
class KXSNAP_API KXSnapOSUtilStub {
public:
    int discoverVolumeDetails(SMVolSnapInfo& a_job);
    int mountVolumes(SMVolSnapInfo& a_job);
    int unmountVolumes(SMVolSnapInfo& a_job);
    int removeDevices(SMVolSnapInfo& a_job);
    int prepareRevert(SMVolSnapInfo& a_job);
    int finishRevert(SMVolSnapInfo& a_job);
    int prepareDelete(SMVolSnapInfo& a_job);
    int finishDelete(SMVolSnapInfo& a_job);
};
