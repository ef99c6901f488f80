#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "platform/paths/PathWalk.h"

// Where a save goes: the folder the path walk reached, held open, and the
// file's name in it.
struct ReplaceTarget {
    int folder = -1;   // O_PATH descriptor of the folder
    std::string name;  // the file's name there
    std::string path;  // the file's resolved path
    mode_t mode = 0;   // the new file's mode its caller asked for, 0 for none
};

// What saving a file needs of the host: a temporary file beside the target,
// finishing it on disk, and moving it over the target. Tests derive from it
// to make one step fail.
class FileReplaceIO {
public:
    virtual ~FileReplaceIO() = default;
    // A new empty file in the folder of a_target, made there without
    // following a link and open for writing, with the target's mode (within
    // the umask) and owner when the target exists; 0600 and the process's
    // own from the start with a_ownerOnly, and the mode a_target asks for
    // (within the umask) and the process's own from the start where it asks
    // for one. a_tempPath gets its path. Null and errno on failure. a_lock
    // is a descriptor of the file that holds the save's lock on it, taken
    // before any other save could see the file: the lock lasts until a_lock
    // and the stream are both closed.
    virtual FILE* createTemp(const ReplaceTarget& a_target, std::string& a_tempPath, bool a_ownerOnly,
                             int& a_lock);
    // A new file with no name yet in the folder a_folder, open for reading
    // and writing, made with a_mode (within the umask); -1 and errno where
    // the file system cannot make one: createTemp then names the file first.
    virtual int createUnnamed(int a_folder, mode_t a_mode);
    // Flushes, syncs and closes the stream (closed in every case); false and errno on failure.
    virtual bool finish(FILE* a_stream);
    // Renames the temporary file a_tempPath over the target, in its folder.
    virtual bool replace(const ReplaceTarget& a_target, const std::string& a_tempPath);
};

// The process-wide one, unless a test installed another.
FileReplaceIO& fileReplaceIO();

// a_count letters and digits drawn from the kernel's random source, for a
// new name no one else can tell beforehand; false when no random bytes came.
bool randomNamePart(size_t a_count, std::string& a_out);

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
// one wins). The target is reached by the path walk (PathWalk.h) and every
// file is made and renamed in the folder it reached. A link as target is
// followed only when it belongs to our own user; open fails with ELOOP on
// any other. With a_ownerOnly the new file is 0600 and the process's own
// (it holds secrets). With a_mode (not 0) it is made with a_mode (within
// the umask) and is the process's own, from before it has any name and
// whatever the old file's mode and owner: a file others must not write
// (a descriptor opened while it was wider would outlive any later chmod).
// Otherwise it is never wider than the umask allows, with the old file's
// owner. With a_stateFile the target is a state file (StateFile.h): open
// fails with EPERM, saying why in why(), unless its folder may hold state
// files and an existing target is a regular file of root or ours.
class KxReplaceFile {
public:
    explicit KxReplaceFile(std::string a_target, bool a_ownerOnly = false, bool a_stateFile = false,
                           mode_t a_mode = 0);
    // The same for the file a_name in the folder a_folder holds (any
    // descriptor, copied; a_folderPath names it in texts), for a caller that
    // has walked and judged the folder: nothing is walked, and a link at
    // that name is never followed (replaced, or refused for a state file).
    KxReplaceFile(int a_folder, const std::string& a_folderPath, std::string a_name, bool a_ownerOnly = false,
                  bool a_stateFile = false, mode_t a_mode = 0);
    ~KxReplaceFile();  // drops a temporary file that was not committed
    KxReplaceFile(const KxReplaceFile&) = delete;
    KxReplaceFile& operator=(const KxReplaceFile&) = delete;

    bool open();  // false and errno on failure
    FILE* stream() const { return m_stream; }
    bool commit();  // false and errno on failure
    const std::string& why() const { return m_why; }  // of a refused open

private:
    int place();
    int judge(int a_folder, const std::string& a_path, const struct stat* a_object);
    void discard();

    std::string m_target;
    bool m_folderGiven = false;  // m_target is then the file's name in m_given
    WalkFd m_given;
    std::string m_givenPath;
    WalkFd m_folder;
    ReplaceTarget m_place;
    std::string m_tempPath;
    std::string m_why;
    FILE* m_stream = nullptr;
    bool m_ownerOnly = false;
    bool m_stateFile = false;
    mode_t m_mode = 0;
    int m_lockFd = -1;
};
