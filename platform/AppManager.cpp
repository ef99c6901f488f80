/*
 * Passes look-ups made on client, subclient and replication-set objects to one process-wide
 * provider, and keeps the error text of the latest call in the object that was asked.
 * ScopedAppManager swaps the provider while it lives; with none installed, a built-in one refuses
 * every request. Each look-up clears its object's error text and then hands that text to the
 * provider to fill. The strings returned by the getErrorString methods point into the object, so
 * they must be used before its next look-up and before it is destroyed.
 */
#include "platform/AppManager.h"

#include <atomic>

#include "FileReplicationBackupSet.h"
#include "KXClient.h"
#include "MMS2BaseError.h"
#include "Subclient.h"

namespace {

constexpr const char* kNotConfigured = "No application manager is configured on this host.";

// Nothing here answers for clients: every call fails and says why.
class NotConfiguredAppManager : public AppManager {
public:
    int getClientProperties(unsigned long, std::string& a_error) override { return refuse(a_error); }
    int getVMHostId(unsigned long, unsigned long&, std::string& a_error) override { return refuse(a_error); }
    int getDDRRepSetId(unsigned long, unsigned long&, std::string& a_error) override { return refuse(a_error); }
    int getDestinationHostId(unsigned long, int&, std::string& a_error) override { return refuse(a_error); }

private:
    // Output ids are left as the caller set them, so the returned code must be checked before an
    // id is used.
    static int refuse(std::string& a_error)
    {
        a_error = kNotConfigured;
        return MMS2BaseError::kServiceNotConfigured;
    }
};

NotConfiguredAppManager& notConfigured()
{
    static NotConfiguredAppManager* manager = new NotConfiguredAppManager;  // lives until the process ends
    return *manager;
}

std::atomic<AppManager*> g_current{nullptr};

} // namespace

AppManager& appManager()
{
    AppManager* current = g_current.load();
    return current ? *current : notConfigured();
}

// The exchange installs the new manager and fetches the earlier one in one atomic step. Nested
// scopes must end in reverse order, or a later restore brings back a manager whose scope is over.
ScopedAppManager::ScopedAppManager(AppManager& a_manager) : m_previous(g_current.exchange(&a_manager)) {}

ScopedAppManager::~ScopedAppManager() { g_current.store(m_previous); }

KXClient::KXClient(unsigned long a_clientId) : m_clientId(a_clientId) {}

KXClient::KXClient(const char* a_name, int /*a_nameType*/) : m_clientId(0), m_name(a_name ? a_name : "") {}

KXClient::~KXClient() = default;

ClientProperties* KXClient::getClientProperties(void* /*a_context*/)
{
    m_error.clear();
    if (appManager().getClientProperties(m_clientId, m_error) != 0) {
        // A failure drops the kept properties, so a pointer from an earlier successful call must
        // not be used afterwards.
        m_properties.reset();
        return nullptr;
    }
    if (!m_properties)
        m_properties.reset(new ClientProperties(m_clientId));
    return m_properties.get();
}

const char* KXClient::getErrorString() const { return m_error.c_str(); }

int ClientProperties::getVMHostId(unsigned long& a_hostId, void* /*a_context*/)
{
    m_error.clear();
    return appManager().getVMHostId(m_clientId, a_hostId, m_error);
}

const char* ClientProperties::getErrorString(int /*a_reserved*/) const { return m_error.c_str(); }

int Subclient::getDDRRepSetId(unsigned long& a_repSetId, void* /*a_context*/)
{
    m_error.clear();
    return appManager().getDDRRepSetId(m_subclientId, a_repSetId, m_error);
}

const char* Subclient::getErrorString(int /*a_reserved*/) const { return m_error.c_str(); }

int FileReplicationBackupSet::getDestinationHostId(int& a_hostId, void* /*a_context*/)
{
    m_error.clear();
    return appManager().getDestinationHostId(m_repSetId, a_hostId, m_error);
}

const char* FileReplicationBackupSet::getErrorString(int /*a_reserved*/) const { return m_error.c_str(); }
