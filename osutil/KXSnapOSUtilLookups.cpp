/*
 * Answers small questions for the snapshot code: where a volume is mounted by default, which host
 * stands behind a client or a subclient's replication set, and where temporary files go. Mount
 * paths come from a root that is registered with the platform layer and a name made of the
 * volume's ids. The two host lookups throw one shared kind of error when a step fails, whereas the
 * temporary directory call reports through its return value.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CRoLibrary.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "FileReplicationBackupSet.h"
#include "KXClient.h"
#include "KXPI_PlatformBase.h"
#include "KXPI_Production.h"
#include "KXSOUtil.h"
#include "KXSnapOSUtil.h"
#include "SMVolumeInfo.h"
#include "Subclient.h"

namespace {

constexpr int kHostLookupFailed = 60622;
constexpr const char* kSource = "KXSnapOSUtil";

// Only builds the error; the caller throws it and passes its own line, so the recorded position is
// that of the failed step. The message goes in as an argument to "%s", which keeps percent signs
// in it from being read as format directives.
CRoError hostLookupError(const char* a_function, int a_line, const std::string& a_message)
{
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_function, a_line), kHostLookupFailed, "%s",
                                a_message.c_str());
}

} // namespace

// Built in a string, so no mount root is cut short; the volume id's sign is
// dropped in 64 bits, so the lowest id has a magnitude too.
std::string KXSnapOSUtil::getDefaultMountRoot()
{
    std::string library = CRoLibrary::GetLibraryNameForName("KXSnapHandler");
    KXPI_Production production;
    // An empty string is taken as a failed registration and leads to the fallback: a home
    // directory of /opt/app would give /opt/app/SnapVolumeMounts.
    std::string root = production.RegisterProductionDataMount("SnapVolumeMounts", library, "CleanupSnapMounts");
    if (root.empty()) {
        // The callers have no error path; a path straight under "/" would
        // mount snapshots over the root's own folders.
        KXPI_PlatformBase platform;
        root = std::string(platform.getHomeDirectory()) + "/SnapVolumeMounts";
        KxLogWrite(-1, "KXSnapOSUtil::getDefaultMountPath", __LINE__, 0,
                   "Cannot register the production data mount; using mount root [%s]", root.c_str());
    }
    return root;
}

// Registers the root anew on each call. For several volumes, fetch the root once and use the
// overload that takes it.
std::string KXSnapOSUtil::getDefaultMountPath(const SMVolumeInfo& a_volume)
{
    return getDefaultMountPath(a_volume, getDefaultMountRoot());
}

// Pure formatting with no registration. Root /r, tessel id 2, archive file 7, copy 3 and volume id
// -15 give /r/SnapMnt_1_2_7_3_15.
std::string KXSnapOSUtil::getDefaultMountPath(const SMVolumeInfo& a_volume, const std::string& a_root)
{
    long long volumeId = std::llabs(static_cast<long long>(a_volume.getSMVolumeId()));
    return a_root + "/SnapMnt_1_" + std::to_string(a_volume.getTesselId()) + "_" +
           std::to_string(a_volume.getArchFileId()) + "_" + std::to_string(a_volume.getCopyId()) + "_" +
           std::to_string(volumeId);
}

unsigned long KXSnapOSUtil::getVMHostID(unsigned long a_clientId)
{
    KXClient client(a_clientId);
    ClientProperties* properties = client.getClientProperties(nullptr);
    // Built before the first check because both failures below begin with it; they differ in whose
    // error text follows, the client's or that of its properties.
    std::string prefix = std::string("FAILED to obtain client (id:") + static_cast<int>(a_clientId) + ") properties";
    if (!properties)
        throw hostLookupError("static long unsigned int KXSnapOSUtil::getVMHostID(long unsigned int)", __LINE__, prefix + client.getErrorString());
    unsigned long hostId = 0;
    if (properties->getVMHostId(hostId, nullptr) != 0)
        throw hostLookupError("static long unsigned int KXSnapOSUtil::getVMHostID(long unsigned int)", __LINE__, prefix + properties->getErrorString(0));
    return hostId;
}

// Works in two steps, from the subclient to its replication set id and from that set to the
// destination host. Each step returns nonzero on failure and then throws, so neither initial 0 is
// ever used as an answer.
unsigned long KXSnapOSUtil::getDDRHostID(unsigned long a_subclientId)
{
    Subclient subclient(a_subclientId);
    EvDebug debug;
    unsigned long repSetId = 0;
    int destinationHostId = 0;
    if (subclient.getDDRRepSetId(repSetId, nullptr) != 0)
        throw hostLookupError("static long unsigned int KXSnapOSUtil::getDDRHostID(long unsigned int)", __LINE__,
                              std::string("FAILED to get repset id for client (id:") +
                                  static_cast<int>(a_subclientId) + "):" + subclient.getErrorString(0));
    debug.DebugLvl("static long unsigned int KXSnapOSUtil::getDDRHostID(long unsigned int)", 2, "rep set id is %ld", static_cast<long>(repSetId));

    FileReplicationBackupSet repSet(repSetId);
    // The set's own error text says why the set could not answer.
    if (repSet.getDestinationHostId(destinationHostId, nullptr) != 0)
        throw hostLookupError("static long unsigned int KXSnapOSUtil::getDDRHostID(long unsigned int)", __LINE__,
                              std::string("FAILED to get destination host id for rep set (id:") +
                                  static_cast<int>(repSetId) + "):" + repSet.getErrorString(0));
    debug.DebugLvl("static long unsigned int KXSnapOSUtil::getDDRHostID(long unsigned int)", 2, "destination host id %lu",
                   static_cast<unsigned long>(static_cast<long>(destinationHostId)));
    // A negative id would be sign-extended: -1 becomes the largest unsigned long.
    return static_cast<unsigned long>(static_cast<long>(destinationHostId));
}

// Returns 0 after copying, or else the buffer size needed including the terminator, with the
// buffer untouched. For "/tmp" a length of 5 succeeds and a length of 4 returns 5; a null buffer
// simply asks for the size. a_length is read but not updated, and a missing directory counts as an
// empty name.
short KXSnapOSUtil::getTemporaryDirectoryName(char* a_buffer, short& a_length)
{
    KXPI_PlatformBase platform;
    const char* directory = platform.getMerovanTempDirectory();
    size_t length = directory ? std::strlen(directory) : 0;
    // The sign test must come before the cast, since a negative length turned into size_t would be
    // huge and let the copy through.
    if (a_buffer && a_length > 0 && length < static_cast<size_t>(a_length)) {
        std::memcpy(a_buffer, directory ? directory : "", length + 1);
        return 0;
    }
    return static_cast<short>(length + 1);
}

std::string KXSnapOSUtil::getVMID() { return std::string(); }
