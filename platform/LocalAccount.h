#pragma once

#include <string>

// Whether a_name is a user account of this host that a command may switch
// to: it exists in the user database and does not begin with "-" (which a
// switching tool would read as an option).
bool IsLocalAccount(const std::string& a_name);
