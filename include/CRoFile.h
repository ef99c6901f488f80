#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "CRoError.h"
#include "KxSnapExport.h"

// An open file. The descriptor is never inherited by programs the process
// starts, and is closed with the object.
class KXSNAP_API CRoFile {
public:
    CRoFile() = default;
    ~CRoFile();
    CRoFile(const CRoFile&) = delete;
    CRoFile& operator=(const CRoFile&) = delete;

    // a_flags as for open(2).
    CRoError Open(const char* a_path, int a_flags, mode_t a_mode = 0);
    // a_read is 0 at the end of the file.
    CRoError Read(void* a_buffer, size_t a_size, size_t& a_read);
    // Writes all the bytes, or fails.
    CRoError Write(const void* a_data, size_t a_size);
    CRoError Close();
    CRoError Stat(struct stat& a_status);
    static CRoError Stat(const char* a_path, struct stat& a_status);
    // Copies the bytes of a_source over a_destination; neither path's last
    // component may be a symbolic link. a_exclusive creates the destination
    // and fails (EEXIST) when it is already there; otherwise an existing
    // destination is truncated and keeps its mode. A new file gets the
    // source's permission bits.
    static CRoError Copy(const char* a_source, const char* a_destination, bool a_exclusive = false);

    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_path;
};
