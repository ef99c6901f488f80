// The remote-execution reply of another host's mount service: a reply that
// reads writes bytes that read and write the same again.

#include <vector>

#include "FuzzCheck.h"
#include "osutil/RIRIVolSnapOperationReq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    RIRIVolSnapOperationReq reply;
    if (!reply.read(std::vector<unsigned char>(a_data, a_data + a_size)))
        return 0;
    const std::vector<unsigned char> first = reply.write();
    RIRIVolSnapOperationReq back;
    fuzzCheck(back.read(first), "a written reply reads back");
    fuzzCheck(back.write() == first, "a reply read back writes the same bytes");
    return 0;
}
