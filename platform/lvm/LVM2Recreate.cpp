/*
 * Builds a new volume group out of copied disks that still carry the labels of the group they were
 * copied from. lvm2RecreateVG checks names and devices, matches each copy to a source physical
 * volume by the UUID on its label, and chooses the new UUIDs and group name; copyText then
 * rewrites the metadata with them. After that the copies are relabelled, the metadata is restored
 * and, if asked, the group is activated. The order matters: the checks come before the first
 * command that writes to a disk.
 */
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "EvDebug.h"
#include "KxException.h"
#include "platform/lvm/LVM2Metadata.h"
#include "platform/lvm/LVM2Module.h"
#include "platform/process/CommandRunner.h"

namespace {

constexpr const char* kFunction = "LVM2::recreateVG";
const std::string kTool = "/sbin/lvm";

// The caller passes its own __LINE__, so the exception points at the failed check and not at this
// helper.
[[noreturn]] void fail(const std::string& a_message, int a_line)
{
    throw KxException(kFunction, a_message, __FILE__, a_line, -1);
}

std::string trimmed(const std::string& a_text)
{
    const size_t first = a_text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return a_text.substr(first, a_text.find_last_not_of(" \t\r\n") - first + 1);
}

bool writeAll(int a_fd, const std::string& a_text)
{
    size_t done = 0;
    while (done < a_text.size()) {
        // A write may take only part of the text, so the loop goes on from where it stopped. Zero
        // counts as failure, since retrying it could loop forever.
        const ssize_t put = ::write(a_fd, a_text.data() + done, a_text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

std::vector<std::string> cells(const std::string& a_line)
{
    std::vector<std::string> out;
    std::istringstream in(a_line);
    for (std::string cell; std::getline(in, cell, '|');)
        out.push_back(trimmed(cell));
    return out;
}

// A device name the tool's filter can carry: absolute, plain characters.
bool plainDevice(const std::string& a_device)
{
    if (a_device.size() < 2 || a_device[0] != '/')
        return false;
    // Quotes, bars and spaces stay out: in the filter a quote would end the string and a bar would
    // end the pattern.
    for (char c : a_device)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("/_.+:-").find(c) == std::string::npos)
            return false;
    return true;
}

// A group name as the volume manager allows it; any other (one beginning
// with "-" above all) would reach its commands as something else.
bool plainGroupName(const std::string& a_name)
{
    // The names "." and ".." would pass the character test below, so they are refused here.
    if (a_name.empty() || a_name[0] == '-' || a_name == "." || a_name == "..")
        return false;
    for (char c : a_name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("+_.-").find(c) == std::string::npos)
            return false;
    return true;
}

// A configuration that shows the tool only these devices, so the copies
// are never taken for the source they duplicate.
std::string onlyDevices(const std::list<std::string>& a_devices)
{
    std::string accept;
    for (const std::string& device : a_devices) {
        std::string pattern;
        for (char c : device) {
            // Of the characters plainDevice lets through, these two are the ones with a special
            // meaning in a regular expression; unescaped, a dot would match other device names
            // too.
            if (c == '.' || c == '+')
                pattern += '\\';
            pattern += c;
        }
        accept += "\"a|^" + pattern + "$|\", ";
    }
    // The tool goes by the first pattern that matches, so the one rejecting everything must come
    // last. For /dev/sdb the filter is [ "a|^/dev/sdb$|", "r|.*|" ], and the anchors keep
    // /dev/sdb1 out.
    const std::string filter = "[ " + accept + "\"r|.*|\" ]";
    // The devices file is switched off because copies not listed in it would stay hidden from the
    // tool.
    return "devices { filter = " + filter + " global_filter = " + filter + " use_devicesfile = 0 }";
}

std::string freshUUID()
{
    static const char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The form of an LVM2 UUID: 32 characters in seven groups, 38 with the dashes.
    static const int kGroups[] = {6, 4, 4, 4, 4, 4, 6};
    std::random_device random;
    // The upper bound is inclusive: sizeof counts 62 characters and the terminator, so 63 - 2 = 61
    // is the last index.
    std::uniform_int_distribution<int> pick(0, sizeof(kChars) - 2);
    std::string out;
    for (int group : kGroups) {
        if (!out.empty())
            out += '-';
        for (int i = 0; i < group; ++i)
            out += kChars[pick(random)];
    }
    return out;
}

CommandResult run(const std::vector<std::string>& a_argv)
{
    // The status is logged and handed back; what counts as failure is for the caller to decide.
    CommandResult result = commandRunner().run(a_argv);
    KxLogWrite(2, kFunction, __LINE__, 0, "'%s' gave %d", commandText(a_argv).c_str(), result.status);
    return result;
}

// The metadata text of the copy: the group renamed, every id replaced and
// each physical volume's device hint set to its copy.
std::string copyText(const std::string& a_text, const std::string& a_oldName, const std::string& a_newName,
                     const std::map<std::string, std::string>& a_ids,
                     const std::map<std::string, std::string>& a_devices)
{
    std::istringstream in(a_text);
    std::string out;
    bool renamed = false;
    // The id read last, in its source form. It ties a device line to its physical volume, which
    // relies on the id line coming before the device line in the section.
    std::string lastId;
    for (std::string line; std::getline(in, line);) {
        const std::string word = trimmed(line);
        // The first match alone is renamed, so a volume that shares the group's name keeps it.
        // Requiring "{" as the rest guards against longer names: for vg0, the line "vg01 {" leaves
        // "1 {" and is passed over.
        if (!renamed && word.compare(0, a_oldName.size(), a_oldName) == 0 &&
            trimmed(word.substr(a_oldName.size())) == "{") {
            line = a_newName + " {";
            renamed = true;
        } else if (word.compare(0, 2, "id") == 0 && trimmed(word.substr(2)).compare(0, 1, "=") == 0) {
            const size_t open = line.find('"');
            const size_t close = line.rfind('"');
            if (open != std::string::npos && close > open) {
                // Taken before the line is rewritten, because both a_ids and a_devices are keyed
                // by source ids.
                lastId = line.substr(open + 1, close - open - 1);
                const auto found = a_ids.find(lastId);
                if (found != a_ids.end())
                    line = line.substr(0, open + 1) + found->second + line.substr(close);
            }
        } else if (word.compare(0, 6, "device") == 0 && trimmed(word.substr(6)).compare(0, 1, "=") == 0) {
            const auto found = a_devices.find(lastId);
            const size_t open = line.find('"');
            // What follows the old path on the line, such as a trailing comment, is dropped. A key
            // like device_id does not get here, as "=" must come right after the word.
            if (found != a_devices.end() && open != std::string::npos)
                line = line.substr(0, open) + "\"" + found->second + "\"";
        }
        out += line + "\n";
    }
    // Without the rename the copy would be restored under the name of its source.
    if (!renamed)
        fail("The metadata of volume group " + a_oldName + " does not name it", __LINE__);
    return out;
}

} // namespace

LVM::VG lvm2RecreateVG(const std::list<std::string>& a_devices, const std::string& a_metadata,
                       const LVM::UUIDTable& a_table, bool a_activate)
{
    // Malformed text throws here, before a command has been run.
    const LVM::VG source = parseLVM2Metadata(a_metadata, kLVM2Vendor);
    if (!plainGroupName(source.name))
        fail("Volume group name [" + source.name + "] of the metadata cannot be given to the volume manager",
             __LINE__);
    if (a_devices.empty())
        fail("No device to recreate volume group " + source.name + " from", __LINE__);

    // The label each copy carries names the physical volume it copies.
    std::map<std::string, std::string> copyOf;  // source PV uuid -> device
    for (const std::string& device : a_devices) {
        if (!plainDevice(device))
            fail("Device name [" + device + "] cannot be given to the volume manager", __LINE__);
        const std::vector<std::string> argv = {kTool,    "pvs", "--noheadings", "--separator", "|",
                                               "-o",     "pv_name,pv_attr,pv_uuid,vg_uuid,vg_name", device};
        // The exit status is not tested; what proves that the device has a label is a row for the
        // very path that was asked about.
        CommandResult result = run(argv);
        std::istringstream lines(result.out);
        bool found = false;
        for (std::string line; std::getline(lines, line);) {
            const std::vector<std::string> row = cells(line);
            if (row.size() < 5 || row[0] != device)
                continue;
            found = true;
            // The source's own physical volume, not a duplicate of it.
            if (row[3] == source.uuid && row[1].compare(0, 1, "d") != 0)
                fail("Device [" + device + "] is a physical volume of the source volume group " + row[4] + " (" +
                         row[3] + "); it is not recreated",
                     __LINE__);
            if (source.pv_map.count(row[2]) == 0)
                fail("Device [" + device + "] is no copy of a physical volume of volume group " + source.name,
                     __LINE__);
            // Keyed by the UUID still on the label, so the order in which the devices are passed
            // does not matter.
            copyOf[row[2]] = device;
        }
        if (!found)
            fail("Device [" + device + "] holds no physical volume: " + trimmed(result.err), __LINE__);
    }

    std::map<std::string, std::string> ids;
    // With a table of A to X and B to B, A becomes X, while B and an unlisted C get fresh UUIDs.
    auto renew = [&a_table, &ids](const std::string& a_uuid) {
        const auto item = a_table.find(a_uuid);
        ids[a_uuid] = item != a_table.end() && !item->second.empty() && item->second != a_uuid ? item->second
                                                                                                 : freshUUID();
    };
    renew(source.uuid);
    for (const auto& pv : source.pv_map)
        renew(pv.first);
    for (const auto& lv : source.lv_map)
        renew(lv.first);

    // The first six characters of the new group UUID, dashes left out, mark the name: vg0 with
    // aB3dE9-... becomes vg0_kxaB3dE9. When the table fixes that UUID, a second run arrives at the
    // same name and is stopped below if the first group is still listed.
    std::string base;
    for (char c : ids[source.uuid])
        if (c != '-' && base.size() < 6)
            base += c;
    const std::string name = source.name + "_kx" + base;
    const std::string config = onlyDevices(a_devices);
    {
        // Runs without the device filter, because the name must be free among the host's groups
        // and not just on the copies.
        CommandResult groups = run({kTool, "vgs", "--noheadings", "-o", "vg_name"});
        std::istringstream lines(groups.out);
        for (std::string line; std::getline(lines, line);)
            if (trimmed(line) == name)
                fail("A volume group named " + name + " already exists", __LINE__);
    }

    std::map<std::string, std::string> hints;
    for (const auto& item : copyOf)
        hints[item.first] = item.second;
    const std::string text = copyText(a_metadata, source.name, name, ids, hints);

    {
        // The block keeps the folder until vgcfgrestore has read the file, and lets it go before
        // activation.
        PrivateTempFolder folder;
        std::string why;
        const int fd = lvm2MetadataFile(folder, why);
        if (fd < 0)
            fail("Cannot make a folder for the metadata of " + name + ": " + why, __LINE__);
        const bool written = writeAll(fd, text);
        // close() stands first in the test so that the descriptor is closed even after a failed
        // write; its own failure counts as well, since a write error can surface there.
        if (::close(fd) != 0 || !written)
            fail("Cannot write the metadata of " + name, __LINE__);
        const std::string file = folder.path() + "/" + kLVM2MetadataName;
        for (const auto& item : copyOf) {
            // The first command that changes the copies. -ff is needed because the label still
            // claims membership of a group, and --restorefile keeps the data area where the
            // metadata expects it. When a later device fails, the earlier ones stay relabelled.
            CommandResult result = run({kTool, "pvcreate", "--config", config, "-ff", "-y", "--uuid",
                                        ids[item.first], "--restorefile", file, item.second});
            if (result.status != 0)
                fail("Cannot relabel " + item.second + ": " + trimmed(result.err), __LINE__);
        }
        // The restore finds physical volumes by the new UUIDs in the text, so it must follow the
        // relabelling.
        CommandResult restored = run({kTool, "vgcfgrestore", "--config", config, "-f", file, name});
        if (restored.status != 0)
            fail("Cannot restore volume group " + name + ": " + trimmed(restored.err), __LINE__);
    }

    if (a_activate) {
        CommandResult active = run({kTool, "vgchange", "--config", config, "-ay", name});
        // The restored group stays in place when activation fails, and the message says so.
        if (active.status != 0)
            fail("Volume group " + name + " was recreated but cannot be activated: " + trimmed(active.err), __LINE__);
    }

    // The ids turned round, from new to source, which works because the new UUIDs differ from each
    // other.
    std::map<std::string, std::string> sourceOf;
    for (const auto& id : ids)
        sourceOf[id.second] = id.first;
    // Parsing sets each old_uuid to the new uuid, so the source's ids are filled in afterwards;
    // callers can then match each copied object to its original.
    LVM::VG copy = parseLVM2Metadata(text, kLVM2Vendor);
    copy.old_uuid = source.uuid;
    for (auto& pv : copy.pv_map)
        pv.second.old_uuid = sourceOf[pv.first];
    for (auto& lv : copy.lv_map)
        lv.second.old_uuid = sourceOf[lv.first];
    return copy;
}
