#include "platform/lvm/LVM2Module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "EvDebug.h"
#include "KXPI_PlatformBase.h"
#include "KxException.h"
#include "platform/lvm/LVM2Metadata.h"
#include "platform/process/CommandRunner.h"

const std::string kLVM2Vendor = "LVM2";

namespace {

constexpr const char* kSource = "LVM2Module";
const std::string kTool = "/sbin/lvm";
using Row = std::vector<std::string>;

std::string trimmed(const std::string& a_text)
{
    const size_t first = a_text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return a_text.substr(first, a_text.find_last_not_of(" \t\r\n") - first + 1);
}

// The rows of a report command ("--noheadings --separator |"); false when
// the tool is missing or the command failed.
bool report(const std::string& a_command, const std::string& a_fields, const std::vector<std::string>& a_args,
            std::vector<Row>& a_rows)
{
    std::vector<std::string> argv = {kTool, a_command, "--noheadings", "--separator", "|", "-o", a_fields};
    argv.insert(argv.end(), a_args.begin(), a_args.end());
    CommandResult result = commandRunner().run(argv);
    if (result.status != 0) {
        KxLogWrite(3, kSource, __LINE__, 0, "'%s' failed (%d): %s", commandText(argv).c_str(), result.status,
                   result.err.c_str());
        return false;
    }
    // Names and ids never hold the separator, a device path may: the one
    // free-form field is asked for last and keeps the rest of its line.
    const size_t fields = static_cast<size_t>(std::count(a_fields.begin(), a_fields.end(), ',')) + 1;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (trimmed(line).empty())
            continue;
        Row row;
        size_t at = 0;
        while (row.size() + 1 < fields) {
            const size_t bar = line.find('|', at);
            if (bar == std::string::npos)
                break;
            row.push_back(trimmed(line.substr(at, bar - at)));
            at = bar + 1;
        }
        row.push_back(trimmed(line.substr(at)));
        a_rows.push_back(row);
    }
    return true;
}

// A device path the tool may be asked about: absolute, so it is never
// taken for an option.
bool askable(const std::string& a_device) { return !a_device.empty() && a_device[0] == '/'; }

// Whether the host has exactly one volume group of a name the tool cannot
// take for an option or a path. Raises when it cannot say: the report
// failed, or several groups carry the name, so that a name would not tell
// which of them a check saw or a command would take.
bool groupExists(const std::string& a_name, const char* a_operation)
{
    if (a_name.empty() || a_name[0] == '-' || a_name.find('/') != std::string::npos)
        return false;
    std::vector<Row> rows;
    if (!report("vgs", "vg_name", {}, rows))
        throw KxException(a_operation, "Cannot list the volume groups to look up " + a_name, __FILE__, __LINE__, -1);
    const auto named = std::count_if(rows.begin(), rows.end(),
                                     [&a_name](const Row& a_row) { return !a_row.empty() && a_row[0] == a_name; });
    if (named > 1)
        throw KxException(a_operation, std::to_string(named) + " volume groups are named " + a_name, __FILE__,
                          __LINE__, -1);
    return named == 1;
}

// The metadata text of a group, as vgcfgbackup writes it to the file it is
// handed.
std::string backupText(const std::string& a_name)
{
    const char* operation = "LVM2::getVGByName";
    PrivateTempFolder folder;
    std::string why;
    const int made = lvm2MetadataFile(folder, why);
    if (made < 0)
        throw KxException(operation, "Cannot make a folder for the metadata of " + a_name + ": " + why, __FILE__,
                          __LINE__, -1);
    ::close(made);
    const std::string file = folder.path() + "/" + kLVM2MetadataName;
    CommandResult result = commandRunner().run({kTool, "vgcfgbackup", "-f", file, a_name});
    std::string text;
    if (result.status == 0) {
        const int fd = ::openat(folder.fd(), kLVM2MetadataName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        char buffer[65536];
        ssize_t got = 0;
        while (fd >= 0 && (got = ::read(fd, buffer, sizeof(buffer))) != 0) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                text.clear();
                break;
            }
            text.append(buffer, static_cast<size_t>(got));
        }
        if (fd >= 0)
            ::close(fd);
    }
    folder.remove();
    if (result.status != 0 || text.empty())
        throw KxException(operation,
                          "Cannot read the metadata of volume group " + a_name + ": " + trimmed(result.err), __FILE__,
                          __LINE__, -1);
    return text;
}

class LVM2Module : public LVM {
public:
    std::string getVendor() const override { return kLVM2Vendor; }

    VG getVG(const std::string& a_lvDevice) override
    {
        std::vector<Row> rows;
        if (!askable(a_lvDevice) || !report("lvs", "vg_name", {a_lvDevice}, rows) || rows.empty() ||
            rows[0].empty() || rows[0][0].empty())
            return VG();
        return read(rows[0][0]);
    }
    VG getVGByUUID(const std::string& a_uuid) override
    {
        std::vector<Row> rows;
        if (!report("vgs", "vg_name,vg_uuid", {}, rows))
            return VG();
        for (const Row& row : rows)
            if (row.size() >= 2 && row[1] == a_uuid)
                return read(row[0]);
        return VG();
    }
    // An empty record when the host has no group of that name; raises when
    // it cannot tell one group by the name.
    VG getVGByName(const std::string& a_name) override
    {
        return groupExists(a_name, "LVM2::getVGByName") ? read(a_name) : VG();
    }

