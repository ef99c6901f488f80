/*
 * Gives the types needed to call a plug-in's C entry points through addresses held as void
 * pointers. The plug-in's classes are only declared, which is enough because the signatures take
 * them by pointer. A caller turns an address into the matching function type with entryPointAs and
 * calls the result.
 */
#pragma once

#include <list>
#include <map>
#include <string>

// The C signatures of the engine plug-in's entry points.
namespace KXSO {
class DataSetMemberPruneInfo;
class DataSetPruneInfo;
class DFMReportInfo;
class KXOSUtil;
class SnapInfo;
class StorageServicePruneInfo;
class VolSnapArrayInfo;
} // namespace KXSO

extern "C" {
typedef int (*KXSO_VersionFn)(short*, short*, short*);
typedef int (*KXSO_SnapArrayFn)(KXSO::SnapInfo**, short, KXSO::KXOSUtil*);
typedef int (*KXSO_IsSupportedFn)(const char*, int, KXSO::KXOSUtil*, char*, short);
typedef int (*KXSO_FileRevertFn)(KXSO::SnapInfo*, const char**, int*, short, KXSO::KXOSUtil*);
typedef int (*KXSO_GetArrayInfoFn)(KXSO::VolSnapArrayInfo*, KXSO::KXOSUtil*);
typedef int (*KXSO_GetDFMDataSetInfoFn)(KXSO::DFMReportInfo*, KXSO::KXOSUtil*);
typedef int (*KXSO_PruneDataSetsFn)(KXSO::DataSetPruneInfo**, short, KXSO::KXOSUtil*);
typedef int (*KXSO_PruneDataSetMembersFn)(KXSO::DataSetMemberPruneInfo**, short, KXSO::KXOSUtil*);
typedef int (*KXSO_PruneStorageServicesFn)(KXSO::StorageServicePruneInfo**, short, KXSO::KXOSUtil*);
typedef int (*KXSO_IdentifyDevicesFn)(KXSO::SnapInfo**, short, std::map<std::string, std::list<std::string>>*, int,
                                      short*, KXSO::KXOSUtil*);
}

// An entry point's address as the function type it has.
template <typename Fn>
Fn entryPointAs(void* a_address)
{
    // Fn must be the function's real signature, as a call through another one is undefined. A null
    // address comes out as a null pointer, so test it before the call.
    return reinterpret_cast<Fn>(a_address);
}
