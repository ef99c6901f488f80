// The job record's whole-job operations, per-volume values and keyed values.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "SMVolSnapInfo.h"

namespace {

char* duplicate(const std::string& a_text)
{
    char* copy = static_cast<char*>(std::malloc(a_text.size() + 1));
    if (copy)
        std::memcpy(copy, a_text.c_str(), a_text.size() + 1);
    return copy;
}

const char* const kOpTypeNames[] = {
    "SM_OP_GET",     "SM_OP_DELETE",         "SM_OP_MOUNT",         "SM_OP_UNMOUNT",       "SM_OP_REVERT",
    "SM_OP_PREPARE", "SM_OP_CREATE",         "SM_OP_RECON",         "SM_OP_ARRAYINFO",     "SM_OP_EXECUTE",
    "SM_OP_PREPARE_REMOTE", "SM_OP_CREATE_REMOTE", "SM_OP_DELETE_REMOTE", "SM_OP_DBUPDATE", "SM_OP_PRECREATE",
    "SM_OP_POSTCREATE", "SM_OP_VPD",
};

}  // namespace

void SMVolSnapInfo::mergeFrom(SMVolSnapInfo const& a_other)
{
    if (&a_other == this)
        return;
    for (const SMSnapInfo& snap : a_other.m_snaps)
        if (!std::as_const(*this).findSnap(snap.getSMSnapId()))
            addSnap(snap, false);
    // The links and snapshot metadata that went with the snapshots come back.
    for (const SMVolSnapMapInfo& map : a_other.m_volSnapMaps)
        if (!std::as_const(*this).findVolSnapMap(map.getSMVolSnapMapId()))
            addVolSnapMap(map, false);
    for (const SMMetaDataInfo& entry : a_other.m_metaData)
        if (!std::as_const(*this).findMetaData(entry.getMetaDataId()))
            addMetaData(entry, false);
}

void SMVolSnapInfo::cloneSnapEntries()
{
    int lowest = 0;
    for (const SMSnapInfo& snap : m_snaps)
        lowest = std::min(lowest, snap.getSMSnapId());
    // The maps of each base snapshot, gathered in one pass.
    std::unordered_map<int, std::vector<SMVolSnapMapInfo>> linksOf;
    for (const SMVolSnapMapInfo& map : m_volSnapMaps)
        linksOf[map.getSMSnapId()].push_back(map);
    const size_t count = m_snaps.size();
    m_snaps.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        SMSnapInfo copy = m_snaps[i];
        const int baseId = copy.getSMSnapId();
        const int copyId = lowest > -2147483647 - 1 ? --lowest : lowest;
        copy.setSMSnapId(copyId);
        addSnap(std::move(copy), false);
        // A copy stands for its base's volumes too.
        auto links = linksOf.find(baseId);
        if (links == linksOf.end())
            continue;
        for (SMVolSnapMapInfo map : links->second) {
            map.setSMVolSnapMapId(0);
            map.setSMSnapId(copyId);
            addVolSnapMap(std::move(map), true);
        }
    }
}

int SMVolSnapInfo::cloneSnapEntriesForSecondaryArray(std::string const& a_arrayName,
                                                     std::string const& a_backendArrayName)
{
    // The maps of each base snapshot, gathered in one pass.
    std::unordered_map<int, std::vector<SMVolSnapMapInfo>> linksOf;
    for (const SMVolSnapMapInfo& map : m_volSnapMaps)
        linksOf[map.getSMSnapId()].push_back(map);

    const size_t count = m_snaps.size();
    m_snaps.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        SMSnapInfo copy = m_snaps[i];
        const int baseId = copy.getSMSnapId();
        if (!a_arrayName.empty())
            copy.setArray(a_arrayName);
        if (!a_backendArrayName.empty())
            copy.setBackendArrayName(a_backendArrayName);
        const int copyId = addSnap(std::move(copy), true);

        // Link the copy to the volumes of its base.
        auto links = linksOf.find(baseId);
        if (links == linksOf.end())
            continue;
        for (SMVolSnapMapInfo link : links->second) {
            link.setSMSnapId(copyId);
            addVolSnapMap(std::move(link), true);
        }
    }
    return 0;
}

