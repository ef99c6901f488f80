/*
 * Carries typed messages to and from a remote service over a NetworkSession supplied by the
 * current NetworkService. Attach_RemoteService must succeed first: it stores the session that
 * SendXDRMessage and ReceiveXDRMessage use, and without one they fail. Failures arrive as a code
 * and text in a NetworkReply and leave as a CRoError. When no service is installed, a built-in one
 * refuses every attach.
 */
#include "CKxNetwork.h"

#include <atomic>

#include "FXErrorUtil.h"
#include "MMS2BaseError.h"
#include "platform/services/Network.h"

namespace {

constexpr const char* kSource = "CKxNetwork";

class NotConfiguredNetworkService : public NetworkService {
public:
    std::unique_ptr<NetworkSession> attach(const std::string& a_host, const std::string& a_service,
                                           const std::string&, int, bool&, NetworkReply& a_reply) override
    {
        a_reply.code = MMS2BaseError::kServiceNotConfigured;
        a_reply.text = "No network service is configured on this host: cannot attach to " + a_service + " on " +
                       a_host + ".";
        return nullptr;
    }
};

NotConfiguredNetworkService& notConfigured()
{
    static NotConfiguredNetworkService* service = new NotConfiguredNetworkService;  // lives until the process ends
    return *service;
}

std::atomic<NetworkService*> g_current{nullptr};

// The function and line come from the caller, so the error points at the place that failed and not
// at this helper.
CRoError failure(const char* a_function, int a_line, const NetworkReply& a_reply)
{
    // A failure without a code of its own must still read as a failure.
    int code = a_reply.code != 0 ? a_reply.code : MMS2BaseError::kServiceNotConfigured;
    // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_function, a_line), code, "%s", a_reply.text.c_str());
}

} // namespace

NetworkService& networkService()
{
    NetworkService* current = g_current.load();
    return current ? *current : notConfigured();
}

// Each guard puts back the pointer it replaced, so nested guards must end in reverse order.
ScopedNetworkService::ScopedNetworkService(NetworkService& a_service) : m_previous(g_current.exchange(&a_service))
{
}

ScopedNetworkService::~ScopedNetworkService() { g_current.store(m_previous); }

CKxNetwork::CKxNetwork() = default;

CKxNetwork::~CKxNetwork() = default;

CRoError CKxNetwork::Attach_RemoteService(const char* a_host, const char* a_service, const char* a_localName,
                                          int a_timeout, bool& a_timedOut)
{
    NetworkReply reply;
    // Assigned whatever the outcome, so a failed attach also drops the session of an earlier one.
    m_session = networkService().attach(a_host ? a_host : "", a_service ? a_service : "",
                                        a_localName ? a_localName : "", a_timeout, a_timedOut, reply);
    return m_session ? CRoError::Success() : failure(__PRETTY_FUNCTION__, __LINE__, reply);
}

CRoError CKxNetwork::SendXDRMessage(unsigned int a_type, const kxsDatabuf_v2& a_buffer, int, int, bool& a_timedOut)
{
    NetworkReply reply;
    if (!m_session) {
        reply.text = "Not attached to a remote service.";
        return failure(__PRETTY_FUNCTION__, __LINE__, reply);
    }
    if (!m_session->send(a_type, a_buffer.bytes(), a_timedOut, reply))
        return failure(__PRETTY_FUNCTION__, __LINE__, reply);
    return CRoError::Success();
}

CRoError CKxNetwork::ReceiveXDRMessage(unsigned int* a_type, kxsDatabuf_v2& a_buffer, int, int a_timeout,
                                       bool& a_timedOut)
{
    NetworkReply reply;
    if (!m_session) {
        reply.text = "Not attached to a remote service.";
        return failure(__PRETTY_FUNCTION__, __LINE__, reply);
    }
    // Read into a local so that *a_type changes only on success; a null a_type means the caller
    // does not want the type.
    unsigned int type = 0;
    if (!m_session->receive(type, a_buffer.bytes(), a_timeout, a_timedOut, reply))
        return failure(__PRETTY_FUNCTION__, __LINE__, reply);
    if (a_type)
        *a_type = type;
    return CRoError::Success();
}
