#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <string>

#include <strings.h>

#include "KXSnapUNIXTypes.h"

// String, path and device helpers of the UNIX utility and its neighbours.

// Flushes the buffer cache of one block device; failures are only logged.
void flushDeviceBuffers(int64_t a_jobId, const char* a_device);

// a_text cut at every a_separator into a_out (emptied first); an empty text
// gives no item. With a_collapse, runs of separators count as one (a
// leading one still gives an empty first item). An empty separator gives
// the text as the only item.
void Split(const std::string& a_text, const std::string& a_separator, std::list<std::string>& a_out,
           bool a_collapse);

std::string trim_right(const std::string& a_text, const std::string& a_set);
std::string trim_left(const std::string& a_text, const std::string& a_set);
// Without blanks, tabs, carriage returns and line feeds at either end.
std::string _my_trim(const std::string& a_text);
char _my_tolower(char a_c);

// Makes the folder and its missing parents: 0 made or present, -1 failed
// (errno -777: the path is too long). Links on the way are followed as the
// path would be. Each folder it makes gets a_mode whatever the umask,
// keeping a set-group-ID bit inherited from its parent, where it was made in
// a folder whose entries no one but root and us may rename, as are all
// folders above (the trust rule's folder rule, platform/paths/TrustedCode.h);
// elsewhere it keeps the mode mkdir gave it, and a line (job a_jobId) says
// why. A folder that was there keeps its mode.
int recursiveMkdir(const char* a_path, int a_mode, int64_t a_jobId = 0);

// Backslashes doubled, then a backslash before every character of a_set;
// a null set returns the text unchanged.
std::string escapeString(const std::string& a_text, const char* a_set);
// Every backslash dropped, the character after it kept as it is.
std::string unEscapeString(const std::string& a_text);

// True when a_path lies below the Path of a mount of the range.
bool isPathChildOfAnyOf(const std::string& a_path, std::list<MountInfo>::const_iterator a_first,
                        std::list<MountInfo>::const_iterator a_last);

// The recovery-point path of a copy mounted at a_mount: a_base with its
// leading a_source replaced by a_mount, both given without trailing "/".
// False, a_path untouched, when a_base does not lie below a_source as whole
// path components (a base merely sharing its first characters is not in
// the copy).
bool recoveryPointMountPath(const std::string& a_source, const std::string& a_base, const std::string& a_mount,
                            std::string& a_path);

// Test pause point a_name: off unless "nDebugPausePoints" is set; then a
// file of that name in the product's pause folder makes the caller sleep
// its number of seconds, or wait (bounded) until the resume file is gone.
void DebugWaitFor(const char* a_name, int a_unused);
// Whether pause point a_name would pause: pause points on and a regular
// file of that name in the pause folder.
bool DebugPauseFileExists(const char* a_name);

inline int _strnicmp(const char* a_left, const char* a_right, size_t a_length)
{
    return ::strncasecmp(a_left, a_right, a_length);
}
