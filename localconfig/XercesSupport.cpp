#include "localconfig/XercesSupport.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

XERCES_CPP_NAMESPACE_USE

void KxXercesInitialise()
{
    static std::mutex s_mutex;
    static bool s_ready = false;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_ready)
        return;
    XMLPlatformUtils::Initialize();
    s_ready = true;
}

std::string KxXMLToNarrow(const XMLCh* a_text)
{
    if (!a_text)
        return std::string();
    char* narrow = XMLString::transcode(a_text);
    std::string out = narrow ? narrow : "";
    XMLString::release(&narrow);
    return out;
}

std::basic_string<XMLCh> KxNarrowToXML(const std::string& a_text)
{
    XMLCh* wide = XMLString::transcode(a_text.c_str());
    std::basic_string<XMLCh> out = wide ? std::basic_string<XMLCh>(wide) : std::basic_string<XMLCh>();
    XMLString::release(&wide);
    return out;
}

int64_t KxDecimal64(const std::string& a_text)
{
    errno = 0;
    long long value = std::strtoll(a_text.c_str(), nullptr, 10);
    return static_cast<int64_t>(value);
}

int32_t KxDecimal(const std::string& a_text)
{
    int64_t value = KxDecimal64(a_text);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}
