// The answer of "mmlsmount <device>" as the GPFS mount reads it: the first
// byte picks the exit status, whether this host's mount table shows the
// file system on the mount path and the mount phase; the rest up to its
// first NUL is the standard output, what follows the standard error. Only an
// answer without error text whose output has a line naming a node, for a
// file system this host has mounted there, ends the mount at once; an error
// text ends it as a failure; anything else goes on to "mmchfs".

#include <algorithm>
#include <vector>

#include "FuzzCheck.h"
#include "KXSnapOSUtilUNIX.h"
#include "platform/mounts/KxMntTab.h"
#include "platform/process/CommandRunner.h"

namespace {

class Tool : public CommandRunner {
public:
    Tool(int a_status, std::string a_out, std::string a_err)
        : m_status(a_status), m_out(std::move(a_out)), m_err(std::move(a_err))
    {
    }
    CommandResult run(const std::vector<std::string>& a_argv) override
    {
        programs.push_back(a_argv.empty() ? std::string() : a_argv[0]);
        CommandResult result;
        result.status = 0;
        if (!a_argv.empty() && a_argv[0] == "mmlsmount") {
            result.status = m_status;
            result.out = m_out;
            result.err = m_err;
        }
        return result;
    }
    std::vector<std::string> programs;

private:
    int m_status;
    std::string m_out;
    std::string m_err;
};

class Table : public MountTableSource {
public:
    explicit Table(std::vector<KxMntEntry> a_entries) : m_entries(std::move(a_entries)) {}
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        a_entries = m_entries;
        return true;
    }

private:
    std::vector<KxMntEntry> m_entries;
};

bool hasNodeLine(const std::string& a_text)
{
    for (size_t start = 0; start < a_text.size();) {
        const size_t end = std::min(a_text.find('\n', start), a_text.size());
        if (a_text.substr(start, end - start).find("node") != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size < 1)
        return 0;
    static const int kStatus[] = {0, 0, 1, -1};
    const int status = kStatus[a_data[0] & 3];
    const bool mountedHere = a_data[0] & 4;
    const int phase = (a_data[0] >> 4) & 3;
    const std::string text = fuzzText(a_data + 1, a_size - 1);
    const size_t split = text.find('\0');
    const std::string out = text.substr(0, split);
    const std::string err = split == std::string::npos ? std::string() : text.substr(split + 1);

    Tool tool(status, out, err);
    ScopedCommandRunner scopedTool(tool);
    std::vector<KxMntEntry> entries = {{"/dev/sda1", "/", "ext4", "rw"}};
    if (mountedHere)
        entries.push_back({a_data[0] & 8 ? "/dev/gpfs0" : "gpfs0", "/gpfs/fs0", "gpfs", "rw"});
    Table table(entries);
    ScopedMountTableSource scopedTable(table);

    KXSnapOSUtilUNIX util;
    MountOpt request;
    request.device = "gpfs0";
    request.mountPath = "/gpfs/fs0";
    request.fsType = "gpfs";
    request.fsKind = 2;
    request.phase = phase;
    std::string output;
    const CRoError result = util.DoMount(request, output);

    fuzzCheck(!tool.programs.empty() && tool.programs[0] == "mmlsmount", "the mount asks mmlsmount first");
    if (!err.empty()) {
        fuzzCheck(result.IsError() && tool.programs.size() == 1, "an error text ends the mount as a failure");
        return 0;
    }
    const bool done = status == 0 && mountedHere && hasNodeLine(out);
    if (done)
        fuzzCheck(!result.IsError() && tool.programs.size() == 1,
                  "a file system mounted here on a node of the answer is mounted already");
    else
        fuzzCheck(tool.programs.size() >= 2 && tool.programs[1] == "mmchfs", "any other answer goes on to mmchfs");
    return 0;
}
