/*
 * Passes snapshot requests on to one RIRISnapHandlerInternal object, which the handler creates in
 * its constructor and deletes in its destructor. A request method wraps the internal method of the
 * same name in a lambda and gives it to runRequest together with the object's pointer. The lambda
 * captures its arguments by reference, so the internal method works on the caller's own record or
 * list. The logger and error getters call the object directly and test the pointer themselves.
 */
#include "RIRISnapHandler.h"

#include <new>

#include "mediahandler/RIRISnapHandlerInternal.h"

// The result of init() is dropped here, so a failed allocation shows up only later, for example as
// -1 from getErrCode().
RIRISnapHandler::RIRISnapHandler() { init(); }

RIRISnapHandler::~RIRISnapHandler()
{
    delete m_pInternal;
    m_pInternal = nullptr;
}

// Creates the internal object once: a further call keeps the existing one and answers true, and
// after a failed allocation it tries again. std::nothrow turns only a failed allocation into a
// null pointer; an exception from the object's constructor still passes through.
bool RIRISnapHandler::init()
{
    if (!m_pInternal)
        m_pInternal = new (std::nothrow) RIRISnapHandlerInternal();
    return m_pInternal != nullptr;
}

// Without an internal object the logger is dropped, not kept for a later init().
void RIRISnapHandler::setLogger(const EvEvent* a_logger)
{
    if (m_pInternal)
        m_pInternal->setLogger(a_logger);
}

int RIRISnapHandler::getErrCode() { return m_pInternal ? m_pInternal->getErrCode() : -1; }

// Without an internal object the answer is -1 and the text is emptied, so that text from an
// earlier call is not taken for this one.
int RIRISnapHandler::getErrCodeAndStr(std::string& a_text)
{
    if (!m_pInternal) {
        a_text.clear();
        return -1;
    }
    return m_pInternal->getErrCodeAndStr(a_text);
}

bool RIRISnapHandler::getEngineInfoByEngineID(int a_engineId, SMSnapShotEngineInfo& a_engine)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.getEngineInfoByEngineID(a_engineId, a_engine);
    });
}

bool RIRISnapHandler::prepareVolumeSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.prepareVolumeSnaps(a_job);
    });
}

bool RIRISnapHandler::preCreateVolumeSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.preCreateVolumeSnaps(a_job);
    });
}

bool RIRISnapHandler::createVolumeSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.createVolumeSnaps(a_job);
    });
}

bool RIRISnapHandler::postCreateVolumeSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.postCreateVolumeSnaps(a_job);
    });
}

bool RIRISnapHandler::deleteVolumeSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.deleteVolumeSnaps(a_job);
    });
}

bool RIRISnapHandler::revertVolumeSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.revertVolumeSnaps(a_job);
    });
}

bool RIRISnapHandler::reconVolumeSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.reconVolumeSnaps(a_job);
    });
}

bool RIRISnapHandler::execVolumeSnaps(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.execVolumeSnaps(a_job);
    });
}

bool RIRISnapHandler::updateVolSnapInfo(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.updateVolSnapInfo(a_job);
    });
}

bool RIRISnapHandler::processVPDInfo(SMVolSnapInfo& a_job)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.processVPDInfo(a_job);
    });
}

bool RIRISnapHandler::updateVolumeProgress(std::vector<std::shared_ptr<QLSnapOpStat>>& a_stats, const int& a_count)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.updateVolumeProgress(a_stats, a_count);
    });
}

bool RIRISnapHandler::mountVolumes(SMVolSnapInfo& a_record) { return mountVolumes(a_record, true); }

bool RIRISnapHandler::mountVolumes(SMVolSnapInfo& a_record, bool a_doMapSnaps)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.mountVolumes(a_record, a_doMapSnaps);
    });
}

bool RIRISnapHandler::unmountVolumes(SMVolSnapInfo& a_record) { return unmountVolumes(a_record, true); }

bool RIRISnapHandler::unmountVolumes(SMVolSnapInfo& a_record, bool a_doUnmapSnaps)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.unmountVolumes(a_record, a_doUnmapSnaps);
    });
}
