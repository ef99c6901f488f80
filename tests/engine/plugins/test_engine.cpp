// A vendor snapshot engine for the tests, built against the public headers
// only. Every entry point records its call in the control and answers what
// the test scripted. Variants: TEST_ENGINE_MAJOR/MINOR/BUILD set the
// version, TEST_ENGINE_NO_VERSION leaves "kxso_version" out,
// TEST_ENGINE_VERSION_ONLY leaves every other entry point out.
#include <pthread.h>

#include <list>
#include <map>
#include <string>

#include "SnapInfo.h"
#include "TestEngineControl.h"

// C linkage keeps each name unmangled, so it can be looked up by its plain string. The visibility
// attribute keeps the symbol exported even when the library is built with hidden visibility.
#define KXSO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The function-local static is initialised once, on the first call, even when several threads
// arrive together. The object is on the heap and has no delete, so no static destructor can remove
// it while an entry point may still run.
TestEngineControl& control()
{
    static TestEngineControl* kept = new TestEngineControl;  // lives until the process ends
    return *kept;
}

// Fills in what the calls have in common; the entry points add their own arguments before handing
// the record to answer(). The thread id lets a test tell which thread made the call.
TestEngineCall callOf(const char* a_entry, KXSO::KXOSUtil* a_osUtil)
{
    TestEngineCall call;
    call.entry = a_entry;
    call.osUtil = a_osUtil;
    call.thread = static_cast<unsigned long>(pthread_self());
    return call;
}

// With TEST_ENGINE_VERSION_ONLY the callers are compiled out, and maybe_unused then keeps the
// compiler quiet about this function.
[[maybe_unused]] int snapArrayCall(const char* a_entry, KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    TestEngineCall call = callOf(a_entry, a_osUtil);
    call.count = a_count;
    call.object = a_snaps;
    call.snaps = a_snaps;
    // A null slot is recorded as -1, so ids keep the positions of the array: snapshots 7, null, 8
    // give 7, -1, 8. A null array or a count of zero or less records no ids, while call.count
    // still holds the count as passed.
    for (int i = 0; a_snaps && i < a_count; ++i)
        call.snapIds.push_back(a_snaps[i] ? a_snaps[i]->getSnapNumber() : -1);
    return control().answer(call);
}

// The objects are opaque here: only the array's address and the count are recorded, and no element
// is read.
[[maybe_unused]] int objectArrayCall(const char* a_entry, void* a_objects, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    TestEngineCall call = callOf(a_entry, a_osUtil);
    call.count = a_count;
    call.object = a_objects;
    return control().answer(call);
}

} // namespace

// Stands outside the conditional blocks, so each variant exports it and a test can script the
// engine before calling the other entry points.
KXSO_EXPORT TestEngineControl* kxsotest_control() { return &control(); }

#ifndef TEST_ENGINE_NO_VERSION
// The three pointers must not be null, since they are written without a check.
KXSO_EXPORT int kxso_version(short* a_major, short* a_minor, short* a_build)
{
    // The call is recorded, but its scripted answer is dropped: this entry point returns 0
    // whatever the test set.
    TestEngineCall call = callOf("version", nullptr);
    control().answer(call);
    // A version scripted in the control wins. Only when version() returns false do the build-time
    // macros supply the numbers.
    if (!control().version(*a_major, *a_minor, *a_build)) {
        *a_major = TEST_ENGINE_MAJOR;
        *a_minor = TEST_ENGINE_MINOR;
        *a_build = TEST_ENGINE_BUILD;
    }
    return 0;
}
#endif

#ifndef TEST_ENGINE_VERSION_ONLY

