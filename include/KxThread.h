#pragma once

#include <cstdint>

#include "KxSnapExport.h"

class KXSNAP_API KxThread {
public:
    // An id of the calling thread, distinct among the threads of the
    // process: ids are handed out in order and never given again.
    static uint32_t getCurrentThreadID();
};
