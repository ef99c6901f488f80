/*
 * Completes a revert after the array's part has ended, whether or not that succeeded. finishRevert
 * runs four steps of one RevertFinish: collect gathers engine devices, saved mounts and groups;
 * sortAndSettle orders the mounts and notes the prepared groups; groups recreates or cancels the
 * prepared volume groups; remountAll updates metadata and mounts or rebinds. Each step reads what
 * earlier ones stored, so the order is fixed. A KxException ends the run, while fail() records a
 * warning for one file system and lets the walk go on.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "CRoUTFOSAPI.h"
#include "ComparePath.h"
#include "EvDebug.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxException.h"
#include "KxProcess.h"
#include "LVM.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "linux/KXSOUtilLinux.h"
#include "linux/KXSOUtilUnix.h"
#include "linux/LinuxDevices.h"
#include "records/PasswordMask.h"
#include "unix/KXSnapUNIXUtil.h"
#include "unix/RevertMetaData.h"
#include "unix/UNIXHostData.h"
#include "unix/UNIXLVInfo.h"
#include "unix/VRHSMMntTab.h"

namespace {

constexpr const char* kFunction = "virtual bool KXSnapOSUtilUNIX::finishRevert(SMVolSnapInfo&)";
constexpr const char* kSource = "KXSnapOSUtilUNIX";
constexpr int kSourceDeviceReset = 0x4;
// Changes the wording of one log line in alreadyMounted and nothing else.
constexpr int kPersistent = 0x1;
constexpr int kRawVolume = 0x1;
constexpr int kGroupingMetaData = 2;
constexpr int kPartitionMetaData = 43;
constexpr int kRemountFailed = 60209;
constexpr int kRecreateFailed = 60664;
constexpr int kCancelFailed = 60665;
// Together these three spell a log option as processMountOptions writes it, "log=UUID[id]DIUU",
// which remount turns back into a device name.
const std::string kLogOption = "log=";
const std::string kLogIdOpen = "UUID[";
const std::string kLogIdClose = "]DIUU";
const std::string kMapperPrefix = "/dev/mapper/";

// Ends the whole call: finishRevert catches the exception, takes a_code as the result and puts the
// message in place of the warnings gathered so far. For trouble with one file system use fail()
// instead.
[[noreturn]] void refuse(const std::string& a_message, int a_code, int a_line)
{
    throw KxException(kFunction, a_message, kSource, a_line, a_code);
}

// The group's name for a message; a group read from the revert metadata
// carries none, so its recorded UUID stands in.
std::string nameOf(const VGRevert& a_record)
{
    return a_record.vg.name.empty() ? a_record.vg.old_uuid : a_record.vg.name;
}

// A device's one spelling, for counting and listing it once: ComparePath's
// key ("/" or "." for the root, then "/" and each part) read back as a path,
// so "/dev//sdm" and "/dev/sdm/" are "/dev/sdm".
std::string normal(const std::string& a_device)
{
    const std::string key = ComparePath::Key(a_device);
    // An absolute path has a key such as "//dev/sdm", so one slash is dropped. The bare root "/"
    // and relative keys, which begin with ".", stay as they are.
    return key.compare(0, 2, "//") == 0 ? key.substr(1) : key;
}

std::string joined(const std::list<std::string>& a_items)
{
    std::string out;
    for (const std::string& item : a_items)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

// The working state of one finishRevert call.
class RevertFinish {
public:
    // Keeps references to the job, the log and the utility object, so all three must outlive it;
    // finishRevert holds it in a block of its own.
    RevertFinish(SMVolSnapInfo& a_job, EvDebug& a_log, long a_jobId, KXSnapOSUtilUNIX& a_util, bool a_arrayDone)
        : m_job(a_job), m_log(a_log), m_jobId(a_jobId), m_util(a_util), m_arrayDone(a_arrayDone)
    {
    }

    // These four are called once each, in this order. None can be moved up: groups() needs the
    // mounts and the prepared set, and remountAll() needs the groups as they are after the revert.
    void collect();
    void sortAndSettle();
    void groups();
    void remountAll();

    // Stays 0 or becomes kRemountFailed. Failures that throw carry their own code and bypass this
    // field.
    int result = 0;

private:
    struct EngineDevices {
        std::set<std::string> devices;  // source device, ":" and the type-43 text when there is one
        long changed = 0;               // snapshots with SOURCEDEVICERESET
        std::vector<int> missing;       // snapshot ids of maps whose snapshot record is missing
    };
    // What a group's device list found for its saved PVs (devices spelled
    // as normal() spells them).
    struct Cover {
        std::set<std::string> covered;  // saved PVs a device was found for
        size_t standIns = 0;            // engine devices naming no saved PV nor a disk or partition of the texts
        std::vector<int> missing;       // the engine devices' missing snapshots
    };

    void validateGroupMetaData();
    void volumeDevices(const SMVolumeInfo& a_volume);
    std::string partitionText(int a_snapId) const;
    void group(VGRevert& a_record);
    std::list<std::string> deviceList(const VGRevert& a_record, Cover& a_cover);
    void revert(VGRevert& a_record, const std::list<std::string>& a_devices);
    void fail(const std::string& a_line);
    void updateMetaData(const MountInfo& a_mount);
    bool mountDevice(const MountInfo& a_mount, std::string& a_device);
    const LVM::VG& groupOf(const MountInfo& a_mount) const;
    void rebind(const MountInfo& a_mount, const std::string& a_device);
    void remount(const MountInfo& a_mount, std::string a_device);
    bool alreadyMounted(const MountInfo& a_mount, const std::string& a_device, dev_t a_number);
    void addTableEntry(const std::string& a_device, const std::string& a_dir);

    // The mount table, read once for the walk and grown by its own mounts,
    // indexed by device number and by device path: each look-up finds the
    // first entry in table order, as a walk of the table would.
    struct TableEntry {
        std::string device, dir;
        bool statted = false;  // the device could be statted
        dev_t number = 0;
    };
    struct FirstOf {
        size_t any = SIZE_MAX;      // first entry of that device path
        size_t statted = SIZE_MAX;  // first such entry whose device could be statted
    };
    // Set at the first look-up, which comes after the groups were handled, so the table shows the
    // mounts as they are then.
    bool m_tableRead = false;
    std::vector<TableEntry> m_table;
    std::unordered_map<std::string, FirstOf> m_byPath;
    std::map<dev_t, size_t> m_byNumber;

    SMVolSnapInfo& m_job;
    EvDebug& m_log;
    long m_jobId;
    KXSnapOSUtilUNIX& m_util;
    // True when the job came in without an error. It decides between recreating the prepared
    // groups and cancelling their preparation.
    bool m_arrayDone;
    std::map<int, std::string> m_deviceMap;  // volume id -> its snapshot's source device
    std::map<long, EngineDevices> m_engine;  // by metadata id
    std::string m_revertText;
    std::string m_preparedText;
    // UUIDs of the groups that were prepared for this revert. Other groups are neither recreated
    // nor cancelled, and their metadata is not rewritten.
    std::set<std::string> m_prepared;
    // Sorted with short paths first by sortAndSettle; remountAll mounts in that order.
    std::list<MountInfo> m_mounts;
    // Keyed by the UUID that MountInfo carries in vg_uuid. After groups() the vg inside each
    // record may be a fresh one, while the key stays the saved one.
    RevertVGMap m_vgs;
};

// Builds a UNIXLVInfo from each grouping record and drops it. The point is that an exception from
// a bad record ends the call here, before any device or group is touched.
void RevertFinish::validateGroupMetaData()
{
    std::vector<SMSnapInfo> none;
    for (auto meta = m_job.metaDataListBegin(); meta != m_job.metaDataListEnd(); ++meta)
        if (meta->getMetaDataType() == kGroupingMetaData)
            UNIXLVInfo(m_jobId, meta->getMetaData(), none, m_job);
}

// Looks up the type-43 record that refers to the snapshot (reference type 2). A negative position
// means there is none and gives an empty text, which later marks the device as one without
// partition data.
std::string RevertFinish::partitionText(int a_snapId) const
{
    const long position = m_job.findMetaDataPosition(2, a_snapId, kPartitionMetaData, 0);
    if (position < 0)
        return std::string();
    return (m_job.metaDataListBegin() + position)->getMetaData();
}

// Sorts one volume by its first map entry. Without a metadata id it is a plain volume, and its
// snapshot's source device goes to m_deviceMap. With one it belongs to a group, and the devices of
// the whole group are gathered once in m_engine.
void RevertFinish::volumeDevices(const SMVolumeInfo& a_volume)
{
    const int volumeId = a_volume.getSMVolumeId();
    const SMVolSnapMapInfo* first = nullptr;
    for (auto map = m_job.volSnapMapListBegin(); map != m_job.volSnapMapListEnd(); ++map)
        if (map->getSMVolumeId() == volumeId) {
            first = &*map;
            break;
        }
    // A volume without a map entry also yields 0, so it enters the plain branch and is refused
    // there.
    const long metaDataId = first ? first->getMetaDataId() : 0;
    m_log.DebugLvl(kFunction, 2, m_jobId, "vgmid=%d", static_cast<int>(metaDataId));
    const SMVolSnapInfo& job = m_job;
    if (metaDataId <= 0) {
        if (!first)
            refuse("Can't find map for volume id " + std::to_string(volumeId), 60651, __LINE__);
        // For a plain volume the snapshot record is the source of its device name, so a missing
        // one stops the revert.
        const SMSnapInfo* snap = job.findSnap(first->getSMSnapId());
        if (!snap)
            refuse("Can't find snap record with ID=" + std::to_string(first->getSMSnapId()) +
                       " associated with volumeID=" + std::to_string(volumeId) + "). Failing revert.",
                   60651, __LINE__);
        if (snap->getSnapFlags() & kSourceDeviceReset)
            m_log.DebugLvl(kFunction, 2, m_jobId, "The source device for snap %d is changed to '%s'.",
                           snap->getSMSnapId(), snap->getSnapSourceDevice().c_str());
        else
            m_log.DebugLvl(kFunction, 2, m_jobId, "The source device for snap %d does not changed.",
                           snap->getSMSnapId());
        m_deviceMap[volumeId] = snap->getSnapSourceDevice();
        return;
    }
    // Every volume of a group sees the same maps: one walk per group.
    if (m_engine.count(metaDataId))
        return;
    EngineDevices& engine = m_engine[metaDataId];
    for (auto map = m_job.volSnapMapListBegin(); map != m_job.volSnapMapListEnd(); ++map) {
        if (map->getMetaDataId() != metaDataId)
            continue;
        m_log.DebugLvl(kFunction, 2, m_jobId, "mapIt->getMetaDataId=%d", map->getMetaDataId());
        const SMSnapInfo* snap = job.findSnap(map->getSMSnapId());
        if (!snap) {
            // Noted instead of refused, because it matters only if the group is to be recreated;
            // group() decides that later.
            engine.missing.push_back(map->getSMSnapId());
            continue;
        }
        const bool reset = (snap->getSnapFlags() & kSourceDeviceReset) != 0;
        m_log.DebugLvl(kFunction, 2, m_jobId, "The source device for snap %d is '%s'. The SOURCEDEVICERESET is %s",
                       snap->getSMSnapId(), snap->getSnapSourceDevice().c_str(), reset ? "true" : "false");
        const std::string partition = partitionText(snap->getSMSnapId());
        // The entry is "device", or "device:text" when there is partition data; deviceList splits
        // it at the first colon. The set drops equal entries.
        engine.devices.insert(snap->getSnapSourceDevice() + (partition.empty() ? "" : ":" + partition));
        // deviceList tests this for zero: one renamed device is enough to make it use the engine's
        // devices instead of the saved list.
        if (reset)
            ++engine.changed;
    }
    m_log.DebugLvl(kFunction, 2, m_jobId, "vgSourceDeviceList.count=%d vgDevicesChanged[%d]=%ld",
                   static_cast<int>(m_engine.size()), static_cast<int>(metaDataId), engine.changed);
    if (!KxLogEnabled(2))
        return;
    for (const auto& entry : m_engine) {
        m_log.DebugLvl(kFunction, 2, m_jobId, "VG: [%ld]", entry.first);
        for (const std::string& device : entry.second.devices)
            m_log.DebugLvl(kFunction, 2, m_jobId, "    [%s]", device.c_str());
    }
}

void RevertFinish::collect()
{
    m_log.DebugLvl(kFunction, 3, m_jobId, "step");
    // Runs first so that bad group metadata is found before anything else is collected.
    validateGroupMetaData();
    for (auto volume = m_job.volumeListBegin(); volume != m_job.volumeListEnd(); ++volume)
        volumeDevices(*volume);
    // Fills two texts: one holds the mounts and groups that are parsed on the next line, the other
    // the list of prepared groups that sortAndSettle splits.
    collectRevertMetaData(m_job, m_revertText, m_preparedText, m_jobId);
    readRevertMetaData(m_revertText, m_mounts, m_vgs, m_jobId);
}

void RevertFinish::sortAndSettle()
{
    // A parent folder has a shorter path than what lies below it, so "/data" is mounted before
    // "/data/logs". In the other order the parent would cover the child's mount.
    m_mounts.sort(CmpPathByLength(CmpPathByLength::SORT_SHORTEST_FIRST));
    m_util.waitForSettle(5);
    DebugWaitFor("finishRevert_vg_call", 0);
    m_log.DebugLvl(kFunction, 3, m_jobId, "step");
    for (const std::string& uuid : splitPreparedVGList(m_preparedText)) {
        m_log.DebugLvl(kFunction, 2, m_jobId, "VG '%s' was previously prepared for revert", uuid.c_str());
        m_prepared.insert(uuid);
    }
}

// The devices handed to the volume manager, and in a_cover what they stand
// for: a saved PV is covered by an engine device without partition text that
// names it, or by a partition record of its name that matched a partition of
// the copy in the very listing whose names go into the list (a line is
// collected by its PV's text as a prefix, so only the record's own name tells
// which PV it is); an engine device naming no saved PV stands for one PV.
// Each device counts, and is listed, once whatever its spelling.
std::list<std::string> RevertFinish::deviceList(const VGRevert& a_record, Cover& a_cover)
{
    std::list<std::string> devices;
    std::set<std::string> pvs;  // the saved PVs, spelled alike
    for (const std::string& pv : a_record.PV_list)
        pvs.insert(normal(pv));
    // A group that no volume map refers to has no entry here, which counts as no renamed device.
    auto engine = m_engine.find(a_record.metadata_id);
    const long changed = engine == m_engine.end() ? 0 : engine->second.changed;
    m_log.DebugLvl(kFunction, 2, m_jobId, "vgDevicesChanged[%ld]=%ld", static_cast<long>(a_record.metadata_id),
                   changed);
    // No device was renamed, so the PV names saved before the revert still hold and each saved PV
    // counts as covered. With an empty saved list the engine's devices are used even when none was
    // renamed.
    if (changed == 0 && !a_record.PV_list.empty()) {
        m_log.DebugLvl(kFunction, 0, m_jobId, "Using previously saved list of devices.");
        devices.assign(a_record.PV_list.begin(), a_record.PV_list.end());
        a_cover.covered = pvs;
    } else {
        m_log.DebugLvl(kFunction, 0, m_jobId, "Using devices set by engine.");
        if (engine != m_engine.end()) {
            // Copied in this branch only; with the saved list in use, group() sees no missing
            // snapshots and does not refuse because of them.
            a_cover.missing = engine->second.missing;
            std::set<std::string> renamed;  // engine devices naming no saved PV
            std::set<std::string> used;     // disks with partition text and the partitions found on them
            std::set<std::string> credited;  // devices that covered a PV, each one PV only
            for (const std::string& entry : engine->second.devices) {
                // No colon means a whole device without partition data. It either names a saved PV
                // and covers it, or is kept in renamed as a possible copy of some other PV.
                const std::string::size_type colon = entry.find(':');
                if (colon == std::string::npos) {
                    const std::string name = normal(entry);
                    devices.push_back(name);
                    // One naming no saved PV is a source device the engine renamed.
                    if (!pvs.count(name))
                        renamed.insert(name);
                    else if (credited.insert(name).second)
                        a_cover.covered.insert(name);
                    continue;
                }
                const std::string device = entry.substr(0, colon);
                used.insert(normal(device));
                const std::string text = entry.substr(colon + 1);
                m_log.DebugLvl(kFunction, 5, m_jobId, "[%s]", text.c_str());
                std::string lines;
                std::istringstream in(text);
                for (std::string line; std::getline(in, line);) {
                    if (line.empty())
                        continue;
                    // The record's name, spelled as the PVs are.
                    const std::string name = normal(line.substr(0, line.find_first_of(" \t")));
                    // The line is taken when its name begins with the PV's name. With PVs
                    // "/dev/sdb1" and "/dev/sdb10", the line of "/dev/sdb10" fits both and goes in
                    // twice; the credited set and the final pass over the list keep that from
                    // counting or listing a device twice.
                    for (const std::string& pv : pvs) {
                        m_log.DebugLvl(kFunction, 5, m_jobId, "[%s] [%s]", line.c_str(), pv.c_str());
                        if (name.compare(0, pv.size(), pv) == 0)
                            lines += line + "\n";
                    }
                }
                m_log.DebugLvl(kFunction, 5, m_jobId, "[%s]", lines.c_str());
                try {
                    const std::list<KxPartInfo> records = UNIXLVInfo::partInfoList(lines);
                    std::vector<std::string> matched;
                    // matched runs parallel to records, with an empty text where a record found no
                    // partition. The loop below steps through both together and depends on that.
                    std::list<std::string> names =
                        UNIXLVInfo::deviceNameForPartInfo(m_jobId, device, records, true, matched);
                    for (std::string& name : names)
                        name = normal(name);
                    // Partitions go to the front of the list, ahead of the plain devices.
                    devices.insert(devices.begin(), names.begin(), names.end());
                    used.insert(names.begin(), names.end());
                    auto found = matched.begin();
                    for (const KxPartInfo& info : records) {
                        const std::string& partition = *found++;
                        const std::string name =
                            normal(std::string(info.dev_name, strnlen(info.dev_name, sizeof(info.dev_name))));
                        // A partition of the copy is the copy of one PV only, even
                        // where the engine also named it for a PV of that name.
                        if (!partition.empty() && pvs.count(name) && credited.insert(normal(partition)).second)
                            a_cover.covered.insert(name);
                    }
                } catch (const KxException& error) {
                    // The walk goes on with the other devices. The PVs of this one stay uncovered,
                    // so group() may still refuse the revert; if it does not, the result at least
                    // reports the failed detection.
                    m_log.DebugLvl(kFunction, 0, m_jobId, "The device '%s' can't be detected.", device.c_str());
                    m_log.DebugLvl(kFunction, 2, m_jobId, "%s", error.getMessage().c_str());
                    result = kRemountFailed;
                }
            }
            // A device is the copy of one disk: one the texts gave stands for no other PV.
            for (const std::string& device : renamed)
                if (!used.count(device))
                    ++a_cover.standIns;
        }
    }
    // A device listed twice keeps its first place.
    std::set<std::string> listed;
    // Compared in the normal spelling but kept as listed. erase() hands back the next position, so
    // the loop advances by itself in either case.
    for (auto device = devices.begin(); device != devices.end();)
        device = listed.insert(normal(*device)).second ? std::next(device) : devices.erase(device);
    m_log.DebugLvl(kFunction, 0, m_jobId, "Passing following PVs to revertLVs/cancelRevertLV:");
    for (const std::string& device : devices)
        m_log.DebugLvl(kFunction, 0, m_jobId, "  ==== %s", device.c_str());
    // Done before group() passes the list on, and for a cancel just as for a revert.
    for (const std::string& device : devices)
        flushDeviceBuffers(m_jobId, device.c_str());
    return devices;
}

// Recreates the group on the given devices and stores the new state in the record, with each PV
// and LV still knowing the UUID it had before. The mount step needs both UUIDs, as saved mounts
// name their LVs by the old one.
void RevertFinish::revert(VGRevert& a_record, const std::list<std::string>& a_devices)
{
    LVM::VG vg = a_record.lvm->revertLVs(a_devices, a_record.metadata, a_record.VG_map);
    m_log.DebugLvl(kFunction, 2, m_jobId, "vg map after revert:");
    for (const auto& entry : a_record.VG_map)
        m_log.DebugLvl(kFunction, 2, m_jobId, "   map: '%s' => '%s'", entry.first.c_str(), entry.second.c_str());
    // An empty name is how revertLVs reports failure. a_record.vg has not been replaced at this
    // point, so the message can still name the group.
    if (vg.name.empty())
        refuse("recreate VG failed for " + nameOf(a_record), kRecreateFailed, __LINE__);
    m_log.DebugLvl(kFunction, 2, m_jobId, "VG Object After Revert (old => current):");
    m_log.DebugLvl(kFunction, 2, m_jobId, "  VGID  :%s: => '%s:", vg.old_uuid.c_str(), vg.uuid.c_str());
    for (const auto& pv : vg.pv_map)
        m_log.DebugLvl(kFunction, 2, m_jobId, "  PVID  :%s: => '%s:", pv.second.old_uuid.c_str(),
                       pv.second.uuid.c_str());
    for (const auto& lv : vg.lv_map)
        m_log.DebugLvl(kFunction, 2, m_jobId, "  LVID  :%s: => '%s:", lv.second.old_uuid.c_str(),
                       lv.second.uuid.c_str());
    // VG_map leads from the old UUID to the current one, and the look-up below starts from the
    // current one. With "A" => "B" in the map, an LV whose uuid is now B gets old_uuid A.
    std::map<std::string, std::string> inverse;
    for (const auto& entry : a_record.VG_map)
        inverse[entry.second] = entry.first;
    m_log.DebugLvl(kFunction, 0, m_jobId, ">vg old_uuid:%s: uuid:%s:", vg.old_uuid.c_str(), vg.uuid.c_str());
    // With no former UUID given, the group's current one serves as both.
    if (vg.old_uuid.empty()) {
        vg.old_uuid = vg.uuid;
        m_log.DebugLvl(kFunction, 0, m_jobId, " reuse for vg old_uuid:%s: uuid:%s:", vg.old_uuid.c_str(),
                       vg.uuid.c_str());
    }
    // Each PV and LV takes back the UUID it had before the revert.
    auto recall = [&](const char* a_kind, auto& a_item) {
        m_log.DebugLvl(kFunction, 2, m_jobId, ">%s old_uuid:%s uuid:%s", a_kind, a_item.old_uuid.c_str(),
                       a_item.uuid.c_str());
        auto found = inverse.find(a_item.uuid);
        // An item that is not in the map, or is mapped from an empty text, keeps the old_uuid the
        // volume manager gave it.
        if (found != inverse.end() && !found->second.empty())
            a_item.old_uuid = found->second;
        m_log.DebugLvl(kFunction, 2, m_jobId, "<%s old_uuid:%s uuid:%s", a_kind, a_item.old_uuid.c_str(),
                       a_item.uuid.c_str());
    };
    for (auto& pv : vg.pv_map)
        recall("pv", pv.second);
    for (auto& lv : vg.lv_map)
        recall("lv", lv.second);
    // Stored last, when all UUIDs are in place; updateMetaData and mountDevice read it through
    // groupOf().
    a_record.vg = vg;
}

// Handles one group in one of three ways: a group that was not prepared is just read again, a
// prepared one is recreated when the array revert succeeded, and otherwise its preparation is
// cancelled. Failing to recreate or to cancel throws and stops the run.
void RevertFinish::group(VGRevert& a_record)
{
    const std::string key = a_record.vg.old_uuid;
    m_log.DebugLvl(kFunction, 2, m_jobId, "search '%s' in previously prepared VG list", key.c_str());
    if (!m_prepared.count(key)) {
        if (!a_record.lvm)
            m_log.DebugLvl(kFunction, 0, m_jobId, "No volume manager for vendor '%s' of VG '%s'; skipped.",
                           a_record.vg.vendor.c_str(), key.c_str());
        for (const MountInfo& mount : m_mounts) {
            if (!a_record.lvm || mount.vg_uuid != key || mount.device.empty())
                continue;
            // One mounted device of the group is enough to read its present state. The loop stops
            // after it, and remounting can then find the LVs by UUID.
            a_record.vg = a_record.lvm->getVG(mount.device);
            break;
        }
        m_log.DebugLvl(kFunction, 2, m_jobId, "The VG '%s' did not prepared.", a_record.vg.uuid.c_str());
        return;
    }
    m_log.DebugLvl(kFunction, 2, m_jobId, "calling LVM module with:");
    for (const std::string& pv : a_record.PV_list)
        m_log.DebugLvl(kFunction, 2, m_jobId, "  %s", pv.c_str());
    m_log.DebugLvl(kFunction, 2, m_jobId, "old metadata:\n%s\nEND", a_record.metadata.c_str());
    m_log.DebugLvl(kFunction, 2, m_jobId, "vg map for revert:");
    for (const auto& entry : a_record.VG_map)
        m_log.DebugLvl(kFunction, 2, m_jobId, "   map: '%s' => '%s'", entry.first.c_str(), entry.second.c_str());
    Cover cover;
    // Needed for both outcomes: the revert and the cancel each take this list, and cover is judged
    // for the revert alone.
    const std::list<std::string> devices = deviceList(a_record, cover);
    DebugWaitFor("finishRevert_readyToRevert", 0);
    if (m_arrayDone) {
        if (!a_record.lvm)
            refuse("recreate VG failed for " + nameOf(a_record) + ": no volume manager for vendor '" +
                       a_record.vg.vendor + "'",
                   kRecreateFailed, __LINE__);
        // The volume manager must see every disk of the group, or it would
        // recreate a group that lacks some of them. The saved set holds only
        // the healthy PVs: a disk left out on purpose needs no device. A
        // renamed disk may be the copy of any PV nothing else covers, so it
        // stands for one of them; with a snapshot of the group missing it
        // may be a left-out mirror leg's copy standing in for that PV.
        if (!cover.missing.empty()) {
            // The ids are joined with spaces so that the message names each missing snapshot
            // record.
            std::string ids;
            for (int id : cover.missing)
                ids += (ids.empty() ? "" : " ") + std::to_string(id);
            refuse("recreate VG failed for " + nameOf(a_record) + ": can't find snap record(s) of the group with ID=" +
                       ids,
                   kRecreateFailed, __LINE__);
        }
        std::list<std::string> missing;
        // A PV saved under two spellings is counted as one missing device.
        std::set<std::string> counted;
        for (const std::string& pv : a_record.PV_list) {
            const std::string key = normal(pv);
            if (!cover.covered.count(key) && counted.insert(key).second)
                missing.push_back(pv);
        }
        if (missing.size() > cover.standIns)
            refuse("recreate VG failed for " + nameOf(a_record) + ": device(s) not found on the host: " +
                       joined(missing),
                   kRecreateFailed, __LINE__);
        revert(a_record, devices);
        return;
    }
    // Without saved PVs there is no prepared state to cancel, so a failed array revert ends here
    // for this group without a further error.
    if (a_record.PV_list.empty()) {
        m_log.DebugLvl(kFunction, 0, m_jobId,
                       "This is disaster recovery revert. Not calling LVM finish/cancel revert.");
        return;
    }
    // Both a missing volume manager and a failed cancel are refused, since the group would be left
    // in its prepared state.
    if (!a_record.lvm || !a_record.lvm->cancelRevertLV(a_record.metadata, devices))
        refuse("could not cancel revert changes to vg " + nameOf(a_record), kCancelFailed, __LINE__);
}

void RevertFinish::groups()
{
    // All groups are finished before the first mount, because LV devices are looked up in the
    // recreated groups.
    for (auto& record : m_vgs)
        group(record.second);
    DebugWaitFor("finishRevert_mounting", 0);
    m_util.waitForSettle(5);
    m_log.DebugLvl(kFunction, 3, m_jobId, "step");
}

// A failure of one file system: a line of the record's warning text.
void RevertFinish::fail(const std::string& a_line)
{
    // Callers begin each line with a newline, so the text grows from "WARNING:" by one line per
    // failure and earlier ones are kept.
    m_job.setErrorString(m_job.getErrorString() + a_line);
    result = kRemountFailed;
}

const LVM::VG& RevertFinish::groupOf(const MountInfo& a_mount) const
{
    // An unknown group gives this empty one, whose lv_map has no entries. Callers can loop over
    // the result without a test, and the reference stays valid because the object is static.
    static const LVM::VG kNone;
    auto record = m_vgs.find(a_mount.vg_uuid);
    return record == m_vgs.end() ? kNone : record->second.vg;
}

// Writes the old-to-new UUID mapping of a prepared group into the metadata record that the mount
// refers to. Mounts without a record id, or of a group that was not prepared, are passed over
// without a failure.
void RevertFinish::updateMetaData(const MountInfo& a_mount)
{
    m_log.DebugLvl(kFunction, 2, m_jobId, " Looking for meta data (id:%d) to update with new mapping",
                   a_mount.MetaDataId);
    if (a_mount.MetaDataId <= 0 || !m_prepared.count(a_mount.vg_uuid)) {
        m_log.DebugLvl(kFunction, 2, m_jobId,
                       "Metadata is not updated. vgMetaDataId=%d or VG was not prepared before", a_mount.MetaDataId);
        return;
    }
    SMMetaDataInfo* record = m_job.findMetaData(a_mount.MetaDataId);
    if (!record) {
        // Left stale, the map would let a later mount take the reverted
        // source for a copy.
        m_log.DebugLvl(kFunction, 2, m_jobId, "Fail to find metadata with id:%d.", a_mount.MetaDataId);
        fail("\nFail to find metadata with id:" + std::to_string(a_mount.MetaDataId) + " of mount path '" +
             a_mount.Path + "'; its volume group mapping is not updated");
        return;
    }
    std::vector<SMSnapInfo> none;
    UNIXLVInfo info(m_jobId, record->getMetaData(), none, m_job);
    // Works on a copy, so the group kept in m_vgs is the same for the next mount.
    LVM::VG vg = groupOf(a_mount);
    info.setRevertMap(vg);
    record->setMetaData(info.ToString());
    m_log.DebugLvl(kFunction, 2, m_jobId, "New metadata (id:%d) is set to:\n%s\n==============", a_mount.MetaDataId,
                   record->getMetaData().c_str());
}

// The device to use now; false when the mount is to be left alone.
bool RevertFinish::mountDevice(const MountInfo& a_mount, std::string& a_device)
{
    m_log.DebugLvl(kFunction, 2, m_jobId, "mount item for '%s' needRemount is %d stanza [%s]", a_mount.Path.c_str(),
                   a_mount.remount ? 1 : 0, a_mount.stanza.c_str());
    // The saved names are the starting point: device first, srcDevice if that is empty. The
    // branches below replace it with what the revert produced, and it remains in use when they
    // find nothing.
    a_device = a_mount.device.empty() ? a_mount.srcDevice : a_mount.device;
    m_log.DebugLvl(kFunction, 2, m_jobId, "mount device is '%s' lvid '%s' vgid '%s'", a_device.c_str(),
                   a_mount.lv_uuid.c_str(), a_mount.vg_uuid.c_str());
    if (!a_mount.lv_uuid.empty() && !a_mount.vg_uuid.empty()) {
        m_log.DebugLvl(kFunction, 2, m_jobId, "looking for LV with uuid '%s'", a_mount.lv_uuid.c_str());
        bool found = false;
        for (const auto& lv : groupOf(a_mount).lv_map) {
            m_log.DebugLvl(kFunction, 2, m_jobId, "new VG LVID '%s'/'%s'", lv.second.uuid.c_str(),
                           lv.second.old_uuid.c_str());
            // Either UUID may match: the current one if the revert kept it, the old one if the LV
            // was recreated under a new UUID.
            if (lv.second.uuid == a_mount.lv_uuid || lv.second.old_uuid == a_mount.lv_uuid) {
                a_device = lv.second.device;
                m_log.DebugLvl(kFunction, 2, m_jobId, "mount device set to '%s'", a_device.c_str());
                found = true;
                break;
            }
        }
        if (!found)
            m_log.DebugLvl(kFunction, 0, m_jobId,
                           "Device for file system '%s' not found in recreated VG based on LV UUID. Will use device "
                           "name based on saved information.",
                           a_device.c_str());
    } else {
        // For a plain volume the snapshot's source device, possibly renamed by the engine,
        // replaces the saved name. It names the whole device, and the partition is worked out from
        // lv_device next.
        auto mapped = m_deviceMap.find(a_mount.volumeId);
        if (mapped != m_deviceMap.end())
            a_device = mapped->second;
        if (!a_mount.lv_device.empty()) {
            const std::list<KxPartInfo> records = UNIXLVInfo::partInfoList(a_mount.lv_device);
            // With no readable partition records, the partition part of the saved source device is
            // taken and applied to the new device.
            if (records.empty()) {
                std::string partition;
                getPartitionInfo(a_mount.srcDevice, partition, true);
                if (!partition.empty())
                    a_device = setPartitionInfo(a_device, partition, true);
            } else {
                try {
                    const std::list<std::string> names =
                        UNIXLVInfo::deviceNameForPartInfo(m_jobId, a_device, records, true);
                    // With several candidates, choosing one could mount the wrong file system, so
                    // the mount is skipped. The result is marked failed and the other mounts go
                    // on.
                    if (names.size() > 1) {
                        m_log.DebugLvl(kFunction, 0, m_jobId,
                                       "The device name changed during revert. Can't map old mount to the new "
                                       "devices.");
                        result = kRemountFailed;
                        return false;
                    }
                    // When no partition is found the device chosen above is kept.
                    if (!names.empty())
                        a_device = names.front();
                } catch (const KxException&) {
                    m_log.DebugLvl(kFunction, 0, m_jobId,
                                   "The device '%s' can't be detected. Can't mount to the new devices.",
                                   a_device.c_str());
                    result = kRemountFailed;
                    return false;
                }
            }
        }
    }
    // Applies only if the file system was mounted through /dev/mapper before, so that it comes
    // back under the same kind of name.
    if (a_mount.device.compare(0, kMapperPrefix.size(), kMapperPrefix) == 0) {
        DmsetupName query;
        if (dmsetupMapName(a_device, query)) {
            const std::string converted = kMapperPrefix + query.name;
            m_log.DebugLvl(kFunction, 0, m_jobId, "mount device '%s' converted to '%s'", a_device.c_str(),
                           converted.c_str());
            a_device = converted;
        } else {
            // The kept name is the same device, and its mount reports a failure.
            m_log.DebugLvl(kFunction, -1, m_jobId, "Failed execute dmsetup for device '%s'.\nCMD[%s]\nOUT[%s]\nERROR[%s]",
                           a_device.c_str(), kxMaskedCommandText(query.argv).c_str(), query.output.c_str(),
                           query.error.c_str());
        }
    }
    return true;
}

// For a mount that is not to be remounted: stores the device in the volume record and, for a raw
// volume, binds the raw node to it again, since the device behind it may have changed.
void RevertFinish::rebind(const MountInfo& a_mount, const std::string& a_device)
{
    SMVolumeInfo* volume = m_job.findVolume(a_mount.volumeId);
    if (!volume) {
        m_log.DebugLvl(kFunction, -1, m_jobId, "Can't find volume with id=%d in revert data.", a_mount.volumeId);
        fail("\nCan't find volume with id=" + std::to_string(a_mount.volumeId) + " in revert data for mount path '" +
             a_mount.Path + "'");
        return;
    }
    volume->setSourceDevice(a_device);
    if (!(volume->getVolumeFlags() & kRawVolume))
        return;
    struct stat status;
    if (stat_utf(a_mount.Path.c_str(), &status) != 0) {
        // Saved at once, because the log call that follows may change errno.
        const int error = errno;
        m_log.DebugLvl(kFunction, 0, m_jobId, "Unable stat device name '%s'. Error:%d", a_mount.Path.c_str(), error);
        fail("\nMount failed for device '" + a_device + "' mount path '" + a_mount.Path +
             "': unable stat device, error " + std::to_string(error));
        m_log.DebugLvl(kFunction, -1, m_jobId, "Mount failed:%s", m_job.getErrorString().c_str());
        return;
    }
    // The minor number of the node at the mount's path selects the raw device: minor 3 gives
    // "/dev/raw/raw3", which is then bound to a_device.
    const unsigned int minor = gnu_dev_minor(status.st_rdev);
    const std::vector<std::string> argv = {"raw", "/dev/raw/raw" + std::to_string(minor), a_device};
    std::string output, error;
    // A device text beginning with '-' would reach the tool as an option.
    const bool named = !a_device.empty() && a_device[0] != '-';
    if (!named)
        error = "not a device name";
    // The name test comes first, so the command is not started for an empty name or one that
    // begins with a dash.
    if (!named || KxProcess::system(argv, output, error) != 0) {
        m_log.DebugLvl(kFunction, 0, m_jobId, "Unable map device '%s' as a raw%d. Error:%s", a_device.c_str(),
                       static_cast<int>(minor), error.c_str());
        fail("\nMount failed for device '" + a_device + "' mount path '" + a_mount.Path +
             "': unable map to raw device");
    }
}

// Adds an entry to the table and to both indexes. A device that cannot be statted is still kept,
// but is found by path alone, and only by a look-up that has no device number.
void RevertFinish::addTableEntry(const std::string& a_device, const std::string& a_dir)
{
    TableEntry entry;
    entry.device = a_device;
    entry.dir = a_dir;
    struct stat status;
    if (stat_utf(a_device.c_str(), &status) == 0) {
        entry.statted = true;
        entry.number = status.st_rdev;
    } else {
        m_log.DebugLvl(kFunction, 2, m_jobId, "Failed to stat device '%s'.", a_device.c_str());
    }
    const size_t index = m_table.size();
    m_table.push_back(entry);
    const std::string key = ComparePath::Key(a_device);
    if (!key.empty()) {
        FirstOf& first = m_byPath[key];
        // Only an unset slot is filled, so each index keeps pointing to the earliest entry as the
        // table grows.
        if (first.any == SIZE_MAX)
            first.any = index;
        if (entry.statted && first.statted == SIZE_MAX)
            first.statted = index;
    }
    if (entry.statted)
        m_byNumber.emplace(entry.number, index);
}

// True when the device is mounted already: at the mount's own folder that
// counts as done, at another folder as a failure.
bool RevertFinish::alreadyMounted(const MountInfo& a_mount, const std::string& a_device, dev_t a_number)
{
    if (!m_tableRead) {
        m_tableRead = true;
        for (const VRHSMMntTab::Entry& entry : VRHSMMntTab().getAll())
            addTableEntry(entry.device, entry.dir);
    }
    // With a device number, entries whose device cannot be statted are passed over.
    size_t found = SIZE_MAX;
    auto byPath = m_byPath.find(ComparePath::Key(a_device));
    if (byPath != m_byPath.end())
        found = a_number != 0 ? byPath->second.statted : byPath->second.any;
    // The path and the number may lead to different entries, and the smaller index is the earlier
    // one. SIZE_MAX stands for "not found" and is larger than any index, so min() needs no special
    // case. For an NFS name or a missing device the number is 0 and the path alone decides.
    if (a_number != 0) {
        auto byNumber = m_byNumber.find(a_number);
        if (byNumber != m_byNumber.end())
            found = std::min(found, byNumber->second);
    }
    if (found == SIZE_MAX)
        return false;
    const TableEntry& entry = m_table[found];
    const bool persistent = m_job.numOfSnap() > 0 && (m_job.snapListBegin()->getSnapFlags() & kPersistent) != 0;
    m_log.DebugLvl(kFunction, 0, m_jobId, "snap is %s, Device %s [%s] is already mounted to path %s",
                   persistent ? "PERSISTENT" : "NOT PERSISTENT", a_device.c_str(), entry.device.c_str(),
                   entry.dir.c_str());
    if (ComparePath::Check(entry.dir.c_str(), a_mount.Path.c_str()) != ComparePath::kSame)
        fail("\nMount failed for device '" + a_device + "' mount path '" + a_mount.Path +
             "': the device is mounted to path '" + entry.dir + "'");
    return true;
}

// Mounts one file system again: brings the device name into mountable form, resolves a log id in
// the options, checks that the device is not mounted already, creates the folder if needed, and
// mounts. Failures are recorded through fail() and end this mount alone, except a malformed log
// id, which throws.
void RevertFinish::remount(const MountInfo& a_mount, std::string a_device)
{
    const bool nfs = NFSConvert::isNFSName(a_device);
    if (nfs) {
        a_device = NFSConvert::getMountDeviceName(a_device);
        m_log.DebugLvl(kFunction, 2, m_jobId, "mount device is '%s'", a_device.c_str());
    } else if (!a_device.empty()) {
        std::string block;
        // If the conversion fails the name is kept, for example because it is a block device
        // already.
        if (ConvertCharToBlockDevice(a_device, block))
            a_device = block;
    }
    std::string options = a_mount.options;
    const std::string::size_type option = options.find(kLogOption + kLogIdOpen);
    if (option != std::string::npos) {
        // In "rw,log=UUID[abc]DIUU,noatime" the option starts at 3, so the id starts at 3 + 4 + 5
        // = 12 and ends at 15. With the LV found as /dev/vg/log, the text becomes
        // "rw,log=/dev/vg/log,noatime".
        const std::string::size_type idStart = option + kLogOption.size() + kLogIdOpen.size();
        const std::string::size_type idEnd = options.find(kLogIdClose, idStart);
        if (idEnd == std::string::npos)
            refuse("Mount option has log device id, but format id not correct :" + kxMaskOptionPasswords(options) +
                       ":",
                   -1, __LINE__);
        const std::string uuid = options.substr(idStart, idEnd - idStart);
        std::string logDevice;
        if (!a_mount.lv_uuid.empty() && !a_mount.vg_uuid.empty()) {
            m_log.DebugLvl(kFunction, 2, m_jobId, "looking for LV with uuid '%s'", uuid.c_str());
            for (const auto& lv : groupOf(a_mount).lv_map) {
                m_log.DebugLvl(kFunction, 2, m_jobId, "new VG LVID '%s'/'%s'", lv.second.uuid.c_str(),
                               lv.second.old_uuid.c_str());
                // As with the data LV, both UUIDs are tried, since the id was stored before the
                // group was recreated.
                if (lv.second.uuid == uuid || lv.second.old_uuid == uuid) {
                    logDevice = lv.second.device;
                    m_log.DebugLvl(kFunction, 2, m_jobId, "log device set to '%s'", logDevice.c_str());
                    break;
                }
            }
            // Without its log LV the file system is left unmounted instead of being tried with an
            // empty log name.
            if (logDevice.empty()) {
                fail("\nLog Device (uuid:" + uuid + ") for file system '" + a_device +
                     "' not found in recreated VG. Not mounted.");
                m_log.DebugLvl(kFunction, 0, m_jobId,
                               "Log Device (uuid:%s) for file system '%s' not found in recreated VG. Not mounted.",
                               uuid.c_str(), a_device.c_str());
                return;
            }
        }
        options = options.substr(0, option + kLogOption.size()) + logDevice +
                  options.substr(idEnd + kLogIdClose.size());
        m_log.DebugLvl(kFunction, 2, m_jobId, "mount option string is :%s:", kxMaskOptionPasswords(options).c_str());
    }
    // Stays 0 for NFS and for a device without a node, which makes alreadyMounted go by path
    // alone.
    dev_t number = 0;
    if (!nfs) {
        struct stat status;
        if (stat_utf(a_device.c_str(), &status) == 0) {
            number = status.st_rdev;
        } else if (errno != ENOENT) {
            const int error = errno;
            m_log.DebugLvl(kFunction, 0, m_jobId, "Unable stat device name '%s'. Error:%d", a_device.c_str(), error);
            fail("\nMount failed for device '" + a_device + "' mount path '" + a_mount.Path +
                 "': unable stat device, error " + std::to_string(error));
            m_log.DebugLvl(kFunction, -1, m_jobId, "Mount failed:%s", m_job.getErrorString().c_str());
            return;
        }
    }
    // This covers both outcomes: mounted at the right folder needs no work, and mounted elsewhere
    // has already been recorded as a failure.
    if (alreadyMounted(a_mount, a_device, number))
        return;
    struct stat folder;
    // The folder is created only when it does not exist; any other stat error is left for the
    // mount to report.
    if (stat_utf(a_mount.Path.c_str(), &folder) != 0 && errno == ENOENT) {
        m_log.DebugLvl(kFunction, 0, m_jobId, "Mountpath does not exist. Trying to create the mountpath '%s' recursively.",
                       a_mount.Path.c_str());
        if (recursiveMkdir(a_mount.Path.c_str(), 0755, m_jobId) < 0) {
            // Read before the log call, which could overwrite it.
            const int error = errno;
            m_log.DebugLvl(kFunction, 0, m_jobId, "Failed to create the directory '%s'. Error:%d",
                           a_mount.Path.c_str(), error);
            fail("\nMount failed for device '" + a_device + "' mount path '" + a_mount.Path +
                 "': Failed to create the directory, error " + std::to_string(error));
            m_log.DebugLvl(kFunction, -1, m_jobId, "Mount failed:%s", m_job.getErrorString().c_str());
            return;
        }
    }
    // Phase 2 never repairs: a file system that does not mount is the
    // operator's to repair.
    const CRoError error = m_util.DoMount(a_device, a_mount.Path, options, a_mount.fsType, kMountPhaseRevert);
    if (!error.IsError()) {
        // Puts the new mount in the table, so that a later item of this walk naming the same
        // device is recognised as already mounted.
        addTableEntry(a_device, a_mount.Path);
        return;
    }
    // The two branches differ only in wording; either way the failure is recorded and the walk
    // continues.
    if (a_mount.volumeId == -1) {
        fail("\nMount failed for device '" + a_device + "' mount path '" + a_mount.Path +
             "', error=" + error.AsString(eErrorOutputMessage));
        m_log.DebugLvl(kFunction, -1, m_jobId, "Mount failed, error%s", error.AsString().c_str());
    } else {
        fail("\nMount failed for device '" + a_device + "' mount path '" + a_mount.Path +
             "':" + error.AsString(eErrorOutputMessage));
        m_log.DebugLvl(kFunction, -1, m_jobId, "Mount failed:%s", error.AsString().c_str());
    }
}

void RevertFinish::remountAll()
{
    for (const MountInfo& mount : m_mounts) {
        // Done before the device look-up, so the metadata gets its new mapping even if the mount
        // is then skipped or fails.
        updateMetaData(mount);
        std::string device;
        // mountDevice has already set the failure result, so skipping is enough here.
        if (!mountDevice(mount, device))
            continue;
        if (mount.remount)
            remount(mount, device);
        else
            rebind(mount, device);
    }
    // Comes last because a loopback mount depends on a file whose own file system must be mounted
    // first.
    const CRoError error = m_util.remountLoopBackMountsAfterRevert(m_mounts);
    if (error.IsError()) {
        fail("\nMount failed for loopback device(s), error=" + error.AsString(eErrorOutputMessage));
        m_log.DebugLvl(kFunction, -1, m_jobId, "Mount failed, error=%s", error.AsString().c_str());
    }
}

} // namespace

// The outcome is written to the job's error code, text and status as well as returned. Work goes
// on even when the job arrives with an error, because prepared groups must then be cancelled and
// file systems mounted again.
bool KXSnapOSUtilUNIX::finishRevert(SMVolSnapInfo& a_job)
{
    // Code and text are saved first, since the text is overwritten below and the code tells
    // whether the array revert succeeded.
    const int entryCode = a_job.getErrorCode();
    const std::string entryText = a_job.getErrorString();
    const bool arrayDone = entryCode == 0;
    int result = 0;
    DebugWaitFor("finishRevert_started", 0);
    // The start of the text that fail() extends, set before the first step can add a line.
    a_job.setErrorString("WARNING:");
    {
        RevertFinish finish(a_job, m_oDebug, m_jobId, *this, arrayDone);
        try {
            finish.collect();
            finish.sortAndSettle();
            finish.groups();
            finish.remountAll();
            // Reached only when no step threw; otherwise the handler takes the result from the
            // exception.
            result = finish.result;
        } catch (const KxException& error) {
            m_oDebug.DebugLvl(error.getFunction().c_str(), -1, m_jobId, "[%s:%d] %s", error.getFile().c_str(),
                              error.getLine(), error.getMessage().c_str());
            a_job.setErrorString(error.getMessage());
            result = error.getErrno();
        }
    }
    if (arrayDone) {
        a_job.setErrorCode(result);
        a_job.setStatus(result == 0 ? 0 : -1);
        setError(result, entryText);
    } else {
        // The array's error is the one to report, so it is put back over whatever the cancel and
        // the mounts left in the job, and the status stays failed.
        a_job.setErrorCode(entryCode);
        a_job.setErrorString(entryText);
        a_job.setStatus(-1);
        setError(entryCode, entryText);
    }
    a_job.dump("after Revert");
    DebugWaitFor("finishRevert_finished", 0);
    // Speaks of this step alone. After a failed array revert whose cancel and mounts went well it
    // is true, although the job's status is -1.
    return result == 0;
}
