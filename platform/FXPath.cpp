#include "platform/FXPath.h"

#include <climits>
#include <cstdlib>

#include "ComparePath.h"

namespace {

// The path with every link resolved; false when it does not exist.
bool resolved(const std::string& a_path, std::string& a_real)
{
    char buffer[PATH_MAX];
    if (!::realpath(a_path.c_str(), buffer))
        return false;
    a_real = buffer;
    return true;
}

} // namespace

bool FXPath::Resolve(const std::string& a_path, std::string& a_real) { return resolved(a_path, a_real); }

bool FXPath::IsSamePathAs(const std::string& a_first, const std::string& a_second)
{
    // Texts that are the same path by the rules are the same place too, and
    // need no look-up of the file system.
    if (ComparePath::Check(a_first.c_str(), a_second.c_str()) == ComparePath::kSame)
        return true;
    std::string first, second;
    return resolved(a_first, first) && resolved(a_second, second) && first == second;
}

bool FXPath::IsAncestorOf(const std::string& a_ancestor, const std::string& a_path, bool a_resolveLinks)
{
    std::string ancestor = a_ancestor, path = a_path;
    if (a_resolveLinks) {
        std::string real;
        if (resolved(a_ancestor, real))
            ancestor = real;
        if (resolved(a_path, real))
            path = real;
    }
    return ComparePath::Check(ancestor.c_str(), path.c_str()) == ComparePath::kBelow;
}
