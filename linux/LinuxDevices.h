#pragma once

#include <string>

// Helpers the Linux device layer shares between its units.

// The disk a raw device is bound to, from "raw -q <device>" (fields 4 and 6
// of its first line, split at single blanks: "8," and "16"). False, logged
// under a_function as "'%s' failed. %s", when the query fails or prints no
// binding.
bool rawDeviceNumbers(const std::string& a_device, unsigned& a_major, unsigned& a_minor, const char* a_function);
