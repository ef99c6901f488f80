/*
 * Tells an external monitor about the volumes of a job around mount and unmount, and stores the
 * host's iSCSI initiator name in the job's metadata. The monitor is optional: its entry point is
 * loaded on first use and kept in m_pfnVolumeMonitorCtrl, and any failure is logged without
 * failing the phase. The initiator name goes into the record passed in, not through
 * m_pVolSnapInfo, and is added at most once.
 */
#include <algorithm>
#include <string>

#include "CRoLibrary.h"
#include "CRoPath.h"
#include "EvDebug.h"
#include "KXOSUtil.h"
#include "KXPI_Focus.h"
#include "KXPI_PlatformBase.h"
#include "KXSnapPredicates.h"
#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

namespace {

constexpr const char* kMonitorLibrary = "libSelvaric.so";
constexpr const char* kMonitorEntry = "volumeMonitoringCtrl";
constexpr int kMounted = 59;
constexpr int kUnmounted = 79;
constexpr int kLocalIQNType = 113;
constexpr int kJobRefType = 4;

using VolumeMonitorCtrl = int (*)(const char* a_focus, int a_jobId, int a_volumeId, const char* a_mountPath,
                                  int a_operation);

} // namespace

// Returns true on every path, so callers need not test the result.
bool RIRISnapHandlerInternal::configureDCMonitor(int a_operation)
{
    const char* function = "RIRISnapHandlerInternal::configureDCMonitor";
    if (!m_pVolSnapInfo)
        return true;
    if (!m_pfnVolumeMonitorCtrl) {
        // Only the copy in the product's library folder is loaded, never one
        // the loader's search path happens to find.
        KXPI_PlatformBase platform;
        const std::string path = CRoPath::Append(platform.getBaseHomeDirectory(), kMonitorLibrary);
        // The address found through this local object is used long after it is destroyed, so the
        // library has to stay loaded beyond that point.
        CRoLibrary library(false);
        CRoError error = library.Load(path.c_str(), false);
        if (error.IsError()) {
            debugLvl(function, -1, "Failed to load library '%s', error=%s. Skipping configuration of DC Monitor.",
                     path.c_str(), error.AsString().c_str());
            return true;
        }
        void* address = nullptr;
        error = library.GetAddress(kMonitorEntry, address);
        if (error.IsError()) {
            debugLvl(function, -1, "Failed to find addr of '%s', error=%s. Skipping configuration of DC Monitor.",
                     kMonitorEntry, error.AsString().c_str());
            return true;
        }
        if (!address) {
            debugLvl(function, -1, "Failed to get addr of '%s', error=%s. Skipping configuration of DC Monitor.",
                     kMonitorEntry, error.AsString().c_str());
            return true;
        }
        // Stored after the three checks have passed; a failed attempt leaves the field null and
        // the next call tries to load again.
        m_pfnVolumeMonitorCtrl = address;
    }
    auto control = reinterpret_cast<VolumeMonitorCtrl>(m_pfnVolumeMonitorCtrl);
    const std::string focus = KXPI_Focus::getFocus();
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume) {
        // Operation 1 reaches volumes at status 59 and operation 3 those at 79; 0 and 2 skip none.
        // A volume at 58 after a failed mount is thus passed over by operation 1.
        if ((a_operation == 1 && volume->getMountStatus() != kMounted) ||
            (a_operation == 3 && volume->getMountStatus() != kUnmounted))
            continue;
        const std::string mountPath = volume->getMountPath();
        int result = control(focus.c_str(), m_jobId, volume->getSMVolumeId(), mountPath.c_str(), a_operation);
        // One refused volume is logged and the loop goes on to the next.
        if (result != 0)
            debugLvl(function, -1, "Failed to exclude path '%s' for volume %d, error=%d", mountPath.c_str(),
                     volume->getSMVolumeId(), result);
    }
    return true;
}

void RIRISnapHandlerInternal::findAndSetLocalIQN(SMVolSnapInfo* a_record, KXSO::KXOSUtil* a_osUtil,
                                                 const EvEvent* a_logger, int& a_jobId)
{
    const char* function = "findAndSetLocalIQN";
    EvEvent own;
    EvDebug debug(a_logger ? *a_logger : own);
    if (!a_record)
        return;
    char name[1024] = {};
    // The length is a short: 1024 fits, but a buffer above 32767 bytes would not.
    short length = sizeof(name);
    // A null helper is expected here: hostOSUtil() gives one in simulator mode, and the job then
    // goes on without the name.
    if (!a_osUtil || !a_osUtil->getiSCSIInitiatorNodeName(nullptr, name, length)) {
        debug.DebugLvl(function, 0, a_jobId, "Warning, failed to get local IQN");
        return;
    }
    // Ends the string even if the call filled the whole buffer.
    name[sizeof(name) - 1] = '\0';
    debug.DebugLvl(function, 0, a_jobId,
                   "Got local IQN [%s]for Pseudo Block Device SCSI Server Mount, Setting Metadata", name);
    const SMVolSnapInfo& view = *a_record;
    auto found =
        std::find_if(view.metaDataListBegin(), view.metaDataListEnd(), isMetaType(kLocalIQNType, kJobRefType));
    // An entry already present wins, so a repeated mount or unmount neither overwrites nor
    // duplicates it.
    if (found != view.metaDataListEnd()) {
        debug.DebugLvl(function, 0, a_jobId, "Local IQN Metadata already set as [%s]", found->getMetaData().c_str());
        return;
    }
    SMMetaDataInfo entry;
    entry.setMetaDataId(0);
    entry.setDbOpMode(SM_DBOP_TRANSIENT);
    entry.setRefType(kJobRefType);
    entry.setRefId(0);
    entry.setMetaDataType(kLocalIQNType);
    entry.setMetaData(name);
    int id = a_record->addMetaData(entry, true);
    debug.DebugLvl("void RIRISnapHandlerInternal::findAndSetLocalIQN(SMVolSnapInfo*, KXSO::KXOSUtil*, EvEvent*, int&)",
                   2, a_jobId, "Added Local IQN Info in Metadata with id [%d] ", id);
}
