#include "KXSOSnapInfo.h"

#include <cstdarg>
#include <utility>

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

// The snapshot, its map and its volume are found through the job record's
// indexes (first match by id), so an object costs the same at any job size.
// Only const look-ups are used: reading through the object writes nothing
// that other threads reading the same record share.
void KXSOSnapInfo::positionSnap()
{
    const SMVolSnapInfo& job = m_volSnapInfo;
    const SMSnapInfo* snap = job.findSnap(m_nSnapId);
    m_nSnapPos = snap ? static_cast<size_t>(snap - &*job.snapListBegin()) : static_cast<size_t>(job.numOfSnap());
}

SMSnapInfo* KXSOSnapInfo::snapEntry()
{
    return const_cast<SMSnapInfo*>(std::as_const(m_volSnapInfo).findSnap(m_nSnapId));
}

const SMVolSnapMapInfo* KXSOSnapInfo::volSnapMapEntry()
{
    return std::as_const(m_volSnapInfo).findVolSnapMapOfSnap(m_nSnapId);
}

SMVolumeInfo* KXSOSnapInfo::volumeEntry(int a_nVolumeId)
{
    return const_cast<SMVolumeInfo*>(std::as_const(m_volSnapInfo).findVolume(a_nVolumeId));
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
