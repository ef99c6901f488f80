/*
 * Answers questions about clients, subclients, instances and replication sets by passing them to
 * the AppManager installed at the moment, or to a built-in one that refuses everything when none
 * is installed. The wrapper classes hold an id or a name, hand it to appManager() and return its
 * result, usually leaving the error text in their own m_error for getErrorString. A
 * ScopedAppManager must be in place before such a call for it to reach any other manager.
 */
#include "platform/services/AppManager.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>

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
    int getClientIdByName(const std::string&, unsigned long&, std::string& a_error) override
    {
        return refuse(a_error);
    }
    int getClientName(unsigned long, std::string&, std::string& a_error) override { return refuse(a_error); }
    int getSubclientName(unsigned long, std::string&, std::string& a_error) override { return refuse(a_error); }

private:
    // Sets the error text and the code only; the other output arguments of the refused call stay
    // as the caller had them.
    static int refuse(std::string& a_error)
    {
        a_error = kNotConfigured;
        return MMS2BaseError::kServiceNotConfigured;
    }
};

NotConfiguredAppManager& notConfigured()
{
    // Built on first use and not deleted, so code that runs while statics are destroyed at exit
    // can still call it.
    static NotConfiguredAppManager* manager = new NotConfiguredAppManager;  // lives until the process ends
    return *manager;
}

// Not owned. Null means that none is installed, and appManager() then falls back to the refusing
// one.
std::atomic<AppManager*> g_current{nullptr};

} // namespace

AppManager& appManager()
{
    // Loaded once, so the pointer tested is the pointer used even if another thread swaps it in
    // between. The atomic does not keep the manager alive.
    AppManager* current = g_current.load();
    return current ? *current : notConfigured();
}

// The replaced pointer is kept, so guards nest: with A installed and then B, the end of B's guard
// brings A back. Guards must therefore end in reverse order, and a_manager must outlive its guard.
ScopedAppManager::ScopedAppManager(AppManager& a_manager) : m_previous(g_current.exchange(&a_manager)) {}

ScopedAppManager::~ScopedAppManager() { g_current.store(m_previous); }

int AppManager::getSubclientProperty(unsigned long, const std::string&, std::string&, std::string& a_error)
{
    a_error = kNotConfigured;
    return MMS2BaseError::kServiceNotConfigured;
}

// Goes through the virtual getClientName, so a manager that overrides just that one answers both.
int AppManager::getClientHostName(unsigned long a_clientId, std::string& a_name, std::string& a_error)
{
    return getClientName(a_clientId, a_name, a_error);
}

int AppManager::getASMInstanceList(unsigned long, int, std::vector<long long>&, std::string& a_error)
{
    a_error = kNotConfigured;
    return MMS2BaseError::kServiceNotConfigured;
}

int AppManager::getInstanceProperty(long long, const std::string&, std::string&, std::string& a_error)
{
    a_error = kNotConfigured;
    return MMS2BaseError::kServiceNotConfigured;
}

KXClient::KXClient(unsigned long a_clientId) : m_clientId(a_clientId) {}

// A client built from a name has id 0 until getClientId succeeds, and the lookups by id send that
// 0 until then.
KXClient::KXClient(const std::string& a_name, int /*a_nameType*/, int /*a_reserved*/, void* /*a_context*/)
    : m_clientId(0), m_name(a_name)
{
}
KXClient::KXClient(const char* a_name, int /*a_nameType*/) : m_clientId(0), m_name(a_name ? a_name : "") {}

KXClient::~KXClient() = default;

int KXClient::getClientId(unsigned long& a_clientId)
{
    m_error.clear();
    int code = appManager().getClientIdByName(m_name, a_clientId, m_error);
    // A failed lookup leaves the id held so far in place.
    if (code == 0)
        m_clientId = a_clientId;
    return code;
}

std::string KXClient::getName()
{
    std::string name;
    m_error.clear();
    // The manager may have written to name before it failed, so name is emptied: the caller sees
    // an empty string and finds the reason through getErrorString.
    if (appManager().getClientName(m_clientId, name, m_error) != 0)
        name.clear();
    return name;
}

int KXClient::getName(std::string& a_name, void* /*a_context*/)
{
    m_error.clear();
    return appManager().getClientName(m_clientId, a_name, m_error);
}

int KXClient::getNetworkHostname(std::string& a_name, void* /*a_context*/)
{
    m_error.clear();
    return appManager().getClientHostName(m_clientId, a_name, m_error);
}

ClientProperties* KXClient::getClientProperties(void* /*a_context*/)
{
    m_error.clear();
    // The manager is asked on every call, even when the object already exists. A failure drops the
    // cached object, so a pointer returned earlier must not be used after it.
    if (appManager().getClientProperties(m_clientId, m_error) != 0) {
        m_properties.reset();
        return nullptr;
    }
    if (!m_properties)
        m_properties.reset(new ClientProperties(m_clientId));
    return m_properties.get();
}

