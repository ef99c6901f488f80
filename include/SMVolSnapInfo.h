#pragma once

#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "KxSnapExport.h"
#include "SMControlHostInfo.h"
#include "SMIdIndex.h"
#include "SMMetaDataInfo.h"
#include "SMRecordTypes.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "SMSecretText.h"
#include "SMVSAVolumeInfo.h"
#include "MM_SMVolSnapInfo.h"

// The snapshot job record: the job's ids, operation, flags, status and error,
// and six lists (volumes, snapshots, metadata, volume-snapshot maps, control
// hosts, snapshot engines) linked to each other by ids.
class KXSNAP_API SMVolSnapInfo {
public:
    typedef std::vector<SMVolumeInfo>::iterator VolumeIterator;
    typedef std::vector<SMSnapInfo>::iterator SnapIterator;
    typedef std::vector<SMMetaDataInfo>::iterator MetaDataIterator;
    typedef std::vector<SMVolSnapMapInfo>::iterator VolSnapMapIterator;
    typedef std::vector<SMControlHostInfo>::iterator ControlHostIterator;
    typedef std::vector<SMSnapShotEngineInfo>::iterator SnapEngineIterator;

    SMVolSnapInfo() = default;
    SMVolSnapInfo(SMVolSnapInfo const&) = default;
    SMVolSnapInfo(SMVolSnapInfo&&) = default;
    SMVolSnapInfo& operator=(SMVolSnapInfo const&) = default;
    SMVolSnapInfo& operator=(SMVolSnapInfo&&) = default;
    virtual ~SMVolSnapInfo() = default;

    // Fields of the record text, in text order; the tag is the name after get/set.
    int getJobId() const { return m_jobId; }
    void setJobId(int a_value) { m_jobId = a_value; }
    int getSnapJobId() const { return m_snapJobId; }
    void setSnapJobId(int a_value) { m_snapJobId = a_value; }
    int getTesselId() const { return m_tesselId; }
    void setTesselId(int a_value) { m_tesselId = a_value; }
    int getArchFileId() const { return m_archFileId; }
    void setArchFileId(int a_value) { m_archFileId = a_value; }
    int getSMVolumeId() const { return m_smVolumeId; }
    void setSMVolumeId(int a_value) { m_smVolumeId = a_value; }
    int getSourceClientId() const { return m_sourceClientId; }
    void setSourceClientId(int a_value) { m_sourceClientId = a_value; }
    int getMountHostId() const { return m_mountHostId; }
    void setMountHostId(int a_value) { m_mountHostId = a_value; }
    int getMountProxyId() const { return m_mountProxyId; }
    void setMountProxyId(int a_value) { m_mountProxyId = a_value; }
    int getSnapShotEngineId() const { return m_snapShotEngineId; }
    void setSnapShotEngineId(int a_value) { m_snapShotEngineId = a_value; }
    int getBackupSetId() const { return m_backupSetId; }
    void setBackupSetId(int a_value) { m_backupSetId = a_value; }
    int getRecoveryPointId() const { return m_recoveryPointId; }
    void setRecoveryPointId(int a_value) { m_recoveryPointId = a_value; }
    int getCopyParam() const { return m_copyParam; }
    void setCopyParam(int a_value) { m_copyParam = a_value; }
    SMCopyParamType getCopyParamType() const { return m_copyParamType; }
    void setCopyParamType(SMCopyParamType a_value) { m_copyParamType = a_value; }
    int getOpSource() const { return m_opSource; }
    void setOpSource(int a_value) { m_opSource = a_value; }
    SMOpMode getOpMode() const { return m_opMode; }
    void setOpMode(SMOpMode a_value) { m_opMode = a_value; }
    int getSnapOpType() const { return m_snapOpType; }
    void setSnapOpType(int a_value) { m_snapOpType = a_value; }
    long getSnapActionFlagsEx() const { return m_snapActionFlags; }
    void setSnapActionFlagsEx(long const& a_value) { m_snapActionFlags = a_value; }
    int getRetrieveValidFlags() const { return m_retrieveValidFlags; }
    void setRetrieveValidFlags(int a_value) { m_retrieveValidFlags = a_value; }
    int getHopCount() const { return m_hopCount; }
    void setHopCount(int a_value) { m_hopCount = a_value; }
    int getOpFlags() const { return m_opFlags; }
    void setOpFlags(int a_value) { m_opFlags = a_value; }
    int getOpExecModule() const { return m_opExecModule; }
    void setOpExecModule(int a_value) { m_opExecModule = a_value; }
    int getRequestId() const { return m_requestId; }
    void setRequestId(int a_value) { m_requestId = a_value; }
    int getStatus() const { return m_status; }
    void setStatus(int a_value) { m_status = a_value; }
    int getErrorCode() const { return m_errorCode; }
    void setErrorCode(int a_value) { m_errorCode = a_value; }
    std::string getErrorString() const { return m_errorString; }
    void setErrorString(std::string a_value) { m_errorString = std::move(a_value); }
    int getReserveField1() const { return m_reserveField1; }
    void setReserveField1(int a_value) { m_reserveField1 = a_value; }
    int getReserveField2() const { return m_reserveField2; }
    void setReserveField2(int a_value) { m_reserveField2 = a_value; }
    int getReserveField3() const { return m_reserveField3; }
    void setReserveField3(int a_value) { m_reserveField3 = a_value; }
    int getReserveField4() const { return m_reserveField4; }
    void setReserveField4(int a_value) { m_reserveField4 = a_value; }
    std::string getReserveFieldStr() const { return m_reserveFieldStr; }
    void setReserveFieldStr(std::string a_value) { m_reserveFieldStr = std::move(a_value); }

