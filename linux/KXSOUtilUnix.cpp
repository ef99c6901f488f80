#include "linux/KXSOUtilUnix.h"

#include <climits>
#include <cstring>
#include <string>

#include "EvDebug.h"
#include "KXSnapOSUtilUNIX.h"
#include "platform/DeviceNodes.h"

namespace {

// Depth-first search under a_folder for a block device with the given number;
// the first match in walk order wins, which may be a persistent link name.
bool findBlockDevice(const std::string& a_folder, const DeviceNode& a_wanted, std::string& a_path)
{
    for (const DeviceDirEntry& entry : deviceNodes().list(a_folder)) {
        std::string path = a_folder + "/" + entry.name;
        if (path.size() >= PATH_MAX)
            continue;  // callers size their buffers for a path
        if (entry.isDirectory) {
            if (findBlockDevice(path, a_wanted, a_path))
                return true;
            continue;
        }
        DeviceNode node;
        if (!deviceNodes().stat(path, node))
            continue;
        if (node.kind == DeviceNode::Block && node.major == a_wanted.major && node.minor == a_wanted.minor) {
            a_path = path;
            return true;
        }
    }
    return false;
}

} // namespace

bool ConvertCharToBlockDevice(const char* a_pszName, char* a_pszOut)
{
    if (!a_pszName || !*a_pszName)
        return false;
    std::strcpy(a_pszOut, a_pszName);
    DeviceNode node;
    if (!deviceNodes().stat(a_pszName, node))
        return false;
    if (node.kind == DeviceNode::Block)
        return true;
    EvDebug log;
    if (node.kind != DeviceNode::Character) {
        log.DebugLvl("ConvertCharToBlockDevice", 2, "Not a char device %s", a_pszName);
        return false;
    }
    std::string block;
    if (!findBlockDevice("/dev", node, block))
        return false;
    std::strcpy(a_pszOut, block.c_str());
    log.DebugLvl("ConvertCharToBlockDevice", 2, "Block device '%s' for char device '%s' (%d)", a_pszOut, a_pszName,
                 __LINE__);
    return true;
}

// The log-device mount option and its inline form, built with this unit.
const std::string KXSnapOSUtilUNIX::LOGDEVICE = "log=";
const std::string KXSnapOSUtilUNIX::LOGDEVICE_INLINE = "log=inline";
