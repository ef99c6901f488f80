#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CRoError.h"
#include "KxException.h"
#include "LVM.h"
#include "LocalStatus.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "unix/UNIXLVInfo.h"

class KXSnapOSUtilUNIX;

// One call of the group unmount of KXSnapOSUtilUNIX: every volume of the
// group unmounted, then the volume-group copy the mount recreated removed,
// but only when it is provably that copy.
class UNIXGroupUnmount {
public:
    // Passes of one volume's unmount loop; at the bound the volume fails.
    static constexpr int kMaxPasses = 10;

    UNIXGroupUnmount(KXSnapOSUtilUNIX& a_util, SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                     std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData);
    CRoError run();

private:
    enum class Removal { Removed, NothingToRemove, Refused };

    void unmountVolume(SMVolumeInfo& a_volume);
    void unmountFileSystem(SMVolumeInfo& a_volume, const std::string& a_device);
    bool mayUnmountAt(const std::string& a_folder, const std::string& a_mountPath, const std::string& a_mountPathReal);
    void volumeFailed(SMVolumeInfo& a_volume, const KxException& a_error);
    CRoError volumesFailed() const;
    CRoError removeVolumeGroup();
    Removal destroyCopy(const std::string& a_guid, std::string& a_why);
    void removeVxVMDisks();
    CRoError removalFailed(const KxException& a_error);
    CRoError removalRefused(const std::string& a_why);
    CRoError everyVolumeFailed(const KxException& a_error);
    void setMountStatus(int a_status);

    KXSnapOSUtilUNIX& m_util;
    SMMetaDataInfo& m_group;
    std::vector<SMVolumeInfo>& m_volumes;
    std::vector<SMSnapInfo>& m_snaps;
    std::vector<SMMetaDataInfo>& m_metaData;
    SMVolSnapInfo m_noJob;
    SMVolSnapInfo& m_job;
    long m_jobId;

    KXSO::LocalStatus m_localStatus;
    std::unique_ptr<UNIXLVInfo> m_lvInfo;
    std::unique_ptr<LVM> m_lvm;
    bool m_mountRootRead = false;
    std::string m_mountRoot;  // the snapshot mount root, read at most once per call
    std::string m_mountRootReal;  // and as it resolves, where it exists
};
