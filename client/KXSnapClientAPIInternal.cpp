/*
 * Keeps the state that snapshot requests share: one media-management client, the platform number
 * it is built with, the last error, and a pointer to the job being worked on. The client is owned
 * here and deleted with the object, while the job record is only borrowed and has to outlive the
 * request. Errors live in two places, the object's own code and text and the job's status fields,
 * and a failing helper usually has to set both. The remaining helpers judge or rewrite the volumes
 * and snapshots of the current job.
 */
#include "KXSnapClientAPIInternal.h"

#include <map>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "KXMMSnapAPI.h"
#include "KXPI_Base.h"
#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"
#include "platform/text/LeadingInt.h"

KXSnapClientAPIInternal::KXSnapClientAPIInternal()
    : m_jobId(kNoJob), m_platformType(0), m_pMMSnapAPI(nullptr), m_errCode(60100), m_pVolSnapInfo(nullptr)
{
    // A failed init leaves the object usable: every request checks the
    // media-management client again.
    init();
}

KXSnapClientAPIInternal::~KXSnapClientAPIInternal()
{
    delete m_pMMSnapAPI;
    m_pMMSnapAPI = nullptr;
}

// Clears the client pointer without deleting it, so it belongs to construction, before a client
// exists.
bool KXSnapClientAPIInternal::init()
{
    m_jobId = kNoJob;
    m_platformType = 0;
    m_pMMSnapAPI = nullptr;
    m_errCode = 60100;
    m_errStr.clear();
    m_pVolSnapInfo = nullptr;
    // Has to come before the client is created, because the constructor is given m_platformType.
    getPlatformType();
    if (!createKXMMSnapAPIObject()) {
        KXSCA_LOG("KXSnapClientAPIInternal::init", -1, "Initialization failed. Err [%d:%s]", m_errCode,
                  m_errStr.c_str());
        return false;
    }
    return true;
}

bool KXSnapClientAPIInternal::getPlatformType()
{
    KXPI_Base platform;
    unsigned long mask = platform.getPlatformType();
    KXSCA_LOG("KXSnapClientAPIInternal::getPlatformType", 2, "Platform Type [%lu].", mask);
    // The lowest bit wins: a mask of 0x3 gives 1, 0x2 gives 2, and a mask with neither bit, 0
    // included, gives 4.
    if (mask & 0x1)
        m_platformType = 1;
    else if (mask & 0x2)
        m_platformType = 2;
    else
        m_platformType = 4;
    KXSCA_LOG("KXSnapClientAPIInternal::getPlatformType", 2, "Platform Type [%d].", m_platformType);
    return true;
}

bool KXSnapClientAPIInternal::createKXMMSnapAPIObject()
{
    // The nothrow form makes the null test below meaningful; plain new would throw on a failed
    // allocation instead.
    m_pMMSnapAPI = new (std::nothrow) KXMMSnapAPI(m_platformType);
    if (!m_pMMSnapAPI) {
        setErrorCode(60101, nullptr);
        // During construction no job is attached yet, so the error can go only into the object
        // itself.
        if (m_pVolSnapInfo)
            setStatusAndErrorCode(-1, 60101);
        KXSCA_LOG("KXSnapClientAPIInternal::createKXMMSnapAPIObject", -1,
                  "Failed to create KXMMSnapAPI Object. Err [%d:%s].", m_errCode, m_errStr.c_str());
        return false;
    }
    return true;
}

// Creates the client on demand, so a request can recover from an earlier failed allocation.
bool KXSnapClientAPIInternal::checkKXMMSnapAPIObject()
{
    return m_pMMSnapAPI ? true : createKXMMSnapAPIObject();
}

// Rebuilds the text from m_errCode alone, which drops any detail setErrorCode appended. The
// argument may be m_errStr itself, as deleteFrame passes it.
int KXSnapClientAPIInternal::getErrCodeAndStr(std::string& a_text)
{
    m_errStr = kxscaCatalogueText(m_errCode);
    a_text = m_errStr;
    return m_errCode;
}

// Touches only the object's own error; the job is set separately. With detail "x" the text becomes
// the catalogue text followed by " Error[x]", and a null detail adds nothing.
void KXSnapClientAPIInternal::setErrorCode(int a_code, const char* a_detail)
{
    m_errCode = a_code;
    m_errStr = kxscaCatalogueText(a_code);
    if (a_detail)
        m_errStr += std::string(" Error[") + a_detail + "]";
}

// Needs a current job, as the pointer is not tested. The job receives the plain catalogue text,
// without the detail kept in m_errStr.
void KXSnapClientAPIInternal::setStatusAndErrorCode(int a_status, int a_code)
{
    m_pVolSnapInfo->setStatus(a_status);
    m_pVolSnapInfo->setErrorCode(a_code);
    m_pVolSnapInfo->setErrorString(kxscaCatalogueText(a_code));
}

