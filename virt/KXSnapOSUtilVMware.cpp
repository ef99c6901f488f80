#include "KXSnapOSUtilVMware.h"

#include "osutil/KXSnapOSUtilShell.h"
#include "virt/VSASnapHandlerLibrary.h"

KXSnapOSUtilVMware::KXSnapOSUtilVMware() : KXSnapOSUtilVMware(-1) {}

KXSnapOSUtilVMware::KXSnapOSUtilVMware(long a_jobId)
{
    m_jobId = a_jobId;
    if (!LoadVSASnapHandlerDLL())
        m_oVMDebug.DebugLvl(__PRETTY_FUNCTION__, 1, m_jobId, "Failed to load VSA Snap handler DLL");
}

KXSnapOSUtilVMware::~KXSnapOSUtilVMware() = default;

bool KXSnapOSUtilVMware::LoadVSASnapHandlerDLL()
{
    if (m_hLibrary)
        return true;
    m_hLibrary = openVSASnapHandlerLibrary(m_oVMDebug, m_jobId);
    return m_hLibrary != nullptr;
}

KXSNAP_UNSUPPORTED_HOST_OPERATIONS(KXSnapOSUtilVMware)
