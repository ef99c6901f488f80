// The partition-table dump of "/sbin/fdisk -l" as getOSDeviceList reads it:
// the first byte picks the separator, the second the caller's buffer size,
// the rest is what fdisk prints. Each name is cut from a line of its own
// (its text up to a NUL), in the order of the lines: a line that starts
// with "/dev/" up to its first blank, or from "/dev/" to the next colon (a
// disk heading line). The caller gets the list whole in its buffer, or the
// size it needs and an untouched buffer.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "KXSnapOSUtilUNIX.h"
#include "platform/process/CommandRunner.h"

namespace {

class Tool : public CommandRunner {
public:
    explicit Tool(std::string a_dump) : m_dump(std::move(a_dump)) {}
    CommandResult run(const std::vector<std::string>&) override
    {
        CommandResult result;
        result.status = 0;
        result.out = m_dump;
        return result;
    }

private:
    std::string m_dump;
};

constexpr char kCanary = '\x7f';

// The list with a_separator, or -1 when the call failed; the caller's buffer
// of a_size bytes (followed by bytes the call must not touch) as it was left.
int listed(KXSnapOSUtilUNIX& a_util, char a_separator, short a_size, std::vector<char>& a_buffer)
{
    a_buffer.assign(static_cast<size_t>(a_size) + 16, kCanary);
    const int result = a_util.getOSDeviceList(nullptr, nullptr, a_separator, a_size, a_buffer.data());
    for (size_t i = static_cast<size_t>(a_size); i < a_buffer.size(); ++i)
        fuzzCheck(a_buffer[i] == kCanary, "nothing is written past the caller's buffer");
    return result;
}

bool blankAt(const std::string& a_line, size_t a_at)
{
    return a_at == a_line.size() || std::isspace(static_cast<unsigned char>(a_line[a_at]));
}

// a_name is the name of a_line: the line's first word when the line starts
// with "/dev/", else the text from its first "/dev/" to the colon after it.
bool nameOfLine(const std::string& a_line, const std::string& a_name)
{
    if (a_line.compare(0, 5, "/dev/") == 0)
        return a_line.compare(0, a_name.size(), a_name) == 0 && blankAt(a_line, a_name.size());
    const size_t dev = a_line.find("/dev/");
    return dev != std::string::npos && a_line.compare(dev, a_name.size(), a_name) == 0 &&
           a_name.find(':') == std::string::npos && a_line.size() > dev + a_name.size() &&
           a_line[dev + a_name.size()] == ':';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size < 2)
        return 0;
    const char separator = static_cast<char>(a_data[0]);
    const std::string dump = fuzzText(a_data + 2, a_size - 2);
    // A list of more than 16 bits is refused; that is not fuzzed here.
    if (dump.size() > 0x4000)
        return 0;
    Tool tool(dump);
    ScopedCommandRunner scoped(tool);
    KXSnapOSUtilUNIX util;

    // Lines and names are told apart with a line feed as separator.
    std::vector<char> buffer;
    const int whole = listed(util, '\n', 0x7fff, buffer);
    if (whole == -1) {
        fuzzCheck(dump.empty(), "only an empty dump fails");
        return 0;
    }
    fuzzCheck(whole == 0, "a list of a short dump fits a large buffer");
    const char* const end = static_cast<const char*>(std::memchr(buffer.data(), '\0', buffer.size()));
    fuzzCheck(end != nullptr, "the list ends with its terminator");
    const std::string list(buffer.data(), static_cast<size_t>(end - buffer.data()));

    // Each name comes from a line after the previous name's.
    std::vector<std::string> names;
    size_t line = 0;
    for (size_t start = 0; !list.empty();) {
        const size_t stop = list.find('\n', start);
        const std::string name = list.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        fuzzCheck(name.compare(0, 5, "/dev/") == 0, "a name starts with /dev/");
        bool found = false;
        while (!found && line < dump.size()) {
            const size_t next = std::min(dump.find('\n', line), dump.size());
            // A line's text ends at a NUL, as a C string's does.
            const std::string text = dump.substr(line, next - line);
            found = nameOfLine(text.substr(0, text.find('\0')), name);
            line = next + 1;
        }
        fuzzCheck(found, "each name is its own line's, in the order of the lines");
        names.push_back(name);
        if (stop == std::string::npos)
            break;
        start = stop + 1;
    }

    // With the caller's separator and buffer size.
    const short size = static_cast<short>(a_data[1]);
    const int result = listed(util, separator, size, buffer);
    const size_t needed = list.size() + 1;
    if (static_cast<size_t>(size) < needed) {
        fuzzCheck(result == static_cast<int>(needed), "a small buffer is told the size it needs");
        for (short i = 0; i < size; ++i)
            fuzzCheck(buffer[static_cast<size_t>(i)] == kCanary, "a small buffer is left untouched");
        return 0;
    }
    fuzzCheck(result == 0, "a buffer of the needed size takes the list");
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : std::string(1, separator)) + name;
    // (A NUL separator is the caller's own choice.)
    fuzzCheck(std::memcmp(buffer.data(), joined.c_str(), joined.size() + 1) == 0 &&
                  (separator == '\0' || std::strlen(buffer.data()) == joined.size()),
              "the caller reads the list whole");
    return 0;
}
