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
    // A text two paths share exactly when Check finds them the same, for
    // indexing by path; "" for an empty or null path, which matches none.
    static std::string Key(const char* a_path);
};
