// The engine calls for the requests that are no snapshot jobs: the array
// inventory, the dataset report and the dataset prune.
#include "KXSnapEngine.h"

#include <new>

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSODFMReportInfo.h"
#include "KXSODataSetMemberPruneInfo.h"
#include "KXSODataSetPruneInfo.h"
#include "KXSOStorageServicePruneInfo.h"
#include "KXSOVolSnapArrayInfo.h"
#include "KXSnapOSUtil.h"
#include "SMDFMReportInfo.h"
#include "SMDataSetAndMemberPruneInfo.h"
#include "SMVolSnapInfo2.h"
#include "engine/HeldArrays.h"
#include "engine/KXSOEntryPoints.h"

namespace {

// Component name carried by the code locations that the helper below builds for this file's
// errors.
const char* kSource = "KXSnapEngine";
// The plug-in takes the count of a prune array as a 16-bit short.
constexpr int kMaxPruneCount = 32767;

// The caller passes __LINE__ itself, because used inside this helper it would give the helper's
// own line instead of the place that failed.
FXCodeLocation here(const char* a_function, int a_line) { return FXCodeLocation(kSource, a_function, a_line); }

// An array of a_size information objects, one per element in list order;
// never filled past a_size, whatever the list holds.
template <class Interface, class Object, class Iterator, class KeyOf>
void* prepareObjectArray(SMDataSetAndMemberPruneInfo& a_request, int a_size, Iterator a_begin, Iterator a_end,
                   KeyOf a_keyOf, const EvEvent& a_event, int& a_count)
{
    // Zeroed before the allocation, so a caller that gets null back also sees a count of 0 and has
    // no elements to visit.
    a_count = 0;
    // A negative size would turn into a huge unsigned length, so it is clamped to 0. A zero-length
    // array is still a non-null pointer that has to be given back with delete[].
    Interface** array = new (std::nothrow) Interface*[a_size > 0 ? a_size : 0];
    // The nothrow form makes this test meaningful; plain new would throw instead of returning
    // null.
    if (!array)
        return nullptr;
    // Both bounds are needed: with a_size 3 and five elements it stops at 3, with a_size 3 and two
    // elements it stops at 2. The count handed back is therefore what was really built, not what
    // was asked for. Duplicate keys are kept as separate objects.
    for (Iterator it = a_begin; it != a_end && a_count < a_size; ++it)
        array[a_count++] = new Object(a_request, a_keyOf(*it), a_event);
    // The pointers were stored as Interface*, so the void* must be cast back to Interface** and to
    // no other type.
    return array;
}

// Counterpart of prepareObjectArray. Interface must be the same type as in the matching prepare
// call, since the void* no longer carries it, and it needs a virtual destructor because the
// objects are deleted through it.
template <class Interface>
void releaseObjectArray(void* a_array, int a_count)
{
    Interface** array = static_cast<Interface**>(a_array);
    if (!array)
        return;
    // a_count must be the count that prepare reported; slots beyond it were not filled and hold
    // indeterminate pointers.
    for (int i = 0; i < a_count; ++i)
        delete array[i];
    delete[] array;
}

} // namespace

// Wraps the request in an adapter, looks up the plug-in function, calls it and maps its integer
// result to an error. That outcome is also stored in the request as its status.
CRoError KXSnapEngine::getArrayInfo(SMVolSnapInfo2& a_request)
{
    const char* function = "CRoError KXSnapEngine::getArrayInfo(SMVolSnapInfo2&)";
    // The plug-in is given the address of this local adapter, not the request itself, so the
    // pointer is good only for the duration of the call.
    KXSOVolSnapArrayInfo inventory(a_request);
    void* address = nullptr;
    CRoError error = getEntryPoint(KXSOEntry::GetArrayInfo, address, "KXSnapEngine::getArrayInfo");
    if (error.IsError())
        return error.Push(here(function, __LINE__));

    KXSnapOSUtil* osUtil = getOSUtilObject(a_request);
    // The address is an untyped pointer, so the function type named here has to belong to the
    // entry asked for in getEntryPoint above; the compiler cannot notice a mismatch.
    int result = entryPointAs<KXSO_GetArrayInfoFn>(address)(&inventory, static_cast<KXSO::KXOSUtil*>(osUtil));
    error = mapEngineResult(result, function, __LINE__);
    // Set before the error test so that the request records success as well as failure.
    a_request.setStatus(FXErrorUtil::GetMM(error));
    if (error.IsError())
        return error.Push(here(function, __LINE__));
    return CRoError::Success();
}

