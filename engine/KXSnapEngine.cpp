/*
 * Ties an engine object to its plug-in library: function addresses are looked up by name on first
 * use and kept in one slot per KXSOEntry. A caller gets an address from getEntryPoint, casts it to
 * the matching function type as callSnapEntryPoint does, and turns the plug-in's integer into a
 * CRoError with one of the map functions. The names in kOperations, the slots in entrySlot and the
 * KXSOEntry values share one numbering, so their order must agree.
 */
#include "KXSnapEngine.h"

#include <sys/types.h>

#include "CRoLibrary.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtil.h"
#include "engine/KXSOEntryPoints.h"

int lockMap = 1;
int lockRevert = 1;

KxCriticalSection KXSnapEngine::m_oCS;
KxSnapLockQueue KXSnapEngine::m_engineOopMonitorLockQ;
std::map<int, KXSnapEngine*>* KXSnapEngine::m_engineCache = nullptr;

namespace {

const char* kSource = "KXSnapEngine";
// Every engine object's named mutex bears this name, so all stand for one lock.
const char* kEngineOpMutexName = "Zozadi-ZURavuZovoziRu";

// Indexed by the KXSOEntry value: index 6 is "snapDevices", which getEntryPoint looks up as
// kxso_snapDevices. A new entry needs its name here and its slot in entrySlot at the same index; a
// missing name would leave a null pointer that is then appended to a string.
const char* const kOperations[kKXSOEntryCount] = {
    "version", "isSupported", "prepareDevices", "processVPDInfo", "unprepareDevices", "preSnapDevices",
    "snapDevices", "postSnapDevices", "isMapped", "mapSnaps", "unmapSnaps", "deleteSnaps", "revertSnaps",
    "fileRevert", "reconcileSnaps", "getArrayInfo", "execSnapEngineOp", "getDFMDataSetInfo",
    "prepareRemoteSnaps", "createRemoteSnaps", "deleteRemoteSnaps", "pruneDataSets", "pruneDataSetMembers",
    "identifyDevices", "pruneStorageServices",
};

} // namespace

KXSnapEngine::KXSnapEngine(EvEvent a_event) : m_oEvent(a_event), m_oEngineOpMutex(kEngineOpMutexName) {}

KXSnapEngine::KXSnapEngine(const KXSnapEngine& a_source, EvEvent a_event)
    : m_pLibrary(a_source.m_pLibrary), m_oEvent(a_event), m_oEngineOpMutex(kEngineOpMutexName)
{
    m_oEvent = a_source.m_oEvent;
    // Addresses already resolved are taken over, so the copy need not look them up again. The
    // const_cast is there because entrySlot returns a writable reference; the source is just read.
    // The OS utility and the child engines are not copied, since the destructor deletes both and
    // sharing them would free them twice.
    for (int i = 0; i < kKXSOEntryCount; ++i)
        entrySlot(static_cast<KXSOEntry>(i)) =
            const_cast<KXSnapEngine&>(a_source).entrySlot(static_cast<KXSOEntry>(i));
}

// Deleting a parent engine also deletes its children, and theirs in turn. The library is left
// alone because copies and parents hold the same pointer.
KXSnapEngine::~KXSnapEngine()
{
    delete m_pOSUtil;
    m_pOSUtil = nullptr;
    for (auto& child : m_childEngines) {
        delete child.second;
        child.second = nullptr;
    }
}

// A null library is refused and the present one stays. Slots that are already filled keep their
// addresses, so set the library before the first lookup.
bool KXSnapEngine::setlibrary(CRoLibrary* a_library)
{
    if (!a_library)
        return false;
    m_pLibrary = a_library;
    return true;
}

