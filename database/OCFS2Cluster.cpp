/*
 * Forwards the OCFS2 cluster operations to KXOCFS2Helper through one process-wide pointer, which a
 * ScopedOCFS2Cluster redirects for as long as it lives. Callers reach the current object through
 * ocfs2Cluster().
 */
#include "database/OCFS2Cluster.h"

#include <atomic>

#include "database/KXOCFS2Helper.h"

namespace {

class HostOCFS2Cluster : public OCFS2Cluster {
public:
    bool IsClusterActive(bool& a_ownCluster) override { return KXOCFS2Helper::IsClusterActive(a_ownCluster); }
    bool StopCluster() override { return KXOCFS2Helper::StopCluster(); }
    bool CreateCluster(const std::string& a_name) override { return KXOCFS2Helper::CreateCluster(a_name); }
    bool GetDeviceForHeartBeat(char* a_device) override { return KXOCFS2Helper::GetDeviceForHeartBeat(a_device); }
    bool AddHeartBeatToCluster(const char* a_device, const std::string& a_name) override
    {
        return KXOCFS2Helper::AddHeartBeatToCluster(a_device, a_name);
    }
    bool AddNodeToCluster(const std::string& a_name, const char* a_ip, const char* a_port,
                          const char* a_number) override
    {
        return KXOCFS2Helper::AddNodeToCluster(a_name, a_ip, a_port, a_number);
    }
    bool StartCluster(const std::string& a_name) override { return KXOCFS2Helper::StartCluster(a_name); }
};

HostOCFS2Cluster g_host;
std::atomic<OCFS2Cluster*> g_current{&g_host};

} // namespace

// A reference kept from here does not follow a later swap.
OCFS2Cluster& ocfs2Cluster() { return *g_current.load(); }

// Stores only the address, so a_cluster must outlive this scope. Nested scopes must end in reverse
// order: with B installed over A, ending B puts A back.
ScopedOCFS2Cluster::ScopedOCFS2Cluster(OCFS2Cluster& a_cluster) : m_previous(g_current.exchange(&a_cluster)) {}

ScopedOCFS2Cluster::~ScopedOCFS2Cluster() { g_current.store(m_previous); }
