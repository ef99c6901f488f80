#pragma once

#include <functional>

#include "KXSnapOSUtil.h"
#include "KXSnapOSUtilVSACloud.h"

// The host variants the factory builds.
enum class OSUtilVariant { UNIX, Block, FSDirectUNIX, NAS, Nutanix, ASM, VMware, VSACloud, VSACloudAzure };

// What the factory decided for a job step: the variant and the values its
// constructor takes.
struct OSUtilChoice {
    OSUtilVariant variant = OSUtilVariant::UNIX;
    int engineId = 0;
    bool withJobId = false;  // VMware and the Azure cloud variant
    long jobId = -1;
};

// The decision alone, with its log lines.
OSUtilChoice chooseOSUtilVariant(int a_appId, int a_engineId, SMVolSnapInfo* a_job);

// Builds the chosen variant; may throw.
KXSnapOSUtil* makeOSUtilVariant(const OSUtilChoice& a_choice);

// Tests: builds variants through another maker for the life of the object.
class ScopedOSUtilMaker {
public:
    using Maker = std::function<KXSnapOSUtil*(const OSUtilChoice&)>;
    explicit ScopedOSUtilMaker(Maker a_maker);
    ~ScopedOSUtilMaker();
    ScopedOSUtilMaker(const ScopedOSUtilMaker&) = delete;
    ScopedOSUtilMaker& operator=(const ScopedOSUtilMaker&) = delete;

private:
    Maker m_previous;
};
