#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/paths/ExtendedAttributes.h"

// Extended attributes kept in memory by the object's device and inode,
// installed for its lifetime: a process with or without CAP_SYS_ADMIN
// (`seesTrusted`) on file systems that keep them or not (`kept`; one that
// keeps none may answer a read as if it did, `readsNone`). As the
// kernel does, "trusted." ones read as missing and cannot be set without
// the capability, and a descriptor opened with O_PATH takes no attribute
// call (EBADF).
class FakeExtendedAttributes : public ExtendedAttributes {
public:
    explicit FakeExtendedAttributes(bool a_seesTrusted = false, bool a_kept = true)
        : seesTrusted_(a_seesTrusted), kept(a_kept), m_use(*this)
    {
    }

    int get(int a_fd, const std::string& a_name, std::string& a_value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Key key;
        if (!keyOf(a_fd, key))
            return EBADF;
        if (!kept)
            return readsNone ? ENODATA : ENOTSUP;
        const auto found = m_values.find(std::tuple_cat(key, std::make_tuple(a_name)));
        if (found == m_values.end() || (trusted(a_name) && !seesTrusted_))
            return ENODATA;
        a_value = found->second;
        return 0;
    }

    int set(int a_fd, const std::string& a_name, const std::string& a_value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Key key;
        if (!keyOf(a_fd, key))
            return EBADF;
        if (trusted(a_name) && !seesTrusted_)
            return EPERM;
        if (!kept)
            return ENOTSUP;
        m_values[std::tuple_cat(key, std::make_tuple(a_name))] = a_value;
        return 0;
    }

    bool seesTrusted() override { return seesTrusted_; }

    // How many attributes are set.
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values.size();
    }

    bool seesTrusted_;  // CAP_SYS_ADMIN
    bool kept;          // the file system keeps attributes
    bool readsNone = false;  // where it keeps none: a read answers "no such attribute" (ENODATA), not ENOTSUP

private:
    using Key = std::tuple<ino_t>;

    static bool trusted(const std::string& a_name) { return a_name.rfind("trusted.", 0) == 0; }

    // Attributes move with the object: its inode names it, whatever its
    // device number (the temporary folder is one file system).
    static bool keyOf(int a_fd, Key& a_key)
    {
        struct stat status;
        const int flags = ::fcntl(a_fd, F_GETFL);
        if (flags < 0 || (flags & O_PATH) || ::fstat(a_fd, &status) != 0)
            return false;
        a_key = Key(status.st_ino);
        return true;
    }

    std::mutex m_mutex;
    std::map<std::tuple<ino_t, std::string>, std::string> m_values;
    ScopedExtendedAttributes m_use;
};