// The pointer leads into m_error and is good only until the next call that changes that string.
const char* KXClient::getErrorString() const { return m_error.c_str(); }

int ClientProperties::getVMHostId(unsigned long& a_hostId, void* /*a_context*/)
{
    m_error.clear();
    return appManager().getVMHostId(m_clientId, a_hostId, m_error);
}

int ClientProperties::GetASMInstanceList(int a_appType, std::list<long long>& a_instanceIds, std::string& a_error,
                                         void* /*a_context*/)
{
    // Collected apart and appended on success: a list holding 5 that receives 7 and 8 becomes 5,
    // 7, 8, and a failure leaves it as it was. The error text goes to a_error, not to m_error.
    std::vector<long long> ids;
    int code = appManager().getASMInstanceList(m_clientId, a_appType, ids, a_error);
    if (code == 0)
        a_instanceIds.insert(a_instanceIds.end(), ids.begin(), ids.end());
    return code;
}

int Instance::property(const char* a_name, std::string& a_value)
{
    // A local takes the answer so that a_value keeps its old content on failure. a_name must not
    // be null, since it becomes a std::string.
    std::string value;
    m_error.clear();
    int code = appManager().getInstanceProperty(m_instanceId, a_name, value, m_error);
    if (code == 0)
        a_value = std::move(value);
    return code;
}

const char* ClientProperties::getErrorString(int /*a_reserved*/) const { return m_error.c_str(); }

std::string Subclient::getSubclientName()
{
    std::string name;
    m_error.clear();
    if (appManager().getSubclientName(m_subclientId, name, m_error) != 0)
        name.clear();
    return name;
}

int Subclient::getDDRRepSetId(unsigned long& a_repSetId, void* /*a_context*/)
{
    m_error.clear();
    return appManager().getDDRRepSetId(m_subclientId, a_repSetId, m_error);
}

const char* Subclient::getErrorString(int /*a_reserved*/) const { return m_error.c_str(); }

int Subclient::getPreCommand(const char* a_property, std::string& a_command)
{
    m_error.clear();
    return appManager().getSubclientProperty(m_subclientId, a_property ? a_property : "", a_command, m_error);
}

int Subclient::getPostCommand(const char* a_property, std::string& a_command)
{
    // Pre and post commands differ just in the property name that the caller passes.
    return getPreCommand(a_property, a_command);
}

int Subclient::getPrePostUserName(std::string& a_name)
{
    m_error.clear();
    return appManager().getSubclientProperty(m_subclientId, KX_PREPOST_USER_NAME, a_name, m_error);
}

// Nothing is decrypted here; the caller gets the text as the manager answers it.
int Subclient::getPrePostUserPassword(std::string& a_encrypted)
{
    m_error.clear();
    return appManager().getSubclientProperty(m_subclientId, KX_PREPOST_USER_PASSWORD, a_encrypted, m_error);
}

namespace {

// A numeric property: a decimal text, all of it.
template <typename Number>
int numberProperty(unsigned long a_subclientId, const char* a_name, Number& a_value, std::string& a_error)
{
    std::string text;
    int code = appManager().getSubclientProperty(a_subclientId, a_name, text, a_error);
    if (code != 0)
        return code;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // look like a failure.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // strtoull alone is too lenient: empty text gives 0 with end at the terminator, "12x" stops at
    // the x, and "-1" wraps to 18446744073709551615 without an error. The last test guards the
    // narrowing cast: for an int, 2147483647 passes and 2147483648 is refused.
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' ||
        value > static_cast<unsigned long long>(std::numeric_limits<Number>::max())) {
        a_error = std::string("property ") + a_name + " is not a number: " + text;
        // Bad text gives EINVAL, while a failure of the manager is passed on with its own code;
        // a_value is untouched in both cases.
        return EINVAL;
    }
    a_value = static_cast<Number>(value);
    return 0;
}

} // namespace

int Subclient::getPrePostOption(uint64_t& a_option)
{
    m_error.clear();
    return numberProperty(m_subclientId, KX_PREPOST_OPTION, a_option, m_error);
}

int Subclient::getUsePrePostUser(int& a_level)
{
    m_error.clear();
    return numberProperty(m_subclientId, KX_USE_PREPOST_USER, a_level, m_error);
}

// Keyed by a replication set id, the kind of id that Subclient::getDDRRepSetId gives out.
int FileReplicationBackupSet::getDestinationHostId(int& a_hostId, void* /*a_context*/)
{
    m_error.clear();
    return appManager().getDestinationHostId(m_repSetId, a_hostId, m_error);
}

const char* FileReplicationBackupSet::getErrorString(int /*a_reserved*/) const { return m_error.c_str(); }
