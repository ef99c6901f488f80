#pragma once

#include <cstddef>

namespace KXSO {

// What a host variant knows of one device, returned by value to plug-ins.
// Its size and field order are fixed: plug-ins built elsewhere read it.
// Every text is NUL-terminated; an unknown device comes back all zero.
struct DeviceInfo {
    char blockDevice[1024];
    char charDevice[1024];
    char childDevices[4][1024];
    char reserved[4112];
};

static_assert(sizeof(DeviceInfo) == 10256, "DeviceInfo is part of the plug-in interface");
static_assert(offsetof(DeviceInfo, childDevices) == 2048, "DeviceInfo is part of the plug-in interface");
static_assert(offsetof(DeviceInfo, reserved) == 6144, "DeviceInfo is part of the plug-in interface");

} // namespace KXSO
