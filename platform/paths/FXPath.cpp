#include "platform/paths/FXPath.h"

#include <climits>
#include <cstdlib>
#include <vector>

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

// "." and ".." applied to an absolute path as its text says, repeated and
// trailing "/" taken out.
std::string lexicallyNormal(const std::string& a_path)
{
    std::vector<std::string> kept;
    size_t start = 0;
    while (start <= a_path.size()) {
        size_t end = a_path.find('/', start);
        if (end == std::string::npos)
            end = a_path.size();
        std::string part = a_path.substr(start, end - start);
        if (part == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (!part.empty() && part != ".") {
            kept.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : kept)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

} // namespace

std::string FXPath::ResolveExisting(const std::string& a_path)
{
    if (a_path.empty() || a_path[0] != '/')
        return a_path;
    std::string head = a_path, rest;
    for (;;) {
        std::string real;
        if (resolved(head, real))
            return lexicallyNormal(real + rest);
        const size_t slash = head.find_last_of('/');
        if (slash == 0 || slash == std::string::npos)
            return lexicallyNormal(a_path);  // nothing below "/" exists
        rest = head.substr(slash) + rest;
        head.erase(slash);
    }
}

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
