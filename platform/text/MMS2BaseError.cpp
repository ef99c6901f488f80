/*
 * Turns numeric error codes into fixed English messages and into event ids. The messages sit in
 * one table built into the program, whose order is checked while compiling, so a look-up needs no
 * set-up and no locking. getText finds the entry for a code and hands out the table's own text;
 * getErrorStringForCode goes through it and copies the result into a caller's buffer, cut to fit.
 * getEvEventErrorCodeID stands apart: it works by arithmetic alone and never looks at the table,
 * so a code without a message still gets an id.
 */
#include "MMS2BaseError.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// One message of the table. The text is a string literal, so it lives as long as the program:
// pointers to it may be kept, and must not be freed or written through.
struct CatalogueEntry {
    int code;
    const char* text;
};

// Sorted by code: the look-up is a binary search.
constexpr CatalogueEntry kCatalogue[] = {
    {60001, "Failed to perform Create operation"},
    {60002, "Failed to perform Mount operation"},
    {60003, "Failed to perform Unmount operation"},
    {60004, "Failed to perform Delete operation"},
    {60005, "Failed to perform Revert operation"},
    {60039, "Failed to perform reconcile operation"},
    {60100, "The snapshot client request failed."},
    {60101, "Failed to create the media-management client."},
    {60102, "Failed to discover the devices of the volumes."},
    {60103, "The job id is not valid."},
    {60104, "The backup-domain id is not valid."},
    {60105, "The archive-file id is not valid."},
    {60106, "The source client id is not valid."},
    {60107, "The copy id is not valid."},
    {60108, "The copy precedence is not valid."},
    {60109, "The copy parameter type is not valid."},
    {60110, "The operation source is not valid."},
    {60111, "The operation mode is not valid."},
    {60112, "The snapshot operation type is not valid."},
    {60114, "The job has no volumes."},
    {60117, "The snapshot engine id is not valid."},
    {60118, "The application type is not valid."},
    {60119, "The source path is not valid."},
    {60120, "The job has no snapshots."},
    {60121, "The job has no metadata."},
    {60122, "The job has no volume-snapshot maps."},
    {60123, "The job has no control hosts."},
    {60124, "The job has no snapshot engines."},
    {60125, "The volume id is not valid."},
    {60126, "The mount host is not valid."},
    {60127, "The mount path is not valid."},
    {60128, "The volumes of the job belong to different source clients."},
    {60131, "The zoning details of the job are not valid."},
    {60136, "The zoning details of a volume are not valid."},
    {60137, "The multi-host step arbiter returned an error."},
    {60138, "The multi-host step arbiter returned an invalid next step."},
    {60154, "The pre- or post-snapshot command could not be run."},
    {60155, "The pre- or post-snapshot command failed."},
    {60156, "MultiStorage feature is not enabled or not supported by the engines of the job."},
    {60159, "The engines of this multi-engine job do not support several storage arrays."},
    {60209, "A file system or device of the revert could not be brought back."},
    {60267, "The prune request has an unknown operation type."},
    {60305, "The list of files to be reverted is missing."},
    {60306, "The list of files to be reverted cannot be read."},
    {60310, "A delete request cannot mix volumes with positive ids and volumes without an id."},
    {60402, "The job id of the request is not valid."},
    {60403, "The job names no snapshot engine."},
    {60405, "The snapshot engine of the job is not valid."},
    {60406, "The snapshot engine could not be loaded."},
    {60407, "Failed to prepare the volumes for snapshots."},
    {60408, "Failed to create the snapshots."},
    {60409, "Failed to mount the snapshot volumes."},
    {60410, "Failed to unmount the snapshot volumes."},
    {60411, "Failed to delete the snapshots."},
    {60412, "Failed to revert the volumes from their snapshots."},
    {60413, "Failed to create the OS utility object."},
    {60414, "No folder is available for snapshot mount paths."},
    {60416, "A mount path for a snapshot volume could not be chosen or created."},
    {60417, "A snapshot mount folder could not be removed."},
    {60418, "Unable to get array information. Please make sure array information has been entered in the DB using array management."},
    {60419, "The multi-host step arbiter returned an error."},
    {60420, "The multi-host step arbiter returned an invalid next step."},
    {60421, "Failed to reconcile the snapshots."},
    {60422, "Failed to run the snapshot engine operation."},
    {60423, "The snapshot engine plug-in has an unsupported version."},
    {60424, "An entry point or the library of the snapshot engine cannot be used."},
    {60425, "A mount path is asked for but none is given."},
    {60426, "The mount path lies in the product's installation folder."},
    {60427, "The mount path is not an absolute path."},
    {60428, "The mount path is a system path."},
    {60429, "The parent folder of the mount path is the root, empty or missing."},
    {60431, "Failed to resume writes after the snapshot."},
    {60432, "Failed to suspend writes for the snapshot."},
    {60435, "The snapshot feature package is missing or being installed."},
    {60436, "The request failed with an unexpected error."},
    {60437, "The snapshot handler is already serving a request."},
    {60500, "The snapshot engine failed the operation for all snapshots."},
    {60501, "The snapshot engine failed the operation for some snapshots."},
    {60600, "The mount path of an Oracle ASM disk group cannot be used."},
    {60601, "An Oracle ASM disk group of the same name is already mounted."},
    {60603, "The device or the mount path of the volume is already in use."},
    {60604, "A snapshot required for the mount is not ready."},
    {60605, "Failed to delete a device file."},
    {60606, "Volume information is inconsistent."},
    {60607, "A volume or snapshot is not part of the job."},
    {60608, "Failed to create, read or delete a device on the host."},
    {60609, "The snapshot is not present."},
    {60610, "The volume group of the snapshots could not be found or recreated."},
    {60611, "Failed to rename or mount the Oracle ASM disk groups."},
    {60612, "The source path could not be resolved to a device."},
    {60613, "The device of the volume is not defined."},
    {60614, "OS mount failed"},
    {60615, "mount point is busy"},
    {60616, "unmount failed"},
    {60618, "Failed to revert the Oracle ASM disk groups."},
    {60619, "Failed to unmount the source Oracle ASM disk groups for the revert."},
    {60622, "Failed to find the host of a multi-host step."},
    {60623, "The volumes of the job returned different remote operation states."},
    {60624, "The volume could not be prepared for the snapshot."},
    {60627, "No proxy or VM host is set for a multi-host step."},
    {60629, "resume filesystem for gpfs failed"},
    {60630, "suspend filesystem for gpfs failed"},
    {60632, "The LVM metadata daemon is running, or could not be stopped."},
    {60650, "A device or path of the revert could not be read."},
    {60651, "A reverting volume has no snapshot to revert from."},
    {60652, "The volume-group metadata of a reverting volume is missing."},
    {60653, "A reverting device matches no logical volume of its group."},
    {60654, "The devices to revert do not match the snapshots of the revert."},
    {60655, "A file system outside the revert depends on a reverting disk."},
    {60656, "A file system to revert is busy and could not be unmounted."},
    {60657, "A file system or Oracle ASM disk group to revert could not be unmounted."},
    {60658, "A GPFS or loop-back file system to revert is busy and could not be unmounted."},
    {60659, "A GPFS or loop-back file system to revert could not be unmounted."},
    {60660, "One or more volume groups could not be prepared for the revert."},
    {60661, "The volumes of the revert carry different revert metadata."},
    {60662, "The revert metadata is missing."},
    {60663, "The revert metadata is not valid."},
    {60664, "A volume group could not be recreated after the revert."},
    {60665, "The revert changes to a volume group could not be cancelled."},
    {60901, "No device found to snap."},
    {62008, "Failed to perform Prepare operation"},
    {MMS2BaseError::kVolumesNotMounted, "Volumes were neither mounted nor reported as failed."},
    {MMS2BaseError::kInvalidRequestArguments, "The arguments of the request are not valid."},
    {MMS2BaseError::kAnswerNotForRequest, "The central server answered with another job than the request carried."},
    {MMS2BaseError::kRecordTextRefused, "The record holds a value its text form cannot carry."},
    {MMS2BaseError::kLocalServiceUnserved, "The local snapshot service does not serve this request."},
    {MMS2BaseError::kServiceNotConfigured, "The service is not configured on this host."},
};

