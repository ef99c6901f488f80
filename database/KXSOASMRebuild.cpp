/*
 * Rebuilds a snapshot record for one ASM volume from the layout text kept in its metadata record.
 * The text is converted and parsed, its snapshots are matched to those of the job by SnapMatcher,
 * and its volumes are added with the ASM volume's current mount state. Both steps note which
 * stored id became which new id. translateASMLayoutIds applies these pairs to the links and
 * metadata, which therefore wait in local lists until snapshots and volumes are done. Finally
 * carrySnapMetaData lays the job's own snapshot metadata over the result.
 */
#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ASMMetaData.h"
#include "EvDebug.h"
#include "KXSOASM.h"
#include "KXSOUtil.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "database/KXSOASMRecords.h"
#include "database/KXSOASMSeams.h"

namespace {

constexpr const char* kRebuild =
    "static void KXSOASM::RebuildOSLVMVolSnapInfo(SMVolSnapInfo&, SMMetaDataInfo&, SMVolumeInfo&, "
    "std::__cxx11::list<ASMDiskGroup>&, OSLVM_OPERATION_, bool, SMVolSnapInfo&, ASMVolumeMap&, OsLvmVolMap&, KXJobID)";
constexpr const char* kSource = "KXSOASM";
// These reference types say what the reference id of a metadata entry names, a volume or a
// snapshot; the same number can occur as both.
constexpr int kVolumeRef = 1;
constexpr int kSnapRef = 2;

using Positions = std::vector<size_t>;

// Reads the text form that asmRecordText writes. Record needs a default constructor and a stream
// reader.
template <class Record>
Record readRecordText(const std::string& a_text)
{
    Record record;
    std::istringstream in(a_text);
    in >> record;
    return record;
}

// Finds the job's snapshot a stored snapshot stands for. The job's
// snapshots by source device and the snapshots linked to the ASM volume are
// indexed on first use, once per rebuild.
class SnapMatcher {
public:
    SnapMatcher(const SMVolSnapInfo& a_job, int a_asmVolumeId, int64_t a_jobId)
        : m_job(a_job), m_asmVolumeId(a_asmVolumeId), m_jobId(a_jobId)
    {
    }

    // Returns a reference into the job's record or throws; there is no "not found" result to
    // check. An id of 1 or more is looked up directly, and a lower one is resolved through the
    // source device.
    const SMSnapInfo& match(const SMSnapInfo& a_stored)
    {
        const int storedId = a_stored.getSMSnapId();
        if (storedId >= 1) {
            const SMSnapInfo* snap = m_job.findSnap(storedId);
            if (!snap)
                notFound(a_stored);
            return *snap;
        }
        const SnapSourceDeviceInfo key(a_stored.getSnapSourceDevice(), a_stored.getUniqueIdentifier());
        indexOnce();
        // Several snapshots of the job can share a source device, so the index yields a list of
        // positions, not a single snapshot.
        auto candidates = m_byDevice.find(key.snapSourceDevice);
        if (candidates == m_byDevice.end())
            notFound(a_stored);
        // Candidates are tried in the job's order and the first one linked to the ASM volume wins.
        // If a device has snapshots 11 and 14 and only 14 is linked, 11 is logged and 14 is
        // returned.
        for (size_t position : candidates->second) {
            const SMSnapInfo& candidate = *(m_job.snapListBegin() + static_cast<long>(position));
            if (m_linked.count(candidate.getSMSnapId()))
                return candidate;
            KxLogWrite(1, kRebuild, __LINE__, m_jobId, "Snap Id [%d] belongs to different volume",
                       candidate.getSMSnapId());
        }
        // The device is known here, but none of its snapshots is linked to this volume.
        KxLogWrite(1, kRebuild, __LINE__, m_jobId, "Unable to match snapId [%d] belonging to volume [%d] ", storedId,
                   m_asmVolumeId);
        throw KxException(kRebuild, "Unable to match snap info for snap snap metadata id " + std::to_string(storedId),
                          kSource, __LINE__, -1);
    }

private:
    void indexOnce()
    {
        // The index is built only when a stored id below 1 turns up, so a layout whose snapshots
        // all carry ids does not pay for it.
        if (m_indexed)
            return;
        m_indexed = true;
        size_t position = 0;
        for (auto snap = m_job.snapListBegin(); snap != m_job.snapListEnd(); ++snap, ++position)
            m_byDevice[snap->getSnapSourceDevice()].push_back(position);
        // Links of other volumes are left out, which lets match() tell apart snapshots on the same
        // device by the volume they belong to.
        for (auto map = m_job.volSnapMapListBegin(); map != m_job.volSnapMapListEnd(); ++map)
            if (map->getSMVolumeId() == m_asmVolumeId)
                m_linked.insert(map->getSMSnapId());
    }