    // The 32-bit view of SnapActionFlags: the low half of the same word.
    int getSnapActionFlags() const { return kxLow32(m_snapActionFlags); }
    void setSnapActionFlags(int a_value) { m_snapActionFlags = kxWithLow32(m_snapActionFlags, a_value); }

    // Job values outside the text form.
    std::string getMountHostName() const { return m_mountHostName; }
    void setMountHostName(std::string const& a_value) { m_mountHostName = a_value; }
    int getMountCloneArrayInfo() const { return m_mountCloneArrayInfo; }
    void setMountCloneArrayInfo(int const& a_value) { m_mountCloneArrayInfo = a_value; }
    MMSMRemoteOpType getRemoteOp() const { return m_remoteOp; }
    void setRemoteOp(MMSMRemoteOpType a_value) { m_remoteOp = a_value; }
    MMSMRemoteOpStatus getRemoteOpStatus() const { return m_remoteOpStatus; }
    void setRemoteOpStatus(MMSMRemoteOpStatus a_value) { m_remoteOpStatus = a_value; }
    int getVmHostId() const { return m_vmHostId; }
    void setVmHostId(int a_value) { m_vmHostId = a_value; }

    // Job values offered to snapshot engines; not carried by the text form.
    // The job's own application type, else that of its first volume (the
    // text form carries only the volumes').
    int getAppTypeId() const
    {
        return m_appTypeId != 0 || m_volumes.empty() ? m_appTypeId : m_volumes.front().getAppTypeId();
    }
    void setAppTypeId(int a_value) { m_appTypeId = a_value; }
    int getVSAMountMode() const { return m_vsaMountMode; }
    void setVSAMountMode(int a_value) { m_vsaMountMode = a_value; }
    int getMountJobId() const { return m_mountJobId; }
    void setMountJobId(int a_value) { m_mountJobId = a_value; }
    int getCopyType() const { return m_copyType; }
    void setCopyType(int a_value) { m_copyType = a_value; }
    int getSourceCopyType() const { return m_sourceCopyType; }
    void setSourceCopyType(int a_value) { m_sourceCopyType = a_value; }
    int getIsSourceCopyPrimarySnap() const { return m_isSourceCopyPrimarySnap; }
    void setIsSourceCopyPrimarySnap(int a_value) { m_isSourceCopyPrimarySnap = a_value; }
    int getSCSIServerMountHostId() const { return m_scsiServerMountHostId; }
    void setSCSIServerMountHostId(int a_value) { m_scsiServerMountHostId = a_value; }
    std::string getArrayReplGroupInfo() const { return m_arrayReplGroupInfo; }
    void setArrayReplGroupInfo(std::string const& a_value) { m_arrayReplGroupInfo = a_value; }
    std::string getArrayReplPairInfo() const { return m_arrayReplPairInfo; }
    void setArrayReplPairInfo(std::string const& a_value) { m_arrayReplPairInfo = a_value; }

