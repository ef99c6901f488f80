/*
 * Finds the devices behind a job's volumes and records them as snapshots, volume-to-snapshot maps
 * and metadata; a second entry point removes snapshot devices again. discoverVolumeDetails walks
 * the volumes, discoverVolume asks the platform variant for devices and metadata and merges the
 * metadata into the job, and addDeviceOfVolume reuses or creates a snapshot per device. Lookups go
 * through one KXSODiscoveryLists object, which has to learn of additions to the job's lists.
 * Metadata is merged before devices are added, because the maps carry an id assigned in the merge.
 * The first failure ends discovery, with the error kept in this object and in the job.
 */
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "CRoUTFOSAPI.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "FXString.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtil.h"
#include "KxProcessCache.h"
#include "SMVolSnapInfo.h"
#include "osutil/KXSOErrors.h"
#include "osutil/KXSOPositionIndex.h"

namespace {

constexpr const char* kDiscoverFunction = "virtual bool KXSnapOSUtil::discoverVolumeDetails(SMVolSnapInfo&)";
constexpr const char* kDiscoverName = "KXSnapOSUtil::discoverVolumeDetails";

// The entry a variant's position designates: only one inside the list's
// current storage. A variant that appended past the reserved room can leave
// a position into the storage the list had before; that one, like the
// list's end, designates none. The position's address is compared, never
// read through.
long designatedIndex(std::vector<SMMetaDataInfo>& a_list, std::vector<SMMetaDataInfo>::iterator a_position)
{
    if (a_list.empty() || a_position == a_list.end())
        return -1;
    // std::less orders pointers into different arrays consistently, which the built-in comparison
    // does not promise; the position may point into older storage.
    const std::less<const SMMetaDataInfo*> before;
    const SMMetaDataInfo* at = &*a_position;
    const SMMetaDataInfo* first = a_list.data();
    if (before(at, first) || !before(at, first + a_list.size()))
        return -1;
    return static_cast<long>(at - first);
}
constexpr const char* kRemoveName = "KXSnapOSUtil::removeDevices";

// Volume flags (low 32 bits, then the 64-bit word).
constexpr int kAsmVolume = 0x10000;
// Volumes with this bit skip getDevPartitionInfo, and their snapshots are marked with
// kSnapNoPartitions.
constexpr int kNoPartitionLookup = 0x4;
constexpr int kSnapTypeTwo = 0x8;
constexpr int kReplicationVolume = 0x1000;
constexpr int kNewSnapFlag20000000 = 0x800000;
constexpr int kControlHostFlag = 0x4000000;
constexpr long kControlHostFlagEx1 = 0x400000000L;
constexpr long kControlHostFlagEx2 = 0x800000000L;
// Same value as kControlHostFlagEx1, but tested against the job's action flags instead of the
// volume's flags, so the two cannot stand in for each other.
constexpr long kJobActionFlagEx = 0x400000000L;

// Snapshot flags set here.
constexpr int kSnapNoPartitions = 0x2;
constexpr int kSnap20000000 = 0x20000000;
constexpr long kSnapExControlHost = 0x80000000L;
constexpr long kSnapExControlHost1 = 0x20000000000L;
constexpr long kSnapExControlHost2 = 0x40000000000L;
constexpr long kSnapExEngine60 = 0x100000000L;
constexpr long kSnapExJobAction = 0x80L;
// This engine gets a control host on its snapshots even when no volume flag asks for one.
constexpr int kEngineWithDefaultHost = 60;

constexpr int kRefVolume = 1;
constexpr int kRefSnap = 2;
constexpr int kHostInformation = 10;
constexpr int kPartitionDetails = 43;

constexpr int kDiscovered = 11;   // SM_VS_PRP_DV_DSCVRD
constexpr int kPreparationFailed = 60624;
constexpr int kRemoteStateMismatch = 60623;
constexpr int kNoDevice = 60901;

constexpr int kSnapRemovable = 16;
constexpr int kSnapDeviceCleared = 13;   // above this the device name goes

constexpr long kCacheSeconds = 3600;
constexpr const char* kCacheTag = "DISC_VOL_DETAILS";

// A replication volume's path and a snapshot's source identifier lose one
// trailing backslash before they are compared ("E:\data\" is "E:\data"),
// unless that would leave a drive root ("C:\").
std::string withoutTrailingBackslash(std::string a_text)
{
    if (a_text.size() > 3 && a_text.back() == '\\')
        a_text.pop_back();
    return a_text;
}

struct MetaKey {
    int refType;
    int refId;
    int type;
    bool operator==(const MetaKey& a_other) const
    {
        // Has to compare the same three fields as MetaKeyHash mixes, since equal keys must give
        // equal hashes.
        return refType == a_other.refType && refId == a_other.refId && type == a_other.type;
    }
};

struct MetaKeyHash {
    size_t operator()(const MetaKey& a_key) const
    {
        // The shifts keep small values apart: type 2, id 5, metadata type 43 give 5242880 + 688 +
        // 2 = 5243570. Larger values may overlap, which costs a collision but no wrong hit,
        // because equality decides.
        return std::hash<long long>()((static_cast<long long>(a_key.refId) << 20) ^
                                      (static_cast<long long>(a_key.type) << 4) ^ a_key.refType);
    }
};

} // namespace

