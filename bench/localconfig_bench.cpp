// Cost of the local store's look-ups against the number of arrays and
// configuration rows: the time per look-up, and per delete, should stay
// nearly flat from 10 to 10,000 entries, since names, ids, host ids and
// (control host, key) pairs are hashed. The XML benchmarks load one
// configuration value full of escaped characters through the store's reader
// and, as the baseline, through the bare parser: cost per KB should stay flat
// and close to the baseline's.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>

#include "ArrayData.h"
#include "SMConfigsHandler.h"
#include "SMControlHostInfo.h"
#include "localconfig/XercesSupport.h"

namespace {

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
        hostId = (hostId + 7919) % arrays;
    }
}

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
    std::string path = "/tmp/kxsnap-bench-configs-" + std::to_string(::getpid()) + "-" + std::to_string(a_kilobytes) + ".xml";
    std::string value;
    while (value.size() < static_cast<size_t>(a_kilobytes) * 1024)
        value += "a&amp;b&lt;c&gt;&#13;";
    std::ofstream(path) << "<SMConfigs>\n\t<row>\n\t\t<ConfigId>1</ConfigId>\n\t\t<ValueStr>" << value
                        << "</ValueStr>\n\t</row>\n</SMConfigs>\n";
    return path;
}

void BM_LoadEscapedValue(benchmark::State& a_state)
{
    std::string path = escapedConfigFile(static_cast<int>(a_state.range(0)));
    for (auto _ : a_state) {
        SMConfigsHandler handler;
        std::string error;
        benchmark::DoNotOptimize(handler.ParseXML(path, error));
    }
    std::remove(path.c_str());
    a_state.SetBytesProcessed(a_state.iterations() * a_state.range(0) * 1024);
}

// Baseline: the same file through the parser with a handler that does nothing.
void BM_LoadEscapedValueParserAlone(benchmark::State& a_state)
{
    using namespace XERCES_CPP_NAMESPACE;
    std::string path = escapedConfigFile(static_cast<int>(a_state.range(0)));
    KxXercesInitialise();
    std::basic_string<XMLCh> wide = KxNarrowToXML(path);
    for (auto _ : a_state) {
        std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
        DefaultHandler handler;
        reader->setContentHandler(&handler);
        reader->setErrorHandler(&handler);
        LocalFileInputSource source(wide.c_str());
        reader->parse(source);
    }
    std::remove(path.c_str());
    a_state.SetBytesProcessed(a_state.iterations() * a_state.range(0) * 1024);
}

} // namespace

BENCHMARK(BM_ControlHostInfoById)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_ArrayConfigValueInt)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK_TEMPLATE(BM_ArrayInfo, false)->Name("BM_ArrayInfoByName")->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK_TEMPLATE(BM_ArrayInfo, true)->Name("BM_ArrayInfoById")->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_DeleteConfigRowsByArrayId)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_LoadEscapedValue)->Arg(5)->Arg(50)->Arg(500);
BENCHMARK(BM_LoadEscapedValueParserAlone)->Arg(5)->Arg(50)->Arg(500);