    // ESX server credentials of a volume, by volume id; empty when none.
    std::string getESXServerCredentials(int a_volumeId) const;
    void setESXServerCredentials(int a_volumeId, std::string const& a_credentials);

    // Name-value maps handed to and taken from snapshot engines. The getters
    // add the stored pairs to a_values and return false when none are stored.
    bool getSnapOpProperties(int a_engineId, std::map<std::string, std::string>& a_values) const;
    // a_merge true adds the pairs over the stored ones; false replaces them.
    bool setSnapOpProperties(int a_engineId, std::map<std::string, std::string> const& a_values, bool a_merge);
    bool getCloudSnapMetadata(int a_snapId, int a_engineId, std::map<std::string, std::string>& a_values) const;
    void setCloudSnapMetadata(int a_snapId, int a_engineId, std::map<std::string, std::string> const& a_values);
    bool getCloudCloneOptions(int a_snapId, int a_engineId, std::map<std::string, std::string>& a_values) const;
    void setCloudCloneOptions(int a_snapId, int a_engineId, std::map<std::string, std::string> const& a_values);

    // The six lists. A mutable iterator may change an element's id; the
    // look-ups below stay correct (see SMIdIndex).
    VolumeIterator volumeListBegin() { return m_volumes.begin(); }
    VolumeIterator volumeListEnd() { return m_volumes.end(); }
    std::vector<SMVolumeInfo>::const_iterator volumeListBegin() const { return m_volumes.begin(); }
    std::vector<SMVolumeInfo>::const_iterator volumeListEnd() const { return m_volumes.end(); }
    int numOfVolume() const { return static_cast<int>(m_volumes.size()); }

    SnapIterator snapListBegin() { return m_snaps.begin(); }
    SnapIterator snapListEnd() { return m_snaps.end(); }
    std::vector<SMSnapInfo>::const_iterator snapListBegin() const { return m_snaps.begin(); }
    std::vector<SMSnapInfo>::const_iterator snapListEnd() const { return m_snaps.end(); }
    int numOfSnap() const { return static_cast<int>(m_snaps.size()); }

    MetaDataIterator metaDataListBegin() { return m_metaData.begin(); }
    MetaDataIterator metaDataListEnd() { return m_metaData.end(); }
    std::vector<SMMetaDataInfo>::const_iterator metaDataListBegin() const { return m_metaData.begin(); }
    std::vector<SMMetaDataInfo>::const_iterator metaDataListEnd() const { return m_metaData.end(); }
    int numOfMetaData() const { return static_cast<int>(m_metaData.size()); }

    VolSnapMapIterator volSnapMapListBegin() { return m_volSnapMaps.begin(); }
    VolSnapMapIterator volSnapMapListEnd() { return m_volSnapMaps.end(); }
    std::vector<SMVolSnapMapInfo>::const_iterator volSnapMapListBegin() const { return m_volSnapMaps.begin(); }
    std::vector<SMVolSnapMapInfo>::const_iterator volSnapMapListEnd() const { return m_volSnapMaps.end(); }
    int numOfVolSnapMap() const { return static_cast<int>(m_volSnapMaps.size()); }

    ControlHostIterator controlHostListBegin() { return m_controlHosts.begin(); }
    ControlHostIterator controlHostListEnd() { return m_controlHosts.end(); }
    std::vector<SMControlHostInfo>::const_iterator controlHostListBegin() const { return m_controlHosts.begin(); }
    std::vector<SMControlHostInfo>::const_iterator controlHostListEnd() const { return m_controlHosts.end(); }
    int numOfControlHost() const { return static_cast<int>(m_controlHosts.size()); }

    SnapEngineIterator snapEngineListBegin() { return m_engines.begin(); }
    SnapEngineIterator snapEngineListEnd() { return m_engines.end(); }
    std::vector<SMSnapShotEngineInfo>::const_iterator snapEngineListBegin() const { return m_engines.begin(); }
    std::vector<SMSnapShotEngineInfo>::const_iterator snapEngineListEnd() const { return m_engines.end(); }
    int numOfSnapShotEngine() const { return static_cast<int>(m_engines.size()); }

