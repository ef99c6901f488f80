// The answer of "dmsetup info --noheadings -c -o Name <device>", which the
// revert's finish turns into the "/dev/mapper/" name it mounts: the first
// byte picks the exit status and the device asked about, the rest is what
// the tool prints. A name is read from a successful answer only when,
// trimmed of blanks, tabs and line feeds, it is one device-mapper name (one
// line, no "/", not ".", ".." or "control", no control bytes, at most 127
// bytes); such a name is always read.

#include <algorithm>

#include "FuzzCheck.h"
#include "linux/LinuxDevices.h"
#include "platform/process/CommandRunner.h"

namespace {

class Tool : public CommandRunner {
public:
    Tool(int a_status, std::string a_answer) : m_status(a_status), m_answer(std::move(a_answer)) {}
    CommandResult run(const std::vector<std::string>& a_argv) override
    {
        ++runs;
        fuzzCheck(a_argv.size() == 7 && a_argv[0] == "dmsetup" && a_argv[6] == m_device, "the tool is asked as written");
        CommandResult result;
        result.status = m_status;
        result.out = m_answer;
        return result;
    }
    std::string m_device;
    int runs = 0;

private:
    int m_status;
    std::string m_answer;
};

std::string trimmed(const std::string& a_text)
{
    const char* const kBlanks = " \t\n";
    const size_t first = a_text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::string();
    return a_text.substr(first, a_text.find_last_not_of(kBlanks) + 1 - first);
}

bool mapName(const std::string& a_name)
{
    // "control" is the device-mapper's own node.
    if (a_name.empty() || a_name.size() > 127 || a_name == "." || a_name == ".." || a_name == "control")
        return false;
    return std::none_of(a_name.begin(), a_name.end(), [](char a_c) {
        const unsigned char u = static_cast<unsigned char>(a_c);
        return a_c == '/' || u < 0x20 || u == 0x7f;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size < 1)
        return 0;
    const int status = a_data[0] & 1;
    const std::string answer = fuzzText(a_data + 1, a_size - 1);
    Tool tool(status, answer);
    tool.m_device = a_data[0] & 2 ? "-vg1-lv9" : "/dev/vg1/lv9";
    ScopedCommandRunner scoped(tool);

    DmsetupName query;
    const bool read = dmsetupMapName(tool.m_device, query);
    if (tool.m_device[0] == '-') {
        fuzzCheck(!read && tool.runs == 0, "a device text read as an option is never asked about");
        return 0;
    }
    const std::string name = trimmed(answer);
    fuzzCheck(read == (status == 0 && mapName(name)), "a name is read exactly when the tool names one map");
    if (read)
        fuzzSame(name, query.name, "the name is the answer without the blanks around it");
    return 0;
}