// Returns a reference to the member itself, so a caller can fill the slot; the table of pointers
// is local, but what it points to is not. The index is not range-checked.
void*& KXSnapEngine::entrySlot(KXSOEntry a_entry)
{
    void** slots[kKXSOEntryCount] = {
        &m_pfnVersion, &m_pfnIsSupported, &m_pfnPrepareDevices, &m_pfnProcessVPDInfo, &m_pfnUnprepareDevices,
        &m_pfnPreSnapDevices, &m_pfnSnapDevices, &m_pfnPostSnapDevices, &m_pfnIsMapped, &m_pfnMapSnaps,
        &m_pfnUnmapSnaps, &m_pfnDeleteSnaps, &m_pfnRevertSnaps, &m_pfnFileRevert, &m_pfnReconcileSnaps,
        &m_pfnGetArrayInfo, &m_pfnExecSnapEngineOp, &m_pfnGetDFMDataSetInfo, &m_pfnPrepareRemoteSnaps,
        &m_pfnCreateRemoteSnaps, &m_pfnDeleteRemoteSnaps, &m_pfnPruneDataSets, &m_pfnPruneDataSetMembers,
        &m_pfnIdentifyDevices, &m_pfnPruneStorageServices,
    };
    return *slots[static_cast<int>(a_entry)];
}

const char* KXSnapEngine::entryPointOperation(KXSOEntry a_entry) { return kOperations[static_cast<int>(a_entry)]; }

// A failed lookup leaves the slot empty, so the next call tries again. On error a_address is null.
// a_function serves just as a label in the log and the error.
CRoError KXSnapEngine::getEntryPoint(KXSOEntry a_entry, void*& a_address, const char* a_function)
{
    void*& slot = entrySlot(a_entry);
    if (!slot && m_pLibrary) {
        std::string name = std::string("kxso_") + entryPointOperation(a_entry);
        void* address = nullptr;
        if (!m_pLibrary->GetAddress(name.c_str(), address).IsError())
            slot = address;
    }
    a_address = slot;
    if (slot)
        return CRoError::Success();
    const char* operation = entryPointOperation(a_entry);
    EvDebug log(m_oEvent);
    log.DebugLvl(a_function, -1, m_oEvent.getJobId(), "Function pointer kxso_'%s' is failed  to load for this engine",
                 operation);
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_function, __LINE__), 60424,
                                "Unable link to function kxso_'%s'. ", operation);
}

// Success means that the plug-in was called, not that it succeeded: its verdict is in a_result,
// which stays untouched when the lookup fails.
CRoError KXSnapEngine::callSnapEntryPoint(KXSOEntry a_entry, KXSO::SnapInfo** a_snaps, short a_count,
                                          KXSO::KXOSUtil* a_osUtil, int& a_result, const char* a_function)
{
    void* address = nullptr;
    CRoError error = getEntryPoint(a_entry, address, a_function);
    if (error.IsError())
        return error;
    a_result = entryPointAs<KXSO_SnapArrayFn>(address)(a_snaps, a_count, a_osUtil);
    return CRoError::Success();
}

// Plug-in result 1 becomes error 60500 and 2 becomes 60501; other values, negative ones included,
// count as success.
CRoError KXSnapEngine::mapEngineResult(int a_result, const char* a_function, int a_line)
{
    if (a_result == 1)
        return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_function, a_line), 60500);
    if (a_result == 2)
        return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_function, a_line), 60501);
    return CRoError::Success();
}

// Unlike mapEngineResult, results 1 and 2 both give 60500 here.
CRoError KXSnapEngine::mapSeriesResult(int a_result, const char* a_function, int a_line)
{
    if (a_result == 1 || a_result == 2)
        return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_function, a_line), 60500);
    return CRoError::Success();
}

// Result 2 is the answer "not supported", while 1 is a failure described by the plug-in's own
// text, with "(null)" in its place when the caller gave no buffer.
CRoError KXSnapEngine::mapIsSupportedResult(int a_result, const char* a_text, const char* a_function, int a_line)
{
    if (a_result == 2)
        return FXErrorUtil::ErrorOS(FXCodeLocation(kSource, a_function, a_line), 50, "Not supported");
    if (a_result == 1)
        return FXErrorUtil::ErrorOS(FXCodeLocation(kSource, a_function, a_line), 774, a_text ? a_text : "(null)");
    return CRoError::Success();
}