void SMVolSnapInfo::moveSnapEntries(std::vector<int> a_snapIds, SMVolSnapInfo& a_to)
{
    if (&a_to == this)
        return;
    const std::unordered_set<int> ids(a_snapIds.begin(), a_snapIds.end());
    std::vector<SMSnapInfo> kept;
    kept.reserve(m_snaps.size());
    for (SMSnapInfo& snap : m_snaps) {
        if (ids.count(snap.getSMSnapId()))
            a_to.addSnap(std::move(snap), false);
        else
            kept.push_back(std::move(snap));
    }
    m_snaps.swap(kept);
    // The maps that name a moved snapshot and its metadata go with it.
    std::vector<SMVolSnapMapInfo> keptMaps;
    keptMaps.reserve(m_volSnapMaps.size());
    for (SMVolSnapMapInfo& map : m_volSnapMaps) {
        if (ids.count(map.getSMSnapId()))
            a_to.addVolSnapMap(std::move(map), false);
        else
            keptMaps.push_back(std::move(map));
    }
    m_volSnapMaps.swap(keptMaps);
    std::vector<SMMetaDataInfo> keptMetaData;
    keptMetaData.reserve(m_metaData.size());
    for (SMMetaDataInfo& entry : m_metaData) {
        if (entry.getRefType() == 2 && ids.count(entry.getRefId()))
            a_to.addMetaData(std::move(entry), false);
        else
            keptMetaData.push_back(std::move(entry));
    }
    m_metaData.swap(keptMetaData);
    listsChanged();
}

void SMVolSnapInfo::cloneForReplication(SMVolSnapInfo& a_target, int a_copyId)
{
    if (&a_target != this)
        a_target = *this;
    a_target.setCopyParam(a_copyId);
    a_target.setCopyParamType(SM_COPY_PARAM_COPYID);
    for (SMVolumeInfo& volume : a_target.m_volumes)
        volume.setCopyId(a_copyId);
}

bool SMVolSnapInfo::filterSnapsForMetroConfig(bool /*a_unmount*/, std::map<int, std::vector<int>> const& a_metro)
{
    // Volumes that have a snapshot on each primary control host.
    std::map<int, int> primaryOf;   // secondary control host -> primary
    for (const auto& entry : a_metro)
        for (int secondary : entry.second)
            if (secondary != entry.first)
                primaryOf.emplace(secondary, entry.first);
    if (primaryOf.empty())
        return true;

    std::map<int, int> hostOfSnap;
    for (const SMSnapInfo& snap : m_snaps)
        hostOfSnap[snap.getSMSnapId()] = snap.getControlHostId();
    std::set<std::pair<int, int>> volumeOnHost;   // (volume, control host)
    for (const SMVolSnapMapInfo& map : m_volSnapMaps) {
        auto host = hostOfSnap.find(map.getSMSnapId());
        if (host != hostOfSnap.end())
            volumeOnHost.emplace(map.getSMVolumeId(), host->second);
    }

    std::unordered_set<int> drop;
    for (const SMVolSnapMapInfo& map : m_volSnapMaps) {
        auto host = hostOfSnap.find(map.getSMSnapId());
        if (host == hostOfSnap.end())
            continue;
        auto primary = primaryOf.find(host->second);
        if (primary != primaryOf.end() && volumeOnHost.count({map.getSMVolumeId(), primary->second}))
            drop.insert(map.getSMSnapId());
    }
    if (drop.empty())
        return true;
    m_snaps.erase(std::remove_if(m_snaps.begin(), m_snaps.end(),
                                 [&](const SMSnapInfo& s) { return drop.count(s.getSMSnapId()) != 0; }),
                  m_snaps.end());
    m_volSnapMaps.erase(std::remove_if(m_volSnapMaps.begin(), m_volSnapMaps.end(),
                                       [&](const SMVolSnapMapInfo& m) { return drop.count(m.getSMSnapId()) != 0; }),
                        m_volSnapMaps.end());
    m_snapIndex.invalidate();
    m_volSnapMapIndex.invalidate();
    m_volSnapMapVolumeIndex.invalidate();
    m_volSnapMapSnapIndex.invalidate();
    return true;
}

