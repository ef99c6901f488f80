/*
 * Builds the names of snapshot disk groups and works out where an ASM disk's device appears below
 * the snapshot's mount path. The name builders only format their arguments. The path step extends
 * the disk's mount path in place, so it must run once per mount path: a second run would append
 * the tail again.
 */
#include "ASMTypes.h"

#include <cinttypes>

#include "EvDebug.h"
#include "FXString.h"

std::string ASMDiskGroup::getSnapDGName(const int& a_type, const std::string& a_dgName, const uint32_t& a_first,
                                        const int64_t& a_second)
{
    // Type 1 gives DATA, other values LOG: type 1, 7, 42 and group DG give DATA_SNAP_7_42_DG.
    return FXString::Format("%s_SNAP_%" PRIu32 "_%" PRId64 "_%s", a_type == 1 ? "DATA" : "LOG", a_first,
                            a_second, a_dgName.c_str());
}

std::string ASMDiskGroup::getSnapDGName(const int& a_type, const std::string&, const uint32_t& a_first,
                                        const int64_t& a_second, const uint64_t& a_third)
{
    // The group name is ignored and the numbers are not separated: type 1 with 7, 42 and 3 gives
    // DS7423.
    return FXString::Format("%cS%" PRIu32 "%" PRId64 "%" PRIu64, a_type == 1 ? 'D' : 'L', a_first, a_second,
                            a_third);
}

SnapSourceDeviceInfo::SnapSourceDeviceInfo(const std::string& a_snapSourceDevice,
                                           const std::string& a_snapUniqueIdentifier)
    : snapSourceDevice(a_snapSourceDevice), snapUniqueIdentifier(a_snapUniqueIdentifier)
{
    KxLogWrite(1, "SnapSourceDeviceInfo::SnapSourceDeviceInfo(const string&, const string&)", __LINE__, 0,
               "snapSourceDevice %s snapUniqueIdentifier %s", snapSourceDevice.c_str(),
               snapUniqueIdentifier.c_str());
}

int ASMDisk::setActualDevicePath(const std::string& a_sourcePath)
{
    static const char* const kName = "ASMDisk::setActualDevicePath";
    EvDebug debug;
    size_t pos = 0;
    bool inside = true;  // the device path lies below the volume's source path
    if (m_rawDevice == 2) {
        pos = a_sourcePath.size();
        // Without its trailing slash, /oradata/ gives the same pos as /oradata, 8, so
        // /oradata/dg/d1 yields the tail dg/d1.
        if (pos > 0 && a_sourcePath.back() == '/')
            --pos;
        if (pos == 0) {
            debug.DebugLvl(kName, 1, "Internal error: pos <= 0 ASM Device path [%s] is not part of  volume source path [%s]",
                           m_devicePath.c_str(), a_sourcePath.c_str());
        } else if (m_devicePath.compare(0, pos, a_sourcePath, 0, pos) != 0) {
            debug.DebugLvl(kName, 1, "Internal error: ASM Device path [%s] is not part of  volume source path [%s]",
                           m_devicePath.c_str(), a_sourcePath.c_str());
        }
        // A file that is the volume's source itself (or under no source path)
        // is the mount folder itself.
        inside = !a_sourcePath.empty();
    } else {
        pos = m_devicePath.rfind('/');
        if (!m_snapMountPath.empty() && m_snapMountPath.back() != '/')
            m_snapMountPath += '/';
        if (pos == std::string::npos)
            return -1;
    }
    if (!m_snapMountPath.empty() && m_snapMountPath.back() != '/')
        m_snapMountPath += '/';
    // The bound keeps append from throwing when pos lies past the end; with nothing after the
    // slash, the mount folder itself is the result.
    if (inside && pos + 1 < m_devicePath.size())
        m_snapMountPath.append(m_devicePath, pos + 1, std::string::npos);
    return 0;
}
