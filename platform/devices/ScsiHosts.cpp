/*
 * Lists the host's Fibre Channel ports from sysfs and answers UXScsi's calls. UXScsi goes through
 * scsiHosts(), which picks the instance installed by a ScopedScsiHosts or else the host's own. The
 * host's one reads the fc_host folder anew on each call, sorts the adapters by number and turns
 * each into an initiator with its port and node names.
 */
#include "platform/devices/ScsiHosts.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "KxException.h"
#include "platform/HostRoots.h"

namespace {

// The first line of a sysfs attribute; false when it cannot be read.
bool readAttribute(const std::string& a_path, std::string& a_value)
{
    std::ifstream file(a_path);
    if (!file || !std::getline(file, a_value))
        return false;
    // Trailing blanks and carriage returns would otherwise become part of the name.
    while (!a_value.empty() && (a_value.back() == ' ' || a_value.back() == '\r' || a_value.back() == '\t'))
        a_value.pop_back();
    return true;
}

std::string withoutHexPrefix(const std::string& a_name)
{
    // 0x5001 becomes 5001; a bare 0x has nothing behind the prefix and stays as it is.
    if (a_name.size() > 2 && a_name[0] == '0' && (a_name[1] == 'x' || a_name[1] == 'X'))
        return a_name.substr(2);
    return a_name;
}

// host2 before host10.
bool adapterOrder(const std::string& a_left, const std::string& a_right)
{
    auto number = [](const std::string& a_name) {
        size_t at = a_name.find_first_of("0123456789");
        // A name without digits counts as -1 and so sorts before host0.
        return at == std::string::npos ? -1L : std::strtol(a_name.c_str() + at, nullptr, 10);
    };
    long left = number(a_left), right = number(a_right);
    // Equal numbers fall back to comparing the text, which keeps the order strict as std::sort
    // requires.
    return left != right ? left < right : a_left < a_right;
}

class HostScsiHosts : public ScsiHosts {
public:
    std::list<UXScsiFCInitiator> getFCInitiators() override
    {
        const std::string folder = hostRoots().sys + "/class/fc_host";
        std::list<UXScsiFCInitiator> ports;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            // A missing folder is a normal, empty answer; other reasons, such as denied access,
            // are thrown so that they are not mistaken for having no ports.
            if (errno == ENOENT)
                return ports;  // no FC transport on this host
            throw KxException("UXScsi::getFCInitiators", folder + ": " + std::strerror(errno), __FILE__, __LINE__,
                              errno);
        }
        std::vector<std::string> adapters;
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                adapters.push_back(entry->d_name);
        ::closedir(dir);
        std::sort(adapters.begin(), adapters.end(), adapterOrder);
        for (const std::string& adapter : adapters) {
            std::string wwpn, wwn;
            // A port is of no use without its port name, so the adapter is dropped. A missing node
            // name is tolerated and leaves that field empty.
            if (!readAttribute(folder + "/" + adapter + "/port_name", wwpn)) {
                KxLogWrite(1, "UXScsi::getFCInitiators", __LINE__, 0, "FC host %s has no readable port name; skipped",
                           adapter.c_str());
                continue;
            }
            readAttribute(folder + "/" + adapter + "/node_name", wwn);
            ports.emplace_back(adapter, withoutHexPrefix(wwpn), withoutHexPrefix(wwn));
        }
        return ports;
    }
    void refreshDeviceList(int a_deviceType, bool a_flag) override
    {
        // The device tree reads sysfs afresh on every look-up.
        KxLogWrite(2, "UXScsi::refreshDeviceList", __LINE__, 0,
                   "device type %d, flag %d: the device tree keeps no list of its own; nothing to refresh",
                   a_deviceType, a_flag ? 1 : 0);
    }
};

// Null selects the host's own instance.
std::atomic<ScsiHosts*> g_current{nullptr};

} // namespace

ScsiHosts& scsiHosts()
{
    static HostScsiHosts host;
    ScsiHosts* current = g_current.load();
    return current ? *current : host;
}

ScopedScsiHosts::ScopedScsiHosts(ScsiHosts& a_hosts) : m_previous(g_current.exchange(&a_hosts)) {}

// Scopes must end in reverse order of their start, as each restores the pointer it found.
ScopedScsiHosts::~ScopedScsiHosts() { g_current.store(m_previous); }

void UXScsi::getFCInitiators(std::list<UXScsiFCInitiator>& a_initiators)
{
    // The caller's list is replaced, not extended; if the listing throws, the list keeps its old
    // content.
    a_initiators = scsiHosts().getFCInitiators();
}

void UXScsi::refreshDeviceList(int a_deviceType, bool a_flag) { scsiHosts().refreshDeviceList(a_deviceType, a_flag); }
