#pragma once

#include <string>

#include "KxSnapExport.h"

// What a plug-in records on one element of a prune request: its flags, its
// operation status and its error.
class KXSNAP_API SMPruneOpState {
public:
    unsigned long long getFlags() const { return m_flags; }
    void setFlags(unsigned long long a_value) { m_flags = a_value; }
    int getOpStatus() const { return m_opStatus; }
    void setOpStatus(int a_value) { m_opStatus = a_value; }
    int getErrorCode() const { return m_errorCode; }
    void setErrorCode(int a_value) { m_errorCode = a_value; }
    std::string getErrorString() const { return m_errorString; }
    void setErrorString(const std::string& a_value) { m_errorString = a_value; }

private:
    unsigned long long m_flags = 0;
    int m_opStatus = 0;
    int m_errorCode = 0;
    std::string m_errorString;
};
