#pragma once

#include <string>
#include <vector>

#include "KXSnapEngine.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"
#include "SnapInfo.h"

// An engine object of a given id without a plug-in, for what needs none.
class BareEngine : public KXSnapEngine {
public:
    explicit BareEngine(int a_engineId, long long a_jobId = 1) : KXSnapEngine(EvEvent(a_jobId))
    {
        m_nEngineId = a_engineId;
    }
    std::map<int, KXSnapEngine*>& children() { return m_childEngines; }
};

struct SnapSpec {
    int id;
    int engine;
    int original = 0;
    int flags = 0;
    long flagsEx = 0;
    int connection = 0;
    int unmap = 0;
    std::string backend = {};
    int controlHost = 0;
    std::string source = {};
};

inline SMSnapInfo makeSnap(const SnapSpec& a_spec)
{
    SMSnapInfo snap;
    snap.setSMSnapId(a_spec.id);
    snap.setSnapShotEngineId(a_spec.engine);
    snap.setOriginalSnapEngineId(a_spec.original);
    snap.setSnapFlagsEx(a_spec.flagsEx | static_cast<unsigned int>(a_spec.flags));
    snap.setConnectionType(a_spec.connection);
    snap.setUnmapMode(a_spec.unmap);
    snap.setBackendArrayName(a_spec.backend);
    snap.setControlHostId(a_spec.controlHost);
    snap.setSnapSourceDevice(a_spec.source);
    return snap;
}

inline SMVolSnapInfo makeJob(int a_opType, const std::vector<SnapSpec>& a_snaps, long long a_jobId = 1)
{
    SMVolSnapInfo job;
    job.setJobId(static_cast<int>(a_jobId));
    job.setSnapOpType(a_opType);
    for (const SnapSpec& spec : a_snaps)
        job.addSnap(makeSnap(spec), false);
    return job;
}

inline void addEngine(SMVolSnapInfo& a_job, int a_id, long a_capabilities = 0, const std::string& a_library = "")
{
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(a_id);
    engine.setCapabilitiesEx(a_capabilities);
    engine.setSnapEngineDLL(a_library);
    a_job.addSnapShotEngine(engine);
}

inline void addMeta(SMVolSnapInfo& a_job, int a_type, int a_refType, int a_refId, const std::string& a_text)
{
    SMMetaDataInfo meta;
    meta.setMetaDataType(a_type);
    meta.setRefType(a_refType);
    meta.setRefId(a_refId);
    meta.setMetaData(a_text);
    a_job.addMetaData(meta, true);
}

// The snapshot ids of an array.
inline std::vector<int> arrayIds(KXSO::SnapInfo** a_array, int a_count)
{
    std::vector<int> ids;
    for (int i = 0; i < a_count; ++i)
        ids.push_back(a_array[i]->getSnapNumber());
    return ids;
}

// prepareArray's snapshot ids, the array freed again.
inline std::vector<int> selected(KXSnapEngine& a_engine, SMVolSnapInfo& a_job)
{
    int count = -1;
    KXSO::SnapInfo** array = a_engine.prepareArray(a_job, count);
    std::vector<int> ids = arrayIds(array, count);
    KXSnapEngine::releaseArray(array, count);
    return ids;
}

#include "EngineTestSupport.h"

// A job whose engines are test engine variants, each placed under a name
// of its own in a product home of the test's own.
class MultiEngineTest : public ::testing::Test {
protected:
    explicit MultiEngineTest(int a_opType = 2) : m_job(makeJob(a_opType, {})) {}

    // Adds an engine record served by the variant; its control starts empty.
    int engine(const std::string& a_variant, long a_caps = 0)
    {
        int id = freshEngineId();
        std::string name = a_variant + "_" + std::to_string(id);
        m_home.place(a_variant, name);
        testEngineControl(a_variant).reset();
        addEngine(m_job, id, a_caps, name);
        return id;
    }
    void snaps(const std::vector<SnapSpec>& a_snaps)
    {
        for (const SnapSpec& spec : a_snaps)
            m_job.addSnap(makeSnap(spec), false);
    }
    // The parent of a multi-engine job over m_job.
    EnginePtr parent()
    {
        CRoError error;
        EnginePtr engine(KXSnapEngine::getAllSnapEngineInstance(1, m_job, EvEvent(1), &error));
        EXPECT_NE(engine, nullptr) << error.AsString();
        return engine;
    }

    EngineHome m_home;
    SMVolSnapInfo m_job;
};

// A new engine copy of a fresh id served by a test engine variant, its record
// added to the job; the variant's control has forgotten the load's calls.
inline std::unique_ptr<KXSnapEngine> loadJobTestEngine(EngineHome& a_home, SMVolSnapInfo& a_job,
                                                       const std::string& a_variant,
                                                       long a_caps, int& a_engineId)
{
    a_engineId = freshEngineId();
    std::string name = a_variant + "_" + std::to_string(a_engineId);
    a_home.place(a_variant, name);
    addEngine(a_job, a_engineId, a_caps, name);
    CRoError error;
    std::unique_ptr<KXSnapEngine> made(
        KXSnapEngine::getInstance(1, engineRecord(a_engineId, name), EvEvent(1), &error));
    EXPECT_NE(made, nullptr) << error.AsString();
    testEngineControl(a_variant).reset();
    return made;
}
