#pragma once

#include "KxSnapExport.h"

// The catalogue of product error texts.
class KXSNAP_API MMS2BaseError {
public:
    // Our own code for a remote service (central server, application
    // manager) that this host has not been set up to reach.
    static constexpr int kServiceNotConfigured = 62999;
    // Our own code for a mount after which volumes were neither mounted nor
    // reported as failed.
    static constexpr int kVolumesNotMounted = 62920;

    // The text of a product code, or null when the catalogue has none.
    static const char* getText(int a_code);
};
