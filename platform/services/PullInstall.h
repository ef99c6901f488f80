#pragma once

#include <string>
#include <vector>

// What KXPullInstallClient needs of the installer service. True with a
// status on success; false with a text in a_error when the request failed.
class PullInstall {
public:
    virtual ~PullInstall() = default;
    virtual bool checkAndInstallPackages(const std::string& a_machine, const std::vector<int>& a_packages,
                                         int& a_status, std::string& a_error) = 0;
};

// The process-wide one: refuses every request, since no installer is
// configured here, unless a test installed another.
PullInstall& pullInstall();

class ScopedPullInstall {
public:
    explicit ScopedPullInstall(PullInstall& a_installer);
    ~ScopedPullInstall();
    ScopedPullInstall(const ScopedPullInstall&) = delete;
    ScopedPullInstall& operator=(const ScopedPullInstall&) = delete;

private:
    PullInstall* m_previous;
};
