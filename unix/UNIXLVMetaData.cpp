/*
 * Works out what stands behind a device path and returns the metadata record for it, together with
 * an identifier and a list of devices. UNIXLVInfo::constructMetaData drives the work: it settles
 * NFS names first, then looks for the device among the cached groups, then among the records
 * already in the list, and asks the system only when both fail. LVCacheIndex replaces the walk of
 * the cache with lookups by name, tidied path or device number. DiscoveryRecords remembers what
 * each record text yielded and how far the list was scanned, so calls that share it over one
 * growing list do not parse it again.
 */
#include <cerrno>
#include <cstring>
#include <memory>

#include "ComparePath.h"
#include "EvDebug.h"
#include "KxException.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "platform/devices/DeviceNodes.h"
#include "records/PasswordMask.h"
#include "unix/UNIXDiscovery.h"
#include "unix/UNIXHostData.h"
#include "unix/UNIXLVInfo.h"

namespace {

constexpr const char* kFunction = "UNIXLVInfo::constructMetaData";
// constructMetaData writes records of this type and DiscoveryRecords::at parses no other, so both
// sides have to agree on the value.
constexpr int kLvmMetaData = 2;
constexpr int kHostData = 10;
constexpr int kRefVolume = 1;
constexpr int kNotBlockLevelCapable = 60624;
// constructMetaData turns this code into -1 when it raises an error again.
constexpr int kLvmModuleCode = 60606;

// The path as ComparePath sees it: no empty or "." parts, no trailing "/".
std::string comparable(const std::string& a_path)
{
    // The text is rebuilt part by part: "/dev//vg/./lv/" gives "dev", "vg" and "lv" and becomes
    // "/dev/vg/lv". A ".." part stays as it is and links are not followed, since the file system
    // is not consulted.
    std::string out;
    out.reserve(a_path.size());
    if (!a_path.empty() && a_path[0] == '/')
        out += '/';
    size_t at = 0;
    bool first = true;
    // When at equals the size, the part is the empty one behind a trailing "/" and adds nothing;
    // after the last part at is size + 1 and the loop ends.
    while (at <= a_path.size()) {
        size_t end = a_path.find('/', at);
        if (end == std::string::npos)
            end = a_path.size();
        const size_t length = end - at;
        if (length != 0 && !(length == 1 && a_path[at] == '.')) {
            // A flag is used rather than a test for empty output, because an absolute path already
            // has its leading "/" in out and would get a second one.
            if (!first)
                out += '/';
            out.append(a_path, at, length);
            first = false;
        }
        at = end + 1;
    }
    return out;
}

// The device number of a node; 0 when it cannot be examined.
uint64_t numberOf(const std::string& a_path)
{
    // Since 0 also stands for an unknown device, a caller must rule it out before comparing, or
    // two nodes that cannot be examined would pass for the same device.
    DeviceNode node;
    return deviceNodes().status(a_path, node) == 0 ? node.rdev : 0;
}

std::string lvmText(const LVM::VG& a_vg)
{
    std::string text = "<metatype>LVM</metatype><vendor>" + a_vg.vendor + "</vendor><vguuid>" + a_vg.old_uuid +
                       "</vguuid><vgmap>";
    // Each identifier is mapped to itself, so "A" is written as "[A=A]"; the group comes first,
    // then its PVs, then its LVs.
    auto item = [&text](const std::string& a_uuid) { text += "[" + a_uuid + "=" + a_uuid + "]"; };
    item(a_vg.old_uuid);
    for (const auto& pv : a_vg.pv_map)
        item(pv.second.old_uuid);
    for (const auto& lv : a_vg.lv_map)
        item(lv.second.old_uuid);
    text += "</vgmap><vgmeta>" + convertToXML(a_vg.metadata) + "</vgmeta>\n";
    return text;
}

} // namespace

