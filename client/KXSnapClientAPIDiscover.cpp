/*
 * Discovers the volumes of a job and, for engine ids 23 and 24, chooses a snapshot engine for each
 * discovered snapshot from its SCSI inquiry data. discoverLocally runs the OS utility first and
 * goes on to selectEngines only when that succeeded. There the order is fixed: standard inquiry,
 * vendor names, engines for those vendors, VPD pages those engines ask for, then processVPDInfo.
 * Each step reads what the one before left in the shared job record, and failures are kept in
 * m_errCode and m_errStr.
 */
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KXMMSnapAPI.h"
#include "KXPlatformInfo.h"
#include "KXSnapClientAPIInternal.h"
#include "KXSnapOSUtil.h"
#include "SMVolSnapInfo.h"
#include "client/ClientInternal.h"
#include "client/KXSnapClientAPIRouting.h"

std::vector<unsigned char> vpdPageCodes(const std::string& a_pages)
{
    std::vector<unsigned char> codes;
    if (a_pages.empty())
        return codes;
    // Every comma-separated code, and the remainder after the last comma.
    size_t start = 0;
    // The loop ends only after storing the token that has no comma behind it. When the text ends
    // in a comma, start equals the length, for which substr returns an empty string instead of
    // throwing.
    for (;;) {
        size_t comma = a_pages.find(',', start);
        std::string token = a_pages.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // "80,83" gives 0x80 and 0x83, and "1B0" is cut to 0xB0. strtoul returns 0 for a token
        // without hexadecimal digits, so "80," gives 0x80 and 0x00.
        codes.push_back(static_cast<unsigned char>(std::strtoul(token.c_str(), nullptr, 16) & 0xFF));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return codes;
}

namespace {

constexpr const char* kDiscover = "KXSnapClientAPIInternal::discoverVolumeDetails";
// A flag in the job's extended action flags, while the next constant is tested against an engine's
// extended capabilities. The second one is bit 33 and needs a long of 64 bits.
constexpr long kMultiStorage = 0x80000000L;
constexpr long kMultiStorageCapability = 0x200000000L;

} // namespace

// Finds an engine of the job by its id.
struct SnapshotEngineFind {
    explicit SnapshotEngineFind(int a_engineId) : m_engineId(a_engineId) {}
    bool operator()(const SMSnapShotEngineInfo& a_engine) const { return a_engine.getSnapShotEngineId() == m_engineId; }
    int m_engineId;
};

bool KXSnapClientAPIInternal::discoverVolumeDetails()
{
    if (getSnapSimMode() > 0)
        return discoverVolumeDetailsStub();
    return runSteps(SM_OP_PREPARE, MMSM_RO_DISCOVER, [this]() { return discoverLocally(); }, false);
}

// One local pass: the OS utility's discovery, then the engine choice of the
// two automatic-selection engines.
bool KXSnapClientAPIInternal::discoverLocally()
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    EvDebug(m_event).DebugJob(0, kDiscover, static_cast<long long>(m_jobId), "APP TYPE ID:[%d]", job.getAppTypeId());
    // Owned here and released on each return path; selectEngines only borrows it. A null result is
    // treated below as a failed discovery.
    std::unique_ptr<KXSnapOSUtil> osUtil(
        KXSnapOSUtil::getInstance(job.getAppTypeId(), job.getSnapShotEngineId(), &job));
    bool ok = osUtil && osUtil->discoverVolumeDetails(job);
    KXSCA_LOG(kDiscover, 0, "From Snap OS Util VolSnap:Status-[%d] Err-[%d:%s].", job.getStatus(),
              job.getErrorCode(), job.getErrorString().c_str());
    if (!ok) {
        // Without the discovered devices an engine choice could only report
        // a misleading capability failure: the discovery's failure stands.
        m_errCode = 60102;
        KXSCA_LOG(kDiscover, -1, "Failed to discover Volume Details. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].",
                  m_errCode, m_errStr.c_str(), job.getStatus(), job.getErrorCode(), job.getErrorString().c_str());
        return false;
    }
    const int engineId = job.getSnapShotEngineId();
    if (engineId == 23 || engineId == 24)
        return selectEngines(*osUtil);
    // With an engine fixed by the job there is no selection, so this one bit is cleared even if it
    // was set on entry. The other flags stay.
    job.setSnapActionFlagsEx(job.getSnapActionFlagsEx() & ~kMultiStorage);
    return true;
}

