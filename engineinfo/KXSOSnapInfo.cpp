#include "KXSOSnapInfo.h"

#include <cstdarg>

#include "EvDebug.h"

KxCriticalSection KXSOSnapInfo::snapCSLock;

namespace {

// Plug-in log levels to the library's: detail, ordinary, and two kinds of failure.
int mapPluginLevel(int a_nLevel)
{
    switch (a_nLevel) {
    case 0: return 2;
    case 1: return 0;
    case 2:
    case 3: return -1;
    default: return 0;
    }
}

} // namespace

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
    EvDebug(m_event).DebugJob(mapPluginLevel(a_eLevel), "", jobId(), "%s", a_pszMessage ? a_pszMessage : "NULL");
}

void KXSOSnapInfo::logMessage(int a_nLevel, const char* a_pszFunction, const char* a_pszFormat, ...)
{
    va_list args;
    va_start(args, a_pszFormat);
    EvDebug(m_event).handleMsgEventDebug_NEW(mapPluginLevel(a_nLevel), nullptr, 0, -1, jobId(),
                                             a_pszFunction ? a_pszFunction : "", a_pszFormat, args);
    va_end(args);
}

int KXSOSnapInfo::getSnapNumber() { return m_nSnapId; }

int KXSOSnapInfo::getSnapNumberEx() { return m_nSnapId; }

bool KXSOSnapInfo::refreshSnap()
{
    positionSnap();
    return true;
}
