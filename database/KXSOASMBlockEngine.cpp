/*
 * Turns job records that name ASM disk groups as volumes into records of the disks behind them.
 * GetDiskVolSnapForASMVolSnap resolves one record through the loader.
 * CloneASMVolSnapForBlockEngine calls it once per ASM volume, matches the resulting disks to the
 * block record's ASM volumes by source path and archive file, and adds volume, snapshot and map
 * entries for them to a working copy. The metadata then goes into the caller's block record, which
 * is therefore both input and output. A KxException raised inside either method is logged and
 * becomes a false result.
 */
#include <map>
#include <vector>

#include "EvDebug.h"
#include "FXString.h"
#include "InitASM.h"
#include "KXSOASM.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "database/KXSOASMRecords.h"

namespace {

constexpr const char* kGetDisk =
    "static bool KXSOASM::GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo&, SMVolSnapInfo&)";
constexpr const char* kClone =
    "static bool KXSOASM::CloneASMVolSnapForBlockEngine(const SMVolSnapInfo&, SMVolSnapInfo&)";
constexpr const char* kSource = "KXSOASM";

// One bit, tested alone: flags of 0x10005 mark an ASM volume, and diskVolume turns the same value
// into 0x5 for a disk.
constexpr int kAsmVolumeFlag = 0x10000;
// What a metadata record's reference id points at. The clone sets a volume reference to the block
// volume's id, but translates a snapshot reference through snapPairing.
constexpr int kVolumeRef = 1;
constexpr int kSnapRef = 2;
constexpr int kBlockEngine = 53;

bool isAsmVolume(const SMVolumeInfo& a_volume)
{
    return (a_volume.getVolumeFlagsEx() & kAsmVolumeFlag) != 0;
}

// The disk-level record of every ASM volume of a_asm, by its id, each built
// from a copy that holds that ASM volume alone: the loader keeps only the
// last rebuilt record, and every disk group needs its own disks.
std::map<int, SMVolSnapInfo> diskRecordsOfEachGroup(const SMVolSnapInfo& a_asm)
{
    // The ids are gathered first, so a record without ASM volumes gives an empty map and no loader
    // call.
    std::vector<int> asmIds;
    for (auto volume = a_asm.volumeListBegin(); volume != a_asm.volumeListEnd(); ++volume)
        if (isAsmVolume(*volume))
            asmIds.push_back(volume->getSMVolumeId());
    std::map<int, SMVolSnapInfo> records;
    // With ASM volumes 11 and 12 and a plain volume 13, two copies are made: one keeps only 11,
    // the other only 12.
    for (int keep : asmIds) {
        SMVolSnapInfo one = a_asm;
        // Walks the untouched a_asm while deleting from the copy, so a deletion cannot disturb the
        // iteration. Plain volumes go as well, since their id differs from the one kept.
        for (auto volume = a_asm.volumeListBegin(); volume != a_asm.volumeListEnd(); ++volume)
            if (volume->getSMVolumeId() != keep)
                KXSOASM::deleteVolume(one, volume->getSMVolumeId());
        SMVolSnapInfo disks;
        // One group that fails ends the whole map: the exception reaches the clone's handler, and
        // no partial set of disks is used.
        if (!KXSOASM::GetDiskVolSnapForASMVolSnap(one, disks))
            throw KxException(kClone, "Unable to extract metadata from original snap info object", kSource, __LINE__,
                              -1);
        records.emplace(keep, std::move(disks));
    }
    return records;
}

// Starts from the ASM volume, so a field that is not set here keeps the ASM volume's value, while
// path, device, owner, mode and flags come from the disk. The original source path receives the
// group name without its plus, "DATA" for "+DATA".
SMVolumeInfo diskVolume(const SMVolumeInfo& a_asmVolume, const ASMDiskGroup& a_group, const SMVolumeInfo& a_disk)
{
    SMVolumeInfo volume = a_asmVolume;
    volume.setOriginalSourcePath(a_group.m_dgName);
    volume.setSourcePath(a_disk.getSourcePath());
    volume.setSourceDevice(a_disk.getSourcePath());
    volume.setUserId(a_disk.getUserId());
    volume.setGroupId(a_disk.getGroupId());
    volume.setDevMode(a_disk.getDevMode());
    volume.setVolumeFlags(a_disk.getVolumeFlags() & ~kAsmVolumeFlag);
    volume.setMountOptions("ASM:ASM");
    return volume;
}

} // namespace

