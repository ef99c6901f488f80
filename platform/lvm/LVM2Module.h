#pragma once

#include <list>
#include <string>

#include "LVM.h"
#include "platform/paths/TempFolder.h"

// The LVM2 volume manager of Linux hosts, through its "lvm" tool run as
// argument vectors; reports are parsed here. A device that is no logical
// volume, or a host without the tool, gives no module and an empty list.
extern const std::string kLVM2Vendor;  // "LVM2", as job records store it

LVM* newLVM2Module();
// The module when the device is a logical volume of LVM2; null otherwise.
LVM* newLVM2ModuleForDevice(const std::string& a_device);
std::list<LVM::DeviceVGInfo> lvm2PhysicalVolumes();

// The metadata file the tool is handed by path: made new and owner-only as
// "metadata" in a private folder of a_folder's, made in the product's
// temporary folder once that passes the trust rule's folder rule. Its
// descriptor open for writing, or -1 with a_why naming the folder and the
// reason; the folder and file go with a_folder.
int lvm2MetadataFile(PrivateTempFolder& a_folder, std::string& a_why);
constexpr const char* kLVM2MetadataName = "metadata";

// Recreates the group a metadata text (as vgcfgbackup writes it) describes
// from copies of its physical volumes: each copy's label is rewritten with
// its new UUID and the metadata restored under a new name, every object's
// UUID replaced by its table value (an item mapping a UUID to itself, or
// none, gets a fresh UUID, so no copy carries its source's). Refuses, with
// -1 and a text naming device and group, a device that is a physical volume
// in use by the source group itself (one pvs query per device). With
// a_activate the new group's volumes are activated. Throws KxException.
LVM::VG lvm2RecreateVG(const std::list<std::string>& a_devices, const std::string& a_metadata,
                       const LVM::UUIDTable& a_table, bool a_activate);

// The revert calls: canRevert asks the tool whether every device is a PV of
// the group (false, with the reason logged, when it cannot say);
// prepRevertLV deactivates the group before its disks are overwritten;
// cancelRevertLV activates it again after a failed array step; revertLVs
// has the tool read the overwritten disks and activates the group, which it
// returns (an empty name when that failed).
bool lvm2CanRevert(const LVM::VG& a_vg, const std::list<std::string>& a_pvs);
bool lvm2PrepRevertLV(const LVM::VG& a_vg);
bool lvm2CancelRevertLV(const std::string& a_metadata);
LVM::VG lvm2RevertLVs(LVM& a_module, const std::list<std::string>& a_devices, const std::string& a_metadata,
                      LVM::UUIDTable& a_uuidMap);
