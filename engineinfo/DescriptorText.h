#pragma once

#include <string>

// Device descriptors that begin with "{" and the text fields of the array
// information record reach plug-ins with a few bytes written as backslash
// escapes. formatString adds the escapes, deformatString takes them away;
// deformatString(formatString(t)) == t for every byte string t.
std::string formatString(const std::string& a_text);
std::string deformatString(const std::string& a_text);
