#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "CRoError.h"
#include "EvEvent.h"
#include "KXMultiHostArbiter.h"
#include "SMRecordTypes.h"

namespace KXSO {
class KXOSUtil;
}
class KXSnapEngine;
class KXSnapEngineStub;
class KXSnapOSUtil;
class KXSnapOSUtilStub;
class QLSnapOpStat;
class SMSnapShotEngineInfo;
class SMVolSnapInfo;
class SMVolSnapInfo2;
class SMDFMReportInfo;
class SMDataSetAndMemberPruneInfo;
class SMVolumeInfo;

// The job id of "no job": held before the first job and by stand-alone
// requests; the job-id check accepts it.
constexpr int kNoJobId = -123456;

// The parameters of one arbitrated step.
struct KXSHStepFrame {
    const char* function;       // the step's log label, "RIRISnapHandlerInternal::" + its name
    SnapShotOpType opType;      // handed to the arbiter
    MMSMRemoteOpType group;     // handed to the arbiter
    int failCode;               // put on the job where its status or error code is still 0
    const char* failLine;       // a format taking the handler's code and text
    const char* recordText;     // the job's error text when the step sets its error code
    bool resultOnOwnLogger;     // the engine-result line goes through m_event
    int resultLevel = 2;        // the level of the engine-result line
};

// The state and logic of the media-side snapshot handler. Each group of
// operations lives in a source file of its own under mediahandler/; later
// groups add member functions in further files.
class RIRISnapHandlerInternal {
public:
    RIRISnapHandlerInternal();
    virtual ~RIRISnapHandlerInternal();
    RIRISnapHandlerInternal(const RIRISnapHandlerInternal&) = delete;
    RIRISnapHandlerInternal& operator=(const RIRISnapHandlerInternal&) = delete;

    // Holds a caller's record for one public operation: on every way out,
    // exceptions included, neither the handler nor its OS-utility objects
    // keep a pointer to it.
    class RecordScope {
    public:
        explicit RecordScope(RIRISnapHandlerInternal& a_handler) : m_handler(a_handler) {}
        ~RecordScope() { m_handler.releaseRecords(); }
        RecordScope(const RecordScope&) = delete;
        RecordScope& operator=(const RecordScope&) = delete;

    private:
        RIRISnapHandlerInternal& m_handler;
    };
    void releaseRecords();

    // Holds the handler for one public request. A request that comes back
    // into the same handler meanwhile (a call-back of code that holds it)
    // is refused with 60437: the outer one owns the records.
    class RequestGuard {
    public:
        explicit RequestGuard(RIRISnapHandlerInternal& a_handler);
        ~RequestGuard();
        RequestGuard(const RequestGuard&) = delete;
        RequestGuard& operator=(const RequestGuard&) = delete;
        bool entered() const { return m_entered; }

    private:
        RIRISnapHandlerInternal& m_handler;
        bool m_entered;
    };

    // Error recording and the record services every operation uses.
    void setLogger(const EvEvent* a_logger);
    int getErrCode() const { return m_errCode; }
    int getErrCodeAndStr(std::string& a_text);
    void setErrorCode(int a_code, const char* a_detail);
    void setStatusAndErrorCode(int a_status, int a_code);
    void setStatusAndErrorCode(int a_status, int a_code, SMVolumeInfo& a_volume);
    bool checkSMVolSnapInfoObjectForDB();
    void dumpVolumeSnaps(const char* a_tag);
    // The dump at the end of a phase: one that cannot be made does not
    // change the phase's outcome.
    void dumpPhaseEnd(const char* a_tag);
    bool updateMountStatus(int a_status);
    bool updateVolSnapInfo();
    bool createVSSProtectionSnap() { return true; }
    bool revertVSSProtectionSnap() { return true; }
    bool checkPrepareVolumeSnapsParams() { return true; }
    bool checkCreateVolumeSnapsParams() { return true; }
    bool checkMountVolumesParams() { return true; }
    bool checkUnmountVolumesParams() { return true; }
    bool checkDeleteVolumeSnapsParams() { return true; }
    bool checkRevertVolumeSnapsParams() { return true; }
    bool checkJobId();
    int getPlatformType();

