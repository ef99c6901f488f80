// Cost of the Oracle ASM ground against job size. Layout write, read and
// convertMetaData per disk should stay flat from 1,000 to 10,000 disks; the
// reader's counter x_plain is its time over a plain line read of the same
// bytes. Record carrying per volume (three maps each) should stay flat. The
// frame of one job costs the same at log level 0 and 7 but for the dump.

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <string>

#include "ASMMetaData.h"
#include "FakeAppManager.h"
#include "KXSOASM.h"
#include "KXSnapOSUtilASM.h"
#include "MemoryConfigStore.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "SMVolSnapMapInfo.h"
#include "TempDir.h"
#include "database/KXSOASMSeams.h"
#include "platform/LogSink.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string recordText(SMMetaDataInfo a_record)
{
    std::ostringstream out;
    out << a_record;
    return out.str();
}

ASMMetaData makeLayout(int a_disks)
{
    ASMMetaData layout;
    for (int i = 0; i < a_disks; ++i) {
        ASMMetaDataElement element;
        element.ASMOrigVolumeId = 1 + i / 100;
        element.AsmOsLvmVolumeId = 1000 + i;
        element.AsmOsLvmVolInfo.setSMVolumeId(1000 + i);
        element.AsmOsLvmVolInfo.setSourcePath("/dev/mapper/asm" + std::to_string(i));
        element.AsmDiskGroupName = "DATA" + std::to_string(i / 100);
        element.AsmDiskName = "DATA_" + std::to_string(i);
        element.AsmDevicePath = "/dev/mapper/asm" + std::to_string(i);
        element.OsLvmMetaDataIdList = {5000 + i};
        layout.ASMMetaDataElementList.push_back(std::move(element));
        SMMetaDataInfo meta;
        meta.setMetaDataId(5000 + i);
        meta.setRefType(1);
        meta.setRefId(1000 + i);
        meta.setMetaData("partition table of disk " + std::to_string(i));
        layout.OsLvmMetaDataElementList.push_back({5000 + i, recordText(meta)});
    }
    return layout;
}

std::string layoutText(int a_disks)
{
    std::ostringstream out;
    out << makeLayout(a_disks);
    return out.str();
}

void BM_LayoutWrite(benchmark::State& a_state)
{
    const ASMMetaData layout = makeLayout(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state) {
        std::ostringstream out;
        out << layout;
        benchmark::DoNotOptimize(out.tellp());
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

void BM_LayoutRead(benchmark::State& a_state)
{
    const std::string text = layoutText(static_cast<int>(a_state.range(0)));
    Clock::duration read{}, plain{};
    for (auto _ : a_state) {
        auto start = Clock::now();
        ASMMetaData back;
        std::istringstream in(text);
        in >> back;
        benchmark::DoNotOptimize(back.ASMMetaDataElementList.size());
        auto middle = Clock::now();
        std::istringstream lines(text);
        std::string line;
        size_t count = 0;
        while (std::getline(lines, line))
            ++count;
        benchmark::DoNotOptimize(count);
        read += middle - start;
        plain += Clock::now() - middle;
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
    a_state.counters["x_plain"] = static_cast<double>(read.count()) / static_cast<double>(plain.count());
}

void BM_PlainLineRead(benchmark::State& a_state)
{
    const std::string text = layoutText(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state) {
        std::istringstream lines(text);
        std::string line;
        size_t count = 0;
        while (std::getline(lines, line))
            ++count;
        benchmark::DoNotOptimize(count);
    }
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

void BM_ConvertMetaData(benchmark::State& a_state)
{
    const std::string text = layoutText(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state)
        benchmark::DoNotOptimize(convertMetaData(text).size());
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

// Each volume with three snapshots, maps, map metadata and snapshot metadata.
SMVolSnapInfo makeJob(int a_volumes)
{
    SMVolSnapInfo job;
    for (int v = 1; v <= a_volumes; ++v) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(v);
        job.addVolume(volume, false);
        for (int k = 0; k < 3; ++k) {
            const int snapId = v * 10 + k;
            SMSnapInfo snap;
            snap.setSMSnapId(snapId);
            job.addSnap(snap, false);
            SMMetaDataInfo meta;
            meta.setMetaDataId(snapId);
            meta.setRefType(2);
            meta.setRefId(snapId);
            job.addMetaData(meta, false);
            SMVolSnapMapInfo map;
            map.setSMVolSnapMapId(snapId);
            map.setSMVolumeId(v);
            map.setSMSnapId(snapId);
            map.setMetaDataId(snapId);
            job.addVolSnapMap(map, false);
        }
    }
    return job;
}

void BM_UpdateSnapAndMetaData(benchmark::State& a_state)
{
    const int volumes = static_cast<int>(a_state.range(0));
    SMVolSnapInfo source = makeJob(volumes);
    std::list<int> ids;
    for (int v = 1; v <= volumes; ++v)
        ids.push_back(v);
    for (auto _ : a_state) {
        SMVolSnapInfo target;
        KXSOASM::updateSnapAndMetaData(ids, source, target, 1);
        benchmark::DoNotOptimize(target.numOfVolSnapMap());
    }
    a_state.SetItemsProcessed(a_state.iterations() * volumes);
}

// Lines are dropped; formatting happens only up to the sink's level.
class NullSink : public LogSink {
public:
    explicit NullSink(int a_level) : m_level(a_level), m_use(*this) {}
    int level() override { return m_level; }
    void write(const LogLine&) override {}

private:
    int m_level;
    ScopedLogSink m_use;
};

void BM_FrameOfOneJob(benchmark::State& a_state)
{
    TempDir dir;
    MemoryConfigStore config;
    ::mkdir(dir.file("Locks").c_str(), 0700);
    config.set("Platform", "dLockDirectory", dir.file("Locks"));
    config.set("Platform", "dBaseHomeDirectory", KXSNAP_BENCH_ASM_DIR);
    FakeAppManager apps;
    apps.asmInstances[11] = {100};
    for (const char* name : {"OracleHome", "OracleUser", "InstanceName", "SqlConnect"})
        apps.instanceProperties[{100, name}] = {0, name == std::string("SqlConnect") ? "/" : "value"};
    ScopedASMParameterSeam seam(1000, dir.file("snapdb.touch"));
    NullSink sink(static_cast<int>(a_state.range(0)));

    SMVolSnapInfo job;
    job.setJobId(5);
    for (int v = 1; v <= 100; ++v) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(v);
        volume.setSourcePath("+DG" + std::to_string(v));
        volume.setVolumeFlagsEx(0x10000);
        volume.setMountHostId(11);
        job.addVolume(volume, false);
    }
    KXSnapOSUtilASM util;
    for (auto _ : a_state) {
        job.setErrorString("");
        benchmark::DoNotOptimize(util.mountVolumes(job));
    }
    resetASMStateForTest();
}

} // namespace

BENCHMARK(BM_LayoutWrite)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LayoutRead)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PlainLineRead)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ConvertMetaData)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_UpdateSnapAndMetaData)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FrameOfOneJob)->Arg(0)->Arg(7);
