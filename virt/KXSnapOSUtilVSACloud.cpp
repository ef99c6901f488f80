#include "KXSnapOSUtilVSACloud.h"

#include <new>

#include "CRoLibrary.h"
#include "osutil/KXSnapOSUtilShell.h"

namespace {
constexpr long kNoJobId = -123456;
constexpr const char* kSnapHandlerLibrary = "libHestrova.so";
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

KXSnapOSUtilVSACloud::~KXSnapOSUtilVSACloud() { delete m_pLibrary; }

bool KXSnapOSUtilVSACloud::InitKXSnapOSUtilVSACloud(int a_engineId, VirtualServerInstanceType a_instanceType,
                                                    long a_jobId)
{
    m_pLibrary = nullptr;
    m_pSnapHandler = nullptr;
    m_iEngineId = a_engineId;
    m_instanceType = a_instanceType;
    m_jobId = a_jobId;
    if (!LoadVSASnapHandlerDLL())
        m_oDebug.DebugLvl("bool KXSnapOSUtilVSACloud::InitKXSnapOSUtilVSACloud(int, VirtualServerInstanceType, long int)", 1, m_jobId, "Failed to load VSA Snap handler DLL");
    return true;
}

bool KXSnapOSUtilVSACloud::LoadVSASnapHandlerDLL()
{
    if (m_pLibrary)
        return true;
    CRoLibrary* library = new (std::nothrow) CRoLibrary(false);
    if (!library) {
        m_oDebug.DebugLvl("bool KXSnapOSUtilVSACloud::LoadVSASnapHandlerDLL()", 1, m_jobId, "ERROR: Memory allocation for CRoLibrary failed.");
        return false;
    }
    CRoError error = library->Load(kSnapHandlerLibrary, true);
    if (error.IsError()) {
        m_oDebug.DebugLvl("bool KXSnapOSUtilVSACloud::LoadVSASnapHandlerDLL()", 1, m_jobId, "ERROR: LoadLibrary(%s) failed! Err=[%s]",
                          kSnapHandlerLibrary, error.AsString().c_str());
        delete library;
        return false;
    }
    m_pLibrary = library;
    return true;
}

KXSNAP_UNSUPPORTED_HOST_OPERATIONS(KXSnapOSUtilVSACloud)
