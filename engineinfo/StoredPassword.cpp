#include "engineinfo/StoredPassword.h"

#include <cstring>
#include <string>

#include "engineinfo/ArrayPassword.h"

// Goes through the one decoder of stored passwords, so the key-wrapped form
// is understood here as everywhere else.
bool decryptStoredPassword(const char* a_encrypted, char* a_plain, unsigned long& a_length, long& a_error)
{
    std::string plain;
    ArrayPassword::Failure failure;
    if (!ArrayPassword::decode(a_encrypted ? a_encrypted : "", plain, failure)) {
        a_error = failure.cipher ? failure.code : -1;
        return false;
    }
    if (plain.size() >= a_length) {
        ArrayPassword::wipe(plain);
        a_error = -1;
        return false;
    }
    std::memcpy(a_plain, plain.data(), plain.size());
    a_plain[plain.size()] = '\0';
    a_length = plain.size();
    ArrayPassword::wipe(plain);
    return true;
}
