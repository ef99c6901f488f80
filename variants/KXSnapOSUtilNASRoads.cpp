/*
 * Mounts and unmounts NFS snapshots of storage arrays on this host. The Isilon road looks up the
 * array's login, has a library loaded at run time export the snapshot path to the mount host, and
 * then mounts it; the generic road goes straight to the mount. Netapp mounts are refused with an
 * error, while Netapp unmounts report success without doing anything. The Isilon and generic
 * unmounts share one routine, which consults the host's mount table after a failure.
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ComparePath.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXSnapOSUtilNAS.h"
#include "KxException.h"
#include "engineinfo/SecretWipe.h"
#include "unix/VRHSMMntTab.h"
#include "variants/NASLibrary.h"
#include "variants/NASSupport.h"

namespace {

constexpr const char* kSource = "KXSnapOSUtilNAS";
constexpr int kMountPointBusy = 60615;
constexpr int kUnmountFailed = 60616;
// The size is also handed to getArrayInfoByID as a short, so it has to stay at or below 32767.
constexpr int kRecordBuffer = 4096;

// The export entry point of the Isilon management library.
using CreateNfsExportIsilon_t = bool (*)(long long& a_jobId, std::string& a_targetHostName, std::string& a_user,
                                         std::string& a_password, std::string& a_snapPath, std::string& a_exportPath,
                                         std::string& a_client, std::string& a_output, std::string& a_error);

// The path with the folder that holds it resolved through links, as the
// mount table shows it; the path itself when that folder cannot be resolved.
// The last part is not resolved: a stat of a mount point whose NFS server is
// gone can hang.
std::string withParentResolved(const std::string& a_path)
{
    // Trailing slashes are left out of the last part. With "/mnt/link/snap/" and /mnt/link
    // pointing to /data, last is 13 and slash is 9, so the parent "/mnt/link" resolves to "/data"
    // and the result is "/data/snap". A path of slashes alone, or one without a slash, is returned
    // as given.
    const size_t last = a_path.find_last_not_of('/');
    const size_t slash = last == std::string::npos ? std::string::npos : a_path.find_last_of('/', last);
    if (slash == std::string::npos)
        return a_path;
    const std::string parent = slash == 0 ? "/" : a_path.substr(0, slash);
    char resolved[PATH_MAX];
    if (!::realpath(parent.c_str(), resolved))
        return a_path;
    const std::string folder = resolved;
    // A root parent becomes an empty text, so that "/snap" stays "/snap" and does not turn into
    // "//snap".
    return (folder == "/" ? "" : folder) + a_path.substr(slash, last - slash + 1);
}

// Whether the host's mount table shows something mounted on the path; an
// unreadable table counts as mounted.
bool stillMounted(const std::string& a_mountPath)
{
    try {
        // Both spellings are compared, since the caller's path may run through a link while the
        // table shows the resolved folder.
        const std::string resolved = withParentResolved(a_mountPath);
        for (const VRHSMMntTab::Entry& entry : VRHSMMntTab().getAll())
            if (ComparePath::Check(a_mountPath.c_str(), entry.dir.c_str()) == ComparePath::kSame ||
                ComparePath::Check(resolved.c_str(), entry.dir.c_str()) == ComparePath::kSame)
                return true;
        return false;
    } catch (const KxException&) {
        // Answering true makes unmountMountPath report its failure instead of taking an unreadable
        // table as proof that the mount is gone.
        return true;
    }
}

} // namespace

CRoError KXSnapOSUtilNAS::mountVolumesNetapp(const std::string&, const std::string&, const std::string&,
                                             const unsigned int&, std::string&)
{
    return failWith("KXSnapOSUtilNAS::mountVolumesNetapp", __LINE__,
                    "Netapp snapshot mount not supported on this platform.");
}

CRoError KXSnapOSUtilNAS::mountVolumesIsilon(const std::string& a_targetHostName, const std::string& a_snapPath,
                                             const std::string& a_mountPath, const unsigned int& a_mountHostId,
                                             std::string&)
{
    static const char* kFunction = "KXSnapOSUtilNAS::mountVolumesIsilon";
    // The library is opened on first use and the handle is kept in the object for later calls. A
    // failed open leaves it null, so the next call tries again.
    if (!m_hIsilonLib) {
        std::string why;
        m_hIsilonLib = openNasLibrary("libPemboral.so", &why);
        if (!m_hIsilonLib) {
            m_oDebug.DebugLvl(kFunction, 2, m_jobId, "%s", why.c_str());
            return failWith(kFunction, __LINE__, "Failed to find the Pemboral library.");
        }
    }

    // The buffer starts as zeros, so a record shorter than the buffer is still terminated when
    // ParseArrayInfo reads it as a C string.
    std::vector<char> record(kRecordBuffer, '\0');
    std::string user, password;
    // Declared after the buffer and the password, so it is destroyed before them and can still
    // reach both. That wipes them on each return below, failures included.
    struct Wipe {
        std::vector<char>& record;
        std::string& password;
        ~Wipe()
        {
            wipeSecret(record.data(), record.size());
            wipeSecret(password);
        }
    } wipe{record, password};
    short length = kRecordBuffer;
    if (getArrayInfoByID(a_targetHostName.c_str(), record.data(), length) != 0)
        return failWith(kFunction, __LINE__, "Failed to get login information for [" + a_targetHostName + "] array.");
    if (!ParseArrayInfo(m_jobId, record.data(), user, password))
        return failWith(kFunction, __LINE__,
                        "Failed to parse login information for [" + a_targetHostName + "] array.");

    ::dlerror();
    // The cast switches off type checking, so the alias has to match the library's function
    // exactly. The std::string references also need both sides to use the same C++ library ABI.
    auto createExport = reinterpret_cast<CreateNfsExportIsilon_t>(::dlsym(m_hIsilonLib, "CreateNfsExportIsilon"));
    if (!createExport)
        return failWith(kFunction, __LINE__, "Failed to find the CreateNFSExport routine in the Pemboral library.");
    m_oDebug.DebugLvl(kFunction, 3, m_jobId, "NFS Export path = [%s].", a_snapPath.c_str());
    m_oDebug.DebugLvl(kFunction, 3, m_jobId, "Mount host ID = [%d].", static_cast<int>(a_mountHostId));

    std::string mountHost;
    if (!GetNetHostClientName(m_jobId, a_mountHostId, mountHost))
        return failWith(kFunction, __LINE__,
                        "Failed to get net host name for Mount Host ID [" + std::to_string(a_mountHostId) + "].");
    m_oDebug.DebugLvl(kFunction, 3, m_jobId, "Mounting to host [%s].", mountHost.c_str());

    std::string client;
    if (!GetIPAddressForHost(client, mountHost, static_cast<unsigned long long>(m_jobId))) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId,
                          "Failed to get IP address for mount host[%s]. Using mount host for export permissions.",
                          mountHost.c_str());
        // A failed lookup does not stop the mount: the host name itself is passed as the client of
        // the export.
        client = mountHost;
    }

    // The routine takes non-const references, so it works on copies and cannot change m_jobId or
    // the caller's arguments. The snapshot path doubles as the export path.
    long long jobId = m_jobId;
    std::string target = a_targetHostName, snapPath = a_snapPath, exportPath = a_snapPath, output, error;
    if (!createExport(jobId, target, user, password, snapPath, exportPath, client, output, error)) {
        m_oDebug.DebugLvl(kFunction, -1, m_jobId, "Failed to export path [%s] for mount host [%s].",
                          a_snapPath.c_str(), client.c_str());
        // This failure carries the library's own error text, with 60002 set both in m_errCode and
        // in the returned error.
        m_errCode = 60002;
        return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, kFunction, __LINE__), 60002, "%s", error.c_str());
    }
    m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Exported path [%s] for mount host [%s].", a_snapPath.c_str(),
                      client.c_str());

    const std::string place = "[" + a_targetHostName + ":" + a_snapPath + "] under [" + a_mountPath + "].";
    // The mount has to follow the export, because an NFS server turns away clients that its export
    // does not admit.
    if (!DoNFSPathMount(m_jobId, a_targetHostName, a_snapPath, a_mountPath))
        return failWith(kFunction, __LINE__, "Failed to mount " + place);
    m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Mounted %s", place.c_str());
    return CRoError();
}

CRoError KXSnapOSUtilNAS::mountVolumesGeneric(const std::string& a_targetHostName, const std::string& a_mountPath,
                                              const std::string& a_exportPath)
{
    static const char* kFunction = "KXSnapOSUtilNAS::mountVolumesGeneric";
    const std::string place = "[" + a_targetHostName + ":" + a_exportPath + "] under [" + a_mountPath + "].";
    if (!DoNFSPathMount(m_jobId, a_targetHostName, a_exportPath, a_mountPath))
        return failWith(kFunction, __LINE__, "Failed to mount " + place);
    m_oDebug.DebugLvl(kFunction, 0, m_jobId, "Mounted %s", place.c_str());
    return CRoError();
}

CRoError KXSnapOSUtilNAS::unmountVolumesNetapp(const std::string&, const std::string&, const std::string&,
                                               const std::string&)
{
    // There is nothing to undo here, as mountVolumesNetapp refuses each request.
    return CRoError();
}

CRoError KXSnapOSUtilNAS::unmountVolumesIsilon(const std::string&, const std::string&, const std::string&,
                                               const std::string& a_mountPath)
{
    return unmountMountPath("KXSnapOSUtilNAS::unmountVolumesIsilon", a_mountPath);
}

CRoError KXSnapOSUtilNAS::unmountVolumesGeneric(const std::string&, const std::string& a_mountPath)
{
    return unmountMountPath("KXSnapOSUtilNAS::unmountVolumesGeneric", a_mountPath);
}

// Shared by the Isilon and generic unmounts; a_function is the caller's name, so that log lines
// and error locations point to the method that was called.
CRoError KXSnapOSUtilNAS::unmountMountPath(const char* a_function, const std::string& a_mountPath)
{
    m_oDebug.DebugLvl(a_function, 2, m_jobId, "Attempting to unmount a_sMountPath[%s]", a_mountPath.c_str());
    int code = 0;
    if (DoNFSPathUnmount(m_jobId, a_mountPath, &code)) {
        m_oDebug.DebugLvl(a_function, 0, m_jobId, "Unmounted [%s].", a_mountPath.c_str());
        return CRoError();
    }
    m_oDebug.DebugLvl(a_function, -1, m_jobId, "Failed to unmount [%s].", a_mountPath.c_str());
    // A failed unmount still counts as success once the table no longer shows the path, for
    // instance when it was already unmounted.
    if (!stillMounted(a_mountPath))
        return CRoError();
    // Code 16 is the one reported as a busy mount point. Any other value, including the -1 that
    // DoNFSPathUnmount leaves when it refuses a path, becomes the general unmount failure.
    const bool busy = code == 16;
    return FXErrorUtil::ErrorMM(FXCodeLocation(kSource, a_function, __LINE__), busy ? kMountPointBusy : kUnmountFailed,
                                "%s", busy ? "mount point is busy" : "unmount failed");
}
