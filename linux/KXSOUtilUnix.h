#pragma once

#include <string>

#include "CRoError.h"

struct DeviceNode;
class SMVolumeInfo;

// Where a device-file volume's node goes: the mount path, one "/", and the
// last component of the source path; 60606 when the source path has no "/".
CRoError getNodeName(SMVolumeInfo& a_volume, std::string& a_nodePath);

// Device-name conversion between character and block devices.
//
// The buffer forms keep the plug-in contract: a_pszOut has room for a device
// path (PATH_MAX). A null or empty name, or one of PATH_MAX bytes or more,
// gives false and leaves a_pszOut untouched; otherwise a_pszOut holds a
// usable name afterwards: the converted name on true, the name itself on
// false (also when the converted name would not fit).
bool ConvertCharToBlockDevice(const char* a_pszName, char* a_pszOut);
bool ConvertBlockToCharDevice(const char* a_pszName, char* a_pszOut);

// The same for the library's own callers: a_out is the converted name on
// true, the name itself on false (untouched for an empty name).
bool ConvertCharToBlockDevice(const std::string& a_name, std::string& a_out);
bool ConvertBlockToCharDevice(const std::string& a_name, std::string& a_out);

// The Linux steps the conversions ask first, with the node's kind and
// number: a raw device's bound disk as /proc/partitions names it; a block
// (or character) device converts to itself.
bool ConvertCharToBlockDeviceOSPath(const std::string& a_name, std::string& a_out, const DeviceNode* a_node);
bool ConvertBlockToCharDeviceOSPath(const std::string& a_name, std::string& a_out, const DeviceNode* a_node);
