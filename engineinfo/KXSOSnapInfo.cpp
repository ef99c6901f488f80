#include "KXSOSnapInfo.h"

#include <cstdarg>

#include "engineinfo/PluginLog.h"

KxCriticalSection KXSOSnapInfo::snapCSLock;

KXSOSnapInfo::KXSOSnapInfo(SMVolSnapInfo& a_volSnapInfo, int a_nSnapId, EvEvent a_event)
    : m_volSnapInfo(a_volSnapInfo), m_nSnapPos(0), m_nSnapId(a_nSnapId), m_event(std::move(a_event))
{
    positionSnap();
}

KXSOSnapInfo::~KXSOSnapInfo() = default;

void KXSOSnapInfo::positionSnap()
{
    size_t pos = 0;
    for (auto it = m_volSnapInfo.snapListBegin(); it != m_volSnapInfo.snapListEnd(); ++it, ++pos)
        if (it->getSMSnapId() == m_nSnapId)
            break;
    m_nSnapPos = pos;
}

SMSnapInfo* KXSOSnapInfo::snapEntry()
{
    // The list may have changed since the object was built: an entry that no
    // longer carries our id is looked for again instead of being trusted.
    auto snapCount = [this] { return static_cast<size_t>(m_volSnapInfo.numOfSnap()); };
    if (m_nSnapPos >= snapCount() || (m_volSnapInfo.snapListBegin() + m_nSnapPos)->getSMSnapId() != m_nSnapId)
        positionSnap();
    if (m_nSnapPos >= snapCount())
        return nullptr;
    return &*(m_volSnapInfo.snapListBegin() + m_nSnapPos);
}

const SMVolSnapMapInfo* KXSOSnapInfo::volSnapMapEntry()
{
    for (auto it = m_volSnapInfo.volSnapMapListBegin(); it != m_volSnapInfo.volSnapMapListEnd(); ++it)
        if (it->getSMSnapId() == m_nSnapId)
            return &*it;
    return nullptr;
}

SMVolumeInfo* KXSOSnapInfo::volumeEntry(int a_nVolumeId)
{
    for (auto it = m_volSnapInfo.volumeListBegin(); it != m_volSnapInfo.volumeListEnd(); ++it)
        if (it->getSMVolumeId() == a_nVolumeId)
            return &*it;
    return nullptr;
}

long long KXSOSnapInfo::jobId() { return m_volSnapInfo.getJobId(); }

void KXSOSnapInfo::logMessage(KXSO::LogLevel a_eLevel, const char* a_pszMessage)
{
    pluginLogText(m_event, jobId(), a_eLevel, a_pszMessage);
}

void KXSOSnapInfo::logMessage(int a_nLevel, const char* a_pszFunction, const char* a_pszFormat, ...)
{
    va_list args;
    va_start(args, a_pszFormat);
    pluginLogFormat(m_event, jobId(), a_nLevel, a_pszFunction, a_pszFormat, args);
    va_end(args);
}

int KXSOSnapInfo::getSnapNumber() { return m_nSnapId; }

int KXSOSnapInfo::getSnapNumberEx() { return m_nSnapId; }

bool KXSOSnapInfo::refreshSnap()
{
    positionSnap();
    return true;
}