// The job's snapshots by source device and source identifier and its
// metadata by id and by reference and type, for one discovery.
class KXSODiscoveryLists {
public:
    // The job is held by reference and must outlive this object. The indexes start empty and are
    // filled by their first lookup.
    explicit KXSODiscoveryLists(SMVolSnapInfo& a_job)
        : m_job(a_job),
          m_snapsByDevice([](const SMSnapInfo& a_snap, std::string& a_key) {
              a_key = a_snap.getSnapSourceDevice();
              return true;
          }),
          m_snapsByIdentifier([](const SMSnapInfo& a_snap, std::string& a_key) {
              a_key = withoutTrailingBackslash(a_snap.getSourceIdentifier());
              // Returning false keeps snapshots without an identifier out of this index. The next
              // index takes exactly those, so a snapshot belongs to one of the two.
              return !a_snap.getSourceIdentifier().empty();
          }),
          m_snapsWithoutIdentifier([](const SMSnapInfo& a_snap, std::string& a_key) {
              a_key = a_snap.getSnapSourceDevice();
              return a_snap.getSourceIdentifier().empty();
          }),
          m_metaDataById([](const SMMetaDataInfo& a_record, int& a_key) {
              a_key = a_record.getMetaDataId();
              return true;
          }),
          m_metaDataByRef([](const SMMetaDataInfo& a_record, MetaKey& a_key) {
              a_key = {a_record.getRefType(), a_record.getRefId(), a_record.getMetaDataType()};
              return true;
          })
    {
    }

    // The first snapshot whose source device is a_device; for a replication
    // volume with a source GUID, a snapshot with a source identifier matches
    // by identifier against the volume's source path instead. -1 when none.
    long snapFor(const SMVolumeInfo& a_volume, const std::string& a_device, bool& a_byIdentifier)
    {
        a_byIdentifier = false;
        // Ordinary volumes, and replication volumes without a GUID, match on the device name
        // alone, whether or not the snapshot has an identifier.
        if (!(a_volume.getVolumeFlags() & kReplicationVolume) || a_volume.getSourceGUID().empty())
            return m_snapsByDevice.first(snapsBegin(), snapsEnd(), a_device);
        const long byIdentifier = m_snapsByIdentifier.first(snapsBegin(), snapsEnd(),
                                                            withoutTrailingBackslash(a_volume.getSourcePath()));
        const long byDevice = m_snapsWithoutIdentifier.first(snapsBegin(), snapsEnd(), a_device);
        // The lower position wins, as in a single walk over the list testing each snapshot by its
        // own rule. Identifier at 4 and device at 2 gives 2; identifier at 1 and no device hit
        // gives 1.
        if (byIdentifier >= 0 && (byDevice < 0 || byIdentifier < byDevice)) {
            a_byIdentifier = true;
            return byIdentifier;
        }
        return byDevice;
    }

    // Call it right after a snapshot was appended: the indexes then take in the last element
    // instead of being rebuilt. A forgotten call costs a rebuild, since the sizes no longer agree.
    void snapAdded()
    {
        m_snapsByDevice.appended(snapsBegin(), snapsEnd());
        m_snapsByIdentifier.appended(snapsBegin(), snapsEnd());
        m_snapsWithoutIdentifier.appended(snapsBegin(), snapsEnd());
    }

