/*
 * Mounts a share through DoMount with a fixed mount phase, and takes it down by unmounting it and
 * then removing the mount folder.
 */
#include "KXSnapOSUtilNASShare.h"

#include "EvDebug.h"
#include "FXFile.h"

KXSnapOSUtilNASShare::~KXSnapOSUtilNASShare() = default;

CRoError KXSnapOSUtilNASShare::MountNASShare(const std::string& a_share, const std::string& a_mountPath,
                                             const std::string& a_options, const std::string& a_fsType)
{
    return DoMount(a_share, a_mountPath, a_options, a_fsType, MountPhase(1));
}

CRoError KXSnapOSUtilNASShare::UnMountNASShare(const std::string& a_share, const std::string& a_mountPath)
{
    static const char* kFunction = "KXSnapOSUtilNASShare::UnMountNASShare";
    CRoError unmounted = DoUnMount(a_share, a_mountPath);
    if (unmounted.IsError())
        KxLogWrite(-1, kFunction, __LINE__, m_jobId, "Failed to unmount [%s] error [%s]", a_mountPath.c_str(),
                   unmounted.AsString().c_str());
    // The folder is removed after the unmount attempt whatever its outcome. The method's result is
    // that of the removal alone; an unmount error reaches the log but not the caller.
    CRoError removed = FXFile::RemoveFolder(a_mountPath.c_str(), 0);
    if (removed.IsError()) {
        KxLogWrite(-1, kFunction, __LINE__, m_jobId, "RemoveFolder[%s] failed with error [%s]", a_mountPath.c_str(),
                   removed.AsString().c_str());
        return removed;
    }
    return CRoError();
}
