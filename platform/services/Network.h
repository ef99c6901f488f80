#pragma once

#include <memory>
#include <string>
#include <vector>

// The error of a failed network step; code is a product code.
struct NetworkReply {
    int code = 0;
    std::string text;
};

// One attached session with a service on another host.
class NetworkSession {
public:
    virtual ~NetworkSession() = default;
    virtual bool send(unsigned int a_type, const std::vector<unsigned char>& a_bytes, bool& a_timedOut,
                      NetworkReply& a_reply) = 0;
    // a_timeout in seconds.
    virtual bool receive(unsigned int& a_type, std::vector<unsigned char>& a_bytes, int a_timeout, bool& a_timedOut,
                         NetworkReply& a_reply) = 0;
};

// What CKxNetwork needs of the product's network layer.
class NetworkService {
public:
    virtual ~NetworkService() = default;
    // Null on failure, with the reason in a_reply.
    virtual std::unique_ptr<NetworkSession> attach(const std::string& a_host, const std::string& a_service,
                                                   const std::string& a_localName, int a_timeout, bool& a_timedOut,
                                                   NetworkReply& a_reply) = 0;
};

// The process-wide service: one that refuses to attach, since no network
// layer of the product is configured here, unless a test installed another.
NetworkService& networkService();

class ScopedNetworkService {
public:
    explicit ScopedNetworkService(NetworkService& a_service);
    ~ScopedNetworkService();
    ScopedNetworkService(const ScopedNetworkService&) = delete;
    ScopedNetworkService& operator=(const ScopedNetworkService&) = delete;

private:
    NetworkService* m_previous;
};
