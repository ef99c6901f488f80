// The host's partition list (/proc/partitions) and a block device's sysfs
// files, under private roots: the first byte picks the file the rest
// becomes. A partition name found is a kernel name of at most 31 bytes.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "FuzzCheck.h"
#include "platform/HostRoots.h"
#include "platform/devices/SysBlock.h"

namespace {

// Empty until LLVMFuzzerInitialize sets it. Every path is built by prefixing it, so with an empty
// root write() and removeRoot() would name the host's own /proc and /sys.
std::string g_root;

// Runs in step with kDefaults: the same index gives a file and its usual content, so a new entry
// needs one in both.
const char* const kFiles[] = {"/proc/partitions",          "/sys/class/block/sdz1/dev",
                              "/sys/class/block/sdz1/partition", "/sys/class/block/sdz1/size",
                              "/sys/class/block/sdz1/dm/uuid",   "/sys/class/block/sdz1/dm/name"};
constexpr size_t kCount = sizeof kFiles / sizeof kFiles[0];

const char* const kDefaults[] = {"major minor  #blocks  name\n\n   8       0   10485760 sda\n   8       1    1048576 sda1\n",
                                 "8:1\n", "1\n", "2048\n", "mpath-3600\n", "mpatha\n"};

void write(size_t a_file, const std::string& a_text)
{
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is read.
    std::ofstream(g_root + kFiles[a_file], std::ios::binary | std::ios::trunc) << a_text;
}

void removeRoot()
{
    for (const char* file : kFiles)
        std::remove((g_root + file).c_str());
    // Deepest first, because rmdir takes only empty folders; the last entry, "", is the root
    // itself.
    for (const char* folder : {"/sys/class/block/sdz1/dm", "/sys/class/block/sdz1", "/sys/class/block", "/sys/class",
                               "/sys", "/proc", ""})
        ::rmdir((g_root + folder).c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = fuzzFolder("host");
    std::atexit(removeRoot);
    // Parents come before children, as mkdir makes one level at a time.
    for (const char* sub : {"/proc", "/sys", "/sys/class", "/sys/class/block", "/sys/class/block/sdz1",
                            "/sys/class/block/sdz1/dm"})
        ::mkdir((g_root + sub).c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size < 2)
        return 0;
    // With six files, a first byte of 7 picks index 1, the "dev" file. The second byte is the
    // minor number asked about below.
    const size_t chosen = a_data[0] % kCount;
    // All files are rewritten for each input, so nothing of an earlier one remains.
    for (size_t i = 0; i < kCount; ++i)
        write(i, i == chosen ? fuzzText(a_data + 2, a_size - 2) : std::string(kDefaults[i]));
    HostRoots roots;
    roots.proc = g_root + "/proc";
    roots.sys = g_root + "/sys";
    roots.etc = g_root + "/etc";
    ScopedHostRoots scoped(roots);

    std::string name;
    if (SysBlock::procPartitionName(8, a_data[1], name)) {
        fuzzCheck(SysBlock::isKernelName(name), "a partition name is a kernel name");
        fuzzCheck(name.size() <= 31, "a partition name fits its field");
    }
    // The results are dropped: these calls only have to get through the input.
    SysBlock::byName("sdz1");
    SysBlock::nameOf(8, a_data[1]);
    return 0;
}
