// Mount table lines in the form of /proc/mounts: the entries that read,
// written back as the kernel writes them (blanks and the like as \ooo), read
// as the same entries; the mount table of the UNIX side finds the mount
// point of each entry's folder.

#include <cstdio>
#include <sstream>

#include "FuzzCheck.h"
#include "KxException.h"
#include "platform/mounts/KxMntTab.h"
#include "unix/VRHSMMntTab.h"

namespace {

// Blanks, control bytes, backslash and DEL become a backslash and three octal digits, so a space
// is written as \040 and a backslash as \134.
std::string escaped(const std::string& a_field)
{
    std::string out;
    for (char c : a_field) {
        // Where char is signed, a byte from 0x80 up is negative and would pass the blank test; the
        // cast also keeps the octal code to three digits.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || c == '\\' || u == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\%03o", u);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// Answers each read with its own copy of the parsed entries, so the look-ups work on the fuzz
// input and not on the host's mounts.
class Table : public MountTableSource {
public:
    explicit Table(const std::vector<KxMntEntry>& a_entries) : m_entries(a_entries) {}
    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        a_entries = m_entries;
        return true;
    }

private:
    std::vector<KxMntEntry> m_entries;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    std::istringstream in(fuzzText(a_data, a_size));
    std::vector<KxMntEntry> entries;
    fuzzCheck(parseMountTable(in, entries), "a table in memory reads");
    std::string written;
    // Type and options go out as they were read, without escaping: a blank in either would shift
    // the fields after it.
    for (const KxMntEntry& entry : entries)
        written += escaped(entry.device) + ' ' + escaped(entry.dir) + ' ' + entry.type + ' ' + entry.options + " 0 0\n";
    std::istringstream again(written);
    std::vector<KxMntEntry> back;
    fuzzCheck(parseMountTable(again, back), "a written table reads");
    // Equal sizes let the loop below use one index for both lists.
    fuzzCheck(back.size() == entries.size(), "a written table reads back as many entries");
    for (size_t i = 0; i < back.size(); ++i) {
        fuzzSame(entries[i].device, back[i].device, "a device reads back");
        fuzzSame(entries[i].dir, back[i].dir, "a folder reads back");
        fuzzSame(entries[i].type, back[i].type, "a type reads back");
        fuzzSame(entries[i].options, back[i].options, "options read back");
    }

    Table table(entries);
    // Declared after the table it refers to, so it is destroyed first.
    ScopedMountTableSource source(table);
    VRHSMMntTab mounts;
    for (const KxMntEntry& entry : entries) {
        // The look-up takes C strings, so a name with a NUL inside would be cut short there.
        if (entry.dir.empty() || entry.dir.find('\0') != std::string::npos || entry.type.find('\0') != std::string::npos)
            continue;
        // Only a non-null result is asked for, as several entries may share a folder and type.
        fuzzCheck(mounts.find(entry.dir.c_str(), entry.type.c_str()) != nullptr, "an entry is found by folder and type");
        try {
            mounts.find((entry.dir + "/f").c_str());
        } catch (const KxException&) {
            fuzzCheck(false, "a file below a mount point is found");
        }
        // The results of these two calls are dropped; they run only to show that they survive the
        // input.
        KxMntTab::find(entries, entry.dir);
        getOSMountDevice(entry.dir, "none");
    }
    return 0;
}
