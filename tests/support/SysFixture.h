/*
 * Builds a small make-believe host out of ordinary files, folders and links, so that device
 * look-ups can run against devices a test invents. Each device gets one real folder under
 * sys/devices/virtual/block, and links in class/block and dev/block lead to it. The add methods
 * share a path: addNode writes what every device has, including its line in proc/partitions, and
 * the caller then adds the files of its own kind.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/HostRoots.h"

// A host's sysfs, procfs, etc and sbin trees in a temporary folder, as the
// device layer reads them, installed as the host roots for the object's
// life. /proc/partitions lists every device added.
class SysFixture {
public:
    enum Kind { Plain, Scsi };

    SysFixture() : m_use(roots(m_dir.path()))
    {
        // Made up front, so that the trees exist, if empty, before a device is added.
        for (const char* folder : {"/sys/class/block", "/sys/block", "/sys/dev/block", "/sys/devices/virtual/block",
                                   "/proc", "/etc", "/sbin"})
            std::filesystem::create_directories(m_dir.path() + folder);
        write(m_dir.path() + "/proc/partitions", "major minor  #blocks  name\n\n");
    }

    const std::string& root() const { return m_dir.path(); }
    // The roots it installed, to install again over others.
    HostRoots hostRootsOf() const { return roots(m_dir.path()); }
    std::string sys(const std::string& a_rel) const { return m_dir.path() + "/sys/" + a_rel; }

    void addDisk(const std::string& a_name, unsigned a_major, unsigned a_minor, Kind a_kind = Plain)
    {
        const std::string folder = "devices/virtual/block/" + a_name;
        addNode(folder, a_name, a_major, a_minor);
        // The target is relative to the link's own folder: from sys/block,
        // "../devices/virtual/block/sda" leads to sys/devices/virtual/block/sda.
        link("block/" + a_name, "../" + folder);
        if (a_kind == Scsi) {
            std::filesystem::create_directories(sys(folder + "/device/scsi_device/0:0:0:0"));
            // Starts empty, so what deleteWrites reads later, through the block link, was put
            // there after the disk was added.
            write(sys(folder + "/device/delete"), "");
        }
    }
    void addPartition(const std::string& a_disk, const std::string& a_name, int a_number, unsigned a_major,
                      unsigned a_minor, unsigned long long a_start = 2048, unsigned long long a_size = 204800)
    {
        // Nested in the disk's folder, which is how sysfs shows the disk a partition belongs to.
        const std::string folder = "devices/virtual/block/" + a_disk + "/" + a_name;
        addNode(folder, a_name, a_major, a_minor);
        write(sys(folder + "/partition"), std::to_string(a_number) + "\n");
        // sysfs counts start and size in 512-byte sectors: the defaults mean a start at 1 MiB
        // (2048 * 512) and a length of 100 MiB (204800 * 512).
        write(sys(folder + "/start"), std::to_string(a_start) + "\n");
        write(sys(folder + "/size"), std::to_string(a_size) + "\n");
    }
    // A device-mapper device; a uuid beginning "mpath-" makes it multipath.
    void addDm(const std::string& a_name, const std::string& a_map, const std::string& a_uuid, unsigned a_minor,
               const std::vector<std::string>& a_slaves = {})
    {
        const std::string folder = "devices/virtual/block/" + a_name;
        addNode(folder, a_name, 253, a_minor);
        write(sys(folder + "/dm/name"), a_map + "\n");
        write(sys(folder + "/dm/uuid"), a_uuid + "\n");
        std::filesystem::create_directories(sys(folder + "/slaves"));
        // From dm-0/slaves, "../../sda" climbs to devices/virtual/block and names the folder
        // beside dm-0.
        for (const std::string& slave : a_slaves)
            link(folder + "/slaves/" + slave, "../../" + slave);
    }
    // A /proc/partitions line of its own (for devices sysfs does not show).
    void addProcLine(const std::string& a_line)
    {
        std::ofstream(m_dir.path() + "/proc/partitions", std::ios::app) << a_line << "\n";
    }
    // Call it after the last device is added: addProcLine opens the file to append, and would make
    // it anew without the heading.
    void removeProcPartitions() { std::filesystem::remove(m_dir.path() + "/proc/partitions"); }
    void writeEtc(const std::string& a_rel, const std::string& a_text)
    {
        std::filesystem::create_directories(std::filesystem::path(m_dir.path() + "/etc/" + a_rel).parent_path());
        write(m_dir.path() + "/etc/" + a_rel, a_text);
    }
    void addTool(const std::string& a_name) { write(m_dir.path() + "/sbin/" + a_name, "#!/bin/sh\n"); }
    // What was written to a SCSI disk's delete file.
    std::string deleteWrites(const std::string& a_disk) const { return readFile(sys("block/" + a_disk + "/device/delete")); }

private:
    static HostRoots roots(const std::string& a_root)
    {
        HostRoots r;
        r.sys = a_root + "/sys";
        r.proc = a_root + "/proc";
        r.etc = a_root + "/etc";
        r.sbin = a_root + "/sbin";
        return r;
    }
    static void write(const std::string& a_path, const std::string& a_text)
    {
        std::filesystem::create_directories(std::filesystem::path(a_path).parent_path());
        // The stream is a temporary, closed at the end of the statement, so the text is in the
        // file before a reader opens it.
        std::ofstream(a_path, std::ios::trunc) << a_text;
    }
    void link(const std::string& a_rel, const std::string& a_target)
    {
        std::filesystem::create_directories(std::filesystem::path(sys(a_rel)).parent_path());
        // Throws when the link is already there, so a fixture takes a device name, or a
        // major:minor pair, once.
        std::filesystem::create_symlink(a_target, sys(a_rel));
    }
    void addNode(const std::string& a_folder, const std::string& a_name, unsigned a_major, unsigned a_minor)
    {
        const std::string dev = std::to_string(a_major) + ":" + std::to_string(a_minor);
        write(sys(a_folder + "/dev"), dev + "\n");
        link("class/block/" + a_name, "../../" + a_folder);
        link("dev/block/" + dev, "../../" + a_folder);
        addProcLine(std::to_string(a_major) + " " + std::to_string(a_minor) + " 1024 " + a_name);
    }

    // Must stay declared before m_use, which is built from its path. Members go in reverse order,
    // so the roots are let go before the folder is deleted.
    TempDir m_dir;
    ScopedHostRoots m_use;
};
