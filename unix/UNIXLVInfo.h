#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "SMMetaDataInfo.h"

class SMSnapInfo;
class SMVolSnapInfo;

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
    bool IsBad() const { return !valid; }

    // For a volume not examined for logical volumes: the device is its own GUID.
    static SMMetaDataInfo constructNonLVMMetaData(int64_t a_jobId, const std::string& a_srcDevice,
                                                  const std::string& a_mountOptions, std::string& a_guid,
                                                  std::list<std::string>& a_devices);
    // The host-information hook for a device that is no logical volume.
    static bool constructHostInfo(int64_t a_jobId, const std::string& a_device, const std::string& a_mountOptions,
                                  SMMetaDataInfo& a_record);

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
};

// "&", "<" and ">" as entities, and back; nothing else changes.
std::string convertToXML(const std::string& a_text);
std::string convertFromXML(const std::string& a_text);
