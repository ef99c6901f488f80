#include "KXSOSnapArrayInfo.h"

#include "KXSOSnapInfo.h"

KXSOSnapArrayInfo::KXSOSnapArrayInfo(SMVolSnapInfo& a_volSnapInfo, int a_nArrayNum, const EvEvent& a_event)
    : m_volSnapInfo(a_volSnapInfo), m_nArrayNum(a_nArrayNum), m_event(a_event)
{
}

KXSOSnapArrayInfo::~KXSOSnapArrayInfo() = default;

// The control host is found again at each call (by the record's id index)
// rather than kept as a position, which a growing list would invalidate.
template <typename T>
int KXSOSnapArrayInfo::read(T& a_out, T (SMControlHostInfo::*a_getter)() const)
{
    KxCriticalSectionLock lock(&KXSOSnapInfo::snapCSLock);
    const SMControlHostInfo* host = m_volSnapInfo.findControlHost(m_nArrayNum);
    if (!host)
        return 1;
    a_out = (host->*a_getter)();
    return 0;
}

int KXSOSnapArrayInfo::getArrayNum(int& a_nArrayNum) { return read(a_nArrayNum, &SMControlHostInfo::getControlHostId); }

int KXSOSnapArrayInfo::getArrayId(std::string& a_strArrayId) { return read(a_strArrayId, &SMControlHostInfo::getSMArrayId); }

int KXSOSnapArrayInfo::getHostName(std::string& a_strHostName)
{
    return read(a_strHostName, &SMControlHostInfo::getSMHostName);
}

int KXSOSnapArrayInfo::getHostUserName(std::string& a_strUserName)
{
    return read(a_strUserName, &SMControlHostInfo::getSMHostUserName);
}

int KXSOSnapArrayInfo::getHostUserPswd(std::string& a_strPassword)
{
    return read(a_strPassword, &SMControlHostInfo::getSMHostPassword);
}
