#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "LoopHost.h"
#include "SMVolSnapInfo.h"

// The file system at a_dir frozen for the object's lifetime.
class Frozen {
public:
    explicit Frozen(const std::string& a_dir) : m_fd(::open(a_dir.c_str(), O_RDONLY | O_DIRECTORY))
    {
        m_frozen = m_fd >= 0 && ::ioctl(m_fd, FIFREEZE, 0) == 0;
    }
    ~Frozen()
    {
        if (m_frozen)
            ::ioctl(m_fd, FITHAW, 0);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    bool frozen() const { return m_frozen; }

private:
    int m_fd;
    bool m_frozen = false;
};

// A snapshot as an array would take it: an ext4 source on a loop device,
// mounted, holding before.txt, and a sparse copy of its image taken while
// it was frozen, attached as a second loop device.
struct FrozenExt4Copy {
    std::string source;     // the source's loop device
    std::string sourceDir;  // where it is mounted
    std::string copy;       // the copy's loop device
    std::string error;      // what failed; empty when all was made

    explicit FrozenExt4Copy(LoopHost& a_host) { make(a_host); }
    bool made() const { return error.empty() && !copy.empty(); }

private:
    void make(LoopHost& a_host)
    {
        const std::string image = a_host.image("source.img", 64);
        if (image.empty() || !a_host.run({"mkfs.ext4", "-q", "-F", image}, &error))
            return fail("no source image");
        source = a_host.attach(image, &error);
        if (source.empty())
            return fail("no source device");
        sourceDir = a_host.mountPoint("source");
        if (!a_host.run({"mount", "-t", "ext4", source, sourceDir}, &error))
            return fail("source not mounted");
        { std::ofstream(sourceDir + "/before.txt") << "written before the snapshot\n"; }
        if (!a_host.run({"sync"}, &error))
            return fail("no sync");
        {
            Frozen frozen(sourceDir);
            if (!frozen.frozen())
                return fail("source not frozen");
            if (!a_host.run({"cp", "--sparse=always", image, a_host.folder() + "/snap.img"}, &error))
                return fail("no copy");
        }
        copy = a_host.attach(a_host.folder() + "/snap.img", &error);
        if (copy.empty())
            return fail("no copy device");
    }
    void fail(const char* a_what)
    {
        if (error.empty())
            error = a_what;
    }
};

// A job of one ext4 volume (id 1, on snapshot 101) whose snapshot is the
// copy, to be mounted at a_mountPath.
inline SMVolSnapInfo copyMountJob(const FrozenExt4Copy& a_snapshot, const std::string& a_mountPath, long a_jobId)
{
    SMVolSnapInfo job;
    job.setJobId(a_jobId);
    SMVolumeInfo volume;
    volume.setSMVolumeId(1);
    volume.setSourcePath(a_snapshot.sourceDir);
    volume.setMountPath(a_mountPath);
    volume.setMountOptions("ext4:rw");
    volume.setMountStatus(40);
    job.addVolume(volume, false);
    SMSnapInfo snap;
    snap.setSMSnapId(101);
    snap.setSnapStatus(12);
    snap.setSnapDevice(a_snapshot.copy);
    job.addSnap(snap, false);
    SMVolSnapMapInfo map;
    map.setSMVolumeId(1);
    map.setSMSnapId(101);
    job.addVolSnapMap(map, true);
    return job;
}
