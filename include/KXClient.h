#pragma once

#include <memory>
#include <string>

#include "ClientProperties.h"
#include "KxSnapExport.h"

// One client of the application manager.
class KXSNAP_API KXClient {
public:
    explicit KXClient(unsigned long a_clientId);
    // A client by name; a_nameType 2: the client name.
    KXClient(const char* a_name, int a_nameType);
    ~KXClient();
    KXClient(const KXClient&) = delete;
    KXClient& operator=(const KXClient&) = delete;

    // The client's properties, owned by this object; null when they cannot
    // be loaded, with the reason in getErrorString.
    ClientProperties* getClientProperties(void* a_context);
    const char* getErrorString() const;
    // The host name under which the client is reached on the network: the
    // client name itself, since the network layer resolves client names.
    std::string getNetworkHostnameMangled() const { return m_name; }

private:
    unsigned long m_clientId;
    std::string m_name;
    std::unique_ptr<ClientProperties> m_properties;
    std::string m_error;
};
