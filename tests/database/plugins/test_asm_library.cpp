// A stand-in of the Oracle ASM library for the tests: an in-memory ASM
// instance that answers from TestAsmState.

#include "ASMSnapAPI.h"
#include "TestAsmLibrary.h"

// Answers each ASM call from one shared TestAsmState, which a test reaches through testAsmState to
// set answers and read back what was called. The entry points take that state's mutex, append a
// line to its calls and then answer from its fields. Mounting and unmounting also change the
// mounted set, which isASMDiskGroupMounted reads later. The handle's serial is not read here, so
// the handles share one instance.
struct ASMSnapUtil {
    int serial;
};

namespace {

TestAsmState& state()
{
    static TestAsmState* s = new TestAsmState;  // lives until the process ends
    return *s;
}

// The caller must already hold the state's mutex: it is not recursive, so locking here again would
// deadlock.
void note(const std::string& a_call)
{
    state().calls.push_back(a_call);
}

int reserved(const char* a_name)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    note(a_name);
    return 0;
}

// The type of a list: that of its first group (all groups of a list share it).
std::string typeOf(const std::list<ASMDiskGroup>& a_groups)
{
    return a_groups.empty() ? "-" : std::to_string(a_groups.front().m_dataType);
}

// True as soon as one group's name is in a_names; a_source picks m_dgName, otherwise m_snapDGName.
// An empty list matches nothing.
bool anyIn(const std::set<std::string>& a_names, const std::list<ASMDiskGroup>& a_groups, bool a_source)
{
    for (const ASMDiskGroup& group : a_groups)
        if (a_names.count(a_source ? group.m_dgName : group.m_snapDGName))
            return true;
    return false;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) TestAsmState* testAsmState() { return &state(); }

__attribute__((visibility("default"))) ASMSnapUtil* CreateAsmSnapObj(InitASM& a_params, EvEvent&, int)
{
    TestAsmState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note("CreateAsmSnapObj " + a_params.m_instanceName);
    // Kept before createFails is checked, so a test can inspect the parameters of a refused
    // creation too.
    s.lastParams = a_params;
    if (s.createFails)
        return nullptr;
    ++s.liveHandles;
    // The serial is the live count after the increment, so it can repeat: create two, destroy one,
    // and the next handle is 2 again.
    return new ASMSnapUtil{s.liveHandles};
}

__attribute__((visibility("default"))) int DestroyAsmSnapObj(ASMSnapUtil* a_handle)
{
    TestAsmState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note("DestroyAsmSnapObj");
    delete a_handle;
    --s.liveHandles;
    ++s.destroyed;
    return 0;
}

__attribute__((visibility("default"))) int getASMDiskGroupDetails(std::list<ASMDiskGroup>& a_groups, ASMSnapUtil*)
{
    TestAsmState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int result = 0;
    // An unknown group turns the result to 1 but does not end the loop: the later groups are still
    // noted and filled, and the unknown one keeps the disks it came with.
    for (ASMDiskGroup& group : a_groups) {
        note("getASMDiskGroupDetails " + group.m_dgName);
        auto known = s.groups.find(group.m_dgName);
        if (known == s.groups.end())
            result = 1;
        else
            group.m_disks = known->second;
    }
    return result;
}

__attribute__((visibility("default"))) int isASMDiskGroupMounted(ASMSnapUtil*, const std::string& a_dgName)
{
    TestAsmState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note("isASMDiskGroupMounted " + a_dgName);
    return s.mounted.count(a_dgName) ? 1 : 0;
}

__attribute__((visibility("default"))) int scanASMDisks(ASMSnapUtil*)
{
    TestAsmState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    note("scanASMDisks");
    return s.scanAnswer;
}

__attribute__((visibility("default"))) int mountASMDiskGroup(std::list<ASMDiskGroup>& a_groups, int, ASMSnapUtil*)
{
    TestAsmState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // One line per group, noted before failure is decided, so a refused mount shows up in calls as
    // well.
    for (const ASMDiskGroup& group : a_groups)
        note("mountASMDiskGroup " + typeOf(a_groups) + " " + group.m_snapDGName);
    // All or nothing: with S1 and S2 asked for and S2 in mountFails, the answer is 1 and neither
    // enters the mounted set.
    if (anyIn(s.mountFails, a_groups, false))
        return 1;
    for (const ASMDiskGroup& group : a_groups)
        s.mounted.insert(group.m_snapDGName);
    return 0;
}

// Renaming back (a_back) is noted and matched under m_dgName, otherwise under m_snapDGName. The
// mounted set stays as it was.
__attribute__((visibility("default"))) int renameASMDiskGroup(long long&, std::list<ASMDiskGroup>& a_groups, int& a_type,
                                                              int, bool&, bool& a_back, ASMSnapUtil*)
{
    TestAsmState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const ASMDiskGroup& group : a_groups)
        note("renameASMDiskGroup " + std::to_string(a_type) + " " + (a_back ? group.m_dgName : group.m_snapDGName));
    return anyIn(s.renameFails, a_groups, a_back) ? 1 : 0;
}

__attribute__((visibility("default"))) int unmountASMDiskGroup(long long&, std::list<ASMDiskGroup>& a_groups,
                                                               int& a_type, int, bool&, bool& a_source, std::string&,
                                                               ASMSnapUtil*)
{
    TestAsmState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const ASMDiskGroup& group : a_groups)
        note("unmountASMDiskGroup " + std::to_string(a_type) + " " + (a_source ? group.m_dgName : group.m_snapDGName));
    if (anyIn(s.unmountFails, a_groups, a_source))
        return 1;
    // Reached only when no group is set to fail. Erasing a name that was not mounted changes
    // nothing, so unmounting twice still answers 0.
    for (const ASMDiskGroup& group : a_groups)
        s.mounted.erase(a_source ? group.m_dgName : group.m_snapDGName);
    return 0;
}

// Defines an entry point that notes its own name, through #name, and answers 0.
#define KX_TEST_ASM_RESERVED(name) \
    __attribute__((visibility("default"))) int name(ASMSnapUtil*) { return reserved(#name); }

// A build with KXSNAP_TEST_ASM_LACKING leaves out resizeDiskGroup alone, giving a library in which
// that one symbol cannot be found.
KX_TEST_ASM_RESERVED(getASMDiskGroupFromOSRawDevicePath)
KX_TEST_ASM_RESERVED(setCloneFlag)
KX_TEST_ASM_RESERVED(readASMDiskHeader)
KX_TEST_ASM_RESERVED(createProvASMDeviceAlias)
KX_TEST_ASM_RESERVED(createDiskGroup)
KX_TEST_ASM_RESERVED(addProvDiskPathToASMDiskString)
KX_TEST_ASM_RESERVED(mountProvASMDiskGroup)
KX_TEST_ASM_RESERVED(unmountProvASMDiskGroup)
KX_TEST_ASM_RESERVED(addNewDiskToDiskGroup)
#ifndef KXSNAP_TEST_ASM_LACKING
KX_TEST_ASM_RESERVED(resizeDiskGroup)
#endif

}  // extern "C"
