/*
 * Passes snapshot and mount operations through a stack of layers that share one base class. The
 * front object builds the stack on the first operation and calls its highest layer; a test clone
 * layer, when present, passes the call down, and the bottom layer ends the chain. The test clone
 * layer does work of its own only for mounting and unmounting, where it flags the job's snapshots
 * and, for some engines, creates them before the mount and deletes them after the unmount. The job
 * record carries flags and errors between the layers.
 */
#include "KXSOInterface.h"
#include "mediahandler/KXSOGuard.h"
#include "mediahandler/NestedCreate.h"

#include <cstdarg>
#include <string>

#include "EvDebug.h"
#include "EvEvent.h"
#include "SMVolSnapInfo.h"

namespace {

// These two bits form the mask that buildFilterFlags hands to createFilterStack; they are not
// stored in the job record.
constexpr unsigned long kJobFilterFlag = 0x4;
constexpr unsigned long kTestCloneFilterFlag = 0x8;
// The next two are bits of the record's snap action flags, the two after them bits of the
// snapshots' flags, and the last a bit of the volumes' flags.
constexpr int kTestCloneAction = 0x800;
constexpr int kCloneUpdateAction = 0x02000000;
constexpr int kPersistentCloneSnap = 0x10000;
constexpr int kNonPersistentCloneSnap = 0x8000;
constexpr int kCloneVolumeFlag = 0x80;

// An engine id outside this list counts as non-persistent. Adding one changes both directions at
// once: mounting then creates the snapshots first, and unmounting then deletes them.
bool isPersistentCloneEngine(int a_engineId)
{
    return a_engineId == 4 || a_engineId == 5 || a_engineId == 28 || a_engineId == 47;
}

} // namespace

// --- KXSOInterfaceBase -------------------------------------------------------

KXSOInterfaceBase::KXSOInterfaceBase(EvEvent* a_logger) { setLogger(a_logger); }

KXSOInterfaceBase::~KXSOInterfaceBase()
{
    if (m_ownsLogger)
        delete m_pLogger;
    m_pLogger = nullptr;
    m_pFilter = nullptr;
}

void KXSOInterfaceBase::setLogger(EvEvent* a_logger)
{
    // An owned logger is freed before its pointer is overwritten, and the ownership flag is
    // cleared before either branch, so that a logger lent by the caller is not deleted later.
    if (m_ownsLogger)
        delete m_pLogger;
    m_ownsLogger = false;
    if (a_logger) {
        m_pLogger = a_logger;
    } else {
        EvDebug temporary;
        temporary.DebugLvl("KXSOInterfaceBase::initialize", 4, "No logger passed so creating new logger");
        m_pLogger = new EvEvent();
        m_ownsLogger = true;
    }
    m_jobId = m_pLogger->getJobId();
}

KXSOInterfaceBase* KXSOInterfaceBase::getLowerInterface()
{
    // Null means that this layer has no filter yet or is the lowest one; callers treat that as
    // nothing left to do.
    if (!m_pFilter || !m_pFilter->getLowerFilter())
        return nullptr;
    return m_pFilter->getLowerFilter()->getContents();
}

void KXSOInterfaceBase::logMessage(int a_level, const char* a_function, const char* a_format, ...)
{
    // Maps the callers' levels to those of the debug log: 0 becomes 2, 2 and 3 become -1, and
    // anything else becomes 0. The exception reports of kxsoGuarded pass 2 and so go out at -1,
    // while the -1 used by mountVolumes goes out at 0.
    int level = a_level == 0 ? 2 : (a_level == 2 || a_level == 3) ? -1 : 0;
    if (!m_pLogger || !KxLogEnabled(level))
        return;
    va_list args;
    va_start(args, a_format);
    EvDebug debug(*m_pLogger);
    debug.handleMsgEventDebug_NEW(level, nullptr, 0, -1, m_jobId, a_function, a_format, args);
    va_end(args);
}

// --- KXSOInterface -----------------------------------------------------------

unsigned long KXSOInterface::buildFilterFlags(SMVolSnapInfo& a_record)
{
    return (a_record.getSnapActionFlags() & kTestCloneAction) ? (kJobFilterFlag | kTestCloneFilterFlag)
                                                              : kJobFilterFlag;
}

template <class T> void KXSOInterface::createFilter(std::string a_name)
{
    // The contents must exist before the filter that wraps them; initialize then gets that filter,
    // through which getLowerInterface finds the next layer.
    T* contents = new T(getLogger());
    auto* filter = new KXSOFilter<KXSOInterfaceBase>(std::move(a_name), contents);
    contents->initialize(filter);
    m_stack.setLowestFilter(filter);
}

template void KXSOInterface::createFilter<KXSOInterfaceTestClone>(std::string);
template void KXSOInterface::createFilter<KXSOInterfaceBottom>(std::string);

