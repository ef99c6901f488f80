/*
 * Maps numeric error codes to fixed English texts by binary search over a constant table; a code
 * that is not listed gives null, which callers must handle.
 */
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
    {60604, "A snapshot required for the mount is not ready."},
    {60606, "Volume information is inconsistent."},
    {60607, "A volume or snapshot is not part of the job."},
    {60623, "The volumes of the job returned different remote operation states."},
    {60624, "The volume could not be prepared for the snapshot."},
    {60901, "No device found to snap."},
    {MMS2BaseError::kVolumesNotMounted, "Volumes were neither mounted nor reported as failed."},
    {MMS2BaseError::kServiceNotConfigured, "The service is not configured on this host."},
};

} // namespace

const char* MMS2BaseError::getText(int a_code)
{
    // The search needs ascending codes, the named constants at the end included. It stops at the
    // first code not below a_code: 60605 lands on 60606, hence the equality test that follows.
    auto it = std::lower_bound(std::begin(kCatalogue), std::end(kCatalogue), a_code,
                               [](const CatalogueEntry& a_entry, int a_value) { return a_entry.code < a_value; });
    return (it != std::end(kCatalogue) && it->code == a_code) ? it->text : nullptr;
}
