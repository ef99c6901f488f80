#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "AsmDiscoveryUtil.h"
#include "KxException.h"
#include "SMVolSnapInfo.h"
#include "TestAsmLibrary.h"

// The inner host utility of the ASM operation tests: discovery as
// AsmDiscoveryUtil; mount, unmount, prepare and finish revert note
// "host <step> <source paths>" (also in the test library's call log, so the
// order against the disk-group calls shows) and mark each volume with the
// step's mount status and the mount options "after <step>". Told to, a step
// then fails with the script's status, code and text, or throws.
struct AsmHostScript : AsmDiscoveryScript {
    TestAsmState* library = nullptr;
    std::string failStep;
    bool failThrows = false;
    bool none = false;            // the factory gives no utility
    std::vector<int> engines;     // engine ids asked of the factory
    std::vector<std::string> steps;
    bool quiet = false;           // note nothing (benchmarks)
};

class AsmHostUtil : public AsmDiscoveryUtil {
public:
    explicit AsmHostUtil(AsmHostScript& a_script) : AsmDiscoveryUtil(a_script), m_host(a_script) {}

    using AsmDiscoveryUtil::mountVolumes;
    using AsmDiscoveryUtil::unmountVolumes;
    bool mountVolumes(SMVolSnapInfo& a_job) override { return step("mount", a_job, 59); }
    bool unmountVolumes(SMVolSnapInfo& a_job) override { return step("unmount", a_job, 79); }
    bool prepareRevert(SMVolSnapInfo& a_job) override { return step("prepareRevert", a_job, 89); }
    bool finishRevert(SMVolSnapInfo& a_job) override { return step("finishRevert", a_job, 59); }

private:
    bool step(const std::string& a_name, SMVolSnapInfo& a_job, int a_status)
    {
        if (m_host.quiet)
            return true;
        std::string line = "host " + a_name;
        for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume)
            line += " " + volume->getSourcePath();
        m_host.steps.push_back(line);
        if (m_host.library) {
            std::lock_guard<std::mutex> lock(m_host.library->mutex);
            m_host.library->calls.push_back(line);
        }
        for (auto volume = a_job.volumeListBegin(); volume != a_job.volumeListEnd(); ++volume) {
            volume->setMountStatus(a_status);
            volume->setMountOptions("after " + a_name);
        }
        if (m_host.failStep == a_name) {
            if (m_host.failThrows)
                throw KxException("AsmHostUtil", "host " + a_name + " threw", "test", __LINE__, -1);
            a_job.setStatus(m_host.failStatus);
            a_job.setErrorCode(m_host.failCode);
            a_job.setErrorString(m_host.failText);
            return false;
        }
        return true;
    }

    AsmHostScript& m_host;
};
