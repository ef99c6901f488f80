#pragma once

#include <string>
#include <vector>

// What the library needs of host-name resolution: a host's IPv4 addresses
// as dotted texts, in the resolver's own order.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    // False when the name does not resolve; true with the list otherwise
    // (which may still be empty).
    virtual bool resolveIPv4(const std::string& a_host, std::vector<std::string>& a_addresses) = 0;
};

// The process-wide resolver: the system's, unless a test installed another.
HostResolver& hostResolver();

class ScopedHostResolver {
public:
    explicit ScopedHostResolver(HostResolver& a_resolver);
    ~ScopedHostResolver();
    ScopedHostResolver(const ScopedHostResolver&) = delete;
    ScopedHostResolver& operator=(const ScopedHostResolver&) = delete;

private:
    HostResolver* m_previous;
};
