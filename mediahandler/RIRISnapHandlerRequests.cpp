/*
 * Passes array information, DFM report and dataset pruning requests from the public handler to the
 * internal one; each goes through runRequest, which supplies the internal handler, and returns its
 * result with the caller's object passed by reference.
 */
#include "RIRISnapHandler.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

bool RIRISnapHandler::getArrayInfo(SMVolSnapInfo2& a_request)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.getArrayInfo(a_request);
    });
}

bool RIRISnapHandler::getDFMReportInfo(SMDFMReportInfo& a_report)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.getDFMReportInfo(a_report);
    });
}

bool RIRISnapHandler::pruneDatasetsAndMembers(SMDataSetAndMemberPruneInfo& a_request)
{
    return runRequest(m_pInternal, [&](RIRISnapHandlerInternal& a_handler) {
        return a_handler.pruneDatasetsAndMembers(a_request);
    });
}
