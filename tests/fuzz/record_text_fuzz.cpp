// The record text form of the seven job records. The first byte picks the
// record; a record that reads whole and writes must write the same text
// again once that text is read back.

#include <sstream>

#include "FuzzCheck.h"
#include "SMControlHostInfo.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"

namespace {

// The text a_record writes; false when the writer refuses it.
template <class R>
bool written(R& a_record, std::string& a_text)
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
    if (!written(record, first))
        return;
    if (in.fail())
        return;
    R back;
    std::istringstream again(first);
    again >> back;
    fuzzCheck(!again.fail(), "a written record reads back");
    std::string second;
    fuzzCheck(written(back, second), "a record read back writes again");
    fuzzSame(first, second, "a record read back writes the same text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    const std::string text = fuzzText(a_data + 1, a_size - 1);
    switch (a_data[0] % 7) {
    case 0: roundTrip<SMVolSnapInfo>(text); break;
    case 1: roundTrip<SMVolumeInfo>(text); break;
    case 2: roundTrip<SMSnapInfo>(text); break;
    case 3: roundTrip<SMMetaDataInfo>(text); break;
    case 4: roundTrip<SMVolSnapMapInfo>(text); break;
    case 5: roundTrip<SMControlHostInfo>(text); break;
    default: roundTrip<SMSnapShotEngineInfo>(text); break;
    }
    return 0;
}
