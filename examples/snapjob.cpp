// One snapshot job as a backup agent runs it: prepare (which discovers the
// volumes), create, mount, unmount and delete, through the public client
// interface only. The central server's snapshot service is served in this
// process (setting bLocalSnapService), the arrays come from a local array
// file and the snapshots from the simulator, so no server and no array are
// needed. Everything the job writes lives in one temporary folder.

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
#include <sys/stat.h>
#include <unistd.h>

#include "KXSnapClientAPI.h"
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
    "[[ENGINES_END]]\n";
const char* const kConfigsTemplate = "<?xml version=\"1.0\"?>\n<SMConfigs>\n</SMConfigs>\n";
const char* const kMasterConfigsTemplate = "<?xml version=\"1.0\"?>\n<SMMasterConfigs>\n</SMMasterConfigs>\n";

void usage(std::ostream& a_out)
{
    a_out << "usage: " << kProgram << " [--dump] [--no-local-service] [VOLUME...]\n"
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

bool writeFile(const std::string& a_path, const std::string& a_text)
{
    std::ofstream out(a_path, std::ios::binary | std::ios::trunc);
    out << a_text;
    return static_cast<bool>(out.flush());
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

} // namespace

int main(int argc, char** argv)
{
    bool dump = false;
    bool localService = true;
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

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxsnap-snapjob.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        std::cerr << kProgram << ": cannot make a folder like " << pattern << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    const std::string work = buffer.data();
    std::cout << "Working folder: " << work << "\n";

    const std::string home = work + "/home", mounts = work + "/mounts", log = work + "/kxsnap.log";
    for (const std::string& folder : {home, mounts, work + "/tmp", work + "/data"})
        ::mkdir(folder.c_str(), 0700);
    if (volumes.empty())
        volumes.push_back(work + "/data");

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
             << "nKXSnapSimulator=1\n"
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

    SMVolSnapInfo job;
    job.setJobId(kJobId);
    job.setTesselId(1);
    job.setArchFileId(1);
    job.setSourceClientId(kClientId);
    job.setSnapShotEngineId(kEngineId);
    job.setOpMode(SM_OPMODE_HARDWARE_DBUPDATE);
    job.setOpSource(1);
    // The engine record the central server hands out with a job.
    SMSnapShotEngineInfo engine;
    engine.setSnapShotEngineId(kEngineId);
    engine.setSnapVendorName("Simulator");
    engine.setSnapEngineName("Snapshot Simulator");
    engine.setSnapEngineDLL("libkxsnapsim.so");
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
    };
    const Phase phases[] = {
        {"prepare", [&](SMVolSnapInfo& a_job) { return client.prepareVolumeSnaps(a_job); }},
        {"create", [&](SMVolSnapInfo& a_job) { return client.createVolumeSnaps(a_job); }},
        {"mount", [&](SMVolSnapInfo& a_job) { return client.mountVolumes(a_job); }},
        {"unmount", [&](SMVolSnapInfo& a_job) { return client.unmountVolumes(a_job); }},
        {"delete", [&](SMVolSnapInfo& a_job) { return client.deleteVolumeSnaps(a_job); }},
    };
    const char* failed = nullptr;
    int failedCode = 0;
    for (const Phase& phase : phases) {
        std::printf("%-8s started\n", phase.name);
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = phase.run(job);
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
    }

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
