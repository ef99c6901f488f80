#pragma once

// What a vendor snapshot engine plug-in sees of the array a snapshot lives
// on: its number, id, management host and login. The order of the
// operations is fixed (plug-ins call them through the virtual table).
// Results: 0 found, 1 not found (the output untouched).

#include <string>

#include "KxSnapExport.h"

namespace KXSO {

class KXSNAP_API SnapArrayInfo {
public:
    virtual ~SnapArrayInfo() {}

    virtual int getArrayNum(int& a_nArrayNum) = 0;
    virtual int getArrayId(std::string& a_strArrayId) = 0;
    virtual int getHostName(std::string& a_strHostName) = 0;
    virtual int getHostUserName(std::string& a_strUserName) = 0;
    // The stored, protected password, not decoded.
    virtual int getHostUserPswd(std::string& a_strPassword) = 0;
};

} // namespace KXSO