// Same sequence as getArrayInfo, but the outcome goes back through the return value alone; no
// status is written to the request here.
CRoError KXSnapEngine::getDFMReportInfo(SMDFMReportInfo& a_request)
{
    const char* function = "CRoError KXSnapEngine::getDFMReportInfo(SMDFMReportInfo&)";
    KXSODFMReportInfo report(a_request);
    void* address = nullptr;
    CRoError error = getEntryPoint(KXSOEntry::GetDFMDataSetInfo, address, "KXSnapEngine::getDFMReportInfo");
    if (error.IsError())
        return error.Push(here(function, __LINE__));

    KXSnapOSUtil* osUtil = getOSUtilObjectForRequest(a_request.getJobId());
    int result = entryPointAs<KXSO_GetDFMDataSetInfoFn>(address)(&report, static_cast<KXSO::KXOSUtil*>(osUtil));
    error = mapEngineResult(result, function, __LINE__);
    if (error.IsError())
        return error.Push(here(function, __LINE__));
    return CRoError::Success();
}

// Serves three kinds of prune through one path: the operation type picks the entry point, the
// matching prepare and release pair and the list size, and the rest is shared up to the typed
// call.
CRoError KXSnapEngine::pruneDataSetsAndMembers(SMDataSetAndMemberPruneInfo& a_request)
{
    const char* function = "CRoError KXSnapEngine::pruneDataSetsAndMembers(SMDataSetAndMemberPruneInfo&)";
    const char* label = "KXSnapEngine::pruneDataSetsAndMembers";
    CRoError error = CRoError::Success();

    KXSOEntry entry;
    // Prepare and release have to be chosen as a pair. Both work on void*, so a mixed pair would
    // compile and then delete objects through the wrong interface type.
    void* (KXSnapEngine::*prepare)(SMDataSetAndMemberPruneInfo&, int&) = nullptr;
    void (KXSnapEngine::*release)(void*, int) = nullptr;
    int listSize = 0;
    switch (a_request.getOpType()) {
    case 1:
        entry = KXSOEntry::PruneDataSets;
        prepare = &KXSnapEngine::prepareDataSetArray;
        release = &KXSnapEngine::releaseDataSetArray;
        listSize = a_request.numOfDataSets();
        break;
    case 2:
        entry = KXSOEntry::PruneDataSetMembers;
        prepare = &KXSnapEngine::prepareDataSetMemberArray;
        release = &KXSnapEngine::releaseDSMemberArray;
        listSize = a_request.numOfDataSetMembers();
        break;
    case 3:
        entry = KXSOEntry::PruneStorageServices;
        prepare = &KXSnapEngine::prepareStorageServiceArray;
        release = &KXSnapEngine::releaseStorageServiceArray;
        listSize = a_request.numOfStorageServices();
        break;
    default:
        // An unknown type ends here, before any lookup, so past the switch the entry and both
        // method pointers are set.
        EvDebug(m_oEvent).DebugLvl(label, -1, m_oEvent.getJobId(), "Unknown operation type");
        error = FXErrorUtil::ErrorMM(here(function, __LINE__), 60267);
        a_request.setOpStatus(FXErrorUtil::GetMM(error));
        return error.Push(here(function, __LINE__));
    }

    void* address = nullptr;
    error = getEntryPoint(entry, address, label);
    if (error.IsError())
        return error.Push(here(function, __LINE__));

    // A longer list would wrap the plug-in's 16-bit count.
    if (listSize > kMaxPruneCount) {
        // This is tested before prepare runs, so an oversized request builds no objects at all. A
        // list of 32767 passes, one of 32768 is refused.
        EvDebug(m_oEvent).DebugLvl(label, -1, m_oEvent.getJobId(),
                                   "The prune request holds [%d] elements; at most [%d] can be passed to the engine.",
                                   listSize, kMaxPruneCount);
        error = FXErrorUtil::ErrorMM(here(function, __LINE__), 60500,
                                     "The prune request holds %d elements; at most %d can be passed to the engine.",
                                     listSize, kMaxPruneCount);
        a_request.setOpStatus(FXErrorUtil::GetMM(error));
        return error.Push(here(function, __LINE__));
    }

    int count = 0;
    void* array = (this->*prepare)(a_request, count);
    // Built after prepare, since it takes the count that prepare has just filled in. The lambda
    // captures the chosen release method, so cleanup matches the way the array was made.
    HeldArray held(array, count, [this, release](void* a_array, int a_count) { (this->*release)(a_array, a_count); });
    if (count == 0)
        return CRoError::Success();

    KXSO::KXOSUtil* osUtil = static_cast<KXSO::KXOSUtil*>(getOSUtilObjectForRequest(a_request.getJobId()));
    // The cast loses nothing: prepare stops at the list size, which was checked against 32767
    // above. Without that check 32768 would arrive as -32768.
    short shortCount = static_cast<short>(count);
    int result = 0;
    switch (entry) {
    case KXSOEntry::PruneDataSets:
        result = entryPointAs<KXSO_PruneDataSetsFn>(address)(static_cast<KXSO::DataSetPruneInfo**>(array),
                                                            shortCount, osUtil);
        break;
    case KXSOEntry::PruneDataSetMembers:
        result = entryPointAs<KXSO_PruneDataSetMembersFn>(address)(
            static_cast<KXSO::DataSetMemberPruneInfo**>(array), shortCount, osUtil);
        break;
    // Stands for PruneStorageServices, the one entry left, because the first switch sets one of
    // three values or returns. A fourth operation type needs its own case here, or it would be
    // called with the storage service signature.
    default:
        result = entryPointAs<KXSO_PruneStorageServicesFn>(address)(
            static_cast<KXSO::StorageServicePruneInfo**>(array), shortCount, osUtil);
        break;
    }
    // The plug-in has returned and the array is not used again, so it is given up before the
    // result is examined.
    held.reset();

    error = mapEngineResult(result, function, __LINE__);
    a_request.setOpStatus(FXErrorUtil::GetMM(error));
    if (error.IsError())
        return error.Push(here(function, __LINE__));
    return CRoError::Success();
}

