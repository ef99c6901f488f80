#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "CRoError.h"
#include "KxSnapExport.h"

// Calls of the operating system on paths given as UTF-8 texts.
class KXSNAP_API CRoUTFOSAPI {
public:
    // Creates the file, or empties an existing one, and closes it again.
    static CRoError creat(const char* a_path, mode_t a_mode);
    static CRoError unlink(const char* a_path);
    // Flushes the buffers of every file system (sync(2)).
    static void sync();
};

// stat(2) of a path: 0 and the status filled, else -1 with errno set.
KXSNAP_API int stat_utf(const char* a_path, struct stat* a_status);
