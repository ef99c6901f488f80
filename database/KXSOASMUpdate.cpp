/*
 * Copies what belongs to a list of volumes from one record into another: the volume, its snapshot
 * maps, and the snapshots and metadata those maps lead to. Hash indexes are built first; then each
 * listed volume is walked map by map, and an item either overwrites its counterpart in the target
 * or is appended there. The index of target maps is kept in step while the target grows. A
 * reference that cannot be resolved in the source ends the call with an exception. Control hosts
 * and snapshot engines are filled in last, where the target lacks them.
 */
#include <unordered_map>
#include <vector>

#include "EvDebug.h"
#include "KXSOASM.h"
#include "KxException.h"
#include "SMControlHostInfo.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"

namespace {

constexpr const char* kFunction =
    "static int KXSOASM::updateSnapAndMetaData(std::__cxx11::list<int>&, SMVolSnapInfo&, SMVolSnapInfo&, KXJobID)";
constexpr int kVolumeRef = 1;
constexpr int kSnapRef = 2;

using Positions = std::vector<size_t>;

// The inner casts to uint32_t stop a negative value from sign-extending into the other half of the
// key. Order matters: (1, 7) gives 0x0000000100000007 and (7, 1) gives 0x0000000700000001.
uint64_t pairKey(int a_first, int a_second)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(a_first)) << 32) | static_cast<uint32_t>(a_second);
}

// Where one call looks things up: built once per call, so that the call is
// linear in the records it goes through.
struct Indexes {
    std::unordered_map<int, Positions> sourceMapsOfVolume;   // listed volume id -> map positions, in order
    std::unordered_map<uint64_t, Positions> sourceMetaOfRef; // (reference type, reference id) -> positions
    std::unordered_map<uint64_t, size_t> targetMaps;         // (volume id, snapshot id) -> first position
};

Indexes buildIndexes(const std::list<int>& a_ids, const SMVolSnapInfo& a_source, const SMVolSnapInfo& a_target)
{
    Indexes indexes;
    // Seeding an empty list for each id marks which volumes are wanted, so the loop below can drop
    // maps of other volumes with one lookup. A repeated id changes nothing here.
    for (int id : a_ids)
        indexes.sourceMapsOfVolume.emplace(id, Positions());
    size_t position = 0;
    for (auto map = a_source.volSnapMapListBegin(); map != a_source.volSnapMapListEnd(); ++map, ++position) {
        auto listed = indexes.sourceMapsOfVolume.find(map->getSMVolumeId());
        if (listed != indexes.sourceMapsOfVolume.end())
            listed->second.push_back(position);
    }
    position = 0;
    for (auto meta = a_source.metaDataListBegin(); meta != a_source.metaDataListEnd(); ++meta, ++position)
        if (meta->getRefType() == kVolumeRef || meta->getRefType() == kSnapRef)
            indexes.sourceMetaOfRef[pairKey(meta->getRefType(), meta->getRefId())].push_back(position);
    position = 0;
    // emplace keeps the position already stored, so when the target holds several maps for one
    // volume and snapshot, the first is the one overwritten later.
    for (auto map = a_target.volSnapMapListBegin(); map != a_target.volSnapMapListEnd(); ++map, ++position)
        indexes.targetMaps.emplace(pairKey(map->getSMVolumeId(), map->getSMSnapId()), position);
    return indexes;
}

const Positions& metaOf(const Indexes& a_indexes, int a_refType, int a_refId)
{
    static const Positions kNone;
    auto it = a_indexes.sourceMetaOfRef.find(pairKey(a_refType, a_refId));
    return it == a_indexes.sourceMetaOfRef.end() ? kNone : it->second;
}

void carry(SMVolSnapInfo& a_target, const SMVolumeInfo& a_volume)
{
    if (SMVolumeInfo* held = a_target.findVolume(a_volume.getSMVolumeId()))
        *held = a_volume;
    else
        a_target.addVolume(a_volume, false);
}

void carry(SMVolSnapInfo& a_target, const SMSnapInfo& a_snap)
{
    if (SMSnapInfo* held = a_target.findSnap(a_snap.getSMSnapId()))
        *held = a_snap;
    else
        a_target.addSnap(a_snap, false);
}

void carry(SMVolSnapInfo& a_target, const SMMetaDataInfo& a_meta)
{
    if (SMMetaDataInfo* held = a_target.findMetaData(a_meta.getMetaDataId()))
        *held = a_meta;
    else
        a_target.addMetaData(a_meta, false);
}

