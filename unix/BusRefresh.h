#pragma once

#include <list>
#include <string>

// The built-in rescans of the bus refresh. Each appends a line per failure
// to a_failure and returns false when a rescan that counts failed.

// Rescans the FC adapter of each target (the port whose WWPN begins the
// target, any letter case); a target no port matches, or a port listing
// that fails, counts as a failure.
bool rescanFCBusLinux(const std::list<std::string>& a_wwpns, int a_delay, std::string& a_failure);
// Rescans one FC adapter (an SCSI host name from sysfs): a loop
// initialisation first when "sIssueLIP" begins with Y or y (its failure is
// only a warning), then the scan of every target and LUN.
bool rescanHBA(const std::string& a_adapter, int a_delay, std::string& a_failure);
// The digits of an adapter name from its first digit on; "" when it has none
// or holds anything else after it.
std::string hostnum(const std::string& a_adapter);

// The iSCSI session rescans, by distribution; a_iqn is not used.
bool refreshSystemBusRedHatNot5(std::string& a_iqn, std::string& a_failure);
bool refreshSystemBusSUSENot10(std::string& a_iqn, std::string& a_failure);
bool refreshSystemBusRedHat5ORSUSE10(std::string& a_iqn, std::string& a_failure);
