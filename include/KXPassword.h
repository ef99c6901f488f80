#pragma once

#include "KxSnapExport.h"

// The cipher of stored passwords: AES-256-GCM under the key in the file that
// the "sPasswordKeyFile" setting of "Platform" names (the key is the SHA-256
// of the file's bytes; the file must not be readable by others). Without a
// usable key every call fails; there is no built-in key.
//
// Both calls take an input text, an output area and, in a_length, the
// area's capacity; on success the output is a terminated text, a_length
// gives its length without the terminator, and the result is true.
// On failure getLastError() gives an errno-style number.
class KXSNAP_API KXPassword {
public:
    explicit KXPassword(int a_flags = 0);
    ~KXPassword();

    bool encrypt(const char* a_plain, char* a_output, unsigned long* a_length);
    bool decrypt(const char* a_encrypted, char* a_output, unsigned long* a_length);
    long getLastError() const { return m_lastError; }

private:
    long m_lastError = 0;
};

// The setting that names the key file.
constexpr const char* kPasswordKeySetting = "sPasswordKeyFile";