    // Per-request initialisation and the engine and OS-utility choice.
    bool initialize(int a_opCode, const char* a_name, SMVolSnapInfo& a_record);
    bool checkCurrentJobId();
    bool checkSnapEngineInstance();
    bool getSnapEngineInstance(int a_engineId);
    bool checkSnapOSUtilObject();
    bool createSnapOSUtilObject();
    bool associateSnapEngine(int a_engineId);
    bool loadSnapEngine(int a_engineId);
    bool isSnapEngineVirtualized(int& a_engineId);
    bool getEngineInfoByEngineID(int a_engineId, SMSnapShotEngineInfo& a_engine);
    bool getEngineByEngineID(int a_engineId, SMSnapShotEngineInfo& a_engine);
    // Replaces the engine object by a new one for a_engine; on failure the
    // handler and the bound record carry the reason (60406).
    bool newSnapEngine(const char* a_function, const SMSnapShotEngineInfo& a_engine, const EvEvent& a_logger);

    // The simulator: the configured mode (above 0: on), re-read every time.
    int getSnapSimMode();
    bool checkSnapEngineStubInstance();
    bool checkSnapOSUtilStubInstance();

    // Multi-host stepping.
    NextStep_t getRemoteOpNextStep(SnapShotOpType const& a_opType, MMSMRemoteOpType const& a_step, bool& a_ok);
    bool forwardToMMForRemoteOp(SnapShotOpType a_opType);

    // The step frame. A step's work answers whether it succeeded; the
    // simulator double (null: none) replaces the whole step in simulator mode.
    using StepWork = std::function<bool(SMVolSnapInfo&)>;
    using EngineWork = std::function<CRoError(SMVolSnapInfo&)>;
    using StepDouble = bool (RIRISnapHandlerInternal::*)();
    bool runStep(const KXSHStepFrame& a_frame, const StepWork& a_work, StepDouble a_double);
    // An engine step: the work is one operation of the engine object.
    bool runEngineStep(const KXSHStepFrame& a_frame, const EngineWork& a_work, StepDouble a_double);
    // The parts of the frame: asking and running until the arbiter says
    // stop (the success flag), and the outcome on the job.
    bool askAndRun(const KXSHStepFrame& a_frame, const StepWork& a_work);
    bool stepOutcome(const KXSHStepFrame& a_frame, bool a_ok);
    // Logs an engine operation's result and records its failure.
    bool engineResult(const KXSHStepFrame& a_frame, const CRoError& a_error);

    // Job mount and unmount, mount paths and folders, the volume-monitor
    // hooks and the local initiator name.
    bool mountVolumes(SMVolSnapInfo& a_record);
    bool mountVolumes(SMVolSnapInfo& a_record, bool a_doMapSnaps);
    bool unmountVolumes(SMVolSnapInfo& a_record);
    bool unmountVolumes(SMVolSnapInfo& a_record, bool a_doUnmapSnaps);
    // The bodies of the two, between the exception guard and the closing line.
    bool mountJob(SMVolSnapInfo& a_record, bool a_doMapSnaps);
    bool unmountJob(SMVolSnapInfo& a_record, bool a_doUnmapSnaps);
    // A job without volumes or snapshots fails the phase before any list is read.
    bool jobHasVolumesAndSnaps(SMVolSnapInfo& a_record, int a_phaseCode, const char* a_function);
    // The OS utility for host questions; null in simulator mode.
    KXSO::KXOSUtil* hostOSUtil();
    int checkMountVolume();
    bool is_VSA_NAS_ProxyMount();
    int UpdateGlobalMountUnmountCounter(bool) { return 0; }
    int UpdateInstanceMountUnmountCounter(bool) { return 0; }
    void AccessCleanupLock() {}
    void AccessCleanupUnLock() {}
    bool checkMountPath();
    bool getVolumeMountPath();
    bool removeMountPathFolder(SMVolumeInfo& a_volume);
    static std::string convertSlashes(const char* a_path);
    bool configureDCMonitor(int a_operation);
    static void findAndSetLocalIQN(SMVolSnapInfo* a_record, KXSO::KXOSUtil* a_osUtil, const EvEvent* a_logger,
                                   int& a_jobId);
    // The mount root: "<sSnapMountDir>\SnapVolumeMounts", else the registered
    // production-data mount folder; empty when there is none.
    std::string snapMountRoot();
    // The mount-path step's own work: a folder for every volume.
    bool buildVolumeMountPaths();

