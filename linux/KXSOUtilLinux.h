#pragma once

#include <string>
#include <vector>

#include "KxSnapExport.h"

// The mount command layer of Linux hosts. Every command runs as an argument
// vector through the library's command runner, never through a shell.

// Mounts a_device on a_mountPath with "/bin/mount" (type and options may be
// empty; with an empty type, a " -t <type>" at the end of the options names
// it). When the mount fails and the device is not already mounted there, an
// ext4 mount is retried without "norecovery", then the file system is
// repaired once with the checker of its type and mounted again. A non-zero
// a_noRepair skips the retry and the repair. True when the device is mounted
// on the folder at the end.
bool DoMount(const char* a_device, const char* a_mountPath, const std::string& a_options,
             const std::string& a_fsType, int a_noRepair);

// Runs "umount" on the folder: 0 when unmounted, 16 when the mount point is
// busy, -1 for any other failure.
int unMount(const char* a_mountPath);

// The first word of a text (up to the first white space); "" for null.
std::string skipToSpace(const char* a_text);

// Cuts the text at its first line feed, then at its first carriage return.
void stripAfterNewLine(std::string& a_text);

// The options split at commas, empty pieces left out; a null or empty text
// gives none. The list is replaced.
void ParseNFSMountOptions(const char* a_options, std::vector<std::string>& a_pieces);

// An NFS option text rewritten for this host: options that "sSkipNfsOptions"
// names are dropped, "vers=" becomes "nfsvers=" and "xattr"
// "fscontext=xattr".
KXSNAP_API std::string FilterNFSOptions(const char* a_options);