    long metaData(int a_refType, int a_refId, int a_type)
    {
        return m_metaDataByRef.first(metaBegin(), metaEnd(), {a_refType, a_refId, a_type});
    }
    long metaDataById(int a_metaDataId) { return m_metaDataById.first(metaBegin(), metaEnd(), a_metaDataId); }

    int addMetaData(const SMMetaDataInfo& a_record)
    {
        // The record has to be in the list before the indexes are told. Should the list not have
        // grown by exactly one, they drop their content and rebuild on the next lookup.
        const int id = m_job.addMetaData(a_record, true);
        m_metaDataById.appended(metaBegin(), metaEnd());
        m_metaDataByRef.appended(metaBegin(), metaEnd());
        return id;
    }

    // Copies a_record over the record at a_position.
    void storeMetaData(long a_position, const SMMetaDataInfo& a_record)
    {
        SMMetaDataInfo& stored = metaDataAt(a_position);
        // Both comparisons must precede the assignment, after which the old and new keys can no
        // longer be told apart. A change of text alone leaves both indexes valid.
        const bool moved = stored.getRefType() != a_record.getRefType() || stored.getRefId() != a_record.getRefId() ||
                           stored.getMetaDataType() != a_record.getMetaDataType();
        const bool renumbered = stored.getMetaDataId() != a_record.getMetaDataId();
        stored = a_record;
        if (moved)
            m_metaDataByRef.invalidate();
        if (renumbered)
            m_metaDataById.invalidate();
    }

    // The reference points into the job's vector, so it must not be used after another snapshot is
    // added; the same holds for metaDataAt and added metadata.
    SMSnapInfo& snapAt(long a_position) { return m_job.snapListBegin()[a_position]; }
    SMMetaDataInfo& metaDataAt(long a_position) { return m_job.metaDataListBegin()[a_position]; }

private:
    // A const view of the job selects the const list functions, whose iterators are the type the
    // indexes take.
    const SMVolSnapInfo& job() const { return m_job; }
    std::vector<SMSnapInfo>::const_iterator snapsBegin() const { return job().snapListBegin(); }
    std::vector<SMSnapInfo>::const_iterator snapsEnd() const { return job().snapListEnd(); }
    std::vector<SMMetaDataInfo>::const_iterator metaBegin() const { return job().metaDataListBegin(); }
    std::vector<SMMetaDataInfo>::const_iterator metaEnd() const { return job().metaDataListEnd(); }

    SMVolSnapInfo& m_job;
    KXSOPositionIndex<SMSnapInfo, std::string> m_snapsByDevice;
    KXSOPositionIndex<SMSnapInfo, std::string> m_snapsByIdentifier;
    KXSOPositionIndex<SMSnapInfo, std::string> m_snapsWithoutIdentifier;
    KXSOPositionIndex<SMMetaDataInfo, int> m_metaDataById;
    KXSOPositionIndex<SMMetaDataInfo, MetaKey, MetaKeyHash> m_metaDataByRef;
};

bool KXSnapOSUtil::discoverVolumeDetails(SMVolSnapInfo& a_job)
{
    m_pVolSnapInfo = &a_job;
    m_jobId = a_job.getJobId();
    a_job.dump("KXSnapOSUtil::discoverVolumeDetails started");

    // Flush what the applications wrote before the devices are examined.
    CRoUTFOSAPI::sync();
    CRoUTFOSAPI::sync();
    CRoUTFOSAPI::sync();

    // The starting value doubles as "no state agreed yet" in discoverVolume.
    MMSMRemoteOpStatus jobState = SM_ROS_COMPLETE;
    {
        m_oDebug.DebugLvl(kDiscoverName, 2, m_jobId, "Resetting KxProcessCache for OS Commands (if feature is ON)");
        // The block bounds the lifetime of the cache scope and the indexes: both end before the
        // job's final status is set, and on an early return as well.
        KxProcessCacheScope cache(kCacheSeconds, kCacheTag);
        KXSODiscoveryLists lists(a_job);
        // Count and element are fetched anew on each pass, so no iterator is carried across a call
        // that may alter the job.
        for (long index = 0; index < a_job.numOfVolume(); ++index) {
            SMVolumeInfo& volume = a_job.volumeListBegin()[index];
            if (volume.getVolumeFlags() & kAsmVolume)
                continue;
            // Later volumes are not examined after a failure, and the job's remote status stays as
            // it was. Entries already added for earlier volumes remain.
            if (!discoverVolume(a_job, lists, volume, jobState))
                return false;
        }
    }
    a_job.setRemoteOpStatus(jobState);
    a_job.dump("after KXSnapOSUtil::discoverVolumeDetails");
    return true;
}

