#pragma once

#include <string>

// What a test agent library was asked and what it answers; the tests reach
// it through the library's kxsotest_agent_control.
struct TestAgentControl {
    int answer = 0;
    int calls = 0;
    long long jobId = 0;
    std::string info;
};
