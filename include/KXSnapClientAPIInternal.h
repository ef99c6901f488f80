#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "EvEvent.h"
#include "FileInfo_t.h"
#include "KXMultiHostArbiter.h"
#include "KXPrePostSnapCmd.h"
#include "KxSnapExport.h"
#include "SMRecordTypes.h"

class KXMMSnapAPI;
class KXSnapOSUtil;
class QLTestCloneInfo;
class QLVolMountRsrvInfo;
class SMAppAwareSnapInfo;
class SMSnapShotEngineInfo;
class SMSnapShotInfo;
class SMVolSnapInfo;
class SMVolumeInfo;

// Which end of a request a record dump frames.
enum KXSCA_LOG_MARKER { KXSCA_LOG_BEGIN = 2, KXSCA_LOG_END = 4 };

// The object behind the client snapshot interface: it serves one request at
// a time on the caller's thread, holds the caller's job record for it, its
// own media-management client and the error of its last failure. Its
// members are spread over several sources of client/.
class KXSNAP_API KXSnapClientAPIInternal {
public:
    static constexpr int kNoJob = -123456;

    KXSnapClientAPIInternal();
    ~KXSnapClientAPIInternal();
    KXSnapClientAPIInternal(const KXSnapClientAPIInternal&) = delete;
    KXSnapClientAPIInternal& operator=(const KXSnapClientAPIInternal&) = delete;

    // Object and error state.
    bool init();
    bool getPlatformType();
    bool createKXMMSnapAPIObject();
    bool checkKXMMSnapAPIObject();
    int getErrCode() const { return m_errCode; }
    int getErrCodeAndStr(std::string& a_text);

    // Request validation.
    bool initialize(int a_opType, const char* a_name, SMVolSnapInfo& a_record);
    bool checkPrepareVolumeSnapsParams(int a_opType);
    bool checkCreateVolumeSnapsParams(int a_opType);
    bool checkMountVolumesParams();
    bool checkUnmountVolumesParams();
    bool checkDeleteVolumeSnapsParams();
    bool checkReconVolumeSnapsParams();
    bool checkRevertVolumeSnapsParams(int a_opType);
    bool checkupdateVolumeSnapsParams();
    bool checkGetVolumeSnapsParams();
    bool checkVolumeList();
    bool checkSnapList();
    bool checkMetaDataList();
    bool checkVolSnapMapList();
    bool checkControlHostList();
    bool checkSnapShotEngineList();
    bool checkJobId();
    bool checkTesselId();
    bool checkArchFileId();
    bool checkSourceClientId();
    bool checkSnapShotEngineId();
    bool checkCopyDetails();
    bool checkOpSource();
    bool checkOpMode();
    bool checkSnapOpType();
    bool checkVolumeIdInSMVolumeInfo();
    bool checkSourceClientIdInSMVolumeInfo(int a_opType);
    bool checkZoningInfoInSMVolumeInfo();
    bool checkMountHostIdInSMVolumeInfo();
    bool checkTesselIdInSMVolumeInfo();
    bool checkJobIdInSMVolumeInfo();
    bool checkCopyDetailsInSMVolumeInfo();
    bool checkArchFileIdInSMVolumeInfo();
    bool checkAppTypeIdInSMVolumeInfo();
    bool checkSourcePathInSMVolumeInfo();
    bool checkMountPathInSMVolumeInfo();
    bool setForPrepareVolumeSnaps() { return true; }
    bool setForCreateVolumeSnaps() { return true; }
    bool setForMountVolumeSnaps() { return true; }
    bool setForUnmountVolumeSnaps() { return true; }
    bool setForDeleteVolumeSnaps() { return true; }
    bool setForRevertVolumeSnaps() { return true; }

    // Status, error and mount status.
    void setErrorCode(int a_code, const char* a_detail);
    void setStatusAndErrorCode(int a_status, int a_code);
    void setStatusAndErrorCode(int a_status, int a_code, SMVolumeInfo& a_volume);
    bool updateMountStatus(int a_mountStatus);
    int filterSnapsForMetroConfig(bool a_unmount);
    bool CheckIfUnmountRequired(SMVolSnapInfo& a_record);
    bool updateMountStatusPartiallyBasedOnSnapStatus(bool a_result, long a_goodSnapStatus, long a_failedMountStatus,
                                                     long a_goodMountStatus);

    // Job events, pending reasons and record dumps.
    bool postInfoEvent(SnapShotOpType a_opType, int a_eventId);
    bool setJPR(int a_code, const std::string& a_text);
    bool setJPR(int a_code, const ArgumentInfo* a_arguments);
    void dumpVolSnapInfo(SMVolSnapInfo& a_record, std::string a_title, KXSCA_LOG_MARKER a_marker);

