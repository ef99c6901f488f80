/*
 * Finds the device to mount for a volume and keeps the UUID maps that make this possible after a
 * volume group has been copied under new UUIDs. The maps run from source UUID to copy UUID: the
 * update methods fill them, recallOldUUID reads the last one backwards to label a reused copy, and
 * getMountDevice matches a volume's GUID against those labels. Volumes outside LVM are resolved
 * from the first snapshot's device, through partition or NFS information. Changes stay in the
 * object until ToString writes them out as text.
 */
#include <cstring>

#include "EvDebug.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "linux/KXSOUtilLinux.h"
#include "unix/UNIXHostData.h"
#include "unix/UNIXLVInfo.h"

namespace {

constexpr int kPartitionMetaData = 43;
constexpr int kVolumeReference = 1;

[[noreturn]] void fail(const char* a_function, const std::string& a_message, int a_line, int a_code)
{
    throw KxException(a_function, a_message, __FILE__, a_line, a_code);
}

// The record the log-device option names, when the volume's options carry
// one in the "UUID[<disk>:<record>]DIUU" form and it parses.
bool loggedPartition(const std::string& a_options, KxPartInfo& a_record)
{
    const std::string marker = KXSnapOSUtilUNIX::LOGDEVICE + "UUID[";
    const size_t at = a_options.find(marker);
    if (at == std::string::npos)
        return false;
    // For "d:r]DIUU,x" after the marker, the text is cut to "d:r" and then, past the first colon,
    // to "r". Without a colon the whole text is taken as the record.
    std::string text = a_options.substr(at + marker.size());
    const size_t end = text.find("]DIUU");
    if (end == std::string::npos)
        return false;
    text.erase(end);
    const size_t colon = text.find(':');
    if (colon != std::string::npos)
        text.erase(0, colon + 1);
    try {
        a_record = KxPartInfo::deserialize(text.c_str());
    } catch (const KxException&) {
        // A record that does not parse counts as no log device, so the caller keeps its full list.
        return false;
    }
    return true;
}

} // namespace

// The LVM form is answered from the group alone and needs no snapshot; the other forms start from
// the snapshot's device. Each form returns or throws before the next is tried.
std::string UNIXLVInfo::getMountDevice(const SMVolumeInfo& a_volume, const LVM::VG& a_vg)
{
    static const char* kFunction = "UNIXLVInfo::getMountDevice";
    EvDebug log;
    if (!valid)
        fail(kFunction, "volume device is not defined", __LINE__, 60613);

    if (is_lvm) {
        const std::string guid = a_volume.getSourceGUID();
        // No last-mount item leaves only the GUID to match: an LV whose
        // old_uuid happens to be any text at all is never taken for it.
        const std::string* last = nullptr;
        log.DebugLvl(kFunction, 2, job_id, "Looking for guid:%s: in old items of vg_lastmap", guid.c_str());
        const auto found = vg_lastmap.find(guid);
        // This walk only writes log lines, stopping at the item that matches; the result comes
        // from the find above.
        if (KxLogEnabled(2))
            for (const auto& item : vg_lastmap) {
                log.DebugLvl(kFunction, 2, job_id, "vg_lastmap[].old_uuid [%s] vg_lastmap[].uuid [%s]",
                             item.first.c_str(), item.second.c_str());
                if (item.first == guid)
                    break;
            }
        if (found != vg_lastmap.end())
            last = &found->second;
        log.DebugLvl(kFunction, 2, job_id, "Lookging for guid:%s: lastguid:%s:", guid.c_str(),
                     last ? last->c_str() : "none");
        if (const LVM::LV* lv = firstLV(a_vg, guid, last)) {
            log.DebugLvl(kFunction, 2, job_id, "Device is '%s'", lv->device.c_str());
            return lv->device;
        }
        fail(kFunction, "The new VG does not have LV with uuid set to [" + guid + "]", __LINE__, 60604);
    }

    // The other forms read the snapshot: an empty list has none to read.
    if (snaps.empty())
        fail(kFunction, "volume device is not defined", __LINE__, 60613);
    // Only the first snapshot of the list is looked at.
    const std::string dev = snaps.front().getSnapDevice();
    if (is_partition)
        return setPartitionInfo(dev, partition, true);
    // The recorded form passes this test too, because its "lunuuid:/a" holds ":/".
    // "{vektype:,type:nfs,lunuuid:/a,targethostname:srv}" becomes "srv:/a", while a plain "srv:/a"
    // is returned unchanged.
    if (NFSConvert::isNFSName(dev))
        return NFSConvert::getMountDeviceName(dev);

    std::string text;
    // With no partition metadata for this volume the parent of the snapshot device is mounted, or
    // the device itself when no parent can be found.
    if (!vol_snap_info.getMetaData(kVolumeReference, a_volume.getSMVolumeId(), kPartitionMetaData, text)) {
        CRoError error;
        SP<KxDevice> parent = KxDeviceTree::getParentDevice(dev.c_str(), &error);
        if (error.IsError() || !parent) {
            log.DebugLvl(kFunction, 2, job_id, "getParentDevice failed for device name '%s', will use device name as is",
                         dev.c_str());
            return dev;
        }
        log.DebugLvl(kFunction, 2, job_id, "will be using device '%s' instead of '%s'", parent->getName(),
                     dev.c_str());
        return parent->getName();
    }
    log.DebugLvl(kFunction, 2, job_id, "Calling to transform device '%s' to partitioned device using metadata '%s'",
                 dev.c_str(), text.c_str());
    std::list<KxPartInfo> records = partInfoList(text);
    KxPartInfo logged;
    // A journal on its own partition adds a record of its own. Taking it out lets the remaining
    // records lead to the one data partition; a single record is never removed.
    if (records.size() > 1 && loggedPartition(a_volume.getMountOptions(), logged)) {
        for (auto it = records.begin(); it != records.end(); ++it)
            if (std::strcmp(it->dev_name, logged.dev_name) == 0) {
                records.erase(it);
                // The erase invalidates the iterator, so the loop has to end here; just the first
                // record of that name goes.
                break;
            }
    }
    const std::list<std::string> devices = deviceNameForPartInfo(job_id, dev, records, false);
    // The caller can mount one device only, so several matches are refused as ambiguous with
    // 60604, and none at all with -1.
    if (devices.size() > 1)
        fail(kFunction, "Volume appeare to use move devices that expected. Can't find partition for this volume.",
             __LINE__, 60604);
    if (devices.empty())
        fail(kFunction, "The partition information invalid.", __LINE__, -1);
    log.DebugLvl(kFunction, 2, job_id, "Device transformed to '%s'", devices.front().c_str());
    return devices.front();
}

