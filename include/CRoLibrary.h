#pragma once

#include <string>

#include "CRoError.h"
#include "KxSnapExport.h"

// A shared library loaded at run time. A loaded library stays loaded until
// the process ends, also after this object is gone: callers keep entry
// points beyond the life of the loader. The constructor's and Load's flags
// are kept for the callers' signatures; they change nothing here.
class KXSNAP_API CRoLibrary {
public:
    explicit CRoLibrary(bool a_flag = true);
    ~CRoLibrary();
    CRoLibrary(const CRoLibrary&) = delete;
    CRoLibrary& operator=(const CRoLibrary&) = delete;

    // A path (any name with a "/") is opened as it is; a bare file name is
    // looked for in the product's 64-bit base folder ("<base home>64"), then
    // in its base home folder, never through the dynamic loader's search
    // path. Only a file that isTrustedCodePath accepts is opened (an
    // absolute path in folders no other user can write). All symbols are
    // bound at once, so a library that lacks one fails here rather than at
    // its first call.
    CRoError Load(const char* a_name, bool a_flag = false);
    // The same, for libraries of other makers.
    CRoError LoadThirdParty(const char* a_name, bool a_flag = false);

    // The entry point a_name; a_address is null when it is not found.
    CRoError GetAddress(const char* a_name, void*& a_address);

    bool IsLoaded() const { return m_handle != nullptr; }
    const std::string& GetPath() const { return m_path; }

    // The platform's file name of a library: "lib" + name + ".so".
    static std::string GetLibraryNameForName(const char* a_name);

private:
    void* m_handle = nullptr;
    std::string m_path;
};
