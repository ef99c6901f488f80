/*
 * Holds lists of volumes, snaps, metadata, volume-snap maps, control hosts and engines, with
 * indexes that lead from ids to list positions. Adding a record appends it and reports its
 * position to the indexes, while deleting one invalidates them because later records move. Methods
 * that may change the object sync an index with its list before searching, and the const look-ups
 * use the index as it stands. The list, its indexes and its highest id must be kept in step by
 * each method that touches them.
 */
#include "SMVolSnapInfo.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace {

// These readers tell an index which member of a record is its key. Use the same reader for sync
// and for look-ups on one index, or the positions found won't belong to the id asked for.
int volumeId(const SMVolumeInfo& a_volume) { return a_volume.getSMVolumeId(); }
int snapId(const SMSnapInfo& a_snap) { return a_snap.getSMSnapId(); }
int metaDataId(const SMMetaDataInfo& a_metaData) { return a_metaData.getMetaDataId(); }
int metaDataRefId(const SMMetaDataInfo& a_metaData) { return a_metaData.getRefId(); }
int mapId(const SMVolSnapMapInfo& a_map) { return a_map.getSMVolSnapMapId(); }
int mapVolumeId(const SMVolSnapMapInfo& a_map) { return a_map.getSMVolumeId(); }
int mapSnapId(const SMVolSnapMapInfo& a_map) { return a_map.getSMSnapId(); }
int controlHostId(const SMControlHostInfo& a_host) { return a_host.getControlHostId(); }
int engineId(const SMSnapShotEngineInfo& a_engine) { return a_engine.getSnapShotEngineId(); }


// Turns a position into an element pointer, with a negative position, meaning not found, becoming
// null. The return type follows the list, so a const list gives a pointer to const. Such a pointer
// goes stale when the vector grows or loses an element.
template <class List>
auto at(List& a_list, long a_position) -> decltype(&a_list[0])
{
    return a_position < 0 ? nullptr : &a_list[static_cast<size_t>(a_position)];
}

}  // namespace

void SMVolSnapInfo::syncVolumes() { m_volumeIndex.sync(m_volumes, volumeId); }
void SMVolSnapInfo::syncSnaps() { m_snapIndex.sync(m_snaps, snapId); }
// Two indexes cover the one metadata list, by record id and by the id it refers to, and both are
// synced together so that they describe the same state of the list.
void SMVolSnapInfo::syncMetaData()
{
    m_metaDataIndex.sync(m_metaData, metaDataId);
    m_metaDataRefIndex.sync(m_metaData, metaDataRefId);
}
// The map list has three keys: its own id, the volume id and the snap id. The last two may repeat,
// since several maps can name one volume or snap.
void SMVolSnapInfo::syncVolSnapMaps()
{
    m_volSnapMapIndex.sync(m_volSnapMaps, mapId);
    m_volSnapMapVolumeIndex.sync(m_volSnapMaps, mapVolumeId);
    m_volSnapMapSnapIndex.sync(m_volSnapMaps, mapSnapId);
}
void SMVolSnapInfo::syncControlHosts() { m_controlHostIndex.sync(m_controlHosts, controlHostId); }
void SMVolSnapInfo::syncEngines() { m_engineIndex.sync(m_engines, engineId); }

// Finishes an append; the new record must already be the last one in the list. The id is settled
// before the index hears of the record, so it is filed under its final id. Without a_newId the
// record keeps the id it came with, even if another record has it too.
int SMVolSnapInfo::volumeAdded(bool a_newId)
{
    SMVolumeInfo& added = m_volumes.back();
    added.setKeysListed(false);
    if (a_newId)
        added.setSMVolumeId(m_volumeIndex.newKey(m_maxVolumeId));
    added.setKeysListed(true);
    // Tracks the highest id seen. With 7 so far, a record that brings 12 raises it to 12, and one
    // that brings 3 then leaves it at 12.
    m_maxVolumeId = std::max(m_maxVolumeId, added.getSMVolumeId());
    m_volumeIndex.added(added.getSMVolumeId(), m_volumes.size() - 1);
    return added.getSMVolumeId();
}

