#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "CRoError.h"
#include "KxDeviceTree.h"
#include "LVM.h"
#include "SMMetaDataInfo.h"

class EvDebug;
class SMSnapInfo;
class SMVolumeInfo;
class SMVolSnapInfo;

// Where the logical volumes of the cached volume groups lie, by device path
// and by device number, so a volume finds its group without walking every
// cached group. Kept beside the utility's group cache and changed with it.
class LVCacheIndex {
public:
    using Matches = std::map<std::string, std::set<std::string>>;  // group key -> LV keys
    // Indexes the group's logical volumes (one file-status query each),
    // replacing what was indexed under that key.
    void add(const std::string& a_key, const LVM::VG& a_vg);
    // LVs whose device is the text exactly, or has that device number (0
    // matches none).
    Matches byDeviceOrNumber(const std::string& a_device, uint64_t a_rdev) const;
    // LVs whose device names the same path (as ComparePath sees it), or has
    // that device number.
    Matches byPathOrNumber(const std::string& a_device, uint64_t a_rdev) const;

private:
    using Places = std::vector<std::pair<std::string, std::string>>;
    using Entries = std::vector<std::pair<std::string, uint64_t>>;  // (device, number) of each LV
    // Drops the places of what is indexed under the key.
    void forget(const std::string& a_key, const Entries& a_entries);
    static void collect(const std::unordered_map<std::string, Places>& a_map, const std::string& a_key,
                        Matches& a_out);

    std::unordered_map<std::string, Places> m_byDevice;
    std::unordered_map<std::string, Places> m_byPath;
    std::unordered_map<uint64_t, Places> m_byNumber;
    std::unordered_map<std::string, Entries> m_entries;  // by group key
};

// The working metadata list of one discovery, looked at once for the whole
// discovery (the list only grows from one volume to the next, and what a
// volume appends has its final reference by the next volume): the
// volumes' host-data records, and the volume-group records (type 2), each
// read once. Group records are read in list order and only as far as an
// answer needs, so a record that cannot be read fails a look-up exactly
// when a walk of the list in order would have met it first.
class DiscoveryRecords {
public:
    // The position of the volume's first host-data record (type 10); -1
    // when none.
    long hostDataOf(const std::vector<SMMetaDataInfo>& a_list, int a_volumeId);

    // The vg_uuid of a record text; raises the reader's exception.
    const std::string& uuidOf(int64_t a_jobId, const std::string& a_text);
    // The position of the first record whose vg_uuid is a_uuid; -1 when none.
    long firstOfGroup(int64_t a_jobId, const std::vector<SMMetaDataInfo>& a_list, const std::string& a_uuid);

    struct Holder {
        long position = -1;              // -1 when no record holds the device
        const LVM::VG* group = nullptr;  // the group a_lvm read from the record
        std::string lvKey;               // the first LV of it on the device
    };
    // The first record whose group, as a_lvm reads the record's metadata,
    // has a logical volume whose device is a_device or has device number
    // a_number (0 matches none); groups with an empty uuid hold nothing.
    Holder firstHolding(int64_t a_jobId, const std::vector<SMMetaDataInfo>& a_list, LVM& a_lvm,
                        const std::string& a_device, uint64_t a_number);

private:
    struct Read {
        std::string uuid;
        std::string meta;
        std::exception_ptr failure;
    };
    // An LV of the group read from the record at a position; places order
    // as a walk of the list meets them.
    struct Place {
        size_t position;
        std::string lvKey;
        const LVM::VG* group;
        bool operator<(const Place& a_other) const
        {
            return position != a_other.position ? position < a_other.position : lvKey < a_other.lvKey;
        }
    };
    // What one volume manager reads from the records.
    struct Groups {
        size_t upTo = 0;
        std::exception_ptr failure;
        std::deque<std::pair<size_t, LVM::VG>> byPosition;  // in list order; references stay
        std::unordered_map<std::string, Place> byDevice;    // the first place of each
        std::unordered_map<uint64_t, Place> byNumber;
        bool numbered = false;
    };

    const Read& read(int64_t a_jobId, const std::string& a_text);
    // The record at a_position read; null when it is no group record.
    const Read* at(int64_t a_jobId, const std::vector<SMMetaDataInfo>& a_list, size_t a_position);
    void restartIfShorter(const std::vector<SMMetaDataInfo>& a_list);
    static void number(Groups& a_groups, size_t a_position, const LVM::VG& a_group);

    std::unordered_map<int, long> m_hostData;  // the first position of each volume's
    size_t m_hostDataUpTo = 0;
    std::unordered_map<std::string, Read> m_texts;
    std::vector<const Read*> m_at;
    std::unordered_map<std::string, long> m_byUuid;  // the first position of each
    size_t m_uuidsUpTo = 0;
    std::exception_ptr m_uuidFailure;
    std::map<std::string, Groups> m_byVendor;
};

// The metadata text of a volume group (type 2): the LVM form, with the
// vendor, the group's UUID, the UUID maps and the volume manager's own text,
// or the PARTITION form. Each operation builds one over a text and drops it.
class UNIXLVInfo {
public:
    // Reads the text; throws KxException when it is malformed.
    UNIXLVInfo(int64_t a_jobId, const std::string& a_text, std::vector<SMSnapInfo>& a_snaps,
               SMVolSnapInfo& a_volSnapInfo);

