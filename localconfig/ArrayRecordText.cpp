#include "localconfig/ArrayRecordText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "ArrayData.h"

namespace {

bool isBlank(char a_c) { return a_c == ' ' || a_c == '\t'; }

const char kPasswordKey[] = "hostPassword";

} // namespace

bool KxFindRecordField(const std::string& a_data, const std::string& a_key, size_t& a_begin, size_t& a_end)
{
    if (a_key.empty())
        return false;
    for (size_t pos = a_data.find(a_key); pos != std::string::npos; pos = a_data.find(a_key, pos + 1)) {
        size_t before = pos;
        while (before > 0 && isBlank(a_data[before - 1]))
            --before;
        if (before > 0 && a_data[before - 1] != '{' && a_data[before - 1] != ',')
            continue;
        size_t colon = pos + a_key.size();
        while (colon < a_data.size() && isBlank(a_data[colon]))
            ++colon;
        if (colon >= a_data.size() || a_data[colon] != ':')
            continue;
        size_t end = a_data.find(',', colon);
        if (end == std::string::npos)
            end = a_data.find('}', colon);
        if (end == std::string::npos)
            return false;
        a_begin = colon + 1;
        a_end = end;
        return true;
    }
    return false;
}

bool GetJsonVal(const std::string& a_data, const std::string& a_key, std::string& a_value)
{
    size_t begin = 0;
    size_t end = 0;
    if (!KxFindRecordField(a_data, a_key, begin, end))
        return false;
    a_value = a_data.substr(begin, end - begin);
    return true;
}

std::string KxRecordValue(const std::string& a_data, const char* a_key)
{
    std::string value;
    GetJsonVal(a_data, a_key, value);
    return value;
}

std::string KxMaskRecord(const std::string& a_data)
{
    size_t begin = 0;
    size_t end = 0;
    if (!KxFindRecordField(a_data, kPasswordKey, begin, end) || begin == end)
        return a_data;
    return a_data.substr(0, begin) + "******" + a_data.substr(end);
}

bool KxParseHostId(const std::string& a_text, int& a_id)
{
    size_t n = a_text.size();
    size_t i = 0;
    while (i < n && isBlank(a_text[i]))
        ++i;
    size_t j = i;
    if (j < n && (a_text[j] == '+' || a_text[j] == '-'))
        ++j;
    size_t digits = j;
    while (j < n && a_text[j] >= '0' && a_text[j] <= '9')
        ++j;
    if (j == digits)
        return false;
    for (size_t k = j; k < n; ++k)
        if (!isBlank(a_text[k]))
            return false;
    errno = 0;
    long value = std::strtol(a_text.c_str() + i, nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    a_id = static_cast<int>(value);
    return true;
}

bool KxRecordHostId(const std::string& a_data, int& a_id)
{
    std::string text;
    return GetJsonVal(a_data, "hostid", text) && KxParseHostId(text, a_id);
}
