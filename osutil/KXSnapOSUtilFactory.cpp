/*
 * Picks and builds the host utility object for an application id, an engine id and an optional job
 * record. The inputs are first boiled down to a few facts, which are tested against an ordered
 * table; the first matching row gives the variant and its log line. Building is a separate step
 * that goes through a replaceable maker, so the decision can be exercised without constructing the
 * real objects. getInstance joins the two steps, then gives the new object its ids and the record,
 * and turns an exception from either step into a null result.
 */
#include "osutil/KXSnapOSUtilFactory.h"

#include <mutex>

#include "EvDebug.h"
#include "IsOsUtilAsm.h"
#include "KXSnapOSUtilASM.h"
#include "KXSnapOSUtilBlock.h"
#include "KXSnapOSUtilFSDirectUNIX.h"
#include "KXSnapOSUtilNAS.h"
#include "KXSnapOSUtilNutanix.h"
#include "KXSnapOSUtilUNIX.h"
#include "KXSnapOSUtilVMware.h"
#include "KXSnapOSUtilVSACloud.h"
#include "SMVolSnapInfo.h"
#include "platform/ForkGuard.h"

namespace {

constexpr const char* kFactory = "static KXSnapOSUtil* KXSnapOSUtil::getInstance(int, int, SMVolSnapInfo*)";
constexpr int kOracleAsmVolume = 0x10000;
constexpr int kAzureInstance = 402;
constexpr int kNutanixHypervisor = 601;

// The line number logged is that of this function's own body, so entries are told apart by their
// text alone. A format without a placeholder can leave a_text null.
void log(const char* a_format, const char* a_text = nullptr)
{
    KxLogWrite(1, kFactory, __LINE__, 0, a_format, a_text);
}

// What the rows test, gathered once per call.
struct Facts {
    int appId;
    int engineId;
    bool record;
    // Stays false without a record, because gather returns before the volumes are tested.
    bool asmVolume;   // a volume of the record is an Oracle ASM volume
    // Looked up only for application 106 with engine 58; for other pairs it is 0 even when the
    // record has volumes, so a row may test it only after testing those two ids.
    int hypervisor;   // of the first volume; 0 without a record or volumes
};

bool isApp(const Facts& a_facts, int a_app) { return a_facts.appId == a_app; }
bool isOracleApp(const Facts& a_facts) { return a_facts.appId == 22 || a_facts.appId == 80; }
bool isCloudEngine(const Facts& a_facts)
{
    return a_facts.engineId == 60 || a_facts.engineId == 80 || a_facts.engineId == 82;
}

// One row of the decision table: the first row that matches builds the object.
struct Row {
    bool (*matches)(const Facts&);
    OSUtilVariant variant;
    const char* logLine;      // null: nothing logged
    bool logsVolumes;         // logs each volume before deciding
};

// Order carries meaning: narrow rows stand before the broad ones they overlap. Application 106
// with engine 58 gives Nutanix for hypervisor 601, the Azure variant for 402 and VMware for 0 or
// any other value. Engine 53 is settled before the application rows, so application 134 with
// engine 53 gets Block, not UNIX. The last row matches everything and must stay last, since the
// search has no other end.
const Row kRows[] = {
    {[](const Facts& f) { return f.engineId == 81; }, OSUtilVariant::FSDirectUNIX, nullptr, false},
    {[](const Facts& f) { return f.engineId == 53 && isOracleApp(f) && f.record && f.asmVolume; },
     OSUtilVariant::ASM, "CREATING ASM INSTANCE", false},
    {[](const Facts& f) { return f.engineId == 53 && isOracleApp(f); }, OSUtilVariant::Block,
     "CREATING OLD INSTANCE ", false},
    {[](const Facts& f) { return f.engineId == 53; }, OSUtilVariant::Block, nullptr, false},
    {[](const Facts& f) { return isApp(f, 134) && f.engineId == 60; }, OSUtilVariant::VSACloud,
     "CREATING UNIX OS UTIL INSTANCE for AWS", false},
    {[](const Facts& f) { return isApp(f, 134); }, OSUtilVariant::UNIX, nullptr, false},
    {[](const Facts& f) { return isApp(f, 106) && f.engineId == 58 && f.hypervisor < 1; }, OSUtilVariant::VMware,
     "Source Hypervisor is not available from metadata. Creating VVOL instance for VMWare by default...", false},
    {[](const Facts& f) { return isApp(f, 106) && f.engineId == 58 && f.hypervisor == kNutanixHypervisor; },
     OSUtilVariant::Nutanix, "Creating NutanixOSUtil instance", false},
    {[](const Facts& f) { return isApp(f, 106) && f.engineId == 58 && f.hypervisor == kAzureInstance; },
     OSUtilVariant::VSACloudAzure, "Creating KXSnapOSUtilVSACloud UNIX instance for Azure", false},
    {[](const Facts& f) { return isApp(f, 106) && f.engineId == 58; }, OSUtilVariant::VMware,
     "Creating VVOL instance for VMWare", false},
    {[](const Facts& f) { return isApp(f, 106) && isCloudEngine(f); }, OSUtilVariant::VSACloud,
     "CREATING UNIX OS UTIL INSTANCE for VSA cloud", false},
    {[](const Facts& f) { return isApp(f, 106); }, OSUtilVariant::VMware,
     "Unable to identify Snap Engine for VSA. Creating VVOL instance for VMWare by default...", false},
    {[](const Facts& f) { return isOracleApp(f) && f.record && f.asmVolume; }, OSUtilVariant::ASM,
     "CREATING NEW INSTANCE", true},
    {[](const Facts& f) { return isOracleApp(f); }, OSUtilVariant::UNIX, "CREATING OLD INSTANCE ", true},
    {[](const Facts& f) { return isApp(f, 13); }, OSUtilVariant::NAS, nullptr, false},
    {[](const Facts&) { return true; }, OSUtilVariant::UNIX, nullptr, false},
};

Facts gather(int a_appId, int a_engineId, SMVolSnapInfo* a_job)
{
    Facts facts{a_appId, a_engineId, a_job != nullptr, false, 0};
    if (!a_job)
        return facts;
    facts.asmVolume = IsOsUtilAsm()(*a_job);
    // The volume count is tested first because the begin iterator of an empty list must not be
    // dereferenced.
    if (a_appId == 106 && a_engineId == 58 && a_job->numOfVolume() >= 1)
        facts.hypervisor = a_job->getHypervisorType(a_job->volumeListBegin()->getSMVolumeId());
    return facts;
}

// Serves the log only; the decision rests on the asmVolume fact gathered earlier.
void logVolumes(SMVolSnapInfo& a_job)
{
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
        std::string path = volume->getSourcePath();
        log("CHECKING FOR INST CREATION [%s] ", path.c_str());
        if (volume->getVolumeFlags() & kOracleAsmVolume)
            log("found KXSM_VOLUMEFLAGS_UNIX_ORACLE_OSUTIL_ASM for  [%s] ", path.c_str());
    }
}