void UNIXLVInfo::indexLVs(const LVM::VG& a_vg)
{
    m_lvByOld.clear();
    // Emplace keeps the first entry, so of several LVs with one old_uuid the index holds the one a
    // walk would meet first.
    for (const auto& item : a_vg.lv_map)
        m_lvByOld.emplace(item.second.old_uuid, item.first);
    // Only the address is remembered. Changes to the group go unnoticed, so it must be indexed
    // again after its LVs or their old_uuid change.
    m_indexed = &a_vg;
}

// The first LV in key order whose old_uuid is the GUID or the last-mount
// UUID: through the index when the walk's log lines are not wanted.
const LVM::LV* UNIXLVInfo::firstLV(const LVM::VG& a_vg, const std::string& a_guid, const std::string* a_last) const
{
    static const char* kFunction = "UNIXLVInfo::getMountDevice";
    EvDebug log;
    // The index serves just the group it was built from. At log level 2 the walk runs instead,
    // since it writes a line for each LV it passes.
    if (m_indexed == &a_vg && !KxLogEnabled(2)) {
        const std::string* key = nullptr;
        const auto byGuid = m_lvByOld.find(a_guid);
        if (byGuid != m_lvByOld.end())
            key = &byGuid->second;
        if (a_last) {
            const auto byLast = m_lvByOld.find(*a_last);
            // The smaller key wins, which is what the walk would return: with the GUID under key
            // "b" and the last-mount UUID under "a", the walk meets "a" first.
            if (byLast != m_lvByOld.end() && (!key || byLast->second < *key))
                key = &byLast->second;
        }
        // The result points into the caller's group and is good only as long as that LV stays
        // there.
        return key ? &a_vg.lv_map.at(*key) : nullptr;
    }
    for (const auto& item : a_vg.lv_map) {
        const LVM::LV& lv = item.second;
        log.DebugLvl(kFunction, 2, job_id, "Current VG lv_map old_uuid [%s] uuid [%s]", lv.old_uuid.c_str(),
                     lv.uuid.c_str());
        if (lv.old_uuid == a_guid) {
            log.DebugLvl(kFunction, 2, job_id, "LV uuid [%s] is match with guid (%s)", lv.old_uuid.c_str(),
                         a_guid.c_str());
            return &lv;
        }
        if (a_last && lv.old_uuid == *a_last) {
            log.DebugLvl(kFunction, 2, job_id, "LV uuid [%s] is match with last uuid (%s) we have during mount",
                         lv.old_uuid.c_str(), a_last->c_str());
            return &lv;
        }
    }
    return nullptr;
}

std::string UNIXLVInfo::getMountDevice(const SMVolumeInfo& a_volume) const { return a_volume.getMountDevice(); }

