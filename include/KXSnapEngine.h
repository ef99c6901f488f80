#pragma once

#include <map>
#include <string>

#include "CRoError.h"
#include "EvEvent.h"
#include "FXNamedMutex.h"
#include "KxCriticalSection.h"
#include "KxSnapExport.h"
#include "KxSnapLockQueue.h"

class CRoLibrary;
class KXEngineOpLock;
class KXSnapOSUtil;
class SMDataSetAndMemberPruneInfo;
class SMDFMReportInfo;
class SMSnapShotEngineInfo;
class SMVolSnapInfo;
class SMVolSnapInfo2;
namespace KXSO {
class KXOSUtil;
class SnapInfo;
} // namespace KXSO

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
    // next call or its own end.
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

protected:
    friend class KXEngineOpLock;

    void*& entrySlot(KXSOEntry a_entry);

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
