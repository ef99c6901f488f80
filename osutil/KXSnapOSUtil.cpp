/*
 * Supplies the default answers for platform operations and keeps the state they share: the last
 * error, the job id and a pointer to the current job record. Most defaults do nothing and report a
 * fixed result, leaving their output arguments as the caller set them. Two ASM operations are
 * passed on to KXSOASM, and the revert steps remember the job record for later calls.
 */
#include "KXSnapOSUtil.h"

#include "KXSOASM.h"
#include "KxSnapExport.h"

KXSnapOSUtil::KXSnapOSUtil() = default;

KXSnapOSUtil::~KXSnapOSUtil() = default;

// Code and text are replaced together, so getErrCodeAndStr returns the pair of the latest failure;
// nothing here clears it after a success.
void KXSnapOSUtil::setError(int a_code, const std::string& a_text)
{
    m_errCode = a_code;
    m_errString = a_text;
}

int KXSnapOSUtil::getErrCodeAndStr(std::string& a_text) const
{
    a_text = m_errString;
    return m_errCode;
}

long KXSnapOSUtil::getJobID() const { return m_jobId; }

// The id is narrowed to a short: values from -32768 to 32767 come back unchanged.
short KXSnapOSUtil::getEngineID() { return static_cast<short>(m_engineId); }

short KXSnapOSUtil::getAppID() { return static_cast<short>(m_appId); }

int KXSnapOSUtil::GetPageInforForVMwareDevice(const char*, const char*, const char*, int, int, int, char, int, char*)
{
    return 0;
}

bool KXSnapOSUtil::detectHBAlistForVMware(const char*, const char*, char*, short&, char*, short&, short&)
{
    // Success is reported although the buffers and counts stay untouched, so a caller has to
    // initialise them before the call.
    return true;
}

bool KXSnapOSUtil::getSCSIInterfaceListv2(const std::string&, const std::string&, std::vector<std::string>&,
                                          std::vector<std::string>&)
{
    return false;
}

bool KXSnapOSUtil::getDeviceListv2(const std::string&, const std::string&, std::vector<std::string>&)
{
    return false;
}

bool KXSnapOSUtil::getCloneVMNameForVMCentricSnap(const std::string&, const int&, const int&, std::string&)
{
    return false;
}

int KXSnapOSUtil::GetPageInfoForVMwareDevicePRDM(const char*, const char*, const char*, int, int, int, char, int,
                                                 char*)
{
    return -1;
}

bool KXSnapOSUtil::getESXHostIPAddresses(const std::string&, std::vector<std::string>&) { return false; }

bool KXSnapOSUtil::prepareRevert(SMVolSnapInfo& a_job)
{
    // The address is kept, not a copy: the record must outlive later calls that go through
    // m_pVolSnapInfo, such as setVolumeSize.
    m_pVolSnapInfo = &a_job;
    return true;
}

bool KXSnapOSUtil::finishRevert(SMVolSnapInfo& a_job)
{
    m_pVolSnapInfo = &a_job;
    return true;
}

// Unlike the revert steps, the delete steps leave m_pVolSnapInfo as an earlier call set it.
bool KXSnapOSUtil::prepareDelete(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtil::finishDelete(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtil::CheckMountPath(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtil::cleanupAppForTestEnv(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtil::cleanupForMining(SMVolSnapInfo&) { return true; }

bool KXSnapOSUtil::IsPathMounted(SMVolSnapInfo&) { return false; }

CRoError KXSnapOSUtil::suspendWrites(SMVolSnapInfo&)
{
    KxLogWrite(3, "virtual CRoError KXSnapOSUtil::suspendWrites(SMVolSnapInfo&)", __LINE__, m_jobId, "Enter");
    return CRoError::Success();
}

CRoError KXSnapOSUtil::resumeWrites(SMVolSnapInfo&)
{
    KxLogWrite(3, "virtual CRoError KXSnapOSUtil::resumeWrites(SMVolSnapInfo&)", __LINE__, m_jobId, "Enter");
    return CRoError::Success();
}

bool KXSnapOSUtil::scanASMDisks(SMVolSnapInfo&) { return true; }

CRoError KXSnapOSUtil::preMapSnapsOSLVMCheck(bool) { return CRoError::Success(); }

CRoError KXSnapOSUtil::getDevPartitionInfo(const std::string& a_device, std::string& a_disk,
                                           std::string& a_partition)
{
    // The whole name is taken as the disk: "/dev/sdb1" gives disk "/dev/sdb1" and an empty
    // partition, on which addDeviceOfVolume skips the partition metadata.
    a_disk = a_device;
    a_partition.clear();
    return CRoError::Success();
}

bool KXSnapOSUtil::isGroupingMetaDataType(int, SMVolSnapInfo&) { return false; }

CRoError KXSnapOSUtil::preapreVolumeForMultiHostSnap(SMVolumeInfo&, SMMetaDataInfo&, std::vector<SMMetaDataInfo>&)
{
    return CRoError::Success();
}

bool KXSnapOSUtil::CloneASMVolSnapForBlockEngine(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target)
{
    return KXSOASM::CloneASMVolSnapForBlockEngine(a_source, a_target);
}

bool KXSnapOSUtil::GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target)
{
    return KXSOASM::GetDiskVolSnapForASMVolSnap(a_source, a_target);
}

bool KXSnapOSUtil::refreshBusForRDM(int) { return false; }