// Prepares a multi-host volume if it has host information, queries the variant, merges its
// metadata, adds the devices and finally checks the remote state against the earlier volumes. The
// order matters: preparation adds records the query should see, and the devices need the merged
// ids.
bool KXSnapOSUtil::discoverVolume(SMVolSnapInfo& a_job, KXSODiscoveryLists& a_lists, SMVolumeInfo& a_volume,
                                  MMSMRemoteOpStatus& a_jobState)
{
    const int volumeId = a_volume.getSMVolumeId();
    std::list<std::string> devices;

    long hostInformation = a_lists.metaData(kRefVolume, volumeId, kHostInformation);
    if (hostInformation >= 0) {
        std::vector<SMMetaDataInfo> added;
        CRoError error = preapreVolumeForMultiHostSnap(a_volume, a_lists.metaDataAt(hostInformation), added);
        if (error.IsError()) {
            KxLogWrite(-1, kDiscoverFunction, __LINE__, m_jobId, "preapreVolumeForMultiHostSnap failed:%s",
                       error.AsString().c_str());
            setError(KXSOFailureCode(error), error.AsString(eErrorOutputMessage));
            a_job.setErrorCode(kPreparationFailed);
            // The std::string wrapper is needed: it selects the operator+ that appends the number
            // as decimal digits, while a bare literal plus an int would move a pointer.
            a_job.setErrorString(std::string("preapreVolumeForMultiHostSnap failed: ") + m_errCode + " :" +
                                 m_errString);
            a_volume.setErrorCode(kPreparationFailed);
            a_volume.setErrorString(a_job.getErrorString());
            return false;
        }
        for (SMMetaDataInfo& record : added) {
            record.setMetaDataId(a_lists.addMetaData(record));
            m_oDebug.DebugLvl(kDiscoverName, 2, m_jobId, "added MHost meta-data %d", record.getMetaDataId());
        }
    }

    std::vector<SMMetaDataInfo> metaData;
    // Room for what the variant appends, so the position it was handed
    // stays comparable.
    metaData.reserve(static_cast<size_t>(a_job.numOfMetaData()) + 64);
    // The variant works on a copy. If it fails, its edits to that copy are dropped and never reach
    // the job's list.
    metaData.assign(std::as_const(a_job).metaDataListBegin(), std::as_const(a_job).metaDataListEnd());
    // Taken after reserve and assign, which would invalidate an earlier iterator. Left at the end,
    // it designates no record.
    std::vector<SMMetaDataInfo>::iterator position = metaData.end();
    m_oDebug.DebugLvl(kDiscoverName, 2, m_jobId, "calling getVolumeInfo mListTmp size:%d",
                      static_cast<int>(metaData.size()));
    CRoError error = getVolumeInfo(a_volume, devices, metaData, position);
    if (error.IsError()) {
        KxLogWrite(-1, kDiscoverFunction, __LINE__, m_jobId, "getVolumeInfo failed:%s", error.AsString().c_str());
        setError(KXSOFailureCode(error), error.AsString(eErrorOutputMessage));
        a_job.setErrorCode(m_errCode);
        a_job.setErrorString("getVolumeInfo failed: " + m_errString);
        return false;
    }
    // From here on an index stands for the position, so the loops below can compare it and use it
    // to reach the record.
    const long designated = designatedIndex(metaData, position);

    // A volume in state SM_ROS_REXEC may come back without devices; it then gets no maps, but its
    // state still counts below.
    if (a_volume.getRemoteOpStatus() != SM_ROS_REXEC && devices.empty()) {
        setError(kNoDevice,
                 FXString::Format("No device found to snap for source path [%s]", a_volume.getSourcePath().c_str()));
        a_job.setErrorCode(m_errCode);
        a_job.setErrorString(m_errString);
        KxLogWrite(-1, kDiscoverFunction, __LINE__, m_jobId, "%s", m_errString.c_str());
        return false;
    }

    for (long index = 0; index < static_cast<long>(metaData.size()); ++index) {
        SMMetaDataInfo& record = metaData[static_cast<size_t>(index)];
        // Id 0 marks a record the variant appended; other ids belong to records copied from the
        // job.
        if (record.getMetaDataId() == 0) {
            // With volume 7 and new records at 10 and 11, of which 11 is designated, record 10 is
            // attached to volume 7 while 11 keeps the reference the variant gave it.
            if (index != designated) {
                record.setRefId(volumeId);
                record.setRefType(kRefVolume);
            }
            // The new id goes back into the copy, because the device loop reads the designated
            // record's id from there.
            record.setMetaDataId(a_lists.addMetaData(record));
            m_oDebug.DebugLvl(kDiscoverName, 2, m_jobId, "added metadata refType %d refId %d", record.getRefType(),
                              record.getRefId());
        } else {
            // Edits to known records are written back by id, not by position, as the job's list
            // and the copy may differ by now. An id no longer in the job is ignored.
            long stored = a_lists.metaDataById(record.getMetaDataId());
            if (stored >= 0)
                a_lists.storeMetaData(stored, record);
        }
    }

    // Each map gets the designated record's id, or 0 without one. A failing device ends the loop,
    // but snapshots and maps of the devices before it stay in the job.
    for (const std::string& device : devices)
        if (!addDeviceOfVolume(a_job, a_lists, a_volume, device,
                               designated >= 0 ? metaData[static_cast<size_t>(designated)].getMetaDataId() : 0))
            return false;

    const MMSMRemoteOpStatus state = a_volume.getRemoteOpStatus();
    // The first state other than SM_ROS_COMPLETE becomes the one later volumes must share.
    // COMPLETE followed by REXEC is accepted and yields REXEC; a COMPLETE after that is a
    // mismatch.
    if (a_jobState == SM_ROS_COMPLETE || a_jobState == state) {
        a_jobState = state;
    } else {
        // The volume counts as discovered even on a mismatch; its error code tells the two
        // outcomes apart.
        a_volume.setStatus(kDiscovered);
        a_volume.setErrorCode(kRemoteStateMismatch);
        a_volume.setErrorString(std::string("the remoteOpStatus (") + static_cast<int>(state) +
                                ") returned for volume " + volumeId + " is different with previous volume(s) (" +
                                static_cast<int>(a_jobState) + ")");
        m_oDebug.DebugLvl(kDiscoverName, -1, m_jobId, "%s", a_volume.getErrorString().c_str());
        setError(kRemoteStateMismatch, a_volume.getErrorString());
        a_job.setErrorCode(m_errCode);
        a_job.setErrorString(m_errString);
        return false;
    }

    a_volume.setStatus(kDiscovered);
    a_volume.setErrorCode(0);
    a_volume.setErrorString("");
    m_oDebug.DebugLvl(kDiscoverName, 2, m_jobId, "status of the volume is set to SM_VS_PRP_DV_DSCVRD");
    return true;
}