// Compares each entry with the one before it. Being constexpr, it can run inside the static_assert
// below and costs nothing at run time.
constexpr bool sortedByCode()
{
    // Starts at the second entry, as the first has none before it. The test is >= and not >, so a
    // code entered twice fails as well: with two entries for 60114, the binary search would only
    // ever reach the first.
    for (size_t i = 1; i < std::size(kCatalogue); ++i)
        if (kCatalogue[i - 1].code >= kCatalogue[i].code)
            return false;
    return true;
}
// A new message has to go in at its place by number, or the build stops here. The last entries
// take their codes from named constants, so changing the value of such a constant can also break
// the order and is caught in the same way.
static_assert(sortedByCode(), "the catalogue must stay sorted by code, each code once");

} // namespace

// Gives null for a code the table does not hold, so callers must test the result before using it
// as a string. The pointer refers to the table's own literal and stays valid.
const char* MMS2BaseError::getText(int a_code)
{
    // Finds the first entry whose code is not below a_code. The comparison takes an entry on the
    // left and a bare number on the right, the order in which lower_bound passes them, so no dummy
    // entry has to be built for the search.
    auto it = std::lower_bound(std::begin(kCatalogue), std::end(kCatalogue), a_code,
                               [](const CatalogueEntry& a_entry, int a_value) { return a_entry.code < a_value; });
    // The search lands on the next higher code when the one asked for is absent: 60113 stops at
    // the entry for 60114, and the comparison turns that into null. The end test must come first,
    // since a code above the last entry leaves nothing to dereference.
    return (it != std::end(kCatalogue) && it->code == a_code) ? it->text : nullptr;
}

