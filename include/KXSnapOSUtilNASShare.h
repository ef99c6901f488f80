#pragma once

#include <string>

#include "KXSnapOSUtilUNIX.h"
#include "KxSnapExport.h"

// A UNIX utility that mounts and unmounts NAS shares through the UNIX mount
// primitives. Nothing in the library builds one; callers may.
class KXSNAP_API KXSnapOSUtilNASShare : public KXSnapOSUtilUNIX {
public:
    ~KXSnapOSUtilNASShare() override;

    // The UNIX DoMount of the share on the mount path (mount phase).
    virtual CRoError MountNASShare(const std::string& a_share, const std::string& a_mountPath,
                                   const std::string& a_options, const std::string& a_fsType);
    // Unmounts the mount path (a failure is only logged) and removes its
    // folder; the result is the removal's.
    virtual CRoError UnMountNASShare(const std::string& a_share, const std::string& a_mountPath);
};