    VG getVGFromMetadata(const std::string& a_metadata) override
    {
        return parseLVM2Metadata(a_metadata, kLVM2Vendor);
    }
    bool canRevert(const VG& a_vg, const std::string&, const std::list<std::string>& a_pvs) override
    {
        return lvm2CanRevert(a_vg, a_pvs);
    }
    bool prepRevertLV(const VG& a_vg, const std::string&, const std::list<std::string>&) override
    {
        return lvm2PrepRevertLV(a_vg);
    }
    bool cancelRevertLV(const std::string& a_metadata, const std::list<std::string>&) override
    {
        return lvm2CancelRevertLV(a_metadata);
    }
    VG revertLVs(const std::list<std::string>& a_devices, const std::string& a_metadata, UUIDTable& a_map) override
    {
        return lvm2RevertLVs(*this, a_devices, a_metadata, a_map);
    }
    VG recreateVG(const std::list<std::string>& a_devices, const std::string& a_metadata,
                  const UUIDTable& a_table) override
    {
        return lvm2RecreateVG(a_devices, a_metadata, a_table, true);
    }
    // Deactivates the group's volumes and removes the group; its physical
    // volumes keep their labels. Throws KxException naming the group.
    void destroyVG(const std::string& a_name) override
    {
        if (!groupExists(a_name, "LVM2::destroyVG"))
            throw KxException("LVM2::destroyVG", "No volume group named '" + a_name + "'", __FILE__, __LINE__, -1);
        for (const std::vector<std::string>& argv : {std::vector<std::string>{kTool, "vgchange", "-a", "n", a_name},
                                                      std::vector<std::string>{kTool, "vgremove", "-f", a_name}}) {
            CommandResult result = commandRunner().run(argv);
            if (result.status != 0)
                throw KxException("LVM2::destroyVG",
                                  "'" + commandText(argv) + "' failed (" + std::to_string(result.status) +
                                      "): " + trimmed(result.err),
                                  __FILE__, __LINE__, -1);
        }
    }

private:
    // The group of a name the tool reported.
    VG read(const std::string& a_name)
    {
        if (a_name.empty() || a_name[0] == '-')
            return VG();
        VG vg = parseLVM2Metadata(backupText(a_name), kLVM2Vendor);
        // The text only hints at devices: the host says where each PV is now.
        std::vector<Row> rows;
        if (report("pvs", "pv_uuid,vg_name,pv_name", {}, rows)) {
            for (const Row& row : rows) {
                if (row.size() < 3 || row[1] != a_name)
                    continue;
                auto pv = vg.pv_map.find(row[0]);
                if (pv != vg.pv_map.end())
                    pv->second.device = row[2];
            }
        }
        rows.clear();
        if (report("lvs", "lv_uuid,lv_attr", {a_name}, rows)) {
            for (const Row& row : rows) {
                if (row.size() < 2)
                    continue;
                auto lv = vg.lv_map.find(row[0]);
                if (lv == vg.lv_map.end())
                    continue;
                const std::string& attr = row[1];
                // A suspended or partial volume cannot be snapped whole.
                const bool suspended = attr.size() > 4 && (attr[4] == 's' || attr[4] == 'S');
                const bool partial = attr.size() > 8 && attr[8] == 'p';
                lv->second.status = suspended || partial ? 2 : 1;
            }
        }
        return vg;
    }
};

} // namespace

int lvm2MetadataFile(PrivateTempFolder& a_folder, std::string& a_why)
{
    KXPI_PlatformBase platform;
    const char* temp = platform.getMerovanTempDirectory();
    const std::string directory = temp && *temp ? temp : "/tmp";
    TempFolder in;
    if (!in.open(directory, a_why)) {
        a_why = "Refusing to use the temporary directory [" + directory + "]: " + a_why;
        return -1;
    }
    if (a_folder.make(in, "kxsnap-lvm-", a_why) != 0)
        return -1;
    return a_folder.makeFile(kLVM2MetadataName, 0600, a_why);
}

LVM* newLVM2Module() { return new LVM2Module; }

LVM* newLVM2ModuleForDevice(const std::string& a_device)
{
    std::vector<Row> rows;
    if (!askable(a_device) || !report("lvs", "vg_uuid", {a_device}, rows) || rows.empty() || rows[0].empty() ||
        rows[0][0].empty())
        return nullptr;
    return new LVM2Module;
}

std::list<LVM::DeviceVGInfo> lvm2PhysicalVolumes()
{
    std::list<LVM::DeviceVGInfo> out;
    std::vector<Row> rows;
    if (!report("pvs", "vg_name,vg_uuid,pv_name", {}, rows))
        return out;
    for (const Row& row : rows) {
        LVM::DeviceVGInfo info;
        info.vg_name = row.size() > 0 ? row[0] : std::string();
        info.vg_uuid = row.size() > 1 ? row[1] : std::string();
        info.device = row.size() > 2 ? row[2] : std::string();
        out.push_back(info);
    }
    return out;
}