// Replaces whatever an earlier call stored under a_key. The old places are dropped first, so a
// group read again leaves none behind for LVs it no longer has. The nodes are examined here, which
// spares the queries from doing so.
void LVCacheIndex::add(const std::string& a_key, const LVM::VG& a_vg)
{
    Entries& entries = m_entries[a_key];
    forget(a_key, entries);
    entries.clear();
    entries.reserve(a_vg.lv_map.size());
    for (const auto& item : a_vg.lv_map) {
        const std::string& device = item.second.device;
        const uint64_t number = device.empty() ? 0 : numberOf(device);
        // The number is kept beside the name because forget needs the very keys used here. The
        // node may have another number by then, and examining it afresh would miss the old place.
        entries.emplace_back(device, number);
        // An LV without a device is entered under the empty name but not by path or number. forget
        // applies the same conditions, so the two must be changed together.
        m_byDevice[device].emplace_back(a_key, item.first);
        if (!device.empty())
            m_byPath[comparable(device)].emplace_back(a_key, item.first);
        if (number != 0)
            m_byNumber[number].emplace_back(a_key, item.first);
    }
}

void LVCacheIndex::forget(const std::string& a_key, const Entries& a_entries)
{
    auto drop = [&a_key](auto& a_map, const auto& a_at) {
        auto it = a_map.find(a_at);
        if (it == a_map.end())
            return;
        auto& places = it->second;
        // All places of the group under this key go at once. If two of its LVs share a device, the
        // second drop finds none of them left, which is harmless.
        places.erase(std::remove_if(places.begin(), places.end(), [&](const auto& p) { return p.first == a_key; }),
                     places.end());
        if (places.empty())
            a_map.erase(it);
    };
    for (const auto& [device, number] : a_entries) {
        drop(m_byDevice, device);
        if (!device.empty())
            drop(m_byPath, comparable(device));
        if (number != 0)
            drop(m_byNumber, number);
    }
}

// Adds to a_out instead of replacing it, so that a lookup by name and one by number merge into one
// result per group.
void LVCacheIndex::collect(const std::unordered_map<std::string, Places>& a_map, const std::string& a_key,
                           Matches& a_out)
{
    auto it = a_map.find(a_key);
    if (it != a_map.end())
        for (const auto& place : it->second)
            a_out[place.first].insert(place.second);
}

// Compares the name exactly as it was stored; constructMetaData uses this to choose the group.
LVCacheIndex::Matches LVCacheIndex::byDeviceOrNumber(const std::string& a_device, uint64_t a_rdev) const
{
    Matches out;
    collect(m_byDevice, a_device, out);
    if (a_rdev != 0) {
        auto it = m_byNumber.find(a_rdev);
        if (it != m_byNumber.end())
            for (const auto& place : it->second)
                out[place.first].insert(place.second);
    }
    return out;
}

// Compares tidied paths, so "/dev/vg//lv" finds an LV stored as "/dev/vg/lv", which
// byDeviceOrNumber would find only by number. constructMetaData uses this to choose the LVs within
// a group.
LVCacheIndex::Matches LVCacheIndex::byPathOrNumber(const std::string& a_device, uint64_t a_rdev) const
{
    Matches out;
    if (!a_device.empty())
        collect(m_byPath, comparable(a_device), out);
    if (a_rdev != 0) {
        auto it = m_byNumber.find(a_rdev);
        if (it != m_byNumber.end())
            for (const auto& place : it->second)
                out[place.first].insert(place.second);
    }
    return out;
}

