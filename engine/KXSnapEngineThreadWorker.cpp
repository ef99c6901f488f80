/*
 * Runs one snapshot operation over several engine groups in parallel on a thread pool and folds
 * the outcomes into one result. performOperation builds a heap request per group, queues them
 * together and blocks until a shared count reaches zero. On the pool threads performKXSOOperation
 * calls the group's plug-in entry point and records in two flags whether something passed or
 * failed. Count, flags, monitor and logger live on performOperation's stack, so it must not return
 * while a group is pending.
 */
#include "engine/KXSnapEngineThreadWorker.h"

#include <exception>
#include <memory>
#include <vector>

#include "EvDebug.h"
#include "KXPlatformInfo.h"
#include "KxThreadPool.h"
#include "MMS2BaseError.h"
#include "SnapInfo.h"
#include "engine/KXEngCoHGroup.h"
#include "engine/KXSOEntryPoints.h"
#include "engine/KXSnapEngineFlags.h"

namespace {

const char* kPoolSection = "~Pellam/";
const char* kPerform = "KXSnapEngineThreadWorker::performKXSOOperation";
// The bound of one wait for the groups; the last group's signal ends it sooner.
constexpr unsigned long kWaitStepMs = 100;

// The per-snapshot failure code of each operation type 1 to 7; the text is
// the catalogue's.
const int kOpFailures[] = {60004, 60002, 60003, 60005, 62008, 60001, 60039};

bool isGroupOpType(int a_opType) { return a_opType >= 1 && a_opType <= 7; }

// Inside the operation's monitor for one change.
class Inside {
public:
    explicit Inside(KxMonitor* a_monitor) : m_monitor(a_monitor) { m_monitor->enter(); }
    ~Inside() { m_monitor->leave(); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

private:
    KxMonitor* m_monitor;
};

} // namespace

void setErrorForSnapInfo(KXSO::SnapInfo* a_snap, int a_opType)
{
    if (!a_snap || !isGroupOpType(a_opType))
        return;
    // Types count from 1 and the table from 0: type 5 reads index 4 and gives 62008. The range
    // test above keeps the index inside the table.
    const int code = kOpFailures[a_opType - 1];
    a_snap->setError(code, MMS2BaseError::getText(code));
}

KXSnapEngineThreadWorker::KXSnapEngineThreadWorker(int a_threadTimeout, int a_queueHint, int a_maxCount,
                                                   int a_minCount)
    : m_pThreadPool(new KxThreadPool)
{
    m_pThreadPool->initThreadPool("KXSnapEngine", static_cast<unsigned long>(a_threadTimeout),
                                  static_cast<unsigned long>(a_queueHint), static_cast<unsigned int>(a_maxCount),
                                  static_cast<unsigned int>(a_minCount));
}

KXSnapEngineThreadWorker::~KXSnapEngineThreadWorker() { delete m_pThreadPool; }

// The destructor deletes the pool held at that time, so a pool passed in must come from new and
// must not be deleted by the caller.
bool KXSnapEngineThreadWorker::setThreadPool(KxThreadPool* a_pool)
{
    if (!a_pool)
        return false;
    m_pThreadPool = a_pool;
    return true;
}

void KXSnapEngineThreadWorker::performOperation(void* a_request)
{
    auto* operation = static_cast<KXSnapEngineOperationrequest*>(a_request);
    KXEngCoHGroupMap& groups = *operation->getEngCoHGroup();
    KXSnapEngineThreadWorker* worker = operation->getKXSnapEngineThreadWorker();

    // Set to the full number before anything is queued. Counting up during the hand-over would let
    // a quick first group reach zero and end the wait early.
    int pending = static_cast<int>(groups.size());
    bool anyFailed = false;
    bool anyPassed = false;
    KxMonitor section;
    EvEvent logger;
    // Every group's request is built first and handed to the pool in one go:
    // the pool's threads take the first while the rest are still handed over
    // under the same lock, and nothing is queued unless all of it is.
    std::vector<std::unique_ptr<KXSnapEngineRequest>> requests;
    requests.reserve(groups.size());
    for (auto& entry : groups) {
        requests.push_back(std::make_unique<KXSnapEngineRequest>());
        KXSnapEngineRequest* request = requests.back().get();
        request->setEngCoHGroup(entry.second);
        request->setKXOSUtilObject(operation->getKXOSUtillObject());
        request->setIsPartialSnapRequestFlag(operation->getIsPartialSnapRequest());
        request->setISAnySnapFailedFlag(&anyFailed);
        request->setISAnySnapPassedFlag(&anyPassed);
        request->setSnapOpType(operation->getSnapOpType());
        request->setReqCount(&pending);
        request->setCriticalSectionLock(&section);
        request->setLogger(&logger);
    }
    // Space is reserved before the first release(), so emplace_back need not allocate while a
    // request has no owner. From the hand-over on, performKXSOOperation deletes each request.
    std::vector<KxThreadPool::Call> calls;
    calls.reserve(requests.size());
    for (auto& request : requests)
        calls.emplace_back(&KXSnapEngineThreadWorker::performKXSOOperation, request.release());
    worker->getThreadPool()->doWork(calls);

    KXPlatformInfo info;
    int update = 0;
    // Read after the hand-over, so the groups can run meanwhile. A failed read or a value other
    // than 1 leaves the pool alone.
    if (info.getRegInt(kPoolSection, "bUpdateThreadParams", &update) && update == 1)
        updateThreadPoolParameters(worker, &logger);

    {
        Inside inside(&section);
        // The count is tested again after each wake-up, since a wait may also end by its time
        // limit. With no groups it is 0 and nothing is waited for.
        while (pending > 0)
            section.wait(kWaitStepMs);
    }

    // The groups change the flags before they lower the count, so the flags are final here and
    // need no monitor. One group passed and one failed gives RESULT_PARTIAL; no groups at all
    // gives RESULT_FAILURE, as nothing passed.
    KXSO::ResultCode result = !anyPassed  ? KXSO::RESULT_FAILURE
                              : !anyFailed ? KXSO::RESULT_SUCCESS
                                           : KXSO::RESULT_PARTIAL;
    operation->setResultCode(result);
    delete operation;
}

void* KXSnapEngineThreadWorker::performKXSOOperation(void* a_request)
{
    auto* request = static_cast<KXSnapEngineRequest*>(a_request);
    // Copied out because the monitor is still needed for the broadcast after the request is
    // deleted.
    KxMonitor* section = request->getCriticalSectionLock();
    KXEngCoHGroup* group = request->getEngCoHGroup();
    std::vector<KXSO::SnapInfo*>& snaps = group->getKXSOSnapInfoArray();
    int opType = request->getSnapOpType();
    EvDebug log(*request->getLogger());

    bool skip = false;
    // Unless a partial result is allowed, a group that starts after another has failed does not
    // call its plug-in; its snapshots get the operation's error instead. Groups already running
    // carry on. The failed flag is set by then, so the skipping branch leaves it alone.
    if (!request->getIsPartialSnapRequestFlag()) {
        Inside inside(section);
        skip = request->getISAnySnapFailedFlag();
    }
    if (skip) {
        for (KXSO::SnapInfo* snap : snaps)
            setErrorForSnapInfo(snap, opType);
    } else {
        int result = -1;
        bool called = false;
        void* entry = group->getOperationKXSOFunPointer();
        // The size is tested before the call narrows it to a short. A group turned down here
        // counts as failed (1), but called stays false, so the engine summaries below are not
        // logged for it.
        if (!isGroupOpType(opType) || !entry || snaps.size() > static_cast<size_t>(kMaxPluginCount)) {
            log.DebugLvl(kPerform, -1,
                         "For group engineId [%d] and controlHostId [%d], operation not run, OpType is [%d], "
                         "snaps [%zu]",
                         group->getEngineId(), group->getControlHostId(), opType, snaps.size());
            result = 1;
        } else {
            // The plug-in's array ends with a null, so a call-back that walks
            // it (the clone of snapshot entries) stops at the group's end.
            std::vector<KXSO::SnapInfo*> array = group->pluginArray();
            // An exception that left this function would skip the count at its end, and
            // performOperation would go on waiting. Both handlers turn it into a failed group.
            try {
                result = entryPointAs<KXSO_SnapArrayFn>(entry)(array.data(), static_cast<short>(snaps.size()),
                                                               request->getKXOSUtilObject());
                called = true;
            } catch (const std::exception& e) {
                log.DebugLvl(kPerform, -1, "Exception from engine [%d]: %s", group->getEngineId(), e.what());
                result = 1;
            } catch (...) {
                log.DebugLvl(kPerform, -1, "Unknown exception from engine [%d]", group->getEngineId());
                result = 1;
            }
        }
        if (called && result == 0)
            log.DebugLvl(kPerform, 2,
                         "For group engineId [%d] and controlHostId [%d], all snaps  succeeded to perform operation, "
                         "OpType is [%d]  ",
                         group->getEngineId(), group->getControlHostId(), opType);
        else if (called && result == 2)
            log.DebugLvl(kPerform, 2,
                         "For group engineId [%d] and controlHostId [%d], some snaps failed to perform operation, "
                         "OpType is [%d]  ",
                         group->getEngineId(), group->getControlHostId(), opType);
        else if (called && result == 1)
            log.DebugLvl(kPerform, 2,
                         "For group engineId [%d] and controlHostId [%d], all snaps  failed to perform operation, "
                         "OpType is [%d]  ",
                         group->getEngineId(), group->getControlHostId(), opType);
        // Result 2 sets both flags, so a single group with some failed snapshots is enough to make
        // the whole operation RESULT_PARTIAL.
        if (result == 1 || result == 2) {
            Inside inside(section);
            request->setISAnySnapFailedFlag(true);
        }
        if (result == 0 || result == 2) {
            Inside inside(section);
            request->setISAnySnapPassedFlag(true);
        }
    }

    // The last touch of the operation's state: the waiter may end the
    // operation as soon as the monitor is left. Only the last group wakes it.
    Inside inside(section);
    request->decreaseReqCount(1);
    const bool last = *request->getReqCount() <= 0;
    delete request;
    if (last)
        section->broadcast();
    return nullptr;
}

void updateThreadPoolParameters(KXSnapEngineThreadWorker* a_worker, EvEvent* a_logger)
{
    const char* function = "updateThreadPoolParameters";
    KxThreadPool* pool = a_worker->getThreadPool();
    EvDebug log(*a_logger);
    KXPlatformInfo info;
    // Each value starts as the pool's present one and is set and logged just when the read
    // succeeds and differs, so unchanged settings cost no pool update.
    int maximum = static_cast<int>(pool->getMaxCount());
    int minimum = static_cast<int>(pool->getMinCount());
    int timeout = static_cast<int>(pool->getThreadTimeout());
    if (info.getRegInt(kPoolSection, "nMaxThreadCount", &maximum) &&
        static_cast<unsigned int>(maximum) != pool->getMaxCount()) {
        pool->setMaxCount(static_cast<unsigned int>(maximum));
        log.DebugLvl(function, 0, "Updated maxThreadCount to [%d] ", maximum);
    }
    if (info.getRegInt(kPoolSection, "nMinThreadCount", &minimum) &&
        static_cast<unsigned int>(minimum) != pool->getMinCount()) {
        pool->setMinCount(static_cast<unsigned int>(minimum));
        log.DebugLvl(function, 0, "Updated minThreadCount to [%d] ", minimum);
    }
    if (info.getRegInt(kPoolSection, "nIdleThreadTimeOut", &timeout)) {
        // Converted to the pool's unsigned type before comparing: a setting of -1 becomes the
        // largest unsigned long, as it does through the constructor's cast, so an equal value is
        // recognised.
        unsigned long wanted = static_cast<unsigned long>(static_cast<long>(timeout));
        if (wanted != pool->getThreadTimeout()) {
            pool->setThreadTimeout(wanted);
            log.DebugLvl(function, 0, "Updated idle thread timeOut to [%d] ", timeout);
        }
    }
}
