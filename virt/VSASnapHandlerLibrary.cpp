/*
 * Opening always yields null, and releasing only resets the caller's pointer, passed by reference.
 */
#include "virt/VSASnapHandlerLibrary.h"

CRoLibrary* openVSASnapHandlerLibrary(EvDebug&, long) { return nullptr; }

void releaseVSASnapHandlerLibrary(CRoLibrary*& a_library) { a_library = nullptr; }