    // Adders append a copy. With a_newId true the copy first gets a new id,
    // one above every id the list has held; with false it keeps its own.
    // Both return the copy's id.
    int addVolume(SMVolumeInfo const& a_volume, bool a_newId);
    int addSnap(SMSnapInfo const& a_snap, bool a_newId);
    int addMetaData(SMMetaDataInfo const& a_metaData, bool a_newId);
    int addVolSnapMap(SMVolSnapMapInfo const& a_map, bool a_newId);
    void addControlHost(SMControlHostInfo const& a_controlHost);
    void addSnapShotEngine(SMSnapShotEngineInfo const& a_engine);
    // The same, taking over the element instead of copying it.
    int addVolume(SMVolumeInfo&& a_volume, bool a_newId);
    int addSnap(SMSnapInfo&& a_snap, bool a_newId);
    int addMetaData(SMMetaDataInfo&& a_metaData, bool a_newId);
    int addVolSnapMap(SMVolSnapMapInfo&& a_map, bool a_newId);
    void addControlHost(SMControlHostInfo&& a_controlHost);
    void addSnapShotEngine(SMSnapShotEngineInfo&& a_engine);

    // Look-ups by id: the first element with that id, or null. An element
    // found through a mutable form may have its id changed by the caller, so
    // its list's index is then treated as for a mutable iterator.
    SMVolumeInfo* findVolume(int a_volumeId);
    SMSnapInfo* findSnap(int a_snapId);
    SMMetaDataInfo* findMetaData(int a_metaDataId);
    SMVolSnapMapInfo* findVolSnapMap(int a_mapId);
    SMControlHostInfo* findControlHost(int a_controlHostId);
    SMSnapShotEngineInfo* findSnapShotEngine(int a_engineId);
    const SMVolumeInfo* findVolume(int a_volumeId) const;
    const SMSnapInfo* findSnap(int a_snapId) const;
    const SMMetaDataInfo* findMetaData(int a_metaDataId) const;
    const SMVolSnapMapInfo* findVolSnapMap(int a_mapId) const;
    // The first map of a snapshot, and the position of the a_index-th (from
    // 0) metadata entry with a key (-1 when there is none), through the indexes.
    const SMVolSnapMapInfo* findVolSnapMapOfSnap(int a_snapId) const;
    long findMetaDataPosition(int a_refType, int a_refId, int a_metaDataType, int a_index) const;
    const SMControlHostInfo* findControlHost(int a_controlHostId) const;
    const SMSnapShotEngineInfo* findSnapShotEngine(int a_engineId) const;

    // Removes the first volume with that id; false when there is none.
    bool deleteVolume(int const& a_volumeId);
    // Removes the first metadata entry with that id, or the one at the
    // iterator, which then points at the entry after it.
    bool deleteMetaData(int const& a_metaDataId);
    void deleteMetaData(std::vector<SMMetaDataInfo>::iterator& a_position);
    // Removes every metadata entry a_doomed picks, in one pass, keeping the
    // order of the others; the number removed.
    size_t deleteMetaDataIf(const std::function<bool(const SMMetaDataInfo&)>& a_doomed);

    // Copies the engine with that id into a_engine; false (a_engine
    // untouched) when the job has none.
    bool GetEngineInfoByEngineId(int a_engineId, SMSnapShotEngineInfo& a_engine);
    // Appends to a_snaps copies of the snapshots that the maps link to the
    // volume, in map order, each snapshot once.
    void GetSnapInfoListByVolumeId(int a_volumeId, std::vector<SMSnapInfo>& a_snaps);
    // Replaces a_snaps with a copy of the snapshot list.
    void getSnapList(std::vector<SMSnapInfo>& a_snaps) const;

