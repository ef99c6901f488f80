#pragma once

#include <string>

// One SCSI command for a device: the CDB, the data buffer and its direction,
// an optional sense buffer and the timeout in seconds.
struct ScsiRequest {
    std::string device;
    const void* cdb = nullptr;
    int cdbLength = 0;
    void* data = nullptr;
    int dataLength = 0;
    bool write = false;  // the data buffer goes to the device
    bool read = false;   // the data buffer is filled by the device
    void* sense = nullptr;
    int senseLength = 0;
    int timeout = 0;
};

// What the host knows of a device node.
struct ScsiProbe {
    enum Kind { Missing, NotScsi, Scsi };
    Kind kind = Missing;
    std::string error;  // why a missing device could not be opened
};

// What the device layer needs of the host's SCSI pass-through.
class ScsiTransport {
public:
    virtual ~ScsiTransport() = default;
    virtual ScsiProbe probe(const std::string& a_device) = 0;
    // 0 when the device answered with good status; otherwise a negative
    // errno, with the reason in a_error.
    virtual int send(const ScsiRequest& a_request, std::string& a_error) = 0;
};

// The process-wide one: SG_IO on the host's device nodes, unless a test
// installed another.
ScsiTransport& scsiTransport();

class ScopedScsiTransport {
public:
    explicit ScopedScsiTransport(ScsiTransport& a_transport);
    ~ScopedScsiTransport();
    ScopedScsiTransport(const ScopedScsiTransport&) = delete;
    ScopedScsiTransport& operator=(const ScopedScsiTransport&) = delete;

private:
    ScsiTransport* m_previous;
};
