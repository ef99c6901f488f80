/*
 * Hands out the proxy-side handler behind the KXSnapPRDMProxy interface. newPRDMProxyHandler wraps
 * a KXSnapPRDMHandler in a forwarding class unless a maker is installed, in which case that maker
 * supplies the object. ScopedPRDMProxyMaker swaps the maker in and out, and one mutex guards it.
 */
#include "virt/KXSnapPRDMProxy.h"

#include <mutex>

#include "virt/KXSnapPRDMHandler.h"
#include "virt/PRDMMountIndex.h"

namespace {

// The media side's view of a proxy-side physical-RDM handler.
class PRDMHandlerProxy : public KXSnapPRDMProxy {
public:
    PRDMHandlerProxy(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job, KXSnapEngine* a_engine, bool a_borrowed)
        : m_handler(a_osUtil, a_job, a_engine, a_borrowed)
    {
    }
    bool performDetectHbaListForRDM(const std::string& a_request, std::string& a_reply) override
    {
        return m_handler.performDetectHbaListForRDM(a_request, a_reply);
    }
    bool performGetDeviceListForRDM(const std::string& a_request, std::string& a_reply) override
    {
        return m_handler.performGetDeviceListForRDM(a_request, a_reply);
    }
    bool performRefreshSysBusForRDM(const std::string& a_request, std::string& a_reply) override
    {
        return m_handler.performRefreshSysBusForRDM(a_request, a_reply);
    }

private:
    KXSnapPRDMHandler m_handler;
};

std::mutex g_makerLock;
KXSnapPRDMProxyMaker g_maker;

} // namespace

std::unique_ptr<KXSnapPRDMProxy> newPRDMProxyHandler(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job,
                                                     KXSnapEngine* a_engine, bool a_borrowed)
{
    // The maker is copied under the lock and called after its release, so a maker that itself
    // calls newPRDMProxyHandler does not deadlock on the non-recursive mutex.
    KXSnapPRDMProxyMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_makerLock);
        maker = g_maker;
    }
    if (maker)
        return maker(a_osUtil, a_job, a_engine, a_borrowed);
    return std::make_unique<PRDMHandlerProxy>(a_osUtil, a_job, a_engine, a_borrowed);
}

ScopedPRDMProxyMaker::ScopedPRDMProxyMaker(KXSnapPRDMProxyMaker a_maker)
{
    std::lock_guard<std::mutex> lock(g_makerLock);
    m_previous = std::move(g_maker);
    g_maker = std::move(a_maker);
}

// Puts back what the constructor took out, so nested objects must be destroyed in reverse order of
// creation.
ScopedPRDMProxyMaker::~ScopedPRDMProxyMaker()
{
    std::lock_guard<std::mutex> lock(g_makerLock);
    g_maker = std::move(m_previous);
}
