#pragma once

#include "KxcBucket.h"

// Reads the key text of a key file that the setting a_setting of section
// "Platform" names: every byte but a final line end. The file must be a
// regular file that others can neither read nor write. False with an
// errno-style number in a_error (ENOKEY when no file is named or it is
// empty) and a log line that names the file but never its bytes.
bool KxReadKeyFile(const char* a_setting, KxcBucket& a_text, long& a_error);
