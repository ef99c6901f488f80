#include <algorithm>
#include <sstream>
#include <vector>

#include "EvDebug.h"
#include "KxException.h"
#include "platform/lvm/LVM2Metadata.h"
#include "platform/lvm/LVM2Module.h"
#include "platform/process/CommandRunner.h"

// The LVM2 side of a revert. Before the array overwrites the disks the group
// is deactivated, so no volume of it is in use or cached; afterwards the
// disks hold the group as the snapshot had it, and it is activated again.

namespace {

const std::string kTool = "/sbin/lvm";

// The group name of each PV device, as the host sees them now; false with
// the reason when the tool cannot say.
bool pvGroups(std::vector<std::pair<std::string, std::string>>& a_pvs, std::string& a_reason)
{
    const CommandResult result =
        commandRunner().run({kTool, "pvs", "--noheadings", "--separator", "|", "-o", "vg_name,pv_name"});
    if (result.status != 0) {
        a_reason = "'" + kTool + " pvs' failed (" + std::to_string(result.status) + "): " + result.err;
        return false;
    }
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t bar = line.find('|');
        if (bar == std::string::npos)
            continue;
        auto trim = [](std::string a_text) {
            a_text.erase(0, a_text.find_first_not_of(" \t"));
            a_text.erase(a_text.find_last_not_of(" \t\r") + 1);
            return a_text;
        };
        a_pvs.emplace_back(trim(line.substr(0, bar)), trim(line.substr(bar + 1)));
    }
    return true;
}

bool changeGroup(const std::string& a_name, const char* a_switch, const char* a_operation)
{
    if (a_name.empty() || a_name[0] == '-') {
        KxLogWrite(-1, a_operation, __LINE__, 0, "No volume group name to change");
        return false;
    }
    const std::vector<std::string> argv = {kTool, "vgchange", a_switch, a_name};
    const CommandResult result = commandRunner().run(argv);
    if (result.status == 0)
        return true;
    KxLogWrite(-1, a_operation, __LINE__, 0, "'%s' failed (%d): %s", commandText(argv).c_str(), result.status,
               result.err.c_str());
    return false;
}

std::string nameIn(const std::string& a_metadata, const char* a_operation)
{
    try {
        return parseLVM2Metadata(a_metadata, kLVM2Vendor).name;
    } catch (const KxException& error) {
        KxLogWrite(-1, a_operation, __LINE__, 0, "Unreadable volume group metadata: %s", error.getMessage().c_str());
        return std::string();
    }
}

} // namespace

bool lvm2CanRevert(const LVM::VG& a_vg, const std::list<std::string>& a_pvs)
{
    static const char* kOperation = "LVM2::canRevert";
    std::vector<std::pair<std::string, std::string>> pvs;
    std::string reason;
    if (!pvGroups(pvs, reason)) {
        KxLogWrite(-1, kOperation, __LINE__, 0, "VG '%s' cannot be reverted: %s", a_vg.name.c_str(), reason.c_str());
        return false;
    }
    if (a_pvs.empty()) {
        KxLogWrite(-1, kOperation, __LINE__, 0, "VG '%s' cannot be reverted: none of its PVs is on a reverting disk",
                   a_vg.name.c_str());
        return false;
    }
    // Every disk handed over must hold a PV of this very group.
    for (const std::string& device : a_pvs) {
        const bool ours = std::any_of(pvs.begin(), pvs.end(), [&](const std::pair<std::string, std::string>& a_pv) {
            return a_pv.second == device && a_pv.first == a_vg.name;
        });
        if (!ours) {
            KxLogWrite(-1, kOperation, __LINE__, 0, "VG '%s' cannot be reverted: '%s' is no PV of it",
                       a_vg.name.c_str(), device.c_str());
            return false;
        }
    }
    return true;
}

bool lvm2PrepRevertLV(const LVM::VG& a_vg) { return changeGroup(a_vg.name, "-an", "LVM2::prepRevertLV"); }

bool lvm2CancelRevertLV(const std::string& a_metadata)
{
    return changeGroup(nameIn(a_metadata, "LVM2::cancelRevertLV"), "-ay", "LVM2::cancelRevertLV");
}

LVM::VG lvm2RevertLVs(LVM& a_module, const std::list<std::string>& a_devices, const std::string& a_metadata,
                      LVM::UUIDTable&)
{
    static const char* kOperation = "LVM2::revertLVs";
    const std::string name = nameIn(a_metadata, kOperation);
    // A device text beginning with '-' would reach the tool as an option.
    for (const std::string& device : a_devices)
        if (device.empty() || device[0] == '-') {
            KxLogWrite(-1, kOperation, __LINE__, 0, "Refusing device name '%s' for VG '%s'", device.c_str(),
                       name.c_str());
            return LVM::VG();
        }
    // The disks were overwritten below the tool: it reads their labels again.
    std::vector<std::string> scan = {kTool, "pvscan", "--cache"};
    scan.insert(scan.end(), a_devices.begin(), a_devices.end());
    const CommandResult scanned = commandRunner().run(scan);
    if (scanned.status != 0)
        KxLogWrite(0, kOperation, __LINE__, 0, "'%s' failed (%d): %s", commandText(scan).c_str(), scanned.status,
                   scanned.err.c_str());
    if (!changeGroup(name, "-ay", kOperation))
        return LVM::VG();
    LVM::VG vg;
    try {
        vg = a_module.getVGByName(name);
    } catch (const KxException& error) {
        KxLogWrite(-1, kOperation, __LINE__, 0, "%s", error.getMessage().c_str());
        return LVM::VG();
    }
    return vg;
}
