#pragma once

#include "CRoString.h"
#include "KxSnapExport.h"

// One entry of a directory listing.
struct KXSNAP_API SRoDirEntry {
    CRoString m_name;
};
