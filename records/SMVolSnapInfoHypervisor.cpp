#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "SMVolSnapInfo.h"

namespace {

constexpr int kHypervisorTypeMetaData = 92;
constexpr int kVolumeRef = 1;
constexpr int kJobRef = 4;

// A decimal text, or 0 when it is not one.
int toType(const std::string& a_text)
{
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(a_text.c_str(), &end, 10);
    if (errno != 0 || end == a_text.c_str() || value < INT_MIN || value > INT_MAX)
        return 0;
    return static_cast<int>(value);
}

} // namespace

int SMVolSnapInfo::getHypervisorType(int a_volumeId)
{
    std::string text;
    if (getMetaData(kVolumeRef, a_volumeId, kHypervisorTypeMetaData, text) ||
        getMetaData(kJobRef, 0, kHypervisorTypeMetaData, text))
        return toType(text);
    return 0;
}