    // The first metadata entry with that reference type, reference id and
    // metadata type: copies its text and returns true, or returns false.
    bool getMetaData(int a_refType, int a_refId, int a_metaDataType, std::string& a_text);
    // The hypervisor type of a volume: its own hypervisor-type metadata
    // (type 92), else the job's (reference type 4); 0 when neither is there.
    int getHypervisorType(int a_volumeId);
    // Stores a_metaData over the entry with the same id, or adds it, with a
    // new id when its own is 0.
    void setMetaData(SMMetaDataInfo const& a_metaData);
    // Stores a text under a reference type (reference id 0) and metadata
    // type: replaces the first such entry's text, or adds a transient entry
    // (database mode -1) with a new id.
    void setMetaData(int a_refType, int a_metaDataType, std::string const& a_text);

    // Clears the record. a_all non-zero clears the job's own fields too;
    // 0 clears only the six lists, keeping the job's fields.
    void reset(int a_all);
    // Clears status, error code and text of the job, and with a_all also of
    // every volume and snapshot.
    void resetStatusAndError(bool a_all);
    // Clears every volume's mount path, mount device, mount GUID and mount
    // host id.
    void resetMountDetails();
    void setSnapFlagsBitForAllSnaps(int a_bit);
    void resetSnapFlagsBitForAllSnaps(int a_bit);
    void resetVolumeFlagsBitForAllVolumes(int a_bit);

    // Merges another job into this one: adds its snapshots, maps and metadata
    // whose ids this job does not hold yet (as after moveSnapEntries).
    void mergeFrom(SMVolSnapInfo const& a_other);
    // Appends a copy of every snapshot entry; copies get negative ids (-1,
    // -2, ...) below every id held, keep their base's source device and are
    // linked to their base's volumes by new maps.
    void cloneSnapEntries();
    // Appends for a secondary array a copy of every snapshot entry with a new
    // id, linked to the same volumes by new maps; a non-empty a_arrayName and
    // a_backendArrayName replace the copies' array and backend array names.
    // Returns 0.
    int cloneSnapEntriesForSecondaryArray(std::string const& a_arrayName, std::string const& a_backendArrayName);
    // Moves the snapshots with the listed ids into a_to (ids kept), with the
    // maps that name them and their metadata (reference type 2).
    void moveSnapEntries(std::vector<int> a_snapIds, SMVolSnapInfo& a_to);
    // Makes a_target a copy of this job for offline replication to copy
    // a_copyId: copy parameter and every volume's copy id become a_copyId.
    void cloneForReplication(SMVolSnapInfo& a_target, int a_copyId);
    // a_metro maps a primary control host id to its secondary control host
    // ids. Removes every snapshot on a secondary control host whose volume
    // also has a snapshot on its primary. a_unmount changes nothing here.
    // Returns true.
    bool filterSnapsForMetroConfig(bool a_unmount, std::map<int, std::vector<int>> const& a_metro);
    void setDeviceToCleanup(std::list<std::string> const& a_devices) { m_devicesToCleanup = a_devices; }
    std::list<std::string> getDeviceToCleanup() const { return m_devicesToCleanup; }

    // Per-volume values, by volume id. The volume's snapshot is the first
    // that the maps link to it.
    // Engine id of the volume's snapshot, or the job's engine id.
    int getSnapEngineIdForVolume(int a_volumeId);
    // Name of that engine in the engine list, or "".
    std::string getSnapEngineNameForVolume(int a_volumeId);
    // Array id of the control host of the volume's snapshot, else the
    // snapshot's array name, else "".
    std::string getArrayNameForVolume(int a_volumeId);
    // 1 when the volume exists with error code 0 and a status not below 0.
    int getSnapOpStatusForVolume(int a_volumeId);
    // Virtual-machine volumes: all, or those of archive file a_archFileId.
    // Returns 0.
    int getVSAVolumeInfoList(int a_archFileId, std::vector<SMVSAVolumeInfo>& a_list, VSAVolumeInfoFilter a_filter);
    void addVSAVolumeInfo(SMVSAVolumeInfo const& a_info) { m_vsaVolumes.push_back(a_info); }
    // Names for event texts, by copy, storage policy or subclient id; "" when unknown.
    std::string getCopyNameStr(int const& a_copyId) const;
    std::string getStoragePolicyNameStr(int const& a_copyId) const;
    std::string getSubClientNameStr(int const& a_subClientId) const;
    void setCopyNameStr(int a_copyId, std::string a_name) { m_copyNames[a_copyId] = std::move(a_name); }
    void setStoragePolicyNameStr(int a_copyId, std::string a_name) { m_storagePolicyNames[a_copyId] = std::move(a_name); }
    void setSubClientNameStr(int a_subClientId, std::string a_name) { m_subClientNames[a_subClientId] = std::move(a_name); }

