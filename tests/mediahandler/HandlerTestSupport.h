#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../engine/EngineTestSupport.h"
#include "CaptureLog.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

// A job of a_volumes volumes, each with one snapshot of engine a_engineId
// linked to it by a map; ids start at a_firstId. Volumes carry subclient
// (application) id 500.
inline SMVolSnapInfo makeJob(int a_jobId, int a_engineId, int a_volumes = 1, int a_firstId = 1)
{
    SMVolSnapInfo job;
    job.setJobId(a_jobId);
    for (int i = 0; i < a_volumes; ++i) {
        const int id = a_firstId + i;
        SMVolumeInfo volume;
        volume.setSMVolumeId(id);
        volume.setAppId(500);
        job.addVolume(volume, false);
        SMSnapInfo snap;
        snap.setSMSnapId(id);
        snap.setSnapShotEngineId(a_engineId);
        job.addSnap(snap, false);
        SMVolSnapMapInfo map;
        map.setSMVolSnapMapId(id);
        map.setSMVolumeId(id);
        map.setSMSnapId(id);
        job.addVolSnapMap(map, false);
    }
    return job;
}

// A handler over a product home of the test's own, where test engine
// plug-ins can be placed under fresh engine ids.
class HandlerTest : public ::testing::Test {
protected:
    // Places a variant of the test engine and returns the engine id it
    // answers to; the plug-in's recorded calls are cleared.
    int placeEngine(const std::string& a_variant = "libKxTestEngine")
    {
        testEngineControl(a_variant).reset();
        const int id = freshEngineId();
        const std::string name = a_variant + "_" + std::to_string(id);
        m_home.place(a_variant, name);
        m_engines[id] = engineRecord(id, name);
        return id;
    }
    // A job whose snapshots are of engine a_engineId, which its engine list holds.
    SMVolSnapInfo jobOf(int a_jobId, int a_engineId, int a_volumes = 1, int a_firstId = 1)
    {
        SMVolSnapInfo job = makeJob(a_jobId, a_engineId, a_volumes, a_firstId);
        addEngine(job, a_engineId);
        return job;
    }
    void addEngine(SMVolSnapInfo& a_job, int a_engineId)
    {
        auto known = m_engines.find(a_engineId);
        a_job.addSnapShotEngine(known != m_engines.end() ? known->second : engineRecord(a_engineId, "KxNoSuchEngine"));
    }

    EngineHome m_home;
    CaptureLog m_log;
    std::map<int, SMSnapShotEngineInfo> m_engines;
    std::unique_ptr<RIRISnapHandlerInternal> m_handler = std::make_unique<RIRISnapHandlerInternal>();
};

// The entry points the test engine variant ran, without the version query
// of a load.
inline std::vector<std::string> pluginCalls(const std::string& a_variant = "libKxTestEngine")
{
    std::vector<std::string> out;
    for (const std::string& entry : testEngineControl(a_variant).entries())
        if (entry != "version")
            out.push_back(entry);
    return out;
}

// The level of a captured line holding a_text; -100 when there is none.
inline int levelOf(CaptureLog& a_log, const std::string& a_text)
{
    for (const LogLine& line : a_log.lines())
        if (line.text.find(a_text) != std::string::npos)
            return line.level;
    return -100;
}
