/*
 * Sets up and takes down an OCFS2 cluster by running command-line tools such as o2cb, mkfs.ocfs2
 * and losetup, judging each step by exit status or output and logging what fails. CreateCluster
 * saves and empties the configuration before it adds a cluster; nodes and the heartbeat device are
 * then added under that cluster's name, so it has to exist first. GetDeviceForHeartBeat supplies a
 * device path, from a setting or from a new file-backed loop device. Two pieces of process-wide
 * state, the configuration folder and the source of random numbers, can be swapped for the
 * lifetime of a scoped object.
 */
#include "database/KXOCFS2Helper.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "CRoError.h"
#include "CRoFile.h"
#include "EvDebug.h"
#include "FXString.h"
#include "KXPI_Base.h"
#include "KXPI_Focus.h"
#include "KXSOConfig.h"
#include "KxProcess.h"
#include "platform/paths/TempFolder.h"

namespace {

constexpr const char* kHeartBeatSetting = "sdevPathForOCFS2HeartBeat";
constexpr const char* kLoopFileName = "kx_loopDeviceForHeartbeat_";
// Bounds the retries after a name collision, so a folder full of taken names ends in an error and
// not in an endless loop.
constexpr int kLoopFileTries = 100;

// Guards g_configFolder; every read and swap of the string below takes it.
std::mutex g_folderMutex;
std::string g_configFolder = "/etc/ocfs2";

// The loop file's number, from the kernel: a sequence known beforehand
// (an unseeded rand()) lets anyone who may write a shared temporary folder
// take every name before it is tried. -1 when none can be had.
int kernelDraw()
{
    unsigned int value = 0;
    ssize_t got;
    // A signal can interrupt the call before any byte is delivered; only that case is retried,
    // other errors fall through to the size check.
    do
        got = ::getrandom(&value, sizeof(value), 0);
    while (got < 0 && errno == EINTR);
    // Covers both an error (-1) and a short read, so a partly filled value is never used as a
    // number.
    if (got != static_cast<ssize_t>(sizeof(value)))
        return -1;
    // Clearing the top bit keeps the result in 0 to 2147483647, which leaves negative values free
    // to mean failure: 0xffffffff becomes 2147483647, not -1.
    return static_cast<int>(value & 0x7fffffffu);
}

// Atomic because a scoped object may replace the function while another thread is drawing a
// number.
std::atomic<ScopedOCFS2RandomDraw::Draw> g_draw{&kernelDraw};

bool contains(const std::string& a_text, const char* a_part) { return a_text.find(a_part) != std::string::npos; }

bool exists(const std::string& a_path)
{
    // lstat does not follow links, so a dangling symbolic link counts as existing and its name is
    // not taken for a free one.
    struct stat status;
    return ::lstat(a_path.c_str(), &status) == 0;
}

// Whether the configuration is the private cluster's own.
bool isOwnConfiguration(const std::string& a_path)
{
    CRoFile file;
    // A configuration that is a symbolic link, or that cannot be opened, counts as foreign. The
    // caller then makes a backup of it, which is the cautious outcome.
    if (file.Open(a_path.c_str(), O_RDONLY | O_NOFOLLOW).IsError())
        return false;
    std::string text;
    char buffer[4096];
    size_t got = 0;
    // Collects the whole file before searching, since the cluster's name could straddle two
    // 4096-byte reads.
    while (!file.Read(buffer, sizeof(buffer), got).IsError() && got > 0)
        text.append(buffer, got);
    return contains(text, kOCFS2OwnCluster);
}

// Saves the configuration before it is emptied. An existing backup is never
// overwritten: the first one keeps the host's configuration from before the
// private cluster; a foreign configuration found later goes to a fresh name,
// and the private cluster's own needs none.
CRoError backUpConfiguration(const std::string& a_path, bool& a_saved)
{
    a_saved = false;
    const std::string backup = a_path + ".kxbkp";
    if (!exists(backup)) {
        a_saved = true;
        return CRoFile::Copy(a_path.c_str(), backup.c_str(), true);
    }
    // Asked only once a first backup exists. Until then the configuration is copied whatever it
    // holds.
    if (isOwnConfiguration(a_path))
        return CRoError::Success();
    CRoError result;
    // Finds the first free number: with cluster.conf.kxbkp and cluster.conf.kxbkp.1 present, the
    // copy goes to cluster.conf.kxbkp.2. If the copy itself reports -EEXIST, the name was taken
    // after the check, and the next number is tried; any other error ends the search.
    for (int n = 1;; ++n) {
        std::string name = backup + "." + std::to_string(n);
        if (exists(name))
            continue;
        result = CRoFile::Copy(a_path.c_str(), name.c_str(), true);
        if (!result.IsError() || result.GetErrorCode() != -EEXIST)
            break;
    }
    a_saved = !result.IsError();
    return result;
}

std::string temporaryDirectory()
{
    KXPI_Base base;
    base.setFocus(KXPI_Focus::getFocus());
    const char* directory = base.getMerovanTempDirectory();
    return directory && *directory ? directory : "/tmp";
}

} // namespace

