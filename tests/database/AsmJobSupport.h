#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "AsmHostUtil.h"
#include "AsmTestSupport.h"
#include "KXSOASM.h"
#include "KXSnapOSUtilASM.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "osutil/KXSnapOSUtilFactory.h"

inline SMVolumeInfo asmJobVolume(int a_id, const std::string& a_path, const std::string& a_mountPath)
{
    SMVolumeInfo volume;
    volume.setSMVolumeId(a_id);
    volume.setSourcePath(a_path);
    volume.setMountPath(a_mountPath);
    volume.setVolumeFlagsEx(0x10000 | 0x2);
    volume.setSourceClientId(11);
    volume.setMountHostId(11);
    volume.setTesselId(2);
    volume.setAppTypeId(22);
    volume.setArchFileId(100 + a_id);
    volume.setJobId(77);
    return volume;
}

inline SMVolumeInfo plainJobVolume(int a_id, const std::string& a_path)
{
    SMVolumeInfo volume = asmJobVolume(a_id, a_path, "/mnt" + a_path);
    volume.setVolumeFlagsEx(0x2);
    return volume;
}

inline SMMetaDataInfo dataTypeRecord(int a_volumeId, const std::string& a_text)
{
    return AsmDiscoveryUtil::entry(5, 1, a_volumeId, a_text);
}

// An ASM job discovered on fakes: volume 4 (+DATA, disks /dev/asm/d1 and
// /dev/asm/d2, data type 1, mounted as +SNAP_DATA), volume 2 (+LOG, disk
// /dev/asm/l1, data type 4, mounted as +SNAP_LOG) and the file system /fs
// (volume 7); the instance of client 11, a private mount root and
// job-results folder, the recording host utility from the factory.
class AsmJobGround {
public:
    AsmJobGround()
        : m_maker([this](const OSUtilChoice& a_choice) -> KXSnapOSUtil* {
              script.engines.push_back(a_choice.engineId);
              return script.none ? nullptr : new AsmHostUtil(script);
          })
    {
        ground.instance(11, 100, "+ASM");
        ground.config.set("Platform", "dProductionMountDirectory", mountRoot.path());
        ground.config.set("Platform", "dJobResultsDirectory", results.path());
        KXSOASM::init_asmsnapapi();
        library = ground.library();
        std::lock_guard<std::mutex> lock(library->mutex);
        library->groups = {{"DATA", {disk("DATA_0000", "/dev/asm/d1"), disk("DATA_0001", "/dev/asm/d2")}},
                           {"LOG", {disk("LOG_0000", "/dev/asm/l1")}}};
    }

    static ASMDisk disk(const std::string& a_name, const std::string& a_path)
    {
        ASMDisk d;
        d.m_diskName = a_name;
        d.m_devicePath = a_path;
        return d;
    }

    // The job after discovery, with the data-type records; call logs cleared.
    // A non-zero a_archFileId puts every volume in that one archive file.
    SMVolSnapInfo discovered(int a_archFileId = 0)
    {
        SMVolSnapInfo job;
        job.setJobId(77);
        job.setAppTypeId(22);
        job.setSnapShotEngineId(53);
        job.addVolume(asmJobVolume(4, "+DATA", "+SNAP_DATA"), false);
        job.addVolume(asmJobVolume(2, "+LOG", "+SNAP_LOG"), false);
        job.addVolume(plainJobVolume(7, "/fs"), false);
        if (a_archFileId)
            for (auto volume = job.volumeListBegin(); volume != job.volumeListEnd(); ++volume)
                volume->setArchFileId(a_archFileId);
        KXSnapOSUtilASM util;
        if (!util.discoverVolumeDetails(job))
            throw KxException("AsmJobGround", "discovery failed: " + job.getErrorString(), "test", __LINE__, -1);
        job.addMetaData(dataTypeRecord(4, "ASM:DATA"), true);
        job.addMetaData(dataTypeRecord(2, "ASM:LOG"), true);
        library->takeCalls();
        script.library = library;
        script.steps.clear();
        script.engines.clear();
        return job;
    }

    // The type-2 layout entries of the job, in record order.
    static std::vector<const SMMetaDataInfo*> layouts(const SMVolSnapInfo& a_job)
    {
        std::vector<const SMMetaDataInfo*> out;
        for (auto m = a_job.metaDataListBegin(); m != a_job.metaDataListEnd(); ++m)
            if (m->getMetaDataType() == 2 && m->getMetaData().find("<ASMMetaDataElementList>") != std::string::npos)
                out.push_back(&*m);
        return out;
    }

    AsmGround ground;
    TempDir mountRoot;
    TempDir results;
    AsmHostScript script;
    TestAsmState* library = nullptr;

private:
    ScopedOSUtilMaker m_maker;
};
