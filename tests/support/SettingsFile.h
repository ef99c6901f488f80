#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Writes a settings file holding a_text at a_path, 0644 whatever the umask:
// the library reads its settings only from a file no one else may write,
// which a file made under a umask of 002 is not. True when all of it is there.
inline bool writeSettingsFile(const std::string& a_path, const std::string& a_text)
{
    const int fd = ::open(a_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < a_text.size();) {
        const ssize_t wrote = ::write(fd, a_text.data() + done, a_text.size() - done);
        ok = wrote > 0;
        done += ok ? static_cast<size_t>(wrote) : 0;
    }
    return ::close(fd) == 0 && ok;
}
