// One snapshot job as a backup agent runs it: prepare (which discovers the
// volumes), create, mount, unmount and delete, through the public client
// interface only. The central server's snapshot service is served in this
// process (setting bLocalSnapService), the arrays come from a local array
// file and the snapshots from the simulator, so no server and no array are
// needed. Everything the job writes lives in one temporary folder.
//
// With --loop-devices the same job runs on real devices: the volume is an
// ext4 file system on a loop device, the array is the loop-image engine
// plug-in (examples/loopimage), and a revert comes before the delete.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KXSnapClientAPI.h"
#include "LoopDevices.h"
#include "KXSnapClientAPIConverters.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolumeInfo.h"

namespace {

const char* const kProgram = "kxsnap-snapjob";
const int kUsageError = 2;

// The ids of the job: any positive values pass the client's checks.
const int kJobId = 1001;
const int kClientId = 2;
const int kEngineId = 80;
const int kAppType = 29;
// The loop-image engine: an id clear of every engine with rules of its own.
const int kLoopEngineId = 700;
const char* const kLoopEngineLibrary = "KxSnapLoopImage";
const unsigned kLoopVolumeMiB = 64;

// The local array configuration: one simulated array (control host 1, the
// host the simulator hands out) and its engine.
const char* const kArrayTemplate =
    "# the example's simulated array\n"
    "[[FILERS_START]]\n"
    "{hostid:1,hostName:sim-array,vendorName:Simulator,arrayId:SIM-0001}\n"
    "[[FILERS_END]]\n";
const char* const kEngineTemplate =
    "[[ENGINES_START]]\n"
    "{80,Simulator,Snapshot Simulator,libkxsnapsim.so,1.0,,0,0,0,0,0,0,0,0,0,,1}\n"
    "{700,Loop Image,Loop-image engine,KxSnapLoopImage,1.0,,0,0,0,0,0,0,0,0,0,,1}\n"
    "[[ENGINES_END]]\n";
const char* const kConfigsTemplate = "<?xml version=\"1.0\"?>\n<SMConfigs>\n</SMConfigs>\n";
const char* const kMasterConfigsTemplate = "<?xml version=\"1.0\"?>\n<SMMasterConfigs>\n</SMMasterConfigs>\n";

void usage(std::ostream& a_out)
{
    a_out << "usage: " << kProgram << " [--dump] [--no-local-service] [--loop-devices | VOLUME...]\n"
          << "\n"
          << "Runs one snapshot job through the client interface, as a backup agent would:\n"
          << "prepare (which discovers the volumes), create, mount, unmount and delete.\n"
          << "The central server's snapshot service runs in this process, the array is a\n"
          << "local array file and the snapshots come from the simulator.\n"
          << "\n"
          << "  VOLUME              a folder to protect (default: one it creates)\n"
          << "  --dump              print the job record's text at the end\n"
          << "  --no-local-service  leave the central server's service off (the library's\n"
          << "                      default), to see how a job fails without one\n"
          << "  --loop-devices      run the job on real devices (root only): an ext4 volume on\n"
          << "                      a loop device, snapshots by the loop-image engine plug-in;\n"
          << "                      prepare, create, mount, unmount, revert and delete\n"
          << "  --help              print this text\n"
          << "\n"
          << "Its settings, home folder, mount root and log file live in a temporary folder\n"
          << "that it names; the folder is removed when the job succeeds and kept when not.\n"
          << "Exit status: 0 every phase succeeded, 1 a phase failed, 2 a bad argument.\n";
}

bool isFolder(const std::string& a_path)
{
    struct stat info;
    return ::stat(a_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Written 0644 whatever the umask: the library reads its settings only from
// a file no one else may write.
bool writeFile(const std::string& a_path, const std::string& a_text)
{
    std::ofstream out(a_path, std::ios::binary | std::ios::trunc);
    out << a_text;
    return static_cast<bool>(out.flush()) && ::chmod(a_path.c_str(), 0644) == 0;
}

// Removes a folder and what it holds; symbolic links are removed, not followed.
void removeAll(const std::string& a_path)
{
    struct stat info;
    if (::lstat(a_path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = ::opendir(a_path.c_str())) {
            std::vector<std::string> names;
            while (dirent* entry = ::readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            ::closedir(dir);
            for (const std::string& name : names)
                removeAll(a_path + "/" + name);
        }
        ::rmdir(a_path.c_str());
    } else {
        ::unlink(a_path.c_str());
    }
}

// The volumes' mount statuses as counts ("2 at 59, 1 at 11"), so that a job
// of many volumes stays one readable line.
std::string volumeStatuses(const SMVolSnapInfo& a_job)
{
    std::map<int, std::size_t> counts;
    for (auto it = a_job.volumeListBegin(); it != a_job.volumeListEnd(); ++it)
        ++counts[it->getMountStatus()];
    std::string text;
    for (const auto& [status, count] : counts)
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " at " + std::to_string(status);
    return text;
}


// Runs a program of the set-up (an argument vector, no shell); true when it
// exits with 0. Its output goes where this program's goes.
bool runProgram(const std::vector<std::string>& a_argv)
{
    std::vector<char*> argv;
    for (const std::string& arg : a_argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool onPath(const std::string& a_program)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && ::access((folder + "/" + a_program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// What the run does next, said at once when a stop signal comes (a phase
// may take a minute): the text after "signal N", made before the phase
// starts, since the handler may only write(2) it. A stop said with a text
// that does not count (every phase ran) changes nothing.
struct OnStop {
    const char* text;
    bool counts;
};
const OnStop kStopNow{" seen: the run stops and releases what it made\n", true};
std::atomic<const OnStop*> g_onStop{&kStopNow};

// The first stop that counts, kept whatever comes after: the run ends the
// phase under way (a file system may be frozen within it), then releases
// what it made. The signal is set before the text, so a run that sees the
// text reads its signal.
std::atomic<int> g_stopSignal{0};
std::atomic<const OnStop*> g_stopSaid{nullptr};
static_assert(std::atomic<const OnStop*>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

void onStopSignal(int a_signal)
{
    const int saved = errno;
    // One write: no line of another thread's comes into it.
    char text[256] = "kxsnap-snapjob: signal ";
    std::size_t length = std::strlen(text);
    char digits[12];
    std::size_t count = 0;
    for (unsigned number = static_cast<unsigned>(a_signal); count == 0 || number != 0; number /= 10)
        digits[count++] = static_cast<char>('0' + number % 10);
    while (count > 0)
        text[length++] = digits[--count];
    const OnStop* said = g_onStop.load();
    if (said->counts) {
        int none = 0;
        g_stopSignal.compare_exchange_strong(none, a_signal);
        const OnStop* first = nullptr;
        g_stopSaid.compare_exchange_strong(first, said);
    }
    for (const char* rest = said->text; *rest != '\0' && length < sizeof(text); ++rest)
        text[length++] = *rest;
    (void)!::write(STDERR_FILENO, text, length);
    errno = saved;
}

void catchStopSignals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

// Why this host cannot run --loop-devices, in one line; "" when it can.
std::string loopDevicesLack()
{
    if (::geteuid() != 0)
        return "--loop-devices needs root: it attaches loop devices and mounts file systems";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
        return "--loop-devices needs /dev/loop-control: this host has no loop devices";
    if (!onPath("mkfs.ext4"))
        return "--loop-devices needs the program mkfs.ext4 (package e2fsprogs)";
    return "";
}

// The loop-image engine, installed beside the library (in the build tree too).
std::string loopEnginePath()
{
    char* self = ::realpath("/proc/self/exe", nullptr);
    std::string folder = self ? self : "";
    std::free(self);
    folder.erase(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
    return folder + "/../" + KXSNAP_LIBDIR + "/lib" + kLoopEngineLibrary + ".so";
}

// The names in a folder, sorted, without the file system's own lost+found.
std::string listing(const std::string& a_folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(a_folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "lost+found")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text.empty() ? "(nothing)" : text;
}

// The volume of --loop-devices and everything the job makes on the host for
// it, below the working folder: released by name on every way out, also
// when a phase failed. Mounts below the folder are unmounted, the loop
// devices that read its files (the volume's and the array's) detached and
// the images removed; nothing else is touched.
class LoopVolume {
public:
    LoopVolume(const std::string& a_work, const std::string& a_images)
        : m_work(a_work), m_images(a_images), m_image(a_work + "/volume.img")
    {
    }
    ~LoopVolume()
    {
        if (!m_released)
            release();
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    // Makes a small ext4 image and mounts it on a_folder through a loop
    // device; "" or the reason it could not.
    std::string make(const std::string& a_folder)
    {
        {
            std::ofstream image(m_image, std::ios::binary | std::ios::trunc);
            if (!image)
                return "cannot make " + m_image;
        }
        if (::truncate(m_image.c_str(), static_cast<off_t>(kLoopVolumeMiB) << 20) != 0)
            return "cannot size " + m_image + ": " + std::strerror(errno);
        if (!runProgram({"mkfs.ext4", "-q", "-F", m_image}))
            return "mkfs.ext4 failed on " + m_image;
        std::string why;
        if (loopimage::attach(m_image, m_device, why) != 0)
            return why;
        if (::mount(m_device.c_str(), a_folder.c_str(), "ext4", 0, nullptr) != 0)
            return "cannot mount " + m_device + " on " + a_folder + ": " + std::strerror(errno);
        return "";
    }
    const std::string& device() const { return m_device; }

    // Releases everything; says on the error stream what stays behind.
    // Once released, the destructor does not try again: a device another
    // mount namespace holds would only be waited for and named twice.
    void release()
    {
        m_released = true;
        std::vector<loopimage::Mount> mounts = loopimage::mountTable();
        for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
            if (mount->folder != m_work && mount->folder.rfind(m_work + "/", 0) != 0)
                continue;
            bool done = false;
            for (int attempt = 0; attempt < 20 && !done; ++attempt) {
                done = ::umount2(mount->folder.c_str(), 0) == 0 || errno == EINVAL;
                if (!done)
                    ::usleep(50 * 1000);  // a probe of the device may hold it a moment
            }
            if (!done && ::umount2(mount->folder.c_str(), MNT_DETACH) != 0)
                std::cerr << kProgram << ": cannot unmount " << mount->folder << ": " << std::strerror(errno) << "\n";
        }
        for (const std::string& device : loopimage::loopsReadingBelow(m_work)) {
            std::string image = loopimage::backingFile(device), why;
            const std::string mark = loopimage::kDeletedMark;
            if (image.size() > mark.size() && image.compare(image.size() - mark.size(), mark.size(), mark) == 0)
                image.erase(image.size() - mark.size());
            if (loopimage::detach(device, image, why) != 0)
                std::cerr << kProgram << ": " << why << "\n";
        }
        ::unlink(m_image.c_str());
        removeAll(m_images);
    }

private:
    std::string m_work, m_images, m_image, m_device;
    bool m_released = false;
};

// Releases what the run made and says that a signal stopped it.
int stopped(LoopVolume& a_volume, const std::string& a_work)
{
    a_volume.release();
    // One write: a signal's line, written by the handler, cannot come into it.
    std::cerr << std::string(kProgram) + ": stopped by signal " + std::to_string(g_stopSignal) +
                     "; released what the run made on the host, its log and settings are kept in " + a_work + "\n";
    return 128 + g_stopSignal;
}

} // namespace

int main(int argc, char** argv)
{
    bool dump = false;
    bool localService = true;
    bool loopDevices = false;
    std::vector<std::string> volumes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (arg == "--dump") {
            dump = true;
        } else if (arg == "--no-local-service") {
            localService = false;
        } else if (arg == "--loop-devices") {
            loopDevices = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << kProgram << ": unknown option " << arg << " (see --help)\n";
            return kUsageError;
        } else if (!isFolder(arg)) {
            std::cerr << kProgram << ": " << arg << " is not a folder\n";
            return kUsageError;
        } else {
            char* real = ::realpath(arg.c_str(), nullptr);
            volumes.push_back(real ? real : arg);
            std::free(real);
        }
    }

    std::string loopEngine;
    if (loopDevices) {
        const std::string lacks = volumes.empty() ? loopDevicesLack() : "--loop-devices makes its own volume: give none";
        if (!lacks.empty()) {
            std::cerr << kProgram << ": " << lacks << "\n";
            return kUsageError;
        }
        loopEngine = loopEnginePath();
        if (::access(loopEngine.c_str(), R_OK) != 0) {
            std::cerr << kProgram << ": the loop-image engine " << loopEngine << " is missing: build or install it\n";
            return 1;
        }
    }

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxsnap-snapjob.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        std::cerr << kProgram << ": cannot make a folder like " << pattern << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // Links resolved: the mount table and the kernel name files so.
    char* resolved = ::realpath(buffer.data(), nullptr);
    const std::string work = resolved ? resolved : buffer.data();
    std::free(resolved);
    std::cout << "Working folder: " << work << "\n";

    const std::string home = work + "/home", mounts = work + "/mounts", log = work + "/kxsnap.log";
    const std::string images = work + "/images";
    for (const std::string& folder : {home, mounts, work + "/tmp", work + "/data"})
        ::mkdir(folder.c_str(), 0700);
    if (volumes.empty())
        volumes.push_back(work + "/data");
    // The loop-image engine is loaded from the product's own folder.
    if (loopDevices && (::mkdir(images.c_str(), 0700) != 0 || ::mkdir((work + "/Base").c_str(), 0700) != 0 ||
                        ::symlink(loopEngine.c_str(), (work + "/Base/lib" + kLoopEngineLibrary + ".so").c_str()) != 0)) {
        std::cerr << kProgram << ": cannot place the loop-image engine in " << work << ": " << std::strerror(errno)
                  << "\n";
        return 1;
    }

    std::ostringstream settings;
    settings << "[Platform]\n"
             << "bLocalSnapService=" << (localService ? 1 : 0) << "\n"
             << "nPlatformType=3\n"
             << "dInstallDirectory=" << work << "\n"
             << "dHomeDirectory=" << home << "\n"
             << "dTempDirectory=" << work << "/tmp\n"
             << "dProductionMountDirectory=" << mounts << "\n"
             << "dLockDirectory=" << work << "/locks\n"
             << "[Pellam/]\n"
             << "dHOME=" << home << "\n"
             << "[~Pellam/]\n"
             << "nKXSnapSimulator=" << (loopDevices ? 0 : 1) << "\n"
             << "[~Korrin/LoopImageEngine]\n"
             << "dLoopImageFolder=" << images << "\n"
             << "[~EventManager/]\n"
             << "sKxSnapLogFile=" << log << "\n"
             << "nKxSnapDebugLevel=2\n";
    const std::string settingsFile = work + "/kxsnap.conf";
    const std::string arrays = work + "/arrays.txt", engines = work + "/engines.txt", configs = work + "/configs.xml",
                      masterConfigs = work + "/masterconfigs.xml";
    if (!writeFile(settingsFile, settings.str()) || !writeFile(arrays, kArrayTemplate) ||
        !writeFile(engines, kEngineTemplate) || !writeFile(configs, kConfigsTemplate) ||
        !writeFile(masterConfigs, kMasterConfigsTemplate)) {
        std::cerr << kProgram << ": cannot write the settings into " << work << "\n";
        return 1;
    }
    // Only this process sees these: nothing is set for anyone else.
    ::setenv("KXSNAP_CONFIG_FILE", settingsFile.c_str(), 1);
    ::setenv("TRELVO_LOCAL_MODE", "1", 1);
    ::setenv("KXSNAP_ARRAY_DBFILE", arrays.c_str(), 1);
    ::setenv("KXSNAP_ENGINE_DBFILE", engines.c_str(), 1);
    // The store reads its four file names in order and stops at the first
    // that is not set: all four are, or the later ones are never read.
    ::setenv("KXSNAP_SM_MASTER_CONFIGS_FILE", masterConfigs.c_str(), 1);
    ::setenv("KXSNAP_SM_CONFIGS_FILE", configs.c_str(), 1);

    // Released on every way out of main, after the job's last phase.
    LoopVolume loopVolume(work, images);
    if (loopDevices) {
        catchStopSignals();
        const std::string made = loopVolume.make(work + "/data");
        if (!made.empty()) {
            // Ctrl-C reaches the whole process group, so mkfs may have died of it.
            if (g_stopSaid.load())
                return stopped(loopVolume, work);
            std::cerr << kProgram << ": cannot make the volume: " << made << "\n";
            return 1;
        }
        writeFile(work + "/data/first-file", "written before the snapshot\n");
        std::cout << "Volume: " << work << "/data, ext4 on " << loopVolume.device() << ", holds: "
                  << listing(work + "/data") << "\n";
    }

    const int engineId = loopDevices ? kLoopEngineId : kEngineId;
    SMVolSnapInfo job;
    job.setJobId(kJobId);
    job.setTesselId(1);
    job.setArchFileId(1);
    job.setSourceClientId(kClientId);
    job.setSnapShotEngineId(engineId);
    job.setOpMode(SM_OPMODE_HARDWARE_DBUPDATE);
    job.setOpSource(1);
    // The engine record the central server hands out with a job.
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(engineId);
    engine.setSnapVendorName(loopDevices ? "Loop Image" : "Simulator");
    engine.setSnapEngineName(loopDevices ? "Loop-image engine" : "Snapshot Simulator");
    engine.setSnapEngineDLL(loopDevices ? kLoopEngineLibrary : "libkxsnapsim.so");
    engine.setVersion("1.0");
    job.addSnapShotEngine(engine);
    int volumeId = 1;
    for (const std::string& path : volumes) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(volumeId++);
        volume.setSourceClientId(kClientId);
        volume.setMountHostId(kClientId);
        volume.setTesselId(1);
        volume.setJobId(kJobId);
        volume.setCopyId(1);
        volume.setArchFileId(1);
        volume.setAppTypeId(kAppType);
        volume.setSourcePath(path);
        job.addVolume(volume, false);
    }

    KXSnapClientAPI client;
    struct Phase {
        const char* name;
        std::function<bool(SMVolSnapInfo&)> run;
        std::function<void()> after;  // --loop-devices: what the phase left on the host
    };
    const std::string source = work + "/data";
    const std::vector<Phase> simulated = {
        {"prepare", [&](SMVolSnapInfo& a_job) { return client.prepareVolumeSnaps(a_job); }, nullptr},
        {"create", [&](SMVolSnapInfo& a_job) { return client.createVolumeSnaps(a_job); }, nullptr},
        {"mount", [&](SMVolSnapInfo& a_job) { return client.mountVolumes(a_job); }, nullptr},
        {"unmount", [&](SMVolSnapInfo& a_job) { return client.unmountVolumes(a_job); }, nullptr},
        {"delete", [&](SMVolSnapInfo& a_job) { return client.deleteVolumeSnaps(a_job); }, nullptr},
    };
    // A revert needs the snapshot, so it comes before the delete.
    const std::vector<Phase> onLoopDevices = {
        simulated[0],
        {"create", simulated[1].run,
         [&]() {
             writeFile(source + "/second-file", "written after the snapshot\n");
             std::cout << "  wrote second-file; the volume holds: " << listing(source) << "\n";
         }},
        {"mount", simulated[2].run,
         [&]() {
             const std::string mounted = job.volumeListBegin()->getMountPath();
             std::cout << "  the snapshot is mounted on " << mounted << " and holds: " << listing(mounted) << "\n";
         }},
        simulated[3],
        {"revert", [&](SMVolSnapInfo& a_job) { return client.revertVolumeSnaps(a_job); },
         [&]() { std::cout << "  the reverted volume holds: " << listing(source) << "\n"; }},
        simulated[4],
    };
    const char* failed = nullptr;
    int failedCode = 0;
    const std::vector<Phase>& phases = loopDevices ? onLoopDevices : simulated;
    std::vector<std::string> onStopTexts;
    for (const Phase& phase : phases)
        onStopTexts.push_back(std::string(" seen: the ") + phase.name +
                              " phase under way ends first, then the run stops and releases what it made\n");
    std::vector<OnStop> onStop;
    for (const std::string& text : onStopTexts)
        onStop.push_back({text.c_str(), true});
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const Phase& phase = phases[i];
        if (g_stopSaid.load())
            break;
        // Named before its first line: a stop said from here on lets this
        // phase run, one said before ends the run before it.
        g_onStop = &onStop[i];
        const OnStop* said = g_stopSaid.load();
        if (said && said != &onStop[i])
            break;
        std::printf("%-8s started\n", phase.name);
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = phase.run(job);
        g_onStop = &kStopNow;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A failed phase: the client's code and its text, else the job's text.
        int code = job.getErrorCode();
        std::string text = job.getErrorString();
        if (!ok) {
            std::string clientText;
            code = client.getErrCodeAndStr(clientText);
            if (!clientText.empty())
                text = clientText;
        }
        std::printf("%-8s %s  status [%d]  error [%d:%s]  volumes [%s]  %.3f s\n", phase.name,
                    ok ? "Succeeded" : "Failed", job.getStatus(), code, text.c_str(), volumeStatuses(job).c_str(),
                    seconds);
        std::fflush(stdout);
        if (!ok) {
            failed = phase.name;
            failedCode = code;
            break;
        }
        if (phase.after)
            phase.after();
    }
    // Once the run has ended without a stop, one said from here on is not
    // a stop: the run releases and ends as it would have. A stop that came
    // in between was said as one and counts.
    static const OnStop kTooLate{" seen: no phase is left to run; the run releases what it made and ends as it would have\n",
                                 false};
    static const OnStop kAfterFailure{
        " seen: the run ends on its failed phase; it releases what it made and keeps its log\n", false};
    if (!g_stopSaid.load())
        g_onStop = failed ? &kAfterFailure : &kTooLate;
    if (g_stopSaid.load())
        return stopped(loopVolume, work);
    loopVolume.release();

    if (dump) {
        std::string text;
        if (KXSnapClientAPI_VolSnapInfoObjectToXMLStr(job, text)) {
            std::cout << "Job record:\n" << text;
            if (!text.empty() && text.back() != '\n')
                std::cout << "\n";
        } else {
            std::cerr << kProgram << ": the job record cannot be written as text: " << job.getErrorString() << "\n";
        }
    }
    if (failed) {
        std::cerr << kProgram << ": the " << failed << " phase failed; its log and settings are kept in " << work
                  << "\n";
        // Standard output shows the code and its catalogue text; the log
        // says which file system or device, and what held it.
        std::cerr << kProgram << ": why it failed is in the library's log: " << log << "\n";
        if (failedCode == 62999)
            std::cerr << kProgram << ": no central server is configured: set bLocalSnapService=1 in section"
                      << " [Platform] of the settings file (KXSNAP_CONFIG_FILE) to serve it in this process"
                      << " (this program does so unless given --no-local-service)\n";
        return 1;
    }
    removeAll(work);
    std::cout << "Every phase succeeded; removed " << work << "\n";
    return 0;
}