    // Client services.
    int getSnapSimMode();
    bool discoverVolumeDetailsStub();
    bool upgradeNative80(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps);
    bool upgradeHDS80(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps);
    bool upgradeNetApp80(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps);
    bool upgradeSymmetrix80(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps);
    bool upgradeClariion80(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps);
    bool upgradeEquallogic80(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps);
    bool upgradeXIV80(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps);
    bool checkMultiStorage(int a_opType);
    bool processDetachVMDisk(SMAppAwareSnapInfo& a_request);
    bool checkProcessDetachVMDiskParams(SMAppAwareSnapInfo& a_request);
    bool extendSnapVolumeMount(SMVolSnapInfo& a_record, int64_t a_flags, int64_t a_expiryInterval);
    bool extendSnapVolumeMountList(std::vector<QLVolMountRsrvInfo>& a_list, int64_t a_flags);
    bool doVSALiveMount(SMVolSnapInfo& a_record);
    bool doVSALiveUnmount(SMVolSnapInfo& a_record);
    bool GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo& a_asmRecord, SMVolSnapInfo& a_diskRecord);
    bool CloneASMVolSnapForBlockEngine(const SMVolSnapInfo& a_asmRecord, SMVolSnapInfo& a_diskRecord);
    bool getMetaDataUsingSnapJobCopy(int64_t a_jobId, int a_copyId, int a_metaDataType, int a_refType,
                                     std::list<std::string>& a_texts);
    bool getMetaDataUsingCloneJob(int64_t a_cloneJobId, int a_metaDataType, int a_refType,
                                  std::list<std::string>& a_texts);
    bool convertTestCloneToPermanentClone(int64_t a_cloneJobId);
    bool addTestCloneDetails(std::vector<QLTestCloneInfo>& a_list, int a_flags);
    bool updateArrayClientId(int a_arrayNum, const std::string& a_arrayName, int a_clientId);
    bool getSnapMountPath(std::string& a_folder);

    // ---- Pre- and post-snapshot scripts, test-clone environments ----
    // Runs a subclient's script for a job, here or on the proxy host;
    // 0 done (also when there is nothing to run), 1 failed.
    int runPrePostSnapTask(unsigned long a_subclientId, KXPrePostSnapCmdPhase a_phase, int a_snapStatus,
                           KXBkpLevel a_backupLevel, int a_jobId);
    // The proxy host's side of a proxy run: 0 when the command ran, whatever
    // its exit code; 1 when it could not be started.
    int runPrePostSnapTaskOnProxy(KXPrePostSnapCmdPhase a_phase, const std::string& a_command, int& a_exitCode,
                                  std::string& a_errStr, const std::string& a_user, const std::string& a_domain,
                                  const std::string& a_password, int a_impersonationLevel);
    // 0 answered (a_onProxy and, when set, a_command filled), 1 failed.
    int shouldSnapCmdBeRunOnProxy(unsigned long a_subclientId, KXPrePostSnapCmdPhase a_phase,
                                  std::string& a_command, bool& a_onProxy);
    // The command, impersonation level, user and clear password of a
    // subclient's script; 0 success (also for an empty command), 1 failure.
    int getDetailsForSubclientId(unsigned long a_subclientId, KXPrePostSnapCmdPhase a_phase, std::string& a_command,
                                 int& a_impersonationLevel, std::string& a_user, std::string& a_password);
    // 0 success (an empty input leaves a_plain untouched), 1 failure.
    int decryptPassword(const std::string& a_encrypted, std::string& a_plain);
    // A set "PreSnapOverrideCommand" / "PostSnapOverrideCommand" replaces a_command.
    void getPrePostEnvOverride(KXPrePostSnapCmdPhase a_phase, std::string& a_command);
    // Runs a configured shell line, as a_user when one is given; 0 when it
    // ran (a_exitCode set), -1 when it could not be started (a_exitCode
    // untouched, a_errStr says why). a_domain is not used.
    int executeCommand(const std::string& a_command, std::string& a_output, int& a_exitCode, std::string& a_errStr,
                       const std::string& a_user, const std::string& a_domain, const std::string& a_password);

    bool createTestCloneEnvs(SMVolSnapInfo& a_record);
    bool deleteTestCloneEnvs(SMVolSnapInfo& a_record);
    bool getTestCloneEnvs(int a_instance, int a_appId, int a_sourceClientId, int a_targetClientId,
                          SMVolSnapInfo& a_record);
    // ---- end of scripts and test-clone environments ----

    // ---- Public road: operations, bodies and routing, discovery, replication ----
    bool prepareVolumeSnaps(SMVolSnapInfo& a_record);
    bool discoverVolumeDetails(SMVolSnapInfo& a_record);
    bool preCreateVolumeSnaps(SMVolSnapInfo& a_record);
    bool createVolumeSnaps(SMVolSnapInfo& a_record);
    bool postCreateVolumeSnaps(SMVolSnapInfo& a_record);
    bool reconVolumes(SMVolSnapInfo& a_record);
    bool mountVolumes(SMVolSnapInfo& a_record);
    bool unmountVolumes(SMVolSnapInfo& a_record);
    bool deleteVolumeSnaps(SMVolSnapInfo& a_record);
    bool revertVolumeSnaps(SMVolSnapInfo& a_record);
    bool revertFiles(SMVolSnapInfo& a_record, std::list<FileInfo_t>& a_files);
    bool updateVolumeSnaps(SMVolSnapInfo& a_record);
    bool getVolumeSnaps(SMVolSnapInfo& a_record);
    bool upgradeVolumeSnaps(SMVolSnapInfo& a_record, std::vector<SMSnapShotInfo>& a_snaps);
    bool setJPR(SMVolSnapInfo& a_record);
    bool postInfoEvent(SMVolSnapInfo& a_record);
    bool prepareRemoteSnaps(SMVolSnapInfo& a_record);
    bool createRemoteSnaps(SMVolSnapInfo& a_record);
    bool deleteRemoteSnaps(SMVolSnapInfo& a_record);
    bool isInlineReplication(SMVolSnapInfo& a_record);
    bool runOfflineReplication(SMVolSnapInfo& a_record);

    NextStep_t getRemoteOpNextStep(SnapShotOpType const& a_opType, MMSMRemoteOpType const& a_step, bool& a_ok);
    bool forwardToMMForRemoteOp(SnapShotOpType a_opType);
    bool prepareVolumeSnaps();
    bool preCreateVolumeSnaps();
    bool createVolumeSnaps();
    bool postCreateVolumeSnaps();
    bool reconVolumes();
    bool mountVolumes();
    bool unmountVolumes();
    bool deleteVolumeSnaps();
    bool revertVolumeSnaps();
    bool updateVolumeSnaps();
    bool getVolumeSnaps();
    bool doDBUpdateOnly(int a_opType, const char* a_tag, int a_mountStatus);
    bool discoverVolumeDetails();
    bool populateEngineInfo(std::set<std::string> a_vendors, SMVolSnapInfo& a_record,
                            std::map<std::string, int>& a_vendorEngines);
    bool getSnapshotEngines(std::vector<SMSnapShotEngineInfo>& a_list, int a_type);
    bool prepareRemoteSnaps();
    bool createRemoteSnaps();
    bool deleteRemoteSnaps();

