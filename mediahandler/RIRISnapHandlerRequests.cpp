#include "RIRISnapHandler.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

bool RIRISnapHandler::getArrayInfo(SMVolSnapInfo2& a_request)
{
    return m_pInternal && m_pInternal->getArrayInfo(a_request);
}

bool RIRISnapHandler::getDFMReportInfo(SMDFMReportInfo& a_report)
{
    return m_pInternal && m_pInternal->getDFMReportInfo(a_report);
}

bool RIRISnapHandler::pruneDatasetsAndMembers(SMDataSetAndMemberPruneInfo& a_request)
{
    return m_pInternal && m_pInternal->pruneDatasetsAndMembers(a_request);
}
