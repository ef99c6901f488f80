// The local configuration XML files, read by each of their three handlers
// (master configs, configs, local array configs).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "FuzzCheck.h"
#include "LocalArrayConfigHandler.h"
#include "SMConfigsHandler.h"
#include "SMMasterConfigsHandler.h"

namespace {

std::string g_path;

void removeFile()
{
    // The file goes first, since rmdir needs an empty folder; the folder is the path cut at its
    // last slash.
    std::remove(g_path.c_str());
    ::rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_path = fuzzFolder("xml") + "/config.xml";
    std::atexit(removeFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    // The temporary stream is closed when this statement ends, so the handlers find the whole
    // input on disk.
    std::ofstream(g_path, std::ios::binary | std::ios::trunc) << fuzzText(a_data, a_size);
    std::string error;
    {
        SMMasterConfigsHandler handler;
        handler.ParseXML(g_path, error);
    }
    {
        SMConfigsHandler handler;
        // The result of ParseXML is not looked at, so the rows are fetched even after a failed
        // parse and that path is exercised too.
        handler.ParseXML(g_path, error);
        std::map<int, SMConfigs> rows;
        handler.GetSMConfigsMap(rows);
    }
    {
        LocalArrayConfigHandler handler;
        handler.ParseXML(g_path, error);
        std::map<int, ArrayConfig> rows;
        handler.GetArrayConfigMap(rows);
    }
    return 0;
}
