#pragma once

#include <pthread.h>

#include <string>

// A host-wide lock of the same file as FXNamedMutex of the same name, for a
// lock taken at every call of a busy road (the status store's): its file
// stays open between takes instead of being walked to and opened each time.
// At each take the kept file is judged again from its own status and the
// lock path: one no longer linked there, one the lock file's opener would
// not accept as it stands now, or a new "dLockDirectory" setting, and the
// file is opened anew by that opener. The threads of the process take turns;
// other processes are kept out by the file's flock. A child made by fork
// opens its own file at its first take.
//
// Objects live until the process ends: make each once, with new.
class KeptHostLock {
public:
    explicit KeptHostLock(const std::string& a_name);
    ~KeptHostLock() = delete;
    KeptHostLock(const KeptHostLock&) = delete;
    KeptHostLock& operator=(const KeptHostLock&) = delete;

    // Waits for the lock, without a time limit. 0 when held, or an error
    // number with a_why ("Cannot take the host-wide lock [<path>]: ...")
    // when its file cannot be opened or locked.
    int lock(std::string& a_why);
    void unlock();

    // In a child made by fork, every object opens its own file at its next take.
    static void forgetAfterFork();

private:
    bool stillTheLock() const;
    void drop();

    const std::string m_name;
    pthread_mutex_t m_threads = PTHREAD_MUTEX_INITIALIZER;
    // What the holder of m_threads reads and changes.
    std::string m_folder;
    std::string m_path;
    int m_fd = -1;
    int m_folderFd = -1;  // the folder it was opened in
    KeptHostLock* m_next = nullptr;  // all objects, for a child after fork
};
