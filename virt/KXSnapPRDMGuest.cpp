#include "virt/KXSnapPRDMGuest.h"

#include <mutex>

#include "EvDebug.h"

namespace {

// This build reaches no proxy host: every request fails with a clear line
// instead of answering for a host it cannot reach.
class UnavailablePRDMGuest : public KXSnapPRDMGuest {
public:
    bool getHbaInfoFromESXForPRDM(short, short, short, std::vector<std::string>&, std::vector<bool>&) override
    {
        return refuse();
    }
    bool getDeviceListFromESXForPRDM(const std::string&, char, bool&, std::list<std::string>&,
                                     std::list<std::string>&) override
    {
        return refuse();
    }
    bool refreshBusForPRDM(const char**, const char**, std::list<std::string>&, std::list<std::string>&) override
    {
        return refuse();
    }

private:
    static bool refuse()
    {
        EvDebug().DebugLvl("KXSnapPRDMHandler", -1, "The physical-RDM proxy road is not available on this host.");
        return false;
    }
};

std::mutex g_makerLock;
KXSnapPRDMGuestMaker g_maker;

} // namespace

std::unique_ptr<KXSnapPRDMGuest> newPRDMGuestHandler(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job, bool a_flag)
{
    KXSnapPRDMGuestMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_makerLock);
        maker = g_maker;
    }
    if (maker)
        return maker(a_osUtil, a_job, a_flag);
    return std::make_unique<UnavailablePRDMGuest>();
}

ScopedPRDMGuestMaker::ScopedPRDMGuestMaker(KXSnapPRDMGuestMaker a_maker)
{
    std::lock_guard<std::mutex> lock(g_makerLock);
    m_previous = std::move(g_maker);
    g_maker = std::move(a_maker);
}

ScopedPRDMGuestMaker::~ScopedPRDMGuestMaker()
{
    std::lock_guard<std::mutex> lock(g_makerLock);
    g_maker = std::move(m_previous);
}
