/*
 * Implements a text class that keeps its bytes in an owned buffer together with their length.
 * Constructors and assignments from text go through assign(), and the += operators through
 * append(); both build a complete new buffer before replacing the old one. A string may have no
 * buffer at all, which reads as empty text. Format() fills numbered placeholders on top of this.
 */
#include "CRoString.h"

#include <cstdio>
#include <cstring>

CRoString::CRoString() = default;

// Null text leaves the string without a buffer, which c_str() and the comparison treat as empty.
CRoString::CRoString(const char* a_text)
{
    if (a_text)
        assign(a_text, std::strlen(a_text));
}

CRoString::CRoString(const std::string& a_text) { assign(a_text.data(), a_text.size()); }

CRoString::CRoString(int a_value)
{
    // The digits are written to the m_conversion member first and then copied, so the text does
    // not depend on that scratch space later.
    int n = std::snprintf(m_conversion, sizeof(m_conversion), "%d", a_value);
    assign(m_conversion, static_cast<uint64_t>(n));
}

CRoString::CRoString(long long a_value)
{
    int n = std::snprintf(m_conversion, sizeof(m_conversion), "%lld", a_value);
    assign(m_conversion, static_cast<uint64_t>(n));
}

CRoString::CRoString(const CRoString& a_other) : m_buffer(a_other.m_buffer), m_length(a_other.m_length) {}

CRoString::CRoString(CRoString&& a_other) noexcept
    : m_buffer(std::move(a_other.m_buffer)), m_length(a_other.m_length)
{
    // The length has to drop to 0 along with the buffer, or append() on the moved-from string
    // would copy bytes it no longer has.
    a_other.m_length = 0;
}

CRoString& CRoString::operator=(const CRoString& a_other)
{
    // Skips self-assignment, which would otherwise move the buffer onto itself and then set the
    // length to 0.
    if (this != &a_other) {
        m_buffer = a_other.m_buffer;
        m_length = a_other.m_length;
    }
    return *this;
}

CRoString& CRoString::operator=(CRoString&& a_other) noexcept
{
    if (this != &a_other) {
        m_buffer = std::move(a_other.m_buffer);
        m_length = a_other.m_length;
        a_other.m_length = 0;
    }
    return *this;
}

CRoString& CRoString::operator=(const char* a_text)
{
    if (a_text)
        assign(a_text, std::strlen(a_text));
    else
        assign("", 0);
    return *this;
}

CRoString::~CRoString() = default;

const char* CRoString::c_str() const
{
    const char* text = m_buffer.Ptr_const();
    return text ? text : "";
}

// Compares up to the first zero byte and does not look at the lengths. A string without a buffer
// equals one holding empty text.
bool CRoString::operator==(const CRoString& a_other) const
{
    return Safe_strcmp(m_buffer.Ptr_const(), a_other.m_buffer.Ptr_const()) == 0;
}

int CRoString::Safe_strcmp(const char* a_left, const char* a_right) const
{
    return std::strcmp(a_left ? a_left : "", a_right ? a_right : "");
}

CRoString& CRoString::operator+=(const char* a_text)
{
    if (a_text)
        append(a_text, std::strlen(a_text));
    return *this;
}

// Adding a string to itself works, because append() reads the old buffer before replacing it.
CRoString& CRoString::operator+=(const CRoString& a_text)
{
    append(a_text.c_str(), a_text.Length());
    return *this;
}

CRoString& CRoString::operator+=(int a_value)
{
    int n = std::snprintf(m_conversion, sizeof(m_conversion), "%d", a_value);
    append(m_conversion, static_cast<uint64_t>(n));
    return *this;
}

// a_text may point into this string's own buffer, which is replaced only after the copy. The extra
// byte is for the terminator; it is not written here, so c_str() relies on CAutoMemory supplying
// it as zero.
void CRoString::assign(const char* a_text, uint64_t a_length)
{
    CAutoMemory<char> buffer(a_length + 1);
    std::memcpy(buffer.Ptr(), a_text, a_length);
    m_buffer = std::move(buffer);
    m_length = a_length;
}

void CRoString::append(const char* a_text, uint64_t a_length)
{
    if (a_length == 0)
        return;
    // Sized for the exact result with no spare room, so each append copies the whole text again.
    CAutoMemory<char> buffer(m_length + a_length + 1);
    std::memcpy(buffer.Ptr(), c_str(), m_length);
    std::memcpy(buffer.Ptr() + m_length, a_text, a_length);
    m_buffer = std::move(buffer);
    m_length += a_length;
}

// Placeholders count from 1: "{2}-{1}" with "a" and "b" gives "b-a". Anything else in braces, such
// as "{}", "{x}" or a number beyond the arguments, is copied as it stands. Inserted text is not
// scanned again, so an argument containing "{1}" stays literal.
CRoString CRoString::Format(const CRoString& a_format, const std::vector<CRoString>& a_args)
{
    std::string out;
    const std::string format = a_format.str();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{') {
            size_t close = format.find('}', i + 1);
            // At most nine digits are accepted, so std::stoul cannot overflow and throw.
            if (close != std::string::npos && close > i + 1 && close - i - 1 <= 9 &&
                format.find_first_not_of("0123456789", i + 1) == close) {
                size_t index = std::stoul(format.substr(i + 1, close - i - 1));
                if (index >= 1 && index <= a_args.size()) {
                    out += a_args[index - 1].str();
                    i = close;
                    continue;
                }
            }
        }
        out += format[i];
    }
    return CRoString(out);
}

// Three arguments are passed even if some are empty, so "{3}" is replaced by nothing rather than
// left in the text.
CRoString CRoString::Format(const CRoString& a_format, const CRoString& a_1, const CRoString& a_2,
                            const CRoString& a_3)
{
    std::vector<CRoString> args;
    args.push_back(a_1);
    args.push_back(a_2);
    args.push_back(a_3);
    return Format(a_format, args);
}
