#pragma once

#include <string>
#include <vector>

#include "KxSnapExport.h"

// One argument of a job event: its kind (5 a 32-bit integer, 11 a text) and
// its bytes (an integer in little-endian order, a text without its end).
struct EvArgument {
    int kind = 0;
    std::string bytes;
    bool operator==(const EvArgument& a_other) const { return kind == a_other.kind && bytes == a_other.bytes; }
};

// The arguments that go with one job event or pending reason.
struct KXSNAP_API ArgumentInfo {
    std::vector<EvArgument> items;

    void add(int a_value);
    void add(const char* a_text);
    // The integer of an argument of kind 5, the text of one of kind 11.
    static int intOf(const EvArgument& a_argument);
    static std::string textOf(const EvArgument& a_argument) { return a_argument.bytes; }
};

// The job context that log lines and events are written in: a value, copied
// freely into the objects that log for a job. Arguments appended with << go
// with the next event posted on the same object, which consumes them.
class KXSNAP_API EvEvent {
public:
    EvEvent() = default;
    explicit EvEvent(long long a_jobId, std::string a_name = std::string())
        : m_jobId(a_jobId), m_name(std::move(a_name))
    {
    }

    long long getJobId() const { return m_jobId; }
    void setJobId(long long a_jobId) { m_jobId = a_jobId; }
    const std::string& getName() const { return m_name; }

    EvEvent& operator<<(int a_value);
    EvEvent& operator<<(const char* a_text);
    void AppendArguments(const ArgumentInfo* a_arguments);
    const ArgumentInfo& arguments() const { return m_arguments; }

    // Post the event a_messageId for a job; true when the event manager took
    // it. Either way the appended arguments are consumed.
    bool InfoEvent(unsigned int a_messageId, long long a_jobId, int a_flags);
    bool MajorEvent(unsigned int a_messageId, long long a_jobId, int a_flags);
    bool MinorEvent(unsigned int a_messageId, long long a_jobId, int a_flags);

private:
    bool post(int a_severity, unsigned int a_messageId, long long a_jobId, int a_flags);

    long long m_jobId = 0;
    std::string m_name;
    ArgumentInfo m_arguments;
};
