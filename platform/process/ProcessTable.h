#pragma once

#include <string>
#include <vector>

// The ids of the host's processes whose name (the kernel's comm, as
// /proc/<pid>/comm shows it under the host roots) is exactly a_name.
std::vector<int> processesNamed(const std::string& a_name);
