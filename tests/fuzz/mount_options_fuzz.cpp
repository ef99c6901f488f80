// Mount option texts from the mount tables and the volume records, as the
// mount turns them into the options it hands the mount tool: read-only
// options keep every option but the write ones and hold exactly one "ro";
// the file-system fixups keep what they were given (bar the cluster options
// of vxfs); the skip filter only drops options.

#include <algorithm>
#include <list>
#include <vector>

#include "FuzzCheck.h"
#include "KXSnapOSUtilUNIX.h"
#include "linux/KXSOUtilLinux.h"
#include "unix/MountFixups.h"
#include "unix/MountOptionFilter.h"

namespace {

std::vector<std::string> items(const std::string& a_options)
{
    std::vector<std::string> parts;
    ParseNFSMountOptions(a_options.c_str(), parts);
    return parts;
}

void readOnly(const std::string& a_options)
{
    const std::vector<std::string> before = items(a_options);
    const std::vector<std::string> after = items(readOnlyOptions(a_options));
    fuzzCheck(std::count(after.begin(), after.end(), "ro") == std::max<long>(1, std::count(before.begin(), before.end(), "ro")),
              "read-only options hold \"ro\"");
    fuzzCheck(std::count(after.begin(), after.end(), "rw") == 0, "read-only options hold no \"rw\"");
    std::vector<std::string> kept, left;
    for (const std::string& item : before)
        if (item != "ro" && item != "rw")
            kept.push_back(item);
    for (const std::string& item : after)
        if (item != "ro")
            left.push_back(item);
    fuzzCheck(kept == left, "read-only options keep every other option in order");
}

void fixups(const std::string& a_options, unsigned char a_choice)
{
    static const char* const kTypes[] = {"ext3", "ext4", "xfs", "vxfs"};
    const std::string type = kTypes[a_choice % 4];
    const bool readOnly = a_choice & 4;
    const std::string fixed = fixupMountOptions("/dev/sdz1", type, a_options, a_choice & 8 ? "noatime" : "",
                                                readOnly, 1);
    const std::vector<std::string> after = items(fixed);
    if (type == "vxfs")
        for (const std::string& item : after)
            fuzzCheck(item != "cluster" && item != "crw" && item.compare(0, 8, "mntlock=") != 0,
                      "vxfs options hold no cluster option");
    if (readOnly)
        fuzzCheck(std::count(after.begin(), after.end(), "rw") == 0, "read-only options hold no \"rw\"");
    if (type == "xfs")
        fuzzCheck(std::count(after.begin(), after.end(), "nouuid") >= 1, "an xfs copy mounts with nouuid");
}

void filtered(const std::string& a_options, unsigned char a_choice)
{
    const std::vector<std::string> before = items(a_options);
    const MountPhase phase = static_cast<MountPhase>(a_choice % 3);
    const std::vector<std::string> after = items(FilterMountOptions("/mnt/x", a_options, "nfs", phase));
    size_t at = 0;
    for (const std::string& item : after) {
        while (at < before.size() && before[at] != item)
            ++at;
        fuzzCheck(at < before.size(), "the skip filter only drops options");
        ++at;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    // The options reach the mount as a C string.
    std::string text = fuzzText(a_data + 1, a_size - 1);
    text = text.substr(0, text.find('\0'));
    readOnly(text);
    fixups(text, a_data[0]);
    filtered(text, a_data[0]);
    return 0;
}
