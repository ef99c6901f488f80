#pragma once

#include "KxSnapExport.h"
#include "KxcAES.h"
#include "KxcBucket.h"

// AES key wrap with padding (RFC 5649): any non-empty input; an unwrap with
// another key, or of altered data, fails. Failures raise KxException.
class KXSNAP_API KxcKeyWrap {
public:
    explicit KxcKeyWrap(const KxcAES& a_cipher) : m_cipher(a_cipher) {}

    KxcBucket wrap(const KxcBucket& a_plain) const;
    KxcBucket unWrap(const KxcBucket& a_wrapped) const;

private:
    KxcBucket run(const KxcBucket& a_in, bool a_wrap) const;
    KxcAES m_cipher;  // a copy: the wrap may outlive the cipher it was built over
};