    // Configuration values of arrays, by control host id and key. A control
    // host id of 0 means that of the snapshot a_snapId. The getters return
    // true and fill the out argument when the key is there.
    bool getArrayConfigValueInt(int a_snapId, std::string const& a_key, int& a_value, int a_controlHostId);
    bool getArrayConfigValueLong(int a_snapId, std::string const& a_key, long& a_value, int a_controlHostId);
    bool getArrayConfigValueStr(int a_snapId, std::string const& a_key, std::string& a_value, int a_controlHostId);
    bool getArrayConfigValueList(int a_snapId, std::string const& a_key, std::vector<std::string>& a_value,
                                 int a_controlHostId);
    // Store a value; a_option is kept for the central server. Return true.
    bool updateArrayConfigValueInt(int a_snapId, std::string const& a_key, int const& a_value, int a_option,
                                   int a_controlHostId);
    bool updateArrayConfigValueStr(int a_snapId, std::string const& a_key, std::string const& a_value, int a_option,
                                   int a_controlHostId);
    bool updateArrayConfigValueList(int a_snapId, std::string const& a_key, std::vector<std::string> const& a_value,
                                    int a_option, int a_controlHostId);

    // Consistency before the record goes to the database: every map names an
    // existing volume and snapshot (and metadata entry when its id is not 0),
    // and every volume or snapshot metadata entry an existing owner. False
    // sets the job's error code (-1) and error text.
    bool isDataValidForDB();
    // 1 when the job has engines and every one has capability bit 33
    // (several storage arrays in one job), else 0.
    int checkMultiStorageEngineSupport();
    bool IsPRDMEnabledForOperation() const { return m_prdmEnabled; }
    void setPRDMEnabledForOperation(bool a_value) { m_prdmEnabled = a_value; }
    // An execute job (type 9) whose first snapshot carries a physical-RDM
    // request id (metadata type 61).
    bool IsPRDMProxyExecuteReq();
    bool isLiveSyncDirect(int a_reserved) const;
    void setLiveSyncDirect(bool a_value) { m_liveSyncDirect = a_value; }

    // Derived job values.
    int getControlHostId() const;             // first control host, else first snapshot's; 0
    std::string const& getSnapOpTypeStr(std::string& a_text) const;   // e.g. "SM_OP_MOUNT"
    std::string getSnapOpSource() const;      // the text set, else OpSource in decimal
    void setSnapOpSource(std::string a_value) { m_snapOpSource = std::move(a_value); }

    // Transfer form around remote execution: loads the record from it (reset
    // first), and fills it (its texts then belong to the caller, freed with
    // MMMsgSnapWrapper::freeXDRStruct).
    SMVolSnapInfo& operator=(MM_SMVolSnapInfo const& a_xdr);
    // False, with no text, when the job's text form would not read back.
    bool fillXDRStruct(MM_SMVolSnapInfo& a_xdr);

    // Renders every field and element for log lines; passwords are masked.
    virtual void dump(std::string& a_text) const;
    // Writes the rendering to the log at level 3 under a caption, built only
    // when that level is enabled.
    void dump(char const* a_caption) const;

private:
    // Brings a list's indexes up to date before a non-const look-up.
    void syncVolumes();
    void syncSnaps();
    void syncMetaData();
    void syncVolSnapMaps();
    void syncControlHosts();
    void syncEngines();
    void listsChanged();
    int volumeAdded(bool a_newId);
    int snapAdded(bool a_newId);
    int metaDataAdded(bool a_newId);
    int volSnapMapAdded(bool a_newId);
    const SMSnapInfo* snapOfVolume(int a_volumeId) const;
    int arrayConfigHost(int a_snapId, int a_controlHostId) const;

