#pragma once

#include <string>

#include "EvEvent.h"
#include "KxSnapExport.h"

// The job system's client for one job: sets the job's pending cause, with
// the arguments appended before.
class KXSNAP_API KXJobClient {
public:
    KXJobClient() = default;
    KXJobClient(const KXJobClient&) = delete;
    KXJobClient& operator=(const KXJobClient&) = delete;

    // Non-zero when the session to the job system is open.
    int initialize(const char* a_host, long long a_jobId, int a_platformType, void* a_reserved);

    KXJobClient& operator<<(int a_value);
    KXJobClient& operator<<(const char* a_text);
    void AppendArguments(const ArgumentInfo* a_arguments);

    // Non-zero when the job system took the pending cause. The further
    // arguments are the job system's options; only a_messageType is used here.
    int setPendingCause(unsigned int a_eventId, void* a_jobList, bool a_allJobs, int a_messageType, int a_arg5,
                        int a_arg6, int a_arg7, bool a_arg8, int a_colourLevel, int a_flags, int a_arg11,
                        int a_arg12);

    const std::string& getErrorString() const { return m_error; }

private:
    bool m_initialized = false;
    long long m_jobId = 0;
    ArgumentInfo m_arguments;
    std::string m_error;
};
