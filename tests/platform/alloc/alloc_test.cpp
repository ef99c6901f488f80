#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "CRoError.h"
#include "FXErrorUtil.h"
#include "KxCriticalSection.h"

// This executable counts every allocation, so a test can show that a piece
// of code allocates nothing. It has a binary of its own to keep the
// replaced operators away from the other tests.
namespace {
std::atomic<long> g_allocations{0};
std::atomic<bool> g_outOfMemory{false};
}

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t a_size)
{
    ++g_allocations;
    if (g_outOfMemory)
        throw std::bad_alloc();
    if (void* p = std::malloc(a_size ? a_size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* a_pointer) noexcept { std::free(a_pointer); }
void operator delete(void* a_pointer, std::size_t) noexcept { std::free(a_pointer); }

TEST(CRoError, SuccessAllocatesNothingAndIsNoError)
{
    long before = g_allocations.load();
    {
        CRoError first = CRoError::Success();
        CRoError copy = first;
        CRoError assigned;
        assigned = copy;
        EXPECT_FALSE(first.IsError());
        EXPECT_EQ(first.GetErrorCode(), 0);
        EXPECT_FALSE(first.detail());
        EXPECT_EQ(FXErrorUtil::GetMM(assigned), 0);
    }
    EXPECT_EQ(g_allocations.load(), before);
}


TEST(KxCriticalSection, ThrowsItsTextWhenMemoryRunsOut)
{
    g_outOfMemory = true;
    const char* thrown = nullptr;
    try {
        KxCriticalSection section;
    } catch (const char* a_text) {
        thrown = a_text;
    }
    g_outOfMemory = false;
    EXPECT_STREQ(thrown, "Not enough memory to initialize KxCriticalSection");
}
