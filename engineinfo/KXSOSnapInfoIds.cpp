/*
 * Reads, makes and stores the unique identifier of the object's snapshot. The getters return a
 * stored identifier unchanged; when there is none, the first two forms build a default from ids,
 * and getSnapUUIDv3 builds one from a separator, a job text and options. Whatever is built is
 * stored in the snapshot entry, so later calls through any form see the same text.
 * getPrimarySnapUUID only searches the job's snapshots and makes nothing.
 */
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "KXSOSnapInfo.h"
#include "engineinfo/CallerBuffer.h"
#include "engineinfo/MetaDataList.h"
#include "platform/Clock.h"

namespace {

constexpr int kIdPartMetaData = 153;
constexpr int kOpSourceWithoutIdPart = 4;
constexpr const char* kDefaultIdPart = "ffffff";

constexpr size_t kLowerCase = 0;
constexpr size_t kWithTime = 1;
constexpr size_t kWithoutSnapId = 2;

// Both bits mark the primary snapshot of a source device.
constexpr uint64_t kPrimarySnapFlags = 0x400000000ULL | 0x800000000ULL;

} // namespace

// Takes the tessel id of the job's first volume, or the job's own when it has no volumes. Tessel
// id 2, job 15 and snapshot 7 give "SP_2_15_7".
std::string KXSOSnapInfo::defaultSnapUUID(const SMSnapInfo& a_snap)
{
    int tesselId = m_volSnapInfo.numOfVolume() > 0 ? m_volSnapInfo.volumeListBegin()->getTesselId()
                                                   : m_volSnapInfo.getTesselId();
    return "SP_" + std::to_string(tesselId) + "_" + std::to_string(m_volSnapInfo.getJobId()) + "_" +
           std::to_string(a_snap.getSMSnapId());
}

// The snapshot's identifier, made and stored when it has none yet.
std::string KXSOSnapInfo::storedOrDefaultUUID(SMSnapInfo& a_snap)
{
    std::string uuid = a_snap.getUniqueIdentifier();
    if (uuid.empty()) {
        uuid = defaultSnapUUID(a_snap);
        a_snap.setUniqueIdentifier(uuid);
    }
    return uuid;
}

// Returns 0 with the text, 1 without a snapshot entry, or 2 when the buffer is too small. In the
// last case a_nLen carries the needed length, and a retry gets the same text because the
// identifier is already stored.
int KXSOSnapInfo::getSnapUUID(char* a_pszUUID, short& a_nLen)
{
    SnapEntry snap = snapEntry();
    if (!snap) {
        CallerBuffer::zero(a_pszUUID, a_nLen);
        return 1;
    }
    std::string uuid = storedOrDefaultUUID(*snap);
    if (CallerBuffer::fits(a_pszUUID, a_nLen, uuid.size()))
        return CallerBuffer::copyOut(uuid, a_pszUUID, a_nLen);
    CallerBuffer::zero(a_pszUUID, a_nLen);
    a_nLen = CallerBuffer::neededLength<short>(uuid.size());
    return 2;
}

int KXSOSnapInfo::setSnapUUID(char* a_pszUUID)
{
    SnapEntry snap = snapEntry();
    if (!snap)
        return 1;
    // Null clears the identifier, so the next getSnapUUID or getSnapUUIDv2 makes and stores a
    // default again.
    snap->setUniqueIdentifier(a_pszUUID ? a_pszUUID : "");
    return 0;
}

bool KXSOSnapInfo::getSnapUUIDv2(std::string& a_strUUID)
{
    a_strUUID.clear();
    SnapEntry snap = snapEntry();
    if (!snap)
        return false;
    a_strUUID = storedOrDefaultUUID(*snap);
    return true;
}

// The separator and options count only while no identifier is stored. With "_", job 12, snapshot
// 34 and the default part the result is "KX_ffffff_12_34"; kWithoutSnapId drops "_34", and
// kWithTime appends the clock value.
bool KXSOSnapInfo::getSnapUUIDv3(const std::string& a_strSeparator, const std::bitset<64>& a_options,
                                 std::string& a_strUUID)
{
    a_strUUID.clear();
    SnapEntry snap = snapEntry();
    if (!snap)
        return false;
    std::string existing = snap->getUniqueIdentifier();
    if (!existing.empty()) {
        a_strUUID = existing;
        return true;
    }
    std::string part;
    {
        KxCriticalSectionLock lock(&snapCSLock);
        auto it = MetaDataList::find(m_volSnapInfo, MetaDataList::kRefJob, 0, kIdPartMetaData);
        if (it != m_volSnapInfo.metaDataListEnd())
            part = it->getMetaData();
        else if (m_volSnapInfo.getOpSource() == kOpSourceWithoutIdPart)
            part = kDefaultIdPart;
        else
            return false;
    }
    std::string uuid = "KX" + a_strSeparator + part + a_strSeparator + std::to_string(m_volSnapInfo.getJobId());
    if (!a_options.test(kWithoutSnapId))
        uuid += a_strSeparator + std::to_string(snap->getSMSnapId());
    if (a_options.test(kWithTime))
        uuid += a_strSeparator + std::to_string(static_cast<long long>(platformClock().time()));
    // Runs last, so the prefix, the job text and the separator are lowered too: "KX_ffffff_12"
    // becomes "kx_ffffff_12".
    if (a_options.test(kLowerCase))
        for (char& c : uuid)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    snap->setUniqueIdentifier(uuid);
    a_strUUID = uuid;
    return true;
}

bool KXSOSnapInfo::getPrimarySnapUUID(std::string& a_strUUID)
{
    a_strUUID.clear();
    SnapEntry snap = snapEntry();
    if (!snap)
        return false;
    std::string source = snap->getSnapSourceDevice();
    for (auto it = m_volSnapInfo.snapListBegin(); it != m_volSnapInfo.snapListEnd(); ++it) {
        uint64_t flags = static_cast<uint64_t>(it->getSnapFlagsEx());
        // Comparing with the whole mask demands both bits; a plain non-zero test would also accept
        // a snapshot with just one. The identifier is returned as stored and may be empty.
        if ((flags & kPrimarySnapFlags) == kPrimarySnapFlags && it->getSnapSourceDevice() == source) {
            a_strUUID = it->getUniqueIdentifier();
            return true;
        }
    }
    return false;
}
