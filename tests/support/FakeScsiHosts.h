/*
 * Plays the part of the FC port listing for code that reaches it through the ScsiHosts interface.
 * A test sets ports and failure texts, then reads the log back with calls(). A call is logged
 * before its outcome is decided, so one that throws still shows up there.
 */
#pragma once

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "KxException.h"
#include "platform/devices/ScsiHosts.h"

// FC ports a test lists, installed for its lifetime; every device-list
// refresh is recorded as "refreshDeviceList <type> <flag>". With a failure
// text set, the listing (or the refresh) throws a KxException carrying it.
class FakeScsiHosts : public ScsiHosts {
public:
    FakeScsiHosts() : m_use(*this) {}

    void addPort(const std::string& a_adapter, const std::string& a_wwpn, const std::string& a_wwn = "")
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ports.emplace_back(a_adapter, a_wwpn, a_wwn);
    }
    void failListing(const std::string& a_text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listingFailure = a_text;
    }
    void failRefresh(const std::string& a_text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refreshFailure = a_text;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    std::list<UXScsiFCInitiator> getFCInitiators() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("getFCInitiators");
        // An empty text means no failure. A text once set stays, so later listings throw too until
        // failListing is given an empty string.
        if (!m_listingFailure.empty())
            throw KxException("FakeScsiHosts::getFCInitiators", m_listingFailure, __FILE__, __LINE__, -1);
        return m_ports;
    }
    void refreshDeviceList(int a_deviceType, bool a_flag) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Type 2 with a false flag is logged as "refreshDeviceList 2 false"; tests must
            // compare with exactly that form.
            m_calls.push_back("refreshDeviceList " + std::to_string(a_deviceType) + (a_flag ? " true" : " false"));
            if (m_refreshFailure.empty())
                return;
        }
        throw KxException("FakeScsiHosts::refreshDeviceList", m_refreshFailure, __FILE__, __LINE__, -1);
    }

private:
    std::mutex m_mutex;
    std::list<UXScsiFCInitiator> m_ports;
    std::string m_listingFailure;
    std::string m_refreshFailure;
    std::vector<std::string> m_calls;
    // Declared last, so it is set up after the mutex and lists and torn down before them.
    ScopedScsiHosts m_use;
};
