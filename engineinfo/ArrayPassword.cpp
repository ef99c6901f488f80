/*
 * Encodes and decodes stored array passwords. decode picks the path by the text's shape: empty,
 * key-wrapped or cipher form. The wrapped path derives its AES key in keyWrap; the cipher path
 * goes through overArea, which lends KXPassword a fixed buffer and wipes it afterwards.
 */
#include "engineinfo/ArrayPassword.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include "KXPassword.h"
#include "KxException.h"
#include "Kxc.h"
#include "KxcAES.h"
#include "KxcKeyWrap.h"
#include "platform/services/KeyFile.h"

namespace ArrayPassword {

namespace {

KxcKeyWrap keyWrap(const char* a_key)
{
    KxcBucket digest;
    if (a_key) {
        // SHA-256 turns key text of any length into the 32 bytes of an AES-256 key.
        digest = Kxc::sha256(a_key, std::strlen(a_key));
    } else {
        KxcBucket text;
        long error = 0;
        if (!KxReadKeyFile(kWrapKeySetting, text, error))
            throw KxException("ArrayPassword::keyWrap", std::string("No usable wrap key (") + kWrapKeySetting +
                                                            "), error " + std::to_string(error),
                              "ArrayPassword", __LINE__, static_cast<int>(error));
        digest = Kxc::sha256(text.getData(), text.getSize());
    }
    KxcAES aes;
    aes.setKey(digest.getData(), digest.getSize());
    return KxcKeyWrap(aes);
}

// Runs a KXPassword call over a zeroed area whose capacity it is told.
template <typename Call>
bool overArea(const std::string& a_in, std::string& a_out, long& a_error, Call a_call)
{
    a_out.clear();
    char area[kCipherAreaSize] = {};
    unsigned long length = sizeof(area);
    KXPassword cipher(0);
    bool ok = a_call(cipher, a_in.c_str(), area, &length);
    // The shorter of the two lengths is taken: if length still says 2048 and 20 characters were
    // written, 20 are kept.
    if (ok)
        a_out.assign(area, std::strlen(area) < length ? std::strlen(area) : length);
    else
        a_error = cipher.getLastError();
    // A plain memset could be dropped by the optimiser, as the area is not read again.
    OPENSSL_cleanse(area, sizeof(area));
    return ok;
}

} // namespace

// Length decides too: a text of 511 characters beginning with 3 is taken as cipher form.
bool isWrapped(const std::string& a_stored) { return a_stored.size() >= kWrappedMinLength && a_stored[0] == '3'; }

std::string wrap(const std::string& a_plain, const char* a_key)
{
    KxcBucket plain(a_plain);
    // The result lacks the leading 3, which must be put in front before decode can recognise the
    // text.
    return Kxc::bin2hex(keyWrap(a_key).wrap(plain));
}

std::string unWrap(const std::string& a_hex, const char* a_key)
{
    KxcBucket bytes = keyWrap(a_key).unWrap(Kxc::hex2bin(a_hex));
    return std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

bool cipherEncrypt(const std::string& a_plain, std::string& a_out, long& a_error)
{
    return overArea(a_plain, a_out, a_error, [](KXPassword& c, const char* in, char* out, unsigned long* len) {
        return c.encrypt(in, out, len);
    });
}

bool cipherDecrypt(const std::string& a_stored, std::string& a_out, long& a_error)
{
    // A stored text at least as long as the area cannot be one the area holds.
    if (a_stored.size() >= kCipherAreaSize) {
        a_out.clear();
        a_error = ENOBUFS;
        return false;
    }
    return overArea(a_stored, a_out, a_error, [](KXPassword& c, const char* in, char* out, unsigned long* len) {
        return c.decrypt(in, out, len);
    });
}

bool decode(const std::string& a_stored, std::string& a_plain, Failure& a_failure)
{
    a_plain.clear();
    if (a_stored.empty())
        return true;
    if (isWrapped(a_stored)) {
        try {
            a_plain = unWrap(a_stored.substr(1), nullptr);
            return true;
        } catch (const KxException& e) {
            a_failure.cipher = false;
            a_failure.message = e.getMessage();
            return false;
        }
    }
    // Set before the outcome is known, so a_failure has a meaning just when false is returned.
    a_failure.cipher = true;
    return cipherDecrypt(a_stored, a_plain, a_failure.code);
}

void wipe(std::string& a_text)
{
    // clear() alone would leave the bytes in the string's buffer.
    if (!a_text.empty())
        OPENSSL_cleanse(&a_text[0], a_text.size());
    a_text.clear();
}

} // namespace ArrayPassword
