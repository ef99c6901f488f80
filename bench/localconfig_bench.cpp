// Cost of the local store's look-ups against the number of arrays and
// configuration rows: the time per look-up, and per delete, should stay
// nearly flat from 10 to 10,000 entries, since names, ids, host ids and
// (control host, key) pairs are hashed. The XML benchmarks load one
// configuration value full of escaped characters through the store's reader
// and, as the baseline, through the bare parser: cost per KB should stay flat
// and close to the baseline's.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>

#include "ArrayData.h"
#include "SMConfigsHandler.h"
#include "SMMasterConfigsHandler.h"
#include "SMControlHostInfo.h"
#include "localconfig/XercesSupport.h"

namespace {

// Fills a store in memory so that one number i names the whole entry: host id i, control host
// "ctl" + i, array id "A" + i and one configuration row. The benchmarks turn an index into a key
// by this numbering, so changing it here without changing them would make their look-ups miss.
class BenchStore : public ArrayData {
public:
    explicit BenchStore(int a_arrays)
    {
        for (int i = 0; i < a_arrays; ++i) {
            const std::string n = std::to_string(i);
            AddToArrayDB("{hostid:" + n + ",hostName:ctl" + n + ",vendorName:V" + std::to_string(i % 5) +
                             ",arrayId:A" + n + ",hostUserName:u,hostPassword:p}",
                         false);
            SMConfigs row;
            // Both ids hold i, so a benchmark can use the same index as host id and as array id.
            row.AssocId = i;
            row.ArrayID = i;
            row.KeyName = "SMCONFIG_NAME_USE_TUNNELING";
            row.ValueInt = i;
            AddSMConfig(row);
        }
    }
};

void BM_ControlHostInfoById(benchmark::State& a_state)
{
    const int arrays = static_cast<int>(a_state.range(0));
    BenchStore store(arrays);
    int hostId = 0;
    for (auto _ : a_state) {
        SMControlHostInfo info;
        benchmark::DoNotOptimize(store.getControlHostInfoById(hostId, info));
        // 7919 is prime and shares no factor with the sizes 10, 100, 1,000 and 10,000, so the walk
        // visits each id once before it repeats, in an order that is not sequential. With 10
        // entries it goes 0, 9, 8, 7; with 10,000 it goes 0, 7919, 5838. The modulo keeps the id
        // within those the store holds.
        hostId = (hostId + 7919) % arrays;
    }
}

// The rows all carry the same key name, so only the host id tells one (host, key) pair from
// another.
void BM_ArrayConfigValueInt(benchmark::State& a_state)
{
    const int arrays = static_cast<int>(a_state.range(0));
    BenchStore store(arrays);
    int hostId = 0;
    for (auto _ : a_state) {
        int value = 0;
        benchmark::DoNotOptimize(store.getArrayConfigValueInt(hostId, "SMCONFIG_NAME_USE_TUNNELING", value));
        hostId = (hostId + 7919) % arrays;
    }
}

// Look-up of the record by control-host name, or with a_byId by array id.
template <bool a_byId>
void BM_ArrayInfo(benchmark::State& a_state)
{
    const int arrays = static_cast<int>(a_state.range(0));
    BenchStore store(arrays);
    int i = 0;
    std::string data;
    for (auto _ : a_state) {
        // a_byId is a template constant, so the choice costs nothing at run time. Building the key
        // string is inside the timed loop and counts towards both variants.
        if (a_byId)
            benchmark::DoNotOptimize(store.getArrayInfoById("A" + std::to_string(i), data));
        else
            benchmark::DoNotOptimize(store.getArrayInfo("ctl" + std::to_string(i), data));
        i = (i + 7919) % arrays;
    }
}

// One array's configuration rows deleted and added back.
void BM_DeleteConfigRowsByArrayId(benchmark::State& a_state)
{
    const int arrays = static_cast<int>(a_state.range(0));
    BenchStore store(arrays);
    int i = 0;
    for (auto _ : a_state) {
        // The row goes back in the same iteration, so the store has the same number of rows at
        // each delete and the measured size does not shrink. The time reported is therefore that
        // of a delete plus an add.
        store.DeleteSMConfigByArrayId(i);
        SMConfigs row;
        row.AssocId = i;
        row.ArrayID = i;
        row.KeyName = "SMCONFIG_NAME_USE_TUNNELING";
        store.AddSMConfig(row);
        i = (i + 7919) % arrays;
    }
}

// A configuration file whose one value is a_kilobytes KB of escaped text.
std::string escapedConfigFile(int a_kilobytes)
{
    // The process id and the size in the name keep concurrent runs and different sizes from
    // writing over each other's file. The caller removes the file.
    std::string path = "/tmp/kxsnap-bench-configs-" + std::to_string(::getpid()) + "-" + std::to_string(a_kilobytes) + ".xml";
    std::string value;
    // Whole fragments of 21 characters are added until the size is reached, so no reference is cut
    // in two and the value may run up to 20 bytes over. For 5 KB (5,120 bytes) that is 244
    // fragments, 5,124 bytes.
    while (value.size() < static_cast<size_t>(a_kilobytes) * 1024)
        value += "a&amp;b&lt;c&gt;&#13;";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(path) << "<SMConfigs>\n\t<row>\n\t\t<ConfigId>1</ConfigId>\n\t\t<ValueStr>" << value
                        << "</ValueStr>\n\t</row>\n</SMConfigs>\n";
    return path;
}

void BM_LoadEscapedValue(benchmark::State& a_state)
{
    std::string path = escapedConfigFile(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state) {
        // A new handler for each pass keeps rows of an earlier parse out of the next one; its
        // construction and destruction are part of the time.
        SMConfigsHandler handler;
        std::string error;
        benchmark::DoNotOptimize(handler.ParseXML(path, error));
    }
    std::remove(path.c_str());
    // Counts the requested size only, not the few bytes over it or the tags around the value. The
    // baseline counts the same way, so the two rates can be compared directly.
    a_state.SetBytesProcessed(a_state.iterations() * a_state.range(0) * 1024);
}

// Baseline: the same file through the parser with a handler that does nothing.
void BM_LoadEscapedValueParserAlone(benchmark::State& a_state)
{
    using namespace XERCES_CPP_NAMESPACE;
    std::string path = escapedConfigFile(static_cast<int>(a_state.range(0)));
    // Xerces has to be initialised before its strings and reader factory are used, so this comes
    // before the path is converted and stays outside the timed loop.
    KxXercesInitialise();
    std::basic_string<XMLCh> wide = KxNarrowToXML(path);
    for (auto _ : a_state) {
        std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
        DefaultHandler handler;
        reader->setContentHandler(&handler);
        // DefaultHandler ignores content events but throws on a fatal error, so a malformed file
        // ends the run instead of giving a time for half a parse.
        reader->setErrorHandler(&handler);
        LocalFileInputSource source(wide.c_str());
        reader->parse(source);
    }
    std::remove(path.c_str());
    a_state.SetBytesProcessed(a_state.iterations() * a_state.range(0) * 1024);
}

// The local array configuration of a_rows arrays, as a host keeps it: the
// array and engine files, the master rows and a_rows configuration rows.
struct LocalFiles {
    // Paths of the temporary folder and the four files in it; the destructor deletes them all, so
    // the object must outlive whatever reads the files.
    std::string folder, arrays, engines, master, configs;