int SMVolSnapInfo::snapAdded(bool a_newId)
{
    SMSnapInfo& added = m_snaps.back();
    added.setKeysListed(false);
    if (a_newId)
        added.setSMSnapId(m_snapIndex.newKey(m_maxSnapId));
    added.setKeysListed(true);
    m_maxSnapId = std::max(m_maxSnapId, added.getSMSnapId());
    m_snapIndex.added(added.getSMSnapId(), m_snaps.size() - 1);
    return added.getSMSnapId();
}

// Works like volumeAdded, but also files the record under its ref id, without which getMetaData
// and findMetaDataPosition would miss it.
int SMVolSnapInfo::metaDataAdded(bool a_newId)
{
    SMMetaDataInfo& added = m_metaData.back();
    added.setKeysListed(false);
    if (a_newId)
        added.setMetaDataId(m_metaDataIndex.newKey(m_maxMetaDataId));
    added.setKeysListed(true);
    m_maxMetaDataId = std::max(m_maxMetaDataId, added.getMetaDataId());
    m_metaDataIndex.added(added.getMetaDataId(), m_metaData.size() - 1);
    m_metaDataRefIndex.added(added.getRefId(), m_metaData.size() - 1);
    return added.getMetaDataId();
}

int SMVolSnapInfo::volSnapMapAdded(bool a_newId)
{
    SMVolSnapMapInfo& added = m_volSnapMaps.back();
    added.setKeysListed(false);
    if (a_newId)
        added.setSMVolSnapMapId(m_volSnapMapIndex.newKey(m_maxVolSnapMapId));
    added.setKeysListed(true);
    m_maxVolSnapMapId = std::max(m_maxVolSnapMapId, added.getSMVolSnapMapId());
    m_volSnapMapIndex.added(added.getSMVolSnapMapId(), m_volSnapMaps.size() - 1);
    // A map goes into all three indexes, as each serves its own look-up.
    m_volSnapMapVolumeIndex.added(added.getSMVolumeId(), m_volSnapMaps.size() - 1);
    m_volSnapMapSnapIndex.added(added.getSMSnapId(), m_volSnapMaps.size() - 1);
    return added.getSMVolSnapMapId();
}

// Returns the id under which the record is stored. The sync runs before the append so that newKey
// works from an up-to-date index, and so that the incoming id, which is about to be replaced,
// isn't read from the list. A record that keeps its own id needs no new key and skips the sync.
int SMVolSnapInfo::addVolume(SMVolumeInfo const& a_volume, bool a_newId)
{
    if (a_newId)
        syncVolumes();
    m_volumes.push_back(a_volume);
    return volumeAdded(a_newId);
}

// Moves the record in; the caller's object is left valid but with unspecified contents.
int SMVolSnapInfo::addVolume(SMVolumeInfo&& a_volume, bool a_newId)
{
    if (a_newId)
        syncVolumes();
    m_volumes.push_back(std::move(a_volume));
    return volumeAdded(a_newId);
}

int SMVolSnapInfo::addSnap(SMSnapInfo const& a_snap, bool a_newId)
{
    if (a_newId)
        syncSnaps();
    m_snaps.push_back(a_snap);
    return snapAdded(a_newId);
}

int SMVolSnapInfo::addSnap(SMSnapInfo&& a_snap, bool a_newId)
{
    if (a_newId)
        syncSnaps();
    m_snaps.push_back(std::move(a_snap));
    return snapAdded(a_newId);
}

int SMVolSnapInfo::addMetaData(SMMetaDataInfo const& a_metaData, bool a_newId)
{
    if (a_newId)
        syncMetaData();
    m_metaData.push_back(a_metaData);
    return metaDataAdded(a_newId);
}

