#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/services/PullInstall.h"

// Answers install requests from a script and records them. Installed for
// its lifetime.
class FakePullInstall : public PullInstall {
public:
    struct Call {
        std::string machine;
        std::vector<int> packages;
        int statusIn = 0;
    };

    FakePullInstall() : m_use(*this) {}

    bool ok = true;
    int status = 3;
    std::string error = "installer unreachable";
    // Run before answering, e.g. to make the package appear installed.
    std::function<void()> onCall;

    bool checkAndInstallPackages(const std::string& a_machine, const std::vector<int>& a_packages, int& a_status,
                                 std::string& a_error) override
    {
        calls.push_back({a_machine, a_packages, a_status});
        if (onCall)
            onCall();
        if (!ok) {
            a_error = error;
            return false;
        }
        a_status = status;
        return true;
    }

    std::vector<Call> calls;

private:
    ScopedPullInstall m_use;
};