void KXSOInterface::createFilterStack(unsigned long a_flags)
{
    // The test clone layer goes in first: each new filter becomes the lowest, so the bottom layer
    // added next ends up beneath it. A record with action flag 0x800 gives the mask 0x4 | 0x8 =
    // 0xC and two layers; 0x4 or 0 gives just the bottom one.
    if (a_flags & kTestCloneFilterFlag)
        createFilter<KXSOInterfaceTestClone>("KXSO_TEST_CLONE");
    createFilter<KXSOInterfaceBottom>("KXSO_BOTTOM");
}

bool KXSOInterface::isInitialized(SMVolSnapInfo& a_record)
{
    // The flags are read only when the stack is empty. The first record therefore fixes the
    // layers, and a later record with other flags goes through the same ones.
    if (!m_stack.getHighestFilter())
        createFilterStack(buildFilterFlags(a_record));
    return true;
}

bool KXSOInterface::isInitialized(SMVolSnapInfo2&)
{
    // No action flags are read from this record type, so the mask is 0 and a stack built here has
    // only the bottom layer.
    if (!m_stack.getHighestFilter())
        createFilterStack(0);
    return true;
}

bool KXSOInterface::isInitialized(SMDFMReportInfo&)
{
    if (!m_stack.getHighestFilter())
        createFilterStack(0);
    return true;
}

bool KXSOInterface::isInitialized(SMDataSetAndMemberPruneInfo&)
{
    if (!m_stack.getHighestFilter())
        createFilterStack(0);
    return true;
}

std::string KXSOInterface::topFilterName() const
{
    return m_stack.getHighestFilter() ? m_stack.getHighestFilter()->getName() : std::string();
}

// Logs "In KXSOInterface::<name>", builds the stack and calls the top layer.
#define KXSO_FRONT_OPERATION(name, Record)                                                                            \
    bool KXSOInterface::name(Record& a_record)                                                                        \
    {                                                                                                                 \
        return kxsoGuarded(*this, #name, [&] {                                                                        \
            logMessage(0, #name, "In KXSOInterface::" #name);                                                         \
            isInitialized(a_record);                                                                                  \
            KXSOInterfaceBase* top = m_stack.getHighestInterface();                                                   \
            return !top || top->name(a_record);                                                                       \
        });                                                                                                           \
    }

