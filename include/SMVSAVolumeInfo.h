#pragma once

#include <string>

#include "KxSnapExport.h"

// Which virtual-machine volumes SMVolSnapInfo::getVSAVolumeInfoList hands out.
enum VSAVolumeInfoFilter : int32_t {
    VSA_VOLINFO_ALL = 0,
    VSA_VOLINFO_BY_ARCHFILE = 1,   // those of the given archive file
};

// One virtual-machine volume of a virtual-server job.
class KXSNAP_API SMVSAVolumeInfo {
public:
    int GetArchiveFileId() const { return m_archiveFileId; }
    void SetArchiveFileId(int a_value) { m_archiveFileId = a_value; }
    int GetGroupId() const { return m_groupId; }
    void SetGroupId(int a_value) { m_groupId = a_value; }
    std::string GetVMName() const { return m_vmName; }
    void SetVMName(std::string a_value) { m_vmName = std::move(a_value); }
    std::string GetDiskPath() const { return m_diskPath; }
    void SetDiskPath(std::string a_value) { m_diskPath = std::move(a_value); }

private:
    int m_archiveFileId = 0;
    int m_groupId = 0;
    std::string m_vmName;
    std::string m_diskPath;
};