    // Because this does not return, match() can use the pointer or iterator right after its check.
    [[noreturn]] void notFound(const SMSnapInfo& a_stored) const
    {
        KxLogWrite(1, kRebuild, __LINE__, m_jobId,
                   "orig snap source device [%s] uniqueIdentifier [%s] not found in database for origin volume id [%d] "
                   "originalSnapId [%d] ",
                   a_stored.getSnapSourceDevice().c_str(), a_stored.getUniqueIdentifier().c_str(), m_asmVolumeId,
                   a_stored.getSMSnapId());
        // The dump covers the whole job record, so it is built only when its level is logged.
        if (KxLogEnabled(1)) {
            std::string dump;
            m_job.dump(dump);
            KxLogWrite(1, kRebuild, __LINE__, m_jobId, "Original SMVolSnapInfo dump [%s]", dump.c_str());
        }
        throw KxException(kRebuild,
                          "Unable to find the snap info for snap metadata id " + std::to_string(a_stored.getSMSnapId()),
                          kSource, __LINE__, -1);
    }

    // Held by reference: m_byDevice stores positions in its snapshot list and match() returns
    // references into it, so the record must outlive the matcher and its list must not change
    // meanwhile.
    const SMVolSnapInfo& m_job;
    int m_asmVolumeId;
    int64_t m_jobId;
    bool m_indexed = false;
    std::unordered_map<std::string, Positions> m_byDevice;
    std::unordered_set<int> m_linked;
};

// Step 5: 4 (log) when "LOG" follows the type text's first ":", else 1.
int dataTypeOf(const SMMetaDataInfo* a_typeRecord, int a_asmVolumeId, int64_t a_jobId)
{
    if (!a_typeRecord) {
        KxLogWrite(1, kRebuild, __LINE__, a_jobId, "Unable to get ASM Metadata type from ASAM Volume [%d]",
                   a_asmVolumeId);
        return 1;
    }
    const std::string text = a_typeRecord->getMetaData();
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        KxLogWrite(1, kRebuild, __LINE__, a_jobId,
                   "Unable to get ASM Metadata type from ASMMetadata metaDataId [%s] [%d] assuming DATA TYPE as "
                   "KXA_DATATYPE_DATA",
                   text.c_str(), a_typeRecord->getMetaDataId());
        return 1;
    }
    // The search starts at the colon, is case-sensitive and accepts any substring: "LOG:DATA"
    // gives 1, "A:CATALOG" gives 4 and "A:log" gives 1.
    return text.find("LOG", colon) != std::string::npos ? 4 : 1;
}

