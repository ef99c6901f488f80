#pragma once

#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ASMTypes.h"
#include "InitASM.h"

// The state of the test ASM library (tests/database/plugins): an in-memory
// ASM instance with scripted answers and a log of the calls. Tests reach it
// through the module's testAsmState entry point.
struct TestAsmState {
    std::mutex mutex;
    std::map<std::string, std::list<ASMDisk>> groups;  // disk groups by name, with their disks
    std::set<std::string> mounted;                     // names of mounted disk groups
    bool createFails = false;                          // CreateAsmSnapObj answers null
    // Names whose rename, mount or unmount fails; a failing call changes
    // nothing of its list.
    std::set<std::string> renameFails, mountFails, unmountFails;
    int scanAnswer = 0;                                // what scanASMDisks answers
    std::vector<std::string> calls;                    // "<entry point> <argument>"; rename,
                                                       // mount and unmount: "<entry point> <type> <name>"
    int liveHandles = 0;
    int destroyed = 0;
    InitASM lastParams;                                // what the last CreateAsmSnapObj got

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        groups.clear();
        mounted.clear();
        createFails = false;
        renameFails.clear();
        mountFails.clear();
        unmountFails.clear();
        scanAnswer = 0;
        calls.clear();
        liveHandles = 0;
        destroyed = 0;
        lastParams = InitASM();
    }
    std::vector<std::string> takeCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

typedef TestAsmState* (*testAsmState_t)();
