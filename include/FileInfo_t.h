#pragma once

#include <string>

// One file of a file-level revert: its path and its status, which the file
// revert overwrites with the plug-in's result for that file.
struct FileInfo_t {
    std::string m_path;
    int m_nStatus = 0;
};

#include <list>

#include "KxSnapExport.h"

// The text form of a file-revert list: each entry as its path, "::", its
// status in decimal and "||". Writes a_list into a_text (replacing it): 0, or
// -1 with a_text empty when a path cannot be written unambiguously (it
// contains "::" or "||", or ends with ":").
KXSNAP_API int convertFileInfoListToString(const std::list<FileInfo_t>& a_list, std::string& a_text);
// Appends the entries of a_text to a_list: 0, or -1 when the text cannot be
// read (the entries read before the fault stay appended). Text after the
// last "||" is ignored.
KXSNAP_API int convertFileInfoStringToList(const std::string& a_text, std::list<FileInfo_t>& a_list);