// Step 15: the job's snapshot metadata of every snapshot of the rebuilt
// record. An added entry keeps its id only when that is above 0 and free.
void carrySnapMetaData(const SMVolSnapInfo& a_job, SMVolSnapInfo& a_rebuilt, int64_t a_jobId)
{
    // Indexing by snapshot id first means the job's metadata is walked once and not again for each
    // snapshot.
    std::unordered_map<int, Positions> ofSnap;
    size_t position = 0;
    for (auto meta = a_job.metaDataListBegin(); meta != a_job.metaDataListEnd(); ++meta, ++position)
        if (meta->getRefType() == kSnapRef)
            ofSnap[meta->getRefId()].push_back(position);
    const int snaps = a_rebuilt.numOfSnap();
    for (int i = 0; i < snaps; ++i) {
        const int snapId = (a_rebuilt.snapListBegin() + i)->getSMSnapId();
        auto found = ofSnap.find(snapId);
        if (found == ofSnap.end()) {
            KxLogWrite(1, kRebuild, __LINE__, a_jobId, "Unable to find snap metadata  for snapId [%d]", snapId);
            continue;
        }
        for (size_t at : found->second) {
            const SMMetaDataInfo& entry = *(a_job.metaDataListBegin() + static_cast<long>(at));
            long held = -1;
            // Looks for an entry of the same snapshot and type that the rebuilt record already
            // holds, from the layout or an earlier turn. Type 0 goes through the predicate, other
            // types through findMetaDataPosition; both leave a position or a negative value.
            if (entry.getMetaDataType() != 0) {
                held = a_rebuilt.findMetaDataPosition(kSnapRef, entry.getRefId(), entry.getMetaDataType(), 0);
            } else {
                const isSnapMetaDataAndType match(entry.getRefId(), 0);
                auto it = std::find_if(a_rebuilt.metaDataListBegin(), a_rebuilt.metaDataListEnd(), match);
                if (it != a_rebuilt.metaDataListEnd())
                    held = static_cast<long>(it - a_rebuilt.metaDataListBegin());
            }
            if (held < 0) {
                KxLogWrite(7, kRebuild, __LINE__, a_jobId, "adding snap Metadata for snapId [%d]", snapId);
                // If the job's entry has id 40 and the rebuilt record already uses 40 for another
                // entry, keepId is false and addMetaData is asked for a new id.
                const bool keepId = entry.getMetaDataId() >= 1 && !a_rebuilt.findMetaData(entry.getMetaDataId());
                a_rebuilt.addMetaData(entry, !keepId);
                continue;
            }
            SMMetaDataInfo& target = *(a_rebuilt.metaDataListBegin() + held);
            // The assignment below overwrites the id too, so it is saved first. With a held id of
            // 7, a job entry with id -1 leaves 7 in place, while one with id 12 turns it into 12.
            const int ownId = target.getMetaDataId();
            target = entry;
            if (entry.getMetaDataId() < 0)
                target.setMetaDataId(ownId);
        }
    }
}

} // namespace

// Each entry is translated once, by the ids it was read with, into new lists.
void translateASMLayoutIds(const std::map<int, int>& a_snaps, const std::map<int, int>& a_volumes,
               std::vector<SMVolSnapMapInfo>& a_links, std::vector<SMMetaDataInfo>& a_meta, int64_t a_jobId)
{
    // Lookups use the entry as read and results go to the copy, so a new id is never translated
    // again. With volume pairs 1 to 2 and 2 to 3, a link to volume 1 ends at 2, not 3.
    std::vector<SMVolSnapMapInfo> links;
    links.reserve(a_links.size());
    for (const SMVolSnapMapInfo& link : a_links) {
        links.push_back(link);
        auto snap = a_snaps.find(link.getSMSnapId());
        if (snap != a_snaps.end()) {
            KxLogWrite(7, kRebuild, __LINE__, a_jobId, "SNAP GOT old SNAP id [%d] new [%d]", snap->first,
                       snap->second);
            links.back().setSMSnapId(snap->second);
        }
        // Snapshot and volume are translated independently, and an id without a pair stays as it
        // is.
        auto volume = a_volumes.find(link.getSMVolumeId());
        if (volume != a_volumes.end()) {
            KxLogWrite(7, kRebuild, __LINE__, a_jobId, "VOLSNAPMAP GOT old vol id [%d] new [%d]", volume->first,
                       volume->second);
            links.back().setSMVolumeId(volume->second);
        }
    }
    std::vector<SMMetaDataInfo> meta;
    meta.reserve(a_meta.size());
    for (const SMMetaDataInfo& entry : a_meta) {
        meta.push_back(entry);
        // The reference type picks the map, since snapshot 5 and volume 5 are different things.
        // Entries of other types pass through unchanged.
        if (entry.getRefType() == kSnapRef) {
            auto snap = a_snaps.find(entry.getRefId());
            if (snap != a_snaps.end()) {
                KxLogWrite(7, kRebuild, __LINE__, a_jobId, "META GOT old SNAP id [%d] new [%d]", snap->first,
                           snap->second);
                meta.back().setRefId(snap->second);
            }
        } else if (entry.getRefType() == kVolumeRef) {
            auto volume = a_volumes.find(entry.getRefId());
            if (volume != a_volumes.end()) {
                KxLogWrite(7, kRebuild, __LINE__, a_jobId, "META GOT old vol id [%d] new [%d]", volume->first,
                           volume->second);
                meta.back().setRefId(volume->second);
            }
        }
    }
    // The caller's lists change only here, so an exception during the copying leaves both as they
    // were.
    a_links.swap(links);
    a_meta.swap(meta);
}