// Marks a single volume. publicEnd later takes a non-zero code or a negative status as that
// volume's own outcome.
void KXSnapClientAPIInternal::setStatusAndErrorCode(int a_status, int a_code, SMVolumeInfo& a_volume)
{
    a_volume.setStatus(a_status);
    a_volume.setErrorCode(a_code);
    a_volume.setErrorString(kxscaCatalogueText(a_code));
}

bool KXSnapClientAPIInternal::updateMountStatus(int a_mountStatus)
{
    for (auto it = m_pVolSnapInfo->volumeListBegin(); it != m_pVolSnapInfo->volumeListEnd(); ++it)
        it->setMountStatus(a_mountStatus);
    return true;
}

// Each number must be closed by a bar: "12|7|" gives 12 and 7, while "12|7" gives only 12. A field
// that leadingInt rejects is kept as 0, so later ids hold their position.
std::vector<int> metroIds(const std::string& a_text)
{
    std::vector<int> ids;
    size_t position = 0;
    while (position < a_text.size()) {
        size_t bar = a_text.find('|', position);
        if (bar == std::string::npos)
            break;
        int value = 0;
        if (!leadingInt(std::string_view(a_text).substr(position, bar - position), value))
            value = 0;
        ids.push_back(value);
        position = bar + 1;
    }
    return ids;
}

// Returns 1 on success and 0 on failure, with the error set on both object and job. A control host
// whose reserve text is still empty after the fetch gets no entry in the map.
int KXSnapClientAPIInternal::filterSnapsForMetroConfig(bool a_unmount)
{
    std::map<int, std::vector<int>> metro;
    for (auto it = m_pVolSnapInfo->controlHostListBegin(); it != m_pVolSnapInfo->controlHostListEnd(); ++it) {
        if (it->getReserveFieldStr().empty()) {
            SMControlHostInfo fetched;
            if (!m_pMMSnapAPI || !m_pMMSnapAPI->getControlHostByControlHostId(it->getControlHostId(), fetched)) {
                KXSCA_LOG("KXSnapClientAPIInternal::filterSnapsForMetroConfig", 0,
                          "Failed to get ControlHostInfo for ControlHostId [%d]", it->getControlHostId());
                setErrorCode(60100, "Failed to get ControlHostInfo.");
                setStatusAndErrorCode(-1, 60100);
                return 0;
            }
            // Stored back into the job's host entry, so a later pass finds the text there and need
            // not fetch it again.
            it->setReserveFieldStr(fetched.getReserveFieldStr());
        }
        std::string reserve = it->getReserveFieldStr();
        if (!reserve.empty())
            metro[it->getControlHostId()] = metroIds(reserve);
    }
    if (!m_pVolSnapInfo->filterSnapsForMetroConfig(a_unmount, metro)) {
        KXSCA_LOG("KXSnapClientAPIInternal::filterSnapsForMetroConfig", 0, "Failed to remove secondary active snaps.");
        setErrorCode(60100, "Failed to remove secondary active snaps.");
        setStatusAndErrorCode(-1, 60100);
        return 0;
    }
    return 1;
}

// True means that nothing has to be unmounted, and unmountVolumes then succeeds at once. Every
// volume must have status 39 or lower, or exactly 79: statuses 12 and 79 give true, 12 and 40 give
// false. A record without volumes gives false.
bool KXSnapClientAPIInternal::CheckIfUnmountRequired(SMVolSnapInfo& a_record)
{
    if (a_record.numOfVolume() == 0)
        return false;
    for (auto it = a_record.volumeListBegin(); it != a_record.volumeListEnd(); ++it) {
        int status = it->getMountStatus();
        if (status > 39 && status != 79)
            return false;
    }
    return true;
}

// Hands a_result back untouched unless every condition on the job holds. The snapshot count is
// tested before the first snapshot is read, so an empty list never reaches that access.
bool KXSnapClientAPIInternal::updateMountStatusPartiallyBasedOnSnapStatus(bool a_result, long a_goodSnapStatus,
                                                                          long a_failedMountStatus,
                                                                          long a_goodMountStatus)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    // The media side answers such a job with success and status 60501 when
    // only some snapshots failed, so the volumes are accounted either way.
    if (job.getStatus() != 60501 || !(job.getSnapActionFlagsEx() & 0x400000000L) ||
        job.numOfSnap() == 0 || !(job.snapListBegin()->getSnapFlagsEx() & 0x80) ||
        (job.getAppTypeId() != 106 && job.getAppTypeId() != 134) || job.getSnapShotEngineId() != 60)
        return a_result;

    // The same accounting as the client's own prepare: a failed record
    // update fails, whatever partial code the job carries.
    return accountPartialResult(
        static_cast<int>(a_goodSnapStatus), static_cast<int>(a_failedMountStatus),
        static_cast<int>(a_goodMountStatus), "KXSnapClientAPIInternal::updateMountStatusPartiallyBasedOnSnapStatus",
        "All volumes failed to prepare volume snap. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].", true);
}