// Parses each distinct text once and keeps the outcome under the text itself; a_jobId is not part
// of the key. m_at holds pointers to these entries, so none may be erased while m_at still refers
// to it.
const DiscoveryRecords::Read& DiscoveryRecords::read(int64_t a_jobId, const std::string& a_text)
{
    auto known = m_texts.find(a_text);
    if (known != m_texts.end())
        return known->second;
    Read read;
    try {
        std::vector<SMSnapInfo> snaps;
        SMVolSnapInfo job;
        UNIXLVInfo info(a_jobId, a_text, snaps, job);
        read.uuid = std::move(info.vg_uuid);
        read.meta = std::move(info.vg_meta);
    } catch (...) {
        // The failure is stored, not thrown, so that a scan can raise it when it reaches the
        // record, and the same text is not parsed again.
        read.failure = std::current_exception();
    }
    return m_texts.emplace(a_text, std::move(read)).first->second;
}

// Raises the stored failure on each call, so an unreadable text is not mistaken for one with an
// empty uuid.
const std::string& DiscoveryRecords::uuidOf(int64_t a_jobId, const std::string& a_text)
{
    const Read& text = read(a_jobId, a_text);
    if (text.failure)
        std::rethrow_exception(text.failure);
    return text.uuid;
}

// Fills m_at in list order, so its size tells how far the list has been read. a_position must be
// below a_list.size(). Null means the record is not of the LVM type; an unreadable record gives a
// Read with failure set, which the caller has to test.
const DiscoveryRecords::Read* DiscoveryRecords::at(int64_t a_jobId, const std::vector<SMMetaDataInfo>& a_list,
                                                   size_t a_position)
{
    while (m_at.size() <= a_position) {
        const SMMetaDataInfo& record = a_list[m_at.size()];
        m_at.push_back(record.getMetaDataType() == kLvmMetaData ? &read(a_jobId, record.getMetaData()) : nullptr);
    }
    return m_at[a_position];
}

// The size of m_at also covers the scans in m_byVendor, because firstHolding calls at before it
// moves upTo past a record. Only lengths are compared, so records already scanned must not be
// altered in place.
void DiscoveryRecords::restartIfShorter(const std::vector<SMMetaDataInfo>& a_list)
{
    // Positions hold only while the list grows; the texts read stay known.
    if (a_list.size() >= m_at.size() && a_list.size() >= m_uuidsUpTo && a_list.size() >= m_hostDataUpTo)
        return;
    m_hostData.clear();
    m_hostDataUpTo = 0;
    m_at.clear();
    m_byUuid.clear();
    m_uuidsUpTo = 0;
    m_uuidFailure = nullptr;
    // This destroys the groups that Holder::group points to, so a Holder must not be kept across a
    // restart.
    m_byVendor.clear();
}

// Scans only the records added since the last call, then answers from the map; -1 means no host
// data for the volume so far.
long DiscoveryRecords::hostDataOf(const std::vector<SMMetaDataInfo>& a_list, int a_volumeId)
{
    restartIfShorter(a_list);
    for (; m_hostDataUpTo < a_list.size(); ++m_hostDataUpTo) {
        const SMMetaDataInfo& record = a_list[m_hostDataUpTo];
        // emplace leaves an existing key alone: if records 3 and 7 both belong to one volume, the
        // answer stays 3.
        if (record.getRefType() == kRefVolume && record.getMetaDataType() == kHostData)
            m_hostData.emplace(record.getRefId(), static_cast<long>(m_hostDataUpTo));
    }
    auto found = m_hostData.find(a_volumeId);
    return found == m_hostData.end() ? -1 : found->second;
}

// Answers from m_byUuid where it can, else scans on from where the last call stopped and ends at
// the first record of the wanted group. After -1, a later call looks only at records added since.
long DiscoveryRecords::firstOfGroup(int64_t a_jobId, const std::vector<SMMetaDataInfo>& a_list,
                                    const std::string& a_uuid)
{
    restartIfShorter(a_list);
    auto known = m_byUuid.find(a_uuid);
    if (known != m_byUuid.end())
        return known->second;
    // Checked after the lookup, so groups met before the unreadable record are still found; only a
    // search that would have to pass it fails.
    if (m_uuidFailure)
        std::rethrow_exception(m_uuidFailure);
    while (m_uuidsUpTo < a_list.size()) {
        const size_t position = m_uuidsUpTo;
        const Read* record = at(a_jobId, a_list, position);
        if (record && record->failure) {
            m_uuidFailure = record->failure;
            std::rethrow_exception(m_uuidFailure);
        }
        ++m_uuidsUpTo;
        if (!record)
            continue;
        // Groups passed on the way are noted too, so later searches for them need no scan, and
        // emplace keeps the earliest position of each.
        m_byUuid.emplace(record->uuid, static_cast<long>(position));
        if (record->uuid == a_uuid)
            return static_cast<long>(position);
    }
    return -1;
}

