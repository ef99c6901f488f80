#include "KXSnapOSUtilUNIX.h"

#include <cerrno>
#include <cstring>

#include "FXErrorUtil.h"
#include "KxDeviceTree.h"
#include "SMVolSnapInfo.h"
#include "linux/KXSOUtilUnix.h"
#include "osutil/KXSnapOSUtilShell.h"
#include "unix/GroupMount.h"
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

namespace {

bool revertStepNotBuilt(SMVolSnapInfo& a_job, const char* a_operation, EvDebug& a_log, long a_jobId)
{
    const std::string text = notBuiltText(a_operation);
    a_job.setStatus(-1);
    a_job.setErrorString(text);
    a_log.DebugLvl(a_operation, -1, a_jobId, "%s", text.c_str());
    return false;
}

} // namespace

bool KXSnapOSUtilUNIX::cleanupAppForTestEnv(SMVolSnapInfo& a_job)
{
    setError(-ENOTSUP, notBuiltText("KXSnapOSUtilUNIX::cleanupAppForTestEnv"));
    return revertStepNotBuilt(a_job, "KXSnapOSUtilUNIX::cleanupAppForTestEnv", m_oDebug, m_jobId);
}

int KXSnapOSUtilUNIX::getOSDeviceList(const char*, const char*, char, short, char*)
{
    setError(-ENOTSUP, notBuiltText("KXSnapOSUtilUNIX::getOSDeviceList"));
    return -1;
}

bool KXSnapOSUtilUNIX::refreshOSBus(const char*, const char**)
{
    setError(-ENOTSUP, notBuiltText("KXSnapOSUtilUNIX::refreshOSBus"));
    return false;
}

CRoError KXSnapOSUtilUNIX::remountVirtualHost(SMVolumeInfo&, std::vector<SMMetaDataInfo>&) { return CRoError(); }

CRoError KXSnapOSUtilUNIX::umountVirtualHost(SMVolumeInfo&, std::vector<SMMetaDataInfo>&) { return CRoError(); }

CRoError KXSnapOSUtilUNIX::prepareLoopBackMountsForRevert(std::list<MountInfo>&) { return CRoError(); }

CRoError KXSnapOSUtilUNIX::remountLoopBackMountsAfterRevert(std::list<MountInfo>&) { return CRoError(); }

CRoError KXSnapOSUtilUNIX::checkLvmetad() { return notInThisBuild("KXSnapOSUtilUNIX::checkLvmetad", __LINE__); }

CRoError KXSnapOSUtilUNIX::disableLvmetad() { return notInThisBuild("KXSnapOSUtilUNIX::disableLvmetad", __LINE__); }

KXSNAP_UNSUPPORTED_DEVICE_QUERIES(KXSnapOSUtilUNIX)
KXSNAP_UNSUPPORTED_GROUP_UNMOUNT(KXSnapOSUtilUNIX)

CRoError KXSnapOSUtilUNIX::mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                        std::vector<SMSnapInfo>& a_snaps, std::vector<SMMetaDataInfo>& a_metaData)
{
    return UNIXGroupMount(*this, a_group, a_volumes, a_snaps, a_metaData).run();
}
