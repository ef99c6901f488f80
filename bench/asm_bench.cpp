// Cost of the Oracle ASM ground against job size. Layout write, read and
// convertMetaData per disk should stay flat from 1,000 to 10,000 disks; the
// reader's counter x_plain is its time over a plain line read of the same
// bytes. Record carrying per volume (three maps each) should stay flat. The
// frame of one job costs the same at log level 0 and 7 but for the dump.
// Mount then unmount of one job per disk should stay flat from 1,000 to
// 10,000 disks (x_per_disk_vs_1000 at most 1.2), and cost the same at log
// level 0 whatever the level-7 dumps would cost (x_level7_vs_level0).

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "ASMMetaData.h"
#include "AsmDiscoveryUtil.h"
#include "AsmHostUtil.h"
#include "TestAsmLibrary.h"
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
#include "platform/logging/LogSink.h"

namespace {

using Clock = std::chrono::steady_clock;

// Streams the record into text, the form in which makeLayout keeps a metadata record beside its
// id.
std::string recordText(SMMetaDataInfo a_record)
{
    std::ostringstream out;
    out << a_record;
    return out.str();
}

// Builds a layout in memory with 100 disks to a group, the ids counted up from fixed bases. Disk
// 250 gets original volume 3, group DATA2, OS volume 1250 and metadata id 5250, so the links
// between the two lists follow from the index alone.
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
        // Names the metadata entry added for the same disk below; both sides must use 5000 + i for
        // the link to hold.
        element.OsLvmMetaDataIdList = {5000 + i};
        layout.ASMMetaDataElementList.push_back(std::move(element));
        SMMetaDataInfo meta;
        meta.setMetaDataId(5000 + i);
        meta.setRefType(1);
        // Points back at the disk's OS volume, the 1000 + i set on the element above.
        meta.setRefId(1000 + i);
        meta.setMetaData("partition table of disk " + std::to_string(i));
        layout.OsLvmMetaDataElementList.push_back({5000 + i, recordText(meta)});
    }
    return layout;
}

// The written form of makeLayout, made before the timed loops so that the readers are not charged
// for building it.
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
        // A new stream each time, so every write starts from an empty buffer instead of growing
        // the last one.
        std::ostringstream out;
        out << layout;
        benchmark::DoNotOptimize(out.tellp());
    }
    // Counts disks, not layouts, so the reported rate can be compared between sizes.
    a_state.SetItemsProcessed(a_state.iterations() * a_state.range(0));
}

