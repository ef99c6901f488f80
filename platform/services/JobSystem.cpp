/*
 * Routes job events and job requests to two process-wide services, each of which a scope object
 * can replace for its lifetime. Arguments streamed into EvEvent or KXJobClient collect in an
 * ArgumentInfo, and the next post or accepted pending cause takes them along and empties it. With
 * nothing installed, fallbacks refuse with a text, which is logged for an event and kept in
 * m_error for the job client. KXJobClient needs a successful initialize before setPendingCause.
 */
#include "platform/services/JobSystem.h"

#include <atomic>
#include <cstdint>

#include "EvDebug.h"
#include "EvTask.h"
#include "KXJobClient.h"

namespace {

constexpr int kIntKind = 5;
constexpr int kTextKind = 11;

class NotConfiguredEventService : public EventService {
public:
    bool post(EvSeverity, unsigned int, long long, int, const ArgumentInfo&, std::string& a_error) override
    {
        a_error = "No event manager is configured on this host.";
        return false;
    }
};

class NotConfiguredJobService : public JobService {
public:
    bool initialize(const std::string&, long long, int, std::string& a_error) override
    {
        a_error = "No job system is configured on this host.";
        return false;
    }
    bool setPendingCause(long long, unsigned int, int, const ArgumentInfo&, std::string& a_error) override
    {
        a_error = "No job system is configured on this host.";
        return false;
    }
};

// Null selects the fallback. The atomic covers the pointer, not the service behind it, which must
// stay alive while callers use it.
std::atomic<EventService*> g_events{nullptr};
std::atomic<JobService*> g_jobs{nullptr};

} // namespace

EventService& eventService()
{
    static NotConfiguredEventService* fallback = new NotConfiguredEventService;  // lives until the process ends
    EventService* current = g_events.load();
    return current ? *current : *fallback;
}

JobService& jobService()
{
    static NotConfiguredJobService* fallback = new NotConfiguredJobService;  // lives until the process ends
    JobService* current = g_jobs.load();
    return current ? *current : *fallback;
}

bool JobService::getTaskNumericProperty(long long, int, long long&) { return false; }

// Returns 0 when the service supplied a value, and -1 for a null a_value or no answer.
int EvTask::getNumericProp(int a_propertyId, long long* a_value, int /*a_reserved*/)
{
    if (!a_value)
        return -1;
    return jobService().getTaskNumericProperty(m_jobId, a_propertyId, *a_value) ? 0 : -1;
}

// exchange installs the new service and returns the former one in a single step. Scopes must end
// in reverse order, as each destructor restores what its constructor found.
ScopedEventService::ScopedEventService(EventService& a_service) : m_previous(g_events.exchange(&a_service)) {}
ScopedEventService::~ScopedEventService() { g_events.store(m_previous); }
ScopedJobService::ScopedJobService(JobService& a_service) : m_previous(g_jobs.exchange(&a_service)) {}
ScopedJobService::~ScopedJobService() { g_jobs.store(m_previous); }

void ArgumentInfo::add(int a_value)
{
    // Little-endian whatever the host's byte order.
    uint32_t value = static_cast<uint32_t>(a_value);
    // 258 is 0x00000102 and is stored as 02 01 00 00; -2 becomes FE FF FF FF.
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    items.push_back(EvArgument{kIntKind, std::move(bytes)});
}

void ArgumentInfo::add(const char* a_text) { items.push_back(EvArgument{kTextKind, a_text ? a_text : ""}); }

// Reverses add(int) without checking the argument's kind. Missing bytes count as zero and those
// after the fourth are ignored. The cast to unsigned char keeps a byte such as 0xFE from spreading
// its sign into the higher bits.
int ArgumentInfo::intOf(const EvArgument& a_argument)
{
    uint32_t value = 0;
    for (size_t i = 0; i < a_argument.bytes.size() && i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(a_argument.bytes[i])) << (8 * i);
    return static_cast<int>(value);
}

EvEvent& EvEvent::operator<<(int a_value)
{
    m_arguments.add(a_value);
    return *this;
}

EvEvent& EvEvent::operator<<(const char* a_text)
{
    m_arguments.add(a_text);
    return *this;
}

void EvEvent::AppendArguments(const ArgumentInfo* a_arguments)
{
    // The copies go behind the arguments already there, in their order; the caller's list is
    // unchanged.
    if (a_arguments)
        m_arguments.items.insert(m_arguments.items.end(), a_arguments->items.begin(), a_arguments->items.end());
}

bool EvEvent::InfoEvent(unsigned int a_messageId, long long a_jobId, int a_flags)
{
    return post(static_cast<int>(EvSeverity::Info), a_messageId, a_jobId, a_flags);
}

bool EvEvent::MajorEvent(unsigned int a_messageId, long long a_jobId, int a_flags)
{
    return post(static_cast<int>(EvSeverity::Major), a_messageId, a_jobId, a_flags);
}

bool EvEvent::MinorEvent(unsigned int a_messageId, long long a_jobId, int a_flags)
{
    return post(static_cast<int>(EvSeverity::Minor), a_messageId, a_jobId, a_flags);
}

bool EvEvent::post(int a_severity, unsigned int a_messageId, long long a_jobId, int a_flags)
{
    ArgumentInfo arguments;
    // The swap empties the event even if the post then fails, so the next event does not repeat
    // these arguments.
    arguments.items.swap(m_arguments.items);
    std::string error;
    bool ok = eventService().post(static_cast<EvSeverity>(a_severity), a_messageId, a_jobId, a_flags, arguments,
                                  error);
    if (!ok)
        KxLogWrite(-1, "EvEvent::post", __LINE__, a_jobId, "Event [0x%X] not posted: %s", a_messageId,
                   error.c_str());
    return ok;
}

int KXJobClient::initialize(const char* a_host, long long a_jobId, int a_platformType, void* /*a_reserved*/)
{
    m_jobId = a_jobId;
    m_error.clear();
    // A failed call also resets m_initialized after an earlier success, so setPendingCause is
    // refused until initialize succeeds again.
    m_initialized = jobService().initialize(a_host ? a_host : "", a_jobId, a_platformType, m_error);
    return m_initialized ? 1 : 0;
}

KXJobClient& KXJobClient::operator<<(int a_value)
{
    m_arguments.add(a_value);
    return *this;
}

KXJobClient& KXJobClient::operator<<(const char* a_text)
{
    m_arguments.add(a_text);
    return *this;
}

void KXJobClient::AppendArguments(const ArgumentInfo* a_arguments)
{
    if (a_arguments)
        m_arguments.items.insert(m_arguments.items.end(), a_arguments->items.begin(), a_arguments->items.end());
}

int KXJobClient::setPendingCause(unsigned int a_eventId, void*, bool, int a_messageType, int, int, int, bool, int,
                                 int, int, int)
{
    // This return comes before the swap, so arguments streamed in so far stay for a later call.
    if (!m_initialized) {
        m_error = "The job client is not initialized.";
        return 0;
    }
    ArgumentInfo arguments;
    arguments.items.swap(m_arguments.items);
    m_error.clear();
    return jobService().setPendingCause(m_jobId, a_eventId, a_messageType, arguments, m_error) ? 1 : 0;
}
