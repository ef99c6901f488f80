#include "KXSnapOSUtilUNIX.h"

#include <cerrno>
#include <cstring>

#include "FXErrorUtil.h"
#include "KxDeviceTree.h"
#include "SMVolSnapInfo.h"
#include "linux/KXSOUtilUnix.h"
#include "osutil/KXSnapOSUtilShell.h"
#include "unix/GroupMount.h"
#include "unix/GroupUnmount.h"
#include "unix/UNIXLVInfo.h"

namespace {
constexpr int kLvmVolumeGroupMetaData = 2;
constexpr const char* kSource = "KXSnapOSUtilUNIX";

std::string notBuiltText(const char* a_operation) { return std::string(a_operation) + " is not in this build"; }
} // namespace

KxCriticalSection KXSnapOSUtilUNIX::recreateVGMutex;

// The snapshot table holds its one entry from load on, so the filter only
// ever reads the two tables, from any thread.
std::map<std::string, std::string> defaultSnapMountOptionFilter = {{"sSkipMountOptions", "cio"}};
std::map<std::string, std::string> defaultRevertMountOptionFilter;

KXSnapOSUtilUNIX::KXSnapOSUtilUNIX() : m_vgCacheIndex(new LVCacheIndex) {}

KXSnapOSUtilUNIX::~KXSnapOSUtilUNIX() = default;

CRoError KXSnapOSUtilUNIX::notInThisBuild(const char* a_operation, int a_line)
{
    return FXErrorUtil::ErrorOS(FXCodeLocation(kSource, a_operation, a_line), ENOTSUP, notBuiltText(a_operation));
}

bool KXSnapOSUtilUNIX::isGroupingMetaDataType(int a_type, SMVolSnapInfo&)
{
    return a_type == kLvmVolumeGroupMetaData;
}

bool KXSnapOSUtilUNIX::ConvertCharToBlockDevice(const char* a_device, char* a_out)
{
    return ::ConvertCharToBlockDevice(a_device, a_out);
}

bool KXSnapOSUtilUNIX::ConvertBlockToCharDevice(const char* a_device, char* a_out)
{
    return ::ConvertBlockToCharDevice(a_device, a_out);
}

CRoError KXSnapOSUtilUNIX::remountVirtualHost(SMVolumeInfo&, std::vector<SMMetaDataInfo>&) { return CRoError(); }

CRoError KXSnapOSUtilUNIX::umountVirtualHost(SMVolumeInfo&, std::vector<SMMetaDataInfo>&) { return CRoError(); }

CRoError KXSnapOSUtilUNIX::prepareLoopBackMountsForRevert(std::list<MountInfo>&) { return CRoError(); }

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
