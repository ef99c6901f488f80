#pragma once

#include <list>
#include <map>
#include <set>
#include <string>

#include "CRoError.h"
#include "EvEvent.h"
#include "FXNamedMutex.h"
#include "FileInfo_t.h"
#include "KxCriticalSection.h"
#include "KxSnapExport.h"
#include "KxSnapLockQueue.h"
#include "SMRecordTypes.h"
#include "SnapInfo.h"

class CRoLibrary;
class KXEngCoHGroup;
class KXEngineOpLock;
class KXSnapEngineThreadWorker;
class KXSnapOSUtil;
class SMDataSetAndMemberPruneInfo;
class SMDFMReportInfo;
class SMSnapShotEngineInfo;
class SMVolSnapInfo;
class SMVolSnapInfo2;
namespace KXSO {
class KXOSUtil;
} // namespace KXSO

// Co-host groups of a grouped operation by key "<engine id>_<control host id>".
using KXEngCoHGroupMap = std::map<std::string, KXEngCoHGroup*>;
// Candidate host devices by key, edited by "kxso_identifyDevices".
using KXSODeviceListMap = std::map<std::string, std::list<std::string>>;

// The snapshot-object version override ("nKXSOSnapInfoVerOverride" of
// "Pellam"), read afresh for every array; 0 when unset.
KXSNAP_API int checkForKXSOSnapInfoVersionOverride(long a_jobId, EvEvent& a_event);
// A new snapshot object for one snapshot of the job, owned by the caller:
// KXSOSnapInfo for override 1, else the default class.
KXSNAP_API KXSO::SnapInfo* createKXSOSnapInfoFactory(SMVolSnapInfo& a_job, int a_snapId, EvEvent& a_event,
                                                     int a_override);

// Whether map and unmap (lockMap) and revert (lockRevert) run one at a time;
// settled by the first KXSnapEngine::getInstance of the process.
extern "C" KXSNAP_API int lockMap;
extern "C" KXSNAP_API int lockRevert;

// The entry points of an engine plug-in, in the order of their pointers;
// each is the C function "kxso_" + its operation name.
enum class KXSOEntry {
    Version, IsSupported, PrepareDevices, ProcessVPDInfo, UnprepareDevices, PreSnapDevices, SnapDevices,
    PostSnapDevices, IsMapped, MapSnaps, UnmapSnaps, DeleteSnaps, RevertSnaps, FileRevert, ReconcileSnaps,
    GetArrayInfo, ExecSnapEngineOp, GetDFMDataSetInfo, PrepareRemoteSnaps, CreateRemoteSnaps, DeleteRemoteSnaps,
    PruneDataSets, PruneDataSetMembers, IdentifyDevices, PruneStorageServices,
};
constexpr int kKXSOEntryCount = 25;

// One vendor snapshot engine: a loaded plug-in library and the OS-utility
// object handed to it. getInstance keeps one loaded prototype per engine id
// for the life of the process and gives every caller a copy of its own,
// which the caller deletes. The phase operations are further members, each
// group in a source file of its own under engine/.
class KXSNAP_API KXSnapEngine {
public:
    // A new engine for the record's id, or null with the failure in a_error.
    static KXSnapEngine* getInstance(int a_jobId, const SMSnapShotEngineInfo& a_engine, EvEvent a_event,
                                     CRoError* a_error);

    explicit KXSnapEngine(EvEvent a_event);
    KXSnapEngine(const KXSnapEngine& a_source, EvEvent a_event);
    virtual ~KXSnapEngine();
    KXSnapEngine& operator=(const KXSnapEngine&) = delete;

    int getSnapShotEngineId() { return m_nEngineId; }
    CRoLibrary* getlibrary() { return m_pLibrary; }
    bool setlibrary(CRoLibrary* a_library);

    // The OS-utility object for the plug-in; the engine keeps it until the
    // next call or its own end. Null when the variant could not be built.
    KXSnapOSUtil* getOSUtilObject(SMVolSnapInfo& a_job);
    // The same for a request that is no snapshot job (report, prune).
    KXSnapOSUtil* getOSUtilObjectForRequest(long a_jobId);

    // Throws KxException when the plug-in has no "kxso_version".
    void version(short* a_major, short* a_minor, short* a_build);

    bool getSnapEngineInfoById(SMVolSnapInfo& a_job, int a_engineId, SMSnapShotEngineInfo& a_engine);

