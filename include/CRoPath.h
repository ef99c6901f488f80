#pragma once

#include "KxSnapExport.h"

// Questions about a path; symbolic links are followed.
class KXSNAP_API CRoPath {
public:
    static bool IsDirectory(const char* a_path);
    static bool IsFile(const char* a_path);  // a regular file
};
