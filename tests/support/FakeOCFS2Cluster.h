/*
 * A scripted cluster stack for tests. Calls are logged first and then answered, so refused ones
 * appear in calls() as well. The state does not evolve: starting or stopping the cluster leaves
 * `active` as the test set it.
 */
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "database/OCFS2Cluster.h"

// An OCFS2 cluster stack that records its calls and answers from a table
// (true unless set), installed for its lifetime. `refuseAll` makes every
// call fail, as a host without OCFS2 does.
class FakeOCFS2Cluster : public OCFS2Cluster {
public:
    FakeOCFS2Cluster() : m_use(*this) {}

    bool refuseAll = false;
    bool active = false;      // IsClusterActive's answer
    bool foreign = false;     // the online cluster is not ours
    // Keyed by the bare call name, without arguments. IsClusterActive does not consult it.
    std::map<std::string, bool> results;

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    bool IsClusterActive(bool& a_ownCluster) override
    {
        note("IsClusterActive");
        if (refuseAll || !active)
            return false;
        // a_ownCluster is written only for a foreign cluster, so the caller must set it to true
        // beforehand.
        if (foreign)
            a_ownCluster = false;
        return true;
    }
    bool StopCluster() override { return answer("StopCluster"); }
    bool CreateCluster(const std::string& a_name) override { return answer("CreateCluster " + a_name); }
    bool GetDeviceForHeartBeat(char* a_device) override
    {
        if (!answer("GetDeviceForHeartBeat"))
            return false;
        // The caller's buffer needs at least 12 bytes, terminator included. It is untouched on
        // failure.
        std::strcpy(a_device, "/dev/loop99");
        return true;
    }
    bool AddHeartBeatToCluster(const char* a_device, const std::string& a_name) override
    {
        return answer(std::string("AddHeartBeatToCluster ") + a_device + " " + a_name);
    }
    bool AddNodeToCluster(const std::string& a_name, const char*, const char*, const char*) override
    {
        // Only the first argument is logged.
        return answer("AddNodeToCluster " + a_name);
    }
    bool StartCluster(const std::string& a_name) override { return answer("StartCluster " + a_name); }

private:
    void note(const std::string& a_call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(a_call);
    }
    bool answer(const std::string& a_call)
    {
        note(a_call);
        if (refuseAll)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cuts at the first blank: "StartCluster c1" looks up StartCluster. Without a blank, find
        // gives npos and the whole text is the key.
        auto it = results.find(a_call.substr(0, a_call.find(' ')));
        return it == results.end() || it->second;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    ScopedOCFS2Cluster m_use;
};
