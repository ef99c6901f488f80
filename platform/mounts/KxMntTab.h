#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "CRoError.h"

// One mounted file system of the host's mount table.
struct KxMntEntry {
    std::string device;
    std::string dir;
    std::string type;
    std::string options;
};

// The host's mount table, read whole once per use.
class KxMntTab {
public:
    // Every entry, in the table's order; an error when it cannot be read.
    static CRoError getAll(std::vector<KxMntEntry>& a_entries);
    // The entry whose mount directory holds a_path (the deepest one; of two
    // on the same directory, the later, which is the one on top); null when
    // none does.
    static const KxMntEntry* find(const std::vector<KxMntEntry>& a_entries, const std::string& a_path);
};

// Where the table comes from: the host's /proc/mounts, or a test's table.
class MountTableSource {
public:
    virtual ~MountTableSource() = default;
    // False when the table cannot be read.
    virtual bool read(std::vector<KxMntEntry>& a_entries) = 0;
};

MountTableSource& mountTableSource();

// Appends the entries of a table in the form of /proc/mounts (device, folder,
// type, options, with blanks and the like written as \ooo); lines with
// fewer fields are passed over. False when the stream fails.
bool parseMountTable(std::istream& a_in, std::vector<KxMntEntry>& a_entries);

class ScopedMountTableSource {
public:
    explicit ScopedMountTableSource(MountTableSource& a_source);
    ~ScopedMountTableSource();
    ScopedMountTableSource(const ScopedMountTableSource&) = delete;
    ScopedMountTableSource& operator=(const ScopedMountTableSource&) = delete;

private:
    MountTableSource* m_previous;
};
