// What the LVM2 tool tells the library: the input up to its first NUL is the
// output of every report command (pvs, vgs, lvs), the rest the group's
// metadata text that vgcfgbackup writes. The module reads the group and the
// host's physical volumes from them, and the copy of a group is recreated
// from the metadata text; the revert checks the disks against the PV list.
// The metadata file the tool is handed lies in a private folder of the
// product's temporary folder (the target's own), gone once the step ends.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>

#include "FuzzCheck.h"
#include "KxException.h"
#include "MemoryConfigStore.h"
#include "platform/lvm/LVM2Module.h"
#include "platform/process/CommandRunner.h"

namespace {

std::string g_temp;

void removeTemp() { ::rmdir(g_temp.c_str()); }

bool emptyFolder(const std::string& a_path)
{
    DIR* folder = ::opendir(a_path.c_str());
    if (!folder)
        return false;
    int entries = 0;
    while (::readdir(folder))
        ++entries;
    ::closedir(folder);
    return entries == 2;
}

// A file handed to the tool by a_option lies in the target's folder.
void checkHanded(const std::vector<std::string>& a_argv, const char* a_option)
{
    for (size_t i = 2; i + 1 < a_argv.size(); ++i)
        if (a_argv[i] == a_option)
            fuzzCheck(a_argv[i + 1].rfind(g_temp + "/kxsnap-lvm-", 0) == 0,
                      "the metadata file lies in the product's temporary folder");
}

class Tool : public CommandRunner {
public:
    Tool(std::string a_report, std::string a_metadata) : m_report(std::move(a_report)), m_metadata(std::move(a_metadata))
    {
    }
    CommandResult run(const std::vector<std::string>& a_argv) override
    {
        CommandResult result;
        result.status = 0;
        if (a_argv.size() > 3 && a_argv[1] == "vgcfgbackup") {
            checkHanded(a_argv, "-f");
            std::ofstream(a_argv[3], std::ios::binary) << m_metadata;
        } else {
            if (a_argv.size() > 1 && (a_argv[1] == "pvcreate" || a_argv[1] == "vgcfgrestore"))
                checkHanded(a_argv, a_argv[1] == "pvcreate" ? "--restorefile" : "-f");
            result.out = m_report;
        }
        return result;
    }

private:
    std::string m_report;
    std::string m_metadata;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_temp = fuzzFolder("lvm");
    std::atexit(removeTemp);
    static MemoryConfigStore settings;
    settings.set("Platform", "dTempDirectory", g_temp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    const size_t split = text.find('\0');
    Tool tool(text.substr(0, split), split == std::string::npos ? std::string() : text.substr(split + 1));
    ScopedCommandRunner scoped(tool);

    for (const LVM::DeviceVGInfo& pv : lvm2PhysicalVolumes()) {
        fuzzCheck(pv.vg_name.find('|') == std::string::npos, "a group name ends at the separator");
        fuzzCheck(pv.vg_uuid.find('|') == std::string::npos, "a group id ends at the separator");
    }
    std::unique_ptr<LVM> module(newLVM2Module());
    try {
        module->getVG("/dev/vg0/lv0");
        module->getVGByUUID("VGID-0001");
    } catch (const KxException&) {
    }
    // The revert's check of the host's PV list ("vg|pv" lines): a group it
    // lets revert names the disk in a line of its own.
    LVM::VG group;
    group.name = "vg0";
    if (lvm2CanRevert(group, {"/dev/sdz"})) {
        const std::string report = "\n" + text.substr(0, split) + "\n";
        bool named = false;
        for (size_t at = report.find("vg0"); at != std::string::npos && !named; at = report.find("vg0", at + 1)) {
            const size_t start = report.rfind('\n', at) + 1;
            const std::string line = report.substr(start, report.find('\n', at) - start);
            named = line.find('|') != std::string::npos && line.find("/dev/sdz") != std::string::npos;
        }
        fuzzCheck(named, "a group that may revert names the disk in the PV list");
    }
    if (split != std::string::npos) {
        try {
            lvm2RecreateVG({"/dev/sdz"}, text.substr(split + 1), {}, false);
        } catch (const KxException&) {
        }
    }
    fuzzCheck(emptyFolder(g_temp), "the metadata folders go with their step");
    return 0;
}
