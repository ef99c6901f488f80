/*
 * Serialises map, unmap and revert calls through one of two locks, chosen by a setting read in the
 * constructor. Locking, unlocking and the log texts all go by that one stored value, so an unlock
 * reaches the same lock that was taken. An operation whose switch is off passes through the lock
 * and unlock methods with no effect and no log line.
 */
#include "engine/KXEngineOpLock.h"

#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "KXPlatformInfo.h"
#include "KXSnapEngine.h"
#include "KxException.h"

namespace {

const char* kFunction = "KXEngineOpLock";
const char* kSyncKey = "nSnapProcessSyncOperations";

// Used when the queue is the lock; the named mutex has fixed texts that do not name the operation.
struct OpLines {
    const char* before;
    const char* locked;
    const char* unlocked;
};

// In-process lines, by KXEngineOp.
const OpLines kLines[] = {
    {"###>>> Thread trying to lock for mount", "###>>> Thread got the lock mount", "###>>> Thread got unlocked for mount"},
    {"###>>> Thread trying to lock for unmount", "###>>> Thread got the lock unmount",
     "###>>> Thread got unlocked for unmount"},
    {"###>>> Thread trying to lock for revert", "###>>> Thread got the lock for revert",
     "###>>> Thread got unlocked for revert"},
    {"###>>> Thread trying to lock for mount(mapall)", "###>>> Thread got the lock mount(mapall)",
     "###>>> Thread got unlocked for mount(mapall)"},
    {"###>>> Thread trying to lock for unmount(unmapall)", "###>>> Thread got the lock unmount(unmapall)",
     "###>>> Thread got unlocked for unmount(unmapall)"},
    {"###>>> Thread trying to lock for revert(all)", "###>>> Thread got the lock for revert(all)",
     "###>>> Thread got unlocked for revert(all)"},
};

bool isRevert(KXEngineOp a_op) { return a_op == KXEngineOp::Revert || a_op == KXEngineOp::RevertAll; }

} // namespace

KXEngineOpLock::KXEngineOpLock(KXSnapEngine& a_engine, KXEngineOp a_op, long long a_jobId)
    : m_op(a_op), m_jobId(a_jobId), m_flag(isRevert(a_op) ? lockRevert : lockMap),
      m_queue(&KXSnapEngine::m_engineOopMonitorLockQ, false), m_mutex(&a_engine.m_oEngineOpMutex, false)
{
    KXPlatformInfo info;
    // This tests the call's result, not the setting's value. m_syncValue stays 0, which selects
    // the queue, unless the call stores something else.
    if (info.getNumber("Pellam", kSyncKey, &m_syncValue) == 1) {
        EvDebug log(a_engine.m_oEvent);
        log.DebugLvl(kFunction, 2, m_jobId, "Sync snap operations using named mutex reg key found [%s-%d]", kSyncKey,
                     static_cast<int>(m_syncValue));
    }
}

auto_lock& KXEngineOpLock::holder() { return m_syncValue != 0 ? m_mutex : m_queue; }

void KXEngineOpLock::line(const char* a_inProcess, const char* a_crossProcess)
{
    if (KxLogEnabled(3))
        KxLogWrite(3, kFunction, __LINE__, m_jobId, "%s", m_syncValue != 0 ? a_crossProcess : a_inProcess);
}

void KXEngineOpLock::lock()
{
    if (!m_flag)
        return;
    // The enum value is the index, so kLines must keep the order of KXEngineOp: RevertAll is 5 and
    // reads the sixth entry.
    const OpLines& lines = kLines[static_cast<int>(m_op)];
    line(lines.before, "###>>> Going to acquire engine lock");
    holder().Lock();
    line(lines.locked, "###>>> engine locked");
}

CRoError KXEngineOpLock::lockForOperation()
{
    try {
        // Only a KxException becomes an error result; any other exception goes on to the caller.
        lock();
    } catch (const KxException& e) {
        KxLogWrite(-1, kFunction, __LINE__, m_jobId, "Unable to take the engine operation lock. %s",
                   e.formatError().c_str());
        return FXErrorUtil::ErrorMM(FXCodeLocation("KXSnapEngine", "CRoError KXEngineOpLock::lockForOperation()",
                                                   __LINE__),
                                    60500, "Unable to take the engine operation lock. %s", e.getMessage().c_str());
    }
    return CRoError::Success();
}

void KXEngineOpLock::unlock()
{
    if (!m_flag)
        return;
    // The lock is given back before the line is logged, so that writing the log does not keep the
    // next operation waiting.
    holder().Unlock();
    line(kLines[static_cast<int>(m_op)].unlocked, "###>>> engine unlocked");
}

void KXEngineOpLock::releaseNamedMutex()
{
    if (!m_flag || m_syncValue == 0)
        return;
    m_mutex.Unlock();
    // The in-process text can be empty: m_syncValue is not 0 here, so line() takes the other one.
    line("", "###>>> engine unlocked");
}
