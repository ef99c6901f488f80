#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CRoError.h"
#include "LVM.h"
#include "SMMetaDataInfo.h"

class SMVolumeInfo;

// The device of the mount options' "log" option (the options after the
// file-system type and ":", split at ","; the key compared exactly); empty
// when there is none or it is "log=inline" in any case.
std::string getLogDeviceName(const std::string& a_mountOptions);
// The options with the value of their "log" option replaced; unchanged
// when they have none.
std::string replaceLogDeviceName(const std::string& a_mountOptions, const std::string& a_device);

// The volume's path: its host data's "SourcePath" (true), else its source
// path (false).
bool getVolumePath(const SMVolumeInfo& a_volume, std::string& a_path,
                   std::vector<SMMetaDataInfo>::const_iterator a_first,
                   std::vector<SMMetaDataInfo>::const_iterator a_last);

// Asks the product's block-level library (libKxBlkLvl.so in the base home)
// whether the device can be backed up block by block, and which device to
// read: a_deviceToUse holds the device on entry and that device after.
CRoError ValidateAndProcessVRBDDevice(const std::string& a_device, std::string& a_deviceToUse);

// The mirrored-group check: a mirrored PV on an array outside the allowed
// list ("ArrayInitiatorIdList") becomes not usable; a resilvering one
// refuses (KxException, -1) unless "sIgnoreResilveringDisks" says yes.
void DoArrayInitiatorIdValidationForMirror(const unsigned long long& a_jobId, LVM::VG& a_vg);
// The array initiator id of a SCSI disk; false when it is none. Throws
// KxException (-1) when the device or its id cannot be read.
bool DetermineArrayInitiatorId(const unsigned long long& a_jobId, const std::string& a_device, std::string& a_id);
