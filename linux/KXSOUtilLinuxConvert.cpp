/*
 * Finds the block device behind a raw character device. The raw command reports the major and
 * minor numbers the device is bound to, rawDeviceNumbers reads them from its first output line,
 * and the kernel's partition list turns them into a name under /dev. In the other direction no
 * lookup takes place and the name comes back as given. Both conversions copy the input name to the
 * output before they look at the node kind, so only the return value tells whether the output
 * counts.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "KxProcess.h"
#include "linux/KXSOUtilLinux.h"
#include "linux/KXSOUtilUnix.h"
#include "linux/LinuxDevices.h"
#include "platform/devices/DeviceNodes.h"
#include "platform/devices/SysBlock.h"
#include "records/PasswordMask.h"

namespace {

// The words of a line split at single blanks, empty words kept (as cut -d' ').
std::vector<std::string> blankFields(const std::string& a_line)
{
    // Two blanks in a row give an empty field between them, and an empty line gives one empty
    // field, so the result holds at least one entry.
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t blank = a_line.find(' ', start);
        fields.push_back(a_line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            return fields;
        start = blank + 1;
    }
}

bool wholeNumber(const std::string& a_text, unsigned& a_value)
{
    // Nine digits stay below the 32-bit limit, so std::stoul cannot throw and the cast loses
    // nothing. The output is left alone on failure.
    if (a_text.empty() || a_text.size() > 9 || a_text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    a_value = static_cast<unsigned>(std::stoul(a_text));
    return true;
}

// " major <m>, minor <n>" at a_at as raw(8) writes it: blanks where the
// form has one, whole numbers of at most nine digits (no sign).
bool majorMinorAt(const std::string& a_text, size_t a_at, unsigned& a_major, unsigned& a_minor)
{
    // The three helpers share a_at as a cursor. It moves only over characters that were matched,
    // so it never passes the end of the text, where compare and substr would throw.
    auto blanks = [&]() {
        while (a_at < a_text.size() && std::isspace(static_cast<unsigned char>(a_text[a_at])))
            ++a_at;
    };
    auto word = [&](const char* a_word) {
        const size_t size = std::strlen(a_word);
        if (a_text.compare(a_at, size, a_word) != 0)
            return false;
        a_at += size;
        return true;
    };
    auto number = [&](unsigned& a_value) {
        blanks();
        const size_t end = a_text.find_first_not_of("0123456789", a_at);
        const std::string digits = a_text.substr(a_at, end == std::string::npos ? std::string::npos : end - a_at);
        a_at += digits.size();
        return wholeNumber(digits, a_value);
    };
    unsigned major = 0, minor = 0;
    blanks();
    if (!word("major") || !number(major) || !word(","))
        return false;
    blanks();
    if (!word("minor") || !number(minor))
        return false;
    // Written only after the whole form has matched, so a half-read text changes neither output.
    a_major = major;
    a_minor = minor;
    return true;
}

} // namespace

bool rawDeviceNumbers(const std::string& a_device, unsigned& a_major, unsigned& a_minor, const char* a_function)
{
    const std::vector<std::string> command = {"raw", "-q", a_device};
    std::string output, error;
    int status = KxProcess::system(command, output, error);
    stripAfterNewLine(output);
    std::vector<std::string> fields = blankFields(output);
    bool bound = false;
    // Field positions fit "raw1: bound major 8, minor 16": field 3 is "8," and field 5 is "16".
    // With "raw1:  bound to major 8, minor 16" field 3 is "to", no number, and the search for "
    // major " below takes over.
    if (status == 0 && fields.size() >= 6) {
        std::string major = fields[3];
        if (!major.empty() && major.back() == ',')
            major.pop_back();
        bound = wholeNumber(major, a_major) && wholeNumber(fields[5], a_minor);
    }
    // raw(8) also separates the name from "bound" by two blanks, which shifts the fields.
    size_t at = output.find(" major ");
    if (status == 0 && !bound && at != std::string::npos)
        bound = majorMinorAt(output, at, a_major, a_minor);
    // Reached for a failed command as well as for output without readable numbers; in the second
    // case the error text may be empty. The major may already be written here, so callers must
    // ignore both numbers on false.
    if (!bound) {
        EvDebug log;
        log.DebugLvl(a_function, 0, "'%s' failed. %s", kxMaskedCommandText(command).c_str(), error.c_str());
    }
    return bound;
}

bool ConvertCharToBlockDeviceOSPath(const std::string& a_name, std::string& a_out, const DeviceNode* a_node)
{
    static const char* kFunction = "ConvertCharToBlockDeviceOSPath";
    if (a_name.empty() || !a_node)
        return false;
    a_out = a_name;
    EvDebug log;
    if (a_node->kind == DeviceNode::Block)
        return true;
    if (a_node->kind != DeviceNode::Character) {
        log.DebugLvl(kFunction, 2, "Not a char device %s", a_name.c_str());
        return false;
    }
    unsigned major = 0, minor = 0;
    if (!rawDeviceNumbers(a_name, major, minor, kFunction))
        return false;
    std::string name;
    // The binding is known only by numbers, so the name has to come from the kernel: 8:16, for
    // example, is listed as sdb and becomes /dev/sdb.
    if (!SysBlock::procPartitionName(major, minor, name)) {
        log.DebugLvl(kFunction, 0, "'%s' failed. %s", "/proc/partitions",
                     ("no device " + std::to_string(major) + ":" + std::to_string(minor)).c_str());
        return false;
    }
    log.DebugLvl(kFunction, 0, "block device corresponded to character device '%s' is '%s'", a_name.c_str(),
                 name.c_str());
    a_out = "/dev/" + name;
    return true;
}

bool ConvertBlockToCharDeviceOSPath(const std::string& a_name, std::string& a_out, const DeviceNode* a_node)
{
    if (a_name.empty() || !a_node)
        return false;
    a_out = a_name;
    // Both kinds are returned unchanged, without asking for a raw binding.
    if (a_node->kind == DeviceNode::Block || a_node->kind == DeviceNode::Character)
        return true;
    EvDebug log;
    log.DebugLvl("ConvertBlockToCharDeviceOSPath", 2, "Not a block device %s", a_name.c_str());
    return false;
}
