/*
 * A scope guard over an FXLockableResource: construction locks unless told not to, destruction
 * unlocks, and m_held turns a repeated Lock or Unlock into a no-op.
 */
#pragma once

#include "FXLockableResource.h"
#include "KxSnapExport.h"

// Holds a lockable for its scope: releases only what it locked itself.
class KXSNAP_API auto_lock {
public:
    explicit auto_lock(FXLockableResource* a_resource, bool a_lockNow = true) : m_resource(a_resource)
    {
        if (a_lockNow)
            Lock();
    }
    ~auto_lock() { Unlock(); }
    auto_lock(const auto_lock&) = delete;
    auto_lock& operator=(const auto_lock&) = delete;

    void Lock()
    {
        if (m_resource && !m_held) {
            m_resource->Lock();
            m_held = true;
        }
    }
    void Unlock()
    {
        if (m_resource && m_held) {
            m_resource->Unlock();
            m_held = false;
        }
    }

private:
    // Not owned, so the resource must outlive the guard; with null nothing is locked.
    FXLockableResource* m_resource;
    bool m_held = false;
};