// Call this in ascending record order, because emplace keeps the first place seen for a device
// number. Each Place points to a_group, which must therefore be the copy held in byPosition and
// not a temporary.
void DiscoveryRecords::number(Groups& a_groups, size_t a_position, const LVM::VG& a_group)
{
    for (const auto& lv : a_group.lv_map) {
        const uint64_t rdev = lv.second.device.empty() ? 0 : numberOf(lv.second.device);
        if (rdev != 0)
            a_groups.byNumber.emplace(rdev, Place{a_position, lv.first, &a_group});
    }
}

// Finds the earliest record whose group has an LV of this name or number, parsing further records
// only while the known ones give no match. Progress is kept per vendor, since the parsing is done
// by the given LVM object. Callers test position >= 0 before they use the group or key.
DiscoveryRecords::Holder DiscoveryRecords::firstHolding(int64_t a_jobId, const std::vector<SMMetaDataInfo>& a_list,
                                                        LVM& a_lvm, const std::string& a_device, uint64_t a_number)
{
    restartIfShorter(a_list);
    Groups& groups = m_byVendor[a_lvm.getVendor()];
    // Nodes are examined only once a caller brings a device number. Groups parsed before that are
    // numbered here, later ones as they are added.
    if (a_number != 0 && !groups.numbered) {
        groups.numbered = true;
        for (const auto& [position, group] : groups.byPosition)
            number(groups, position, group);
    }
    // Of the places on the device by name and by number, the earlier record
    // and within it the earlier LV, as a walk in order meets them.
    auto first = [&]() {
        // If the name is found in record 4 and the number in record 2, the place in record 2 is
        // returned.
        const Place* best = nullptr;
        auto byName = groups.byDevice.find(a_device);
        if (byName != groups.byDevice.end())
            best = &byName->second;
        if (a_number != 0) {
            auto byNumber = groups.byNumber.find(a_number);
            if (byNumber != groups.byNumber.end() && (!best || byNumber->second < *best))
                best = &byNumber->second;
        }
        Holder holder;
        if (best) {
            holder.position = static_cast<long>(best->position);
            holder.group = best->group;
            holder.lvKey = best->lvKey;
        }
        return holder;
    };
    // Known places are tried before the stored failure, so a device already met is still answered
    // after a later record proved unreadable.
    Holder holder = first();
    if (holder.position >= 0)
        return holder;
    if (groups.failure)
        std::rethrow_exception(groups.failure);
    while (groups.upTo < a_list.size()) {
        const size_t position = groups.upTo;
        const Read* record = at(a_jobId, a_list, position);
        if (record && record->failure) {
            groups.failure = record->failure;
            std::rethrow_exception(groups.failure);
        }
        if (!record) {
            ++groups.upTo;
            continue;
        }
        LVM::VG group;
        try {
            group = a_lvm.getVGFromMetadata(record->meta);
        } catch (...) {
            // upTo stays on this record, so a later search for this vendor that gets this far
            // raises the same failure without parsing again.
            groups.failure = std::current_exception();
            throw;
        }
        // Moved on before the test for an empty uuid, so a record that yields no group is not
        // parsed a second time.
        ++groups.upTo;
        if (group.uuid.empty())
            continue;
        groups.byPosition.emplace_back(position, std::move(group));
        // Places must refer to the stored copy, because group has been moved from. They also need
        // byPosition to keep its elements at fixed addresses while it grows.
        const LVM::VG& kept = groups.byPosition.back().second;
        for (const auto& lv : kept.lv_map)
            groups.byDevice.emplace(lv.second.device, Place{position, lv.first, &kept});
        if (groups.numbered)
            number(groups, position, kept);
        holder = first();
        if (holder.position >= 0)
            return holder;
    }
    return holder;
}

