#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ASMMetaData.h"
#include "EvDebug.h"
#include "FXString.h"
#include "KXSOASM.h"
#include "KXSOUtil.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "database/KXSOASMRecords.h"

namespace {

constexpr const char* kStore =
    "static CRoError KXSOASM::StoreOSLVMMetaData(SMVolSnapInfo&, SMVolSnapInfo&, std::__cxx11::list<ASMDiskGroup>&, "
    "int, OSLVM_OPERATION_, bool, int, std::__cxx11::list<int>&, KXJobID)";
constexpr long kAsmVolumeFlag = 0x10000;
constexpr int kVolumeRef = 1;
constexpr int kSnapRef = 2;
constexpr int kLayoutType = 2;

using Positions = std::vector<size_t>;

// A layout that would not read back is never stored: the next rebuild
// would miss what was cut off.
[[noreturn]] void layoutCannotBeWritten(int a_asmVolumeId, int a_line)
{
    throw KxException(kStore, FXString::Format("ASM layout of volume %d cannot be written", a_asmVolumeId), "KXSOASM",
                      a_line, -1);
}

// The text of one layout item.
template <class Record>
std::string itemText(const Record& a_record, int a_asmVolumeId)
{
    std::string text;
    if (!asmRecordText(a_record, text))
        layoutCannotBeWritten(a_asmVolumeId, __LINE__);
    return text;
}

uint64_t pairKey(int a_first, int a_second)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(a_first)) << 32) | static_cast<uint32_t>(a_second);
}

// The snapshot metadata of the ASM record by (snapshot, type), first entry
// in record order: the answer of isSnapMetaDataAndType for a snapshot id and
// a type that are not 0. Kept right while entries are added at the end.
class SnapMetaIndex {
public:
    explicit SnapMetaIndex(const SMVolSnapInfo& a_record) { rebuild(a_record); }

    // Position of the first entry isSnapMetaDataAndType(a_snapId, a_type)
    // accepts, or -1.
    long find(const SMVolSnapInfo& a_record, int a_snapId, int a_type) const
    {
        if (a_snapId == 0 || a_type == 0) {
            const isSnapMetaDataAndType match(a_snapId, a_type);
            auto it = std::find_if(a_record.metaDataListBegin(), a_record.metaDataListEnd(), match);
            return it == a_record.metaDataListEnd() ? -1 : static_cast<long>(it - a_record.metaDataListBegin());
        }
        auto it = m_first.find(pairKey(a_snapId, a_type));
        return it == m_first.end() ? -1 : static_cast<long>(it->second);
    }
    void added(const SMMetaDataInfo& a_meta, size_t a_position)
    {
        if (a_meta.getRefType() == kSnapRef)
            m_first.emplace(pairKey(a_meta.getRefId(), a_meta.getMetaDataType()), a_position);
    }
    void rebuild(const SMVolSnapInfo& a_record)
    {
        m_first.clear();
        size_t position = 0;
        for (auto it = a_record.metaDataListBegin(); it != a_record.metaDataListEnd(); ++it, ++position)
            added(*it, position);
    }

private:
    std::unordered_map<uint64_t, size_t> m_first;
};

// Merges one snapshot-metadata entry of the disk-level record into the ASM
// record, matched by its snapshot and type. A match is overwritten and keeps
// its id. Otherwise the entry is added: at discovery (only with the add
// flag) with a new id; for the other operations with its own id when that
// is above 0 and free in the record, else with a new one.
void mergeSnapMetaData(SMVolSnapInfo& a_asm, SnapMetaIndex& a_index, const SMMetaDataInfo& a_meta,
                       OSLVM_OPERATION_ a_operation, bool a_add, int64_t a_jobId)
{
    const long found = a_index.find(a_asm, a_meta.getRefId(), a_meta.getMetaDataType());
    if (found >= 0) {
        SMMetaDataInfo& held = *(a_asm.metaDataListBegin() + found);
        const int id = held.getMetaDataId();
        const bool keysMove = held.getRefType() != kSnapRef || held.getRefId() != a_meta.getRefId() ||
                              held.getMetaDataType() != a_meta.getMetaDataType();
        held = a_meta;
        held.setMetaDataId(id);
        if (keysMove)
            a_index.rebuild(a_asm);
        return;
    }
    bool newId = true;
    if (a_operation == OSLVM_DISCOVER) {
        if (!a_add)
            return;
    } else {
        KxLogWrite(7, kStore, __LINE__, a_jobId, "adding snap Metadata for snapId [%d] type [%d]", a_meta.getRefId(),
                   a_meta.getMetaDataType());
        newId = a_meta.getMetaDataId() <= 0 || a_asm.findMetaData(a_meta.getMetaDataId()) != nullptr;
    }
    a_asm.addMetaData(a_meta, newId);
    a_index.added(a_meta, static_cast<size_t>(a_asm.numOfMetaData() - 1));
}

