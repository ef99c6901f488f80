/*
 * Supplies ready-made member definitions for an OS utility variant that leaves some or all host
 * work undone. Each macro expands to complete out-of-class definitions, so it belongs at namespace
 * scope in one source file of a class that declares these members with the same signatures. The
 * umbrella macro just expands the five pieces; using it beside one of them, or beside a
 * handwritten version of the same member, defines that member twice. Two ways of reporting run
 * through the pieces: device queries record an error with setError and return a plain value, while
 * the other operations return a CRoError built by FXErrorUtil::ErrorOS.
 */
#pragma once

#include <cerrno>
#include <cstring>

#include "FXErrorUtil.h"
#include "KXSnapOSUtil.h"

// Host operations a variant does not perform (yet) fail with ENOTSUP, so a
// caller never takes skipped host work for done. One definition per variant:
//   KXSNAP_UNSUPPORTED_HOST_OPERATIONS(KXSnapOSUtilNAS)
// or, for a variant that does part of the host work itself, the pieces below
// for the rest.
#define KXSNAP_UNSUPPORTED_HOST_OPERATIONS(Class)                                                            \
    KXSNAP_UNSUPPORTED_DEVICE_QUERIES(Class)                                                                 \
    KXSNAP_UNSUPPORTED_DISCOVERY(Class)                                                                      \
    KXSNAP_UNSUPPORTED_GROUP_MOUNT(Class)                                                                    \
    KXSNAP_UNSUPPORTED_GROUP_UNMOUNT(Class)                                                                  \
    KXSNAP_UNSUPPORTED_DEVICE_REMOVAL(Class)

// setError gets the negated errno here, while the CRoError pieces pass ENOTSUP positive; keep the
// sign when moving a body between them. The parameters are unnamed, so buffers, counts and flags
// passed for output keep whatever the caller had in them, and the return value must be checked
// first. getDeviceInfo and CheckDiskStatus record no error: one returns a struct of zero bytes,
// the other 0. The memset holds only while DeviceInfo is a plain struct; a std::string member
// would be corrupted by it.
#define KXSNAP_UNSUPPORTED_DEVICE_QUERIES(Class)                                                         \
    bool Class::refreshBus(const char*, const char**, const char**)                                              \
    {                                                                                                            \
        setError(-ENOTSUP, #Class ": bus rescan is not supported");                                             \
        return false;                                                                                            \
    }                                                                                                            \
    int Class::getDeviceList(const char*, const char*, char, int, char*)                                        \
    {                                                                                                            \
        setError(-ENOTSUP, #Class ": device lists are not supported");                                          \
        return -1;                                                                                               \
    }                                                                                                            \
    KXSO::DeviceInfo Class::getDeviceInfo(const char*, const char*)                                              \
    {                                                                                                            \
        KXSO::DeviceInfo info;                                                                                   \
        std::memset(&info, 0, sizeof(info));                                                                     \
        return info;                                                                                             \
    }                                                                                                            \
    bool Class::detectHBAlist(const char*, const char*, char*, short&, char*, short&, short&)                    \
    {                                                                                                            \
        setError(-ENOTSUP, #Class ": HBA discovery is not supported");                                          \
        return false;                                                                                            \
    }                                                                                                            \
    bool Class::detectHBA(const char*, const char*, char*, short&, bool&)                                        \
    {                                                                                                            \
        setError(-ENOTSUP, #Class ": HBA discovery is not supported");                                          \
        return false;                                                                                            \
    }                                                                                                            \
    bool Class::getiSCSIInitiatorNodeName(const char*, char*, short&)                                            \
    {                                                                                                            \
        setError(-ENOTSUP, #Class ": iSCSI discovery is not supported");                                        \
        return false;                                                                                            \
    }                                                                                                            \
    int Class::CheckDiskStatus(const char*) { return 0; }

// #Class turns the argument into text and joins it to the literal beside it: for KXSnapOSUtilNAS
// the function is reported as "KXSnapOSUtilNAS::getVolumeInfo". __LINE__ is the line where the
// macro is used, not one in this header, so operations expanded by one use share a line number and
// the function name tells them apart. The volume, both lists and the iterator are left as the
// caller passed them.
#define KXSNAP_UNSUPPORTED_DISCOVERY(Class)                                                              \
    CRoError Class::getVolumeInfo(SMVolumeInfo&, std::list<std::string>&, std::vector<SMMetaDataInfo>&,         \
                                  std::vector<SMMetaDataInfo>::iterator&)                                        \
    {                                                                                                            \
        return FXErrorUtil::ErrorOS(FXCodeLocation(#Class, #Class "::getVolumeInfo", __LINE__), ENOTSUP,             \
                                    #Class ": volume discovery is not supported");                              \
    }

// Kept apart from unmounting so that a variant can take over either one. A class with its own
// mountVolumes and unmountVolumes, for example, uses the device query, discovery and device
// removal pieces and leaves out this one and the next. Notes belong above a macro: a // comment
// inside the body would swallow the lines continued after it.
#define KXSNAP_UNSUPPORTED_GROUP_MOUNT(Class)                                                            \
    CRoError Class::mountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,         \
                                 std::vector<SMMetaDataInfo>&)                                                   \
    {                                                                                                            \
        return FXErrorUtil::ErrorOS(FXCodeLocation(#Class, #Class "::mountVolumes", __LINE__), ENOTSUP,             \
                                    #Class ": mounting is not supported");                                      \
    }

// Takes the same parameter types as mountVolumes, so a mixed-up name would still compile if both
// are declared; the name in the definition, in the reported location and in the message must
// change together. Nothing is unmounted and no entry of the vectors changes, so the caller's
// records still describe what was there before the call.
#define KXSNAP_UNSUPPORTED_GROUP_UNMOUNT(Class)                                                          \
    CRoError Class::unmountVolumes(SMMetaDataInfo&, std::vector<SMVolumeInfo>&, std::vector<SMSnapInfo>&,       \
                                   std::vector<SMMetaDataInfo>&)                                                 \
    {                                                                                                            \
        return FXErrorUtil::ErrorOS(FXCodeLocation(#Class, #Class "::unmountVolumes", __LINE__), ENOTSUP,             \
                                    #Class ": unmounting is not supported");                                    \
    }

// The snapshot entry is neither read nor changed. A new operation added as another piece must also
// be listed in the umbrella macro, or variants relying on that one will declare a member that has
// no definition.
#define KXSNAP_UNSUPPORTED_DEVICE_REMOVAL(Class)                                                                 \
    CRoError Class::removeDevice(SMSnapInfo&)                                                                    \
    {                                                                                                            \
        return FXErrorUtil::ErrorOS(FXCodeLocation(#Class, #Class "::removeDevice", __LINE__), ENOTSUP,             \
                                    #Class ": device removal is not supported");                                \
    }
