#pragma once

class SMVolSnapInfo;

// The volume-group map repair: adds to a job the volume-snapshot maps that
// are missing between the volumes and snapshots of one volume group
// (metadata type 2). The client's create runs it after a local create.
class VGMapRepair {
public:
    virtual ~VGMapRepair() = default;
    virtual void verifyVGMapping(SMVolSnapInfo& a_record) = 0;
};

// The process-wide repair, unless a test installed another. The UNIX
// discovery code brings the real one; until then the default changes
// nothing and logs that it did not run.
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
