#pragma once

#include "EvEvent.h"
#include "KXSnapEngine.h"
#include "KxMonitor.h"
#include "KxSnapExport.h"

class KxThreadPool;
namespace KXSO {
class KXOSUtil;
class SnapInfo;
// An engine result: 0 all snapshots succeeded, 1 all failed, 2 some failed.
enum ResultCode : int { RESULT_SUCCESS = 0, RESULT_FAILURE = 1, RESULT_PARTIAL = 2 };
} // namespace KXSO

class KXSnapEngineThreadWorker;

// The pointer setters of the requests: a null pointer is refused (false) and
// the old value kept.
template <typename T>
bool setNonNull(T*& a_field, T* a_value)
{
    if (!a_value)
        return false;
    a_field = a_value;
    return true;
}

// One grouped operation handed to the worker: its groups, what every group's
// entry point gets, and where the folded result goes.
class KXSNAP_API KXSnapEngineOperationrequest {
public:
    KXEngCoHGroupMap* getEngCoHGroup() const { return m_groups; }
    bool setEngCoHGroup(KXEngCoHGroupMap* a_groups) { return setNonNull(m_groups, a_groups); }
    KXSO::KXOSUtil* getKXOSUtillObject() const { return m_osUtil; }
    bool setKXOSUtillObject(KXSO::KXOSUtil* a_osUtil) { return setNonNull(m_osUtil, a_osUtil); }
    int getSnapOpType() const { return m_nOpType; }
    void setSnapOpType(int a_opType) { m_nOpType = a_opType; }
    bool getIsPartialSnapRequest() const { return m_bPartial; }
    void setIsPartialSnapRequest(bool a_partial) { m_bPartial = a_partial; }
    KXSnapEngineThreadWorker* getKXSnapEngineThreadWorker() const { return m_worker; }
    bool setKXSnapEngineThreadWorker(KXSnapEngineThreadWorker* a_worker) { return setNonNull(m_worker, a_worker); }
    KXSO::ResultCode* getResultCode() const { return m_result; }
    bool setResultCode(KXSO::ResultCode* a_result) { return setNonNull(m_result, a_result); }
    void setResultCode(KXSO::ResultCode a_result)
    {
        if (m_result)
            *m_result = a_result;
    }

private:
    KXEngCoHGroupMap* m_groups = nullptr;
    KXSO::KXOSUtil* m_osUtil = nullptr;
    int m_nOpType = 0;
    bool m_bPartial = false;
    KXSnapEngineThreadWorker* m_worker = nullptr;
    KXSO::ResultCode* m_result = nullptr;
};

// One group's run on a pool thread. The flags and the pending count are
// shared by all requests of an operation and are read and written only
// inside its monitor, which the last change of each request signals.
class KXSNAP_API KXSnapEngineRequest {
public:
    KXEngCoHGroup* getEngCoHGroup() const { return m_group; }
    bool setEngCoHGroup(KXEngCoHGroup* a_group) { return setNonNull(m_group, a_group); }
    KXSO::KXOSUtil* getKXOSUtilObject() const { return m_osUtil; }
    bool setKXOSUtilObject(KXSO::KXOSUtil* a_osUtil) { return setNonNull(m_osUtil, a_osUtil); }
    bool getIsPartialSnapRequestFlag() const { return m_bPartial; }
    void setIsPartialSnapRequestFlag(bool a_partial) { m_bPartial = a_partial; }
    bool getISAnySnapFailedFlag() const { return *m_pbAnyFailed; }
    void setISAnySnapFailedFlag(bool a_value) { *m_pbAnyFailed = a_value; }
    bool setISAnySnapFailedFlag(bool* a_flag) { return setNonNull(m_pbAnyFailed, a_flag); }
    bool getISAnySnapPassedFlag() const { return *m_pbAnyPassed; }
    void setISAnySnapPassedFlag(bool a_value) { *m_pbAnyPassed = a_value; }
    bool setISAnySnapPassedFlag(bool* a_flag) { return setNonNull(m_pbAnyPassed, a_flag); }
    int getSnapOpType() const { return m_nOpType; }
    void setSnapOpType(int a_opType) { m_nOpType = a_opType; }
    int* getReqCount() const { return m_pnPending; }
    bool setReqCount(int* a_count) { return setNonNull(m_pnPending, a_count); }
    // The caller holds the monitor.
    void decreaseReqCount(int a_by) { *m_pnPending -= a_by; }
    KxMonitor* getCriticalSectionLock() const { return m_pSection; }
    bool setCriticalSectionLock(KxMonitor* a_section) { return setNonNull(m_pSection, a_section); }
    EvEvent* getLogger() const { return m_pLogger; }
    bool setLogger(EvEvent* a_logger) { return setNonNull(m_pLogger, a_logger); }

private:
    KXEngCoHGroup* m_group = nullptr;
    KXSO::KXOSUtil* m_osUtil = nullptr;
    bool m_bPartial = false;
    bool* m_pbAnyFailed = nullptr;
    bool* m_pbAnyPassed = nullptr;
    int m_nOpType = 0;
    int* m_pnPending = nullptr;
    KxMonitor* m_pSection = nullptr;
    EvEvent* m_pLogger = nullptr;
};

// The holder of the engines' worker pool "KXSnapEngine".
class KXSNAP_API KXSnapEngineThreadWorker {
public:
    KXSnapEngineThreadWorker(int a_threadTimeout, int a_queueHint, int a_maxCount, int a_minCount);
    ~KXSnapEngineThreadWorker();
    KXSnapEngineThreadWorker(const KXSnapEngineThreadWorker&) = delete;
    KXSnapEngineThreadWorker& operator=(const KXSnapEngineThreadWorker&) = delete;

    KxThreadPool* getThreadPool() const { return m_pThreadPool; }
    bool setThreadPool(KxThreadPool* a_pool);

    // Runs every group of the KXSnapEngineOperationrequest on the pool, waits
    // for all, writes the folded result and deletes the request.
    void performOperation(void* a_request);
    // The pool-thread body for one KXSnapEngineRequest; deletes it.
    static void* performKXSOOperation(void* a_request);

private:
    KxThreadPool* m_pThreadPool;
};

// Marks a snapshot object failed with the code and text of the operation
// type (1 to 7); other types leave it untouched.
KXSNAP_API void setErrorForSnapInfo(KXSO::SnapInfo* a_snap, int a_opType);
// Applies changed "nMaxThreadCount", "nMinThreadCount" and
// "nIdleThreadTimeOut" of "~Pellam/" to the worker's pool.
KXSNAP_API void updateThreadPoolParameters(KXSnapEngineThreadWorker* a_worker, EvEvent* a_logger);
