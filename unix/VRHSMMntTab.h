#pragma once

#include <string>
#include <vector>

// The host's mount table as it was when the object was built. Every lookup
// works on that copy; build a new object for a fresh view.
class VRHSMMntTab {
public:
    struct Entry {
        std::string device;
        std::string dir;
        bool flag = false;   // read by nothing; the platform's reader sets none
        std::string options;
        std::string fstype;
    };

    // Reads the table; raises KxException (code -1) with the reader's text
    // when it cannot.
    VRHSMMntTab();
    ~VRHSMMntTab();

    // The entry mounted at exactly a_dir with type exactly a_fstype; of two
    // stacked there, the later, visible one. Null when none.
    const Entry* find(const char* a_dir, const char* a_fstype) const;
    // The entry whose folder holds a_fname most closely (of equal ones, the
    // later); raises KxException when none does or the name is null or empty.
    const Entry& find(const char* a_fname) const;
    std::vector<Entry> getAll() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// The device the kernel's table shows mounted at a_path (of stacked mounts,
// the visible one), trimmed of blanks, tabs and new lines; a_defaultDevice
// unchanged when the path is not mounted or the table cannot be read.
std::string getOSMountDevice(const std::string& a_path, const std::string& a_defaultDevice);