// Returns a copy made under the lock, so a later swap of the folder does not change the string a
// caller holds.
std::string ocfs2ConfigFolder()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return g_configFolder;
}

// Both moves happen under one lock, so no reader sees the emptied string between them. Each object
// remembers the folder it replaced, so nested objects must end in reverse order to restore the
// right one.
ScopedOCFS2ConfigFolder::ScopedOCFS2ConfigFolder(std::string a_folder)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    m_previous = std::move(g_configFolder);
    g_configFolder = std::move(a_folder);
}

ScopedOCFS2ConfigFolder::~ScopedOCFS2ConfigFolder()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_configFolder = std::move(m_previous);
}

// The exchange installs the new function and fetches the old one in a single step. As with the
// folder, nested objects must end in reverse order.
ScopedOCFS2RandomDraw::ScopedOCFS2RandomDraw(Draw a_draw) : m_previous(g_draw.exchange(a_draw)) {}

ScopedOCFS2RandomDraw::~ScopedOCFS2RandomDraw() { g_draw.store(m_previous); }

// a_ownCluster is only ever set to false, when a foreign cluster is active; otherwise it keeps its
// value. The caller must therefore set it to true beforehand.
bool KXOCFS2Helper::IsClusterActive(bool& a_ownCluster)
{
    const char* function = "static bool KXOCFS2Helper::IsClusterActive(bool&)";
    std::string out, err;
    int rc = KxProcess::system({"o2cb", "cluster-status"}, out, err, 0, false);
    // An exit status of 0 is not enough: output that mentions "offline" also counts as no active
    // cluster.
    if (rc != 0 || contains(out, "offline")) {
        KxLogWrite(0, function, __LINE__, 0, "No active cluster found stdout=%s stderr=%s", out.c_str(), err.c_str());
        return false;
    }
    KxLogWrite(0, function, __LINE__, 0, "Found active cluster: %s", out.c_str());
    if (contains(out, kOCFS2OwnCluster))
        KxLogWrite(2, function, __LINE__, 0, "Found active cluster of KX: [%s]", out.c_str());
    else
        a_ownCluster = false;
    return true;
}

bool KXOCFS2Helper::CreateCluster(const std::string& a_name)
{
    const char* function = "static bool KXOCFS2Helper::CreateCluster(const std::string&)";
    const std::string configuration = ocfs2ConfigFolder() + "/cluster.conf";
    bool saved = false;
    CRoError result = backUpConfiguration(configuration, saved);
    if (result.IsError()) {
        KxLogWrite(-1, function, __LINE__, 0, "Failed to make copy of %s err=%s", configuration.c_str(),
                   result.AsString().c_str());
    } else {
        // Copying /dev/null over the file empties it. This runs only after the backup step
        // reported success, so a configuration that could not be saved keeps its content.
        result = CRoFile::Copy("/dev/null", configuration.c_str());
        if (result.IsError())
            KxLogWrite(-1, function, __LINE__, 0, "Failed to clear  %s err=%s", configuration.c_str(),
                       result.AsString().c_str());
    }
    std::string out, err;
    int rc = KxProcess::system({"o2cb", "add-cluster", a_name}, out, err, 0, false);
    if (rc != 0)
        KxLogWrite(-1, function, __LINE__, 0, "Failed to create cluster [%s] stdout=%s stderr=%s", a_name.c_str(),
                   out.c_str(), err.c_str());
    return rc == 0;
}

// Tries o2cb.init first and falls back to the init script under /etc/init.d; success of either one
// is success of the call.
bool KXOCFS2Helper::StartCluster(const std::string& a_name)
{
    const char* function = "static bool KXOCFS2Helper::StartCluster(const std::string&)";
    std::string out, err;
    int rc = KxProcess::system({"o2cb.init", "start", a_name}, out, err, 0, false);
    if (rc == 0)
        return true;
    KxLogWrite(-1, function, __LINE__, 0, "Failed to start cluster. stdout=%s stderr=%s", out.c_str(), err.c_str());
    rc = KxProcess::system({"/etc/init.d/o2cb", "online", a_name}, out, err, 0, false);
    if (rc != 0)
        KxLogWrite(-1, function, __LINE__, 0, "Failed to start cluster. stdout=%s stderr=%s", out.c_str(),
                   err.c_str());
    return rc == 0;
}

