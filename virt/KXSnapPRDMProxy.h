#pragma once

#include <functional>
#include <memory>
#include <string>

class KXSnapEngine;
class KXSnapOSUtil;
class SMVolSnapInfo;

// The proxy-side operations of the physical-RDM handler: what a media-side
// handler runs on this host for a virtual machine. Each takes the request
// message (a JSON object) and writes its reply text; true on success.
class KXSnapPRDMProxy {
public:
    virtual ~KXSnapPRDMProxy() = default;
    virtual bool performDetectHbaListForRDM(const std::string& a_request, std::string& a_reply) = 0;
    virtual bool performGetDeviceListForRDM(const std::string& a_request, std::string& a_reply) = 0;
    virtual bool performRefreshSysBusForRDM(const std::string& a_request, std::string& a_reply) = 0;
};

// The proxy-side handler over an OS utility, a job record and an engine.
// With a_borrowed true it deletes neither the utility nor the engine.
using KXSnapPRDMProxyMaker =
    std::function<std::unique_ptr<KXSnapPRDMProxy>(KXSnapOSUtil*, SMVolSnapInfo*, KXSnapEngine*, bool)>;
std::unique_ptr<KXSnapPRDMProxy> newPRDMProxyHandler(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job,
                                                     KXSnapEngine* a_engine, bool a_borrowed);

// Tests: handlers come from another maker for the life of the object.
class ScopedPRDMProxyMaker {
public:
    explicit ScopedPRDMProxyMaker(KXSnapPRDMProxyMaker a_maker);
    ~ScopedPRDMProxyMaker();
    ScopedPRDMProxyMaker(const ScopedPRDMProxyMaker&) = delete;
    ScopedPRDMProxyMaker& operator=(const ScopedPRDMProxyMaker&) = delete;

private:
    KXSnapPRDMProxyMaker m_previous;
};
