#pragma once

#include "EvDebug.h"

class CRoLibrary;

// The hypervisor snapshot handler plug-in, "libHestrova.so". Null when it
// cannot be loaded; the reason is logged at level 1.
CRoLibrary* openVSASnapHandlerLibrary(EvDebug& a_debug, long a_jobId);
void releaseVSASnapHandlerLibrary(CRoLibrary*& a_library);
