#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "MM_SMVolSnapInfo.h"

// The request and answer exchanged with the mount service of another media
// host (message 0x190000CF). The fixed part keeps the peer's 336-byte
// layout in native byte order; it is written and read field by field, its
// pointer fields are sent as 0, and the texts they stood for follow the
// fixed part, each as a 32-bit length and its bytes (request identity,
// mount host name, record text).
struct RIRIVolSnapOperationReq {
    static constexpr unsigned int kMessageType = 0x190000CF;
    static constexpr size_t kImageSize = 336;
    static constexpr size_t kJobIdOffset = 56;
    static constexpr size_t kVolSnapInfoOffset = 96;

    RIRIVolSnapOperationReq();
    ~RIRIVolSnapOperationReq();
    RIRIVolSnapOperationReq(const RIRIVolSnapOperationReq&) = delete;
    RIRIVolSnapOperationReq& operator=(const RIRIVolSnapOperationReq&) = delete;

    std::string requestIdentity;
    long long jobId = 0;
    // The job record's transfer form; its texts belong to this object.
    MM_SMVolSnapInfo volSnapInfo;

    std::vector<unsigned char> write() const;
    // False, with this object emptied, when the bytes are not a whole request.
    bool read(const std::vector<unsigned char>& a_bytes);
    // Releases the transfer form's texts and zeroes it.
    void releaseVolSnapInfo();
};
