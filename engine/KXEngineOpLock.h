#pragma once

#include "CRoError.h"
#include "auto_lock.h"

class KXSnapEngine;

// The operations that run under the engine operation lock.
enum class KXEngineOp { Map, Unmap, Revert, MapAll, UnmapAll, RevertAll };

// The operation lock of one map, unmap or revert call: none when the
// operation's switch (lockMap, lockRevert) is off, else the process's ticket
// queue when "nSnapProcessSyncOperations" is 0 or absent, else the host-wide
// named mutex of the engine. The choice is made once, at construction; what
// is still held at destruction is released without a log line.
class KXEngineOpLock {
public:
    KXEngineOpLock(KXSnapEngine& a_engine, KXEngineOp a_op, long long a_jobId);
    KXEngineOpLock(const KXEngineOpLock&) = delete;
    KXEngineOpLock& operator=(const KXEngineOpLock&) = delete;

    // Throws KxException, holding nothing, when the named mutex cannot be
    // taken: the operation's frame must turn that into its failure.
    void lock();
    // lock() for an operation: the failure comes back as error 60500 naming
    // its cause, so the operation fails instead of running unlocked.
    CRoError lockForOperation();
    void unlock();
    // Gives the named mutex back at once when it is the chosen lock (the
    // queue stays with its holder until destruction).
    void releaseNamedMutex();

    bool serialised() const { return m_flag != 0; }
    bool crossProcess() const { return m_syncValue != 0; }

private:
    auto_lock& holder();
    void line(const char* a_inProcess, const char* a_crossProcess);

    KXEngineOp m_op;
    long long m_jobId;
    int m_flag;
    unsigned int m_syncValue = 0;
    auto_lock m_queue;
    auto_lock m_mutex;
};