int SMVolSnapInfo::addMetaData(SMMetaDataInfo&& a_metaData, bool a_newId)
{
    if (a_newId)
        syncMetaData();
    m_metaData.push_back(std::move(a_metaData));
    return metaDataAdded(a_newId);
}

// The map's volume and snap ids are stored as given, without a check that such records exist in
// the other lists.
int SMVolSnapInfo::addVolSnapMap(SMVolSnapMapInfo const& a_map, bool a_newId)
{
    if (a_newId)
        syncVolSnapMaps();
    m_volSnapMaps.push_back(a_map);
    return volSnapMapAdded(a_newId);
}

int SMVolSnapInfo::addVolSnapMap(SMVolSnapMapInfo&& a_map, bool a_newId)
{
    if (a_newId)
        syncVolSnapMaps();
    m_volSnapMaps.push_back(std::move(a_map));
    return volSnapMapAdded(a_newId);
}

// Control hosts have no path for new ids: the record keeps the id it arrives with, and no highest
// id is tracked.
void SMVolSnapInfo::addControlHost(SMControlHostInfo const& a_controlHost)
{
    m_controlHosts.push_back(a_controlHost);
    m_controlHosts.back().setKeysListed(true);
    m_controlHostIndex.added(m_controlHosts.back().getControlHostId(), m_controlHosts.size() - 1);
}

void SMVolSnapInfo::addControlHost(SMControlHostInfo&& a_controlHost)
{
    m_controlHosts.push_back(std::move(a_controlHost));
    m_controlHosts.back().setKeysListed(true);
    m_controlHostIndex.added(m_controlHosts.back().getControlHostId(), m_controlHosts.size() - 1);
}

// Engines, like control hosts, keep the id they bring and are reported to a single index.
void SMVolSnapInfo::addSnapShotEngine(SMSnapShotEngineInfo const& a_engine)
{
    m_engines.push_back(a_engine);
    m_engines.back().setKeysListed(true);
    m_engineIndex.added(m_engines.back().getSnapShotEngineId(), m_engines.size() - 1);
}

void SMVolSnapInfo::addSnapShotEngine(SMSnapShotEngineInfo&& a_engine)
{
    m_engines.push_back(std::move(a_engine));
    m_engines.back().setKeysListed(true);
    m_engineIndex.added(m_engines.back().getSnapShotEngineId(), m_engines.size() - 1);
}

// The const look-ups can't sync, so they pass the list and its reader along with the id to the
// index. They return null when no position is found.
const SMVolumeInfo* SMVolSnapInfo::findVolume(int a_volumeId) const
{
    return at(m_volumes, m_volumeIndex.findFirst(m_volumes, a_volumeId, volumeId));
}

const SMSnapInfo* SMVolSnapInfo::findSnap(int a_snapId) const
{
    return at(m_snaps, m_snapIndex.findFirst(m_snaps, a_snapId, snapId));
}

const SMMetaDataInfo* SMVolSnapInfo::findMetaData(int a_metaDataId) const
{
    return at(m_metaData, m_metaDataIndex.findFirst(m_metaData, a_metaDataId, metaDataId));
}

const SMVolSnapMapInfo* SMVolSnapInfo::findVolSnapMap(int a_mapId) const
{
    return at(m_volSnapMaps, m_volSnapMapIndex.findFirst(m_volSnapMaps, a_mapId, mapId));
}

const SMControlHostInfo* SMVolSnapInfo::findControlHost(int a_controlHostId) const
{
    return at(m_controlHosts, m_controlHostIndex.findFirst(m_controlHosts, a_controlHostId, controlHostId));
}

const SMSnapShotEngineInfo* SMVolSnapInfo::findSnapShotEngine(int a_engineId) const
{
    return at(m_engines, m_engineIndex.findFirst(m_engines, a_engineId, engineId));
}

// Gives one map even if the snap appears in several; use the map list itself to see the rest.
const SMVolSnapMapInfo* SMVolSnapInfo::findVolSnapMapOfSnap(int a_snapId) const
{
    return at(m_volSnapMaps, m_volSnapMapSnapIndex.findFirst(m_volSnapMaps, a_snapId, mapSnapId));
}

