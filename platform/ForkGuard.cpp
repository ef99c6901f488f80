#include "platform/ForkGuard.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace {

constexpr std::size_t kSlots = static_cast<std::size_t>(ForkLock::kCount);

// Filled while the library's objects are made; constant-initialised, so a
// registration from another file's initialiser finds them ready.
std::atomic<std::mutex& (*)()> g_kept[kSlots] = {};
std::atomic<void (*)()> g_renewed[kSlots] = {};

// What the forking thread took, for its handlers after the fork: a lock
// registered meanwhile (a library loaded by another thread) was not taken.
thread_local std::mutex* t_taken[kSlots] = {};

void takeAll()
{
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        std::mutex* taken = nullptr;
        if (auto mutex = g_kept[slot].load()) {
            taken = &mutex();
            taken->lock();
        }
        t_taken[slot] = taken;
    }
}

void letAllGo()
{
    for (std::size_t slot = kSlots; slot-- > 0;)
        if (std::mutex* taken = t_taken[slot])
            taken->unlock();
}

void renewInChild()
{
    letAllGo();
    for (auto& renewed : g_renewed)
        if (auto renew = renewed.load())
            renew();
}

void installHandlers()
{
    static const bool s_installed = ::pthread_atfork(&takeAll, &letAllGo, &renewInChild) == 0;
    (void)s_installed;
}

} // namespace

KeptAcrossFork::KeptAcrossFork(ForkLock a_rank, std::mutex& (*a_mutex)())
{
    installHandlers();
    g_kept[static_cast<std::size_t>(a_rank)].store(a_mutex);
}

RenewedAfterFork::RenewedAfterFork(ForkLock a_rank, void (*a_renew)())
{
    installHandlers();
    g_renewed[static_cast<std::size_t>(a_rank)].store(a_renew);
}
