#pragma once

#include <string>

// Device descriptors that begin with "{" and the text fields of the array
// information record reach plug-ins with a few bytes written as backslash
// escapes. formatString adds the escapes, deformatString takes them away;
// deformatString(formatString(t)) == t for every byte string t.
std::string formatString(const std::string& a_text);
std::string deformatString(const std::string& a_text);
// A text value of the control-host and array information records:
// formatString's escapes, and a backslash before "," and "}" as well, so
// that a value holding them (a password) is read whole by a reader that
// ends values at an unescaped separator. deformatString takes them away too.
std::string formatRecordValue(const std::string& a_text);
