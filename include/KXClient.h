#pragma once

#include <memory>
#include <string>

#include "ClientProperties.h"
#include "KxSnapExport.h"

// One client of the application manager.
class KXSNAP_API KXClient {
public:
    explicit KXClient(unsigned long a_clientId);
    ~KXClient();
    KXClient(const KXClient&) = delete;
    KXClient& operator=(const KXClient&) = delete;

    // The client's properties, owned by this object; null when they cannot
    // be loaded, with the reason in getErrorString.
    ClientProperties* getClientProperties(void* a_context);
    const char* getErrorString() const;

private:
    unsigned long m_clientId;
    std::unique_ptr<ClientProperties> m_properties;
    std::string m_error;
};