// Replaces a_rebuilt, sets the data type of the matching group in a_groups and may add disks to
// it, and appends to a_volumeMap and a_originMap. It throws when no group fits the ASM volume or a
// stored snapshot has no counterpart in the job; a_rebuilt is then only partly filled.
void KXSOASM::RebuildOSLVMVolSnapInfo(const SMVolSnapInfo& a_job, const SMMetaDataInfo& a_asmRecord,
                                      const SMVolumeInfo& a_asmVolume, std::list<ASMDiskGroup>& a_groups,
                                      OSLVM_OPERATION_ a_operation, bool a_testClone, SMVolSnapInfo& a_rebuilt,
                                      ASMVolumeMap& a_volumeMap, OsLvmVolMap& a_originMap, int64_t a_jobId)
{
    const int asmVolumeId = a_asmVolume.getSMVolumeId();
    auto typeIt = std::find_if(a_job.metaDataListBegin(), a_job.metaDataListEnd(), checkMDTASMType(asmVolumeId));
    // Points into a_job's metadata list, or is null; dataTypeOf turns null into type 1.
    const SMMetaDataInfo* typeRecord = typeIt == a_job.metaDataListEnd() ? nullptr : &*typeIt;

    // Starting from an empty record makes the id checks below see only what this call added.
    // a_rebuilt must not be the same object as a_job, which is still read to the end.
    a_rebuilt = SMVolSnapInfo();
    a_rebuilt.setOpMode(SM_OPMODE_HARDWARE);
    a_rebuilt.setJobId(static_cast<int>(a_jobId));
    logRecordDump(kRebuild, __LINE__, a_jobId, "LOAD 1: tmpVolSnapInfoObj DumpStr [%s]", a_rebuilt);
    if (!typeRecord)
        KxLogWrite(1, kRebuild, __LINE__, a_jobId, "Unable to find ASM Metadata for volumeId [%d]", asmVolumeId);
    else
        KxLogWrite(7, kRebuild, __LINE__, a_jobId, "mListIt->found metadatid [%d] mdtype[%d] reftype[%d]",
                   typeRecord->getMetaDataId(), typeRecord->getMetaDataType(), typeRecord->getRefType());

    ASMMetaData layout;
    {
        // The layout reader takes the converted form, so convertMetaData has to run before the
        // parse.
        const std::string converted = convertMetaData(a_asmRecord.getMetaData());
        KxLogWrite(7, kRebuild, __LINE__, a_jobId, "converted [%s]", converted.c_str());
        std::istringstream in(converted);
        in >> layout;
    }

    auto group = std::find_if(a_groups.begin(), a_groups.end(), [&](const ASMDiskGroup& a_group) {
        return FindASMDiskGroup()(a_group, ASMVolumeInfo(asmVolumeId, nullptr, 0));
    });
    if (group == a_groups.end()) {
        KxLogWrite(1, kRebuild, __LINE__, a_jobId,
                   "Unable to find the ASMDiskGroupInfo corresponding to this  [originalVolumeId]-[OS volumeid] [%d]",
                   asmVolumeId);
        throw KxException(kRebuild,
                          "Unable to find the ASMDiskGroup Info corresponding to this ASM volume Id - " +
                              std::to_string(asmVolumeId),
                          kSource, __LINE__, -1);
    }
    // The iterator refers to the caller's list, so the type lands in the caller's group.
    // FormType2DiskgroupMap files groups by this field and sees the new value only if it runs
    // afterwards.
    group->m_dataType = dataTypeOf(typeRecord, asmVolumeId, a_jobId);
    if (KxLogEnabled(7)) {
        std::ostringstream back;
        back << layout;
        KxLogWrite(7, kRebuild, __LINE__, a_jobId, "converted back [%s]", back.str().c_str());
    }

    std::vector<SMMetaDataInfo> metaList;
    metaList.reserve(layout.OsLvmMetaDataElementList.size());
    // These entries still refer to the stored ids and are added only after translation.
    for (const OsLvmMetaDataElement& element : layout.OsLvmMetaDataElementList)
        metaList.push_back(readRecordText<SMMetaDataInfo>(element.OsLvmMetaData));
    std::vector<SMVolSnapMapInfo> links;
    links.reserve(layout.OsLvmVolSnapMapElementList.size());
    std::vector<int> linkSnapIds;
    std::unordered_set<int> linkSnapSeen;
    for (const OsLvmMetaDataElement& element : layout.OsLvmVolSnapMapElementList) {
        links.push_back(readRecordText<SMVolSnapMapInfo>(element.OsLvmMetaData));
        // Keeps each snapshot id once, in the order first seen: links to 4, 4, 9 give 4, 9.
        if (linkSnapSeen.insert(links.back().getSMSnapId()).second)
            linkSnapIds.push_back(links.back().getSMSnapId());
    }

    std::map<int, int> snapTranslation;
    SnapMatcher matcher(a_job, asmVolumeId, a_jobId);
    for (const OsLvmMetaDataElement& element : layout.OsLvmSnapElementList) {
        KxLogWrite(7, kRebuild, __LINE__, a_jobId, "+++++++1");
        const SMSnapInfo stored = readRecordText<SMSnapInfo>(element.OsLvmMetaData);
        const SMSnapInfo& matched = matcher.match(stored);
        KxLogWrite(7, kRebuild, __LINE__, a_jobId, " added snap [%d] snapId [%d]", element.OsLvmMetaDataId,
                   matched.getSMSnapId());
        // Recorded even when both ids are equal, because the loop over linkSnapIds uses the keys
        // to see which snapshots the layout listed. A stored id 0 matched to snapshot 14 gives the
        // pair 0 to 14, and links to 0 then follow.
        snapTranslation[stored.getSMSnapId()] = matched.getSMSnapId();
        // Two stored snapshots may resolve to the same one of the job; the second then overwrites
        // the first and adds no duplicate.
        if (SMSnapInfo* held = a_rebuilt.findSnap(matched.getSMSnapId()))
            *held = matched;
        else
            a_rebuilt.addSnap(matched, false);
    }
    // Covers links to snapshots that the layout does not list itself. They come from the job under
    // the same id, so no translation pair is needed. If the job lacks one too, that is only logged
    // and its link is still added.
    for (int snapId : linkSnapIds) {
        if (snapTranslation.count(snapId))
            continue;
        if (const SMSnapInfo* snap = a_job.findSnap(snapId)) {
            KxLogWrite(1, kRebuild, __LINE__, a_jobId, " added missing snap [%d] snapId [%d]", snapId, snapId);
            a_rebuilt.addSnap(*snap, false);
        } else {
            KxLogWrite(1, kRebuild, __LINE__, a_jobId, " unable to find missing snap [%d] in SMVolSnapMap", snapId);
        }
    }

    // Holds the device paths the group already has, so an element adds a disk only for a path that
    // is new, including among the elements themselves.
    std::unordered_set<std::string> groupPaths;
    for (const ASMDisk& disk : group->m_disks)
        groupPaths.insert(disk.m_devicePath);
    const std::string asmMountPath = a_asmVolume.getMountPath();
    // Decided once from the ASM volume's own mount path and applied to every element, whatever
    // mount path the layout stored for it.
    const bool defaultMount = a_operation == OSLVM_MOUNT && (asmMountPath.empty() || asmMountPath[0] != '/');
    std::map<int, int> volumeTranslation;
    for (ASMMetaDataElement& element : layout.ASMMetaDataElementList) {
        element.ASMOrigVolumeId = asmVolumeId;
        KxLogWrite(7, kRebuild, __LINE__, a_jobId, "+++++++2");
        KxLogWrite(7, kRebuild, __LINE__, a_jobId, "dgName [%s] ", ("+" + element.AsmDiskGroupName).c_str());
        SMVolumeInfo& volume = element.AsmOsLvmVolInfo;
        if (groupPaths.insert(element.AsmDevicePath).second) {
            // Only name, device path and archive file id are known here; FormType2DiskgroupMap
            // fills in the raw-device value, mount path and volume index of disks it can match.
            ASMDisk disk;
            disk.m_diskName = element.AsmDiskName;
            disk.m_devicePath = element.AsmDevicePath;
            disk.m_archFileId = volume.getArchFileId();
            group->m_disks.push_back(std::move(disk));
        }
        // The mount path and the state fields below must be set before addVolume, so that the
        // rebuilt record receives them.
        if (defaultMount)
            volume.setMountPath(GetAndCreateDefaultMountPath(volume, a_testClone, a_jobId));
        KxLogWrite(7, kRebuild, __LINE__, a_jobId, "Mount Status for volumeId [%d] = [%d]", asmVolumeId,
                   a_asmVolume.getVolumeStatus());
        // The layout holds the state from when it was written, so each underlying volume takes
        // over the ASM volume's present status, host and times.
        volume.setErrorCode(a_asmVolume.getErrorCode());
        volume.setMountStatus(a_asmVolume.getMountStatus());
        volume.setMountStatusUpdateTime(a_asmVolume.getMountStatusUpdateTime());
        volume.setMountHostId(a_asmVolume.getMountHostId());
        volume.setCreationTime(a_asmVolume.getCreationTime());
        int id = volume.getSMVolumeId();
        if (!a_rebuilt.findVolume(id)) {
            KxLogWrite(7, kRebuild, __LINE__, a_jobId, "2+adding volume [%d]", id);
            a_rebuilt.addVolume(volume, false);
        } else {
            KxLogWrite(7, kRebuild, __LINE__, a_jobId, "2+updating volume [%d]", id);
            // The id is already in use in the rebuilt record. If 3 is taken and addVolume returns
            // 8, the pair 3 to 8 is noted for the links and metadata, and both maps below get 8.
            const int newId = a_rebuilt.addVolume(volume, true);
            volume.setSMVolumeId(newId);
            volumeTranslation[id] = newId;
            id = newId;
        }
        // Both maps are keyed by the ASM volume and hold the final ids, hence after the choice
        // above. They are not cleared, so entries from earlier calls stay.
        a_volumeMap[asmVolumeId].push_back(id);
        a_originMap[asmVolumeId].emplace_back(id, element.AsmDiskGroupName, asmVolumeId);
    }

    // Must follow the snapshot and volume loops, which complete the pairs, and precede the
    // additions below, which hand the entries over to the record.
    translateASMLayoutIds(snapTranslation, volumeTranslation, links, metaList, a_jobId);
    for (SMMetaDataInfo& entry : metaList) {
        // An id already in use makes the call pass true, as for volumes. The returned id is not
        // kept, because translation covers only snapshot and volume ids.
        if (!a_rebuilt.findMetaData(entry.getMetaDataId())) {
            KxLogWrite(7, kRebuild, __LINE__, a_jobId, "1+adding metadata [%d]", entry.getMetaDataId());
            a_rebuilt.addMetaData(std::move(entry), false);
        } else {
            KxLogWrite(7, kRebuild, __LINE__, a_jobId, "1+updating metadata [%d]", entry.getMetaDataId());
            a_rebuilt.addMetaData(std::move(entry), true);
        }
    }
    for (SMVolSnapMapInfo& link : links) {
        if (!a_rebuilt.findVolSnapMap(link.getSMVolSnapMapId())) {
            KxLogWrite(7, kRebuild, __LINE__, a_jobId, "5+adding snap map  [%d]", link.getSMVolSnapMapId());
            a_rebuilt.addVolSnapMap(std::move(link), false);
        } else {
            KxLogWrite(7, kRebuild, __LINE__, a_jobId, "5+updating snap map  [%d]", link.getSMVolSnapMapId());
            a_rebuilt.addVolSnapMap(std::move(link), true);
        }
    }
    // Runs last because it walks the snapshots of the finished record and lets the job's entry
    // replace a layout entry of the same snapshot and type.
    carrySnapMetaData(a_job, a_rebuilt, a_jobId);

    KxLogWrite(7, kRebuild, __LINE__, a_jobId, "+++++++6");
    logRecordDump(kRebuild, __LINE__, a_jobId, "LOAD 2: tmpVolSnapInfoObj DumpStr [%s]", a_rebuilt);
    KxLogWrite(7, kRebuild, __LINE__, a_jobId, "+++++++7");
}
