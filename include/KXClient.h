#pragma once

#include <memory>
#include <string>

#include "ClientProperties.h"
#include "KxSnapExport.h"

// One client of the application manager.
class KXSNAP_API KXClient {
public:
    explicit KXClient(unsigned long a_clientId);
    // The client of a name; a_nameType 2 is a host name. getClientId looks
    // it up.
    KXClient(const std::string& a_name, int a_nameType, int a_reserved, void* a_context);
    // A client by name; a_nameType 2: the client name.
    KXClient(const char* a_name, int a_nameType);
    ~KXClient();
    KXClient(const KXClient&) = delete;
    KXClient& operator=(const KXClient&) = delete;

    // The client's properties, owned by this object; null when they cannot
    // be loaded, with the reason in getErrorString.
    ClientProperties* getClientProperties(void* a_context);
    const char* getErrorString() const;
    // 0 and the id of a client built from its name; non-zero when unknown.
    int getClientId(unsigned long& a_clientId);
    // The client's name; empty when unknown.
    std::string getName();
    // The client's name into a_name: 0, or the application manager's code.
    int getName(std::string& a_name, void* a_context);
    // The host name under which the client is reached on the network into
    // a_name: 0, or the application manager's code.
    int getNetworkHostname(std::string& a_name, void* a_context);
    // The host name under which the client is reached on the network: the
    // client name itself, since the network layer resolves client names.
    std::string getNetworkHostnameMangled() const { return m_name; }

private:
    unsigned long m_clientId;
    std::string m_name;
    std::unique_ptr<ClientProperties> m_properties;
    std::string m_error;
};
