#include "records/PasswordMask.h"

#include <cctype>

bool kxNamesPassword(const std::string& a_key)
{
    std::string lower;
    for (char c : a_key)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("password") != std::string::npos;
}

std::string kxMaskPasswordValues(const std::string& a_text)
{
    // The record finder takes a key at the very start of a text too, and a
    // value may hold a nested "{...}": both open a field here as well.
    const std::string json = "," + a_text;
    std::string out;
    size_t pos = 0;
    while (pos < json.size()) {
        size_t fieldStart = json.find_first_of("{,", pos);
        if (fieldStart == std::string::npos)
            break;
        size_t colon = json.find(':', fieldStart + 1);
        size_t nextField = json.find_first_of("{,", fieldStart + 1);
        if (colon == std::string::npos || (nextField != std::string::npos && nextField < colon)) {
            out.append(json, pos, fieldStart + 1 - pos);
            pos = fieldStart + 1;
            continue;
        }
        // A password may hold a "{"; any other value ends at one, so that a
        // nested text is looked into.
        bool secret = kxNamesPassword(json.substr(fieldStart + 1, colon - fieldStart - 1));
        size_t valueEnd = json.find_first_of(secret ? ",}" : "{,}", colon + 1);
        if (valueEnd == std::string::npos)
            valueEnd = json.size();
        out.append(json, pos, colon + 1 - pos);
        if (secret)
            out += "******";
        else
            out.append(json, colon + 1, valueEnd - colon - 1);
        pos = valueEnd;
    }
    out.append(json, pos, std::string::npos);
    return out.substr(1);
}


std::string kxMaskOptionPasswords(const std::string& a_options)
{
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t end = a_options.find(',', start);
        std::string option = a_options.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t equals = option.find('=');
        if (equals != std::string::npos && kxNamesPassword(option.substr(0, equals)))
            option = option.substr(0, equals + 1) + "******";
        out += option;
        if (end == std::string::npos)
            return out;
        out += ',';
        start = end + 1;
    }
}

std::string kxMaskedCommandText(const std::vector<std::string>& a_argv)
{
    std::string text;
    for (size_t i = 0; i < a_argv.size(); ++i) {
        if (i)
            text += ' ';
        text += kxMaskOptionPasswords(kxMaskPasswordValues(a_argv[i]));
    }
    return text;
}
