#pragma once

#include <list>
#include <string>

#include "KxSnapExport.h"

// The properties of one client, as KXClient::getClientProperties hands them out.
class KXSNAP_API ClientProperties {
public:
    explicit ClientProperties(unsigned long a_clientId) : m_clientId(a_clientId) {}

    // 0 and the id of the host that runs the client's virtual machine.
    int getVMHostId(unsigned long& a_hostId, void* a_context);
    const char* getErrorString(int a_reserved) const;
    // 0 and the client's ASM instance ids of an application type (22:
    // Oracle) appended to a_instanceIds; otherwise non-zero with a_error.
    int GetASMInstanceList(int a_appType, std::list<long long>& a_instanceIds, std::string& a_error, void* a_context);

private:
    unsigned long m_clientId;
    std::string m_error;
};

// Value of the application manager's text properties before they are read.
constexpr const char* KX_DEFAULT_STR_PROP_VALUE = "";

// One application instance of the application manager. The getters return
// 0 and the property, or non-zero with a_value untouched.
class KXSNAP_API Instance {
public:
    explicit Instance(long long a_instanceId) : m_instanceId(a_instanceId) {}
    int getInstanceName(std::string& a_value, void* /*a_context*/) { return property("InstanceName", a_value); }
    const std::string& getErrorString() const { return m_error; }

protected:
    int property(const char* a_name, std::string& a_value);

private:
    long long m_instanceId;
    std::string m_error;
};

class KXSNAP_API OracleInstance : public Instance {
public:
    explicit OracleInstance(long long a_instanceId) : Instance(a_instanceId) {}
    int getOracleHome(std::string& a_value, void* /*a_context*/) { return property("OracleHome", a_value); }
    int getOracleUser(std::string& a_value, void* /*a_context*/) { return property("OracleUser", a_value); }
    int getSqlConnect(std::string& a_value, void* /*a_context*/) { return property("SqlConnect", a_value); }
    // The password in its stored (encrypted) form.
    int getSqlConnectPassword(std::string& a_value, void* /*a_context*/)
    {
        return property("SqlConnectPassword", a_value);
    }
    int getSqlConnectMachine(std::string& a_value, void* /*a_context*/)
    {
        return property("SqlConnectMachine", a_value);
    }
};
