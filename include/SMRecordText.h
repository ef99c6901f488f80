#pragma once

#include <string>

#include "KxSnapExport.h"

// Indentation of the record text form: one tab per record level that a
// writer has opened. Each thread has its own, so writers on different
// threads do not disturb each other.
extern KXSNAP_API thread_local std::string _ident;

KXSNAP_API std::string getIdent();
KXSNAP_API void incIdent();
// Erases the first character; nothing when the indentation is empty.
KXSNAP_API void decIdent();
