// Partition record texts, one a line ("<name> :<number> <layout1> <layout2>
// <layout3> <major> <minor>"): a list that reads writes back to text that
// reads as the same records.

#include <list>

#include "FuzzCheck.h"
#include "KxDeviceTree.h"
#include "KxException.h"
#include "unix/UNIXLVInfo.h"

namespace {

bool listText(const std::string& a_text, std::string& a_out)
{
    std::list<KxPartInfo> records;
    try {
        records = UNIXLVInfo::partInfoList(a_text);
    } catch (const KxException&) {
        return false;
    }
    a_out.clear();
    for (const KxPartInfo& record : records) {
        const std::string text = record.serialize();
        fuzzCheck(!text.empty() && text.back() == '\0' && text.find('\0') == text.size() - 1,
                  "a record text ends with its one NUL");
        a_out += text.c_str();
        a_out += '\n';
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    std::string first;
    if (!listText(fuzzText(a_data, a_size), first))
        return 0;
    std::string second;
    fuzzCheck(listText(first, second), "written partition records read back");
    fuzzSame(first, second, "partition records read back write the same");
    return 0;
}
