#pragma once

#include <string>

// A text such as a password: its bytes are wiped before its memory goes
// back to the heap, on overwrite and on destruction.
class SMSecretText {
public:
    SMSecretText() = default;
    SMSecretText(const SMSecretText& a_other) : m_text(a_other.m_text) {}
    SMSecretText& operator=(const SMSecretText& a_other)
    {
        if (this != &a_other) {
            wipe();
            m_text = a_other.m_text;
        }
        return *this;
    }
    ~SMSecretText() { wipe(); }

    const std::string& str() const { return m_text; }
    bool empty() const { return m_text.empty(); }
    void assign(std::string&& a_text)
    {
        wipe();
        m_text = std::move(a_text);
    }

private:
    void wipe()
    {
        volatile char* p = &m_text[0];
        for (size_t i = 0; i < m_text.size(); ++i)
            p[i] = 0;
        m_text.clear();
    }

    std::string m_text;
};
