#pragma once

#include <string>

#include "KxSnapExport.h"

// The properties of one client, as KXClient::getClientProperties hands them out.
class KXSNAP_API ClientProperties {
public:
    explicit ClientProperties(unsigned long a_clientId) : m_clientId(a_clientId) {}

    // 0 and the id of the host that runs the client's virtual machine.
    int getVMHostId(unsigned long& a_hostId, void* a_context);
    const char* getErrorString(int a_reserved) const;

private:
    unsigned long m_clientId;
    std::string m_error;
};