private:
    bool runSteps(SnapShotOpType a_opType, MMSMRemoteOpType a_step, const std::function<bool()>& a_local,
                  bool a_once);
    bool accountPartialResult(int a_goodSnapStatus, int a_failedMountStatus, int a_goodMountStatus,
                              const char* a_function, const char* a_allFailedLine, bool a_update,
                              const std::pair<int, std::string>* a_inProcessError = nullptr);
    bool takeClientError(bool a_ok, const char* a_function, const char* a_failureFormat);
    bool discoverLocally();
    bool selectEngines(KXSnapOSUtil& a_osUtil);
    bool publicEnd(SMVolSnapInfo& a_record, const char* a_tag, bool a_result, int a_eventType, int a_failureEvent,
                   const char* a_failureText, const char* a_finalLine, bool a_pendingReason, bool a_bodyRan = false);
    void postEvent(const char* a_tag, int a_eventType, int a_eventId, const char* a_failureText,
                   bool a_allFailed = false);
    bool volumeSucceeded(SMVolSnapInfo& a_job, int a_volumeId);
    bool prePostCreate(SMVolSnapInfo& a_record, bool a_post);
    void copyReplicationMetaData(SMVolSnapInfo& a_source, SMVolSnapInfo& a_target, const char* a_tag);
    bool deleteFrame(SMVolSnapInfo& a_record, int a_opType, const char* a_tag, int a_eventType,
                     const char* a_finalLine);
    // ---- End of the public road ----

private:
    // Ends a central-server request: takes the client's error on failure.
    bool takeRequestResult(bool a_ok, const char* a_function, const char* a_failureFormat);
    template <typename Failed>
    bool checkEachVolume(const char* a_function, int a_code, const char* a_summary, Failed a_failed);
    bool asmConversion(const char* a_function, const SMVolSnapInfo& a_asmRecord, SMVolSnapInfo& a_diskRecord,
                       bool a_disk);

    int32_t m_jobId;
    int32_t m_platformType;
    KXMMSnapAPI* m_pMMSnapAPI;
    int32_t m_errCode;
    std::string m_errStr;
    SMVolSnapInfo* m_pVolSnapInfo;
    EvEvent m_event;
    int32_t m_snapSimMode = 0;
    // How the events a public operation posts count its volumes: by their
    // own outcome, minus those the partial-result accounting of this request
    // marked failed, or every one as failed.
    enum class FrameEvents { None, Accounted, AllFailed };
    FrameEvents m_frameEvents = FrameEvents::None;
    std::unordered_set<int> m_failedVolumes;
};
