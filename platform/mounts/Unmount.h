#pragma once

#include <string>

#include "platform/paths/PathWalk.h"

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

// What the library needs to know of a block device once its last mount here
// is gone: whether something still holds it. A file system that another
// mount namespace keeps alive keeps its device claimed, and a disk
// overwritten under it is torn.
class ExclusiveOpener {
public:
    virtual ~ExclusiveOpener() = default;
    // Opens the block device at a_device (an absolute path; links followed
    // as the path walk follows them) with O_RDONLY|O_EXCL|O_CLOEXEC and
    // closes it at once. 0, or an error number: EBUSY while a mounted file
    // system or another exclusive holder has it, ENOTBLK for any other kind
    // of object, which is not opened.
    virtual int openExclusive(const std::string& a_device) = 0;
};

// The process-wide one: the host's devices, unless a test installed another.
ExclusiveOpener& exclusiveOpener();

class ScopedExclusiveOpener {
public:
    explicit ScopedExclusiveOpener(ExclusiveOpener& a_opener);
    ~ScopedExclusiveOpener();
    ScopedExclusiveOpener(const ScopedExclusiveOpener&) = delete;
    ScopedExclusiveOpener& operator=(const ScopedExclusiveOpener&) = delete;

private:
    ExclusiveOpener* m_previous;
};