    // The text of the object; fills an empty vg_lastmap from vg_map first.
    std::string ToString();
    bool IsLVMGood() const { return is_lvm && valid; }
    // How many LVM texts objects have read in this process (for the
    // discovery benchmark's cost per volume).
    static uint64_t lvmTextsRead();
    bool IsBad() const { return !valid; }

    // For a volume not examined for logical volumes: the device is its own GUID.
    static SMMetaDataInfo constructNonLVMMetaData(int64_t a_jobId, const std::string& a_srcDevice,
                                                  const std::string& a_mountOptions, std::string& a_guid,
                                                  std::list<std::string>& a_devices);
    // The host-information hook for a device that is no logical volume.
    static bool constructHostInfo(int64_t a_jobId, const std::string& a_device, const std::string& a_mountOptions,
                                  SMMetaDataInfo& a_record);
    // The volume-group record of a volume's device (a new one, or the one an
    // earlier volume of the job made), the devices to snap appended, the
    // GUID to store; an NFS export or a plain device gives an empty record.
    // Throws KxException.
    static SMMetaDataInfo constructMetaData(int64_t a_jobId, const std::string& a_device,
                                            const std::string& a_mountOptions, std::string& a_guid,
                                            std::list<std::string>& a_devices, LVM::VG& a_vg,
                                            const std::vector<SMMetaDataInfo>& a_metaData,
                                            std::map<std::string, LVM::VG>& a_vgCache, bool a_blockLevel,
                                            LVCacheIndex* a_index = nullptr, DiscoveryRecords* a_records = nullptr);

    // The records of a partition text (one per line, empty lines skipped);
    // throws the reader's KxException at the first malformed line.
    static std::list<KxPartInfo> partInfoList(const std::string& a_text);
    // The partition record of a device and its disk; a device that is no
    // partition keeps the record as given and is its own base.
    static CRoError partInfoForDeviceName(int64_t a_jobId, const std::string& a_device, KxPartInfo& a_info,
                                          std::string& a_baseDevice);
    // The partition devices of the copied disk a_device that match the
    // records, in the disk's order. Throws KxException.
    static std::list<std::string> deviceNameForPartInfo(int64_t a_jobId, const std::string& a_device,
                                                        const std::list<KxPartInfo>& a_records, bool a_flag);
    // The same, telling also in a_matched, per record in order, the
    // partition it matched in the pass whose names it returns ("": none).
    static std::list<std::string> deviceNameForPartInfo(int64_t a_jobId, const std::string& a_device,
                                                        const std::list<KxPartInfo>& a_records, bool a_flag,
                                                        std::vector<std::string>& a_matched);

    // The device to mount for a volume: of the copy a_vg for the LVM form,
    // else of the snapshot device through the partition records. Throws
    // KxException (60613 for an object not read, 60604 for no match).
    std::string getMountDevice(const SMVolumeInfo& a_volume, const LVM::VG& a_vg);
    // The unmount's look-up: the volume's own mount device.
    std::string getMountDevice(const SMVolumeInfo& a_volume) const;
    // Indexes a_vg's logical volumes by old_uuid for getMountDevice, which
    // then answers for that group (unchanged meanwhile) without walking it.
    void indexLVs(const LVM::VG& a_vg);
    // Records the UUIDs of a recreated copy (in vg_map too when persistent).
    void update(const LVM::VG& a_vg, bool a_persistent);
    // Records the table of a failed recreation: vg_lastmap becomes it, and
    // when persistent the values of vg_map's keys it holds.
    void update(std::map<std::string, std::string> a_table, bool a_persistent);
    void UpdateOldUUID(EvDebug& a_log, std::map<std::string, std::string>::iterator& a_item,
                       std::map<std::string, std::string> a_table);
    // Labels a reused copy with its source UUIDs, through the reverse of
    // vg_lastmap (of two keys with one value, the later).
    void recallOldUUID(LVM::VG& a_vg);
    // Adds the UUID pairs of a reverted group to vg_revertmap.
    void setRevertMap(LVM::VG& a_vg);

    std::string vendor;
    std::string vg_uuid;
    std::string vg_meta;
    std::map<std::string, std::string> vg_map;
    std::map<std::string, std::string> vg_lastmap;
    std::map<std::string, std::string> vg_revertmap;
    int64_t job_id;
    bool is_lvm = false;
    bool is_partition = false;
    bool valid = false;
    std::string partition;
    std::vector<SMSnapInfo>& snaps;
    SMVolSnapInfo& vol_snap_info;

private:
    const LVM::LV* firstLV(const LVM::VG& a_vg, const std::string& a_guid, const std::string* a_last) const;

    const LVM::VG* m_indexed = nullptr;
    std::unordered_map<std::string, std::string> m_lvByOld;  // old_uuid -> first lv_map key
};

// True for a record that no record of the held list has with the same
// name, layout1 and layout2. The list must outlive the predicate.
class isMissingIn {
public:
    explicit isMissingIn(const std::list<KxPartInfo>& a_records) : m_records(a_records) {}
    bool operator()(const KxPartInfo& a_record) const;

private:
    const std::list<KxPartInfo>& m_records;
};

// "&", "<" and ">" as entities, and back; nothing else changes.
std::string convertToXML(const std::string& a_text);
std::string convertFromXML(const std::string& a_text);