// Splits the volumes in two. Plain ones are copied into a_target and the ids addVolume returns are
// listed; ASM ones become disk groups. The loader gets both lists together with a_target in one
// call. An empty volume list or an unreadable group name ends in false, and a_target may already
// hold copied volumes by then, so it should be used only after true.
bool KXSOASM::GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target)
{
    if (!init_asmsnapapi())
        KxLogWrite(-1, kGetDisk, __LINE__, 0, "ASM library initialize failed");
    const int64_t jobId = a_source.getJobId();
    // The loader writes into its job record; the caller's stays as it is.
    SMVolSnapInfo job = a_source;
    try {
        // Has to come before the first volume is read below, as an empty list has no element to
        // refer to.
        if (job.numOfVolume() <= 0) {
            KxLogWrite(2, kGetDisk, __LINE__, jobId, "Empty volume list");
            throw KxException(kGetDisk, "Empty volume list", kSource, __LINE__, -1);
        }
        const SMVolumeInfo& first = *job.volumeListBegin();
        InitASM params;
        CRoError result = InitializeASMSpecificParameters(static_cast<uint32_t>(first.getTesselId()),
                                                          static_cast<uint32_t>(first.getSourceClientId()), params,
                                                          jobId);
        if (result.IsError())
            KxLogWrite(0, kGetDisk, __LINE__, jobId, "Failed in InitializeASMSpecificParameters:%s",
                       result.AsString().c_str());

        std::list<int> others;
        std::list<ASMDiskGroup> groups;
        for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume) {
            if (!isAsmVolume(*volume)) {
                others.push_back(a_target.addVolume(*volume, false));
                continue;
            }
            // A path without the leading plus, or a lone "+", gives an empty group name and ends
            // the call with false.
            const std::string path = volume->getSourcePath();
            ASMDiskGroup group;
            group.m_dgName = GetASMDgNameFromSourcePath(path);
            group.m_tesselId = volume->getTesselId();
            group.m_volumeId = volume->getSMVolumeId();
            if (group.m_dgName.empty())
                throw KxException(kGetDisk,
                                  "Unexpected format in asm sourcepath [" + path + " ] ASM dg name cannot be empty",
                                  kSource, __LINE__, -1);
            KxLogWrite(2, kGetDisk, __LINE__, jobId, "got asm dg name [%s]", group.m_dgName.c_str());
            groups.push_back(std::move(group));
        }
        ASMVolumeMap volumeMap;
        LoadOSLVMMetaData(nullptr, a_target, job, volumeMap, groups, OSLVM_GET_DISK_VOLSNAP, others, jobId);
        return true;
    } catch (const KxException& e) {
        KxLogWrite(1, kGetDisk, __LINE__, jobId, " %s", e.getMessage().c_str());
        return false;
    }
}

