#pragma once

#include <string>

#include "KxSnapExport.h"

// Compares two paths as texts: repeated and trailing "/" and "." parts do
// not count; symbolic links are not resolved; letter case counts.
class KXSNAP_API ComparePath {
public:
    enum { kSame = 0, kDifferent = 1, kBelow = 2 };
    // kSame, kBelow when the second lies below the first, else kDifferent.
    static int Check(const char* a_first, const char* a_second);
    // A text equal for two paths exactly when Check calls them the same;
    // empty for an empty path, which is the same as none. Cutting a key of
    // more than one character at its last "/" gives the parent's key.
    static std::string Key(const std::string& a_path);
};