    int m_jobId = 0;
    int m_snapJobId = 0;
    int m_tesselId = 0;
    int m_archFileId = 0;
    int m_smVolumeId = 0;
    int m_sourceClientId = 0;
    int m_mountHostId = 0;
    int m_mountProxyId = 0;
    int m_snapShotEngineId = 0;
    int m_backupSetId = 0;
    int m_recoveryPointId = 0;
    int m_copyParam = 0;
    SMCopyParamType m_copyParamType = static_cast<SMCopyParamType>(0);
    int m_opSource = 0;
    SMOpMode m_opMode = static_cast<SMOpMode>(0);
    int m_snapOpType = 0;
    long m_snapActionFlags = 0;
    int m_retrieveValidFlags = 0;
    int m_hopCount = 0;
    int m_opFlags = 0;
    int m_opExecModule = 0;
    int m_requestId = 0;
    int m_status = 0;
    int m_errorCode = 0;
    std::string m_errorString;
    int m_reserveField1 = 0;
    int m_reserveField2 = 0;
    int m_reserveField3 = 0;
    int m_reserveField4 = 0;
    std::string m_reserveFieldStr;

    std::string m_mountHostName;
    int m_mountCloneArrayInfo = 0;
    MMSMRemoteOpType m_remoteOp = MMSM_RO_NONE;
    MMSMRemoteOpStatus m_remoteOpStatus = SM_ROS_BEGIN;
    int m_vmHostId = 0;
    int m_appTypeId = 0;
    int m_vsaMountMode = 0;
    int m_mountJobId = 0;
    int m_copyType = 0;
    int m_sourceCopyType = 0;
    int m_isSourceCopyPrimarySnap = 0;
    int m_scsiServerMountHostId = 0;
    std::string m_arrayReplGroupInfo;
    std::string m_arrayReplPairInfo;
    std::map<int, SMSecretText> m_esxServerCredentials;   // wiped when dropped
    typedef std::map<std::string, std::string> NameValues;
    std::map<int, NameValues> m_snapOpProperties;
    std::map<std::pair<int, int>, NameValues> m_cloudSnapMetadata;
    std::map<std::pair<int, int>, NameValues> m_cloudCloneOptions;

    std::vector<SMVolumeInfo> m_volumes;
    std::vector<SMSnapInfo> m_snaps;
    std::vector<SMMetaDataInfo> m_metaData;
    std::vector<SMVolSnapMapInfo> m_volSnapMaps;
    std::vector<SMControlHostInfo> m_controlHosts;
    std::vector<SMSnapShotEngineInfo> m_engines;

    // Highest id each list has held, for the adders' new ids.
    int m_maxVolumeId = 0;
    int m_maxSnapId = 0;
    int m_maxMetaDataId = 0;
    int m_maxVolSnapMapId = 0;

    SMIdIndex m_volumeIndex;
    SMIdIndex m_snapIndex;
    SMIdIndex m_metaDataIndex;
    SMIdIndex m_metaDataRefIndex;        // by RefId
    SMIdIndex m_volSnapMapIndex;
    SMIdIndex m_volSnapMapVolumeIndex;   // by SMVolumeId
    SMIdIndex m_volSnapMapSnapIndex;     // by SMSnapId
    SMIdIndex m_controlHostIndex;
    SMIdIndex m_engineIndex;

    std::list<std::string> m_devicesToCleanup;
    std::vector<SMVSAVolumeInfo> m_vsaVolumes;
    std::map<int, std::string> m_copyNames;
    std::map<int, std::string> m_storagePolicyNames;
    std::map<int, std::string> m_subClientNames;
    // Array configuration values by (control host id, key).
    std::map<std::pair<int, std::string>, std::string> m_arrayConfigs;
    std::map<std::pair<int, std::string>, std::vector<std::string>> m_arrayConfigLists;
    bool m_prdmEnabled = false;
    bool m_liveSyncDirect = false;
    std::string m_snapOpSource;
};

// The job's block of the tagged text form, with its six lists.
KXSNAP_API std::ostream& operator<<(std::ostream& a_out, SMVolSnapInfo& a_record);
KXSNAP_API std::istream& operator>>(std::istream& a_in, SMVolSnapInfo& a_record);
