// An LVM2 metadata text (as vgcfgbackup writes it): a group that reads keeps
// the text whole and files each physical and logical volume under its id.
// (A logical volume may name a physical volume the group lacks: its readers
// report that group as inconsistent.) A group that reads is also recreated
// from its text on copies of its physical volumes: the text written for the
// copy reads as the same group under its new name, every id renewed and
// each physical volume's device hint its copy.

#include <algorithm>
#include <list>
#include <map>

#include "FuzzCheck.h"
#include "KxException.h"
#include "platform/lvm/LVM2Metadata.h"
#include "platform/lvm/LVM2Module.h"
#include "platform/process/CommandRunner.h"

namespace {

// The LVM2 tool over copies of the group's physical volumes: pvs names the
// volume each device copies, every other command succeeds quietly.
class Tool : public CommandRunner {
public:
    explicit Tool(const std::map<std::string, std::string>& a_copies) : m_copies(a_copies) {}
    CommandResult run(const std::vector<std::string>& a_argv) override
    {
        CommandResult result;
        result.status = 0;
        if (a_argv.size() > 1 && a_argv[1] == "pvs") {
            const auto copy = m_copies.find(a_argv.back());
            if (copy != m_copies.end())
                result.out = "  " + copy->first + "|a--|" + copy->second + "|VGID-copy|copy\n";
        }
        return result;
    }

private:
    const std::map<std::string, std::string>& m_copies;
};

// Whether each line has one of the shapes vgcfgbackup writes: blank, a
// comment, "name {", "}", or a line without braces ("key = value", a list's
// items); an id line is "id = \"...\"" and nothing else.
bool backupShaped(const std::string& a_text)
{
    size_t start = 0;
    while (start < a_text.size()) {
        size_t end = a_text.find('\n', start);
        if (end == std::string::npos)
            end = a_text.size();
        std::string line = a_text.substr(start, end - start);
        start = end + 1;
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.empty() || line[0] == '#' || line == "}")
            continue;
        const size_t brace = line.substr(0, line.find('"')).find_first_of("{}");
        if (brace != std::string::npos) {
            if (brace + 1 != line.size() || line[brace] != '{' || brace < 2 || line[brace - 1] != ' ' ||
                line.find_first_of(" \"=#") != brace - 1)
                return false;
            continue;
        }
        if (line.compare(0, 2, "id") == 0 && line.find_first_not_of(" =", 2) != 2) {
            if (line.compare(0, 6, "id = \"") != 0 || line.find('"', 6) != line.size() - 1)
                return false;
        }
    }
    return true;
}

// Whether a quoted value holds a new line (the copy's text is made line by
// line; vgcfgbackup writes each value on its line).
bool spansLines(const std::string& a_text)
{
    bool quoted = false;
    for (size_t i = 0; i < a_text.size(); ++i) {
        const char c = a_text[i];
        if (quoted && c == '\\')
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (quoted && c == '\n')
            return true;
        else if (!quoted && c == '#')
            i = std::min(a_text.find('\n', i), a_text.size()) - 1;
    }
    return false;
}

void recreates(const LVM::VG& a_source, const std::string& a_text)
{
    if (spansLines(a_text) || !backupShaped(a_text))
        return;
    // vgcfgbackup names the group and every volume with an id of its own,
    // written quoted on a line of its own and nowhere else: the form the
    // copy's text is made from.
    auto written = [&a_text](const std::string& a_id) {
        const std::string quoted = "\"" + a_id + "\"";
        const size_t at = a_text.find(quoted);
        if (a_id.empty() || at == std::string::npos || a_text.find(quoted, at + 1) != std::string::npos)
            return false;
        const size_t start = a_text.rfind('\n', at) + 1;  // 0 when there is none
        const size_t end = a_text.find('\n', at);
        std::string line = a_text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        line.erase(0, line.find_first_not_of('\t'));
        return line == "id = " + quoted;
    };
    if (!written(a_source.uuid))
        return;
    for (const auto& lv : a_source.lv_map)
        if (!written(lv.first))
            return;
    std::map<std::string, std::string> copies;  // device -> PV id it copies
    std::list<std::string> devices;
    for (const auto& pv : a_source.pv_map) {
        // A tool's report cannot carry such an id back.
        if (!written(pv.first) || pv.first.find_first_of("|\n \t\r") != std::string::npos)
            return;
        const std::string device = "/dev/fz" + std::to_string(devices.size());
        copies[device] = pv.first;
        devices.push_back(device);
    }
    Tool tool(copies);
    ScopedCommandRunner scoped(tool);
    LVM::VG copy;
    try {
        copy = lvm2RecreateVG(devices, a_text, {}, false);
    } catch (const KxException&) {
        return;
    }
    fuzzCheck(copy.name.compare(0, a_source.name.size() + 3, a_source.name + "_kx") == 0, "the copy is renamed");
    fuzzCheck(copy.uuid != a_source.uuid, "the copy's group id is renewed");
    fuzzCheck(copy.pv_map.size() == a_source.pv_map.size(), "the copy has the source's physical volumes");
    fuzzCheck(copy.lv_map.size() == a_source.lv_map.size(), "the copy has the source's logical volumes");
    for (const auto& pv : copy.pv_map) {
        fuzzCheck(a_source.pv_map.count(pv.first) == 0 && pv.first != a_source.uuid, "a PV id is renewed");
        fuzzCheck(a_source.pv_map.count(pv.second.old_uuid) == 1, "a PV of the copy copies one of the source");
        // vgcfgbackup writes a PV's hint on the line after its id; a hint
        // written elsewhere is read where the copy's text does not look.
        const std::string idLine = "id = \"" + pv.second.old_uuid + "\"\n";
        const size_t at = a_text.find(idLine);
        const size_t next = at == std::string::npos ? at : a_text.find_first_not_of('\t', at + idLine.size());
        if (next == std::string::npos || a_text.compare(next, 10, "device = \"") != 0)
            continue;
        const auto device = copies.find(pv.second.device);
        fuzzCheck(device != copies.end() && device->second == pv.second.old_uuid, "a PV's device hint is its copy");
    }
    for (const auto& lv : copy.lv_map) {
        fuzzCheck(a_source.lv_map.count(lv.first) == 0 && lv.first != a_source.uuid, "an LV id is renewed");
        const auto source = a_source.lv_map.find(lv.second.old_uuid);
        fuzzCheck(source != a_source.lv_map.end(), "an LV of the copy copies one of the source");
        fuzzSame(source->second.device.substr(source->second.device.rfind('/')),
                 lv.second.device.substr(lv.second.device.rfind('/')), "an LV keeps its name");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    LVM::VG vg;
    try {
        vg = parseLVM2Metadata(text, "LVM2");
    } catch (const KxException&) {
        return 0;
    }
    fuzzSame(text, vg.metadata, "the group keeps its text");
    for (const auto& pv : vg.pv_map)
        fuzzSame(pv.first, pv.second.uuid, "a physical volume is filed under its id");
    for (const auto& lv : vg.lv_map)
        fuzzSame(lv.first, lv.second.uuid, "a logical volume is filed under its id");
    recreates(vg, text);
    return 0;
}
