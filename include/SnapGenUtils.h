#pragma once

#include <string>

#include "KxSnapExport.h"

// Text helpers of the record library.
class KXSNAP_API SnapGenUtils {
public:
    // Puts a backslash before a double quote, a slash and a backslash and
    // writes backspace, form feed, newline, carriage return and tab as
    // "\b", "\f", "\n", "\r", "\t"; every other byte is kept. The array
    // record's readers undo it with deformatString.
    static std::string addEscSeqToJSONString(const std::string& a_text);
};
