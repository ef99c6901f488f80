/*
 * Loads the ASM library and supplies the parameters for connecting to an ASM instance.
 * init_asmsnapapi resolves a fixed table of entry points into static pointers, and a caller must
 * get 1 from it before using them. InitializeASMSpecificParameters works under a named mutex: it
 * answers from an in-process cache, or waits for a marker file to go and reads the client's first
 * ASM instance, then builds the connect string from the decrypted password. Loader and parameters
 * each keep their state behind a mutex of their own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "ClientProperties.h"
#include "CRoLibrary.h"
#include "CTimeInterval.h"
#include "EvDebug.h"
#include "FXErrorUtil.h"
#include "FXNamedMutex.h"
#include "FXString.h"
#include "KXPassword.h"
#include "KXPlatformInfo.h"
#include "KXSOASM.h"
#include "KxException.h"
#include "database/KXSOASMSeams.h"
#include "platform/Clock.h"

// Null until init_asmsnapapi fills them through entryPoints(). They are plain pointers without a
// lock, so a thread may read them only after that call gave it 1; the acquire there makes the
// stored addresses visible.
renameASMDiskGroup_t KXSOASM::renameASMDiskGroup = nullptr;
mountASMDiskGroup_t KXSOASM::mountASMDiskGroup = nullptr;
unmountASMDiskGroup_t KXSOASM::unmountASMDiskGroup = nullptr;
CreateAsmSnapObj_t KXSOASM::CreateAsmSnapObj = nullptr;
getASMDiskGroupDetails_t KXSOASM::getASMDiskGroupDetails = nullptr;
ASMReservedEntry_t KXSOASM::getASMDiskGroupFromOSRawDevicePath = nullptr;
DestroyAsmSnapObj_t KXSOASM::DestroyAsmSnapObj = nullptr;
ASMReservedEntry_t KXSOASM::setCloneFlag = nullptr;
isASMDiskGroupMounted_t KXSOASM::isASMDiskGroupMounted = nullptr;
scanASMDisks_t KXSOASM::scanASMDisks = nullptr;
ASMReservedEntry_t KXSOASM::readASMDiskHeader = nullptr;
ASMReservedEntry_t KXSOASM::createProvASMDeviceAlias = nullptr;
ASMReservedEntry_t KXSOASM::createDiskGroup = nullptr;
ASMReservedEntry_t KXSOASM::addProvDiskPathToASMDiskString = nullptr;
ASMReservedEntry_t KXSOASM::mountProvASMDiskGroup = nullptr;
ASMReservedEntry_t KXSOASM::unmountProvASMDiskGroup = nullptr;
ASMReservedEntry_t KXSOASM::addNewDiskToDiskGroup = nullptr;
ASMReservedEntry_t KXSOASM::resizeDiskGroup = nullptr;

namespace {

constexpr const char* kLibrary = "libTolvane.so";
constexpr const char* kSource = "KXSOASM";
constexpr const char* kInitFunction = "static int KXSOASM::init_asmsnapapi()";
constexpr const char* kParamsFunction =
    "static CRoError KXSOASM::InitializeASMSpecificParameters(uint32_t, uint32_t, InitASM&, KXJobID)";
constexpr const char* kLockName = "OSUTILASM_OPERATION";
constexpr const char* kMarkerPath = "/tmp/snapdb.touch";
constexpr int kOracleAppType = 22;
// The longest sleep between two looks at the marker.
constexpr long long kMarkerPollMilliseconds = 3000;
constexpr size_t kCipherPlainBytes = 256;

// --- the library ----------------------------------------------------------

struct EntryPoint {
    const char* name;
    void** slot;
};

// Lets pointers of different function types share one table. Writing an address through void**
// relies on function and data pointers having the same size and form, as POSIX requires for dlsym.
template <class F>
void** slotOf(F& a_pointer)
{
    return reinterpret_cast<void**>(&a_pointer);
}

// In the order they are resolved.
const std::array<EntryPoint, 18>& entryPoints()
{
    // The order matters: the two logging constants below are indexes into this list, so an entry
    // inserted before index 10 shifts what is logged. A new entry also needs a larger array size.
    static const std::array<EntryPoint, 18> entries = {{
        {"renameASMDiskGroup", slotOf(KXSOASM::renameASMDiskGroup)},
        {"mountASMDiskGroup", slotOf(KXSOASM::mountASMDiskGroup)},
        {"unmountASMDiskGroup", slotOf(KXSOASM::unmountASMDiskGroup)},
        {"CreateAsmSnapObj", slotOf(KXSOASM::CreateAsmSnapObj)},
        {"getASMDiskGroupDetails", slotOf(KXSOASM::getASMDiskGroupDetails)},
        {"getASMDiskGroupFromOSRawDevicePath", slotOf(KXSOASM::getASMDiskGroupFromOSRawDevicePath)},
        {"DestroyAsmSnapObj", slotOf(KXSOASM::DestroyAsmSnapObj)},
        {"setCloneFlag", slotOf(KXSOASM::setCloneFlag)},
        {"isASMDiskGroupMounted", slotOf(KXSOASM::isASMDiskGroupMounted)},
        {"scanASMDisks", slotOf(KXSOASM::scanASMDisks)},
        {"readASMDiskHeader", slotOf(KXSOASM::readASMDiskHeader)},
        {"createProvASMDeviceAlias", slotOf(KXSOASM::createProvASMDeviceAlias)},
        {"createDiskGroup", slotOf(KXSOASM::createDiskGroup)},
        {"addProvDiskPathToASMDiskString", slotOf(KXSOASM::addProvDiskPathToASMDiskString)},
        {"mountProvASMDiskGroup", slotOf(KXSOASM::mountProvASMDiskGroup)},
        {"unmountProvASMDiskGroup", slotOf(KXSOASM::unmountProvASMDiskGroup)},
        {"addNewDiskToDiskGroup", slotOf(KXSOASM::addNewDiskToDiskGroup)},
        {"resizeDiskGroup", slotOf(KXSOASM::resizeDiskGroup)},
    }};
    return entries;
}

// Indexes 0 to 6 have their address logged, 7 to 9 leave no log line, and 10 to 17 are named when
// missing. The constants affect logging only: a missing entry at any index fails the load.
constexpr size_t kLoggedAddresses = 7;       // the first seven
constexpr size_t kFirstOptionalLogged = 10;  // from readASMDiskHeader on, a missing one is named

// The loader's state; the entry points are published before `resolved`.
struct LoaderState {
    // Guards loadFailed and the resolving itself. The atomic flag lets calls after the first
    // success skip this lock.
    std::mutex mutex;
    std::atomic<bool> resolved{false};
    bool loadFailed = false;  // an entry point was missing: never cleared
};

LoaderState& loader()
{
    static LoaderState* state = new LoaderState;  // lives until the process ends
    return *state;
}

// --- the parameters -------------------------------------------------------

// What is kept of one client's instance: the password in its stored form.
struct CachedInstance {
    std::string oracleHome;
    std::string instanceName;
    std::string oracleUser;
    std::string connectUser;
    // Decrypted into a copy for each request, so the cache itself does not hold the clear text.
    std::string storedPassword;
    std::string machine;  // with its leading "@", or empty
};

struct ParameterState {
    std::mutex mutex;  // the named mutex orders processes; this one the threads' view of the cache
    std::map<std::pair<uint32_t, uint32_t>, CachedInstance> cache;  // by client id and Tessel id
    // Optional, so that a wait of 0 can be told from no replacement. For the marker path an empty
    // string means the default.
    std::optional<long long> waitSeam;
    std::string markerSeam;
};

ParameterState& parameters()
{
    static ParameterState* state = new ParameterState;  // lives until the process ends
    return *state;
}

unsigned long long lockWait()
{
    {
        // The lock ends with this block, so the platform lookup below runs without it. A replaced
        // wait of -1 becomes the largest unsigned value here, and the caller caps it.
        ParameterState& state = parameters();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.waitSeam)
            return static_cast<unsigned long long>(*state.waitSeam);
    }
    return GetOSUtilASMTimeOut();
}

std::string markerPath()
{
    ParameterState& state = parameters();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.markerSeam.empty() ? std::string(kMarkerPath) : state.markerSeam;
}

[[noreturn]] void fail(int a_line, const std::string& a_message)
{
    throw KxException(kParamsFunction, a_message, kSource, a_line, -1);
}

// Only a marker of root or of the product's own user holds the read back;
// a link or another user's file at the name is logged and ignored.
enum class Marker { Absent, Present, Foreign };

Marker lookAtMarker(const std::string& a_path)
{
    // lstat does not follow a link, so a link is judged as itself and ends up as Foreign wherever
    // it leads. Any failure of the call counts as Absent.
    struct stat st;
    if (::lstat(a_path.c_str(), &st) != 0)
        return Marker::Absent;
    if (S_ISLNK(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()))
        return Marker::Foreign;
    return Marker::Present;
}

// Waits while the marker is there, at most until a_deadline. False on expiry.
bool waitForMarker(const std::string& a_path, std::chrono::steady_clock::time_point a_deadline, int64_t a_jobId)
{
    Clock& clock = platformClock();
    for (;;) {
        // The marker is looked at before the clock, so one that disappeared during the last sleep
        // still gives true, even after the deadline.
        switch (lookAtMarker(a_path)) {
        case Marker::Absent:
            return true;
        case Marker::Foreign:
            KxLogWrite(1, kParamsFunction, __LINE__, a_jobId,
                       "Ignoring marker [%s]: a link or not owned by root or this product's user", a_path.c_str());
            return true;
        case Marker::Present:
            break;
        }
        const auto now = clock.now();
        if (now >= a_deadline)
            return false;
        // With 1200 ms left the sleep is 1200 ms, not 3000, so the wait does not overrun the
        // deadline by a full poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(a_deadline - now);
        clock.sleep(std::min(left, std::chrono::milliseconds(kMarkerPollMilliseconds)));
    }
}

// Reads one text property; a failure logs at level 2 and throws a_failure.
template <class Getter>
std::string readProperty(Getter a_get, const char* a_failure, int64_t a_jobId, int a_line)
{
    // A getter reports success with 0. The line number comes from the caller, so the log and the
    // exception point at the property being read and not at this helper.
    std::string value = KX_DEFAULT_STR_PROP_VALUE;
    if (a_get(value) != 0) {
        KxLogWrite(2, kParamsFunction, a_line, a_jobId, "%s", a_failure);
        fail(a_line, a_failure);
    }
    return value;
}

// Steps 6 to 13 of the read: the instance as the application manager has it.
CachedInstance readInstance(uint32_t a_clientId, int64_t a_jobId)
{
    ClientProperties client(a_clientId);
    std::list<long long> ids;
    std::string error;
    if (client.GetASMInstanceList(kOracleAppType, ids, error, nullptr) != 0) {
        std::string text = FXString::Format(
            "Internal Error: Failed to fetch ASM Instance for the client %u error = %s", a_clientId, error.c_str());
        KxLogWrite(-1, kParamsFunction, __LINE__, a_jobId, "%s", text.c_str());
        fail(__LINE__, text);
    }
    if (ids.empty()) {
        KxLogWrite(-1, kParamsFunction, __LINE__, a_jobId,
                   "Did not find any ASM instance configured for the given client id = [%u] errorString= [%s]",
                   a_clientId, error.c_str());
        fail(__LINE__, FXString::Format("ASM Instance not configured for this client [%u]", a_clientId));
    }
    // Only the first instance in the list is used. The test for an empty list must stay ahead of
    // this, as front() on an empty list is undefined.
    OracleInstance instance(ids.front());
    CachedInstance read;
    read.oracleHome = readProperty([&](std::string& v) { return instance.getOracleHome(v, nullptr); },
                                   "Failed to get ASM Oracle Home", a_jobId, __LINE__);
    read.oracleUser = readProperty([&](std::string& v) { return instance.getOracleUser(v, nullptr); },
                                   "Failed to get ASM Oracle Home", a_jobId, __LINE__);
    read.instanceName = readProperty([&](std::string& v) { return instance.getInstanceName(v, nullptr); },
                                     "Failed to get ASM Oracle Home", a_jobId, __LINE__);
    read.connectUser = readProperty([&](std::string& v) { return instance.getSqlConnect(v, nullptr); },
                                    "Failed to get ASM Connect string", a_jobId, __LINE__);
    // In Oracle a connect of "/" means operating-system authentication, so password and machine
    // are not read and stay empty.
    if (read.connectUser == "/")
        return read;
    read.storedPassword = readProperty([&](std::string& v) { return instance.getSqlConnectPassword(v, nullptr); },
                                       "Failed to get Oracle ASM Connect password", a_jobId, __LINE__);
    read.machine = readProperty([&](std::string& v) { return instance.getSqlConnectMachine(v, nullptr); },
                                "Failed to get Oracle Connect Machine", a_jobId, __LINE__);
    // "db1" is kept as "@db1", ready to be appended to the connect string; an empty machine adds
    // nothing.
    if (!read.machine.empty())
        read.machine.insert(0, "@");
    return read;
}

// Step 14 and 15 into the caller's parameters; the clear password lives only
// in buffers that are wiped.
void fillParameters(const CachedInstance& a_instance, uint32_t a_tesselId, InitASM& a_params, int64_t a_jobId)
{
    // Built in a local object and assigned at the end, so a failed decryption leaves the caller's
    // parameters as they were.
    InitASM params;
    params.m_tesselId = a_tesselId;
    params.m_oracleHome = a_instance.oracleHome;
    params.m_oracleUser = a_instance.oracleUser;
    params.m_instanceName = a_instance.instanceName;
    if (a_instance.connectUser == "/") {
        params.m_connectString = "/";
    } else {
        // A copy, because decryption overwrites its buffer and the instance must keep the stored
        // form for the cache. An empty password is not decrypted and stays empty.
        std::string password = a_instance.storedPassword;
        if (!password.empty() && DecryptThePassword(password, nullptr) != 0) {
            InitASM::wipe(password);
            KxLogWrite(2, kParamsFunction, __LINE__, a_jobId, "Failed while decrypting the Oracle connect password");
            fail(__LINE__, "Failed while decrypting the Oracle connect password");
        }
        std::string& connect = params.m_connectString;
        // The full length is reserved before the password goes in. Without it an append could
        // reallocate and leave part of the clear text in freed memory. User "sys", password "pw"
        // and machine "@db1" give "sys/pw@db1".
        connect.reserve(a_instance.connectUser.size() + 1 + password.size() + a_instance.machine.size());
        connect.append(a_instance.connectUser).append("/").append(password).append(a_instance.machine);
        InitASM::wipe(password);
    }
    a_params = params;
}

// Holds the named mutex for the life of the object.
class HeldLock {
public:
    // Does not lock by itself: the mutex must already be held, since the destructor unlocks it in
    // any case.
    explicit HeldLock(FXNamedMutex& a_mutex) : m_mutex(a_mutex) {}
    ~HeldLock() { m_mutex.Unlock(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    FXNamedMutex& m_mutex;
};

// Used for both ways of running out of time, the named mutex and the marker. These come back as a
// CRoError, while failures to read or decrypt the instance are thrown.
CRoError lockError(int a_line, const std::string& a_reason, int64_t a_jobId)
{
    KxLogWrite(0, kParamsFunction, a_line, a_jobId, "Error[%s] waiting for lock [%s]", a_reason.c_str(), kLockName);
    return FXErrorUtil::ErrorOS(FXCodeLocation(kSource, kParamsFunction, a_line), 1,
                                FXString::Format("Error [%s] waiting for lock [%s]", a_reason.c_str(), kLockName));
}

} // namespace

unsigned long long GetOSUtilASMTimeOut()
{
    // The setting is in minutes and the result in milliseconds: 5 gives 300000. A setting of 0
    // gives the default of 3600000, one hour.
    unsigned int minutes = 0;
    KXPlatformInfo info;
    info.getNumber("Pellam", "OSASMWaitTimeMins", &minutes);
    return minutes != 0 ? static_cast<unsigned long long>(minutes) * 60000ULL : 3600000ULL;
}

// Returns 1 when all entry points are resolved and 0 otherwise. The flag is tested again under the
// lock because another thread may have finished the work while this one waited.
int KXSOASM::init_asmsnapapi()
{
    LoaderState& state = loader();
    if (state.resolved.load(std::memory_order_acquire))
        return 1;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.loadFailed)
        return 0;
    if (state.resolved.load(std::memory_order_relaxed))
        return 1;
    {
        CRoLibrary library;
        if (library.Load(kLibrary).IsError()) {
            KxLogWrite(1, kInitFunction, __LINE__, 0, "Could not load libTolvane.so \n");
            return 0;
        }
        // The library stays mapped after `library` is gone.
        bool missing = false;
        for (size_t i = 0; i < entryPoints().size(); ++i) {
            const EntryPoint& entry = entryPoints()[i];
            void* address = nullptr;
            // The address starts as null for each entry, so a lookup that stores nothing counts as
            // missing. Slots are written even when the load fails later, so a non-null pointer
            // alone does not show that the library can be used; the return value does.
            library.GetAddress(entry.name, address);
            *entry.slot = address;
            if (i < kLoggedAddresses)
                KxLogWrite(2, kInitFunction, __LINE__, 0, "%s [%p]\n", entry.name, address);
            if (!address) {
                missing = true;
                if (i >= kFirstOptionalLogged)
                    KxLogWrite(-1, kInitFunction, __LINE__, 0, "%s symbol load failed", entry.name);
            }
        }
        if (missing) {
            // Final for this process: later calls return 0 without trying. A library that could
            // not be loaded at all sets no such flag, so the next call tries again.
            state.loadFailed = true;
            return 0;
        }
    }
    // The release must come after the slots are written; it pairs with the acquire at the top,
    // which lets other threads use the pointers without the lock.
    state.resolved.store(true, std::memory_order_release);
    return 1;
}

void KXSOASM::free_asmsnapapi() {}

std::string KXSOASM::GetASMDgNameFromSourcePath(const std::string& a_path)
{
    // "+DATA" gives "DATA", and everything after the plus is kept, so "+DATA/x" gives "DATA/x".
    // "DATA" and a lone "+" give an empty string, which callers treat as a format error.
    if (a_path.size() > 1 && a_path[0] == '+')
        return a_path.substr(1);
    return std::string();
}

// Replaces the stored form in a_buffer with the clear text and returns 0. It returns 1 when
// decryption fails and 3 when a_wide is given; in both cases a_buffer is unchanged.
int DecryptThePassword(std::string& a_buffer, const wchar_t* a_wide)
{
    if (a_wide)
        return 3;
    std::array<char, kCipherPlainBytes + 1> plain{};
    // Goes in as the buffer size, 257, and is used afterwards as the length of the clear text.
    unsigned long length = plain.size();
    KXPassword cipher(0);
    const bool ok = cipher.decrypt(a_buffer.c_str(), plain.data(), &length);
    if (ok) {
        // Wiped before the assignment, because a shorter clear text could reuse the memory and
        // leave the tail of the stored form behind. It must also follow the decryption, which
        // reads this buffer.
        InitASM::wipe(a_buffer);
        a_buffer.assign(plain.data(), length);
    }
    // Writing through volatile keeps the compiler from dropping the stores to a buffer that is not
    // read again.
    volatile char* p = plain.data();
    for (size_t i = 0; i < plain.size(); ++i)
        p[i] = 0;
    return ok ? 0 : 1;
}

CRoError KXSOASM::InitializeASMSpecificParameters(uint32_t a_tesselId, uint32_t a_clientId, InitASM& a_params,
                                                  int64_t a_jobId)
{
    // The lock takes its wait in 100 ns units of a signed 64-bit number.
    const unsigned long long wait =
        std::min<unsigned long long>(lockWait(), static_cast<unsigned long long>(LLONG_MAX / 10000));
    // The cap is 922337203685477 ms, the largest wait that can still be multiplied by 10000 below
    // without overflow.
    KxLogWrite(0, kParamsFunction, __LINE__, a_jobId, "locking %s mutex(timeOut=%lld)", kLockName,
               static_cast<long long>(wait));
    // Taken before the lock is tried, so both waits share one limit: with 60000 ms, a lock that
    // took 20000 leaves 40000 for the marker.
    const auto deadline = deadlineAfter(platformClock().now(), std::chrono::milliseconds(wait));
    FXNamedMutex mutex(kLockName);
    if (!mutex.TryLock(CTimeInterval(static_cast<long long>(wait) * 10000)))
        return lockError(__LINE__, mutex.getErrorText(), a_jobId);
    // From here each way out releases the named mutex, including the exceptions thrown while
    // reading or decrypting.
    HeldLock held(mutex);

    ParameterState& state = parameters();
    const std::pair<uint32_t, uint32_t> key(a_clientId, a_tesselId);
    {
        // A cached instance is returned without looking at the marker or the application manager.
        // The entry is copied and the state lock released before the decryption, so other threads
        // need not wait for it.
        std::unique_lock<std::mutex> lock(state.mutex);
        auto cached = state.cache.find(key);
        if (cached != state.cache.end()) {
            CachedInstance instance = cached->second;
            lock.unlock();
            fillParameters(instance, a_tesselId, a_params, a_jobId);
            InitASM::wipe(instance.storedPassword);
            return CRoError::Success();
        }
    }

    const std::string marker = markerPath();
    if (!waitForMarker(marker, deadline, a_jobId))
        return lockError(__LINE__, "marker " + marker + " still present", a_jobId);

    CachedInstance instance = readInstance(a_clientId, a_jobId);
    fillParameters(instance, a_tesselId, a_params, a_jobId);
    // Reached only after the password was decrypted, so an instance whose password fails is not
    // cached. One that connects with "/" is not cached either and is read again on each call. A
    // cached entry stays until resetASMStateForTest clears it.
    if (instance.connectUser != "/") {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.cache.emplace(key, std::move(instance));
    }
    return CRoError::Success();
}

ScopedASMParameterSeam::ScopedASMParameterSeam(long long a_waitMilliseconds, std::string a_markerPath)
{
    ParameterState& state = parameters();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.waitSeam = a_waitMilliseconds;
    state.markerSeam = std::move(a_markerPath);
}

// Goes back to the defaults, not to the values of an enclosing seam, so two of these must not
// overlap.
ScopedASMParameterSeam::~ScopedASMParameterSeam()
{
    ParameterState& state = parameters();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.waitSeam.reset();
    state.markerSeam.clear();
}

// Puts loader and cache back to their initial state, so the next call resolves the library again
// even after a missing entry point. No other thread may be using the entry points meanwhile, as
// they are read without a lock.
void resetASMStateForTest()
{
    {
        LoaderState& state = loader();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.resolved.store(false);
        state.loadFailed = false;
        for (const EntryPoint& entry : entryPoints())
            *entry.slot = nullptr;
    }
    // The loader's lock was released with the block above, so the two locks are not held together.
    ParameterState& state = parameters();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.cache.clear();
}