// The layout items already listed, by id.
class LayoutItems {
public:
    LayoutItems(std::list<OsLvmMetaDataElement>& a_list, int a_asmVolumeId)
        : m_list(a_list), m_asmVolumeId(a_asmVolumeId)
    {
    }
    void add(const SMMetaDataInfo& a_meta)
    {
        if (!m_ids.insert(a_meta.getMetaDataId()).second)
            return;
        OsLvmMetaDataElement item;
        item.OsLvmMetaDataId = a_meta.getMetaDataId();
        item.OsLvmMetaData = itemText(a_meta, m_asmVolumeId);
        m_list.push_back(std::move(item));
    }

private:
    std::list<OsLvmMetaDataElement>& m_list;
    int m_asmVolumeId;
    std::unordered_set<int> m_ids;
};

void addOwnId(ASMMetaDataElement& a_element, int a_id)
{
    std::list<int>& ids = a_element.OsLvmMetaDataIdList;
    if (std::find(ids.begin(), ids.end(), a_id) == ids.end())
        ids.push_back(a_id);
}

// Step 4: the layout of the disk-level record; its snapshot-metadata entries
// (reference type 2) are collected in a_snapMeta, each once.
ASMMetaData buildLayout(const SMVolSnapInfo& a_disks, const std::list<ASMDiskGroup>& a_groups, int a_asmVolumeId,
                        bool a_asmHasAsmVolume, std::vector<const SMMetaDataInfo*>& a_snapMeta, int64_t a_jobId)
{
    // A disk's group by its device path: first the groups of this ASM volume
    // (or of any, for a negative id) with the disk's name, first match; then
    // any group, last match, for the name of the group alone.
    struct Disk {
        const std::string* diskName;
        const std::string* dgName;
    };
    std::unordered_map<std::string, Disk> ownDisks;
    std::unordered_map<std::string, const std::string*> anyGroup;
    for (const ASMDiskGroup& group : a_groups) {
        const bool qualifies = group.m_volumeId == a_asmVolumeId || group.m_volumeId < 0;
        for (const ASMDisk& disk : group.m_disks) {
            if (qualifies)
                ownDisks.emplace(disk.m_devicePath, Disk{&disk.m_diskName, &group.m_dgName});
            if (a_asmHasAsmVolume)
                anyGroup[disk.m_devicePath] = &group.m_dgName;
        }
    }
    std::unordered_set<int> mapNamed;
    for (auto map = a_disks.volSnapMapListBegin(); map != a_disks.volSnapMapListEnd(); ++map)
        mapNamed.insert(map->getMetaDataId());

    ASMMetaData layout;
    LayoutItems items(layout.OsLvmMetaDataElementList, a_asmVolumeId);
    std::unordered_map<int, Positions> ownMeta;  // disk volume id -> its metadata positions
    bool firstVolume = true;
    const auto meta = a_disks.metaDataListBegin();
    for (auto volume = a_disks.volumeListBegin(); volume != a_disks.volumeListEnd(); ++volume) {
        const std::string source = volume->getSourcePath();
        if (volume->getVolumeFlagsEx() & kAsmVolumeFlag) {
            KxLogWrite(7, kStore, __LINE__, a_jobId, "skipping ASM volId=[%d] srcpath=[%s] ",
                       volume->getSMVolumeId(), source.c_str());
            continue;
        }
        ASMMetaDataElement element;
        element.ASMOrigVolumeId = a_asmVolumeId;
        element.AsmOsLvmVolumeId = volume->getSMVolumeId();
        element.AsmOsLvmVolInfo = *volume;
        element.AsmDevicePath = source;
        auto own = ownDisks.find(source);
        if (own != ownDisks.end()) {
            element.AsmDiskName = *own->second.diskName;
            element.AsmDiskGroupName = *own->second.dgName;
        } else {
            auto any = anyGroup.find(source);
            if (any != anyGroup.end())
                element.AsmDiskGroupName = *any->second;
        }
        const int volumeId = volume->getSMVolumeId();
        if (firstVolume) {
            // Every entry is looked at once; the later volumes only take
            // their own entries, as the rest is stored by then.
            size_t position = 0;
            for (auto m = meta; m != a_disks.metaDataListEnd(); ++m, ++position) {
                KxLogWrite(2, kStore, __LINE__, a_jobId, "+++++++++PUTTTING OS LVM METADATA+++++++");
                if (m->getRefType() == kVolumeRef)
                    ownMeta[m->getRefId()].push_back(position);
                if (m->getRefType() == kVolumeRef && m->getRefId() == volumeId) {
                    addOwnId(element, m->getMetaDataId());
                    items.add(*m);
                } else if (m->getRefType() == kSnapRef) {
                    a_snapMeta.push_back(&*m);
                } else if (m->getMetaDataType() == kLayoutType && mapNamed.count(m->getMetaDataId())) {
                    items.add(*m);
                }
            }
            firstVolume = false;
        } else {
            auto positions = ownMeta.find(volumeId);
            if (positions != ownMeta.end())
                for (size_t position : positions->second) {
                    const SMMetaDataInfo& m = *(meta + static_cast<long>(position));
                    addOwnId(element, m.getMetaDataId());
                    items.add(m);
                }
        }
        layout.ASMMetaDataElementList.push_back(std::move(element));
    }
    for (auto snap = a_disks.snapListBegin(); snap != a_disks.snapListEnd(); ++snap)
        layout.OsLvmSnapElementList.push_back({snap->getSMSnapId(), itemText(*snap, a_asmVolumeId)});
    for (auto map = a_disks.volSnapMapListBegin(); map != a_disks.volSnapMapListEnd(); ++map)
        layout.OsLvmVolSnapMapElementList.push_back({map->getSMVolSnapMapId(), itemText(*map, a_asmVolumeId)});
    return layout;
}

} // namespace