// The record type picks the isInitialized overload, so just the SMVolSnapInfo operations can add
// the test clone layer. An empty stack counts as success, while an exception becomes false.
KXSO_FRONT_OPERATION(prepareVolumeSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(prepareRemoteSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(preCreateVolumeSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(createVolumeSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(createRemoteSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(postCreateVolumeSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(deleteVolumeSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(deleteRemoteSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(revertVolumeSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(reconVolumeSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(execVolumeSnaps, SMVolSnapInfo)
KXSO_FRONT_OPERATION(updateVolSnapInfo, SMVolSnapInfo)
KXSO_FRONT_OPERATION(processVPDInfo, SMVolSnapInfo)
KXSO_FRONT_OPERATION(getArrayInfo, SMVolSnapInfo2)
KXSO_FRONT_OPERATION(getDFMReportInfo, SMDFMReportInfo)
KXSO_FRONT_OPERATION(pruneDatasetsAndMembers, SMDataSetAndMemberPruneInfo)
#undef KXSO_FRONT_OPERATION

bool KXSOInterface::mountVolumes(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSOInterface::mountVolumes";
    return kxsoGuarded(*this, tag, [&] {
        logMessage(0, tag, "In %s", tag);
        isInitialized(a_record);
        KXSOInterfaceBase* top = m_stack.getHighestInterface();
        return !top || top->mountVolumes(a_record);
    });
}

bool KXSOInterface::unmountVolumes(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSOInterface::unmountVolumes";
    return kxsoGuarded(*this, tag, [&] {
        logMessage(0, tag, "In %s", tag);
        isInitialized(a_record);
        KXSOInterfaceBase* top = m_stack.getHighestInterface();
        return !top || top->unmountVolumes(a_record);
    });
}

int KXSOInterface::getErrCode()
{
    return kxsoGuarded(*this, "getErrCode", [&] {
        // Does not build the stack: with no operation run yet there is no layer to ask, and the
        // answer is 0.
        KXSOInterfaceBase* top = m_stack.getHighestInterface();
        return top ? top->getErrCode() : 0;
    });
}

int KXSOInterface::getErrCodeAndStr(std::string& a_text)
{
    return kxsoGuarded(*this, "getErrCodeAndStr", [&] {
        KXSOInterfaceBase* top = m_stack.getHighestInterface();
        return top ? top->getErrCodeAndStr(a_text) : 0;
    });
}

// --- KXSOInterfaceTestClone --------------------------------------------------

#define KXSO_CLONE_OPERATION(name, Record)                                                                            \
    bool KXSOInterfaceTestClone::name(Record& a_record)                                                               \
    {                                                                                                                 \
        return kxsoGuarded(*this, #name, [&] {                                                                        \
            logMessage(0, #name, "In KXSOInterfaceTestClone::" #name);                                                \
            KXSOInterfaceBase* lower = getLowerInterface();                                                           \
            return !lower || lower->name(a_record);                                                                   \
        });                                                                                                           \
    }

KXSO_CLONE_OPERATION(prepareVolumeSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(prepareRemoteSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(preCreateVolumeSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(createVolumeSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(createRemoteSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(postCreateVolumeSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(deleteVolumeSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(deleteRemoteSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(revertVolumeSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(reconVolumeSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(execVolumeSnaps, SMVolSnapInfo)
KXSO_CLONE_OPERATION(updateVolSnapInfo, SMVolSnapInfo)
KXSO_CLONE_OPERATION(processVPDInfo, SMVolSnapInfo)
KXSO_CLONE_OPERATION(getArrayInfo, SMVolSnapInfo2)
KXSO_CLONE_OPERATION(getDFMReportInfo, SMDFMReportInfo)
KXSO_CLONE_OPERATION(pruneDatasetsAndMembers, SMDataSetAndMemberPruneInfo)
#undef KXSO_CLONE_OPERATION

// Marks the job's snapshots for the kind of clone its engine keeps and
// answers whether the clone is persistent.
static bool markTestClone(KXSOInterfaceBase& a_layer, SMVolSnapInfo& a_record, const char* a_tag)
{
    a_layer.logMessage(0, a_tag, "In %s", a_tag);
    a_record.resetVolumeFlagsBitForAllVolumes(kCloneVolumeFlag);
    // One of the two snapshot flags is set per call: engine 28 gives 0x10000 and true, engine 6
    // gives 0x8000 and false.
    if (isPersistentCloneEngine(a_record.getSnapShotEngineId())) {
        a_record.setSnapFlagsBitForAllSnaps(kPersistentCloneSnap);
        a_layer.logMessage(0, a_tag, "Snap flag set for Persistent Test Clone");
        return true;
    }
    a_record.setSnapFlagsBitForAllSnaps(kNonPersistentCloneSnap);
    a_layer.logMessage(0, a_tag, "Snap flag set for Non-persistent Test Clone");
    return false;
}

bool KXSOInterfaceTestClone::mountVolumes(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSOInterfaceTestClone::mountVolumes";
    return kxsoGuarded(*this, tag, [&] {
        const bool persistent = markTestClone(*this, a_record, tag);
        KXSOInterfaceBase* lower = getLowerInterface();
        if (!lower)
            return true;
        if (persistent) {
            // A persistent clone needs its snapshots before it can be mounted: prepare, record
            // update and create run in that order, and the first failure ends the mount. A
            // non-persistent one goes straight to the mount below.
            if (!lower->prepareVolumeSnaps(a_record))
                return false;
            // The update flag is set only while the clone's record update runs.
            a_record.setSnapActionFlags(a_record.getSnapActionFlags() | kCloneUpdateAction);
            bool updated = false;
            // An exception would skip the clearing further down, so the flag is cleared here too
            // before kxsoGuarded turns the rethrown exception into false. With 0x800 set, the
            // flags go to 0x02000800 for the update and back to 0x800.
            try {
                updated = lower->updateVolSnapInfo(a_record);
            } catch (...) {
                a_record.setSnapActionFlags(a_record.getSnapActionFlags() & ~kCloneUpdateAction);
                throw;
            }
            a_record.setSnapActionFlags(a_record.getSnapActionFlags() & ~kCloneUpdateAction);
            if (!updated)
                return false;
            int code = 0;
            std::string text;
            if (!runNestedCreate(a_record, [&] { return lower->createVolumeSnaps(a_record); }, code, text)) {
                // With a code of 0 there is no error to pass on, and the record's error fields are
                // left as they are.
                if (code != 0) {
                    logMessage(-1, tag, "%s", text.c_str());
                    a_record.setErrorCode(code);
                    a_record.setErrorString(text);
                }
                return false;
            }
        }
        return lower->mountVolumes(a_record);
    });
}

bool KXSOInterfaceTestClone::unmountVolumes(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSOInterfaceTestClone::unmountVolumes";
    return kxsoGuarded(*this, tag, [&] {
        const bool persistent = markTestClone(*this, a_record, tag);
        KXSOInterfaceBase* lower = getLowerInterface();
        if (!lower)
            return true;
        // The order is the reverse of mounting: the snapshots are deleted only once the unmount
        // has succeeded, so a failed unmount does not go on to delete them. For a non-persistent
        // clone the unmount is the whole job.
        if (!lower->unmountVolumes(a_record))
            return false;
        return !persistent || lower->deleteVolumeSnaps(a_record);
    });
}

int KXSOInterfaceTestClone::getErrCode()
{
    return kxsoGuarded(*this, "getErrCode", [&] {
        KXSOInterfaceBase* lower = getLowerInterface();
        return lower ? lower->getErrCode() : 0;
    });
}

int KXSOInterfaceTestClone::getErrCodeAndStr(std::string& a_text)
{
    return kxsoGuarded(*this, "getErrCodeAndStr", [&] {
        KXSOInterfaceBase* lower = getLowerInterface();
        return lower ? lower->getErrCodeAndStr(a_text) : 0;
    });
}
