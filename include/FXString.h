#pragma once

#include <string>
#include <vector>

#include "KxSnapExport.h"

// Small text helpers of the platform.
class KXSNAP_API FXString {
public:
    static std::string Format(const char* a_format, ...) __attribute__((format(printf, 1, 2)));

    // The pieces between separators. With a_skipEmpty set, empty pieces are
    // dropped (two separators in a row, one at either end).
    static std::vector<std::string> Split(const std::string& a_text, const std::string& a_separator,
                                          int a_skipEmpty);

    // Removes the characters of a_set from both ends, in place.
    static void Trim(std::string& a_text, const char* a_set);
    static void TrimWhiteSpace(std::string& a_text) { Trim(a_text, " \t"); }

    // True when a_text begins with a_prefix (case-sensitive).
    static bool MatchLeft(const std::string& a_text, const std::string& a_prefix);
    // strncasecmp(a_text, a_prefix, length of a_prefix): 0 when a_text begins
    // with a_prefix, ignoring case.
    static int CompareLeftNoCase(const char* a_text, const char* a_prefix);
};
