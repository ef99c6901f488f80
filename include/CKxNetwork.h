#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "CRoError.h"
#include "KxSnapExport.h"

class NetworkSession;

// The bytes of one message.
class KXSNAP_API kxsDatabuf_v2 {
public:
    void setBytes(std::vector<unsigned char> a_bytes) { m_bytes = std::move(a_bytes); }
    const std::vector<unsigned char>& bytes() const { return m_bytes; }
    std::vector<unsigned char>& bytes() { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};

// A client of a service on another host: attach once, then exchange
// messages. Every call returns a success or the reason it failed.
class KXSNAP_API CKxNetwork {
public:
    CKxNetwork();
    ~CKxNetwork();
    CKxNetwork(const CKxNetwork&) = delete;
    CKxNetwork& operator=(const CKxNetwork&) = delete;

    CRoError Attach_RemoteService(const char* a_host, const char* a_service, const char* a_localName, int a_timeout,
                                  bool& a_timedOut);
    CRoError SendXDRMessage(unsigned int a_type, const kxsDatabuf_v2& a_buffer, int a_flags, int a_timeout,
                            bool& a_timedOut);
    // a_type, when given, receives the type of the message that arrived;
    // a_timeout in seconds.
    CRoError ReceiveXDRMessage(unsigned int* a_type, kxsDatabuf_v2& a_buffer, int a_flags, int a_timeout,
                               bool& a_timedOut);

private:
    std::unique_ptr<NetworkSession> m_session;
};
