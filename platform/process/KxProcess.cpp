/*
 * Runs a program through the process-wide CommandRunner and hands its exit status and texts back
 * to the caller. The reference overloads forward to the pointer ones, which leave the flags, the
 * detached switch and the password unused.
 */
#include "KxProcess.h"

#include "platform/process/CommandRunner.h"

namespace {

// A null pointer drops that text; the status passes unchanged, such as 137 (128 + 9) after signal
// 9.
int deliver(CommandResult&& a_result, std::string* a_output, std::string* a_error)
{
    if (a_output)
        *a_output = std::move(a_result.out);
    if (a_error)
        *a_error = std::move(a_result.err);
    return a_result.status;
}

} // namespace

int KxProcess::system(const std::vector<std::string>& a_argv, std::string* a_output, std::string* a_error, int,
                      bool)
{
    return deliver(commandRunner().run(a_argv), a_output, a_error);
}

int KxProcess::system(const std::vector<std::string>& a_argv, std::string& a_output, std::string& a_error,
                      int a_flags, bool a_detached)
{
    return system(a_argv, &a_output, &a_error, a_flags, a_detached);
}

int KxProcess::system(const std::vector<std::string>& a_argv, std::string* a_output, std::string* a_error, int,
                      bool, const std::string& a_user, const std::string&)
{
    // No name means the current user, without asking for the switch that only root can make.
    if (a_user.empty())
        return deliver(commandRunner().run(a_argv), a_output, a_error);
    return deliver(commandRunner().runAs(a_argv, a_user), a_output, a_error);
}

int KxProcess::system(const std::vector<std::string>& a_argv, std::string& a_output, std::string& a_error,
                      int a_flags, bool a_detached, const std::string& a_user, const std::string& a_password)
{
    return system(a_argv, &a_output, &a_error, a_flags, a_detached, a_user, a_password);
}
