#pragma once

#include <string>
#include <vector>

#include "KxSnapExport.h"

// The installer's client: asks the central server to install product
// packages on a machine.
class KXSNAP_API KXPullInstallClient {
public:
    // Install statuses the installer answers with.
    static constexpr int kAlreadyInstalled = 3;
    static constexpr int kInstallJobStarted = 4;
    static constexpr int kRebootRequired = 5;

    // False when the request could not be made (getLastError() says why);
    // otherwise true with the installer's status in a_status.
    bool CheckAndInstallPackages(const std::string& a_machine, const std::vector<int>& a_packages, int& a_status);
    const std::string& getLastError() const { return m_error; }

private:
    std::string m_error;
};
