#pragma once

#include <string>
#include <vector>

// Helpers the Linux device layer shares between its units.

// The disk a raw device is bound to, from "raw -q <device>" (fields 4 and 6
// of its first line, split at single blanks: "8," and "16"). False, logged
// under a_function as "'%s' failed. %s", when the query fails or prints no
// binding.
bool rawDeviceNumbers(const std::string& a_device, unsigned& a_major, unsigned& a_minor, const char* a_function);

// What "dmsetup info --noheadings -c -o Name <device>" tells of a device.
struct DmsetupName {
    std::vector<std::string> argv;  // the command, for log lines
    std::string output;             // what it printed
    std::string error;
    std::string name;               // the map's name, when one was read
};

// The device-mapper name of a_device: true with a_query.name set when the
// tool succeeds and prints one map's name (blanks, tabs and line feeds
// around it trimmed): one line, no "/", not ".", ".." or "control", no
// control bytes, at most 127 bytes. A device text beginning with '-' (it
// would reach the tool as an option) is not asked about.
bool dmsetupMapName(const std::string& a_device, DmsetupName& a_query);
