#pragma once

#include <cstddef>
#include <string>

#include <openssl/crypto.h>

// Wipes memory that held a password so that the compiler cannot drop it.
inline void wipeSecret(void* a_data, size_t a_size)
{
    if (a_data && a_size)
        OPENSSL_cleanse(a_data, a_size);
}

inline void wipeSecret(std::string& a_text)
{
    wipeSecret(&a_text[0], a_text.size());
    a_text.clear();
}
