#pragma once

#include <string>

#include "SMVolSnapInfo.h"

// A job record that passes every validation chain: a_volumes volumes of
// source client 3 on mount host 7, each with one snapshot of engine 10 on
// control host 1 ("ARRAY-A"), linked by maps.
inline SMVolSnapInfo validClientJob(int a_volumes)
{
    SMVolSnapInfo job;
    job.setJobId(500);
    job.setTesselId(2);
    job.setSourceClientId(3);
    job.setSnapShotEngineId(10);
    job.setOpMode(SM_OPMODE_HARDWARE_DBUPDATE);
    job.setOpSource(1);
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(10);
    engine.setSnapEngineName("Engine10");
    job.addSnapShotEngine(engine);
    SMControlHostInfo host;
    host.setControlHostId(1);
    host.setSMArrayId("ARRAY-A");
    job.addControlHost(host);
    for (int i = 1; i <= a_volumes; ++i) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(i);
        volume.setSourceClientId(3);
        volume.setMountHostId(7);
        volume.setTesselId(2);
        volume.setJobId(500);
        volume.setCopyId(4);
        volume.setArchFileId(9);
        volume.setAppTypeId(29);
        volume.setAppId(5);
        volume.setSourcePath("/data" + std::to_string(i));
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(100 + i);
        snap.setSnapShotEngineId(10);
        snap.setControlHostId(1);
        job.addSnap(snap, false);
        SMVolSnapMapInfo map;
        map.setSMVolSnapMapId(i);
        map.setSMVolumeId(i);
        map.setSMSnapId(100 + i);
        job.addVolSnapMap(map, false);
    }
    return job;
}
