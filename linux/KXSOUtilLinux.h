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

// Distribution detection. Types: 0 not detected, 1 Red Hat family, 2 SUSE,
// 3 Ubuntu (and Debian).
struct DetectedOS {
    int type = 0;
    int version = 0;
};

// Makes sure the process-wide cache holds the host's distribution, read from
// the release files under the etc root (and /etc/os-release when none of them
// gives a version); true when one is known. A host that stays undetected is
// read again on the next call.
bool detectOSType();
// What the cache holds; both values are read together.
DetectedOS detectedOS();
// Empties the cache, for tests that change the etc root.
void forgetDetectedOSType();
// The text of a distribution type in log lines.
const char* OsTypeToStr(int a_type);
// The major version in a release file open on a_fd; 0 when there is none.
// The descriptor stays open.
int rhel_parse(int a_fd);
int suse_parse(int a_fd);
int ubuntu_parse(int a_fd);

// Partitions. Names, disks and numbers come from sysfs; the 16-minor rule of
// SCSI disks and the name rule serve devices the host does not describe.

// True for a device-mapper device ("dmsetup info" is asked only about names
// sysfs does not know; an empty name or one beginning with "-" is none).
bool isMPDeviceName(const std::string& a_device);
// Sets a_partition to the device's partition number, "" for a whole device
// or a multipath device; false only when a raw device's binding cannot be
// read.
bool getPartitionInfo(const std::string& a_device, std::string& a_partition, bool a_useDeviceNumbers);
// The block device of partition a_partition of the disk a_device belongs to
// ("" names the whole disk); a multipath device unchanged; "" when a raw
// device's binding cannot be read, when a_partition is not a number, or when
// the host does not know the device and its name does not tell its disk
// (only sd, hd, vd and xvd names and "<name ending in a digit>p<n>" do).
std::string setPartitionInfo(const std::string& a_device, const std::string& a_partition, bool a_useDeviceNumbers);
