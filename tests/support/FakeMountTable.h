#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mounts/KxMntTab.h"

// The host's mount table as a test sets it, installed for its lifetime;
// unreadable on request.
class FakeMountTable : public MountTableSource {
public:
    FakeMountTable() : m_use(*this) {}

    bool read(std::vector<KxMntEntry>& a_entries) override
    {
        if (unreadable)
            return false;
        a_entries.insert(a_entries.end(), entries.begin(), entries.end());
        return true;
    }
    void mount(const std::string& a_device, const std::string& a_dir, const std::string& a_type = "",
               const std::string& a_options = "")
    {
        entries.push_back({a_device, a_dir, a_type, a_options});
    }
    // Adds the lines of a text in the form of /proc/mounts.
    void load(const std::string& a_text)
    {
        std::istringstream in(a_text);
        parseMountTable(in, entries);
    }
    // The shared fixture: "/" first, a few system mounts, a stacked pair on
    // /mnt/snap (sdc1 under sdd1), a folder with a blank, an NFS export.
    void loadFixture()
    {
        std::ifstream in(KXSNAP_SUPPORT_DATA_DIR "/proc_mounts");
        parseMountTable(in, entries);
    }

    std::vector<KxMntEntry> entries;
    bool unreadable = false;

private:
    ScopedMountTableSource m_use;
};