// Finds the a_index-th entry, counted from 0, that matches both types and the ref id, and returns
// its list position or -1 when there are too few matches. A negative a_index never matches.
long SMVolSnapInfo::findMetaDataPosition(int a_refType, int a_refId, int a_metaDataType, int a_index) const
{
    long found = -1;
    int count = 0;
    m_metaDataRefIndex.visit(m_metaData, a_refId, metaDataRefId, [&](uint32_t a_position) {
        const SMMetaDataInfo& entry = m_metaData[a_position];
        // The counter moves only when both types match, because || stops at the first true
        // operand. With matches visited at positions 2, 5 and 9 and a_index 1, position 2 compares
        // 0 with 1 and is passed over, then position 5 compares 1 with 1 and is taken.
        if (entry.getRefType() != a_refType || entry.getMetaDataType() != a_metaDataType || count++ != a_index)
            return false;
        found = static_cast<long>(a_position);
        return true;
    });
    return found;
}

// The mutable look-ups first fold in id changes made behind the index's back.
SMVolumeInfo* SMVolSnapInfo::findVolume(int a_volumeId)
{
    syncVolumes();
    // std::as_const picks the const overload; without it this method would call itself without
    // end. Casting const away again is allowed because the object isn't const here.
    return const_cast<SMVolumeInfo*>(std::as_const(*this).findVolume(a_volumeId));
}

SMSnapInfo* SMVolSnapInfo::findSnap(int a_snapId)
{
    syncSnaps();
    return const_cast<SMSnapInfo*>(std::as_const(*this).findSnap(a_snapId));
}

SMMetaDataInfo* SMVolSnapInfo::findMetaData(int a_metaDataId)
{
    syncMetaData();
    return const_cast<SMMetaDataInfo*>(std::as_const(*this).findMetaData(a_metaDataId));
}

SMVolSnapMapInfo* SMVolSnapInfo::findVolSnapMap(int a_mapId)
{
    syncVolSnapMaps();
    return const_cast<SMVolSnapMapInfo*>(std::as_const(*this).findVolSnapMap(a_mapId));
}

SMControlHostInfo* SMVolSnapInfo::findControlHost(int a_controlHostId)
{
    syncControlHosts();
    return const_cast<SMControlHostInfo*>(std::as_const(*this).findControlHost(a_controlHostId));
}

SMSnapShotEngineInfo* SMVolSnapInfo::findSnapShotEngine(int a_engineId)
{
    syncEngines();
    return const_cast<SMSnapShotEngineInfo*>(std::as_const(*this).findSnapShotEngine(a_engineId));
}

// Removes one volume and returns false if the id is unknown. Maps that name the volume stay in
// their list, and the highest id isn't lowered.
bool SMVolSnapInfo::deleteVolume(int const& a_volumeId)
{
    syncVolumes();
    long position = m_volumeIndex.findFirst(m_volumes, a_volumeId, volumeId);
    if (position < 0)
        return false;
    m_volumes.erase(m_volumes.begin() + position);
    // Erasing shifts later records down, for example from positions 3 and 4 to 2 and 3 when
    // position 2 goes, so the stored positions no longer fit.
    m_volumeIndex.invalidate();
    return true;
}

bool SMVolSnapInfo::deleteMetaData(int const& a_metaDataId)
{
    syncMetaData();
    long position = m_metaDataIndex.findFirst(m_metaData, a_metaDataId, metaDataId);
    if (position < 0)
        return false;
    m_metaData.erase(m_metaData.begin() + position);
    m_metaDataIndex.invalidate();
    // The ref index holds positions in the same list, so it goes out of date together with the id
    // index.
    m_metaDataRefIndex.invalidate();
    return true;
}

