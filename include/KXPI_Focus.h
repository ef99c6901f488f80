#pragma once

#include "KxSnapExport.h"

// The product instance this process works for: "sInstanceName" of the
// "Platform" settings, "Instance001" when unset.
class KXSNAP_API KXPI_Focus {
public:
    // Valid until the next call on the same thread.
    static const char* getFocus();
    // This host's client name, as KXPlatformInfo gives it; a_local is kept
    // for the callers' signature. Valid until the next call on the same
    // thread.
    static const char* getFocusClientName(bool a_local);
};
