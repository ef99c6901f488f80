#pragma once

#include "SMSecretText.h"

class SMControlHostInfo;

// The array information record of a control host as the OS-utility
// call-backs hand it to plug-ins: the control host's own engine id, its
// password decoded to plain text, and the vServer field only when
// a_allowVServer and the record's rule call for it. False, logged, when the
// stored password cannot be decoded.
bool controlHostRecordText(const SMControlHostInfo& a_host, bool a_allowVServer, SMSecretText& a_text);