const SMSnapInfo* SMVolSnapInfo::snapOfVolume(int a_volumeId) const
{
    for (uint32_t position : m_volSnapMapVolumeIndex.findAll(
             m_volSnapMaps, a_volumeId, [](const SMVolSnapMapInfo& m) { return m.getSMVolumeId(); }))
        if (const SMSnapInfo* snap = findSnap(m_volSnapMaps[position].getSMSnapId()))
            return snap;
    return nullptr;
}

int SMVolSnapInfo::getSnapEngineIdForVolume(int a_volumeId)
{
    syncVolSnapMaps();
    syncSnaps();
    const SMSnapInfo* snap = snapOfVolume(a_volumeId);
    return snap ? snap->getSnapShotEngineId() : m_snapShotEngineId;
}

std::string SMVolSnapInfo::getSnapEngineNameForVolume(int a_volumeId)
{
    const int engineId = getSnapEngineIdForVolume(a_volumeId);
    const SMSnapShotEngineInfo* engine = std::as_const(*this).findSnapShotEngine(engineId);
    return engine ? engine->getSnapEngineName() : std::string();
}

std::string SMVolSnapInfo::getArrayNameForVolume(int a_volumeId)
{
    const SMSnapInfo* snap = snapOfVolume(a_volumeId);
    if (!snap)
        return std::string();
    if (const SMControlHostInfo* host = std::as_const(*this).findControlHost(snap->getControlHostId()))
        if (!host->getSMArrayId().empty())
            return host->getSMArrayId();
    return snap->getArray();
}

int SMVolSnapInfo::getSnapOpStatusForVolume(int a_volumeId)
{
    const SMVolumeInfo* volume = std::as_const(*this).findVolume(a_volumeId);
    return volume && volume->getErrorCode() == 0 && volume->getStatus() >= 0 ? 1 : 0;
}

int SMVolSnapInfo::getVSAVolumeInfoList(int a_archFileId, std::vector<SMVSAVolumeInfo>& a_list,
                                        VSAVolumeInfoFilter a_filter)
{
    a_list.clear();
    for (const SMVSAVolumeInfo& info : m_vsaVolumes)
        if (a_filter == VSA_VOLINFO_ALL || info.GetArchiveFileId() == a_archFileId)
            a_list.push_back(info);
    return 0;
}

namespace {

std::string nameOf(const std::map<int, std::string>& a_names, int a_id)
{
    auto it = a_names.find(a_id);
    return it == a_names.end() ? std::string() : it->second;
}

}  // namespace

std::string SMVolSnapInfo::getCopyNameStr(int const& a_copyId) const { return nameOf(m_copyNames, a_copyId); }

std::string SMVolSnapInfo::getStoragePolicyNameStr(int const& a_copyId) const
{
    return nameOf(m_storagePolicyNames, a_copyId);
}

std::string SMVolSnapInfo::getSubClientNameStr(int const& a_subClientId) const
{
    return nameOf(m_subClientNames, a_subClientId);
}

int SMVolSnapInfo::arrayConfigHost(int a_snapId, int a_controlHostId) const
{
    if (a_controlHostId != 0)
        return a_controlHostId;
    const SMSnapInfo* snap = findSnap(a_snapId);
    return snap ? snap->getControlHostId() : 0;
}

