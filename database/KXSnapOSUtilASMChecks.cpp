/*
 * Validates the ASM mount paths of a job and refuses disk groups that are already mounted, and
 * separately scans ASM disks. Both methods take the same steps in order: load the ASM library,
 * read the instance parameters, create the library's object, use it, release it. Failures on that
 * way are thrown as KxException and caught in the same method, which logs them and returns false.
 * The check also leaves an error code and text in the job; the scan leaves neither.
 */
#include <vector>

#include "EvDebug.h"
#include "EvTask.h"
#include "KXClient.h"
#include "KXSOASM.h"
#include "KXSnapOSUtilASM.h"
#include "KxException.h"
#include "SMVolumeInfo.h"

namespace {

constexpr const char* kSource = "KXSnapOSUtilASM";
constexpr const char* kCheckFunction = "virtual bool KXSnapOSUtilASM::CheckMountPath(SMVolSnapInfo&)";
constexpr const char* kScanFunction = "virtual bool KXSnapOSUtilASM::scanASMDisks(SMVolSnapInfo&)";
constexpr long kAsmVolumeFlag = 0x10000;
constexpr int kNativeEngine = 1;
constexpr long long kSnapToTape = 4028;

// The caller passes its own __LINE__, since one taken here would name this line for every failure.
[[noreturn]] void raise(const char* a_function, const std::string& a_message, int a_line)
{
    throw KxException(a_function, a_message, kSource, a_line, -1);
}

// The handle of one check or scan, destroyed on every way out.
class Handle {
public:
    ~Handle() { release(); }
    // Needs parameters that readParameters has filled, and an empty handle: a second object would
    // overwrite the only pointer to the first.
    void create(InitASM& a_params, EvEvent& a_event, const char* a_function, long long a_jobId)
    {
        m_handle = KXSOASM::CreateAsmSnapObj(a_params, a_event, 0);
        if (!m_handle) {
            KxLogWrite(1, a_function, __LINE__, a_jobId, "Failed to allocate memory for ASMSnapUtil");
            raise(a_function, "Failed to allocate memory for ASMSnapUtil", __LINE__);
        }
    }
    void release()
    {
        if (m_handle)
            KXSOASM::DestroyAsmSnapObj(m_handle);
        // Cleared so that a later release, the destructor's included, finds nothing to destroy:
        // the methods below release early and then leave the scope.
        m_handle = nullptr;
    }
    ASMSnapUtil* get() const { return m_handle; }

private:
    ASMSnapUtil* m_handle = nullptr;
};

// Throws on an error result, so callers go on only with parameters that were read. The result's
// own text goes to the log; the exception carries just the fixed message.
void readParameters(const char* a_function, uint32_t a_tesselId, uint32_t a_clientId, InitASM& a_params,
                    long long a_jobId)
{
    CRoError result = KXSOASM::InitializeASMSpecificParameters(a_tesselId, a_clientId, a_params, a_jobId);
    if (result.IsError()) {
        KxLogWrite(0, a_function, __LINE__, a_jobId, "Failed in InitializeASMSpecificParameters:%s",
                   result.AsString().c_str());
        raise(a_function, "Failed in InitializeASMSpecificParameters", __LINE__);
    }
}

} // namespace

