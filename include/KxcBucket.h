#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "KxSnapExport.h"

// A byte buffer of the crypto family. It may hold key material, so its
// bytes are wiped when it is destroyed or overwritten.
class KXSNAP_API KxcBucket {
public:
    KxcBucket() = default;
    KxcBucket(const void* a_data, size_t a_size);
    explicit KxcBucket(const std::string& a_bytes) : KxcBucket(a_bytes.data(), a_bytes.size()) {}
    KxcBucket(const KxcBucket& a_other) : KxcBucket(a_other.getData(), a_other.getSize()) {}
    KxcBucket& operator=(const KxcBucket& a_other);
    ~KxcBucket();

    const unsigned char* getData() const { return m_bytes.data(); }
    unsigned char* getData() { return m_bytes.data(); }
    size_t getSize() const { return m_bytes.size(); }
    void resize(size_t a_size);
    bool operator==(const KxcBucket& a_other) const { return m_bytes == a_other.m_bytes; }

private:
    void wipe();
    std::vector<unsigned char> m_bytes;
};
