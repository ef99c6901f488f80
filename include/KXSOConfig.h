#pragma once

#include <string>

#include "KxSnapExport.h"

// Agent settings: section "~Korrin", or "~Korrin/<a_section>" when one is given.
// True when the value was found; a_value is left to the settings reader.
KXSNAP_API bool GetRegInt(const char* a_section, const char* a_key, int* a_value);
// The buffer is zeroed first, so a missing value leaves it all zero.
KXSNAP_API bool GetRegStr(const char* a_section, const char* a_key, char* a_buffer, int a_length);
// The whole value, however long; a missing value leaves a_value empty.
bool GetRegStr(const char* a_section, const char* a_key, std::string& a_value);
// Seconds to wait for a reply from another media host's mount service.
KXSNAP_API int getMMKXSessionRecvTimeout();