// Moves the caller's iterator on to the record after the erased one, so a loop must not advance it
// again after a deletion. An iterator at the end is left alone, as erasing there is undefined.
void SMVolSnapInfo::deleteMetaData(std::vector<SMMetaDataInfo>::iterator& a_position)
{
    if (a_position == m_metaData.end())
        return;
    a_position = m_metaData.erase(a_position);
    m_metaDataIndex.invalidate();
    m_metaDataRefIndex.invalidate();
}

// Deletes in one pass, which avoids shifting the list once per record. The predicate must hold a
// callable, because calling an empty std::function throws.
size_t SMVolSnapInfo::deleteMetaDataIf(const std::function<bool(const SMMetaDataInfo&)>& a_doomed)
{
    // remove_if moves the kept records to the front in their old order. With 5 records of which 2
    // are doomed, the tail starts at position 3 and 2 is returned.
    const auto tail = std::remove_if(m_metaData.begin(), m_metaData.end(), a_doomed);
    const size_t removed = static_cast<size_t>(m_metaData.end() - tail);
    // Nothing has moved in this case, so the indexes can stay as they are.
    if (removed == 0)
        return 0;
    m_metaData.erase(tail, m_metaData.end());
    m_metaDataIndex.invalidate();
    m_metaDataRefIndex.invalidate();
    return removed;
}

// Copies the engine into a_engine, which keeps its old contents when the result is false.
bool SMVolSnapInfo::GetEngineInfoByEngineId(int a_engineId, SMSnapShotEngineInfo& a_engine)
{
    syncEngines();
    const SMSnapShotEngineInfo* found = std::as_const(*this).findSnapShotEngine(a_engineId);
    if (!found)
        return false;
    a_engine = *found;
    return true;
}

// Follows the maps of a volume to their snaps and appends copies to a_snaps without clearing it
// first. Both lists are synced because the path uses an index of each.
void SMVolSnapInfo::GetSnapInfoListByVolumeId(int a_volumeId, std::vector<SMSnapInfo>& a_snaps)
{
    syncVolSnapMaps();
    syncSnaps();
    std::unordered_set<int> seen;
    for (uint32_t position : m_volSnapMapVolumeIndex.findAll(m_volSnapMaps, a_volumeId, mapVolumeId)) {
        int id = m_volSnapMaps[position].getSMSnapId();
        // Maps naming snaps 4, 9 and 4 yield snap 4 once and snap 9 once.
        if (!seen.insert(id).second)
            continue;
        // A map may name a snap that isn't in the list; it is then passed over without an error.
        if (const SMSnapInfo* snap = std::as_const(*this).findSnap(id))
            a_snaps.push_back(*snap);
    }
}

// Replaces the caller's list, whereas GetSnapInfoListByVolumeId adds to it.
void SMVolSnapInfo::getSnapList(std::vector<SMSnapInfo>& a_snaps) const { a_snaps = m_snaps; }

// Narrows the list by ref id through the index and then compares both types. The first match wins,
// and a_text is left untouched when the result is false.
bool SMVolSnapInfo::getMetaData(int a_refType, int a_refId, int a_metaDataType, std::string& a_text)
{
    syncMetaData();
    for (uint32_t position : m_metaDataRefIndex.findAll(m_metaData, a_refId, metaDataRefId)) {
        const SMMetaDataInfo& entry = m_metaData[position];
        if (entry.getRefType() == a_refType && entry.getMetaDataType() == a_metaDataType) {
            a_text = entry.getMetaData();
            return true;
        }
    }
    return false;
}

// An id of 0 asks for a new record with a fresh id. Any other id overwrites the record that has
// it, or is appended with that id if none does.
void SMVolSnapInfo::setMetaData(SMMetaDataInfo const& a_metaData)
{
    if (a_metaData.getMetaDataId() != 0) {
        if (SMMetaDataInfo* existing = findMetaData(a_metaData.getMetaDataId())) {
            *existing = a_metaData;
            return;
        }
    }
    addMetaData(a_metaData, a_metaData.getMetaDataId() == 0);
}