// The working copy loses its ASM volumes and gains their disks, while a_block keeps its volumes
// and gains metadata and source GUIDs. True also covers the case that either record has no
// volumes, where a_block stays as it was. After false, whatever a_block had gained until the
// exception stays in it.
bool KXSOASM::CloneASMVolSnapForBlockEngine(const SMVolSnapInfo& a_asm, SMVolSnapInfo& a_block)
{
    SMVolSnapInfo working = a_block;
    working.setOpMode(SM_OPMODE_HARDWARE);
    const int64_t jobId = working.getJobId();
    logRecordDump(kClone, __LINE__, 0, "received blockVolSnapInfo %s", a_block);
    if (a_asm.numOfVolume() <= 0 || a_block.numOfVolume() <= 0) {
        KxLogWrite(-1, kClone, __LINE__, 0, "No volumes found to process");
        return true;
    }
    try {
        std::list<ASMDiskGroup> groups;
        // Walks a_block while deleting from working, so the list being walked stays intact. Each
        // ASM volume leaves working here because its disks take its place there further down.
        for (auto volume = a_block.volumeListBegin(); volume != a_block.volumeListEnd(); ++volume) {
            if (!isAsmVolume(*volume))
                continue;
            ASMDiskGroup group;
            group.m_dgName = GetASMDgNameFromSourcePath(volume->getSourcePath());
            group.m_volumeId = volume->getSMVolumeId();
            KxLogWrite(7, kClone, __LINE__, 0, "Mapping %lld afile to %s DG", static_cast<long long>(group.m_volumeId),
                       group.m_dgName.c_str());
            if (group.m_dgName.empty())
                throw KxException(kClone,
                                  FXString::Format("Unexpected format in ASM SourcePath value [%s] DG Name cannot be "
                                                   "empty",
                                                   volume->getSourcePath().c_str()),
                                  kSource, __LINE__, -1);
            groups.push_back(std::move(group));
            deleteVolume(working, volume->getSMVolumeId());
        }

        // The disks by archive file, of all groups and of each ASM-record
        // volume's own group: ASM volumes can share an archive file.
        using DisksByArchFile = std::map<int, std::vector<SMVolumeInfo>>;
        DisksByArchFile disksByArchFile;
        std::map<int, DisksByArchFile> disksOfGroup;
        for (const auto& [asmId, disks] : diskRecordsOfEachGroup(a_asm)) {
            for (auto volume = disks.volumeListBegin(); volume != disks.volumeListEnd(); ++volume) {
                KxLogWrite(7, kClone, __LINE__, 0, "Inserting [%d]->disk %s", volume->getArchFileId(),
                           volume->getSourcePath().c_str());
                disksByArchFile[volume->getArchFileId()].push_back(*volume);
                disksOfGroup[asmId][volume->getArchFileId()].push_back(*volume);
            }
        }

        // Block volumes by source path (the first of each), and each block
        // volume's partner: the first ASM-record volume of its source path.
        std::map<std::string, const SMVolumeInfo*> firstBlockOfPath;
        // An existing entry is kept by emplace, which is what makes the first volume of a path
        // win. The pointers lead into a_block and are used only in the next loop, before a_block
        // grows.
        for (auto volume = a_block.volumeListBegin(); volume != a_block.volumeListEnd(); ++volume)
            firstBlockOfPath.emplace(volume->getSourcePath(), &*volume);
        // Example: block volume 7 and ASM-record volume 3 both have the path "+DATA", with archive
        // files 40 and 12. The loop stores archFilePairing[40] = 12 and partnerOfPath["+DATA"] =
        // 3, so volume 7 later takes the disks filed under 12 in group 3.
        std::map<int, int> archFilePairing;
        std::map<std::string, int> partnerOfPath;
        for (auto volume = a_asm.volumeListBegin(); volume != a_asm.volumeListEnd(); ++volume) {
            partnerOfPath.emplace(volume->getSourcePath(), volume->getSMVolumeId());
            auto block = firstBlockOfPath.find(volume->getSourcePath());
            if (block == firstBlockOfPath.end())
                continue;
            archFilePairing[block->second->getArchFileId()] = volume->getArchFileId();
            KxLogWrite(7, kClone, __LINE__, 0, "mapping pseudo->snap afileId[%d]->[%d]",
                       block->second->getArchFileId(), volume->getArchFileId());
        }

        // Collected once and reused for each group. The pointers lead into a_asm, which this
        // method only reads, so they stay usable until the last group is done.
        std::vector<const SMMetaDataInfo*> volumeMeta;
        for (auto meta = a_asm.metaDataListBegin(); meta != a_asm.metaDataListEnd(); ++meta)
            if ((meta->getMetaDataType() == 5 || meta->getMetaDataType() == 106) && meta->getRefType() == kVolumeRef)
                volumeMeta.push_back(&*meta);

        std::map<int, std::list<int>> disksOfAsmVolume;
        for (ASMDiskGroup& group : groups) {
            KxLogWrite(7, kClone, __LINE__, 0, "Processing diskgroup %s", group.m_dgName.c_str());
            const int asmVolumeId = static_cast<int>(group.m_volumeId);
            const SMVolumeInfo* found = a_block.findVolume(asmVolumeId);
            if (!found || !isAsmVolume(*found))
                continue;
            const SMVolumeInfo asmVolume = *found;  // the block record grows below
            auto paired = archFilePairing.find(asmVolume.getArchFileId());
            // Without a pairing the archive file is 0, so the group gets the disks filed under 0,
            // if there are any.
            const int archFileId = paired == archFilePairing.end() ? 0 : paired->second;
            // A group with a partner takes only the disks of its partner's
            // group, so it never receives another group's disks.
            auto partner = partnerOfPath.find(asmVolume.getSourcePath());
            // Without a partner the disks of all groups are candidates. With one, kNone stands for
            // a partner that left no disks, for instance because it is not an ASM volume; the
            // group then gets nothing instead of falling back to the full set.
            const DisksByArchFile* candidates = &disksByArchFile;
            if (partner != partnerOfPath.end()) {
                static const DisksByArchFile kNone;
                auto own = disksOfGroup.find(partner->second);
                candidates = own == disksOfGroup.end() ? &kNone : &own->second;
            }
            auto filed = candidates->find(archFileId);
            const size_t count = filed == candidates->end() ? 0 : filed->second.size();
            KxLogWrite(7, kClone, __LINE__, 0, "DG has %zu disks for snapAfile %d", count, archFileId);
            for (size_t i = 0; i < count; ++i) {
                const SMVolumeInfo& disk = filed->second[i];
                SMVolumeInfo volume = diskVolume(asmVolume, group, disk);
                ASMDisk member;
                member.m_devicePath = disk.getSourcePath();
                group.m_disks.push_back(std::move(member));
                // The returned id is needed twice: in the list that later selects this ASM
                // volume's disks, and in the map entry below.
                const int volumeId = working.addVolume(std::move(volume), true);
                // Set only when there is a disk, so an ASM volume without disks keeps its source
                // GUID.
                a_block.findVolume(asmVolumeId)->setSourceGUID(asmVolume.getSourcePath());
                KxLogWrite(0, kClone, __LINE__, 0, "adding [%s]->[%s]", disk.getSourcePath().c_str(),
                           group.m_dgName.c_str());
                std::list<int>& ids = disksOfAsmVolume[asmVolumeId];
                KxLogWrite(7, kClone, __LINE__, 0,
                           ids.empty() ? "originalVol2osutilVolumeList[%d]=[%d]" : "originalVol2osutilVolumeList[%d]->[%d]",
                           asmVolumeId, volumeId);
                ids.push_back(volumeId);

                SMSnapInfo snap;
                snap.setSnapStatus(5);
                snap.setSnapSourceDevice(disk.getSourceDevice());
                snap.setSnapShotEngineId(kBlockEngine);
                snap.setSnapType(4);
                // Ties the disk to its snapshot. Both must be in working first, because the entry
                // consists of the ids that adding them returned.
                SMVolSnapMapInfo map;
                map.setSMVolumeId(volumeId);
                map.setSMSnapId(working.addSnap(std::move(snap), true));
                working.addVolSnapMap(std::move(map), true);
            }
            // Type-5 records tell a volume's data type: each group takes only
            // its partner's, so no group reads another's.
            for (const SMMetaDataInfo* meta : volumeMeta) {
                // With partner 3, a type-5 record that refers to volume 4 is skipped. Type-106
                // records pass for each group, and so do type-5 records when the group has no
                // partner.
                if (meta->getMetaDataType() == 5 && partner != partnerOfPath.end() &&
                    meta->getRefId() != partner->second)
                    continue;
                // The content is kept and only the reference moves, in the example above from
                // volume 3 to volume 7.
                SMMetaDataInfo copy = *meta;
                copy.setRefType(kVolumeRef);
                copy.setRefId(asmVolumeId);
                a_block.addMetaData(std::move(copy), true);
            }
        }

        // One pass for each ASM volume that received disks: its disk ids select what goes into a
        // record of their own, which is then stored under the ASM volume's id in a_block. It runs
        // after the loop above because each call is given the whole group list, which must have
        // its disks by then.
        for (const auto& entry : disksOfAsmVolume) {
            SMVolSnapInfo disks;
            updateSnapAndMetaData(entry.second, working, disks, jobId);
            std::list<int> unused;
            StoreOSLVMMetaData(disks, a_block, groups, entry.first, OSLVM_DISCOVER, true, 0, unused, jobId);
        }

        std::vector<SMSnapInfo> blockSnaps;
        a_block.getSnapList(blockSnaps);
        // Snapshots are paired by position, not by content. ASM snapshots 21 and 22 with block
        // snapshots 31, 32 and 33 give 21 to 31 and 22 to 32. The longer list's surplus stays
        // unpaired, so both records must list their snapshots in the same order.
        std::map<int, int> snapPairing;
        size_t position = 0;
        for (auto snap = a_asm.snapListBegin(); snap != a_asm.snapListEnd() && position < blockSnaps.size();
             ++snap, ++position)
            snapPairing[snap->getSMSnapId()] = blockSnaps[position].getSMSnapId();

        // Snapshot metadata moves to the paired block snapshot; a record whose snapshot has no
        // pair is left out.
        for (auto meta = a_asm.metaDataListBegin(); meta != a_asm.metaDataListEnd(); ++meta) {
            if ((meta->getMetaDataType() != 43 && meta->getMetaDataType() != 106) || meta->getRefType() != kSnapRef)
                continue;
            KxLogWrite(7, kClone, __LINE__, 0, "Finding snapIds for clone");
            auto pair = snapPairing.find(meta->getRefId());
            if (KxLogEnabled(7)) {
                // The trace shows the pairs up to and including the match, or all of them when
                // there is none. The end iterator is not passed to std::next, which would be
                // undefined.
                const auto last = pair == snapPairing.end() ? snapPairing.end() : std::next(pair);
                for (auto shown = snapPairing.begin(); shown != last; ++shown)
                    KxLogWrite(7, kClone, __LINE__, 0, "old:new=%d:%d, RefId=%d", shown->first, shown->second,
                               meta->getRefId());
            }
            if (pair == snapPairing.end())
                continue;
            SMMetaDataInfo copy = *meta;
            copy.setRefType(kSnapRef);
            copy.setRefId(pair->second);
            a_block.addMetaData(std::move(copy), true);
        }

        // The dump text is built only when its level is being logged.
        if (KxLogEnabled(0)) {
            std::string text;
            a_block.dump(text);
            KxLogWrite(0, kClone, __LINE__, 0, "cloned [%s]", text.c_str());
        }
        return true;
    } catch (const KxException& e) {
        const std::string text = "Error parsing and cloning metadata for block engine:" + e.getMessage();
        KxLogWrite(-1, kClone, __LINE__, 0, "%s", text.c_str());
        return false;
    }
}