// The argument is both pasted into the function name and turned into the recorded text, so
// mapSnaps exports kxso_mapSnaps and records "mapSnaps" without the prefix.
#define SNAP_ARRAY_ENTRY(op)                                                                      \
    KXSO_EXPORT int kxso_##op(KXSO::SnapInfo** a_snaps, short a_count, KXSO::KXOSUtil* a_osUtil) \
    {                                                                                             \
        return snapArrayCall(#op, a_snaps, a_count, a_osUtil);                                    \
    }

SNAP_ARRAY_ENTRY(prepareDevices)
SNAP_ARRAY_ENTRY(processVPDInfo)
SNAP_ARRAY_ENTRY(unprepareDevices)
SNAP_ARRAY_ENTRY(preSnapDevices)
SNAP_ARRAY_ENTRY(snapDevices)
SNAP_ARRAY_ENTRY(postSnapDevices)
SNAP_ARRAY_ENTRY(isMapped)
SNAP_ARRAY_ENTRY(mapSnaps)
SNAP_ARRAY_ENTRY(unmapSnaps)
SNAP_ARRAY_ENTRY(deleteSnaps)
SNAP_ARRAY_ENTRY(revertSnaps)
SNAP_ARRAY_ENTRY(reconcileSnaps)
SNAP_ARRAY_ENTRY(execSnapEngineOp)
SNAP_ARRAY_ENTRY(prepareRemoteSnaps)
SNAP_ARRAY_ENTRY(createRemoteSnaps)
SNAP_ARRAY_ENTRY(deleteRemoteSnaps)

KXSO_EXPORT int kxso_pruneDataSets(void** a_objects, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    return objectArrayCall("pruneDataSets", a_objects, a_count, a_osUtil);
}

KXSO_EXPORT int kxso_pruneDataSetMembers(void** a_objects, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    return objectArrayCall("pruneDataSetMembers", a_objects, a_count, a_osUtil);
}

KXSO_EXPORT int kxso_pruneStorageServices(void** a_objects, short a_count, KXSO::KXOSUtil* a_osUtil)
{
    return objectArrayCall("pruneStorageServices", a_objects, a_count, a_osUtil);
}

// The buffer and its length are only passed on in the record; nothing is written to them here. A
// null device is recorded as an empty text, so it looks the same as an empty name.
KXSO_EXPORT int kxso_isSupported(const char* a_device, int a_kind, KXSO::KXOSUtil* a_osUtil, char* a_buffer,
                                 short a_length)
{
    TestEngineCall call = callOf("isSupported", a_osUtil);
    call.texts.push_back(a_device ? a_device : "");
    call.intArg = a_kind;
    call.buffer = a_buffer;
    call.bufferLength = a_length;
    return control().answer(call);
}

KXSO_EXPORT int kxso_fileRevert(KXSO::SnapInfo* a_snap, const char** a_paths, int* a_results, short a_count,
                                KXSO::KXOSUtil* a_osUtil)
{
    TestEngineCall call = callOf("fileRevert", a_osUtil);
    call.count = a_count;
    call.object = a_snap;
    // A null snapshot adds no id at all here, unlike the array entry points, which record -1.
    if (a_snap)
        call.snapIds.push_back(a_snap->getSnapNumber());
    // A null path still takes a place in the texts, so text i belongs to result i.
    for (int i = 0; a_paths && i < a_count; ++i)
        call.texts.push_back(a_paths[i] ? a_paths[i] : "");
    call.results = a_results;
    return control().answer(call);
}

KXSO_EXPORT int kxso_getArrayInfo(void* a_request, KXSO::KXOSUtil* a_osUtil)
{
    TestEngineCall call = callOf("getArrayInfo", a_osUtil);
    call.object = a_request;
    return control().answer(call);
}

KXSO_EXPORT int kxso_getDFMDataSetInfo(void* a_request, KXSO::KXOSUtil* a_osUtil)
{
    TestEngineCall call = callOf("getDFMDataSetInfo", a_osUtil);
    call.object = a_request;
    return control().answer(call);
}

// The map crosses a C-linkage call as a C++ object, so caller and plug-in must be built with the
// same standard library layout.
KXSO_EXPORT int kxso_identifyDevices(KXSO::SnapInfo** a_snaps, short a_count,
                                     std::map<std::string, std::list<std::string>>* a_devices, int a_flag,
                                     short* a_out, KXSO::KXOSUtil* a_osUtil)
{
    TestEngineCall call = callOf("identifyDevices", a_osUtil);
    call.count = a_count;
    call.object = a_snaps;
    call.snaps = a_snaps;
    for (int i = 0; a_snaps && i < a_count; ++i)
        call.snapIds.push_back(a_snaps[i] ? a_snaps[i]->getSnapNumber() : -1);
    call.devices = a_devices;
    call.intArg = a_flag;
    call.shortOut = a_out;
    return control().answer(call);
}

#endif
