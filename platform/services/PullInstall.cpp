/*
 * Hands package requests from the client to the installer in force at that moment, or to a
 * fallback that refuses them with a text, which lands in the client's error member.
 */
#include "platform/services/PullInstall.h"

#include <atomic>

#include "KXPullInstallClient.h"

namespace {

class NotConfiguredInstaller : public PullInstall {
public:
    bool checkAndInstallPackages(const std::string&, const std::vector<int>&, int&, std::string& a_error) override
    {
        a_error = "No software installer is configured on this host.";
        return false;
    }
};

NotConfiguredInstaller& notConfigured()
{
    static NotConfiguredInstaller* installer = new NotConfiguredInstaller;  // lives until the process ends
    return *installer;
}

std::atomic<PullInstall*> g_current{nullptr};

} // namespace

PullInstall& pullInstall()
{
    PullInstall* current = g_current.load();
    return current ? *current : notConfigured();
}

ScopedPullInstall::ScopedPullInstall(PullInstall& a_installer) : m_previous(g_current.exchange(&a_installer)) {}

// Puts back the displaced pointer, so nested scopes must end last in, first out.
ScopedPullInstall::~ScopedPullInstall() { g_current.store(m_previous); }

bool KXPullInstallClient::CheckAndInstallPackages(const std::string& a_machine, const std::vector<int>& a_packages,
                                                  int& a_status)
{
    // Emptied first, so the text of an earlier failed request does not carry over into this one.
    m_error.clear();
    return pullInstall().checkAndInstallPackages(a_machine, a_packages, a_status, m_error);
}
