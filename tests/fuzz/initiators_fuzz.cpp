// The host's initiators: the iSCSI initiator name file and an FC port's
// sysfs names, under private roots; the first byte picks the file the rest
// becomes, the second the caller's buffer size. A name handed back fits the
// caller's buffer, and the initiator list reads back as as many names as it
// counts.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <vector>

#include "FuzzCheck.h"
#include "KXSnapOSUtilUNIX.h"
#include "platform/HostRoots.h"

namespace {

std::string g_root;

const char* const kFiles[] = {"/etc/iscsi/initiatorname.iscsi", "/sys/class/fc_host/host3/port_name",
                              "/sys/class/fc_host/host3/node_name", "/etc/initiatorname.iscsi"};
constexpr size_t kCount = sizeof kFiles / sizeof kFiles[0];
const char* const kDefaults[] = {"## iSCSI initiator\nInitiatorName=iqn.1993-08.org.debian:01:abc\n",
                                 "0x21000024ff7a1b2c\n", "0x20000024ff7a1b2c\n",
                                 "InitiatorName=iqn.1993-08.org.debian:01:old\n"};

void removeRoot()
{
    for (const char* file : kFiles)
        std::remove((g_root + file).c_str());
    for (const char* folder : {"/etc/iscsi", "/etc", "/sys/class/fc_host/host3", "/sys/class/fc_host", "/sys/class",
                               "/sys", ""})
        ::rmdir((g_root + folder).c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = fuzzFolder("initiators");
    std::atexit(removeRoot);
    for (const char* sub : {"/etc", "/etc/iscsi", "/sys", "/sys/class", "/sys/class/fc_host", "/sys/class/fc_host/host3"})
        ::mkdir((g_root + sub).c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size < 2)
        return 0;
    const size_t chosen = a_data[0] % kCount;
    for (size_t i = 0; i < kCount; ++i)
        std::ofstream(g_root + kFiles[i], std::ios::binary | std::ios::trunc)
            << (i == chosen ? fuzzText(a_data + 2, a_size - 2) : std::string(kDefaults[i]));
    HostRoots roots;
    roots.etc = g_root + "/etc";
    roots.sys = g_root + "/sys";
    roots.proc = g_root + "/proc";
    ScopedHostRoots scoped(roots);

    KXSnapOSUtilUNIX util;
    std::list<std::string> nodes;
    util.getiSCSIInitiatorNodes(nullptr, nodes);

    const short given = static_cast<short>(a_data[1] % 80);
    std::vector<char> name(static_cast<size_t>(given) + 1, '\x7f');
    short size = given;
    if (util.getiSCSIInitiatorNodeName(nullptr, name.data(), size))
        fuzzCheck(std::memchr(name.data(), '\0', static_cast<size_t>(given)) != nullptr,
                  "a name handed back ends inside the caller's buffer");

    char list[4096];
    char flags[64];
    short listLength = sizeof list;
    short flagCount = sizeof flags;
    short count = 0;
    if (util.detectHBAlist(nullptr, nullptr, list, listLength, flags, flagCount, count) && count > 0 &&
        static_cast<size_t>(listLength) <= sizeof list && count <= static_cast<short>(sizeof flags)) {
        // The list's own length: a name may hold a NUL (sysfs bytes).
        size_t names = 1;
        for (short i = 0; i + 1 < listLength; ++i)
            names += list[i] == ',';
        fuzzCheck(names == static_cast<size_t>(count), "the initiator list reads back as as many names as it counts");
    }
    return 0;
}
