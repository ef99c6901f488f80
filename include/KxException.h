#pragma once

#include <exception>
#include <string>

#include "KxSnapExport.h"

// Thrown at inconsistent state and failed system calls; caught at the
// boundaries of operations.
class KXSNAP_API KxException : public std::exception {
public:
    KxException(std::string a_function, std::string a_message, std::string a_file, int a_line, int a_code);

    const std::string& getFunction() const { return m_function; }
    const std::string& getMessage() const { return m_message; }
    const std::string& getFile() const { return m_file; }
    int getLine() const { return m_line; }
    int getErrno() const { return m_code; }

    // "<function>: <message> [<code>] (<file>:<line>)"
    std::string formatError() const;
    const char* what() const noexcept override { return m_formatted.c_str(); }

private:
    std::string m_function;
    std::string m_message;
    std::string m_file;
    int m_line;
    int m_code;
    std::string m_formatted;
};