// Pairs are merged into the maps: a copy of A that now has UUID B sets the entry A to B, and
// entries for parts not in this group stay. The group's old_uuid fields must already hold the
// source UUIDs, as they become the keys.
void UNIXLVInfo::update(const LVM::VG& a_vg, bool a_persistent)
{
    EvDebug log;
    if (a_persistent) {
        vendor = a_vg.vendor;
        vg_uuid = a_vg.old_uuid;
        vg_map[a_vg.old_uuid] = a_vg.uuid;
        for (const auto& pv : a_vg.pv_map)
            vg_map[pv.second.old_uuid] = pv.second.uuid;
        for (const auto& lv : a_vg.lv_map)
            vg_map[lv.second.old_uuid] = lv.second.uuid;
    }
    log.DebugLvl("update", 2, job_id, "vg.old_uuid:%s: vg.uuid:%s:", a_vg.old_uuid.c_str(), a_vg.uuid.c_str());
    vg_lastmap[a_vg.old_uuid] = a_vg.uuid;
    // The group's name shares the map with the UUIDs and is written out as an ordinary item under
    // this key.
    vg_lastmap["vgname"] = a_vg.name;
    for (const auto& pv : a_vg.pv_map)
        vg_lastmap[pv.second.old_uuid] = pv.second.uuid;
    for (const auto& lv : a_vg.lv_map)
        vg_lastmap[lv.second.old_uuid] = lv.second.uuid;
    // The object takes the LVM form whatever text it was built from, so ToString now writes the
    // maps.
    is_lvm = true;
    valid = true;
    is_partition = false;
}

// Unlike the update from a group, this replaces vg_lastmap as a whole. An empty table leaves it
// empty, and ToString then refills it from vg_map.
void UNIXLVInfo::update(std::map<std::string, std::string> a_table, bool a_persistent)
{
    EvDebug log;
    if (a_persistent)
        for (auto it = vg_map.begin(); it != vg_map.end(); ++it)
            UpdateOldUUID(log, it, a_table);
    // Moved only after the loop, which still reads the table.
    vg_lastmap = std::move(a_table);
}

// Changes the value behind the iterator and not the key, so the caller's loop goes on undisturbed.
// A key the table lacks keeps its value and is logged.
void UNIXLVInfo::UpdateOldUUID(EvDebug& a_log, std::map<std::string, std::string>::iterator& a_item,
                               std::map<std::string, std::string> a_table)
{
    const auto found = a_table.find(a_item->first);
    if (found == a_table.end()) {
        a_log.DebugLvl("update", -1, job_id, "   old_uuid:%s: uuid:%s: can't find replacement", a_item->first.c_str(),
                       a_item->second.c_str());
        return;
    }
    a_log.DebugLvl("update", 2, job_id, "   old_uuid:%s: uuid:%s: replaced with :%s:", a_item->first.c_str(),
                   a_item->second.c_str(), found->second.c_str());
    a_item->second = found->second;
}

void UNIXLVInfo::recallOldUUID(LVM::VG& a_vg)
{
    static const char* kFunction = "UNIXLVInfo::recallOldUUID";
    // Turns source-to-copy into copy-to-source: with A mapped to B, a part whose UUID is B gets A
    // as its old_uuid. If A and C both map to X, X leads to C.
    std::map<std::string, std::string> reverse;
    for (const auto& item : vg_lastmap)
        reverse[item.second] = item.first;  // a later key overwrites an earlier one
    // A UUID not found leaves old_uuid as it was and logs a line. The format must take exactly one
    // string, the UUID.
    auto recall = [&reverse](std::string& a_old, const std::string& a_uuid, const char* a_format) {
        const auto found = reverse.find(a_uuid);
        if (found != reverse.end())
            a_old = found->second;
        else
            KxLogWrite(0, kFunction, __LINE__, 0, a_format, a_uuid.c_str());
    };
    recall(a_vg.old_uuid, a_vg.uuid, "VG UUID %s not found in reverse map");
    for (auto& pv : a_vg.pv_map)
        recall(pv.second.old_uuid, pv.second.uuid, "PV UUID %s not found in reverse map");
    for (auto& lv : a_vg.lv_map)
        recall(lv.second.old_uuid, lv.second.uuid, "LV UUID %s not found in reverse map");
}

// Keyed like the other maps, from old_uuid to current UUID. A key from an earlier revert is
// overwritten and the rest stay, so the map gathers the pairs of successive reverts.
void UNIXLVInfo::setRevertMap(LVM::VG& a_vg)
{
    vg_revertmap[a_vg.old_uuid] = a_vg.uuid;
    for (const auto& pv : a_vg.pv_map)
        vg_revertmap[pv.second.old_uuid] = pv.second.uuid;
    for (const auto& lv : a_vg.lv_map)
        vg_revertmap[lv.second.old_uuid] = lv.second.uuid;
}
