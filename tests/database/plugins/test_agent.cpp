// A database agent library for the clone clean-up tests: its shutdown entry
// point records the call and answers what the test set.
#include "SMVolSnapInfo.h"
#include "TestAgentControl.h"

#define TEST_AGENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

TestAgentControl& control()
{
    static TestAgentControl* kept = new TestAgentControl;  // lives until the process ends
    return *kept;
}

} // namespace

TEST_AGENT_EXPORT TestAgentControl* kxsotest_agent_control() { return &control(); }

#ifdef TEST_AGENT_ENTRY
TEST_AGENT_EXPORT int TEST_AGENT_ENTRY(SMVolSnapInfo& a_record, const char* a_info)
{
    TestAgentControl& state = control();
    ++state.calls;
    state.jobId = a_record.getJobId();
    state.info = a_info;
    return state.answer;
}
#endif
