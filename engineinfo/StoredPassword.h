#pragma once

// Turns a stored (encrypted) password into its plain text: a_plain receives
// it with its terminating zero, a_length holds the capacity of a_plain on
// entry and the plain length on success. On failure a_error holds the
// cipher's error number. The one place where stored passwords are decoded
// for the prune objects.
bool decryptStoredPassword(const char* a_encrypted, char* a_plain, unsigned long& a_length, long& a_error);
