#pragma once

#include <string>
#include <vector>

// What the test volume monitor records, and how it answers. The test
// program reaches the one loaded copy through testMonitorControl.
struct TestMonitorCall {
    std::string focus;
    int jobId = 0;
    int volumeId = 0;
    std::string mountPath;
    int operation = 0;
};

struct TestMonitorControl {
    std::vector<TestMonitorCall> calls;
    int failVolumeId = 0;   // the volume answered with failResult
    int failResult = 0;
    void reset()
    {
        calls.clear();
        failVolumeId = 0;
        failResult = 0;
    }
    int count(int a_operation) const
    {
        int n = 0;
        for (const TestMonitorCall& call : calls)
            n += call.operation == a_operation;
        return n;
    }
};

using TestMonitorControlFn = TestMonitorControl* (*)();
constexpr const char* kTestMonitorControlEntry = "testMonitorControl";
