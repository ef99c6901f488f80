#pragma once

#include <string>

// Where the host's kernel and configuration trees lie. The device layer
// builds every sysfs, procfs, release-file and tool path from these, so that
// tests run it over fixture trees.
struct HostRoots {
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::string etc = "/etc";
    std::string sbin = "/sbin";  // where the udev tools are looked for
    std::string vxfs = "/usr/lib/fs/vxfs";  // where the vxfs unmount programs are looked for
};

// The process-wide roots: the host's own, unless a test installed others.
const HostRoots& hostRoots();

class ScopedHostRoots {
public:
    explicit ScopedHostRoots(HostRoots a_roots);
    ~ScopedHostRoots();
    ScopedHostRoots(const ScopedHostRoots&) = delete;
    ScopedHostRoots& operator=(const ScopedHostRoots&) = delete;

private:
    HostRoots m_roots;
    const HostRoots* m_previous;
};
