// The record reader over stream buffers of every shape: read from a stream
// buffer with a small get area (lines cross its end), from one with none,
// and from a string stream, a record leaves the same fields, the same
// stream state and the same text after it. The first byte picks the record
// and the size of the small get area.

#include <iterator>
#include <sstream>

#include "../support/ShapedStreamBufs.h"
#include "FuzzCheck.h"
#include "SMControlHostInfo.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "SMVolumeInfo.h"

namespace {

// The record read, as it writes again, then the stream state and the rest.
template <class R>
std::string outcome(std::istream& a_in)
{
    R record;
    a_in >> record;
    std::ostringstream out;
    out << record;
    std::string text = out.str() + "|state " + std::to_string(static_cast<int>(a_in.rdstate())) + "|";
    a_in.clear();
    text.append(std::istreambuf_iterator<char>(a_in), std::istreambuf_iterator<char>());
    return text;
}

template <class R>
void sameEverywhere(const std::string& a_text, size_t a_window)
{
    std::istringstream whole(a_text);
    const std::string want = outcome<R>(whole);
    WindowStreamBuf window(a_text, a_window);
    std::istream windowIn(&window);
    fuzzSame(want, outcome<R>(windowIn), "a small get area reads the same");
    UnbufferedStreamBuf unbuffered(a_text);
    std::istream unbufferedIn(&unbuffered);
    fuzzSame(want, outcome<R>(unbufferedIn), "no get area reads the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    const std::string text = fuzzText(a_data + 1, a_size - 1);
    const size_t window = a_data[0] / 7 % 16 + 1;
    switch (a_data[0] % 7) {
    case 0: sameEverywhere<SMVolSnapInfo>(text, window); break;
    case 1: sameEverywhere<SMVolumeInfo>(text, window); break;
    case 2: sameEverywhere<SMSnapInfo>(text, window); break;
    case 3: sameEverywhere<SMMetaDataInfo>(text, window); break;
    case 4: sameEverywhere<SMVolSnapMapInfo>(text, window); break;
    case 5: sameEverywhere<SMControlHostInfo>(text, window); break;
    default: sameEverywhere<SMSnapShotEngineInfo>(text, window); break;
    }
    return 0;
}
