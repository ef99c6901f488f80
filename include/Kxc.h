#pragma once

#include <cstddef>
#include <string>

#include "KxSnapExport.h"
#include "KxcBucket.h"

// Helpers of the crypto family. Failures raise KxException.
class KXSNAP_API Kxc {
public:
    static KxcBucket sha256(const void* a_data, size_t a_size);
    // Lower-case hex, two digits per byte.
    static std::string bin2hex(const KxcBucket& a_bytes);
    // Either letter case; an odd length or another character raises.
    static KxcBucket hex2bin(const std::string& a_hex);
};
