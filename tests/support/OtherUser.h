#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "ForkedChild.h"

// Plays another local user of the host, `nobody`, in child processes: what
// such a user could plant in a folder it may write. Needs root to switch
// users; skipReason() says why it cannot be played, empty when it can.
class OtherUser {
public:
    OtherUser()
    {
        if (::geteuid() != 0) {
            m_skipReason = "needs root to play another local user (nobody)";
            return;
        }
        struct passwd* entry = ::getpwnam("nobody");
        if (!entry || entry->pw_uid == 0) {
            m_skipReason = "the host has no user nobody";
            return;
        }
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
    }

    const std::string& skipReason() const { return m_skipReason; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    // Runs a_body in a child process as this user; true when it answered 0.
    bool run(const std::function<int()>& a_body) const
    {
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0 ||
                !diesWithParent(parent))
                ::_exit(100);
            ::_exit(a_body());
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Hands a folder the test made to this user, as a folder of its own.
    bool own(const std::string& a_folder) const
    {
        return ::chown(a_folder.c_str(), m_uid, m_gid) == 0 && ::chmod(a_folder.c_str(), 0755) == 0;
    }

    // Makes a_path as this user: a regular file holding a_text, or a FIFO,
    // with a_mode whatever the umask.
    bool plantFile(const std::string& a_path, mode_t a_mode, const std::string& a_text = "") const
    {
        return run([&] {
            int fd = ::open(a_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, a_mode);
            bool ok = fd >= 0 && ::fchmod(fd, a_mode) == 0 &&
                      ::write(fd, a_text.data(), a_text.size()) == static_cast<ssize_t>(a_text.size());
            if (fd >= 0)
                ::close(fd);
            return ok ? 0 : 1;
        });
    }
    bool plantFifo(const std::string& a_path, mode_t a_mode) const
    {
        return run([&] { return ::mkfifo(a_path.c_str(), a_mode) == 0 && ::chmod(a_path.c_str(), a_mode) == 0 ? 0 : 1; });
    }

private:
    std::string m_skipReason;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};
