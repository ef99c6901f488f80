// The ASM layout text of a disk group (and its element texts): a layout that
// reads whole and writes writes text that reads and writes the same again.

#include "ASMMetaData.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    const std::string text = fuzzText(a_data + 1, a_size - 1);
    switch (a_data[0] % 4) {
    case 0: fuzzStreamRoundTrip<ASMMetaData>(text, std::ios::badbit); break;
    case 1: fuzzStreamRoundTrip<ASMMetaDataElement>(text, std::ios::badbit); break;
    case 2: fuzzStreamRoundTrip<OsLvmMetaDataElement>(text, std::ios::badbit); break;
    default: convertMetaData(text); break;
    }
    return 0;
}
