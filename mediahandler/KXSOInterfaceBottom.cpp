/*
 * Ends the layer stack by handing each operation to the layer's own m_handler. The handler gets
 * this layer's logger just before an operation and then works on the job record; the two error
 * calls ask the same handler afterwards and leave its logger alone. Exceptions stop at
 * kxsoGuarded, so the layers above see only false or 0.
 */
#include "EvEvent.h"
#include "KXSOInterface.h"
#include "mediahandler/KXSOGuard.h"

// Logs the hand-over, points the handler at this layer's logger and runs
// the handler's operation of the same name.
#define KXSO_BOTTOM_OPERATION(name, Record)                                                                           \
    bool KXSOInterfaceBottom::name(Record& a_record)                                                                  \
    {                                                                                                                 \
        return kxsoGuarded(*this, #name, [&] {                                                                        \
            logMessage(0, #name, "In KXSOInterfaceBottom::" #name " - Calling RIRISnapHandler::" #name);              \
            m_handler.setLogger(getLogger());                                                                         \
            return m_handler.name(a_record);                                                                          \
        });                                                                                                           \
    }

// The logger is handed over on each call because setLogger may have replaced the layer's logger
// since the last one, and may have deleted the old one.
KXSO_BOTTOM_OPERATION(prepareVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(prepareRemoteSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(preCreateVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(createVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(createRemoteSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(postCreateVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(deleteVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(deleteRemoteSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(revertVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(reconVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(execVolumeSnaps, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(updateVolSnapInfo, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(processVPDInfo, SMVolSnapInfo)
KXSO_BOTTOM_OPERATION(getArrayInfo, SMVolSnapInfo2)
KXSO_BOTTOM_OPERATION(getDFMReportInfo, SMDFMReportInfo)
KXSO_BOTTOM_OPERATION(pruneDatasetsAndMembers, SMDataSetAndMemberPruneInfo)
KXSO_BOTTOM_OPERATION(mountVolumes, SMVolSnapInfo)
#undef KXSO_BOTTOM_OPERATION


bool KXSOInterfaceBottom::unmountVolumes(SMVolSnapInfo& a_record)
{
    const char* tag = "KXSOInterfaceBottom::unmountVolumes";
    return kxsoGuarded(*this, tag, [&] {
        logMessage(0, tag, "In %s - Calling RIRISnapHandler::unmountVolumes", tag);
        // As in the macro, the logger must be set before the handler runs; only the tag differs,
        // by carrying the class name.
        m_handler.setLogger(getLogger());
        return m_handler.unmountVolumes(a_record);
    });
}

int KXSOInterfaceBottom::getErrCode()
{
    // An exception while reading the code gives 0, the same value the upper layers return when
    // there is no layer to ask.
    return kxsoGuarded(*this, "getErrCode", [&] { return m_handler.getErrCode(); });
}

int KXSOInterfaceBottom::getErrCodeAndStr(std::string& a_text)
{
    return kxsoGuarded(*this, "getErrCodeAndStr", [&] { return m_handler.getErrCodeAndStr(a_text); });
}
