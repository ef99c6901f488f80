/*
 * Copies both texts it is given, so a location stays valid after the caller's buffers are gone.
 */
#pragma once

#include <string>

#include "KxSnapExport.h"

// Where an error was raised: source name, function signature, line.
class KXSNAP_API FXCodeLocation {
public:
    // Null becomes empty text, because std::string must not be built from null.
    FXCodeLocation(const char* a_source, const char* a_function, int a_line)
        : m_source(a_source ? a_source : ""), m_function(a_function ? a_function : ""), m_line(a_line)
    {
    }

    const std::string& source() const { return m_source; }
    const std::string& function() const { return m_function; }
    int line() const { return m_line; }

private:
    std::string m_source;
    std::string m_function;
    int m_line;
};
