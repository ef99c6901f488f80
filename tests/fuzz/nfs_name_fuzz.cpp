// NFS device names: a "host:path" name that converts to the device-name text
// converts back to the same name, a device-name text converts to a name
// that makes the same text again; and NFS mount options are split.

#include <vector>

#include "FuzzCheck.h"
#include "linux/KXSOUtilLinux.h"
#include "unix/UNIXHostData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    const std::string device = NFSConvert::getDeviceName(text);
    if (!device.empty())
        fuzzSame(text, NFSConvert::getMountDeviceName(device), "an NFS name reads back from its device text");
    const std::string name = NFSConvert::getMountDeviceName(text);
    if (!text.empty() && text[0] == '{' && !name.empty()) {
        const std::string again = NFSConvert::getDeviceName(name);
        if (!again.empty())
            fuzzSame(name, NFSConvert::getMountDeviceName(again), "a device text's name reads back");
    }
    std::vector<std::string> pieces;
    ParseNFSMountOptions(text.c_str(), pieces);
    FilterNFSOptions(text.c_str());
    return 0;
}
