#pragma once

#include <string>

// Path questions of the platform's path library.
class FXPath {
public:
    // True when both texts name the same place: the same path once symbolic
    // links are resolved, where both exist; otherwise by the text rules of
    // ComparePath (repeated and trailing "/" and "." parts do not count).
    static bool IsSamePathAs(const std::string& a_first, const std::string& a_second);
    // True when a_path lies below a_ancestor by the text rules of
    // ComparePath; a path is not its own ancestor. a_resolveLinks true
    // compares the two with their symbolic links resolved, where both exist.
    static bool IsAncestorOf(const std::string& a_ancestor, const std::string& a_path, bool a_resolveLinks);
    // The absolute path with every link, "." and ".." resolved into a_real;
    // false (a_real untouched) when the path does not exist.
    static bool Resolve(const std::string& a_path, std::string& a_real);
    // An absolute path with the links of its deepest existing part resolved
    // and the rest put after it, "." and ".." applied as the text says; a
    // relative path comes back as it is.
    static std::string ResolveExisting(const std::string& a_path);
};
