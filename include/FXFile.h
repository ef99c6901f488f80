#pragma once

#include "CRoError.h"
#include "KxSnapExport.h"

class KXSNAP_API FXFile {
public:
    // Removes an empty folder. Nothing else is removed whatever a_flags
    // holds: a folder that still has entries (a mount that did not go away)
    // is an error, never a reason to delete what lies in it.
    static CRoError RemoveFolder(const char* a_path, unsigned int a_flags);
};
