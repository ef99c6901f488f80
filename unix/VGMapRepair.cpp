/*
 * Fills in the missing volume-snapshot maps of a job, so that a volume group with a persistent
 * snapshot ends with one map for each pair of its volumes and snapshots. The job-wide path reads
 * the groups out of the metadata records and existing maps, copies them, and only then hands them
 * one by one to the repair step. A single index of links is shared by the groups of a run and
 * updated with each added map. The one-argument entry point goes through the replaceable
 * process-wide object, while the three-argument one calls the repair step directly and so ignores
 * an installed replacement.
 */
#include "unix/VGMapRepair.h"

#include <atomic>
#include <set>
#include <unordered_map>
#include <utility>

#include "EvDebug.h"
#include "SMVolSnapInfo.h"

namespace {

constexpr const char* kFunction = "verifyVGMapping";
constexpr int kVolumeGroupMeta = 2;
constexpr int kPersistent = 0x1;

// The job's links and each volume's first map, kept right as maps are added.
class MapIndex {
public:
    explicit MapIndex(SMVolSnapInfo& a_job)
    {
        for (auto map = a_job.volSnapMapListBegin(); map != a_job.volSnapMapListEnd(); ++map)
            note(*map);
    }
    // Both containers ignore a key they already hold, so a repeated link changes nothing and a
    // volume's first map stays its first however many are added later.
    void note(const SMVolSnapMapInfo& a_map)
    {
        m_links.emplace(a_map.getSMVolumeId(), a_map.getSMSnapId());
        m_firstOfVolume.emplace(a_map.getSMVolumeId(), a_map);
    }
    bool linked(int a_volume, int a_snap) const { return m_links.count({a_volume, a_snap}) != 0; }
    const SMVolSnapMapInfo* firstOf(int a_volume) const
    {
        const auto found = m_firstOfVolume.find(a_volume);
        return found == m_firstOfVolume.end() ? nullptr : &found->second;
    }

private:
    std::set<std::pair<int, int>> m_links;  // (volume id, snapshot id)
    // Holds copies, because repair notes a local map that is gone after its loop pass.
    std::unordered_map<int, SMVolSnapMapInfo> m_firstOfVolume;
};

// With volumes 1 and 2, snapshots 10 and 11 and maps 1-10 and 2-11, this adds 1-11 and 2-10, both
// with the metadata id and prune flags of 1-10.
void repair(SMVolSnapInfo& a_job, const std::vector<SMVolumeInfo>& a_volumes, const std::vector<SMSnapInfo>& a_snaps,
            MapIndex& a_index)
{
    bool persistent = false;
    // One persistent snapshot is enough: the group's other snapshots are then linked too.
    for (const SMSnapInfo& snap : a_snaps)
        persistent = persistent || (snap.getSnapFlags() & kPersistent) != 0;
    if (!persistent || a_volumes.empty())
        return;
    const SMVolSnapMapInfo* first = a_index.firstOf(a_volumes.front().getSMVolumeId());
    // Happens only when a caller supplies the lists itself; volumes gathered from the job's own
    // maps have at least one.
    if (!first) {
        KxLogWrite(1, kFunction, __LINE__, a_job.getJobId(),
                   "Volume %d has no map to copy; the maps of its volume group are left as they are",
                   a_volumes.front().getSMVolumeId());
        return;
    }
    const SMVolSnapMapInfo model = *first;
    for (const SMVolumeInfo& volume : a_volumes) {
        for (const SMSnapInfo& snap : a_snaps) {
            const int v = volume.getSMVolumeId();
            const int s = snap.getSMSnapId();
            if (a_index.linked(v, s))
                continue;
            SMVolSnapMapInfo map;
            map.setSMVolumeId(v);
            map.setSMSnapId(s);
            map.setMetaDataId(model.getMetaDataId());
            map.setPruneFlags(model.getPruneFlags());
            map.setDbOpMode(static_cast<MMSMDbOpMode>(1));
            a_job.addVolSnapMap(map, true);
            // Without this, a volume or snapshot listed twice, or a pair shared with a later
            // group, would be added again.
            a_index.note(map);
            KxLogWrite(2, kFunction, __LINE__, a_job.getJobId(), "added additional map between volume %d and snap %d",
                       v, s);
        }
    }
}

// Every volume group of the job (type-2 record) gets every link between
// its volumes and snapshots when its snapshots are persistent.
class UNIXVGMapRepair : public VGMapRepair {
public:
    void verifyVGMapping(SMVolSnapInfo& a_record) override
    {
        MapIndex index(a_record);
        std::unordered_map<int, std::vector<const SMVolSnapMapInfo*>> mapsOf;  // by metadata id
        for (auto map = a_record.volSnapMapListBegin(); map != a_record.volSnapMapListEnd(); ++map)
            mapsOf[map->getMetaDataId()].push_back(&*map);
        std::unordered_map<int, const SMSnapInfo*> snaps;
        for (auto snap = a_record.snapListBegin(); snap != a_record.snapListEnd(); ++snap)
            snaps.emplace(snap->getSMSnapId(), &*snap);
        std::unordered_map<int, const SMVolumeInfo*> volumes;
        for (auto volume = a_record.volumeListBegin(); volume != a_record.volumeListEnd(); ++volume)
            volumes.emplace(volume->getSMVolumeId(), &*volume);

        // Copies, not the pointers collected above, since those point into lists that the repairs
        // change.
        std::vector<std::pair<std::vector<SMVolumeInfo>, std::vector<SMSnapInfo>>> groups;
        for (auto record = a_record.metaDataListBegin(); record != a_record.metaDataListEnd(); ++record) {
            if (record->getMetaDataType() != kVolumeGroupMeta)
                continue;
            groups.emplace_back();
            auto& [groupVolumes, groupSnaps] = groups.back();
            std::set<int> seenVolumes, seenSnaps;
            // A record without maps gets an empty list here, and its empty group is left alone by
            // repair.
            for (const SMVolSnapMapInfo* map : mapsOf[record->getMetaDataId()]) {
                const auto snap = snaps.find(map->getSMSnapId());
                // A map may name a snapshot the job does not list; it is passed over. The set
                // keeps a snapshot named by several maps from entering the group twice.
                if (snap != snaps.end() && seenSnaps.insert(snap->first).second)
                    groupSnaps.push_back(*snap->second);
                const auto volume = volumes.find(map->getSMVolumeId());
                if (volume != volumes.end() && seenVolumes.insert(volume->first).second)
                    groupVolumes.push_back(*volume->second);
            }
        }
        // The groups are gathered first: adding maps moves the job's lists.
        for (const auto& [groupVolumes, groupSnaps] : groups)
            repair(a_record, groupVolumes, groupSnaps, index);
    }
};

// Built on first use, by one thread only even if several ask at once. It is not deleted, so code
// running at process exit can still call it.
VGMapRepair& unixRepair()
{
    static UNIXVGMapRepair* repair = new UNIXVGMapRepair;  // lives until the process ends
    return *repair;
}

// Null stands for the UNIX repair. The pointer does not own its target, so an installed repair
// must outlive its scope object.
std::atomic<VGMapRepair*> g_current{nullptr};

} // namespace

VGMapRepair& vgMapRepair()
{
    VGMapRepair* current = g_current.load();
    return current ? *current : unixRepair();
}

// Scopes must end in the reverse order of their creation, as each puts back what it found: with A
// then B installed, B's end restores A and A's end restores null.
ScopedVGMapRepair::ScopedVGMapRepair(VGMapRepair& a_repair) : m_previous(g_current.exchange(&a_repair)) {}

ScopedVGMapRepair::~ScopedVGMapRepair() { g_current.store(m_previous); }

void verifyVGMapping(SMVolSnapInfo& a_record) { vgMapRepair().verifyVGMapping(a_record); }

void verifyVGMapping(SMVolSnapInfo& a_record, std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>& a_snaps)
{
    MapIndex index(a_record);
    repair(a_record, a_volumes, a_snaps, index);
}
