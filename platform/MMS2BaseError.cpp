#include "MMS2BaseError.h"

#include <algorithm>
#include <iterator>

namespace {

struct CatalogueEntry {
    int code;
    const char* text;
};

// Sorted by code.
const CatalogueEntry kCatalogue[] = {
    {MMS2BaseError::kServiceNotConfigured, "The service is not configured on this host."},
};

} // namespace

const char* MMS2BaseError::getText(int a_code)
{
    auto it = std::lower_bound(std::begin(kCatalogue), std::end(kCatalogue), a_code,
                               [](const CatalogueEntry& a_entry, int a_value) { return a_entry.code < a_value; });
    return (it != std::end(kCatalogue) && it->code == a_code) ? it->text : nullptr;
}
