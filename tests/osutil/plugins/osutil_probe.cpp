// A vendor-style plug-in: built against the public headers only, it calls
// back into the library through the OS-utility interface it is handed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KXOSUtil.h"

namespace {

// Appends one name=value; pair. This overload also serves the calls that pass an int, which widens
// to long.
void add(std::string& a_out, const char* a_name, long a_value)
{
    a_out += a_name;
    a_out += '=';
    a_out += std::to_string(a_value);
    a_out += ';';
}

void add(std::string& a_out, const char* a_name, const std::string& a_value)
{
    a_out += a_name;
    a_out += '=';
    a_out += a_value;
    a_out += ';';
}

} // namespace

// Calls back through the interface and joins the results into one line of text. Returns 0 when
// that text fits in a_out, otherwise the number of bytes needed with the terminator, leaving a_out
// untouched.
extern "C" __attribute__((visibility("default"))) int kxso_probeOSUtil(KXSO::KXOSUtil* a_util, char* a_out,
                                                                        int a_length)
{
    std::string out;
    add(out, "job", a_util->getJobID());
    add(out, "engine", a_util->getEngineID());
    add(out, "app", a_util->getAppID());

    int number = -1;
    bool found = a_util->GetRegInt("Snap", "nProbe", &number);
    add(out, "regInt", found ? number : -1000);
    // Reset so that the result of the first read cannot pass for that of the second.
    number = -1;
    found = a_util->GetRegInt("Snap", "nMissing", &number);
    // On a miss this prints number itself, so the host can see whether a failed read changed it
    // from -1.
    add(out, "regIntMissing", found ? -1000 : number);

    char text[64];
    found = a_util->GetRegStr("Snap", "sProbe", text, static_cast<short>(sizeof(text)));
    add(out, "regStr", found ? std::string(text) : std::string("-"));

    short length = static_cast<short>(sizeof(text));
    short needed = a_util->getTemporaryDirectoryName(text, length);
    add(out, "tmp", needed == 0 ? std::string(text) : std::string("-"));

    KXSO::DeviceInfo info = a_util->getDeviceInfo(nullptr, "/dev/sdq");
    add(out, "block", info.blockDevice);
    add(out, "char", info.charDevice);
    add(out, "child1", info.childDevices[1]);

    const char* scanned = nullptr;
    add(out, "refresh", a_util->refreshBus("h", &scanned, nullptr) ? 1 : 0);
    // Stays null unless refreshBus stores a pointer here; "-" then stands in for it.
    add(out, "scanned", scanned ? scanned : "-");
    add(out, "disk", a_util->CheckDiskStatus("/dev/sdq"));
    add(out, "prdm", a_util->GetPageInfoForVMwareDevicePRDM(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr));
    add(out, "page", a_util->GetPageInforForVMwareDevice(nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr));
    add(out, "toBlock", a_util->ConvertCharToBlockDevice("/dev/raw1", text) ? 1 : 0);

    std::vector<std::string> addresses;
    add(out, "esx", a_util->getESXHostIPAddresses("esx1", addresses) ? 1 : 0);

    // A text of 10 characters needs 11 bytes, so a length of 10 is refused and 11 is returned.
    if (static_cast<int>(out.size()) >= a_length)
        return static_cast<int>(out.size()) + 1;
    std::memcpy(a_out, out.c_str(), out.size() + 1);
    return 0;
}