// Maps are matched by volume and snapshot, not by their own id. Stored positions stay valid
// because this code only overwrites maps in place or appends them; removing or inserting one
// during the call would shift them.
void carry(SMVolSnapInfo& a_target, Indexes& a_indexes, const SMVolSnapMapInfo& a_map)
{
    const uint64_t key = pairKey(a_map.getSMVolumeId(), a_map.getSMSnapId());
    auto held = a_indexes.targetMaps.find(key);
    if (held != a_indexes.targetMaps.end()) {
        *(a_target.volSnapMapListBegin() + static_cast<long>(held->second)) = a_map;
        return;
    }
    a_target.addVolSnapMap(a_map, false);
    // The new map is the last one, hence count minus one. Without this entry, a second source map
    // for the same pair would be appended again instead of replacing the first.
    a_indexes.targetMaps.emplace(key, static_cast<size_t>(a_target.numOfVolSnapMap() - 1));
}

// Step 7: the volume's own metadata (first map only) and the snapshot's, in
// source order.
void carryMetaData(SMVolSnapInfo& a_source, SMVolSnapInfo& a_target, const Indexes& a_indexes, int a_volumeId,
                   bool a_withVolume, int a_snapId)
{
    static const Positions kNone;
    const Positions& ofVolume = a_withVolume ? metaOf(a_indexes, kVolumeRef, a_volumeId) : kNone;
    const Positions& ofSnap = metaOf(a_indexes, kSnapRef, a_snapId);
    auto v = ofVolume.begin();
    auto s = ofSnap.begin();
    const auto meta = a_source.metaDataListBegin();
    // Merges two ascending position lists. With volume positions {0, 4} and snapshot position {2},
    // the entries are carried in the order 0, 2, 4, as they stand in the source.
    while (v != ofVolume.end() || s != ofSnap.end()) {
        const bool takeVolume = s == ofSnap.end() || (v != ofVolume.end() && *v < *s);
        const size_t position = takeVolume ? *v++ : *s++;
        carry(a_target, *(meta + static_cast<long>(position)));
    }
}

[[noreturn]] void missing(int a_line, int64_t a_jobId, const char* a_log, int a_id, const char* a_message)
{
    KxLogWrite(1, kFunction, a_line, a_jobId, a_log, a_id);
    throw KxException(kFunction, a_message, "KXSOASM", a_line, -1);
}

} // namespace

int KXSOASM::updateSnapAndMetaData(const std::list<int>& a_volumeIds, SMVolSnapInfo& a_source,
                                   SMVolSnapInfo& a_target, int64_t a_jobId)
{
    Indexes indexes = buildIndexes(a_volumeIds, a_source, a_target);
    for (int id : a_volumeIds) {
        bool carried = false;
        // A listed volume without maps in the source skips this loop, so neither the volume nor
        // its metadata is carried and no error is raised.
        for (size_t position : indexes.sourceMapsOfVolume[id]) {
            const SMVolSnapMapInfo map = *(a_source.volSnapMapListBegin() + static_cast<long>(position));
            const SMVolumeInfo* volume = nullptr;
            if (!carried) {
                volume = a_source.findVolume(id);
                if (!volume)
                    missing(__LINE__, a_jobId, "Unable to find OSUtil volume id  - %dinternal error ", id,
                            "Unable to find SMVolumeInfo volume id  -internal error ");
            }
            // The lookups for a map come before its first write, so a failed one leaves nothing of
            // this map in the target. Maps handled earlier stay there.
            const SMSnapInfo* snap = a_source.findSnap(map.getSMSnapId());
            if (!snap)
                missing(__LINE__, a_jobId, "Unable to find snap id [%d] -internal error ", map.getSMSnapId(),
                        " Unable to find snap info - internal error");
            const SMMetaDataInfo* mapMeta = nullptr;
            // A metadata id of 0 means the map refers to no entry; any other id has to exist in
            // the source.
            if (map.getMetaDataId() != 0) {
                mapMeta = a_source.findMetaData(map.getMetaDataId());
                if (!mapMeta)
                    missing(__LINE__, a_jobId, "Unable to find metadata is [%d] ", map.getMetaDataId(),
                            " Unable to find LVM metadata");
            }
            if (!carried)
                carry(a_target, *volume);
            carryMetaData(a_source, a_target, indexes, id, !carried, map.getSMSnapId());
            // Set only after carryMetaData has read it: the volume and its own metadata go over
            // with the first map, and later maps add only their snapshot's part.
            carried = true;
            if (mapMeta)
                carry(a_target, *mapMeta);
            carry(a_target, *snap);
            carry(a_target, indexes, map);
        }
    }
    // Unlike the records above, a host or engine the target already holds is left as it is.
    for (auto host = a_source.controlHostListBegin(); host != a_source.controlHostListEnd(); ++host)
        if (!a_target.findControlHost(host->getControlHostId()))
            a_target.addControlHost(*host);
    for (auto engine = a_source.snapEngineListBegin(); engine != a_source.snapEngineListEnd(); ++engine)
        if (!a_target.findSnapShotEngine(engine->getSnapShotEngineId()))
            a_target.addSnapShotEngine(*engine);
    return 0;
}
