// The JSON object of a request's reply (job metadata): an object that parses
// prints text that parses and prints the same; the reply built on it keeps
// its "Rtrn" member.

#include "FuzzCheck.h"
#include "platform/text/jsonxx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    jsonxx::Object object;
    const bool parsed = object.parse(fuzzText(a_data, a_size));
    fuzzCheck(parsed || object.empty(), "an unreadable text leaves an empty object");
    object.has<jsonxx::String>("a");
    object.get<jsonxx::Number>("n");
    object.import("Rtrn", jsonxx::Boolean(true));
    const std::string first = object.json();
    jsonxx::Object back;
    fuzzCheck(back.parse(first), "a printed object parses");
    fuzzCheck(back.get<jsonxx::Boolean>("Rtrn"), "the reply keeps its Rtrn member");
    fuzzSame(first, back.json(), "a printed object prints the same");
    return 0;
}