    static CRoError LoadSnapEngine(int a_jobId, const SMSnapShotEngineInfo& a_engine, EvEvent a_event,
                                   const std::string& a_path, const std::string& a_alternatePath,
                                   CRoLibrary* a_library);
    static bool isQuilletInstalled();
    static bool CheckAndInstallQuillet(int a_jobId, EvEvent a_event, CRoError& a_error);

    // The plug-in file name of an engine record ("lib" + name + ".so"), with
    // the per-engine naming rules; false with 60422 in a_error when the name
    // would reach outside the library folder.
    static bool getLibraryFileName(int a_jobId, const SMSnapShotEngineInfo& a_engine, EvEvent a_event,
                                   std::string& a_fileName, CRoError& a_error);
    // The 64-bit candidate (in <home>64) and the plain one (in <home>).
    static void getLibraryPaths(const std::string& a_fileName, std::string& a_path64, std::string& a_plainPath);

    // Entry points, looked up on first use and kept. A failed lookup logs
    // and answers 60424 naming the entry point; a_function is the caller's.
    CRoError getEntryPoint(KXSOEntry a_entry, void*& a_address, const char* a_function);
    static const char* entryPointOperation(KXSOEntry a_entry);  // "mapSnaps"
    // Looks up and calls an entry point taking (snapshots, count, OS utility);
    // a_result is the plug-in's answer (0 all, 1 none, 2 some succeeded).
    CRoError callSnapEntryPoint(KXSOEntry a_entry, KXSO::SnapInfo** a_snaps, short a_count,
                                KXSO::KXOSUtil* a_osUtil, int& a_result, const char* a_function);
    // One plug-in result as an error: 1 -> 60500, 2 -> 60501, else success.
    static CRoError mapEngineResult(int a_result, const char* a_function, int a_line);
    // processVPDInfo and identifyDevices: 1 and 2 -> 60500.
    static CRoError mapSeriesResult(int a_result, const char* a_function, int a_line);
    // isSupported: 2 -> system error 50 "Not supported", 1 -> system error
    // 774 carrying the plug-in's text ("(null)" for none).
    static CRoError mapIsSupportedResult(int a_result, const char* a_text, const char* a_function, int a_line);

    // Snapshot arrays for one plug-in call: the snapshots of the job that
    // concern this engine, by the replication and metro rules, in list order
    // (may change the job's snap-action bits 0x400000 and 0x800000). Freed
    // with releaseArray right after the call.
    KXSO::SnapInfo** prepareArray(SMVolSnapInfo& a_job, int& a_count);
    static void releaseArray(void* a_array, int a_count);
    // A plug-in takes the count as a 16-bit number: a larger one is refused
    // (60500 with a text) before any call.
    static CRoError checkArrayCount(int a_count, const char* a_function);

    // Replication steps of the snap phase.
    void updateReplicaStatus(SMVolSnapInfo& a_job, KXSO::SnapStatus a_status);
    void copyReplicationMetadata(SMVolSnapInfo& a_job);

    // Routes of VPLEX engines (45, 46: operations 1 and 5) and of the SCSI
    // server (70: operations 2, 3 and 9) to the engines owning the snapshots.
    CRoError runVplexOperation(SMVolSnapInfo& a_job, SnapShotOpType a_op);
    KXSO::SnapInfo** prepareArrayVplex(SMVolSnapInfo& a_job, int& a_count, const std::set<int>& a_snapIds);
    CRoError runSCSIServerOperation(SMVolSnapInfo& a_job, SnapShotOpType a_op);

    // Multi-engine jobs: a parent engine holding one child per engine of the
    // job's snapshots (null with the reason logged), and the grouped forms of
    // the phase operations run on it, one group per engine and control host
    // on the process's worker pool.
    static KXSnapEngine* getAllSnapEngineInstance(int a_jobId, const SMVolSnapInfo& a_job, EvEvent a_event,
                                                  CRoError* a_error);
    KXSO::SnapInfo** prepareAllArray(SMVolSnapInfo& a_job, int& a_count);
    void prepareKXSOSnapInfoVector(SMVolSnapInfo& a_job, KXEngCoHGroupMap& a_groups);
    static void releaseAllArray(KXEngCoHGroupMap& a_groups);
    static bool isPartialSnapRequest(int a_appType);
    CRoError prepareAllDevices(SMVolSnapInfo& a_job);
    CRoError snapAllDevices(SMVolSnapInfo& a_job);
    CRoError mapAllSnaps(SMVolSnapInfo& a_job);
    CRoError unmapAllSnaps(SMVolSnapInfo& a_job);
    CRoError deleteAllSnaps(SMVolSnapInfo& a_job);
    CRoError revertAllSnaps(SMVolSnapInfo& a_job);
    CRoError reconcileAllSnaps(SMVolSnapInfo& a_job);
    // The process's one worker pool, created on first use.
    static KXSnapEngineThreadWorker* engineThreadWorker();

