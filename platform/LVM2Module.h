#pragma once

#include <list>
#include <string>

#include "LVM.h"

// The LVM2 volume manager of Linux hosts, through its "lvm" tool run as
// argument vectors; reports are parsed here. A device that is no logical
// volume, or a host without the tool, gives no module and an empty list.
extern const std::string kLVM2Vendor;  // "LVM2", as job records store it

LVM* newLVM2Module();
// The module when the device is a logical volume of LVM2; null otherwise.
LVM* newLVM2ModuleForDevice(const std::string& a_device);
std::list<LVM::DeviceVGInfo> lvm2PhysicalVolumes();
