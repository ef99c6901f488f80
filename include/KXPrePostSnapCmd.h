#pragma once

#include <cstdint>

#include "KxSnapExport.h"

// When a subclient's snapshot script runs: before the snapshot (1) or after
// it (2). Every value other than 1 is read as the post-snapshot phase.
enum KXPrePostSnapCmdPhase : int32_t {
    KX_PRE_SNAP_CMD = 1,
    KX_POST_SNAP_CMD = 2,
};

// The agent's backup level of a job; the library only passes it on to the
// script as a decimal number.
enum KXBkpLevel : int32_t {};

// Removes every double quote of a_text in place; a null text is left alone.
KXSNAP_API void KXSCRemoveDblQuotes(char* a_text);
// The first a_delimiter of a_text outside double quotes (the terminator when
// a_delimiter is NUL), or null.
KXSNAP_API char* KXSCFindFirstDelimiter(char* a_text, char a_delimiter);