    // Capability and device calls; processVPDInfo and identifyDevices run
    // their groups one after another when the job asks for grouping.
    CRoError isSupported(SMVolSnapInfo& a_job, const char* a_device, int a_selector, char* a_buffer, int a_length);
    CRoError processVPDInfo(SMVolSnapInfo& a_job);
    CRoError identifyDevices(SMVolSnapInfo& a_job, KXSODeviceListMap& a_devices, int a_mode, short& a_out);
    CRoError verifyDeviceTree(SMVolSnapInfo& a_job);
    CRoError verifyDeviceTree(const char* a_device);

    // Single-engine phase operations: one plug-in call over the snapshots of
    // the job that concern this engine; the job status gets the product code
    // of the outcome. Four hand the job to their grouped form when its
    // extended snap-action flags carry 0x80000000.
    CRoError prepareDevices(SMVolSnapInfo& a_job);
    CRoError unprepareDevices(SMVolSnapInfo& a_job);
    CRoError preSnapDevices(SMVolSnapInfo& a_job);
    CRoError snapDevices(SMVolSnapInfo& a_job);
    CRoError postSnapDevices(SMVolSnapInfo& a_job);
    CRoError isMapped(SMVolSnapInfo& a_job);
    CRoError deleteSnaps(SMVolSnapInfo& a_job);
    CRoError reconcileSnaps(SMVolSnapInfo& a_job);
    CRoError execSnapEngineOp(SMVolSnapInfo& a_job);

    // Map, unmap and revert run their plug-in call under the operation lock;
    // a lock that cannot be taken fails the call. fileRevert takes no lock
    // and needs a plug-in of version 1.1 or later.
    CRoError mapSnaps(SMVolSnapInfo& a_job);
    CRoError unmapSnaps(SMVolSnapInfo& a_job);
    CRoError revertSnaps(SMVolSnapInfo& a_job);
    CRoError fileRevert(SMVolSnapInfo& a_job, std::list<FileInfo_t>& a_files);

    // Remote snapshots; the grouped forms are not implemented (60156).
    CRoError prepareRemoteSnaps(SMVolSnapInfo& a_job);
    CRoError createRemoteSnaps(SMVolSnapInfo& a_job);
    CRoError deleteRemoteSnaps(SMVolSnapInfo& a_job);
    CRoError prepareAllRemoteSnaps(SMVolSnapInfo& a_job);
    CRoError createAllRemoteSnaps(SMVolSnapInfo& a_job);
    CRoError deleteAllRemoteSnaps(SMVolSnapInfo& a_job);

    // What one single-engine phase differs in (engine/KXSnapEnginePhases.cpp).
    struct PhaseOp;
    // The same for map, unmap and revert (engine/KXSnapEngineMap.cpp).
    struct LockedOp;

    // What one grouped operation differs in (engine/KXSnapEngineGrouped.cpp).
    struct GroupedOp;

    // The requests that are no snapshot jobs: an array inventory, a dataset
    // report and a dataset prune, each through its plug-in entry point.
    CRoError getArrayInfo(SMVolSnapInfo2& a_request);
    CRoError getDFMReportInfo(SMDFMReportInfo& a_request);
    CRoError pruneDataSetsAndMembers(SMDataSetAndMemberPruneInfo& a_request);
    // One prune information object per element of a list, and their release.
    void* prepareDataSetArray(SMDataSetAndMemberPruneInfo& a_request, int& a_count);
    void* prepareDataSetMemberArray(SMDataSetAndMemberPruneInfo& a_request, int& a_count);
    void* prepareStorageServiceArray(SMDataSetAndMemberPruneInfo& a_request, int& a_count);
    void releaseDataSetArray(void* a_array, int a_count);
    void releaseDSMemberArray(void* a_array, int a_count);
    void releaseStorageServiceArray(void* a_array, int a_count);

    static KxCriticalSection m_oCS;
    static KxSnapLockQueue m_engineOopMonitorLockQ;
    static KXSnapEngineThreadWorker* m_engineThreadWorker;

protected:
    friend class KXEngineOpLock;

