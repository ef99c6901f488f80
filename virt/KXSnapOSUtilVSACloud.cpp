#include "KXSnapOSUtilVSACloud.h"

#include "osutil/KXSnapOSUtilShell.h"
#include "virt/VSASnapHandlerLibrary.h"

namespace {
constexpr long kNoJobId = -123456;
}

KXSnapOSUtilVSACloud::KXSnapOSUtilVSACloud(int a_engineId)
{
    InitKXSnapOSUtilVSACloud(a_engineId, VSINSTANCE_TYPE_NONE, kNoJobId);
}

KXSnapOSUtilVSACloud::KXSnapOSUtilVSACloud(int a_engineId, VirtualServerInstanceType a_instanceType)
{
    InitKXSnapOSUtilVSACloud(a_engineId, a_instanceType, kNoJobId);
}

KXSnapOSUtilVSACloud::KXSnapOSUtilVSACloud(int a_engineId, VirtualServerInstanceType a_instanceType, long a_jobId)
{
    InitKXSnapOSUtilVSACloud(a_engineId, a_instanceType, a_jobId);
}

KXSnapOSUtilVSACloud::~KXSnapOSUtilVSACloud() { releaseVSASnapHandlerLibrary(m_pLibrary); }

bool KXSnapOSUtilVSACloud::InitKXSnapOSUtilVSACloud(int a_engineId, VirtualServerInstanceType a_instanceType,
                                                    long a_jobId)
{
    m_pLibrary = nullptr;
    m_pSnapHandler = nullptr;
    m_iEngineId = a_engineId;
    m_instanceType = a_instanceType;
    m_jobId = a_jobId;
    if (!LoadVSASnapHandlerDLL())
        m_oDebug.DebugLvl(__PRETTY_FUNCTION__, 1, m_jobId, "Failed to load VSA Snap handler DLL");
    return true;
}

bool KXSnapOSUtilVSACloud::LoadVSASnapHandlerDLL()
{
    if (m_pLibrary)
        return true;
    m_pLibrary = openVSASnapHandlerLibrary(m_oDebug, m_jobId);
    return m_pLibrary != nullptr;
}

KXSNAP_UNSUPPORTED_HOST_OPERATIONS(KXSnapOSUtilVSACloud)