// Copies the message for a_code into a_buffer, ends it with a zero byte and returns its length
// without that byte. a_size is the longest text wanted, not counting the terminator, so the buffer
// must have room for a_size + 1 bytes. For 60616, "unmount failed" has 14 characters; with a_size
// 7 the buffer receives "unmount", the terminator goes to index 7 and 7 is returned. The flags
// argument has no effect.
int MMS2BaseError::getErrorStringForCode(int a_code, char* a_buffer, int a_size, int /*a_flags*/)
{
    // Nothing is written in this case, not even a terminator. The result 0 is the same as for an
    // unknown code, so the return value alone does not tell the two apart.
    if (!a_buffer || a_size < 0)
        return 0;
    // May be null; the length of 0 chosen next stands for that case through the rest of the
    // method.
    const char* text = getText(a_code);
    // The cast to size_t relies on the check above: a negative a_size would become a huge limit
    // and switch the cut off.
    size_t length = text ? std::min(std::strlen(text), static_cast<size_t>(a_size)) : 0;
    // Skipped for length 0 because text may then be null, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (length)
        std::memcpy(a_buffer, text, length);
    // Also reached for an unknown code, so the caller then reads an empty string and not whatever
    // the buffer held before.
    a_buffer[length] = '\0';
    // Fits an int, since the length was limited to a_size.
    return static_cast<int>(length);
}

// Shifts the code by a fixed base, so distinct codes keep distinct ids.
unsigned int MMS2BaseError::getEvEventErrorCodeID(int a_code)
{
    // The code is made unsigned before the addition, so a negative one wraps around by the rules
    // of unsigned arithmetic instead of overflowing a signed sum.
    return kEventIdBase + static_cast<unsigned int>(a_code);
}
