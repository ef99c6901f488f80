#include "ASMTypes.h"

#include <cinttypes>

#include "EvDebug.h"
#include "FXString.h"

std::string ASMDiskGroup::getSnapDGName(const int& a_type, const std::string& a_dgName, const uint32_t& a_first,
                                        const int64_t& a_second)
{
    return FXString::Format("%s_SNAP_%" PRIu32 "_%" PRId64 "_%s", a_type == 1 ? "DATA" : "LOG", a_first,
                            a_second, a_dgName.c_str());
}

std::string ASMDiskGroup::getSnapDGName(const int& a_type, const std::string&, const uint32_t& a_first,
                                        const int64_t& a_second, const uint64_t& a_third)
{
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
