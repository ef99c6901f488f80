#pragma once
// What the revert tests on the real host share: a plain job, a new ext4 on
// a loop device, and what a revert is given in place of the central server,
// the clock and the udev programs.
#include <fstream>
#include <sstream>
#include <string>

#include "FakeClock.h"
#include "FakeMMSnapService.h"
#include "CaptureLog.h"
#include "LoopHost.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/HostRoots.h"

namespace revert_on_host {

inline std::string contentOf(const std::string& a_path)
{
    std::ifstream in(a_path);
    std::ostringstream all;
    all << in.rdbuf();
    return in ? all.str() : std::string("<missing>");
}

inline bool writeFile(const std::string& a_path, const std::string& a_text)
{
    std::ofstream out(a_path);
    out << a_text;
    return static_cast<bool>(out);
}

// A job of one plain volume mounted at a_dir from a_device, with its
// snapshot on a_snapshot.
inline SMVolSnapInfo plainJob(long a_id, const std::string& a_dir, const std::string& a_device,
                       const std::string& a_snapshot)
{
    SMVolSnapInfo job;
    job.setJobId(a_id);
    SMVolumeInfo volume;
    volume.setSourcePath(a_dir);
    volume.setSourceDevice(a_device);
    volume.setVolumeFlags(4);
    const int volumeId = job.addVolume(volume, true);
    SMSnapInfo snap;
    snap.setSnapSourceDevice(a_device);
    snap.setSnapDevice(a_snapshot);
    SMVolSnapMapInfo map;
    map.setSMVolumeId(volumeId);
    map.setSMSnapId(job.addSnap(snap, true));
    job.addVolSnapMap(map, true);
    return job;
}

// The snapshot an array would take: a sparse copy of the image of the file
// system at a_dir, made while it is frozen.
inline bool copyFrozen(LoopHost& a_host, const std::string& a_dir, const std::string& a_image, const std::string& a_copy,
                std::string* a_error)
{
    if (!a_host.run({"fsfreeze", "-f", a_dir}, a_error))
        return false;
    const bool copied = a_host.run({"cp", "--sparse=always", a_image, a_copy}, a_error);
    return a_host.run({"fsfreeze", "-u", a_dir}, a_error) && copied;
}

// A new ext4 on a loop device, mounted at the fixture's mount point "data";
// the image, device and mount point, or false with the reason.
struct MountedExt4 {
    std::string image, device, dir;
};
inline bool mountNewExt4(LoopHost& a_host, MountedExt4& a_out, std::string* a_error)
{
    a_out.image = a_host.image("source.img", 64);
    if (a_out.image.empty() || !a_host.run({"mkfs.ext4", "-q", "-F", a_out.image}, a_error))
        return false;
    a_out.device = a_host.attach(a_out.image, a_error);
    if (a_out.device.empty())
        return false;
    a_out.dir = a_host.mountPoint("data");
    return DoMount(a_out.device.c_str(), a_out.dir.c_str(), "rw", "ext4", 0);
}

// What a revert on the host is given in place of the central server, the
// clock and the udev programs, for the life of a test.
struct RevertSetting {
    explicit RevertSetting(LoopHost& a_host) : noUdev(withoutUdev(a_host))
    {
        service.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply&) { return true; };
    }
    static HostRoots withoutUdev(LoopHost& a_host)
    {
        HostRoots roots = hostRoots();
        roots.sbin = a_host.mountPoint("no-udev");
        return roots;
    }

    FakeMMSnapService service;
    FakeClock clock;
    ScopedHostRoots noUdev;
    CaptureLog log;
};

} // namespace revert_on_host
