// The JSON text of a central-server message (a test clone's metadata): a
// message that reads writes text that reads and writes the same again; the
// log text of any message is written.

#include "FuzzCheck.h"
#include "platform/services/CNMessageBase.h"
#include "platform/services/CloneMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    Vek::OracleTestCloneMetaData message;
    if (message.unserialize(fuzzText(a_data, a_size)) != 0)
        return 0;
    const std::string first = message.serialize();
    message.logText();
    Vek::OracleTestCloneMetaData back;
    fuzzCheck(back.unserialize(first) == 0, "a written message reads back");
    fuzzSame(first, back.serialize(), "a message read back writes the same text");
    return 0;
}
