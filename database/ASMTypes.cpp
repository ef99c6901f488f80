#include "ASMTypes.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "EvDebug.h"

namespace {

std::string format(const char* a_format, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* a_format, ...)
{
    va_list args;
    va_start(args, a_format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, a_format, args);
    va_end(args);
    std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(&out[0], out.size() + 1, a_format, again);
    va_end(again);
    return out;
}

} // namespace

std::string ASMDiskGroup::getSnapDGName(const int& a_type, const std::string& a_dgName, const uint32_t& a_first,
                                        const int64_t& a_second)
{
    return format("%s_SNAP_%" PRIu32 "_%" PRId64 "_%s", a_type == 1 ? "DATA" : "LOG", a_first, a_second,
                  a_dgName.c_str());
}

std::string ASMDiskGroup::getSnapDGName(const int& a_type, const std::string&, const uint32_t& a_first,
                                        const int64_t& a_second, const uint64_t& a_third)
{
    return format("%cS%" PRIu32 "%" PRId64 "%" PRIu64, a_type == 1 ? 'D' : 'L', a_first, a_second, a_third);
}

SnapSourceDeviceInfo::SnapSourceDeviceInfo(const std::string& a_snapSourceDevice,
                                           const std::string& a_snapUniqueIdentifier)
    : snapSourceDevice(a_snapSourceDevice), snapUniqueIdentifier(a_snapUniqueIdentifier)
{
    KxLogWrite(1, "SnapSourceDeviceInfo::SnapSourceDeviceInfo(const string&, const string&)", __LINE__, 0,
               "snapSourceDevice %s snapUniqueIdentifier %s", snapSourceDevice.c_str(),
               snapUniqueIdentifier.c_str());
}
