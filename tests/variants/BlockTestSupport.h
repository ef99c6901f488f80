#pragma once

#include <string>
#include <vector>

#include "CaptureLog.h"
#include "FakeClock.h"
#include "FakeCommandRunner.h"
#include "FakeDeviceNodes.h"
#include "FakeMountTable.h"
#include "KXSnapOSUtilBlock.h"
#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"

// A host of block snapshots in memory: devices and folders, the mount
// table, a clock that does not sleep, commands that succeed unless
// scripted, and settings.
struct BlockHost {
    BlockHost() { commands.otherwise({0, "", ""}); }

    FakeDeviceNodes nodes;
    FakeMountTable table;
    FakeClock clock;
    FakeCommandRunner commands;
    MemoryConfigStore settings;
};

// One group of block volumes: volume n (from 1) reads snapshot 200 + n,
// whose device is /dev/snap<n>, and mounts on /mnt/v<n>.
struct BlockJob {
    BlockJob() { job.setJobId(91); job.setSnapShotEngineId(53); }

    SMVolumeInfo& add(const std::string& a_mountOptions, BlockHost* a_host = nullptr)
    {
        const int n = static_cast<int>(volumes.size()) + 1;
        SMVolumeInfo volume;
        volume.setSMVolumeId(n);
        volume.setSourcePath("/data/v" + std::to_string(n));
        volume.setMountPath("/mnt/v" + std::to_string(n));
        volume.setMountOptions(a_mountOptions);
        volume.setMountStatus(40);
        volumes.push_back(volume);
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(200 + n);
        snap.setSnapStatus(12);
        snap.setSnapDevice("/dev/snap" + std::to_string(n));
        snaps.push_back(snap);
        job.addSnap(snap, false);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(n);
        map.setSMSnapId(200 + n);
        job.addVolSnapMap(map, true);
        if (a_host) {
            a_host->nodes.addBlock("/dev/snap" + std::to_string(n), 8, static_cast<unsigned long>(16 * n));
            a_host->nodes.addDirectory("/mnt/v" + std::to_string(n));
        }
        return volumes.back();
    }
    CRoError mount(KXSnapOSUtilBlock& a_util)
    {
        a_util.setVolSnapInfo(&job);
        return a_util.mountVolumes(group, volumes, snaps, metaData);
    }
    CRoError unmount(KXSnapOSUtilBlock& a_util)
    {
        a_util.setVolSnapInfo(&job);
        return a_util.unmountVolumes(group, volumes, snaps, metaData);
    }

    SMVolSnapInfo job;
    SMMetaDataInfo group;
    std::vector<SMVolumeInfo> volumes;
    std::vector<SMSnapInfo> snaps;
    std::vector<SMMetaDataInfo> metaData;
};