    // What the handler holds, for the steps of later files and for tests.
    int jobId() const { return m_jobId; }
    int engineId() const { return m_engineId; }
    KXSnapEngine* snapEngine() const { return m_pSnapEngine; }
    KXSnapOSUtil* snapOSUtil() const { return m_pSnapOSUtil; }
    SMVolSnapInfo* volSnapInfo() const { return m_pVolSnapInfo; }
    SMVolSnapInfo2* volSnapInfo2() const { return m_pVolSnapInfo2; }
    const std::string& errStr() const { return m_errStr; }
    const EvEvent* logger() const { return m_pLogger; }

    // Log lines with the handler's job id: through the logger in use, or
    // through the handler's own one. Nothing is formatted below the level.
    void debugLvl(const char* a_function, int a_level, const char* a_format, ...)
        __attribute__((format(printf, 4, 5)));
    void debugOwn(const char* a_function, int a_level, const char* a_format, ...)
        __attribute__((format(printf, 4, 5)));

    // --- Job phases, their engine and host steps, file revert, simulator ---
    // Phase operations: each initialises, runs its steps, dumps the record
    // and writes its closing line; nothing thrown below escapes them.
    bool prepareVolumeSnaps(SMVolSnapInfo& a_job);
    bool preCreateVolumeSnaps(SMVolSnapInfo& a_job);
    bool createVolumeSnaps(SMVolSnapInfo& a_job);
    bool postCreateVolumeSnaps(SMVolSnapInfo& a_job);
    bool deleteVolumeSnaps(SMVolSnapInfo& a_job);
    bool revertVolumeSnaps(SMVolSnapInfo& a_job);
    bool reconVolumeSnaps(SMVolSnapInfo& a_job);
    bool execVolumeSnaps(SMVolSnapInfo& a_job);
    bool updateVolSnapInfo(SMVolSnapInfo& a_job);
    bool updateVolumeProgress(std::vector<std::shared_ptr<QLSnapOpStat>>& a_stats, const int& a_count);
    bool processVPDInfo(SMVolSnapInfo& a_job);
    // Runs a_body for a public operation: the record is released on the way
    // out, and any exception becomes a_failCode on the job.
    bool guardPhase(const char* a_function, int a_failCode, SMVolSnapInfo& a_job, const std::function<bool()>& a_body);
    // Runs a_body; whatever it throws is logged at level -1 with its text in
    // a_text, a_threw set and false answered.
    bool runCaught(const char* a_function, const std::function<bool()>& a_body, std::string& a_text, bool& a_threw);

    // Engine steps on the current job.
    bool prepareDevices();
    bool unprepareDevices();
    bool preSnapDevices();
    bool snapDevices();
    bool postSnapDevices();
    bool isMapped();
    bool mapSnaps();
    bool unmapSnaps();
    bool deleteSnaps();
    bool revertSnaps();
    bool reconcileSnaps();
    bool execSnapEngineOp();
    bool discoverSnapDevices() { return true; }

    // Host steps on the current job, and their services.
    bool mountVolumes();
    bool unmountVolumes();
    bool removeDevices();
    bool prepareRevert();
    bool finishRevert();
    bool prepareDelete();
    bool finishDelete();
    bool cleanupForMining() { return true; }
    bool revertFiles();
    bool getSANMountProxyDevices(std::list<std::string>& a_devices);
    void checkStaleDevicesDumpStatus();
    bool identifyDevices(std::map<std::string, std::list<std::string>>& a_devices, int a_op, short& a_out);
    // The OS utility's code and text become the handler's.
    void takeOSUtilError();
    // The failure branch of a step's outcome: the failure line, the step's
    // code where the job has none yet, the job's failure as the handler's.
    bool stepFailed(const KXSHStepFrame& a_frame);

    // Simulator doubles of the steps.
    bool prepareDevicesStub();
    bool unprepareDevicesStub();
    bool preSnapDevicesStub();
    bool snapDevicesStub();
    bool postSnapDevicesStub();
    bool isMappedStub();
    bool mapSnapsStub();
    bool unmapSnapsStub();
    bool deleteSnapsStub();
    bool revertSnapsStub();
    bool mountVolumesStub();
    bool unmountVolumesStub();
    bool removeDevicesStub();
    bool prepareRevertStub();
    bool finishRevertStub();
    bool prepareDeleteStub();
    bool finishDeleteStub();
    KXSnapEngineStub* snapEngineStub() const { return m_pSnapEngineStub; }
    KXSnapOSUtilStub* snapOSUtilStub() const { return m_pSnapOSUtilStub; }

