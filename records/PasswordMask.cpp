#include "records/PasswordMask.h"

#include <cctype>

bool kxNamesPassword(const std::string& a_key)
{
    std::string lower;
    for (char c : a_key)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("password") != std::string::npos;
}

std::string kxMaskPasswordValues(const std::string& a_json)
{
    std::string out;
    size_t pos = 0;
    while (pos < a_json.size()) {
        size_t fieldStart = a_json.find_first_of("{,", pos);
        if (fieldStart == std::string::npos)
            break;
        size_t colon = a_json.find(':', fieldStart + 1);
        size_t nextField = a_json.find_first_of("{,", fieldStart + 1);
        if (colon == std::string::npos || (nextField != std::string::npos && nextField < colon)) {
            out.append(a_json, pos, fieldStart + 1 - pos);
            pos = fieldStart + 1;
            continue;
        }
        size_t valueEnd = a_json.find_first_of(",}", colon + 1);
        if (valueEnd == std::string::npos)
            valueEnd = a_json.size();
        out.append(a_json, pos, colon + 1 - pos);
        if (kxNamesPassword(a_json.substr(fieldStart + 1, colon - fieldStart - 1)))
            out += "******";
        else
            out.append(a_json, colon + 1, valueEnd - colon - 1);
        pos = valueEnd;
    }
    out.append(a_json, pos, std::string::npos);
    return out;
}