    void*& entrySlot(KXSOEntry a_entry);

    CRoError runGrouped(SMVolSnapInfo& a_job, const GroupedOp& a_op);
    CRoError runPhase(SMVolSnapInfo& a_job, const PhaseOp& a_op);
    // Map, unmap and revert; the lock and the engine-70 steps of each.
    CRoError runLockedPhase(SMVolSnapInfo& a_job, const LockedOp& a_op);
    // A child engine for one engine id of the job, from the cache (null with
    // the reason logged and a_error set: 60500 no record, 60406 no engine).
    // A child's entry point for a route, looked up afresh, and the count
    // checked; a failure sets the job status.
    CRoError routeEntryPoint(SMVolSnapInfo& a_job, KXSnapEngine& a_child, KXSOEntry a_entry, int a_count,
                             const char* a_label, const char* a_signature, void*& a_address);
    KXSnapEngine* loadRouteChild(SMVolSnapInfo& a_job, int a_engineId, CRoError& a_error, const char* a_signature);
    // Grouped forms: every child's entry point, looked up before any group
    // is built (a failure sets the job status), then each group's, failing
    // (60424, or a count a plug-in cannot take) before any plug-in call.
    CRoError resolveChildEntryPoints(SMVolSnapInfo& a_job, KXSOEntry a_entry, const char* a_label,
                                     const char* a_signature);
    CRoError assignGroupEntryPoints(KXEngCoHGroupMap& a_groups, KXSOEntry a_entry, const char* a_label,
                                    const char* a_signature);
    // processVPDInfo and identifyDevices, single or grouped by the job's flag.
    CRoError runDeviceCall(SMVolSnapInfo& a_job, KXSOEntry a_entry, const char* a_signature,
                           KXSODeviceListMap* a_devices, int a_mode, short* a_out);
    // The grouped form of processVPDInfo and identifyDevices: groups run in
    // key order on this thread, stopping at the first that fails.
    CRoError runGroupsInSeries(SMVolSnapInfo& a_job, KXSOEntry a_entry, const char* a_function, int& a_result,
                               KXSODeviceListMap* a_devices, int a_mode, short* a_out);
    // One snapshot-array entry point call (identifyDevices takes more).
    static int callArrayEntry(KXSOEntry a_entry, void* a_address, KXSO::SnapInfo** a_snaps, int a_count,
                              KXSO::KXOSUtil* a_osUtil, KXSODeviceListMap* a_devices, int a_mode, short* a_out);

    std::map<int, KXSnapEngine*> m_childEngines;
    CRoLibrary* m_pLibrary = nullptr;
    int m_nOSUtilAppType = -1;
    KXSnapOSUtil* m_pOSUtil = nullptr;
    EvEvent m_oEvent;
    FXNamedMutex m_oEngineOpMutex;
    void* m_pfnVersion = nullptr;
    void* m_pfnIsSupported = nullptr;
    void* m_pfnPrepareDevices = nullptr;
    void* m_pfnProcessVPDInfo = nullptr;
    void* m_pfnUnprepareDevices = nullptr;
    void* m_pfnPreSnapDevices = nullptr;
    void* m_pfnSnapDevices = nullptr;
    void* m_pfnPostSnapDevices = nullptr;
    void* m_pfnIsMapped = nullptr;
    void* m_pfnMapSnaps = nullptr;
    void* m_pfnUnmapSnaps = nullptr;
    void* m_pfnDeleteSnaps = nullptr;
    void* m_pfnRevertSnaps = nullptr;
    void* m_pfnFileRevert = nullptr;
    void* m_pfnReconcileSnaps = nullptr;
    void* m_pfnGetArrayInfo = nullptr;
    void* m_pfnExecSnapEngineOp = nullptr;
    void* m_pfnGetDFMDataSetInfo = nullptr;
    void* m_pfnPrepareRemoteSnaps = nullptr;
    void* m_pfnCreateRemoteSnaps = nullptr;
    void* m_pfnDeleteRemoteSnaps = nullptr;
    void* m_pfnPruneDataSets = nullptr;
    void* m_pfnPruneDataSetMembers = nullptr;
    void* m_pfnIdentifyDevices = nullptr;
    int m_nEngineId = 0;
    void* m_pfnPruneStorageServices = nullptr;

private:
    static std::map<int, KXSnapEngine*>* m_engineCache;
};
