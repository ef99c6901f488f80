#pragma once

#include <string>

// Whether code may be loaded from a_path: an absolute path whose real file
// (links resolved) and every folder above it are owned by root or by this
// process's effective user, and that no other user can write; a root-owned
// folder with the sticky bit (as /tmp) is the one writable folder allowed.
// False with the reason in a_why otherwise. a_real gets the real path: the
// caller opens that one, so a link swapped after the check changes nothing.
bool isTrustedCodePath(const std::string& a_path, std::string& a_why, std::string& a_real);