bool KXSnapClientAPIInternal::selectEngines(KXSnapOSUtil& a_osUtil)
{
    SMVolSnapInfo& job = *m_pVolSnapInfo;
    std::set<std::string> vendors;
    std::map<std::string, int> vendorEngines;
    std::unique_ptr<ClientInProcess> stack = makeClientInProcess(&m_event);
    // Puts the same code and text into this object and the job, then returns false so that callers
    // can write "return fail(...)".
    auto fail = [&](const std::string& a_text) {
        m_errCode = 60102;
        m_errStr = a_text;
        job.setStatus(-1);
        job.setErrorCode(m_errCode);
        job.setErrorString(m_errStr);
        KXSCA_LOG(kDiscover, -1, "Failed to discover Volume Details. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].",
                  m_errCode, m_errStr.c_str(), job.getStatus(), job.getErrorCode(), job.getErrorString().c_str());
        return false;
    };

    KXPlatformInfo info;
    int enabled = 0;
    // A value that cannot be read counts as 0, so the feature stays off unless the setting exists
    // and is not zero.
    if (!info.getRegInt("~Pellam/", "nEnableMultiStorageSnap", &enabled))
        enabled = 0;
    if (enabled == 0) {
        m_errCode = 60156;
        m_errStr = "MultiStorage feature is not enabled.";
        setStatusAndErrorCode(-1, 60156);
        KXSCA_LOG(kDiscover, -1, "Failed to discover Volume Details. Err [%d:%s]. VolSnapInfo Status-[%d] Err [%d:%s].",
                  m_errCode, m_errStr.c_str(), job.getStatus(), job.getErrorCode(), job.getErrorString().c_str());
        return false;
    }
    KXSCA_LOG(kDiscover, 0, "Starting Auto Engine Discovery");
    // Set while the selection runs; the count of vendors and control hosts at the end decides
    // whether it stays.
    job.setSnapActionFlagsEx(job.getSnapActionFlagsEx() | kMultiStorage);

    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it)
        it->newInquiry(0);
    // The first pass, with 0, has to come before the loop below, which reads vendor, product and
    // identifier. The second pass, with 1, follows once the VPD page codes are known.
    a_osUtil.inquireSCSIList(job, 0);
    for (auto it = job.snapListBegin(); it != job.snapListEnd(); ++it) {
        // One device lacking one of the three values ends the selection for the whole job, since
        // no engine could be matched to it by vendor.
        if (it->getVendor().empty() || it->getProduct().empty() || it->getDevId().empty())
            return fail("Failed to obtain info from Standard Inquiry for device [" + it->getSnapDevice() + "]");
        KXSCA_LOG(kDiscover, 0, "Vendor : [%s] Product : [%s] Drive Identifier : [%s]", it->getVendor().c_str(),
                  it->getProduct().c_str(), it->getDevId().c_str());
        // Duplicates collapse here: three devices of two vendors leave two names and so two engine
        // requests.
        vendors.insert(it->getVendor());
    }
    KXSCA_LOG(kDiscover, 0, "Auto Engine : Unique Vendors found : [%zu]", vendors.size());
    if (!populateEngineInfo(vendors, job, vendorEngines))
        return fail("populateEngineInfo Failed");

    // The loop goes on after the first engine without the capability, so the log names each of
    // them before the job is refused.
    bool capable = true;
    for (auto it = job.snapEngineListBegin(); it != job.snapEngineListEnd(); ++it) {
        if (!(it->getCapabilitiesEx() & kMultiStorageCapability)) {
            KXSCA_LOG(kDiscover, -1, "Error :  [%s] Engine doesn't support Multi-Storage ",
                      it->getSnapEngineName().c_str());
            capable = false;
        }
    }
    if (!capable) {
        setStatusAndErrorCode(-1, 60156);
        KXSCA_LOG(kDiscover, -1, "Error :  One or More Engines doesn't support Multi-Storage Capability");
        return false;
    }

    for (auto snap = job.snapListBegin(); snap != job.snapListEnd(); ++snap) {
        // The vendor text from the inquiry must equal the engine's SCSI vendor name exactly, as
        // the map compares whole strings.
        auto mapped = vendorEngines.find(snap->getVendor());
        if (mapped == vendorEngines.end())
            return fail("Required Engine not found");
        snap->setSnapShotEngineId(mapped->second);
        auto engine = std::find_if(job.snapEngineListBegin(), job.snapEngineListEnd(), SnapshotEngineFind(mapped->second));
        if (engine == job.snapEngineListEnd())
            return fail("Engine info not populated");
        // An engine listing "80,83" adds two inquiries to each of its snapshots, which the second
        // pass then sends.
        for (unsigned char page : vpdPageCodes(engine->getVPDPages()))
            snap->newInquiry(page);
    }
    a_osUtil.inquireSCSIList(job, 1);
    if (!stack->processVPDInfo(job))
        return fail("processVPDInfo Failed");
    KXSCA_LOG(kDiscover, 0, "processVPD Completed. [%d] Ctrl Hosts Found", job.numOfControlHost());
    // Two vendors, or one vendor with two control hosts, keep the flag; one vendor with at most
    // one control host clears it.
    if (vendors.size() > 1 || job.numOfControlHost() > 1) {
        KXSCA_LOG(kDiscover, 0, "Auto Engine : Multi Engine and/or Multi Array Job");
        job.setSnapActionFlagsEx(job.getSnapActionFlagsEx() | kMultiStorage);
    } else {
        KXSCA_LOG(kDiscover, 0, "Auto Engine : Single Engine Single Array Job");
        job.setSnapActionFlagsEx(job.getSnapActionFlagsEx() & ~kMultiStorage);
    }
    return true;
}