bool KXSnapOSUtil::addDeviceOfVolume(SMVolSnapInfo& a_job, KXSODiscoveryLists& a_lists, SMVolumeInfo& a_volume,
                                     const std::string& a_device, int a_mapMetaDataId)
{
    const int volumeId = a_volume.getSMVolumeId();
    const int flags = a_volume.getVolumeFlags();
    const int snapType = (flags & kSnapTypeTwo) ? 2 : 1;

    // Without a partition lookup the device itself is snapped and partition stays empty, which
    // later skips the partition records.
    std::string toSnap = a_device;
    std::string partition;
    // "host:/path" names a share, which has no partitions.
    if (!(flags & kNoPartitionLookup) && a_device.find(":/") == std::string::npos) {
        CRoError error = getDevPartitionInfo(a_device, toSnap, partition);
        if (error.IsError()) {
            KxLogWrite(-1, kDiscoverFunction, __LINE__, m_jobId, "getDevPartitionInfo failed:%s",
                       error.AsString().c_str());
            a_volume.setErrorCode(kPreparationFailed);
            a_volume.setErrorString(error.AsString(eErrorOutputMessage));
            setError(kPreparationFailed, a_volume.getErrorString());
            a_job.setErrorCode(m_errCode);
            a_job.setErrorString(m_errString);
            return false;
        }
    }

    int snapId = 0;
    bool byIdentifier = false;
    // Partitions of one disk share a snapshot: if getDevPartitionInfo answers "/dev/sdb" for both
    // "/dev/sdb1" and "/dev/sdb2", the first adds it and the second finds it here.
    const long found = a_lists.snapFor(a_volume, toSnap, byIdentifier);
    if (found >= 0) {
        SMSnapInfo& snap = a_lists.snapAt(found);
        snapId = snap.getSMSnapId();
        if (byIdentifier) {
            m_oDebug.DebugLvl(kDiscoverName, 3, m_jobId, "sListIt->getSourceIdentifier() %s vListIt->->getSourceGUID() %s",
                              snap.getSourceIdentifier().c_str(), a_volume.getSourceGUID().c_str());
            m_oDebug.DebugLvl(kDiscoverName, 3, m_jobId, "toMatch1 %s",
                              withoutTrailingBackslash(snap.getSourceIdentifier()).c_str());
            m_oDebug.DebugLvl(kDiscoverName, 3, m_jobId, "toMatch2 %s",
                              withoutTrailingBackslash(a_volume.getSourcePath()).c_str());
            m_oDebug.DebugLvl(kDiscoverName, 3, m_jobId, "Added volsnapmapping for LREP job SMVolumeID %d SMSnapId %d",
                              volumeId, snapId);
        }
        // A shared snapshot takes the type of the volume handled last, whereas the no-partition
        // flag is only ever added.
        snap.setSnapType(snapType);
        if (flags & kNoPartitionLookup)
            snap.setSnapFlags(snap.getSnapFlags() | kSnapNoPartitions);
    } else {
        snapId = addSnapOfDevice(a_job, a_lists, a_volume, toSnap);
    }

    SMVolSnapMapInfo map;
    map.setSMVolumeId(volumeId);
    map.setSMSnapId(snapId);
    map.setMetaDataId(a_mapMetaDataId);
    // The map is added for whole devices too, hence before the partition test. The returned id is
    // kept for the log line.
    map.setSMVolSnapMapId(a_job.addVolSnapMap(map, true));
    m_oDebug.DebugLvl(kDiscoverName, 2, m_jobId, "added map %d for volume %d and snap %d", map.getSMVolSnapMapId(),
                      volumeId, snapId);

    if (partition.empty())
        return true;

    long snapDetails = a_lists.metaData(kRefSnap, snapId, kPartitionDetails);
    if (snapDetails >= 0) {
        SMMetaDataInfo& record = a_lists.metaDataAt(snapDetails);
        const std::string text = record.getMetaData();
        // Partitions are collected in one text, a line each: "p1" and then "p2" give "p1\np2".
        // Text that already contains the partition is left alone, as volumes sharing the snapshot
        // can bring the same one again.
        if (text.find(partition) == std::string::npos)
            record.setMetaData(text + "\n" + partition);
    } else {
        const int id = a_lists.addMetaData(partitionDetails(kRefSnap, snapId, partition));
        m_oDebug.DebugLvl(kDiscoverName, 2, m_jobId, "added device info meta-data id %d for device %d", id, snapId);
    }

    // Looked up after the snapshot's record was handled, since adding that one may move the list
    // and end earlier references.
    long volumeDetails = a_lists.metaData(kRefVolume, volumeId, kPartitionDetails);
    if (volumeDetails >= 0) {
        SMMetaDataInfo& record = a_lists.metaDataAt(volumeDetails);
        record.setMetaData(record.getMetaData() + "\n" + partition);
    } else {
        const int id = a_lists.addMetaData(partitionDetails(kRefVolume, volumeId, partition));
        m_oDebug.DebugLvl(kDiscoverName, 2, m_jobId, "added device info meta-data id %d for volume %d", id, volumeId);
    }
    return true;
}

