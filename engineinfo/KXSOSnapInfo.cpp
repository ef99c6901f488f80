#include "KXSOSnapInfo.h"

#include <cstdarg>
#include <utility>

#include "engineinfo/PluginLog.h"

KxCriticalSection KXSOSnapInfo::snapCSLock;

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

KXSOSnapInfo::SnapEntry KXSOSnapInfo::snapEntry()
{
    return SnapEntry([this] { return const_cast<SMSnapInfo*>(std::as_const(m_volSnapInfo).findSnap(m_nSnapId)); });
}

int KXSOSnapInfo::snapControlHostId()
{
    SnapEntry snap = snapEntry();
    return snap ? snap->getControlHostId() : 0;
}

KXSOSnapInfo::VolSnapMapEntry KXSOSnapInfo::volSnapMapEntry()
{
    return VolSnapMapEntry([this] { return std::as_const(m_volSnapInfo).findVolSnapMapOfSnap(m_nSnapId); });
}

SMVolumeInfo* KXSOSnapInfo::volumeEntry(int a_nVolumeId)
{
    return const_cast<SMVolumeInfo*>(std::as_const(m_volSnapInfo).findVolume(a_nVolumeId));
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
    KxCriticalSectionLock lock(&snapCSLock);
    positionSnap();
    return true;
}
