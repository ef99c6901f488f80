/*
 * Passes the steps of a file save on to the real ones unless the test asked for a failure. A write
 * limit works by wrapping the real temporary file in an fopencookie stream, whose callbacks count
 * the bytes and close the real file with the wrapper. Each field must be set before the step it
 * affects.
 */
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "platform/paths/ReplaceFile.h"

// Makes one step of a file save fail, installed for its lifetime: writes
// beyond a number of bytes, finishing the file, or moving it into place.
class FailingFileReplaceIO : public FileReplaceIO {
public:
    FailingFileReplaceIO() : m_use(*this) {}

    long writeBudget = -1;  // bytes accepted before writes fail; -1: no limit
    bool failFinish = false;
    bool failReplace = false;
    std::string lastTemp;

    FILE* createTemp(const ReplaceTarget& a_target, std::string& a_tempPath, bool a_ownerOnly,
                     int& a_lock) override
    {
        FILE* real = FileReplaceIO::createTemp(a_target, a_tempPath, a_ownerOnly, a_lock);
        lastTemp = a_tempPath;
        if (!real || writeBudget < 0)
            return real;
        // The stream owns the cookie, and the cookie the real file. The budget is copied, so a
        // later change to writeBudget does not reach an open stream.
        auto* cookie = new Cookie{real, writeBudget};
        cookie_io_functions_t io{nullptr, &Cookie::write, nullptr, &Cookie::close};
        FILE* wrapped = ::fopencookie(cookie, "w", io);
        std::setvbuf(wrapped, nullptr, _IONBF, 0);  // a failed write shows at once
        m_wrapped.insert(wrapped);
        return wrapped;
    }

    bool finish(FILE* a_stream) override
    {
        if (failFinish) {
            std::fclose(a_stream);
            // Set after fclose, which may change errno itself.
            errno = EIO;
            return false;
        }
        // A cookie stream has no file descriptor, so it is flushed and closed here, not in the
        // base class.
        if (m_wrapped.erase(a_stream)) {
            bool ok = std::fflush(a_stream) == 0;
            return std::fclose(a_stream) == 0 && ok;
        }
        return FileReplaceIO::finish(a_stream);
    }

    bool replace(const ReplaceTarget& a_target, const std::string& a_tempPath) override
    {
        if (failReplace) {
            errno = EXDEV;
            return false;
        }
        return FileReplaceIO::replace(a_target, a_tempPath);
    }

private:
    struct Cookie {
        FILE* real;
        long budget;

        static ssize_t write(void* a_cookie, const char* a_buf, size_t a_size)
        {
            auto* self = static_cast<Cookie*>(a_cookie);
            // A write is taken whole or not at all: of a budget of 10, a first 6 bytes leave 4,
            // and the next 6 are refused with the 4 still left.
            if (static_cast<long>(a_size) > self->budget) {
                errno = ENOSPC;
                return -1;
            }
            self->budget -= static_cast<long>(a_size);
            return static_cast<ssize_t>(std::fwrite(a_buf, 1, a_size, self->real));
        }
        static int close(void* a_cookie)
        {
            auto* self = static_cast<Cookie*>(a_cookie);
            int rc = std::fclose(self->real);
            delete self;
            return rc;
        }
    };

    std::set<FILE*> m_wrapped;
    ScopedFileReplaceIO m_use;
};