SMMetaDataInfo KXSnapOSUtil::partitionDetails(int a_refType, int a_refId, const std::string& a_text)
{
    SMMetaDataInfo record;
    // Id 0 stands for "not in the job yet"; addMetaData returns the id the record gets.
    record.setMetaDataId(0);
    record.setMetaDataType(kPartitionDetails);
    record.setMetaData(a_text);
    record.setRefId(a_refId);
    record.setRefType(a_refType);
    return record;
}

int KXSnapOSUtil::addSnapOfDevice(SMVolSnapInfo& a_job, KXSODiscoveryLists& a_lists, const SMVolumeInfo& a_volume,
                                  const std::string& a_device)
{
    const int flags = a_volume.getVolumeFlags();
    const long flagsEx = a_volume.getVolumeFlagsEx();
    SMSnapInfo snap;
    snap.setSnapStatus(0);
    snap.setSnapSourceDevice(a_device);
    snap.setErrorCode(0);
    snap.setErrorString("");
    snap.setSnapShotEngineId(a_job.getSnapShotEngineId());
    snap.setSnapType((flags & kSnapTypeTwo) ? 2 : 1);
    if (flags & kNoPartitionLookup)
        snap.setSnapFlags(snap.getSnapFlags() | kSnapNoPartitions);
    if (flags & kNewSnapFlag20000000)
        snap.setSnapFlags(snap.getSnapFlags() | kSnap20000000);

    // Stays empty when no rule applies, and the snapshot's control host is then not set at all.
    std::optional<long> controlHostFlag;
    int controlHost = a_job.getControlHostId();
    // The first matching rule wins. A volume with kControlHostFlag on engine 60 gets
    // kSnapExControlHost, not kSnapExEngine60, and a negative host id is then passed on unchanged;
    // just the engine rule turns it into 0.
    if (flags & kControlHostFlag) {
        controlHostFlag = kSnapExControlHost;
    } else if (flagsEx & kControlHostFlagEx1) {
        controlHostFlag = kSnapExControlHost1;
    } else if (flagsEx & kControlHostFlagEx2) {
        controlHostFlag = kSnapExControlHost2;
    } else if (a_job.getSnapShotEngineId() == kEngineWithDefaultHost) {
        controlHostFlag = kSnapExEngine60;
        if (controlHost < 0)
            controlHost = 0;
    }
    if (controlHostFlag) {
        snap.setControlHostId(controlHost);
        snap.setSnapFlagsEx(snap.getSnapFlagsEx() | *controlHostFlag);
    }
    // Independent of the control host rules, so this bit can join whichever flag was chosen above.
    if (a_job.getSnapActionFlagsEx() & kJobActionFlagEx)
        snap.setSnapFlagsEx(snap.getSnapFlagsEx() | kSnapExJobAction);

    const int snapId = a_job.addSnap(snap, true);
    // Must follow addSnap directly, because the indexes read the list's last element. The next
    // device on the same disk then finds this snapshot.
    a_lists.snapAdded();
    m_oDebug.DebugLvl(kDiscoverName, 0, m_jobId, "added device '%s' id %d", a_device.c_str(), snapId);
    return snapId;
}

