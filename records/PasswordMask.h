#pragma once

#include <string>

// True when a key of a name-value text names a password (any letter case).
bool kxNamesPassword(const std::string& a_key);

// A flat "{key:value,...}" text for log lines: the values of keys that name
// a password are hidden, everything else stays as it is.
std::string kxMaskPasswordValues(const std::string& a_text);
