#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "CRoError.h"
#include "KxException.h"
#include "LVM.h"
#include "LocalStatus.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "unix/GroupCall.h"
#include "unix/UNIXLVInfo.h"
#include "unix/VRHSMMntTab.h"

class KXSnapOSUtilUNIX;

// True when a_vg is the live source group of the metadata: its uuid is
// vg_uuid, or the value vg_revertmap holds for vg_uuid. An empty UUID is
// never a source.
bool isSourceVG(long a_jobId, LVM::VG& a_vg, UNIXLVInfo& a_lvInfo);

// The marker that mixes vg_lastmap into a recreation's table; tests point
// it elsewhere for the object's lifetime.
class ScopedMixedMapMarker {
public:
    explicit ScopedMixedMapMarker(std::string a_path);
    ~ScopedMixedMapMarker();
    ScopedMixedMapMarker(const ScopedMixedMapMarker&) = delete;
    ScopedMixedMapMarker& operator=(const ScopedMixedMapMarker&) = delete;

private:
    std::string m_previous;
};

// Tests: forget the fail_if_no_path setting read so far.
void resetMPIOSetFailIfNoPathForTest();

// One call of the group mount of KXSnapOSUtilUNIX: its checks, the volume
// group of the copies and the mount of each volume, with the state they share.
class UNIXGroupMount : private UNIXGroupCall {
public:
    UNIXGroupMount(KXSnapOSUtilUNIX& a_util, SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                   std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData);
    CRoError run();

private:
    using MetaKey = std::tuple<int, int, int>;  // reference type, reference id, metadata type

    void checkSnap(SMSnapInfo& a_snap);
    void waitForSnapDevice(const std::string& a_device);
    void prepareMultipath();
    void setFailIfNoPath();
    CRoError failed() const;

    // The volume-group phase.
    void volumeGroupPhase();
    bool search(const std::vector<VRHSMMntTab::Entry>& a_entries);
    bool searchMountTable(SMVolumeInfo& a_volume, bool a_allowSource,
                          const std::vector<VRHSMMntTab::Entry>& a_entries);
    bool searchMountDevice(SMVolumeInfo& a_volume, bool a_allowSource);
    bool searchLastMount();
    bool acceptedByLastMap(const std::string& a_device);
    bool rejected(bool a_allowSource);
    std::list<std::string> physicalVolumeDevices();
    void waitForPhysicalVolumes(const std::list<std::string>& a_devices);
    void buildMapTable();
    void writeMountGUIDs();
    void volumeGroupFailed(const KxException& a_error);

    // The mount of the volumes.
    bool selectVolume(SMVolumeInfo& a_volume, std::string& a_additional, bool& a_readOnly);
    void mountVolume(SMVolumeInfo& a_volume, const std::string& a_additional, bool a_readOnly);
    void mountNativeDirectory(SMVolumeInfo& a_volume);
    std::string mountDeviceOf(SMVolumeInfo& a_volume);
    void mountFileSystem(SMVolumeInfo& a_volume, const std::string& a_device, const std::string& a_additional,
                         bool a_readOnly);
    void mountRawDevice(SMVolumeInfo& a_volume, const std::string& a_device);
    std::string logDevice(const std::string& a_identifier, const std::string& a_options);
    uint64_t waitForDevice(const std::string& a_device, bool a_allowMissing);
    bool checkMountTable(SMVolumeInfo& a_volume, const std::string& a_device, uint64_t a_rdev,
                         std::string& a_folder);
    void recoveryPointPath(SMVolumeInfo& a_volume, int a_level);
    void complete(SMVolumeInfo& a_volume, bool a_nativeDirectory);
    void volumeFailed(SMVolumeInfo& a_volume, const KxException& a_error);
    void everyVolumeFailed(const KxException& a_error);

    const SMVolSnapMapInfo* mapOfVolume(int a_volumeId) const;
    const SMMetaDataInfo* metaData(int a_refType, int a_refId, int a_type) const;
    std::string logText(const KxException& a_error) const;


    int m_groupSnapType = -1;
    int m_groupPersistent = -1;
    KXSO::LocalStatus m_localStatus;
    std::vector<VRHSMMntTab::Entry> m_mountEntries;
    std::unique_ptr<UNIXLVInfo> m_lvInfo;
    LVM::VG m_groupVG;
    bool m_isLVMGroup = false;
    bool m_vgRecreated = false;
    bool m_vgAccepted = false;  // m_groupVG holds a copy that was accepted or recreated
    bool m_sourceAllowed = false;  // accepted for a GPFS volume mounted on another host than its source
    bool m_groupIsSource = false;  // m_groupVG is the live source group, not allowed: no volume is mounted from it

    std::unique_ptr<LVM> m_lvm;
    std::map<std::string, std::string> m_mapTable;
    bool m_mapTableBuilt = false;  // the recreation got as far as its table

    // Per-call indexes: first match, as the walks they replace.
    std::unordered_map<int, const SMVolSnapMapInfo*> m_mapByVolume;
    std::map<MetaKey, const SMMetaDataInfo*> m_metaByKey;
    std::unordered_map<int, const SMSnapInfo*> m_snapById;
};
