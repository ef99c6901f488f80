#pragma once

#include <functional>
#include <memory>
#include <string>

#include "KXMultiHostArbiter.h"

class EvEvent;
class SMVolSnapInfo;

// What the client asks before each multi-host step: the process-wide
// arbiter, unless a test installed another answerer.
NextStep_t clientWhatNext(MMSMRemoteOpType a_step, SMVolSnapInfo& a_job);

class ScopedClientWhatNext {
public:
    using Answer = std::function<NextStep_t(MMSMRemoteOpType, SMVolSnapInfo&)>;
    explicit ScopedClientWhatNext(Answer a_answer);
    ~ScopedClientWhatNext();
    ScopedClientWhatNext(const ScopedClientWhatNext&) = delete;
    ScopedClientWhatNext& operator=(const ScopedClientWhatNext&) = delete;

private:
    Answer m_previous;
};

// The steps the client runs in this process, through the interface filter
// stack of the media-side handler.
class ClientInProcess {
public:
    virtual ~ClientInProcess() = default;
    virtual bool prepareVolumeSnaps(SMVolSnapInfo& a_job) = 0;
    virtual bool preCreateVolumeSnaps(SMVolSnapInfo& a_job) = 0;
    virtual bool createVolumeSnaps(SMVolSnapInfo& a_job) = 0;
    virtual bool postCreateVolumeSnaps(SMVolSnapInfo& a_job) = 0;
    virtual bool processVPDInfo(SMVolSnapInfo& a_job) = 0;
    virtual int getErrCodeAndStr(std::string& a_text) = 0;
};

// A new stack on the client's event (the filter stack unless a test
// installed another maker).
std::unique_ptr<ClientInProcess> makeClientInProcess(EvEvent* a_event);

class ScopedClientInProcess {
public:
    using Maker = std::function<std::unique_ptr<ClientInProcess>(EvEvent*)>;
    explicit ScopedClientInProcess(Maker a_maker);
    ~ScopedClientInProcess();
    ScopedClientInProcess(const ScopedClientInProcess&) = delete;
    ScopedClientInProcess& operator=(const ScopedClientInProcess&) = delete;

private:
    Maker m_previous;
};

// Forwards one question may make before the client gives up on a central
// server that keeps answering "ask again".
constexpr int kClientMaxForwards = 16;
