#include "virt/KXSnapPRDMProxy.h"

#include <mutex>

#include "EvDebug.h"

namespace {

// This build has no hypervisor side: every request fails with a clear line
// instead of answering for a host it cannot reach.
class UnavailablePRDMProxy : public KXSnapPRDMProxy {
public:
    bool performDetectHbaListForRDM(const std::string&, std::string&) override { return refuse(); }
    bool performGetDeviceListForRDM(const std::string&, std::string&) override { return refuse(); }
    bool performRefreshSysBusForRDM(const std::string&, std::string&) override { return refuse(); }

private:
    static bool refuse()
    {
        EvDebug().DebugLvl("KXSnapPRDMHandler", -1, "The physical-RDM proxy handler is not available on this host.");
        return false;
    }
};

std::mutex g_makerLock;
KXSnapPRDMProxyMaker g_maker;

} // namespace

std::unique_ptr<KXSnapPRDMProxy> newPRDMProxyHandler(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job,
                                                     KXSnapEngine* a_engine, bool a_borrowed)
{
    KXSnapPRDMProxyMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_makerLock);
        maker = g_maker;
    }
    if (maker)
        return maker(a_osUtil, a_job, a_engine, a_borrowed);
    return std::make_unique<UnavailablePRDMProxy>();
}

ScopedPRDMProxyMaker::ScopedPRDMProxyMaker(KXSnapPRDMProxyMaker a_maker)
{
    std::lock_guard<std::mutex> lock(g_makerLock);
    m_previous = std::move(g_maker);
    g_maker = std::move(a_maker);
}

ScopedPRDMProxyMaker::~ScopedPRDMProxyMaker()
{
    std::lock_guard<std::mutex> lock(g_makerLock);
    g_maker = std::move(m_previous);
}