CRoError KXSOASM::StoreOSLVMMetaData(SMVolSnapInfo& a_disks, SMVolSnapInfo& a_asm, std::list<ASMDiskGroup>& a_groups,
                                     int a_asmVolumeId, OSLVM_OPERATION_ a_operation, bool a_add, int a_metaDataId,
                                     std::list<int>&, int64_t a_jobId)
{
    logRecordDump(kStore, __LINE__, a_jobId, "STORE 1: xdrInfo DumpStr [%s]", a_asm);
    const bool asmHasAsmVolume =
        std::any_of(a_asm.volumeListBegin(), a_asm.volumeListEnd(),
                    [](const SMVolumeInfo& a_volume) { return (a_volume.getVolumeFlagsEx() & kAsmVolumeFlag) != 0; });
    std::vector<const SMMetaDataInfo*> snapMeta;
    ASMMetaData layout = buildLayout(a_disks, a_groups, a_asmVolumeId, asmHasAsmVolume, snapMeta, a_jobId);

    // Written before anything reaches the ASM record: a layout that would not
    // read back leaves the record as it was.
    std::string text;
    if (!asmLayoutText(layout, text))
        layoutCannotBeWritten(a_asmVolumeId, __LINE__);
    KxLogWrite(7, kStore, __LINE__, a_jobId, "METADATA STRING [%s]", text.c_str());

    SnapMetaIndex snapIndex(a_asm);
    for (const SMMetaDataInfo* m : snapMeta)
        mergeSnapMetaData(a_asm, snapIndex, *m, a_operation, a_add, a_jobId);

    int entryId = 0;
    SMMetaDataInfo* existing = a_asm.findMetaData(a_metaDataId);
    if (existing && existing->getMetaDataType() == kLayoutType) {
        existing->setMetaData(text);
        entryId = a_metaDataId;
    } else if (!a_add) {
        KxLogWrite(2, kStore, __LINE__, a_jobId, "2 WARNING:NOT ADDING");
    } else {
        SMMetaDataInfo entry;
        entry.setRefId(0);
        entry.setRefType(0);
        entry.setMetaDataType(kLayoutType);
        entry.setMetaData(text);
        entryId = a_asm.addMetaData(std::move(entry), true);
    }
    logRecordDump(kStore, __LINE__, a_jobId, "store 2: xdrInfo DumpStr [%s]", a_asm);

    if (a_add) {
        for (auto snap = a_disks.snapListBegin(); snap != a_disks.snapListEnd(); ++snap) {
            if (SMSnapInfo* held = a_asm.findSnap(snap->getSMSnapId())) {
                *held = *snap;
            } else {
                KxLogWrite(2, kStore, __LINE__, a_jobId, "3 addSnap");
                a_asm.addSnap(*snap, false);
            }
        }
        for (auto map = a_disks.volSnapMapListBegin(); map != a_disks.volSnapMapListEnd(); ++map) {
            SMVolSnapMapInfo copy = *map;
            copy.setSMVolumeId(a_asmVolumeId);
            copy.setMetaDataId(entryId);
            if (const SMVolSnapMapInfo* held = a_asm.findVolSnapMapOfSnap(copy.getSMSnapId())) {
                *(a_asm.volSnapMapListBegin() + (held - &*a_asm.volSnapMapListBegin())) = std::move(copy);
            } else {
                KxLogWrite(2, kStore, __LINE__, a_jobId, "4 addVolSnapMap");
                a_asm.addVolSnapMap(std::move(copy), false);
            }
        }
    }
    logRecordDump(kStore, __LINE__, a_jobId, "STORE 3: xdrInfo DumpStr [%s]", a_asm);
    return CRoError::Success();
}

CRoError KXSOASM::StoreDiscoverVolumeData(SMVolSnapInfo& a_working, SMVolSnapInfo& a_job,
                                          const ASMVolumeMap& a_volumeMap, std::list<ASMDiskGroup>& a_groups,
                                          int64_t a_jobId)
{
    for (const auto& entry : a_volumeMap) {
        SMVolSnapInfo disks;
        updateSnapAndMetaData(entry.second, a_working, disks, a_jobId);
        std::list<int> unused;
        StoreOSLVMMetaData(disks, a_job, a_groups, entry.first, OSLVM_DISCOVER, true, 0, unused, a_jobId);
    }
    return CRoError::Success();
}
