#pragma once

#include <vector>

class SMSnapInfo;
class SMVolSnapInfo;
class SMVolumeInfo;

// The volume-group map repair: adds to a job the volume-snapshot maps that
// are missing between the volumes and snapshots of one volume group
// (metadata type 2). The client's create runs it after a local create.
class VGMapRepair {
public:
    virtual ~VGMapRepair() = default;
    virtual void verifyVGMapping(SMVolSnapInfo& a_record) = 0;
};

// The process-wide repair, unless a test installed another: the UNIX one,
// which links every volume of a group with persistent snapshots to every
// snapshot of the group.
VGMapRepair& vgMapRepair();

class ScopedVGMapRepair {
public:
    explicit ScopedVGMapRepair(VGMapRepair& a_repair);
    ~ScopedVGMapRepair();
    ScopedVGMapRepair(const ScopedVGMapRepair&) = delete;
    ScopedVGMapRepair& operator=(const ScopedVGMapRepair&) = delete;

private:
    VGMapRepair* m_previous;
};

// Runs the process-wide repair on a_record.
void verifyVGMapping(SMVolSnapInfo& a_record);
// The repair of one group: the missing volume-snapshot maps added, each
// with the metadata id and prune flags of the first volume's first map.
void verifyVGMapping(SMVolSnapInfo& a_record, std::vector<SMVolumeInfo>& a_volumes, std::vector<SMSnapInfo>& a_snaps);
