#pragma once

#include <string>

// The parameters of one ASM instance, handed to CreateAsmSnapObj. The
// connect string may hold the clear connect password: its bytes are wiped
// when it is overwritten or the object is destroyed.
class InitASM {
public:
    InitASM() = default;
    InitASM(const InitASM& a_other) = default;
    InitASM& operator=(const InitASM& a_other)
    {
        if (this != &a_other) {
            m_oracleHome = a_other.m_oracleHome;
            m_instanceName = a_other.m_instanceName;
            wipe(m_connectString);
            m_connectString = a_other.m_connectString;
            m_reservedText = a_other.m_reservedText;
            m_oracleUser = a_other.m_oracleUser;
            m_tesselId = a_other.m_tesselId;
        }
        return *this;
    }
    ~InitASM() { wipe(m_connectString); }

    // Overwrites the text's bytes and empties it.
    static void wipe(std::string& a_text)
    {
        volatile char* p = a_text.empty() ? nullptr : &a_text[0];
        for (size_t i = 0; i < a_text.size(); ++i)
            p[i] = 0;
        a_text.clear();
    }

    std::string m_oracleHome;
    std::string m_instanceName;
    std::string m_connectString;  // "/" or user/password[@machine]
    std::string m_reservedText;   // left empty
    std::string m_oracleUser;
    unsigned int m_tesselId = 2;
};
