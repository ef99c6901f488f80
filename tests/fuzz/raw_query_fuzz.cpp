// The answer of "raw -q <device>": the block device a raw device is bound
// to, read as its fourth and sixth blank-separated fields or after "major "
// and ", minor ". Numbers that are read stand in the answer's first line as
// written.

#include <cctype>

#include "FuzzCheck.h"
#include "linux/LinuxDevices.h"
#include "platform/process/CommandRunner.h"

namespace {

class Tool : public CommandRunner {
public:
    explicit Tool(std::string a_answer) : m_answer(std::move(a_answer)) {}
    CommandResult run(const std::vector<std::string>&) override
    {
        CommandResult result;
        result.status = 0;
        result.out = m_answer;
        return result;
    }

private:
    std::string m_answer;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    Tool tool(text);
    ScopedCommandRunner scoped(tool);
    unsigned major = 0, minor = 0;
    if (!rawDeviceNumbers("/dev/raw/raw1", major, minor, "fuzz"))
        return 0;
    const std::string line = text.substr(0, text.find('\n'));
    // A number read is a word of digits in the first line (leading zeros aside).
    auto written = [&](unsigned a_value) {
        const std::string number = std::to_string(a_value);
        auto digit = [&](size_t a_at) { return a_at < line.size() && std::isdigit(static_cast<unsigned char>(line[a_at])); };
        for (size_t at = 0; at < line.size(); ++at) {
            if (!digit(at) || (at > 0 && digit(at - 1)))
                continue;
            size_t first = at;
            while (digit(first + 1) && line[first] == '0')
                ++first;
            if (line.compare(first, number.size(), number) == 0 && !digit(first + number.size()))
                return true;
        }
        return false;
    };
    fuzzCheck(written(major), "the major number stands in the answer");
    fuzzCheck(written(minor), "the minor number stands in the answer");
    return 0;
}
