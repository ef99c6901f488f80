#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Standard error sent to a pipe, a socket or a regular file for the life of
// the object; a full pipe is one whose reader stopped reading.
class StandardErrorTo {
public:
    enum Kind { kPipe, kFullPipe, kSocket, kRegularFile };
    StandardErrorTo(Kind a_kind, const std::string& a_file)
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        int ends[2] = {-1, -1};
        if (a_kind == kPipe || a_kind == kFullPipe)
            (void)::pipe2(ends, O_CLOEXEC);
        else if (a_kind == kSocket)
            (void)::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        else {
            ends[1] = ::open(a_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            ends[0] = ::open(a_file.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (a_kind == kFullPipe) {
            // Filled without waiting, then blocking again, as it was made.
            (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
            const std::string page(4096, 'x');
            while (::write(ends[1], page.data(), page.size()) > 0) {
            }
            while (::write(ends[1], "x", 1) > 0) {
            }
            (void)::fcntl(ends[1], F_SETFL, 0);
        }
        m_read = ends[0];
        ::dup2(ends[1], 2);
        ::close(ends[1]);
    }
    ~StandardErrorTo()
    {
        restore();
        ::close(m_read);
    }
    // All that was written; standard error goes back to where it was.
    std::string text()
    {
        restore();
        std::string all;
        char buffer[4096];
        for (ssize_t got; (got = ::read(m_read, buffer, sizeof(buffer))) > 0;)
            all.append(buffer, static_cast<size_t>(got));
        return all;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    int m_saved = -1;
    int m_read = -1;
};

// How often a_part occurs in a_text.
inline size_t count(const std::string& a_text, const std::string& a_part)
{
    size_t found = 0;
    for (size_t at = a_text.find(a_part); at != std::string::npos; at = a_text.find(a_part, at + 1))
        ++found;
    return found;
}
