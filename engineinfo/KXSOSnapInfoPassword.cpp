/*
 * Encrypts and decrypts texts for callers through ArrayPassword and turns its failures into a
 * logged message and false. The first pair uses the cipher functions, which report by result; the
 * v2 pair uses wrap and unWrap, whose KxException is caught here. An empty result counts as
 * failure in all four methods.
 */
#include "KXSOSnapInfo.h"

#include "KxException.h"
#include "engineinfo/ArrayPassword.h"

// Texts a plug-in protects itself: the plain cipher, and the key wrap under
// a key text of the plug-in's or the installation's wrap key.

bool KXSOSnapInfo::encrypt(std::string a_strPlain, std::string& a_strEncrypted)
{
    // The plain text arrives by value, so the wipe below clears this method's copy on success and
    // failure alike. The caller's own string is not touched and remains the caller's to clear.
    std::string out;
    long error = 0;
    bool ok = ArrayPassword::cipherEncrypt(a_strPlain, out, error);
    ArrayPassword::wipe(a_strPlain);
    if (!ok) {
        logMessage(0, "KXSOSnapInfo::encrypt", "Unable to encrypt the Password.");
        return false;
    }
    if (out.empty())
        return false;
    a_strEncrypted = out;
    return true;
}

bool KXSOSnapInfo::decrypt(std::string a_strEncrypted, std::string& a_strPlain)
{
    std::string out;
    long error = 0;
    if (!ArrayPassword::cipherDecrypt(a_strEncrypted, out, error)) {
        logMessage(0, "KXSOSnapInfo::decrypt", "Unable to decrypt the Password.");
        return false;
    }
    if (out.empty())
        return false;
    a_strPlain = out;
    // The caller has its copy by now; the local one is wiped so that the plain text does not
    // linger in released memory.
    ArrayPassword::wipe(out);
    return true;
}

bool KXSOSnapInfo::encryptv2(const std::string& a_strPlain, std::string& a_strEncrypted, const char* a_pszKey)
{
    if (a_strPlain.empty()) {
        logMessage(2, "KXSOSnapInfo::encryptv2", "Empty string passed for encryption");
        return false;
    }
    try {
        a_strEncrypted = ArrayPassword::wrap(a_strPlain, a_pszKey);
    } catch (const KxException& e) {
        logMessage(2, "KXSOSnapInfo::encryptv2", "Unable to encrypt the string. error [%s]", e.getMessage().c_str());
        a_strEncrypted.clear();
        return false;
    }
    return !a_strEncrypted.empty();
}

bool KXSOSnapInfo::decryptv2(const std::string& a_strEncrypted, std::string& a_strPlain, const char* a_pszKey)
{
    if (a_strEncrypted.empty()) {
        logMessage(2, "KXSOSnapInfo::decryptv2", "Empty string passed for decryption");
        return false;
    }
    try {
        // Unwrapping into a local keeps a_strPlain intact until the call succeeds. Its old content
        // is wiped before the swap, which would otherwise carry it into the local.
        std::string plain = ArrayPassword::unWrap(a_strEncrypted, a_pszKey);
        ArrayPassword::wipe(a_strPlain);
        a_strPlain.swap(plain);
    } catch (const KxException& e) {
        logMessage(2, "KXSOSnapInfo::decryptv2", "Unable to decrypt the string. error [%s]", e.getMessage().c_str());
        ArrayPassword::wipe(a_strPlain);
        return false;
    }
    return !a_strPlain.empty();
}
