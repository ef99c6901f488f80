#include "platform/LocalAccount.h"

#include <pwd.h>

#include <vector>

bool IsLocalAccount(const std::string& a_name)
{
    if (a_name.empty() || a_name[0] == '-' || a_name.find('\0') != std::string::npos)
        return false;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    return ::getpwnam_r(a_name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}
