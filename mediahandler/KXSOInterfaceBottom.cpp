#include <exception>

#include "EvEvent.h"
#include "KXSOInterface.h"

namespace {

template <class Work> auto guarded(KXSOInterfaceBase& a_layer, const char* a_tag, Work a_work) -> decltype(a_work())
{
    try {
        return a_work();
    } catch (const std::exception& error) {
        a_layer.logMessage(2, a_tag, "Exception in %s: %s", a_tag, error.what());
    } catch (...) {
        a_layer.logMessage(2, a_tag, "Unknown exception in %s", a_tag);
    }
    return {};
}

} // namespace

// Logs the hand-over, points the handler at this layer's logger and runs
// the handler's operation of the same name.
#define KXSO_BOTTOM_OPERATION(name, Record)                                                                           \
    bool KXSOInterfaceBottom::name(Record& a_record)                                                                  \
    {                                                                                                                 \
        return guarded(*this, #name, [&] {                                                                            \
            logMessage(0, #name, "In KXSOInterfaceBottom::" #name " - Calling RIRISnapHandler::" #name);              \
            m_handler.setLogger(getLogger());                                                                         \
            return m_handler.name(a_record);                                                                          \
        });                                                                                                           \
    }

// The handler operations this build does not have yet fail clearly.
#define KXSO_BOTTOM_MISSING(name, Record)                                                                             \
    bool KXSOInterfaceBottom::name(Record&)                                                                           \
    {                                                                                                                 \
        logMessage(2, #name, "RIRISnapHandler::" #name " is not available in this build");                           \
        return false;                                                                                                 \
    }

KXSO_BOTTOM_MISSING(prepareVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(prepareRemoteSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(preCreateVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(createVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(createRemoteSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(postCreateVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(deleteVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(deleteRemoteSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(revertVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(reconVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(execVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(updateVolSnapInfo, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(processVPDInfo, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(getArrayInfo, SMVolSnapInfo2)
KXSO_BOTTOM_MISSING(getDFMReportInfo, SMDFMReportInfo)
KXSO_BOTTOM_MISSING(pruneDatasetsAndMembers, SMDataSetAndMemberPruneInfo)
KXSO_BOTTOM_MISSING(mountVolumes, SMVolSnapInfo)
KXSO_BOTTOM_MISSING(unmountVolumes, SMVolSnapInfo)
#undef KXSO_BOTTOM_OPERATION
#undef KXSO_BOTTOM_MISSING


int KXSOInterfaceBottom::getErrCode()
{
    return guarded(*this, "getErrCode", [&] { return m_handler.getErrCode(); });
}

int KXSOInterfaceBottom::getErrCodeAndStr(std::string& a_text)
{
    return guarded(*this, "getErrCodeAndStr", [&] { return m_handler.getErrCodeAndStr(a_text); });
}
