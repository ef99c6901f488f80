#pragma once

#include <string>

// One file of a file-level revert: its path and its status, which the file
// revert overwrites with the plug-in's result for that file.
struct FileInfo_t {
    std::string m_path;
    int m_nStatus = 0;
};
