// The record text form of the seven job records. The first byte picks the
// record; a record that reads whole and writes must write the same text
// again once that text is read back.

#include "FuzzCheck.h"
#include "SMControlHostInfo.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    const std::string text = fuzzText(a_data + 1, a_size - 1);
    switch (a_data[0] % 7) {
    case 0: fuzzStreamRoundTrip<SMVolSnapInfo>(text, std::ios::failbit | std::ios::badbit); break;
    case 1: fuzzStreamRoundTrip<SMVolumeInfo>(text, std::ios::failbit | std::ios::badbit); break;
    case 2: fuzzStreamRoundTrip<SMSnapInfo>(text, std::ios::failbit | std::ios::badbit); break;
    case 3: fuzzStreamRoundTrip<SMMetaDataInfo>(text, std::ios::failbit | std::ios::badbit); break;
    case 4: fuzzStreamRoundTrip<SMVolSnapMapInfo>(text, std::ios::failbit | std::ios::badbit); break;
    case 5: fuzzStreamRoundTrip<SMControlHostInfo>(text, std::ios::failbit | std::ios::badbit); break;
    default: fuzzStreamRoundTrip<SMSnapShotEngineInfo>(text, std::ios::failbit | std::ios::badbit); break;
    }
    return 0;
}
