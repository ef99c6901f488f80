#include "KXSnapClientAPIInternal.h"

#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"

// Test-clone environments are not offered by this build yet: both requests
// fail and say so, on the object and on the record.

bool KXSnapClientAPIInternal::createTestCloneEnvs(SMVolSnapInfo& a_record)
{
    m_pVolSnapInfo = &a_record;
    m_jobId = a_record.getJobId();
    setErrorCode(60100, "Test-clone environments are not available in this build.");
    setStatusAndErrorCode(-1, 60100);
    KXSCA_LOG("KXSnapClientAPIInternal::createTestCloneEnvs", -1, "Request refused. Err [%d:%s].", m_errCode,
              m_errStr.c_str());
    return false;
}

bool KXSnapClientAPIInternal::deleteTestCloneEnvs(SMVolSnapInfo& a_record)
{
    m_pVolSnapInfo = &a_record;
    m_jobId = a_record.getJobId();
    setErrorCode(60100, "Test-clone environments are not available in this build.");
    setStatusAndErrorCode(-1, 60100);
    KXSCA_LOG("KXSnapClientAPIInternal::deleteTestCloneEnvs", -1, "Request refused. Err [%d:%s].", m_errCode,
              m_errStr.c_str());
    return false;
}

bool KXSnapClientAPIInternal::getTestCloneEnvs(int, int, int, int, SMVolSnapInfo& a_record)
{
    m_pVolSnapInfo = &a_record;
    m_jobId = a_record.getJobId();
    setErrorCode(60100, "Test-clone environments are not available in this build.");
    setStatusAndErrorCode(-1, 60100);
    return false;
}
