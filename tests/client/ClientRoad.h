#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "ClientJobs.h"
#include "FakeAppManager.h"
#include "FakeClock.h"
#include "FakeJobSystem.h"
#include "FakeMMSnapService.h"
#include "MemoryConfigStore.h"
#include "client/KXSnapClientAPIRouting.h"

// The in-process stack of a test: every call is recorded in one shared
// list and answered by a script (true when unscripted).
struct FakeInProcess {
    struct Stack : ClientInProcess {
        explicit Stack(FakeInProcess& a_owner) : owner(a_owner) {}
        bool call(const char* a_name, SMVolSnapInfo& a_job)
        {
            owner.calls.push_back(a_name);
            auto it = owner.answers.find(a_name);
            return it == owner.answers.end() ? true : it->second(a_job);
        }
        bool prepareVolumeSnaps(SMVolSnapInfo& a_job) override { return call("prepare", a_job); }
        bool preCreateVolumeSnaps(SMVolSnapInfo& a_job) override { return call("preCreate", a_job); }
        bool createVolumeSnaps(SMVolSnapInfo& a_job) override { return call("create", a_job); }
        bool postCreateVolumeSnaps(SMVolSnapInfo& a_job) override { return call("postCreate", a_job); }
        bool processVPDInfo(SMVolSnapInfo& a_job) override { return call("processVPD", a_job); }
        int getErrCodeAndStr(std::string& a_text) override
        {
            a_text = owner.errText;
            return owner.errCode;
        }
        FakeInProcess& owner;
    };

    FakeInProcess()
        : use([this](EvEvent*) { return std::unique_ptr<ClientInProcess>(new Stack(*this)); })
    {
    }

    std::vector<std::string> calls;
    std::map<std::string, std::function<bool(SMVolSnapInfo&)>> answers;
    int errCode = 0;
    std::string errText;
    ScopedClientInProcess use;
};

// Arbiter answers from a list; the last one repeats.
struct ScriptedArbiter {
    explicit ScriptedArbiter(std::vector<int> a_answers)
        : answers(a_answers.begin(), a_answers.end()),
          use([this](MMSMRemoteOpType a_step, SMVolSnapInfo&) {
              asked.push_back(a_step);
              int answer = answers.front();
              if (answers.size() > 1)
                  answers.pop_front();
              return static_cast<NextStep_t>(answer);
          })
    {
    }
    std::deque<int> answers;
    std::vector<int> asked;
    ScopedClientWhatNext use;
};

// The services the client's public road reaches.
struct ClientServiceFakes {
    FakeMMSnapService service;
    FakeAppManager apps;
    FakeEventService events;
    FakeJobService jobs;
    MemoryConfigStore config;
    FakeClock clock;
};

// Those services answering as a working central server would, and a log.
struct ClientRoadFakes : ClientServiceFakes {
    CaptureLog log;

    ClientRoadFakes()
    {
        apps.clientNames[3] = "src";
        apps.clientNames[7] = "mnt";
        // Requests succeed unless a test says otherwise.
        service.onVolSnapRequest = [](const std::string&, SMVolSnapInfo&, MMSnapReply&) { return true; };
        service.onUpdateVolumeSnaps = [](SMVolSnapInfo&, MMSnapReply&) { return true; };
        service.onProcessVolSnapOperation = [](SnapShotOpType, SMVolSnapInfo&, MMSnapReply&) { return true; };
    }
    std::vector<unsigned int> eventIds()
    {
        std::vector<unsigned int> out;
        for (const auto& posted : events.posted())
            out.push_back(posted.messageId);
        return out;
    }
    bool logged(const std::string& a_text) { return log.contains(a_text); }
};

// Requests named by the central server's fake, without the record updates.
inline std::vector<std::string> centralRequests(FakeMMSnapService& a_service)
{
    std::vector<std::string> out;
    for (const std::string& name : a_service.names())
        if (name != "updateVolumeSnaps")
            out.push_back(name);
    return out;
}

// The central server answers each phase as a media server would, volume by volume.
inline void answerAsAMediaServer(FakeMMSnapService& a_service)
{
    a_service.onVolSnapRequest = [](const std::string& a_name, SMVolSnapInfo& a_job, MMSnapReply&) {
        const int status = a_name == "mountVolumes" ? 59 : a_name == "unmountVolumes" ? 79
                           : a_name == "deleteVolumeSnaps" ? 99 : a_name == "prepareVolumeSnaps" ? 19 : 0;
        if (a_name == "prepareVolumeSnaps")
            a_job.setRemoteOpStatus(SM_ROS_COMPLETE);  // the media server finished the step
        for (auto it = a_job.volumeListBegin(); it != a_job.volumeListEnd(); ++it)
            if (status)
                it->setMountStatus(status);
        return true;
    };
}

inline std::vector<int> mountStatuses(SMVolSnapInfo& a_job)
{
    std::vector<int> out;
    for (auto it = a_job.volumeListBegin(); it != a_job.volumeListEnd(); ++it)
        out.push_back(it->getMountStatus());
    return out;
}