bool SMVolSnapInfo::getArrayConfigValueStr(int a_snapId, std::string const& a_key, std::string& a_value,
                                           int a_controlHostId)
{
    auto it = m_arrayConfigs.find({arrayConfigHost(a_snapId, a_controlHostId), a_key});
    if (it == m_arrayConfigs.end())
        return false;
    a_value = it->second;
    return true;
}

bool SMVolSnapInfo::getArrayConfigValueInt(int a_snapId, std::string const& a_key, int& a_value, int a_controlHostId)
{
    long value = 0;
    if (!getArrayConfigValueLong(a_snapId, a_key, value, a_controlHostId))
        return false;
    a_value = value > 2147483647L ? 2147483647 : value < -2147483647L - 1 ? -2147483647 - 1 : static_cast<int>(value);
    return true;
}

bool SMVolSnapInfo::getArrayConfigValueLong(int a_snapId, std::string const& a_key, long& a_value,
                                            int a_controlHostId)
{
    std::string text;
    if (!getArrayConfigValueStr(a_snapId, a_key, text, a_controlHostId))
        return false;
    a_value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

bool SMVolSnapInfo::getArrayConfigValueList(int a_snapId, std::string const& a_key, std::vector<std::string>& a_value,
                                            int a_controlHostId)
{
    auto it = m_arrayConfigLists.find({arrayConfigHost(a_snapId, a_controlHostId), a_key});
    if (it == m_arrayConfigLists.end())
        return false;
    a_value = it->second;
    return true;
}

bool SMVolSnapInfo::updateArrayConfigValueInt(int a_snapId, std::string const& a_key, int const& a_value,
                                              int /*a_option*/, int a_controlHostId)
{
    m_arrayConfigs[{arrayConfigHost(a_snapId, a_controlHostId), a_key}] = std::to_string(a_value);
    return true;
}

bool SMVolSnapInfo::updateArrayConfigValueStr(int a_snapId, std::string const& a_key, std::string const& a_value,
                                              int /*a_option*/, int a_controlHostId)
{
    m_arrayConfigs[{arrayConfigHost(a_snapId, a_controlHostId), a_key}] = a_value;
    return true;
}

bool SMVolSnapInfo::updateArrayConfigValueList(int a_snapId, std::string const& a_key,
                                               std::vector<std::string> const& a_value, int /*a_option*/,
                                               int a_controlHostId)
{
    m_arrayConfigLists[{arrayConfigHost(a_snapId, a_controlHostId), a_key}] = a_value;
    return true;
}


bool SMVolSnapInfo::isDataValidForDB()
{
    const SMVolSnapInfo& job = *this;
    std::string problem;
    for (const SMVolSnapMapInfo& map : m_volSnapMaps) {
        if (!job.findVolume(map.getSMVolumeId()))
            problem = "VolSnapMap [" + std::to_string(map.getSMVolSnapMapId()) + "] names no volume [" +
                      std::to_string(map.getSMVolumeId()) + "]";
        else if (!job.findSnap(map.getSMSnapId()))
            problem = "VolSnapMap [" + std::to_string(map.getSMVolSnapMapId()) + "] names no snap [" +
                      std::to_string(map.getSMSnapId()) + "]";
        else if (map.getMetaDataId() != 0 && !job.findMetaData(map.getMetaDataId()))
            problem = "VolSnapMap [" + std::to_string(map.getSMVolSnapMapId()) + "] names no metadata [" +
                      std::to_string(map.getMetaDataId()) + "]";
        if (!problem.empty())
            break;
    }
    if (problem.empty()) {
        for (const SMMetaDataInfo& entry : m_metaData) {
            const bool orphan = (entry.getRefType() == 1 && !job.findVolume(entry.getRefId())) ||
                                (entry.getRefType() == 2 && !job.findSnap(entry.getRefId()));
            if (orphan) {
                problem = "MetaData [" + std::to_string(entry.getMetaDataId()) + "] refers to no entity [" +
                          std::to_string(entry.getRefType()) + ":" + std::to_string(entry.getRefId()) + "]";
                break;
            }
        }
    }
    if (problem.empty())
        return true;
    m_errorCode = -1;
    m_errorString = problem;
    return false;
}

int SMVolSnapInfo::checkMultiStorageEngineSupport()
{
    if (m_engines.empty())
        return 0;
    for (const SMSnapShotEngineInfo& engine : m_engines)
        if ((static_cast<unsigned long>(engine.getCapabilitiesEx()) & 0x200000000UL) == 0)
            return 0;
    return 1;
}

bool SMVolSnapInfo::IsPRDMProxyExecuteReq()
{
    if (m_snapOpType != SM_OP_EXECUTE || m_snaps.empty())
        return false;
    std::string requestId;
    return getMetaData(2, m_snaps.front().getSMSnapId(), 61, requestId);
}

bool SMVolSnapInfo::isLiveSyncDirect(int /*a_reserved*/) const { return m_liveSyncDirect; }

int SMVolSnapInfo::getControlHostId() const
{
    if (!m_controlHosts.empty())
        return m_controlHosts.front().getControlHostId();
    return m_snaps.empty() ? 0 : m_snaps.front().getControlHostId();
}

std::string const& SMVolSnapInfo::getSnapOpTypeStr(std::string& a_text) const
{
    const int count = static_cast<int>(sizeof(kOpTypeNames) / sizeof(kOpTypeNames[0]));
    a_text = m_snapOpType >= 0 && m_snapOpType < count ? kOpTypeNames[m_snapOpType] : std::to_string(m_snapOpType);
    return a_text;
}

std::string SMVolSnapInfo::getSnapOpSource() const
{
    return m_snapOpSource.empty() ? std::to_string(m_opSource) : m_snapOpSource;
}

SMVolSnapInfo& SMVolSnapInfo::operator=(MM_SMVolSnapInfo const& a_xdr)
{
    reset(1);
    if (a_xdr.Text) {
        std::istringstream in(a_xdr.Text);
        in >> *this;
    }
    m_jobId = a_xdr.JobId;
    m_snapShotEngineId = a_xdr.SnapShotEngineId;
    m_snapOpType = a_xdr.SnapOpType;
    m_requestId = a_xdr.RequestId;
    m_remoteOp = static_cast<MMSMRemoteOpType>(a_xdr.RemoteOp);
    m_remoteOpStatus = static_cast<MMSMRemoteOpStatus>(a_xdr.RemoteOpStatus);
    m_vmHostId = a_xdr.VmHostId;
    m_mountCloneArrayInfo = a_xdr.MountCloneArrayInfo;
    m_mountHostName = a_xdr.MountHostName ? a_xdr.MountHostName : "";
    return *this;
}

bool SMVolSnapInfo::fillXDRStruct(MM_SMVolSnapInfo& a_xdr)
{
    std::ostringstream out;
    out << *this;
    // A text that would not read back as this job is not handed on.
    const bool written = !out.fail();
    a_xdr.numOfVolume = numOfVolume();
    a_xdr.numOfSnap = numOfSnap();
    a_xdr.JobId = m_jobId;
    a_xdr.SnapShotEngineId = m_snapShotEngineId;
    a_xdr.SnapOpType = m_snapOpType;
    a_xdr.RequestId = m_requestId;
    a_xdr.RemoteOp = m_remoteOp;
    a_xdr.RemoteOpStatus = m_remoteOpStatus;
    a_xdr.VmHostId = m_vmHostId;
    a_xdr.MountCloneArrayInfo = m_mountCloneArrayInfo;
    a_xdr.MountHostName = duplicate(m_mountHostName);
    a_xdr.Text = written ? duplicate(out.str()) : nullptr;
    return written;
}
