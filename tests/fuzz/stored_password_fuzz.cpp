// Stored array passwords: any text is decoded or refused; a password that is
// wrapped or enciphered reads back as itself.

#include "FuzzCheck.h"
#include "KxException.h"
#include "engineinfo/ArrayPassword.h"

namespace {

constexpr const char* kKey = "fuzz wrap key";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    std::string plain;
    ArrayPassword::Failure failure;
    // Only a refusal is checked, since there is no known plain text to compare a decoded one with.
    if (!ArrayPassword::decode(text, plain, failure))
        fuzzCheck(plain.empty(), "a refused password leaves nothing behind");
    // Arbitrary text is seldom a wrapped password, so a KxException counts as a refusal here;
    // another exception type would still escape.
    try {
        ArrayPassword::unWrap(text, kKey);
    } catch (const KxException&) {
    }
    if (!text.empty()) {
        std::string back;
        // Both calls sit in the try, so a throw from wrap fails the check just as one from unWrap
        // does.
        try {
            back = ArrayPassword::unWrap(ArrayPassword::wrap(text, kKey), kKey);
        } catch (const KxException&) {
            fuzzCheck(false, "a wrapped password unwraps");
        }
        fuzzSame(text, back, "a wrapped password unwraps to itself");
    }
    std::string cipher;
    long error = 0;
    // Enciphering may refuse a text, the empty one included; only a cipher that was made must
    // decipher.
    if (ArrayPassword::cipherEncrypt(text, cipher, error)) {
        std::string back;
        fuzzCheck(ArrayPassword::cipherDecrypt(cipher, back, error), "an enciphered password deciphers");
        fuzzSame(text, back, "an enciphered password deciphers to itself");
    }
    return 0;
}