// Path faults return false at once with their own code, later failures through the catch blocks.
// An empty volume list is thrown before the try block, so that exception reaches the caller.
bool KXSnapOSUtilASM::CheckMountPath(SMVolSnapInfo& a_job)
{
    setJobID(a_job.getJobId() < 0 ? -1 : a_job.getJobId());
    EvTask task(m_jobId, 0, nullptr, false);
    const long long operationType = task.getOperationType();
    KxLogWrite(7, kCheckFunction, __LINE__, 0, "EngineId = %d Operation Type =%lu", a_job.getSnapShotEngineId(),
               static_cast<unsigned long>(operationType));
    // Skipping leaves out the library, the parameters and the disk group check, but the paths are
    // still validated.
    bool skip = false;
    if (a_job.getSnapShotEngineId() == kNativeEngine && operationType == kSnapToTape) {
        skip = true;
        KxLogWrite(0, kCheckFunction, __LINE__, m_jobId, "Native Engine, ASM mount skipped for snaptotape.");
    }
    if (a_job.numOfVolume() <= 0) {
        KxLogWrite(2, kCheckFunction, __LINE__, m_jobId, "Empty volume list");
        raise(kCheckFunction, "Empty volume list", __LINE__);
    }

    std::vector<std::string> names;
    for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
        // Flags 0x10001 give 0x10000 here and the volume is checked; flags 0x1 give 0 and it is
        // passed over.
        if (!(volume->getVolumeFlagsEx() & kAsmVolumeFlag))
            continue;
        const std::string path = volume->getMountPath();
        if (path.empty()) {
            a_job.setErrorCode(60425);
            a_job.setErrorString("Mount Path empty");
            return false;
        }
        // An empty path has already returned, so there is a first character to read. "+DATA/x"
        // goes on; "/mnt/x" ends the check with 60426, and later volumes are not looked at.
        if (path[0] != '+') {
            a_job.setErrorCode(60426);
            a_job.setErrorString("ASM Mount path - " + path + " not starting with +");
            return false;
        }
        names.push_back(KXSOASM::GetASMDgNameFromSourcePath(path));
    }
    // A job without ASM volumes passes before the library is loaded.
    if (names.empty())
        return true;

    InitASM params;
    Handle handle;
    try {
        if (!skip) {
            if (!KXSOASM::init_asmsnapapi())
                raise(kCheckFunction, "Internal Error: Unable to load libTolvane library", __LINE__);
            const SMVolumeInfo& first = *a_job.volumeListBegin();
            readParameters(kCheckFunction, static_cast<uint32_t>(first.getTesselId()),
                           static_cast<uint32_t>(first.getMountHostId()), params, m_jobId);
        }
        // Comes after the parameters are read, so a library that does not load still fails such a
        // job unless skip is set.
        if (a_job.getOpSource() == 1) {
            KxLogWrite(1, kCheckFunction, __LINE__, m_jobId, "Skipping mount-check for VEK based operation");
            return true;
        }
        if (!skip) {
            handle.create(params, m_oEvent, kCheckFunction, m_jobId);
            for (const std::string& name : names) {
                if (KXSOASM::isASMDiskGroupMounted(handle.get(), name) != 1)
                    continue;
                // Set before the throw, so that the handler below finds a code and keeps 60601.
                a_job.setErrorCode(60601);
                const std::string text =
                    "ASM Mount path not available. ASMDiskGroup with the same name [" + name + "] is already mounted";
                KxLogWrite(1, kCheckFunction, __LINE__, m_jobId, "%s", text.c_str());
                raise(kCheckFunction, text, __LINE__);
            }
            handle.release();
        }
        return true;
    } catch (const KxException& e) {
        // Keeps a more exact code set earlier. When reading the parameters fails and the job's
        // code is still 0, it becomes 60600.
        if (a_job.getErrorCode() == 0)
            a_job.setErrorCode(60600);
        KxLogWrite(1, kCheckFunction, __LINE__, m_jobId, " %s", e.getMessage().c_str());
        a_job.setErrorString(e.getMessage());
        handle.release();
        return false;
    } catch (...) {
        KxLogWrite(1, kCheckFunction, __LINE__, m_jobId, "Internal error while checking the mount path");
        a_job.setErrorCode(60600);
        a_job.setErrorString("Internal Error while checking the mount path");
        handle.release();
        return false;
    }
}

bool KXSnapOSUtilASM::scanASMDisks(SMVolSnapInfo& a_job)
{
    InitASM params;
    Handle handle;
    try {
        if (!KXSOASM::init_asmsnapapi())
            raise(kScanFunction, "Internal Error: Unable to load libTolvane library", __LINE__);
        unsigned long clientId =
            a_job.numOfVolume() > 0 ? static_cast<unsigned long>(a_job.volumeListBegin()->getMountHostId()) : 0;
        if (a_job.getJobId() != 0)
            setJobID(a_job.getJobId());
        // Zero comes from an empty volume list or a first volume whose host id is 0; the local
        // client's id, looked up by name, then takes its place.
        if (clientId == 0) {
            const std::string name = EvDebug::getClientName();
            if (name.empty()) {
                KxLogWrite(1, kScanFunction, __LINE__, m_jobId, "Failed to find local clientname for client ");
                raise(kScanFunction, "Failed to lookup local clientname", __LINE__);
            }
            KXClient client(name, 0, 0, nullptr);
            if (client.getClientId(clientId) != 0) {
                KxLogWrite(1, kScanFunction, __LINE__, m_jobId, "Failed to lookup clientname for client [%s]",
                           name.c_str());
                raise(kScanFunction, "Failed to lookup clientname", __LINE__);
            }
        }
        // Without the instance's parameters there is nothing to scan with.
        readParameters(kScanFunction, 2, static_cast<uint32_t>(clientId), params, m_jobId);
        handle.create(params, m_oEvent, kScanFunction, m_jobId);
        bool result = true;
        // A failed scan is not thrown: it is logged, the handle is released as after a good one,
        // and the return value alone tells the caller.
        if (KXSOASM::scanASMDisks(handle.get()) != 0) {
            KxLogWrite(-1, kScanFunction, __LINE__, m_jobId, "Failed to scanASMdisks for cleaning up ASM snap devices.");
            result = false;
        }
        handle.release();
        return result;
    } catch (const KxException& e) {
        KxLogWrite(1, kScanFunction, __LINE__, m_jobId, " %s", e.getMessage().c_str());
        handle.release();
        return false;
    } catch (...) {
        KxLogWrite(1, kScanFunction, __LINE__, m_jobId, " Internal error while scanning the ASSM disks");
        handle.release();
        return false;
    }
}