// Times two reads of the same text within each iteration, so both halves of the ratio see the same
// state of the host. The library's own time and item rate therefore cover both reads together;
// BM_PlainLineRead gives the plain one by itself.
void BM_LayoutRead(benchmark::State& a_state)
{
    const std::string text = layoutText(static_cast<int>(a_state.range(0)));
    Clock::duration read{}, plain{};
    for (auto _ : a_state) {
        auto start = Clock::now();
        ASMMetaData back;
        // Copies the text into the stream. The plain read below pays for the same copy, so it
        // weighs on both sides of the ratio.
        std::istringstream in(text);
        in >> back;
        benchmark::DoNotOptimize(back.ASMMetaDataElementList.size());
        // One reading of the clock ends the first half and starts the second. The parsed layout is
        // destroyed after both sums are taken, so its teardown is in neither.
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
    // Both sums are in ticks of the same clock, so the unit cancels: 30 ms of parsing over 10 ms
    // of line reading gives 3.
    a_state.counters["x_plain"] = static_cast<double>(read.count()) / static_cast<double>(plain.count());
}

// The line loop of BM_LayoutRead with no parsing beside it, on the text of the same layout.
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

// Each pass converts the whole text anew and drops the result, so the time includes freeing what
// was returned.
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
            // Unique while k stays below 10: volume 12 gets 120, 121 and 122, volume 13 starts at
            // 130. The number serves as snapshot, metadata and map id alike.
            const int snapId = v * 10 + k;
            SMSnapInfo snap;
            snap.setSMSnapId(snapId);
            job.addSnap(snap, false);
            SMMetaDataInfo meta;
            meta.setMetaDataId(snapId);
            meta.setRefType(2);
            // One metadata record serves two links: it refers to the snapshot here, and the map
            // below names it by its id.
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

// Carries the records of all volumes from one source job to a target. The source and the id list
// are built once, outside the timing.
void BM_UpdateSnapAndMetaData(benchmark::State& a_state)
{
    const int volumes = static_cast<int>(a_state.range(0));
    SMVolSnapInfo source = makeJob(volumes);
    std::list<int> ids;
    for (int v = 1; v <= volumes; ++v)
        ids.push_back(v);
    for (auto _ : a_state) {
        // Starts empty in each pass; a target kept between passes would already hold the records
        // being carried.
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
    // Declared after m_level, so the level is set before the sink is handed over, and the sink is
    // withdrawn first on destruction.
    ScopedLogSink m_use;
};

// The argument is the log level, not a size: the job has 100 volumes in either run.
void BM_FrameOfOneJob(benchmark::State& a_state)
{
    TempDir dir;
    MemoryConfigStore config;
    ::mkdir(dir.file("Locks").c_str(), 0700);
    config.set("Platform", "dLockDirectory", dir.file("Locks"));
    config.set("Platform", "dBaseHomeDirectory", KXSNAP_BENCH_ASM_DIR);
    FakeAppManager apps;
    // The key 11 is the mount host id given to the volumes below, and 100 is the instance whose
    // properties follow; the numbers must agree.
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
        // The same job is mounted in every pass, so the error text of one pass is cleared before
        // the next.
        job.setErrorString("");
        benchmark::DoNotOptimize(util.mountVolumes(job));
    }
    // Run while the settings, the seam and the sink are still in place, so that state kept by the
    // ASM code does not reach the next benchmark.
    resetASMStateForTest();
}

// --- the layout round trip: n disks in four disk groups --------------------

// Counts the store's "PUTTTING" lines.
class CountingSink : public LogSink {
public:
    explicit CountingSink(int a_level) : m_level(a_level), m_use(*this) {}
    int level() override { return m_level; }
    // Adds 0 or 1 for a line, so a line that holds the word twice still counts once.
    void write(const LogLine& a_line) override { m_putting += a_line.text.find("PUTTTING") != std::string::npos; }
    long putting() const { return m_putting; }

private:
    int m_level;
    long m_putting = 0;
    ScopedLogSink m_use;
};

// The ASM ground of the layout benchmarks: the bench ASM library knows four
// groups "DG0".."DG3" of n/4 disks each; the inner utility is the recording one.
class LayoutGround {
public:
    // Sets up settings, instance and library groups in that order, then a job with one volume per
    // group.
    explicit LayoutGround(int a_disks) : m_seam(1000, m_dir.file("snapdb.touch")), m_maker(script)
    {
        ::mkdir(m_dir.file("Locks").c_str(), 0700);
        config.set("Platform", "dLockDirectory", m_dir.file("Locks"));
        config.set("Platform", "dBaseHomeDirectory", KXSNAP_BENCH_ASM_DIR);
        config.set("Platform", "dProductionMountDirectory", m_dir.path());
        apps.asmInstances[11] = {100};
        for (const char* name : {"OracleHome", "OracleUser", "InstanceName", "SqlConnect"})
            apps.instanceProperties[{100, name}] = {0, name == std::string("SqlConnect") ? "/" : "value"};
        // Comes after the settings are filled in and before the lookup below, which finds the
        // library only when it is already loaded.
        KXSOASM::init_asmsnapapi();
        // RTLD_NOLOAD loads nothing: it gives a handle to the copy already in the process, whose
        // state must be the one filled here, or null when there is none.
        void* handle = ::dlopen(KXSNAP_BENCH_ASM_DIR "/libTolvane.so", RTLD_NOW | RTLD_NOLOAD);
        auto get = handle ? reinterpret_cast<testAsmState_t>(::dlsym(handle, "testAsmState")) : nullptr;
        TestAsmState* state = get ? get() : nullptr;
        // Gives back the reference this lookup took. The load that came before keeps its own, so
        // the state pointer stays usable.
        if (handle)
            ::dlclose(handle);
        job.setJobId(5);
        job.setAppTypeId(22);
        for (int g = 0; g < 4; ++g) {
            const std::string name = "DG" + std::to_string(g);
            std::list<ASMDisk> disks;
            // Deals the disks out in turn. With 10 disks DG0 gets 0, 4 and 8, DG1 gets 1, 5 and 9,
            // DG2 gets 2 and 6, and DG3 gets 3 and 7.
            for (int d = g; d < a_disks; d += 4) {
                ASMDisk disk;
                disk.m_diskName = name + "_" + std::to_string(d);
                disk.m_devicePath = "/dev/asm/d" + std::to_string(d);
                disks.push_back(disk);
            }
            if (state)
                state->groups[name] = disks;
            SMVolumeInfo volume;
            // Volume ids 1 to 4 stand for DG0 to DG3; BM_Rebuild relies on this numbering to pair
            // layout entries with volumes.
            volume.setSMVolumeId(g + 1);
            volume.setSourcePath("+" + name);
            volume.setMountPath("/mnt/" + name);
            volume.setVolumeFlagsEx(0x10000);
            volume.setSourceClientId(11);
            volume.setMountHostId(11);
            job.addVolume(volume, false);
        }
    }
    // The body runs before any member is destroyed, so the reset happens with the settings and
    // seams still installed.
    ~LayoutGround() { resetASMStateForTest(); }

    MemoryConfigStore config;
    FakeAppManager apps;
    AsmDiscoveryScript script;
    SMVolSnapInfo job;

private:
    // Members are built in the order declared: the folder must precede the seam, which takes a
    // path in it, and the script above must precede the maker that refers to it.
    TempDir m_dir;
    ScopedASMParameterSeam m_seam;
    ScopedAsmDiscoveryMaker m_maker;
};

// Discovery writes its findings into the job, so each pass works on a fresh copy of the ground's
// job. Making the copy is kept out of the timing.
void BM_DiscoverAndStore(benchmark::State& a_state)
{
    const int disks = static_cast<int>(a_state.range(0));
    LayoutGround ground(disks);
    NullSink sink(0);
    for (auto _ : a_state) {
        a_state.PauseTiming();
        SMVolSnapInfo job = ground.job;
        a_state.ResumeTiming();
        KXSnapOSUtilASM util;
        if (!util.discoverVolumeDetails(job))
            a_state.SkipWithError(job.getErrorString().c_str());
    }
    a_state.SetItemsProcessed(a_state.iterations() * disks);
    // At level 2: "PUTTTING" lines over disk-level metadata entries (three
    // per disk), 1 when the store writes one line per entry.
    {
        // One more discovery after the timed loop, so counting lines does not weigh on the
        // measured time. The block ends this sink's life before the outer one's.
        CountingSink count(2);
        SMVolSnapInfo job = ground.job;
        KXSnapOSUtilASM util;
        util.discoverVolumeDetails(job);
        // With 1000 disks, 3000 lines give 1 and 6000 would give 2.
        a_state.counters["putting_per_entry"] = static_cast<double>(count.putting()) / (3.0 * disks);
    }
}

// The discovered job and its layout entries, once.
struct Discovered {
    SMVolSnapInfo job;
    std::vector<SMMetaDataInfo> entries;  // in ASM volume order 1..4
};

// Runs one discovery on a copy of the ground's job and picks the layout entries out of its
// metadata by type and empty reference. They are copied in list order, which BM_Rebuild turns into
// volume ids.
Discovered discover(LayoutGround& a_ground)
{
    Discovered out;
    out.job = a_ground.job;
    KXSnapOSUtilASM util;
    util.discoverVolumeDetails(out.job);
    for (auto m = out.job.metaDataListBegin(); m != out.job.metaDataListEnd(); ++m)
        if (m->getMetaDataType() == 2 && m->getRefType() == 0 && m->getRefId() == 0)
            out.entries.push_back(*m);
    return out;
}

void BM_Rebuild(benchmark::State& a_state)
{
    const int disks = static_cast<int>(a_state.range(0));
    LayoutGround ground(disks);
    // Done before the timed loop, so the benchmark measures rebuilding from stored layouts without
    // the cost of discovery.
    Discovered discovered = discover(ground);
    NullSink sink(0);
    for (auto _ : a_state) {
        std::list<ASMDiskGroup> groups;
        for (int g = 1; g <= 4; ++g) {
            ASMDiskGroup group;
            // Matches the ids of the ground's volumes, 1 to 4.
            group.m_volumeId = g;
            groups.push_back(group);
        }
        // The two maps and the group list are new in each pass but shared by the entries within
        // it, so what one entry adds is there for the next.
        ASMVolumeMap volumeMap;
        OsLvmVolMap originMap;
        for (size_t i = 0; i < discovered.entries.size(); ++i) {
            SMVolSnapInfo rebuilt;
            // Entry i belongs to volume i + 1: entry 0 goes with volume 1, "+DG0". The result of
            // findVolume is dereferenced at once, so that volume must be in the job.
            KXSOASM::RebuildOSLVMVolSnapInfo(discovered.job, discovered.entries[i],
                                             *discovered.job.findVolume(static_cast<int>(i) + 1), groups,
                                             OSLVM_MOUNT, false, rebuilt, volumeMap, originMap, 5);
            benchmark::DoNotOptimize(rebuilt.numOfVolume());
        }
    }
    a_state.SetItemsProcessed(a_state.iterations() * disks);
}

// Builds the record and the groups directly, without a discovery, and times the forming of the map
// alone.
void BM_FormType2DiskgroupMap(benchmark::State& a_state)
{
    const int disks = static_cast<int>(a_state.range(0));
    SMVolSnapInfo record;
    std::list<ASMDiskGroup> groups(4);
    int g = 0;
    for (ASMDiskGroup& group : groups) {
        group.m_volumeId = ++g;
        // Two kinds in turn: groups 1 and 3 get type 1, groups 2 and 4 get type 4.
        group.m_dataType = g % 2 ? 1 : 4;
    }
    for (int d = 0; d < disks; ++d) {
        SMVolumeInfo volume;
        volume.setSMVolumeId(d + 1);
        volume.setSourcePath("/dev/asm/d" + std::to_string(d));
        volume.setMountPath("/mnt/snap" + std::to_string(d));
        volume.setVolumeFlagsEx(0x2);
        record.addVolume(volume, false);
        ASMDisk disk;
        // Taken from the volume itself, so disk and volume carry the same path text.
        disk.m_devicePath = volume.getSourcePath();
        // Disk 5 goes to the second group, id 2, while its volume has id 6.
        std::next(groups.begin(), d % 4)->m_disks.push_back(disk);
    }
    NullSink sink(0);
    OsLvmVolMap origin;
    for (auto _ : a_state) {
        ASMTypeDiskGroupMap map;
        KXSOASM::FormType2DiskgroupMap(nullptr, record, map, groups, origin, record, OSLVM_MOUNT, false, "", 0);
        benchmark::DoNotOptimize(map.size());
    }
    a_state.SetItemsProcessed(a_state.iterations() * disks);
}

// Mount then unmount of the discovered job, per disk, on the quiet host
// utility. Args: disks, log level.
void BM_MountUnmount(benchmark::State& a_state)
{
    // Static, so it outlives one call and lets later sizes and levels compare with earlier ones.
    // The library may call the function several times for one pair of arguments; the last call's
    // figure stays.
    static std::map<std::pair<int, int>, double> perDisk;  // (disks, level) -> seconds per disk
    const int disks = static_cast<int>(a_state.range(0));
    const int level = static_cast<int>(a_state.range(1));
    LayoutGround ground(disks);
    Discovered discovered = discover(ground);
    // Declared before the maker, whose function holds it by reference and gives it to each utility
    // it creates.
    AsmHostScript script;
    script.quiet = true;
    ScopedOSUtilMaker maker([&script](const OSUtilChoice&) -> KXSnapOSUtil* { return new AsmHostUtil(script); });
    NullSink sink(level);
    double seconds = 0;
    for (auto _ : a_state) {
        a_state.PauseTiming();
        // Mounting and unmounting work on the job in place, so each pass starts from the
        // discovered state; the copy is not timed.
        SMVolSnapInfo job = discovered.job;
        a_state.ResumeTiming();
        const auto start = Clock::now();
        KXSnapOSUtilASM util;
        // Unmount is tried only after a successful mount. The error code is checked as well, so a
        // pass that returns true but leaves an error is also reported.
        if (!util.mountVolumes(job) || !util.unmountVolumes(job) || job.getErrorCode() != 0)
            a_state.SkipWithError(job.getErrorString().c_str());
        // A sum of its own, because the ratios below are worked out inside the function. It stops
        // before the utility and the job are destroyed.
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    a_state.SetItemsProcessed(a_state.iterations() * disks);
    // Seconds per disk and pass: 2 s over 10 passes of 1000 disks is 0.0002.
    const double mine = seconds / static_cast<double>(a_state.iterations()) / disks;
    perDisk[{disks, level}] = mine;
    auto at1000 = perDisk.find({1000, level});
    // Left out when the run with 1000 disks at this level has not happened, as when a filter picks
    // one size.
    if (disks == 10000 && at1000 != perDisk.end())
        a_state.counters["x_per_disk_vs_1000"] = mine / at1000->second;
    auto level0 = perDisk.find({disks, 0});
    if (level == 7 && level0 != perDisk.end())
        a_state.counters["x_level7_vs_level0"] = mine / level0->second;
}

} // namespace

// The order matters: 1000 disks at level 0 must run before 10000 disks and before level 7, since
// both ratios look up its figure.
BENCHMARK(BM_MountUnmount)
    ->Args({10, 0})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 7})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiscoverAndStore)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rebuild)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormType2DiskgroupMap)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutWrite)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LayoutRead)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PlainLineRead)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ConvertMetaData)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_UpdateSnapAndMetaData)->Arg(10)->Arg(1000)->Arg(10000);
// These arguments are log levels, unlike the disk and volume counts above.
BENCHMARK(BM_FrameOfOneJob)->Arg(0)->Arg(7);
