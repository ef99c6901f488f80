/*
 * Tests every buffer, then every length, and writes only after both passes, so a refused call
 * leaves all buffers as they were.
 */
#include "engineinfo/InventoryBuffers.h"

#include <cstring>

#include "EvDebug.h"

namespace InventoryBuffers {

int copyAll(const char* a_function, std::initializer_list<Out> a_outs)
{
    for (const Out& out : a_outs)
        if (!out.buffer) {
            EvDebug().DebugLvl(a_function, -1, "Invalid parameters !!!");
            return kInvalid;
        }
    for (const Out& out : a_outs)
        if (!fits(out.length, out.value)) {
            EvDebug().DebugLvl(a_function, -1, "Buffer too small !!!");
            return kTooSmall;
        }
    for (const Out& out : a_outs) {
        // Just the bytes about to be written are cleared; the rest keeps its contents.
        std::memset(out.buffer, 0, out.value.size() + 1);
        std::memcpy(out.buffer, out.value.c_str(), out.value.size() + 1);
    }
    return kCopied;
}

} // namespace InventoryBuffers
