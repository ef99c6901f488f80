#include "linux/KXSOUtilUnix.h"

#include <climits>
#include <cstring>
#include <string>

#include "EvDebug.h"
#include "KXSnapOSUtilUNIX.h"
#include "platform/devices/DeviceNodes.h"

namespace {

// Depth-first search under a_folder for a device of the wanted kind with the
// given number; the first match in walk order wins, which may be a
// persistent link name.
bool findDevice(const std::string& a_folder, DeviceNode::Kind a_kind, const DeviceNode& a_wanted,
                std::string& a_path)
{
    for (const DeviceDirEntry& entry : deviceNodes().list(a_folder)) {
        std::string path = a_folder + "/" + entry.name;
        if (path.size() >= PATH_MAX)
            continue;  // callers size their buffers for a path
        if (entry.isDirectory) {
            if (findDevice(path, a_kind, a_wanted, a_path))
                return true;
            continue;
        }
        DeviceNode node;
        if (!deviceNodes().stat(path, node))
            continue;
        if (node.kind == a_kind && node.major == a_wanted.major && node.minor == a_wanted.minor) {
            a_path = path;
            return true;
        }
    }
    return false;
}

// What differs between the two directions.
struct Direction {
    const char* function;
    DeviceNode::Kind from;  // the kind converted
    DeviceNode::Kind to;    // the kind wanted
    const char* notFrom;    // log of a node of neither kind
    const char* found;      // log of a /dev match
    bool (*osPath)(const std::string&, std::string&, const DeviceNode*);
};

const Direction kCharToBlock = {"ConvertCharToBlockDevice", DeviceNode::Character, DeviceNode::Block,
                                "Not a char device %s", "Block device '%s' for char device '%s' (%d)",
                                ConvertCharToBlockDeviceOSPath};
const Direction kBlockToChar = {"ConvertBlockToCharDevice", DeviceNode::Block, DeviceNode::Character,
                                "Not a block device %s", "Char device '%s' for block device '%s' (%d)",
                                ConvertBlockToCharDeviceOSPath};

bool convert(const Direction& a_way, const std::string& a_name, std::string& a_out)
{
    if (a_name.empty())
        return false;
    a_out = a_name;
    DeviceNode node;
    if (!deviceNodes().stat(a_name, node))
        return false;
    if (node.kind == a_way.to)
        return true;
    EvDebug log;
    if (node.kind != a_way.from) {
        log.DebugLvl(a_way.function, 2, a_way.notFrom, a_name.c_str());
        return false;
    }
    std::string converted;
    if (a_way.osPath(a_name, converted, &node)) {
        a_out = converted;
        return true;
    }
    if (!findDevice("/dev", a_way.to, node, converted))
        return false;
    a_out = converted;
    log.DebugLvl(a_way.function, 2, a_way.found, a_out.c_str(), a_name.c_str(), __LINE__);
    return true;
}

// The buffer form: refuses names and results that are no path.
bool convertInto(const Direction& a_way, const char* a_pszName, char* a_pszOut)
{
    if (!a_pszName || !*a_pszName || !a_pszOut)
        return false;
    const size_t length = std::strlen(a_pszName);
    if (length >= PATH_MAX) {
        EvDebug log;
        log.DebugLvl(a_way.function, 0, "Device name of %zu bytes is no device path", length);
        return false;
    }
    std::string out;
    bool converted = convert(a_way, a_pszName, out);
    if (converted && out.size() >= PATH_MAX) {
        EvDebug log;
        log.DebugLvl(a_way.function, 0, "Converted name of %zu bytes does not fit a device path", out.size());
        converted = false;
        out = a_pszName;
    }
    std::memcpy(a_pszOut, out.c_str(), out.size() + 1);
    return converted;
}

} // namespace

bool ConvertCharToBlockDevice(const std::string& a_name, std::string& a_out)
{
    return convert(kCharToBlock, a_name, a_out);
}

bool ConvertBlockToCharDevice(const std::string& a_name, std::string& a_out)
{
    return convert(kBlockToChar, a_name, a_out);
}

bool ConvertCharToBlockDevice(const char* a_pszName, char* a_pszOut)
{
    return convertInto(kCharToBlock, a_pszName, a_pszOut);
}

bool ConvertBlockToCharDevice(const char* a_pszName, char* a_pszOut)
{
    return convertInto(kBlockToChar, a_pszName, a_pszOut);
}

// The log-device mount option and its inline form, built with this unit.
const std::string KXSnapOSUtilUNIX::LOGDEVICE = "log=";
const std::string KXSnapOSUtilUNIX::LOGDEVICE_INLINE = "log=inline";
