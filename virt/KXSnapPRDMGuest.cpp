/*
 * Provides the guest-side handler behind the abstract interface, so that the device layer need not
 * know the concrete class. A request asks newPRDMGuestHandler for an object, which comes from the
 * installed maker if there is one and otherwise wraps a KXSnapPRDMHandler. The maker is
 * process-wide state behind one lock, and ScopedPRDMGuestMaker replaces it for a limited time.
 */
#include "virt/KXSnapPRDMGuest.h"

#include <mutex>

#include "virt/KXSnapPRDMHandler.h"

namespace {

// The device layer's view of the guest-side physical-RDM handler.
class PRDMHandlerGuest : public KXSnapPRDMGuest {
public:
    PRDMHandlerGuest(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job, bool a_proxySide)
        : m_handler(a_osUtil, a_job, a_proxySide)
    {
    }
    bool getHbaInfoFromESXForPRDM(short a_listSize, short a_flagCapacity, short a_count,
                                  std::vector<std::string>& a_names, std::vector<bool>& a_isIscsi) override
    {
        return m_handler.getHbaInfoFromESXForPRDM(a_listSize, a_flagCapacity, a_count, a_names, a_isIscsi);
    }
    bool getDeviceListFromESXForPRDM(const std::string& a_listType, char a_separator, bool& a_refresh,
                                     std::list<std::string>& a_targets, std::list<std::string>& a_deletions) override
    {
        return m_handler.getDeviceListFromESXForPRDM(a_listType, a_separator, a_refresh, a_targets, a_deletions);
    }
    bool refreshBusForPRDM(const char** a_targets, const char** a_deletions, std::list<std::string>& a_first,
                           std::list<std::string>& a_second) override
    {
        return m_handler.refreshBusForPRDM(a_targets, a_deletions, a_first, a_second);
    }

private:
    KXSnapPRDMHandler m_handler;
};

std::mutex g_makerLock;
// Empty unless a ScopedPRDMGuestMaker is alive; empty selects the built-in handler.
KXSnapPRDMGuestMaker g_maker;

} // namespace

std::unique_ptr<KXSnapPRDMGuest> newPRDMGuestHandler(KXSnapOSUtil* a_osUtil, SMVolSnapInfo* a_job, bool a_flag)
{
    // The maker is copied under the lock but called after its release, because a maker that came
    // back to this function would deadlock on the non-recursive mutex.
    KXSnapPRDMGuestMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_makerLock);
        maker = g_maker;
    }
    if (maker)
        return maker(a_osUtil, a_job, a_flag);
    return std::make_unique<PRDMHandlerGuest>(a_osUtil, a_job, a_flag);
}

ScopedPRDMGuestMaker::ScopedPRDMGuestMaker(KXSnapPRDMGuestMaker a_maker)
{
    std::lock_guard<std::mutex> lock(g_makerLock);
    m_previous = std::move(g_maker);
    g_maker = std::move(a_maker);
}

// Puts back what the constructor found, so nested objects must end in reverse order of creation.
ScopedPRDMGuestMaker::~ScopedPRDMGuestMaker()
{
    std::lock_guard<std::mutex> lock(g_makerLock);
    g_maker = std::move(m_previous);
}
