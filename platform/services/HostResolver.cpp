/*
 * Turns host names into IPv4 texts through a resolver that can be replaced for a while.
 * hostResolver gives the one in g_current, or the system's when that is null. A ScopedHostResolver
 * installs its resolver on construction and restores the former one on destruction, so nested
 * scopes must end in reverse order.
 */
#include "platform/services/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

namespace {

class SystemHostResolver : public HostResolver {
public:
    bool resolveIPv4(const std::string& a_host, std::vector<std::string>& a_addresses) override
    {
        // Cleared first, so a failed lookup leaves an empty list.
        a_addresses.clear();
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
        addrinfo* found = nullptr;
        if (::getaddrinfo(a_host.c_str(), nullptr, &hints, &found) != 0)
            return false;
        for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET || !entry->ai_addr)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)))
                a_addresses.push_back(text);
        }
        ::freeaddrinfo(found);
        return true;
    }
};

SystemHostResolver& systemResolver()
{
    static SystemHostResolver* resolver = new SystemHostResolver;  // lives until the process ends
    return *resolver;
}

std::atomic<HostResolver*> g_current{nullptr};

} // namespace

HostResolver& hostResolver()
{
    HostResolver* current = g_current.load();
    return current ? *current : systemResolver();
}

// The resolver is borrowed, not owned, and must outlive this scope.
ScopedHostResolver::ScopedHostResolver(HostResolver& a_resolver) : m_previous(g_current.exchange(&a_resolver)) {}

ScopedHostResolver::~ScopedHostResolver() { g_current.store(m_previous); }
