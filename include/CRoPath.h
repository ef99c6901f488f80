#pragma once

#include <string>

#include "KxSnapExport.h"

// Questions about a path; symbolic links are followed.
class KXSNAP_API CRoPath {
public:
    static bool IsDirectory(const char* a_path);
    static bool IsFile(const char* a_path);  // a regular file
    // a_directory + "/" + a_name, with one "/" between them; a_name alone
    // when no directory is given.
    static std::string Append(const std::string& a_directory, const std::string& a_name);
};
