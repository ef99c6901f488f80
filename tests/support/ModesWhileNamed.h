#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ScopedUmask.h"
#include "platform/paths/ReplaceFile.h"

// Saves as another user could see them: at each step at which the new file
// has a name (as createTemp hands it over under its temporary name, as it
// is moved into place, and in place) its mode and owner are noted and
// atName runs with its path. With `named` the file system makes no unnamed
// file, so each file gets its name first (the other road). Installed for
// its lifetime.
class ModesWhileNamed : public FileReplaceIO {
public:
    explicit ModesWhileNamed(bool a_named = false) : named(a_named), m_use(*this) {}
    int createUnnamed(int a_folder, mode_t a_mode) override
    {
        if (!named)
            return FileReplaceIO::createUnnamed(a_folder, a_mode);
        errno = EOPNOTSUPP;
        return -1;
    }
    FILE* createTemp(const ReplaceTarget& a_target, std::string& a_tempPath, bool a_ownerOnly,
                     int& a_lock) override
    {
        FILE* file = FileReplaceIO::createTemp(a_target, a_tempPath, a_ownerOnly, a_lock);
        if (file)
            note(a_tempPath);
        return file;
    }
    bool replace(const ReplaceTarget& a_target, const std::string& a_tempPath) override
    {
        note(a_tempPath);
        const bool replaced = FileReplaceIO::replace(a_target, a_tempPath);
        if (replaced)
            note(a_target.path);
        return replaced;
    }

    // The modes noted, in octal, one after the other.
    std::string modesText() const
    {
        std::ostringstream text;
        for (mode_t mode : modes)
            text << (text.tellp() > 0 ? " " : "") << std::oct << mode;
        return text.str();
    }

    bool named;
    std::function<void(const std::string&)> atName;
    std::vector<mode_t> modes;  // 07777 where nothing stood at the name
    std::vector<uid_t> owners;

private:
    void note(const std::string& a_path)
    {
        struct stat st;
        const bool there = ::lstat(a_path.c_str(), &st) == 0;
        modes.push_back(there ? st.st_mode & 07777 : 07777);
        owners.push_back(there ? st.st_uid : static_cast<uid_t>(-1));
        if (atName)
            atName(a_path);
    }
    ScopedFileReplaceIO m_use;
};
