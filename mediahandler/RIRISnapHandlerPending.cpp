#include "SMVolSnapInfo.h"
#include "mediahandler/RIRISnapHandlerInternal.h"

// Stand-ins until the physical-RDM proxy requests and the recovery snapshot
// at unmap are built: both refuse clearly instead of doing half the work.

bool RIRISnapHandlerInternal::execSnapHandlerOp()
{
    setErrorCode(60422, "Physical-RDM proxy requests are not built yet.");
    return false;
}

bool RIRISnapHandlerInternal::prepareRecoverySnap(std::vector<int>&, SMVolSnapInfo&)
{
    setErrorCode(60410, "The recovery snapshot at unmap is not built yet.");
    if (m_pVolSnapInfo) {
        if (m_pVolSnapInfo->getStatus() == 0)
            m_pVolSnapInfo->setStatus(60410);
        if (m_pVolSnapInfo->getErrorCode() == 0) {
            m_pVolSnapInfo->setErrorCode(60410);
            m_pVolSnapInfo->setErrorString(m_errStr);
        }
    }
    return false;
}

void RIRISnapHandlerInternal::splitOffRecoverySnap(const std::vector<int>&, SMVolSnapInfo&) {}