    // Served by the physical-RDM proxy and recovery-snapshot work.
    bool execSnapHandlerOp();
    bool prepareRecoverySnap(std::vector<int>& a_baseIds, SMVolSnapInfo& a_split);
    void splitOffRecoverySnap(const std::vector<int>& a_baseIds, SMVolSnapInfo& a_split);
    // --- end of job phases block ---

    // --- Replication, array requests, physical-RDM proxy, recovery snapshot ---
    // Replication of a job's snapshots to a target copy: the public
    // operations and their steps on the current job.
    bool prepareRemoteSnaps(SMVolSnapInfo& a_job);
    bool createRemoteSnaps(SMVolSnapInfo& a_job);
    bool deleteRemoteSnaps(SMVolSnapInfo& a_job);
    bool prepareRemoteSnaps();
    bool createRemoteSnaps();
    bool deleteRemoteSnaps();
    bool finishDeleteRemote();
    // The closing of the replica prepare and create steps.
    bool remoteStepOutcome(const KXSHStepFrame& a_frame, bool a_ok);
    // A partial failure the client accounts per volume (see the source).
    bool partialResultAccounted();
    // Points the job at its first snapshot's engine when the engine moved it.
    bool refreshRemoteEngine();
    // Array inventory, dataset report and prune requests.
    bool getArrayInfo(SMVolSnapInfo2& a_request);
    bool getDFMReportInfo(SMDFMReportInfo& a_report);
    bool pruneDatasetsAndMembers(SMDataSetAndMemberPruneInfo& a_request);
    bool initialize2(int a_code, const char* a_name, SMVolSnapInfo2& a_request);
    bool getArrayInfo();
    bool setSnapEngineForArrayInfo();
    bool setOSUtilForArrayInfo();
    bool getMagPathDevices();
    // The report and prune requests: one call of engine 3's object.
    bool runEngine3Request(const char* a_function, const std::function<CRoError(KXSnapEngine&)>& a_call);
    // The recovery snapshot taken before an unmap (its preparation and
    // split-off are declared with the unmap step): the copies' devices.
    bool setSnapSourceDeviceForRecoverySnap(SMVolSnapInfo& a_job);
    // --- end of replication, array requests, physical-RDM, recovery block ---

private:
    // The reset of construction.
    void initialize();
    // The job-id check, logging under a_function.
    bool checkJobIdAs(const char* a_function);
    // The catalogue text of a code, at most 2047 characters.
    static std::string catalogueText(int a_code);
    // The engine id the job record asks for; -1 when it names none.
    int wantedEngineId(const SMVolSnapInfo& a_record) const;
    // The application type the OS-utility factory is asked for.
    int osUtilAppType();
    // The engine object over every engine of an all-engines job; null with
    // the reason in a_error.
    KXSnapEngine* getAllEnginesObject(CRoError& a_error);
    // Simulator objects; null where this build has none.
    KXSnapEngineStub* getSimulatorEngine(const SMSnapShotEngineInfo& a_engine);
    KXSnapOSUtilStub* newSimulatorOSUtil();

    int m_jobId;
    int m_engineId;
    int m_errCode;
    std::string m_errStr;
    KXSnapEngine* m_pSnapEngine;
    KXSnapOSUtil* m_pSnapOSUtil;
    SMVolSnapInfo* m_pVolSnapInfo;
    SMVolSnapInfo2* m_pVolSnapInfo2;
    EvEvent m_event;
    const EvEvent* m_pLogger;
    void* m_pfnVolumeMonitorCtrl;           // the volume monitor's "volumeMonitoringCtrl"
    KXSnapEngineStub* m_pSnapEngineStub;    // not owned: one for the process
    KXSnapOSUtilStub* m_pSnapOSUtilStub;    // the simulator OS utility; owned
    int m_snapSimMode = 0;

    // What the OS-utility object was made for: it is made again when any
    // of these differs for a new request.
    int m_osUtilAppType = 0;
    int m_osUtilEngineId = 0;
    int m_osUtilJobId = 0;
    const SMVolSnapInfo* m_osUtilRecord = nullptr;
    std::atomic<bool> m_serving{false};  // a public request is running
    std::mutex m_refusalLock;            // refused requests write the error one at a time
};

// A public request on the handler behind a facade: false without one, and
// for a request that re-enters a handler already serving one.
template <typename Call>
bool runRequest(RIRISnapHandlerInternal* a_handler, Call a_call)
{
    if (!a_handler)
        return false;
    RIRISnapHandlerInternal::RequestGuard guard(*a_handler);
    return guard.entered() && a_call(*a_handler);
}
