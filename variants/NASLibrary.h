#pragma once

#include <string>

// Opens a library of the product's installation ("<install>/Base/" +
// a_file) with lazy symbol binding, only from a folder no other user can
// write. Null when it is missing or refused, with the reason in a_why.
void* openNasLibrary(const char* a_file, std::string* a_why);
