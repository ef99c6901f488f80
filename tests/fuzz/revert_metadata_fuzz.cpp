// The UNIX revert metadata text: what reads writes text that reads and
// writes the same again. (The writer keeps what the revert needs, so the
// first writing may drop parts of the input; the second must drop nothing.)

#include <list>

#include "FuzzCheck.h"
#include "KxException.h"
#include "unix/RevertMetaData.h"

namespace {

// The text the revert metadata of a_text writes; false when it cannot be
// read or written.
bool rewritten(const std::string& a_text, std::string& a_out)
{
    std::list<MountInfo> mounts;
    RevertVGMap vgs;
    try {
        readRevertMetaData(a_text, mounts, vgs, 1);
    } catch (const KxException&) {
        return false;
    }
    std::map<std::string, VGRevert> plain;
    for (auto& entry : vgs) {
        plain[entry.first] = entry.second;
        plain[entry.first].lvm = nullptr;
    }
    try {
        a_out = writeRevertMetaData(mounts, plain);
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
    if (!rewritten(text, first))
        return 0;
    std::string second;
    fuzzCheck(rewritten(first, second), "written revert metadata reads and writes");
    fuzzSame(first, second, "revert metadata read back writes the same text");
    maskedRevertText(text);
    splitPreparedVGList(text);
    return 0;
}
