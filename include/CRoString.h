/*
 * Keeps a text as characters in an owned heap buffer beside its length, so the length is read
 * without a scan. Texts convert to it implicitly, which lets literals be passed to Format or
 * compared directly. str() reads m_length characters from c_str(), so the buffer and the length
 * must change together.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CAutoMemory.h"
#include "KxSnapExport.h"

// The platform's string: zero-terminated characters with a stored length.
class KXSNAP_API CRoString {
public:
    CRoString();
    CRoString(const char* a_text);
    CRoString(const std::string& a_text);
    // Explicit, so a number never turns into text unnoticed where a string is expected.
    explicit CRoString(int a_value);
    explicit CRoString(long long a_value);
    CRoString(const CRoString& a_other);
    CRoString(CRoString&& a_other) noexcept;
    CRoString& operator=(const CRoString& a_other);
    CRoString& operator=(CRoString&& a_other) noexcept;
    CRoString& operator=(const char* a_text);
    ~CRoString();

    uint64_t Length() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }
    const char* c_str() const;
    std::string str() const { return std::string(c_str(), m_length); }

    bool operator==(const CRoString& a_other) const;
    bool operator!=(const CRoString& a_other) const { return !(*this == a_other); }

    CRoString& operator+=(const char* a_text);
    CRoString& operator+=(const CRoString& a_text);
    CRoString& operator+=(int a_value);

    // 0 when both texts are equal; a null text equals only another null or "".
    int Safe_strcmp(const char* a_left, const char* a_right) const;

    // "{1}", "{2}", ... stand for the arguments; every other character is copied.
    static CRoString Format(const CRoString& a_format, const std::vector<CRoString>& a_args);
    static CRoString Format(const CRoString& a_format, const CRoString& a_1,
                            const CRoString& a_2, const CRoString& a_3);

private:
    void assign(const char* a_text, uint64_t a_length);
    // CAutoMemory::Allocate frees the old buffer first, so the present characters must be saved
    // before growing.
    void append(const char* a_text, uint64_t a_length);

    CAutoMemory<char> m_buffer;
    // Without the terminator: "abc" has length 3 but needs 4 buffer elements.
    uint64_t m_length = 0;
    char m_conversion[50] = {};
};