    explicit LocalFiles(int a_rows)
    {
        // mkdtemp writes the unique suffix over the X characters in place, so this has to be a
        // writable array and not a pointer to a literal.
        char name[] = "/tmp/kxsnap-bench-local-XXXXXX";
        folder = ::mkdtemp(name);
        arrays = folder + "/arrays.txt";
        engines = folder + "/engines.txt";
        master = folder + "/master_configs.xml";
        configs = folder + "/configs.xml";
        std::ofstream a(arrays);
        a << "[[FILERS_START]]\n";
        for (int i = 0; i < a_rows; ++i)
            a << "{hostid:" << i << ",hostName:ctl" << i << ",vendorName:V" << i % 5 << ",arrayId:A" << i
              << ",hostUserName:u,hostPassword:p}\n";
        a << "[[FILERS_END]]\n";
        std::ofstream(engines) << "[[ENGINES_START]]\n{11,V,Engine,libv.so,1.0,,0,0,0,0,0,0,0,0,0,,101}\n"
                                  "[[ENGINES_END]]\n";
        std::ofstream m(master);
        m << "<?xml version=\"1.0\"?>\n<SMMasterConfigs>\n";
        // Master ids run from 0 to 19, and the configuration rows below refer to them by i % 20:
        // row 23 points to master 3 and key SMCONFIG_3. BM_LoadConfigurationXML counts on exactly
        // 20 master rows, so change both together.
        for (int i = 0; i < 20; ++i)
            m << "\t<row>\n\t\t<Id>" << i << "</Id>\n\t\t<Name>Name " << i
              << "</Name>\n\t\t<Type>1</Type>\n\t\t<DefaultStr>a &amp; b</DefaultStr>\n\t\t<KeyName>SMCONFIG_" << i
              << "</KeyName>\n\t</row>\n";
        m << "</SMMasterConfigs>\n";
        std::ofstream c(configs);
        c << "<?xml version=\"1.0\"?>\n<SMConfigs>\n";
        // ConfigId is i + 1 and so unique, and each array id occurs on one row only; the checks
        // after the load loops depend on both.
        for (int i = 0; i < a_rows; ++i)
            c << "\t<row>\n\t\t<ConfigId>" << i + 1 << "</ConfigId>\n\t\t<MasterConfigId>" << i % 20
              << "</MasterConfigId>\n\t\t<KeyName>SMCONFIG_" << i % 20 << "</KeyName>\n\t\t<ArrayID>" << i
              << "</ArrayID>\n\t\t<AssocId>" << i << "</AssocId>\n\t\t<ValueInt>" << i
              << "</ValueInt>\n\t\t<ValueStr>value " << i << "</ValueStr>\n\t</row>\n";
        c << "</SMConfigs>\n";
    }
    // rmdir removes only an empty folder, so the files have to go first.
    ~LocalFiles()
    {
        for (const std::string& file : {arrays, engines, master, configs})
            std::remove(file.c_str());
        ::rmdir(folder.c_str());
    }
};

// Adds no entries of its own, unlike BenchStore, so what it holds comes from the files that the
// environment variables name.
class LoadedStore : public ArrayData {
public:
    LoadedStore() = default;
};

// Returns the size so that the caller has a result to keep, which stops the read from being
// optimised away. A file that cannot be opened counts as 0 bytes.
size_t rawRead(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size();
}

// The caller must have initialised Xerces. Converting the path and creating the reader happen on
// each call, so they are part of the baseline's time.
void parseAlone(const std::string& a_path)
{
    using namespace XERCES_CPP_NAMESPACE;
    std::basic_string<XMLCh> wide = KxNarrowToXML(a_path);
    std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
    DefaultHandler handler;
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
    LocalFileInputSource source(wide.c_str());
    reader->parse(source);
}

// The store's load in local mode against, in the same run, the bare parser
// on the two XML files plus a raw read of the two text files
// (load_over_parser, wanted at most 1.5), and against a raw read of all
// four files (load_over_raw).
void BM_LoadLocalConfiguration(benchmark::State& a_state)
{
    const int rows = static_cast<int>(a_state.range(0));
    LocalFiles files(rows);
    ::setenv("TRELVO_LOCAL_MODE", "", 1);
    ::setenv("KXSNAP_ARRAY_DBFILE", files.arrays.c_str(), 1);
    ::setenv("KXSNAP_ENGINE_DBFILE", files.engines.c_str(), 1);
    ::setenv("KXSNAP_SM_MASTER_CONFIGS_FILE", files.master.c_str(), 1);
    ::setenv("KXSNAP_SM_CONFIGS_FILE", files.configs.c_str(), 1);
    // Done before the loop so that the first load is not charged for the one-time start-up.
    KxXercesInitialise();
    using Clock = std::chrono::steady_clock;
    // The three sums are taken back to back within each iteration, so a slow spell of the machine
    // tends to affect all of them and the ratios stay steadier than the times.
    Clock::duration loadTime{}, parserTime{}, rawTime{};
    size_t loaded = 0;
    for (auto _ : a_state) {
        auto t0 = Clock::now();
        {
            // The inner block ends before t1 is taken, so destroying the store counts as part of
            // the load.
            LoadedStore store;
            std::map<int, SMConfigs> found;
            // Asks for the last array written: with 10 rows that is array 9, which has exactly one
            // row. A load that stopped early would leave the map empty.
            store.GetSMConfigsByArrayId(rows - 1, found);
            loaded = found.size();
        }
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(rawRead(files.arrays) + rawRead(files.engines));
        parseAlone(files.master);
        parseAlone(files.configs);
        auto t2 = Clock::now();
        for (const std::string& file : {files.arrays, files.engines, files.master, files.configs})
            benchmark::DoNotOptimize(rawRead(file));
        auto t3 = Clock::now();
        loadTime += t1 - t0;
        parserTime += t2 - t1;
        rawTime += t3 - t2;
    }
    // The variables are cleared because benchmarks that run later in this process build stores
    // too, and the files named here are deleted when this function returns.
    for (const char* name : {"TRELVO_LOCAL_MODE", "KXSNAP_ARRAY_DBFILE", "KXSNAP_ENGINE_DBFILE",
                             "KXSNAP_SM_MASTER_CONFIGS_FILE", "KXSNAP_SM_CONFIGS_FILE"})
        ::unsetenv(name);
    // Holds the count of the last iteration only, since each pass overwrites it.
    if (loaded != 1)
        a_state.SkipWithError("the configuration did not load");
    auto s = [](Clock::duration a_d) { return std::chrono::duration<double>(a_d).count(); };
    a_state.counters["load_over_parser"] = s(loadTime) / s(parserTime);
    a_state.counters["load_over_raw"] = s(loadTime) / s(rawTime);
    // Total microseconds over all rows loaded: 0.5 s for 50 iterations of 1,000 rows gives 10 us
    // per row.
    a_state.counters["us_per_row"] = s(loadTime) * 1e6 / (static_cast<double>(a_state.iterations()) * rows);
}

// The two XML files alone through the store's readers, rows taken out as
// the load takes them, against the bare parser on the same files
// (load_over_parser, wanted at most 1.5) and a raw read (load_over_raw).
void BM_LoadConfigurationXML(benchmark::State& a_state)
{
    const int rows = static_cast<int>(a_state.range(0));
    LocalFiles files(rows);
    KxXercesInitialise();
    using Clock = std::chrono::steady_clock;
    Clock::duration loadTime{}, parserTime{}, rawTime{};
    size_t loaded = 0;
    for (auto _ : a_state) {
        auto t0 = Clock::now();
        {
            std::string error;
            SMMasterConfigsHandler master;
            std::map<int, SMMasterConfigs> masterRows;
            // Rows are taken only after a successful parse; otherwise the map stays empty and the
            // count check after the loop reports it.
            if (master.ParseXML(files.master, error))
                master.TakeSMMasterConfigsMap(masterRows);
            SMConfigsHandler configs;
            std::map<int, SMConfigs> configRows;
            if (configs.ParseXML(files.configs, error))
                configs.TakeSMConfigsMap(configRows);
            // Both maps are counted together: 1,000 configuration rows and 20 master rows give
            // 1,020.
            loaded = masterRows.size() + configRows.size();
        }
        auto t1 = Clock::now();
        parseAlone(files.master);
        parseAlone(files.configs);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(rawRead(files.master) + rawRead(files.configs));
        auto t3 = Clock::now();
        loadTime += t1 - t0;
        parserTime += t2 - t1;
        rawTime += t3 - t2;
    }
    if (loaded != static_cast<size_t>(rows) + 20)
        a_state.SkipWithError("the configuration did not load");
    auto s = [](Clock::duration a_d) { return std::chrono::duration<double>(a_d).count(); };
    a_state.counters["load_over_parser"] = s(loadTime) / s(parserTime);
    a_state.counters["load_over_raw"] = s(loadTime) / s(rawTime);
    a_state.counters["us_per_row"] = s(loadTime) * 1e6 / (static_cast<double>(a_state.iterations()) * rows);
}

} // namespace

BENCHMARK(BM_LoadConfigurationXML)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLocalConfiguration)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// A multiplier of 10 over this range runs the sizes 10, 100, 1,000 and 10,000, for which the
// stride of 7919 reaches each entry; a multiple of 7919 would keep asking for entry 0.
BENCHMARK(BM_ControlHostInfoById)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_ArrayConfigValueInt)->RangeMultiplier(10)->Range(10, 10000);
// The explicit names tell the two instantiations of the template apart in the results.
BENCHMARK_TEMPLATE(BM_ArrayInfo, false)->Name("BM_ArrayInfoByName")->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK_TEMPLATE(BM_ArrayInfo, true)->Name("BM_ArrayInfoById")->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_DeleteConfigRowsByArrayId)->RangeMultiplier(10)->Range(10, 10000);
// The argument is the value's size in KB, in tenfold steps, so a cost that grows faster than the
// size shows up as a falling byte rate.
BENCHMARK(BM_LoadEscapedValue)->Arg(5)->Arg(50)->Arg(500);
BENCHMARK(BM_LoadEscapedValueParserAlone)->Arg(5)->Arg(50)->Arg(500);