// Sets a_guid and, for LVM, a_vg, and appends to a_devices without clearing it, so an error
// part-way can leave entries there. Failures are raised as KxException.
SMMetaDataInfo UNIXLVInfo::constructMetaData(int64_t a_jobId, const std::string& a_device,
                                             const std::string& a_mountOptions, std::string& a_guid,
                                             std::list<std::string>& a_devices, LVM::VG& a_vg,
                                             const std::vector<SMMetaDataInfo>& a_metaData,
                                             std::map<std::string, LVM::VG>& a_vgCache, bool a_blockLevel,
                                             LVCacheIndex* a_index, DiscoveryRecords* a_records)
{
    auto log = [a_jobId](int a_level, int a_line, const char* a_format, auto... a_args) {
        KxLogWrite(a_level, kFunction, a_line, a_jobId, a_format, a_args...);
    };
    SMMetaDataInfo result;
    a_guid.clear();

    // "host:/export" counts as NFS, while "/mnt/a:/b" starts with "/" and is handled as a local
    // path.
    if (a_device.compare(0, 1, "/") != 0 && a_device.find(":/") != std::string::npos) {
        log(2, __LINE__, "%s", "NFS mount");
        const std::string name = NFSConvert::getDeviceName(a_device);
        // The device-name text cannot carry every export path; such a source
        // is refused rather than recorded under another export's name.
        if (name.empty())
            throw KxException(kFunction,
                              "NFS export '" + a_device + "' cannot be recorded: its path holds ',' or '}'",
                              __FILE__, __LINE__, 60612);
        a_guid = a_device;
        a_devices.push_back(name);
        return result;
    }

    std::unique_ptr<LVM> lvm;
    try {
        std::string working = a_device;
        if (a_blockLevel && a_mountOptions.compare(0, 4, "zfs:") != 0) {
            CRoError error = ValidateAndProcessVRBDDevice(a_device, working);
            if (error.IsError()) {
                log(1, __LINE__, "%s", error.AsString().c_str());
                throw KxException(kFunction,
                                  "Device (" + a_device +
                                      ") not capable of block level backup, please check logs for details",
                                  __FILE__, __LINE__, kNotBlockLevelCapable);
            }
        }
        if (working != a_device)
            log(2, __LINE__, "Using Device name [%s], perhaps [%s] is VRBD", working.c_str(), a_device.c_str());

        // Stays 0 if the node does not exist, and the device is then compared by name alone.
        uint64_t number = 0;
        DeviceNode node;
        if (int e = deviceNodes().status(working, node)) {
            if (e != ENOENT)
                throw KxException(kFunction,
                                  "Failed to stat mount path [" + a_device + "]. Error " + std::to_string(e) + ":" +
                                      std::strerror(e),
                                  __FILE__, __LINE__, -1);
            log(2, __LINE__, "Unable stat device name '%s'. Will use name to find LV", a_device.c_str());
        } else {
            number = node.rdev;
        }

        lvm.reset(LVM::getByLVDevice(working));
        bool found = false;
        bool cached = false;
        std::string matchedKey;
        // Without a shared reader, what is parsed lasts for this call only.
        DiscoveryRecords ownRecords;
        DiscoveryRecords& records = a_records ? *a_records : ownRecords;
        // Takes a group from the cache and copies the first record that describes it, so that
        // devices of one group share the same record.
        auto reuse = [&](const LVM::VG& a_group, const std::string& a_lvKey) {
            found = true;
            const long record = records.firstOfGroup(a_jobId, a_metaData, a_group.uuid);
            if (record >= 0)
                result = a_metaData[static_cast<size_t>(record)];
            a_vg = a_group;
            matchedKey = a_lvKey;
            log(2, __LINE__, "Metadata of VG %s is already populated. Reusing the same", a_group.name.c_str());
        };
        if (lvm) {
            if (a_index) {
                for (const auto& [groupKey, lvKeys] : a_index->byDeviceOrNumber(working, number)) {
                    auto group = a_vgCache.find(groupKey);
                    if (group != a_vgCache.end() && !lvKeys.empty())
                        reuse(group->second, *lvKeys.begin());
                }
            } else {
                for (const auto& item : a_vgCache) {
                    for (const auto& lv : item.second.lv_map) {
                        if (lv.second.device == working || (number != 0 && numberOf(lv.second.device) == number)) {
                            reuse(item.second, lv.first);
                            // This leaves the current group only; if a later group also holds the
                            // device, its match replaces this one.
                            break;
                        }
                    }
                }
            }
            // Groups from the cache can be looked up in the index. One found through firstHolding
            // is not added to either, so its LVs are walked below.
            cached = found;
            if (!found) {
                const DiscoveryRecords::Holder holder =
                    records.firstHolding(a_jobId, a_metaData, *lvm, working, number);
                if (holder.position >= 0) {
                    found = true;
                    result = a_metaData[static_cast<size_t>(holder.position)];
                    a_vg = *holder.group;
                    matchedKey = holder.lvKey;
                    log(2, __LINE__, "Metadata of VG %s is already populated. Reusing the same",
                        a_vg.name.c_str());
                }
            }
        }

        if (!found) {
            log(2, __LINE__, "For device [%s] lvm is set to 0x%lX", a_device.c_str(),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(lvm.get())));
            if (lvm)
                a_vg = lvm->getVG(working);
            // No LVM object or an empty uuid both mean the device belongs to no group, and the
            // host information decides the result.
            if (!lvm || a_vg.uuid.empty()) {
                log(2, __LINE__, "%s", "Not LVM");
                if (!constructHostInfo(a_jobId, working, a_mountOptions, result))
                    throw KxException(kFunction, "Failed to obtain host information for mount path [" + a_device + "].",
                                      __FILE__, __LINE__, -1);
                // A host mount is described by its record alone, so a_guid stays empty and no
                // device is added; otherwise the device stands for itself.
                if (result.getMetaDataType() != 0) {
                    log(2, __LINE__, "Found host mount for device '%s'", a_device.c_str());
                } else {
                    a_devices.push_back(working);
                    a_guid = working;
                }
                return result;
            }
            log(2, __LINE__, "%s", "LVM found");
            // Cache and index use the same key, the uuid, which the lookup of matches further down
            // relies on.
            a_vgCache[a_vg.uuid] = a_vg;
            if (a_index)
                a_index->add(a_vg.uuid, a_vg);
            cached = true;
            result.setMetaDataId(0);
            result.setMetaDataType(kLvmMetaData);
            result.setMetaData(lvmText(a_vg));
            result.setRefId(0);
            result.setRefType(0);
        }

        // The guard saves building the masked copy when the level is off, as arguments are
        // evaluated before the log call can discard them.
        if (KxLogEnabled(2))
            log(2, __LINE__, "LVM meta data begin\n%s\nLVM meta data end\n",
                kxMaskPasswordValues(result.getMetaData()).c_str());
        const unsigned long long jobId = static_cast<unsigned long long>(a_jobId);
        DoArrayInitiatorIdValidationForMirror(jobId, a_vg);

        // Accepts one LV: a_guid becomes its old_uuid, and the devices of its good PVs are
        // appended. A status other than 1 ends the whole call. If several LVs are taken, the last
        // one sets a_guid.
        auto take = [&](const LVM::LV& a_lv) {
            a_guid = a_lv.old_uuid;
            if (a_lv.status != 1) {
                char message[512];
                std::snprintf(message, sizeof(message),
                              "The LV for [%s] can't be snapped at this time. LV status is %d", a_device.c_str(),
                              a_lv.status);
                throw KxException(kFunction, message, __FILE__, __LINE__, -1);
            }
            log(2, __LINE__, "%s", "    iterate vg.pv_list...");
            for (const std::string& key : a_lv.pv_list) {
                auto pv = a_vg.pv_map.find(key);
                // An LV naming a PV its group lacks means the group was read
                // half-way; snapping it would miss a device.
                if (pv == a_vg.pv_map.end())
                    throw KxException(kFunction,
                                      "Volume group [" + a_vg.name + "] is inconsistent: LV [" + a_lv.old_uuid +
                                          "] names PV [" + key + "] that the group does not hold",
                                      __FILE__, __LINE__, -1);
                if (pv->second.pv_state == LVM::PV_GOOD) {
                    log(2, __LINE__, "    adding vg.pv_map[].device '%s'", pv->second.device.c_str());
                    a_devices.push_back(pv->second.device);
                } else {
                    log(2, __LINE__, " pv_state is not PV_GOOD. Ignoring vg.pv_map[].device '%s'",
                        pv->second.device.c_str());
                }
            }
        };
        // In a reused group the walk starts at the LV that matched: with keys a, b, c and a match
        // on b, only b and c are visited.
        auto start = found ? a_vg.lv_map.find(matchedKey) : a_vg.lv_map.begin();
        if (cached && a_index) {
            // The group is indexed: only the LVs on this device are visited.
            const auto matches = a_index->byPathOrNumber(working, number);
            auto group = matches.find(a_vg.uuid);
            if (group != matches.end()) {
                for (const std::string& key : group->second) {
                    if (start != a_vg.lv_map.end() && key < start->first)
                        continue;
                    auto lv = a_vg.lv_map.find(key);
                    if (lv == a_vg.lv_map.end())
                        continue;
                    log(2, __LINE__, "    vg.lv_map[].second.device '%s' '%s'", lv->second.device.c_str(),
                        a_device.c_str());
                    take(lv->second);
                }
            }
        } else {
            for (auto lv = start; lv != a_vg.lv_map.end(); ++lv) {
                log(2, __LINE__, "    vg.lv_map[].second.device '%s' '%s'", lv->second.device.c_str(),
                    a_device.c_str());
                bool match = false;
                // With a known number, an LV whose node cannot be examined is skipped outright and
                // not compared by path.
                if (number != 0) {
                    DeviceNode lvNode;
                    if (int e = deviceNodes().status(lv->second.device, lvNode)) {
                        log(-1, __LINE__, "Failed to stat mount path [%s]. Error %d:%s", lv->second.device.c_str(), e,
                            std::strerror(e));
                        continue;
                    }
                    match = lvNode.rdev == number;
                }
                // Paths are compared if the numbers differ or the device has none.
                if (!match && ComparePath::Check(working.c_str(), lv->second.device.c_str()) != ComparePath::kSame)
                    continue;
                take(lv->second);
            }
        }
    } catch (const KxException& e) {
        KxLogWrite(-1, kFunction, __LINE__, a_jobId, "LVM module failed with error [%s] in [%s:%d]",
                   e.getMessage().c_str(), e.getFile().c_str(), e.getLine());
        lvm.reset();
        // The code survives the second throw, so 60624 still reaches the caller, while 60606
        // becomes -1. Exceptions of other types are not caught here.
        throw KxException(kFunction, e.getMessage(), __FILE__, __LINE__,
                          e.getErrno() == kLvmModuleCode ? -1 : e.getErrno());
    }
    return result;
}
