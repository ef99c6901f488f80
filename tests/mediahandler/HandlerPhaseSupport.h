#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HandlerTestSupport.h"
#include "RecordingOSUtil.h"
#include "osutil/KXSnapOSUtilFactory.h"

// What the host steps of a job answer, and what they were asked.
struct HostScript {
    std::map<std::string, bool> results;  // by operation; absent: success
    std::map<std::string, bool> throws;   // by operation: throws instead
    CRoError suspend, resume, lvmCheck;
    std::vector<std::string> calls;

    bool step(const std::string& a_name)
    {
        calls.push_back(a_name);
        if (throws.count(a_name))
            throw std::runtime_error(a_name + " threw");
        auto found = results.find(a_name);
        return found == results.end() || found->second;
    }
    int count(const std::string& a_name) const
    {
        int n = 0;
        for (const std::string& call : calls)
            n += call == a_name;
        return n;
    }
};

// An OS utility whose job-level operations answer from a script.
class ScriptedOSUtil : public RecordingOSUtil {
public:
    explicit ScriptedOSUtil(HostScript& a_script) : m_script(a_script) {}

    using RecordingOSUtil::mountVolumes;
    using RecordingOSUtil::unmountVolumes;

    bool mountVolumes(SMVolSnapInfo&) override { return m_script.step("mountVolumes"); }
    bool unmountVolumes(SMVolSnapInfo&) override { return m_script.step("unmountVolumes"); }
    bool removeDevices(SMVolSnapInfo&) override { return m_script.step("removeDevices"); }
    bool prepareRevert(SMVolSnapInfo&) override { return m_script.step("prepareRevert"); }
    bool finishRevert(SMVolSnapInfo&) override { return m_script.step("finishRevert"); }
    bool prepareDelete(SMVolSnapInfo&) override { return m_script.step("prepareDelete"); }
    bool finishDelete(SMVolSnapInfo&) override { return m_script.step("finishDelete"); }
    bool scanASMDisks(SMVolSnapInfo&) override { return m_script.step("scanASMDisks"); }
    CRoError suspendWrites(SMVolSnapInfo&) override
    {
        m_script.step("suspendWrites");
        return m_script.suspend;
    }
    CRoError resumeWrites(SMVolSnapInfo&) override
    {
        m_script.step("resumeWrites");
        return m_script.resume;
    }
    CRoError preMapSnapsOSLVMCheck(bool) override
    {
        m_script.step("preMapSnapsOSLVMCheck");
        return m_script.lvmCheck;
    }

private:
    HostScript& m_script;
};

// A handler whose OS utilities answer from m_host and whose engine is the
// test engine plug-in, placed under a fresh id.
class PhaseTest : public HandlerTest {
protected:
    PhaseTest() : m_maker([this](const OSUtilChoice&) -> KXSnapOSUtil* { return new ScriptedOSUtil(m_host); }) {}
    // A job of a_volumes volumes whose snapshots are of the placed engine;
    // the job's own engine id is a_jobEngine when given.
    SMVolSnapInfo& makePhaseJob(int a_volumes = 2, int a_jobEngine = 0)
    {
        m_engineId = placeEngine();
        m_job = jobOf(5, m_engineId, a_volumes);
        m_job.setSnapShotEngineId(a_jobEngine ? a_jobEngine : m_engineId);
        m_job.setSourceClientId(3);
        m_job.setOpMode(static_cast<SMOpMode>(1));  // no central server here
        return m_job;
    }
    TestEngineControl& engine() { return testEngineControl("libKxTestEngine"); }
    int engineCalls(const std::string& a_entry)
    {
        int n = 0;
        for (const std::string& entry : engine().entries())
            n += entry == a_entry;
        return n;
    }
    std::vector<int> mountStatuses() const
    {
        std::vector<int> out;
        for (auto volume = m_job.volumeListBegin(); volume != m_job.volumeListEnd(); ++volume)
            out.push_back(volume->getMountStatus());
        return out;
    }
    int questions()
    {
        int count = 0;
        for (const LogLine& line : m_log.lines())
            count += line.text.rfind("Before WhatNext", 0) == 0;
        return count;
    }

    HostScript m_host;
    ScopedOSUtilMaker m_maker;
    SMVolSnapInfo m_job;
    int m_engineId = 0;
};
