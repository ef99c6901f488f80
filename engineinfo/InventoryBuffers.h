#pragma once

#include <initializer_list>
#include <string>

// Copies of inventory values into a plug-in's buffers, each given with its
// length by value: either every value fits with its terminating zero and all
// are copied, or none is. A negative length never fits.
namespace InventoryBuffers {

struct Out {
    char* buffer;
    int length;
    const std::string& value;
};

constexpr int kCopied = 0;
constexpr int kInvalid = 1;
constexpr int kTooSmall = 2;

inline bool fits(int a_length, const std::string& a_value)
{
    return a_length > 0 && a_value.size() < static_cast<size_t>(a_length);
}

// kInvalid (a null buffer, "Invalid parameters !!!"), kTooSmall ("Buffer too
// small !!!"), both logged at -1 under a_function, or kCopied.
int copyAll(const char* a_function, std::initializer_list<Out> a_outs);

} // namespace InventoryBuffers