// Goes through all snapshots even when a removal fails, so one stuck device does not hold up the
// rest. The result is false after one failure or more, and the stored error is that of the last
// one.
bool KXSnapOSUtil::removeDevices(SMVolSnapInfo& a_job)
{
    m_pVolSnapInfo = &a_job;
    m_jobId = a_job.getJobId();
    bool result = true;
    for (auto snap = a_job.snapListBegin(); snap != a_job.snapListEnd(); ++snap) {
        bool removed = true;
        // Only status 16 calls removeDevice, while the name is cleared for statuses above 13. A
        // snapshot at 14 loses its name without a removal, one at 13 keeps it. The status is read
        // again after the call.
        if (snap->getSnapStatus() == kSnapRemovable) {
            CRoError error = removeDevice(*snap);
            if (error.IsError()) {
                m_oDebug.DebugLvl(kRemoveName, -1, m_jobId, "failed remove device '%s', error=%s",
                                  snap->getSnapDevice().c_str(), error.AsString().c_str());
                setError(KXSOFailureCode(error), error.AsString(eErrorOutputMessage));
                removed = false;
                result = false;
            }
        }
        // A device whose removal failed is still on the host: keep its name
        // so that a later clean-up can find it.
        if (removed && snap->getSnapStatus() > kSnapDeviceCleared)
            snap->setSnapDevice("");
    }
    return result;
}
