// An LVM2 metadata text (as vgcfgbackup writes it): a group that reads keeps
// the text whole, and every physical volume a logical volume names is one of
// the group's.

#include "FuzzCheck.h"
#include "KxException.h"
#include "platform/LVM2Metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    LVM::VG vg;
    try {
        vg = parseLVM2Metadata(text, "LVM2");
    } catch (const KxException&) {
        return 0;
    }
    fuzzSame(text, vg.metadata, "the group keeps its text");
    for (const auto& lv : vg.lv_map)
        for (const std::string& pv : lv.second.pv_list)
            fuzzCheck(vg.pv_map.count(pv) == 1, "a logical volume's physical volume is one of the group's");
    return 0;
}