// Sets a text that belongs to ref id 0, identified by its two types. An existing entry gets only
// the new text and keeps its other members, including its DbOpMode.
void SMVolSnapInfo::setMetaData(int a_refType, int a_metaDataType, std::string const& a_text)
{
    syncMetaData();
    for (uint32_t position : m_metaDataRefIndex.findAll(m_metaData, 0, metaDataRefId)) {
        SMMetaDataInfo& entry = m_metaData[position];
        if (entry.getRefType() == a_refType && entry.getMetaDataType() == a_metaDataType) {
            entry.setMetaData(a_text);
            return;
        }
    }
    // No entry matched, so one is built with the transient mode and added under a new id.
    SMMetaDataInfo entry;
    entry.setRefType(a_refType);
    entry.setRefId(0);
    entry.setMetaDataType(a_metaDataType);
    entry.setMetaData(a_text);
    entry.setDbOpMode(SM_DBOP_TRANSIENT);
    addMetaData(entry, true);
}

// Call this after changing the lists by other means than the add and delete methods. A new index
// must be added here too, or it would keep positions from before the change.
void SMVolSnapInfo::listsChanged()
{
    for (SMIdIndex* index : {&m_volumeIndex, &m_snapIndex, &m_metaDataIndex, &m_metaDataRefIndex,
                             &m_volSnapMapIndex, &m_volSnapMapVolumeIndex, &m_volSnapMapSnapIndex, &m_controlHostIndex,
                             &m_engineIndex})
        index->invalidate();
}

// A nonzero a_all returns every member to its default; 0 empties the lists but keeps the object's
// status and error values.
void SMVolSnapInfo::reset(int a_all)
{
    if (a_all != 0) {
        *this = SMVolSnapInfo();
        return;
    }
    m_volumes.clear();
    m_snaps.clear();
    m_metaData.clear();
    m_volSnapMaps.clear();
    m_controlHosts.clear();
    m_engines.clear();
    m_maxVolumeId = m_maxSnapId = m_maxMetaDataId = m_maxVolSnapMapId = 0;
    // Without this the indexes would still hold positions in vectors that are now empty.
    listsChanged();
}

// With a_all the volumes and snaps are reset too; the other lists aren't touched.
void SMVolSnapInfo::resetStatusAndError(bool a_all)
{
    m_status = 0;
    m_errorCode = 0;
    m_errorString.clear();
    if (!a_all)
        return;
    for (SMVolumeInfo& volume : m_volumes)
        volume.resetStatusAndError();
    for (SMSnapInfo& snap : m_snaps)
        snap.resetStatusAndError();
}

// Clears the mount path, device, GUID and host id of each volume, leaving its flags and status as
// they are.
void SMVolSnapInfo::resetMountDetails()
{
    for (SMVolumeInfo& volume : m_volumes) {
        volume.setMountPath(std::string());
        volume.setMountDevice(std::string());
        volume.setMountGUID(std::string());
        volume.setMountHostId(0);
    }
}

// Sets the bits of a_bit and keeps the others: flags 0x4 with a_bit 0x2 become 0x6. The argument
// is a mask, not a bit number.
void SMVolSnapInfo::setSnapFlagsBitForAllSnaps(int a_bit)
{
    for (SMSnapInfo& snap : m_snaps)
        snap.setSnapFlags(snap.getSnapFlags() | a_bit);
}

// Clears the bits of a_bit and keeps the others: flags 0x6 with a_bit 0x2 become 0x4.
void SMVolSnapInfo::resetSnapFlagsBitForAllSnaps(int a_bit)
{
    for (SMSnapInfo& snap : m_snaps)
        snap.setSnapFlags(snap.getSnapFlags() & ~a_bit);
}

void SMVolSnapInfo::resetVolumeFlagsBitForAllVolumes(int a_bit)
{
    for (SMVolumeInfo& volume : m_volumes)
        volume.setVolumeFlags(volume.getVolumeFlags() & ~a_bit);
}
