#pragma once

#include <string>

#include "MemoryConfigStore.h"
#include "TempDir.h"

// Settings of a test's own whose product folders (home, locks, mounts,
// status) lie in a temporary folder, installed for the object's lifetime:
// what the code under test makes or opens there is the test's. Where a test
// installs a store of its own later, that store needs the same setting.
class OwnProductFolders {
public:
    OwnProductFolders() { store.set("Platform", "dInstallDirectory", dir.path()); }
    const std::string& path() const { return dir.path(); }

    TempDir dir;
    MemoryConfigStore store;
};
