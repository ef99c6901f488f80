#pragma once

#include <string>
#include <vector>

// Where the host-wide lock files live: "dLockDirectory" of "Platform", or
// "<home>/Locks".
std::string lockDirectory();

// The folders the product keeps its own files in, as the settings name them
// now: the installation, base home and home folders, the production mount
// folder and the snapshot mount root in it, the lock folder, the log file's
// folder, the status store's home and folder and the job-results folder.
// Reads settings only; nothing is made. Folders without a setting or
// default are left out.
std::vector<std::string> productFolders();
