/*
 * Walks the numbered folders under the host's proc root and collects the ids whose comm line
 * equals the wanted name; an unopenable root gives an empty list.
 */
#include "platform/process/ProcessTable.h"

#include <dirent.h>

#include <cctype>
#include <fstream>

#include "platform/HostRoots.h"

namespace {

bool allDigits(const char* a_name)
{
    // Without this, an empty name would pass the loop below.
    if (!*a_name)
        return false;
    for (; *a_name; ++a_name)
        if (!std::isdigit(static_cast<unsigned char>(*a_name)))
            return false;
    return true;
}

} // namespace

std::vector<int> processesNamed(const std::string& a_name)
{
    std::vector<int> found;
    const std::string proc = hostRoots().proc;
    DIR* folder = ::opendir(proc.c_str());
    if (!folder)
        return found;
    while (const dirent* entry = ::readdir(folder)) {
        if (!allDigits(entry->d_name))
            continue;
        // A process that ends meanwhile just has no name to read.
        std::ifstream comm(proc + "/" + entry->d_name + "/comm");
        std::string name;
        // The kernel cuts a program's comm to 15 bytes, so a longer a_name does not match it.
        if (std::getline(comm, name) && name == a_name)
            found.push_back(std::stoi(entry->d_name));
    }
    ::closedir(folder);
    return found;
}
