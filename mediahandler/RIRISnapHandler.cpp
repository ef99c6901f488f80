#include "RIRISnapHandler.h"

#include <new>

#include "mediahandler/RIRISnapHandlerInternal.h"

RIRISnapHandler::RIRISnapHandler() { init(); }

RIRISnapHandler::~RIRISnapHandler()
{
    delete m_pInternal;
    m_pInternal = nullptr;
}

bool RIRISnapHandler::init()
{
    if (!m_pInternal)
        m_pInternal = new (std::nothrow) RIRISnapHandlerInternal();
    return m_pInternal != nullptr;
}

void RIRISnapHandler::setLogger(const EvEvent* a_logger)
{
    if (m_pInternal)
        m_pInternal->setLogger(a_logger);
}

int RIRISnapHandler::getErrCode() { return m_pInternal ? m_pInternal->getErrCode() : -1; }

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
    return m_pInternal && m_pInternal->getEngineInfoByEngineID(a_engineId, a_engine);
}
