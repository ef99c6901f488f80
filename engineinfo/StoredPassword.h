#pragma once

// Turns a stored (encrypted) password into its plain text: a_plain receives
// it with its terminating zero, a_length holds the capacity of a_plain on
// entry and the plain length on success. Any stored form is understood
// (key-wrapped or cipher). On failure a_error holds the cipher's error
// number, or -1 when the text could not be unwrapped or does not fit.
bool decryptStoredPassword(const char* a_encrypted, char* a_plain, unsigned long& a_length, long& a_error);
