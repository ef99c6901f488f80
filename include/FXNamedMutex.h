#pragma once

#include <mutex>
#include <string>

#include "FXLockableResource.h"
#include "KxSnapExport.h"

// A host-wide mutex: holders of one name exclude each other, in one process
// or in several. It is an flock on a lock file, so the kernel frees it when
// its holder dies. Lock files live in the "dLockDirectory" setting of
// "Platform" (default "<home>/Locks"), a folder that only the product's user
// and group may write; files are 0660. A folder or file that others can
// write is refused.
//
// No lock operation lets its caller go on unlocked: TryLock answers false
// and Lock throws KxException when the lock file cannot be opened or locked.
//
// Levels are counted per object: the thread that holds it may lock again,
// and the host-wide lock is released with the last level.
class KXSNAP_API FXNamedMutex : public FXLockableResource {
public:
    explicit FXNamedMutex(const std::string& a_name);
    ~FXNamedMutex() override;
    FXNamedMutex(const FXNamedMutex&) = delete;
    FXNamedMutex& operator=(const FXNamedMutex&) = delete;

    bool TryLock() override;                       // waits at most 1 ms
    bool TryLock(CTimeInterval a_wait) override;
    void Lock() override;                          // no time limit
    void Unlock() override;

    int getLockCnt() const { return m_lockCount; }
    const std::string& getPath() const { return m_path; }
    // Why the last lock that failed failed ("Timed out", or the lock file or
    // folder that could not be opened or was refused); empty while none has.
    std::string getErrorText() const;

private:
    bool lockFor(long long a_milliseconds);
    bool lockFile(bool a_wait);
    bool openFile();  // again at each lock while the file could not be opened
    void setErrorText(std::string a_text);

    std::string m_folder;
    std::string m_path;
    int m_fd = -1;
    int m_lockCount = 0;
    std::recursive_mutex m_threads;
    // Apart from m_threads: a waiter that gives up never held that.
    mutable std::mutex m_errorMutex;
    std::string m_errorText;
};
