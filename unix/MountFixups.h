#pragma once

#include <cstdint>
#include <string>

// The options a snapshot copy is mounted with, and the file-system work
// before its mount: additional options, read-only, per type (xfs, ext4,
// ocfs2, vxfs, gfs2) and the optional fsck. Commands run as argument
// vectors. Throws KxException (60614) when the configured fsck fails, or
// when a command would get a device name beginning with "-".
std::string fixupMountOptions(const std::string& a_device, const std::string& a_fsType, std::string a_options,
                              const std::string& a_additional, bool a_readOnly, int64_t a_jobId);

// Read-only options: a "rw" option becomes "ro" in place; without one, "ro"
// goes first unless present; never a second "ro".
std::string readOnlyOptions(const std::string& a_options);