// The caller receives a raw pointer from new and owns the object. UNIX leaves the switch and
// shares the final return, so a value outside the enumeration would also yield the UNIX object.
KXSnapOSUtil* makeDefault(const OSUtilChoice& a_choice)
{
    switch (a_choice.variant) {
    case OSUtilVariant::FSDirectUNIX:
        return new KXSnapOSUtilFSDirectUNIX();
    case OSUtilVariant::Block:
        return new KXSnapOSUtilBlock();
    case OSUtilVariant::ASM:
        return new KXSnapOSUtilASM();
    case OSUtilVariant::NAS:
        return new KXSnapOSUtilNAS();
    case OSUtilVariant::Nutanix:
        return new KXSnapOSUtilNutanix();  // value-initialised: zero-filled first
    case OSUtilVariant::VMware:
        return a_choice.withJobId ? new KXSnapOSUtilVMware(a_choice.jobId) : new KXSnapOSUtilVMware();
    case OSUtilVariant::VSACloud:
        return new KXSnapOSUtilVSACloud(a_choice.engineId);
    case OSUtilVariant::VSACloudAzure:
        // The table reaches this variant only through hypervisor 402, which needs a record, so a
        // choice made there carries a real job id and not the default -1.
        return new KXSnapOSUtilVSACloud(a_choice.engineId, VSINSTANCE_TYPE_AZURE, a_choice.jobId);
    case OSUtilVariant::UNIX:
        break;
    }
    return new KXSnapOSUtilUNIX();
}

