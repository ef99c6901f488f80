#pragma once

#include <string>
#include <vector>

// What the library needs of the application manager's client, subclient and
// replication-set records. Every call returns 0 on success; otherwise a
// non-zero code with its text in a_error.
class AppManager {
public:
    virtual ~AppManager() = default;

    virtual int getClientProperties(unsigned long a_clientId, std::string& a_error) = 0;
    virtual int getVMHostId(unsigned long a_clientId, unsigned long& a_hostId, std::string& a_error) = 0;
    virtual int getDDRRepSetId(unsigned long a_subclientId, unsigned long& a_repSetId, std::string& a_error) = 0;
    virtual int getDestinationHostId(unsigned long a_repSetId, int& a_hostId, std::string& a_error) = 0;
    virtual int getClientIdByName(const std::string& a_name, unsigned long& a_clientId, std::string& a_error) = 0;
    virtual int getClientName(unsigned long a_clientId, std::string& a_name, std::string& a_error) = 0;
    virtual int getSubclientName(unsigned long a_subclientId, std::string& a_name, std::string& a_error) = 0;
    // The host name a client is reached under on the network; by default
    // its client name, which the network layer resolves.
    virtual int getClientHostName(unsigned long a_clientId, std::string& a_name, std::string& a_error);
    // One named property of a subclient (the script settings), as text.
    // Refused unless a manager answers it.
    virtual int getSubclientProperty(unsigned long a_subclientId, const std::string& a_name, std::string& a_value,
                                     std::string& a_error);
    // The ids of a client's ASM instances of an application type.
    virtual int getASMInstanceList(unsigned long a_clientId, int a_appType, std::vector<long long>& a_instanceIds,
                                   std::string& a_error);
    // One property of an application instance, as text: "OracleHome",
    // "OracleUser", "InstanceName", "SqlConnect", "SqlConnectPassword" (the
    // stored form) or "SqlConnectMachine".
    virtual int getInstanceProperty(long long a_instanceId, const std::string& a_name, std::string& a_value,
                                    std::string& a_error);
};

// The process-wide one: refuses every call, since no application manager is
// configured here, unless a test installed another.
AppManager& appManager();

class ScopedAppManager {
public:
    explicit ScopedAppManager(AppManager& a_manager);
    ~ScopedAppManager();
    ScopedAppManager(const ScopedAppManager&) = delete;
    ScopedAppManager& operator=(const ScopedAppManager&) = delete;

private:
    AppManager* m_previous;
};