// Builds one object per data set, keyed by data set id. The interface type must agree with
// releaseDataSetArray and with the cast in the PruneDataSets call.
void* KXSnapEngine::prepareDataSetArray(SMDataSetAndMemberPruneInfo& a_request, int& a_count)
{
    return prepareObjectArray<KXSO::DataSetPruneInfo, KXSODataSetPruneInfo>(
        a_request, a_request.numOfDataSets(), a_request.DataSetListBegin(), a_request.DataSetListEnd(),
        [](const SMDataSetOpInfo& a_element) { return a_element.getDataSetId(); }, m_oEvent, a_count);
}

// The same for data set members, keyed by member id and paired with releaseDSMemberArray.
void* KXSnapEngine::prepareDataSetMemberArray(SMDataSetAndMemberPruneInfo& a_request, int& a_count)
{
    return prepareObjectArray<KXSO::DataSetMemberPruneInfo, KXSODataSetMemberPruneInfo>(
        a_request, a_request.numOfDataSetMembers(), a_request.DataSetMemberListBegin(),
        a_request.DataSetMemberListEnd(),
        [](const SMDataSetMemberOpInfo& a_element) { return a_element.getDataSetMemberId(); }, m_oEvent, a_count);
}

// The same for storage services, whose key is the relation node id; paired with
// releaseStorageServiceArray.
void* KXSnapEngine::prepareStorageServiceArray(SMDataSetAndMemberPruneInfo& a_request, int& a_count)
{
    return prepareObjectArray<KXSO::StorageServicePruneInfo, KXSOStorageServicePruneInfo>(
        a_request, a_request.numOfStorageServices(), a_request.StorageServiceListBegin(),
        a_request.StorageServiceListEnd(),
        [](const SMRelationOpInfo& a_element) { return a_element.getSMRelationNodeId(); }, m_oEvent, a_count);
}

// The three release methods differ just in the interface type they restore from void*, which must
// be the one their prepare method used.
void KXSnapEngine::releaseDataSetArray(void* a_array, int a_count) { releaseObjectArray<KXSO::DataSetPruneInfo>(a_array, a_count); }

void KXSnapEngine::releaseDSMemberArray(void* a_array, int a_count)
{
    releaseObjectArray<KXSO::DataSetMemberPruneInfo>(a_array, a_count);
}

void KXSnapEngine::releaseStorageServiceArray(void* a_array, int a_count)
{
    releaseObjectArray<KXSO::StorageServicePruneInfo>(a_array, a_count);
}
