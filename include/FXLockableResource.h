/*
 * Leaves locking to subclasses and keeps an owner id beside it, set and cleared by separate calls.
 */
#pragma once

#include <cstdint>

#include "CTimeInterval.h"
#include "KxSnapExport.h"

// Something a thread can lock and unlock.
class KXSNAP_API FXLockableResource {
public:
    FXLockableResource() = default;
    virtual ~FXLockableResource();

    virtual bool TryLock() = 0;
    virtual bool TryLock(CTimeInterval a_wait) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    void SetLockOwner();
    void ClearLockOwner() { m_ownerThreadId = 0; }
    uint32_t GetLockOwner() const { return m_ownerThreadId; }

private:
    // 0 means no recorded owner; not atomic, so threads sharing it need synchronisation.
    uint32_t m_ownerThreadId = 0;
};
