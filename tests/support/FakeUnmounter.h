/*
 * Takes the place of the real unmount, so that a test can check which objects a walk would have
 * unmounted while the mounts stay as they are.
 */
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/mounts/Unmount.h"

// Records what would be unmounted, installed for its lifetime: the path the
// walk reached and the object's identity; answers `result`.
class FakeUnmounter : public Unmounter {
public:
    FakeUnmounter() : m_use(*this) {}

    struct Unmount {
        std::string path;
        dev_t device;
        ino_t inode;
    };

    int unmount(WalkedPath& a_walked) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Device and inode together identify the object itself, which the path alone cannot once
        // something else is mounted there.
        m_unmounts.push_back({a_walked.path, a_walked.status.st_dev, a_walked.status.st_ino});
        return result;
    }
    std::vector<std::string> paths()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> paths;
        for (const Unmount& unmount : m_unmounts)
            paths.push_back(unmount.path);
        return paths;
    }
    std::vector<Unmount> unmounts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unmounts;
    }

    // Returned for each call; the unmount is recorded whatever the value.
    int result = 0;

private:
    std::mutex m_mutex;
    std::vector<Unmount> m_unmounts;
    ScopedUnmounter m_use;
};
