#pragma once

#include <string>
#include <vector>

#include "KxSnapExport.h"

// Runs a program and collects its output. The command is an argument
// vector and never passes through a shell; a true shell line is run as
// shellCommand(line). The output texts are replaced, not appended to; a null
// pointer drops that stream.
//
// Result: the exit status; 128 + the signal number when the program was
// killed; -1 when it could not be started (the reason is in the error text).
//
// a_flags and a_detached are kept for the callers' signatures; no flag is
// defined and the call always waits for the program.
class KXSNAP_API KxProcess {
public:
    static int system(const std::vector<std::string>& a_argv, std::string* a_output, std::string* a_error,
                      int a_flags = 0, bool a_detached = false);
    static int system(const std::vector<std::string>& a_argv, std::string& a_output, std::string& a_error,
                      int a_flags = 0, bool a_detached = false);

    // As another local user (root only). The password is not needed for
    // that switch; it is accepted for the callers' signature and never kept.
    static int system(const std::vector<std::string>& a_argv, std::string* a_output, std::string* a_error,
                      int a_flags, bool a_detached, const std::string& a_user, const std::string& a_password);
    static int system(const std::vector<std::string>& a_argv, std::string& a_output, std::string& a_error,
                      int a_flags, bool a_detached, const std::string& a_user, const std::string& a_password);
};
