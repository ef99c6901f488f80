#pragma once

#include <list>
#include <map>
#include <string>

#include "KxSnapExport.h"

// The host's volume managers (LVM, GPFS, VxVM, ...), reached through one
// module object per vendor. Every operation reports a failure by throwing
// KxException. The records are plain values, copied member by member.
class KXSNAP_API LVM {
public:
    enum PVState { PV_GOOD = 1, PV_RESILVER_IN_PROGRESS = 2, PV_NOT_USABLE = 4 };

    struct LV {
        std::string old_uuid;
        std::string uuid;
        std::string device;
        std::list<std::string> pv_list;  // keys of pv_map
        int status = 0;                  // 1: the logical volume can be snapped
    };
    struct PV {
        std::string old_uuid;
        std::string uuid;
        std::string device;
        std::string mirror_id;  // empty when not mirrored
        int pv_state = PV_GOOD;
    };
    struct VG {
        std::string old_uuid;  // as first recorded
        std::string uuid;      // as the group carries it now
        std::string id;
        std::string name;
        std::string vendor;
        std::string metadata;  // the volume manager's own text of the group
        std::map<std::string, LV> lv_map;
        std::map<std::string, PV> pv_map;
    };
    struct DeviceVGInfo {
        std::string device;  // a physical volume's device path
        std::string vg_name;
        std::string vg_uuid;
    };
    using UUIDTable = std::map<std::string, std::string>;

    virtual ~LVM();

    // A new module of that vendor, or of the manager that owns the device;
    // null when there is none. The caller deletes it.
    static LVM* getByVendor(const std::string& a_vendor);
    static LVM* getByLVDevice(const std::string& a_device);
    // Every physical volume of the host.
    static std::list<DeviceVGInfo> getAllPVList();

    virtual std::string getVendor() const = 0;
    // The group holding a logical-volume device; an empty uuid when the
    // device is no logical volume.
    virtual VG getVG(const std::string& a_lvDevice) = 0;
    // The group of that UUID; another or an empty uuid when there is none.
    virtual VG getVGByUUID(const std::string& a_uuid) = 0;
    virtual bool canRevert(const VG& a_vg, const std::string& a_metadata, const std::list<std::string>& a_pvs) = 0;
    virtual bool prepRevertLV(const VG& a_vg, const std::string& a_metadata, const std::list<std::string>& a_pvs) = 0;
    virtual bool cancelRevertLV(const std::string& a_metadata, const std::list<std::string>& a_devices) = 0;
    // The reverted group; its name is empty when it could not be recreated.
    virtual VG revertLVs(const std::list<std::string>& a_devices, const std::string& a_metadata,
                         UUIDTable& a_uuidMap) = 0;
    virtual VG getVGByName(const std::string& a_name) = 0;
    // The group a metadata text (as kept in vg_meta) describes.
    virtual VG getVGFromMetadata(const std::string& a_metadata) = 0;
    // Creates a group from the devices, described by the text, with every
    // UUID replaced by its value in the table: old_uuid fields hold the
    // source UUIDs, uuid fields the new ones, name the new group's name.
    virtual VG recreateVG(const std::list<std::string>& a_devices, const std::string& a_metadata,
                          const UUIDTable& a_table) = 0;
    virtual void destroyVG(const std::string& a_name) = 0;
};

// GPFS file systems. A default-built object per operation.
class KXSNAP_API LVM_gpfs {
public:
    static const std::string vendor;

    bool mountFS(const std::string& a_device, const std::string& a_text, int a_phase, bool a_flag);
    bool unmountFS(const std::string& a_device, bool a_flag);
    bool suspendFS(const std::string& a_device);
    bool resumeFS(const std::string& a_device);
};

// VxVM disks.
class KXSNAP_API LVM_vxvm {
public:
    static const std::string vendor;

    bool rmDisks(const std::list<std::string>& a_devices, bool a_flag);
};
