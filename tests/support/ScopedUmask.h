#pragma once

#include <sys/stat.h>

// The process's file-creation mask for a scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t a_mask) : m_was(::umask(a_mask)) {}
    ~ScopedUmask() { ::umask(m_was); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_was;
};
