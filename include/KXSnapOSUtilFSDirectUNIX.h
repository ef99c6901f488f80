#pragma once

#include "KXSnapOSUtilUNIX.h"
#include "KxSnapExport.h"

// The OS utility of direct file-system snapshots: the UNIX group mount and
// unmount over the group's volumes as plain devices, without volume-group
// or partition work.
class KXSNAP_API KXSnapOSUtilFSDirectUNIX : public KXSnapOSUtilUNIX {
public:
    KXSnapOSUtilFSDirectUNIX();
    ~KXSnapOSUtilFSDirectUNIX() override;

    using KXSnapOSUtil::mountVolumes;
    using KXSnapOSUtil::unmountVolumes;
    // Empty the group's metadata text, then run the UNIX group operation.
    CRoError mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                          std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;
    CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;
};
