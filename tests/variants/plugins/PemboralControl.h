#pragma once

#include <mutex>
#include <string>
#include <vector>

// What the test Isilon export library was called with, and how it answers.
// Tests reach it through the module's testPemboralControl entry point.
struct PemboralCall {
    long long jobId = 0;
    std::string targetHostName, user, password, snapPath, exportPath, client;
};

struct PemboralControl {
    std::mutex mutex;
    std::vector<PemboralCall> calls;
    bool answer = true;     // what CreateNfsExportIsilon returns
    std::string errorText;  // its error output when it refuses

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
        answer = true;
        errorText.clear();
    }
};

typedef PemboralControl* (*testPemboralControl_t)();
