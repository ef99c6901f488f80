#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CRoError.h"
#include "KxSnapExport.h"
#include "SP.h"

// One partition as the device layer reports it; copied whole by value. A
// partition and its block-level copy have the same number and layout values.
struct KxPartInfo {
    char dev_name[1024] = {};
    uint32_t part_number = 0;
    uint64_t layout1 = 0;
    uint64_t layout2 = 0;
    uint64_t layout3 = 0;  // 999 marks a made-up record
    uint32_t major = 0;
    uint32_t minor = 0;
};

// The name under which a device offers its SCSI interface.
constexpr const char* kKxDeviceScsiIface = "KxDeviceScsiIface";

// SCSI commands to one device.
class KXSNAP_API KxDeviceScsiIface {
public:
    explicit KxDeviceScsiIface(std::string a_device);
    // The arguments of UXScsi::send; -1 on failure with the reason in a_error.
    int send(const void* a_cdb, int a_cdbLength, void* a_data, int a_dataLength, bool a_write, bool a_read,
             void* a_sense, int a_senseLength, int a_timeout, CRoError* a_error);

private:
    std::string m_device;
};

// One device of the host's device tree.
class KXSNAP_API KxDevice : public SPEnabled {
public:
    KxDevice(std::string a_name, bool a_scsi);
    ~KxDevice() override;

    const char* getName() const { return m_name.c_str(); }
    // The named interface, owned by the device; null when it has none.
    KxDeviceScsiIface* getInterface(const char* a_name);

private:
    std::string m_name;
    std::unique_ptr<KxDeviceScsiIface> m_scsi;
};

class KXSNAP_API KxDeviceTree {
public:
    // The device of that name; empty, with the reason in a_error, when the
    // host has none.
    static SP<KxDevice> getDevice(const char* a_device, CRoError* a_error);
};
