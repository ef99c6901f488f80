/*
 * Supplies short UNIX methods: device name conversions forwarded to free functions, group mount
 * and unmount handed to helper objects, and four hooks that report success without doing any work.
 * mountVolumes and unmountVolumes each build a temporary around this object and the caller's lists
 * and return what its run() returns. The lock and option tables defined here are shared by the
 * whole process.
 */
#include "KXSnapOSUtilUNIX.h"

#include "KxDeviceTree.h"
#include "SMVolSnapInfo.h"
#include "linux/KXSOUtilUnix.h"
#include "osutil/KXSnapOSUtilShell.h"
#include "unix/GroupMount.h"
#include "unix/GroupUnmount.h"
#include "unix/UNIXLVInfo.h"

namespace {
constexpr int kLvmVolumeGroupMetaData = 2;
} // namespace

KxCriticalSection KXSnapOSUtilUNIX::recreateVGMutex;

// The snapshot table holds its one entry from load on, so the filter only
// ever reads the two tables, from any thread.
std::map<std::string, std::string> defaultSnapMountOptionFilter = {{"sSkipMountOptions", "cio"}};
std::map<std::string, std::string> defaultRevertMountOptionFilter;

// Made once per object, since getVolumeInfo hands it to constructMetaData together with m_vgCache
// for one volume after another.
KXSnapOSUtilUNIX::KXSnapOSUtilUNIX() : m_vgCacheIndex(new LVCacheIndex) {}

KXSnapOSUtilUNIX::~KXSnapOSUtilUNIX() = default;

bool KXSnapOSUtilUNIX::isGroupingMetaDataType(int a_type, SMVolSnapInfo&)
{
    return a_type == kLvmVolumeGroupMetaData;
}

bool KXSnapOSUtilUNIX::ConvertCharToBlockDevice(const char* a_device, char* a_out)
{
    // The leading :: reaches the free function; without it the name would find this method again
    // and recurse without end.
    return ::ConvertCharToBlockDevice(a_device, a_out);
}

bool KXSnapOSUtilUNIX::ConvertBlockToCharDevice(const char* a_device, char* a_out)
{
    return ::ConvertBlockToCharDevice(a_device, a_out);
}

CRoError KXSnapOSUtilUNIX::remountVirtualHost(SMVolumeInfo&, std::vector<SMMetaDataInfo>&) { return CRoError(); }

CRoError KXSnapOSUtilUNIX::umountVirtualHost(SMVolumeInfo&, std::vector<SMMetaDataInfo>&) { return CRoError(); }

CRoError KXSnapOSUtilUNIX::prepareLoopBackMountsForRevert(std::list<MountInfo>&) { return CRoError(); }

// finishRevert calls this after its own mounts and turns an error into a warning line, so an empty
// result adds none.
CRoError KXSnapOSUtilUNIX::remountLoopBackMountsAfterRevert(std::list<MountInfo>&) { return CRoError(); }

CRoError KXSnapOSUtilUNIX::mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                        std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData)
{
    return UNIXGroupMount(*this, a_group, a_volumes, a_snaps, a_metaData).run();
}

CRoError KXSnapOSUtilUNIX::unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                          std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData)
{
    return UNIXGroupUnmount(*this, a_group, a_volumes, a_snaps, a_metaData).run();
}
