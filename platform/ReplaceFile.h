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
    // 0600 from the start with a_ownerOnly; null and errno on failure.
    virtual FILE* createTemp(const std::string& a_target, std::string& a_tempPath, bool a_ownerOnly);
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
// killed save go with the next save of the file. A link as target is
// followed only when it belongs to our own user; open fails with ELOOP on
// any other. With a_ownerOnly the new file is 0600 (it holds secrets),
// otherwise never wider than the umask allows.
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
