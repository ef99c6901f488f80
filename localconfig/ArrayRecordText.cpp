#include "localconfig/ArrayRecordText.h"

#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdlib>
#include <set>

#include "ArrayData.h"
#include "records/PasswordMask.h"

namespace {

bool isBlank(char a_c) { return a_c == ' ' || a_c == '\t'; }

// A byte is escaped when an odd run of backslashes stands right before it.
bool escapedAt(const std::string& a_text, size_t a_at)
{
    size_t run = 0;
    while (run < a_at && a_text[a_at - run - 1] == '\\')
        ++run;
    return run % 2 == 1;
}

} // namespace

size_t KxRecordSeparatorAfter(const std::string& a_text, size_t a_from)
{
    for (size_t i = a_from; i < a_text.size(); ++i) {
        if (a_text[i] == '\\')
            ++i;
        else if (a_text[i] == ',' || a_text[i] == '}')
            return i;
    }
    return std::string::npos;
}

// Values hold "," and "}" behind a backslash (a password may): only an
// unescaped separator ends a value or starts a key.
bool KxFindRecordField(const std::string& a_data, const std::string& a_key, size_t& a_begin, size_t& a_end)
{
    if (a_key.empty())
        return false;
    for (size_t pos = a_data.find(a_key); pos != std::string::npos; pos = a_data.find(a_key, pos + 1)) {
        size_t before = pos;
        while (before > 0 && isBlank(a_data[before - 1]))
            --before;
        // A "{" in a value is written as it is: only the text's first one
        // opens the fields.
        if (before > 0 && !(a_data[before - 1] == ',' && !escapedAt(a_data, before - 1)) &&
            !(a_data[before - 1] == '{' && a_data.find('{') == before - 1))
            continue;
        size_t colon = pos + a_key.size();
        while (colon < a_data.size() && isBlank(a_data[colon]))
            ++colon;
        if (colon >= a_data.size() || a_data[colon] != ':')
            continue;
        const size_t end = KxRecordSeparatorAfter(a_data, colon + 1);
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

namespace {

std::string trimmed(const std::string& a_text)
{
    size_t begin = 0;
    size_t end = a_text.size();
    while (begin < end && isBlank(a_text[begin]))
        ++begin;
    while (end > begin && isBlank(a_text[end - 1]))
        --end;
    return a_text.substr(begin, end - begin);
}

bool plainKey(const std::string& a_key)
{
    if (a_key.empty())
        return false;
    for (char c : a_key)
        if (isBlank(c) || c == '"' || c == '\'' || c == '{' || c == '}' || c == ':')
            return false;
    return true;
}

bool secretKey(const std::string& a_key)
{
    std::string lower;
    for (char c : a_key)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("password") != std::string::npos;
}

} // namespace

// Every password field is hidden. A text that is not a plain record (a key
// twice, no closing brace, a quoted key ...) could hide a password where a
// reader of the record would still find it, so everything after its first
// ":" goes.
std::string KxMaskRecord(const std::string& a_data)
{
    const std::string kHidden = "******";
    size_t open = a_data.find('{');
    size_t close = a_data.rfind('}');
    bool plain = open != std::string::npos && close != std::string::npos && open < close &&
                 !escapedAt(a_data, close) && trimmed(a_data.substr(0, open)).empty() &&
                 trimmed(a_data.substr(close + 1)).empty();
    std::string out = plain ? a_data.substr(0, open + 1) : std::string();
    std::set<std::string> keys;
    for (size_t pos = open + 1; plain && pos <= close;) {
        // Fields end where the reader ends values: an escaped "," is a value's own.
        size_t end = pos;
        while (end < close && (a_data[end] != ',' || escapedAt(a_data, end)))
            ++end;
        std::string field = a_data.substr(pos, end - pos);
        size_t colon = field.find(':');
        std::string key = colon == std::string::npos ? std::string() : trimmed(field.substr(0, colon));
        // A brace inside a value starts a field for a reader that takes any "{" as one.
        bool braceInValue = colon != std::string::npos && field.find('{', colon) != std::string::npos;
        if (!plainKey(key) || !keys.insert(key).second || braceInValue) {
            plain = false;
            break;
        }
        if (!secretKey(key))  // a reader that knows no escapes would find a password key after a "\,"
            out += kxMaskPasswordValues(field);
        else if (colon + 1 < field.size())
            out += field.substr(0, colon + 1) + kHidden;
        else
            out += field;
        out += a_data[end];
        pos = end + 1;
    }
    if (!plain) {
        size_t colon = a_data.find(':');
        return colon == std::string::npos ? a_data : a_data.substr(0, colon + 1) + kHidden;
    }
    return out + a_data.substr(close + 1);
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
