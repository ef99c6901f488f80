/*
 * Keeps one process-wide change counter, raised by countChange and read by changes with
 * acquire-release ordering.
 */
#include "SMRecordKey.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_changes{0};
}

uint64_t SMRecordKey::changes() { return g_changes.load(std::memory_order_acquire); }

void SMRecordKey::countChange() noexcept { g_changes.fetch_add(1, std::memory_order_acq_rel); }
