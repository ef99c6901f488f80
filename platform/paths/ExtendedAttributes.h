#pragma once

#include <string>

// What the library needs of extended attributes: those of an object held
// open, and whether this process may see the "trusted." ones (only a
// process with CAP_SYS_ADMIN may set, read or remove them; for others the
// kernel reads every one as missing).
class ExtendedAttributes {
public:
    virtual ~ExtendedAttributes() = default;
    // The value of a_name on the object a_fd holds (not an O_PATH
    // descriptor, on which attribute calls fail). 0, or an error number:
    // ENODATA when it has none, ENOTSUP where its file system keeps none.
    virtual int get(int a_fd, const std::string& a_name, std::string& a_value) = 0;
    // Sets a_name to a_value on the object a_fd holds. 0 or an error number.
    virtual int set(int a_fd, const std::string& a_name, const std::string& a_value) = 0;
    // Whether this process has CAP_SYS_ADMIN in its effective set, in the
    // host's user namespace (the one the kernel asks for).
    virtual bool seesTrusted() = 0;
};

// The process-wide one: the kernel's, unless a test installed another.
ExtendedAttributes& extendedAttributes();

class ScopedExtendedAttributes {
public:
    explicit ScopedExtendedAttributes(ExtendedAttributes& a_attributes);
    ~ScopedExtendedAttributes();
    ScopedExtendedAttributes(const ScopedExtendedAttributes&) = delete;
    ScopedExtendedAttributes& operator=(const ScopedExtendedAttributes&) = delete;

private:
    ExtendedAttributes* m_previous;
};