bool KXOCFS2Helper::StopCluster()
{
    const char* function = "static bool KXOCFS2Helper::StopCluster()";
    std::string out, err;
    int rc = KxProcess::system({"o2cb.init", "stop"}, out, err, 0, false);
    if (rc == 0)
        return true;
    KxLogWrite(-1, function, __LINE__, 0, "Failed to unload cluster stack: stdout=%s stderr=%s", out.c_str(),
               err.c_str());
    rc = KxProcess::system({"/etc/init.d/o2cb", "stop"}, out, err, 0, false);
    if (rc != 0)
        KxLogWrite(-1, function, __LINE__, 0, "Failed to unload cluster stack: stdout=%s stderr=%s", out.c_str(),
                   err.c_str());
    return rc == 0;
}

bool KXOCFS2Helper::AddHeartBeatToCluster(const char* a_device, const std::string& a_name)
{
    const char* function = "static bool KXOCFS2Helper::AddHeartBeatToCluster(const char*, const std::string&)";
    // Building a std::string from a null pointer is undefined, so a null device becomes an empty
    // argument, which is left to mkfs.ocfs2 to reject.
    const std::string device = a_device ? a_device : "";
    std::string out, err;
    int rc = KxProcess::system(
        {"mkfs.ocfs2", "--cluster-name=" + a_name, "--cluster-stack=o2cb", "--global-heartbeat", device}, out, err, 0,
        false);
    // Without a formatted device there is no heartbeat region to register, so the call ends here
    // and the cluster is left unchanged.
    if (rc != 0) {
        KxLogWrite(-1, function, __LINE__, 0, "Failed to create ocfs2 on heartbeat region [%s]: stdout=%s stderr=[%s]",
                   device.c_str(), out.c_str(), err.c_str());
        return false;
    }
    KxLogWrite(0, function, __LINE__, 0, "Created ocfs2 fs (for global hearbeat) on device [%s]: \n%s", device.c_str(),
               out.c_str());
    rc = KxProcess::system({"o2cb", "add-heartbeat", a_name, device}, out, err, 0, false);
    if (rc != 0)
        KxLogWrite(-1, function, __LINE__, 0, "Failed to add heartbeat region to the cluster stdout=%s stderr=%s",
                   out.c_str(), err.c_str());
    rc = KxProcess::system({"o2cb", "heartbeat-mode", a_name, "global"}, out, err, 0, false);
    if (rc != 0)
        KxLogWrite(-1, function, __LINE__, 0, "Failed to set heartbeat mode to global stdout=%s stderr=%s",
                   out.c_str(), err.c_str());
    return rc == 0;
}

bool KXOCFS2Helper::AddNodeToCluster(const std::string& a_name, const char* a_ip, const char* a_port,
                                     const char* a_number)
{
    const char* function =
        "static bool KXOCFS2Helper::AddNodeToCluster(const std::string&, const char*, const char*, const char*)";
    std::string out, err;
    int rc = KxProcess::system({"hostname"}, out, err, 0, false);
    if (rc == 0)
        KxLogWrite(0, function, __LINE__, 0, "Hostname (using it as cluster nodename): [\n%s]", out.c_str());
    else
        KxLogWrite(-1, function, __LINE__, 0, "Failed to get hostname. stdout=%s stderr=%s", out.c_str(), err.c_str());
    // Reduces the host name to its first label: "node7.lab.local\n" is trimmed and cut at the
    // first dot to "node7". Without a dot, find gives npos and substr keeps the whole name.
    std::string node = out;
    FXString::Trim(node, " \t\n\r");
    node = node.substr(0, node.find('.'));

    std::vector<std::string> command{"o2cb", "add-node", a_name};
    if (!node.empty())  // no word at all, as the command line without a name had
        command.push_back(node);
    // Address and port are passed only as a pair; the node number below is independent of them.
    if (a_ip && a_port)
        command.insert(command.end(), {"--ip", a_ip, "--port", a_port});
    if (a_number)
        command.insert(command.end(), {"--number", a_number});
    rc = KxProcess::system(command, out, err, 0, false);
    if (rc != 0)
        KxLogWrite(-1, function, __LINE__, 0, "Failed to add cluster node. stdout=%s stderr=%s", out.c_str(),
                   err.c_str());
    return rc == 0;
}

