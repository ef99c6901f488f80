#pragma once

#include <string>
#include <vector>

#include "KXSnapOSUtilUNIX.h"
#include "KxSnapExport.h"

// The OS utility of block-level snapshots: each volume's snapshot device is
// mounted straight on its mount path (ASM volumes get a device node), after
// a check of the device and the path against the mount table.
class KXSNAP_API KXSnapOSUtilBlock : public KXSnapOSUtilUNIX {
public:
    KXSnapOSUtilBlock();
    ~KXSnapOSUtilBlock() override;

    // True when every volume requested for mount is marked mounted and its
    // mount path is a mount point. The mount table's exception passes on.
    bool IsPathMounted(SMVolSnapInfo& a_job) override;
    using KXSnapOSUtil::mountVolumes;
    using KXSnapOSUtil::unmountVolumes;
    CRoError mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                          std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;
    CRoError unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                            std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData) override;

    // Whether the mount (a_mount true) or unmount of a_device on
    // a_mountPath may go on; *a_skip set tells the caller to leave the OS
    // step out. A failure is false, with its code and text stored.
    bool ValidateMountDetails(std::string a_device, std::string a_mountPath, std::string a_fsType, bool a_mount,
                              bool* a_skip);
};
