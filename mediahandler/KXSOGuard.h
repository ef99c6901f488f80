#pragma once

#include <exception>

#include "KXSOInterface.h"

// Runs one operation of a layer of the interface stack; any exception is
// logged and becomes the operation's failure (false, or 0).
template <class Work> auto kxsoGuarded(KXSOInterfaceBase& a_layer, const char* a_tag, Work a_work) -> decltype(a_work())
{
    try {
        return a_work();
    } catch (const std::exception& error) {
        a_layer.logMessage(2, a_tag, "Exception in %s: %s", a_tag, error.what());
    } catch (...) {
        a_layer.logMessage(2, a_tag, "Unknown exception in %s", a_tag);
    }
    return {};
}
