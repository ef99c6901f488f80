// The ASM layout text of a disk group (and its element texts): a layout that
// reads whole and writes writes text that reads and writes the same again.

#include <sstream>

#include "ASMMetaData.h"
#include "FuzzCheck.h"

namespace {

template <class R>
bool written(const R& a_record, std::string& a_text)
{
    std::ostringstream out;
    out << a_record;
    a_text = out.str();
    return !out.fail();
}

template <class R>
void roundTrip(const std::string& a_text)
{
    R record;
    std::istringstream in(a_text);
    in >> record;
    std::string first;
    if (in.bad() || !written(record, first))
        return;
    R back;
    std::istringstream again(first);
    again >> back;
    fuzzCheck(!again.bad(), "a written layout reads back");
    std::string second;
    fuzzCheck(written(back, second), "a layout read back writes again");
    fuzzSame(first, second, "a layout read back writes the same text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    const std::string text = fuzzText(a_data + 1, a_size - 1);
    switch (a_data[0] % 4) {
    case 0: roundTrip<ASMMetaData>(text); break;
    case 1: roundTrip<ASMMetaDataElement>(text); break;
    case 2: roundTrip<OsLvmMetaDataElement>(text); break;
    default: convertMetaData(text); break;
    }
    return 0;
}
