// An LVM2 metadata text (as vgcfgbackup writes it): a group that reads keeps
// the text whole and files each physical and logical volume under its id.
// (A logical volume may name a physical volume the group lacks: its readers
// report that group as inconsistent.)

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
    for (const auto& pv : vg.pv_map)
        fuzzSame(pv.first, pv.second.uuid, "a physical volume is filed under its id");
    for (const auto& lv : vg.lv_map)
        fuzzSame(lv.first, lv.second.uuid, "a logical volume is filed under its id");
    return 0;
}
