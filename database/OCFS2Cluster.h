#pragma once

#include <string>

// What the snapshot mount needs of the host's OCFS2 cluster stack: the
// operations of KXOCFS2Helper behind an interface, so that tests put a
// recording one in its place. Each is true on success.
class OCFS2Cluster {
public:
    virtual ~OCFS2Cluster() = default;
    // True when a cluster is online; clears a_ownCluster when it is not ours.
    virtual bool IsClusterActive(bool& a_ownCluster) = 0;
    virtual bool StopCluster() = 0;
    virtual bool CreateCluster(const std::string& a_name) = 0;
    // Writes the heartbeat device into a_device (kOCFS2DeviceBuffer bytes).
    virtual bool GetDeviceForHeartBeat(char* a_device) = 0;
    virtual bool AddHeartBeatToCluster(const char* a_device, const std::string& a_name) = 0;
    virtual bool AddNodeToCluster(const std::string& a_name, const char* a_ip, const char* a_port,
                                  const char* a_number) = 0;
    virtual bool StartCluster(const std::string& a_name) = 0;
};

// The process-wide one: KXOCFS2Helper on this host, unless a test installed
// another.
OCFS2Cluster& ocfs2Cluster();

class ScopedOCFS2Cluster {
public:
    explicit ScopedOCFS2Cluster(OCFS2Cluster& a_cluster);
    ~ScopedOCFS2Cluster();
    ScopedOCFS2Cluster(const ScopedOCFS2Cluster&) = delete;
    ScopedOCFS2Cluster& operator=(const ScopedOCFS2Cluster&) = delete;

private:
    OCFS2Cluster* m_previous;
};