bool KXSnapClientAPIInternal::populateEngineInfo(std::set<std::string> a_vendors, SMVolSnapInfo& a_record,
                                                 std::map<std::string, int>& a_vendorEngines)
{
    const char* function = "KXSnapClientAPIInternal::populateEngineInfo";
    std::vector<SMSnapShotEngineInfo> engines;
    engines.reserve(a_vendors.size());
    for (const std::string& vendor : a_vendors) {
        // Each request carries just the vendor name. The same vector receives the answer, so after
        // the query its entries are read as full engines.
        SMSnapShotEngineInfo request;
        request.setSCSIVendorName(vendor);
        engines.push_back(request);
    }
    int type = 0;
    // Engine 23 asks for list type 1 and engine 24 for type 2. Another id is refused before the
    // query is made.
    if (a_record.getSnapShotEngineId() == 23) {
        type = 1;
    } else if (a_record.getSnapShotEngineId() == 24) {
        type = 2;
    } else {
        KXSCA_LOG(function, -1, "Invalid Engine ID, Not an Auto Discover Engine");
        return false;
    }
    if (!getSnapshotEngines(engines, type)) {
        KXSCA_LOG(function, -1, "getSnapShotEngines Failed");
        return false;
    }
    KXSCA_LOG(function, 0, "Got [%zu] Engines from DB", engines.size());
    for (const SMSnapShotEngineInfo& engine : engines) {
        a_record.addSnapShotEngine(engine);
        // insert leaves an existing key alone, so when two engines share a vendor name the first
        // one returned is used for its snapshots, though both are added to the job.
        a_vendorEngines.insert({engine.getSCSIVendorName(), engine.getSnapShotEngineId()});
        KXSCA_LOG(function, 0, "Engine ID : [%d] Engine : [%s] SCSIVendorName : [%s]", engine.getSnapShotEngineId(),
                  engine.getSnapEngineName().c_str(), engine.getSCSIVendorName().c_str());
    }
    return true;
}

bool KXSnapClientAPIInternal::getSnapshotEngines(std::vector<SMSnapShotEngineInfo>& a_list, int a_type)
{
    if (m_pMMSnapAPI->getAutoSnapShotEngineList(a_list, a_type))
        return true;
    // Fetches code and text together. selectEngines later replaces both with its own failure, so
    // the log line below is where the original reason remains.
    m_errCode = m_pMMSnapAPI->getErrCodeAndString(m_errStr);
    KXSCA_LOG("KXSnapClientAPIInternal::getSnapShotEngines ", -1, "Failed to get SnapShot Engine List. Err [%d:%s].",
              m_errCode, m_errStr.c_str());
    return false;
}
