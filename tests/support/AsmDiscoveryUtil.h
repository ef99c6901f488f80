#pragma once

#include <string>
#include <vector>

#include "RecordingOSUtil.h"
#include "SMVolSnapInfo.h"
#include "osutil/KXSnapOSUtilFactory.h"

// The inner host utility of the ASM discovery tests. Its discovery gives
// every volume of the working record one snapshot (source device: the
// volume's source path), one map, one volume-level metadata entry (type 3)
// and two snapshot-level entries (types 20 and 21); the volume whose source
// path is lvmPath also gets a type-2 entry that its map names, as UNIX
// discovery makes for LVM. Told to, it fails with a status, code and text.
struct AsmDiscoveryScript {
    std::string lvmPath;
    bool fail = false;
    int failStatus = -1;
    int failCode = 0;
    std::string failText;

    std::vector<int> discovered;  // volume ids, per call in record order
    int made = 0;
    int deleted = 0;
};

class AsmDiscoveryUtil : public RecordingOSUtil {
public:
    explicit AsmDiscoveryUtil(AsmDiscoveryScript& a_script) : m_script(a_script) { ++m_script.made; }
    ~AsmDiscoveryUtil() override { ++m_script.deleted; }

    bool discoverVolumeDetails(SMVolSnapInfo& a_job) override
    {
        if (m_script.fail) {
            a_job.setStatus(m_script.failStatus);
            a_job.setErrorCode(m_script.failCode);
            a_job.setErrorString(m_script.failText);
            return false;
        }
        std::vector<SMVolumeInfo> volumes(a_job.volumeListBegin(), a_job.volumeListEnd());
        for (const SMVolumeInfo& volume : volumes) {
            const int volumeId = volume.getSMVolumeId();
            m_script.discovered.push_back(volumeId);
            SMSnapInfo snap;
            snap.setSnapSourceDevice(volume.getSourcePath());
            snap.setUniqueIdentifier("uid-" + volume.getSourcePath());
            const int snapId = a_job.addSnap(std::move(snap), true);
            int lvmId = 0;
            if (!m_script.lvmPath.empty() && volume.getSourcePath() == m_script.lvmPath)
                lvmId = a_job.addMetaData(entry(2, 0, 0, "lvm " + volume.getSourcePath()), true);
            SMVolSnapMapInfo map;
            map.setSMVolumeId(volumeId);
            map.setSMSnapId(snapId);
            map.setMetaDataId(lvmId);
            a_job.addVolSnapMap(std::move(map), true);
            a_job.addMetaData(entry(3, 1, volumeId, "volume " + volume.getSourcePath()), true);
            a_job.addMetaData(entry(20, 2, snapId, "snap20 " + volume.getSourcePath()), true);
            a_job.addMetaData(entry(21, 2, snapId, "snap21 " + volume.getSourcePath()), true);
        }
        return true;
    }

    static SMMetaDataInfo entry(int a_type, int a_refType, int a_refId, const std::string& a_text)
    {
        SMMetaDataInfo meta;
        meta.setMetaDataType(a_type);
        meta.setRefType(a_refType);
        meta.setRefId(a_refId);
        meta.setMetaData(a_text);
        return meta;
    }

private:
    AsmDiscoveryScript& m_script;
};

// Installs the factory maker that builds AsmDiscoveryUtil on a_script, or
// nothing when a_none is set.
class ScopedAsmDiscoveryMaker {
public:
    explicit ScopedAsmDiscoveryMaker(AsmDiscoveryScript& a_script, bool a_none = false)
        : m_maker([&a_script, a_none](const OSUtilChoice&) -> KXSnapOSUtil* {
              return a_none ? nullptr : new AsmDiscoveryUtil(a_script);
          })
    {
    }

private:
    ScopedOSUtilMaker m_maker;
};