// a_device must have room for kOCFS2DeviceBuffer bytes and receives the device path even when a
// later step fails. Returns 0 once losetup has attached the backing file, -1 when that file could
// not be created, otherwise the status of losetup.
int KXOCFS2Helper::CreateLoopDevice(char* a_device)
{
    const char* function = "static int KXOCFS2Helper::CreateLoopDevice(char*)";
    std::string out, err;
    int rc = KxProcess::system({"losetup", "-f"}, out, err, 0, false);
    // The trailing newline's place is taken by the terminator, so output of exactly
    // kOCFS2DeviceBuffer bytes still fits. "/dev/loop3\n" has 11 bytes: 10 are copied and the
    // terminator goes to index 10.
    if (rc == 0 && !out.empty() && out.back() == '\n' && out.size() <= kOCFS2DeviceBuffer) {
        std::memcpy(a_device, out.data(), out.size() - 1);
        a_device[out.size() - 1] = '\0';
        KxLogWrite(0, function, __LINE__, 0, "First available loop device %s", a_device);
    } else {
        std::strcpy(a_device, "/dev/loop0");
        KxLogWrite(0, function, __LINE__, 0, "Using loop device /dev/loop0. stdout=[%s] stderr=[%s]", out.c_str(),
                   err.c_str());
    }

    // The backing file is made here, new and owner-only, in a temporary
    // folder no one else can change, since fallocate and losetup are handed
    // its path: whatever already lies at a drawn name (a planted file or
    // link) is never used.
    const std::string directory = temporaryDirectory();
    std::string path;
    std::string why;
    TempFolder folder;
    if (!folder.open(directory, why)) {
        KxLogWrite(-1, function, __LINE__, 0, "Failed to create temporary file for loop device stdout=[%s] stderr=[%s]",
                   "", why.c_str());
        return -1;
    }
    // Starting with EEXIST lets the loop begin; after that only a name collision leads to another
    // draw, while success or a different error stops it.
    int error = EEXIST;
    for (int attempt = 0; attempt < kLoopFileTries && error == EEXIST; ++attempt) {
        const int number = g_draw.load()();
        // Without a random number no file is tried, because a predictable name is what the draw is
        // there to avoid. The path is set only for the log message below.
        if (number < 0) {
            path = folder.pathOf(kLoopFileName);
            error = EAGAIN;
            break;
        }
        const std::string name = kLoopFileName + std::to_string(number);
        path = folder.pathOf(name);
        int fd = folder.makeFile(name, 0600);
        // errno is read right after makeFile, before close or any other call can change it.
        error = fd < 0 ? errno : 0;
        // Only the new empty file is needed, not the descriptor: fallocate and losetup open it
        // again by path.
        if (fd >= 0)
            ::close(fd);
    }
    if (error != 0) {
        KxLogWrite(-1, function, __LINE__, 0, "Failed to create temporary file for loop device stdout=[%s] stderr=[%s]",
                   "", (path + ": " + std::strerror(error)).c_str());
        return -1;
    }

    rc = KxProcess::system({"fallocate", "-l", "100M", path}, out, err, 0, false);
    if (rc != 0)
        KxLogWrite(-1, function, __LINE__, 0, "Failed to create temporary file for loop device stdout=[%s] stderr=[%s]",
                   out.c_str(), err.c_str());
    rc = KxProcess::system({"losetup", a_device, path}, out, err, 0, false);
    if (rc != 0)
        KxLogWrite(-1, function, __LINE__, 0, "Failed to create loop device: %s stdout=%s stderr=%s", a_device,
                   out.c_str(), err.c_str());
    return rc;
}

// A device named in the setting wins and is used as given; only an empty setting leads to a new
// loop device, whose path is written to the same buffer. a_device must hold kOCFS2DeviceBuffer
// bytes.
bool KXOCFS2Helper::GetDeviceForHeartBeat(char* a_device)
{
    const char* function = "static bool KXOCFS2Helper::GetDeviceForHeartBeat(char*)";
    GetRegStr(nullptr, kHeartBeatSetting, a_device, static_cast<int>(kOCFS2DeviceBuffer));
    // Guarantees a terminated string within the buffer before it is tested and logged, however
    // long the setting is.
    a_device[kOCFS2DeviceBuffer - 1] = '\0';
    if (a_device[0] != '\0') {
        KxLogWrite(0, function, __LINE__, 0, "Device path user input for heartbeat [%s]", a_device);
        return true;
    }
    return CreateLoopDevice(a_device) == 0;
}
