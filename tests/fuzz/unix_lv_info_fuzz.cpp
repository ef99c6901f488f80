// The UNIX volume metadata text (an LVM group's maps and metadata, or a
// partition record): what reads writes text that reads and writes the same
// again.

#include <vector>

#include "FuzzCheck.h"
#include "KxException.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "unix/UNIXLVInfo.h"

namespace {

bool written(const std::string& a_text, std::string& a_out)
{
    std::vector<SMSnapInfo> snaps;
    SMVolSnapInfo job;
    try {
        UNIXLVInfo info(1, a_text, snaps, job);
        a_out = info.ToString();
    } catch (const KxException&) {
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    std::string first;
    if (written(text, first)) {
        std::string second;
        fuzzCheck(written(first, second), "a written volume text reads");
        fuzzSame(first, second, "a volume text read back writes the same");
    }
    fuzzSame(text, convertFromXML(convertToXML(text)), "escaped metadata reads back");
    return 0;
}
