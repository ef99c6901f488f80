#include "engineinfo/StoredPassword.h"

#include "KXPassword.h"

bool decryptStoredPassword(const char* a_encrypted, char* a_plain, unsigned long& a_length, long& a_error)
{
    KXPassword cipher;
    if (cipher.decrypt(a_encrypted, a_plain, &a_length))
        return true;
    a_error = cipher.getLastError();
    return false;
}
