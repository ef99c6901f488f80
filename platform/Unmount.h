#pragma once

#include "platform/PathWalk.h"

// What the library needs of "unmount what is mounted where a walk ended":
// the mount is reached through the walked folder's descriptor, so the path
// is not resolved again and a link or folder swapped in since the walk
// leads nowhere.
class Unmounter {
public:
    virtual ~Unmounter() = default;
    // Unmounts the file system whose root a_walked's object is. Its object
    // descriptor is closed first (it would keep the mount busy); an object
    // that is no longer the one walked, or a link, is not unmounted.
    // 0 or an error number.
    virtual int unmount(WalkedPath& a_walked) = 0;
};

// The process-wide one: the host's umount2, unless a test installed another.
Unmounter& unmounter();

class ScopedUnmounter {
public:
    explicit ScopedUnmounter(Unmounter& a_unmounter);
    ~ScopedUnmounter();
    ScopedUnmounter(const ScopedUnmounter&) = delete;
    ScopedUnmounter& operator=(const ScopedUnmounter&) = delete;

private:
    Unmounter* m_previous;
};
