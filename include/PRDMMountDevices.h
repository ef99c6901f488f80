#pragma once

#include <string>
#include <utility>
#include <vector>

// One snapshot LUN of a physical-RDM attach or detach request. The snap
// handler plug-in receives these records by reference: the order and types
// of the fields are part of its contract.
class PRDMSnapDevice {
public:
    PRDMSnapDevice() { init(); }
    PRDMSnapDevice(const PRDMSnapDevice& a_other)
        : lunUuid(a_other.lunUuid), diskName(a_other.diskName), status(a_other.status)
    {
    }
    PRDMSnapDevice(PRDMSnapDevice&& a_other) noexcept
        : lunUuid(std::move(a_other.lunUuid)), diskName(std::move(a_other.diskName)), status(a_other.status)
    {
    }
    PRDMSnapDevice& operator=(const PRDMSnapDevice&) = default;
    PRDMSnapDevice& operator=(PRDMSnapDevice&&) = default;
    ~PRDMSnapDevice() = default;

    void init()
    {
        lunUuid.clear();
        diskName.clear();
        status = 0;
    }

    std::string lunUuid;    // the "lunuuid:" item of the snapshot's device path
    std::string diskName;   // the VM disk that maps the LUN; empty while not attached
    int status = 0;         // 0 done; -1 to do or not answered; else the plug-in's code
};

// One attach or detach request: the VM, its ESX host, the vCenter login,
// the devices and the outcome of the whole request. Never copied.
class PRDMMountDevices {
public:
    PRDMMountDevices() { init(); }
    PRDMMountDevices(const PRDMMountDevices&) = delete;
    PRDMMountDevices& operator=(const PRDMMountDevices&) = delete;
    ~PRDMMountDevices() = default;

    void init()
    {
        vmUuid.clear();
        esxHost.clear();
        vcName.clear();
        userName.clear();
        password.clear();
        devices.clear();
        errorCode = 0;
        errorText.clear();
    }

    std::string vmUuid;
    std::string esxHost;
    std::string vcName;
    std::string userName;
    std::string password;   // as the request carried it
    std::vector<PRDMSnapDevice> devices;
    int errorCode = 0;      // 0, or -1 after a failed attach or detach
    std::string errorText;
};