std::mutex g_makerMutex;
const KeptAcrossFork g_makerKept(ForkLock::kOSUtilMaker, [] () -> std::mutex& { return g_makerMutex; });
// While this is empty, makeDefault builds the objects. It is read and replaced only under
// g_makerMutex.
ScopedOSUtilMaker::Maker g_maker;

} // namespace

OSUtilChoice chooseOSUtilVariant(int a_appId, int a_engineId, SMVolSnapInfo* a_job)
{
    Facts facts = gather(a_appId, a_engineId, a_job);
    const Row* row = kRows;
    while (!row->matches(facts))
        ++row;
    // The plain Oracle row also matches without a record, so the pointer needs its own test.
    if (row->logsVolumes && a_job)
        logVolumes(*a_job);
    if (row->logLine)
        log("%s", row->logLine);

    OSUtilChoice choice;
    choice.variant = row->variant;
    choice.engineId = a_engineId;
    // Other variants keep withJobId false and jobId -1, as does VMware when there is no record.
    if (a_job && (row->variant == OSUtilVariant::VMware || row->variant == OSUtilVariant::VSACloudAzure)) {
        choice.withJobId = true;
        choice.jobId = a_job->getJobId();
    }
    return choice;
}

KXSnapOSUtil* makeOSUtilVariant(const OSUtilChoice& a_choice)
{
    ScopedOSUtilMaker::Maker maker;
    {
        // The maker is copied under the lock and run after its release. A maker that itself
        // creates a ScopedOSUtilMaker would otherwise block on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_makerMutex);
        maker = g_maker;
    }
    return maker ? maker(a_choice) : makeDefault(a_choice);
}

// Overrides nest only if they end in reverse order. With A made before B, ending B brings back A's
// maker and ending A the one before it; ending A first would drop B's maker early, and B's end
// would then reinstall A's.
ScopedOSUtilMaker::ScopedOSUtilMaker(Maker a_maker)
{
    std::lock_guard<std::mutex> lock(g_makerMutex);
    m_previous = std::move(g_maker);
    g_maker = std::move(a_maker);
}

ScopedOSUtilMaker::~ScopedOSUtilMaker()
{
    std::lock_guard<std::mutex> lock(g_makerMutex);
    g_maker = std::move(m_previous);
}

KXSnapOSUtil* KXSnapOSUtil::getInstance(int a_appId, int a_engineId, SMVolSnapInfo* a_job)
{
    KXSnapOSUtil* util = nullptr;
    try {
        util = makeOSUtilVariant(chooseOSUtilVariant(a_appId, a_engineId, a_job));
    } catch (...) {
        log("GOT EXCEPTION ");
        return nullptr;
    }
    // A replaced maker may hand back null, so callers must expect null from this path as well as
    // after an exception.
    if (!util)
        return nullptr;
    // The choice was made on the full int ids; the object receives them narrowed to short.
    util->setEngineID(static_cast<short>(a_engineId));
    util->setAppID(static_cast<short>(a_appId));
    if (a_job)
        util->setVolSnapInfo(a_job);
    return util;
}
