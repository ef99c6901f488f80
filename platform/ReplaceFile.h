#pragma once

#include <cstdio>
#include <string>

// What saving a file needs of the host: a temporary file beside the target,
// finishing it on disk, and moving it over the target. Tests derive from it
// to make one step fail.
class FileReplaceIO {
public:
    virtual ~FileReplaceIO() = default;
    // A new empty file in the folder of a_target, open for writing, with the
    // target's mode (within the umask) and owner when the target exists, or
    // 0600 and the process's own from the start with a_ownerOnly; null and
    // errno on failure. a_lock is a descriptor of the file that holds the
    // save's lock on it, taken before any other save could see the file:
    // the lock lasts until a_lock and the stream are both closed.
    virtual FILE* createTemp(const std::string& a_target, std::string& a_tempPath, bool a_ownerOnly,
                             int& a_lock);
    // Flushes, syncs and closes the stream (closed in every case); false and errno on failure.
    virtual bool finish(FILE* a_stream);
    virtual bool replace(const std::string& a_tempPath, const std::string& a_target);
};

// The process-wide one, unless a test installed another.
FileReplaceIO& fileReplaceIO();

class ScopedFileReplaceIO {
public:
    explicit ScopedFileReplaceIO(FileReplaceIO& a_io);
    ~ScopedFileReplaceIO();
    ScopedFileReplaceIO(const ScopedFileReplaceIO&) = delete;
    ScopedFileReplaceIO& operator=(const ScopedFileReplaceIO&) = delete;

private:
    FileReplaceIO* m_previous;
};

// Writes a new version of one file. Everything goes to a temporary file
// beside it, which takes the file's place only when every step succeeded,
// so a failed save leaves the old file as it was; temporary files left by a
// killed save go with the next save of the file, never one a running save
// still holds, so two savers of one file never fail each other (the last
// one wins). A link as target is followed only when it belongs to our own
// user; open fails with ELOOP on any other. With a_ownerOnly the new file is
// 0600 and the process's own (it holds secrets), otherwise never wider than
// the umask allows, with the old file's owner.
class KxReplaceFile {
public:
    explicit KxReplaceFile(std::string a_target, bool a_ownerOnly = false);
    ~KxReplaceFile();  // drops a temporary file that was not committed
    KxReplaceFile(const KxReplaceFile&) = delete;
    KxReplaceFile& operator=(const KxReplaceFile&) = delete;

    bool open();  // false and errno on failure
    FILE* stream() const { return m_stream; }
    bool commit();  // false and errno on failure

private:
    void discard();

    std::string m_target;
    std::string m_tempPath;
    FILE* m_stream = nullptr;
    bool m_ownerOnly = false;
    bool m_refused = false;
    int m_lockFd = -1;
};
