#pragma once

#include <cstddef>

#include "KxSnapExport.h"
#include "KxcBucket.h"

// An AES key (16, 24 or 32 bytes) for the ciphers built over it.
class KXSNAP_API KxcAES {
public:
    // Raises KxException for any other key size.
    void setKey(const void* a_key, size_t a_size);
    const KxcBucket& getKey() const { return m_key; }

private:
    KxcBucket m_key;
};
