#include "KXSnapOSUtilVMware.h"

#include <cerrno>

#include "CRoLibrary.h"
#include "osutil/KXSnapOSUtilShell.h"

namespace {
constexpr const char* kSnapHandlerLibrary = "libHestrova.so";
}

KXSnapOSUtilVMware::KXSnapOSUtilVMware() : KXSnapOSUtilVMware(-1) {}

KXSnapOSUtilVMware::KXSnapOSUtilVMware(long a_jobId)
{
    m_jobId = a_jobId;
    if (!LoadVSASnapHandlerDLL())
        m_oVMDebug.DebugLvl("KXSnapOSUtilVMware::KXSnapOSUtilVMware(long int)", 1, m_jobId, "Failed to load VSA Snap handler DLL");
}

// The library object goes; the library itself stays loaded.
KXSnapOSUtilVMware::~KXSnapOSUtilVMware() { delete m_hLibrary; }

bool KXSnapOSUtilVMware::LoadVSASnapHandlerDLL()
{
    if (m_hLibrary)
        return true;
    CRoLibrary* library = new CRoLibrary(true);
    CRoError error = library->Load(kSnapHandlerLibrary);
    if (error.IsError()) {
        m_oVMDebug.DebugLvl("bool KXSnapOSUtilVMware::LoadVSASnapHandlerDLL()", 1, m_jobId, "ERROR: LoadLibrary(%s) failed! Err=0x[%x]",
                            kSnapHandlerLibrary, static_cast<unsigned>(errno));
        delete library;
        return false;
    }
    m_hLibrary = library;
    return true;
}

KXSNAP_UNSUPPORTED_HOST_OPERATIONS(KXSnapOSUtilVMware)
