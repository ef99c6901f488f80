// The local array files (array records, engine lines, SMConfigs XML): the
// first byte picks the file the rest becomes. A store that loads it and
// saves it saves files that load into a store that saves the same files.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ArrayData.h"
#include "FuzzCheck.h"

namespace {

class Store : public ArrayData {
public:
    Store() = default;
};

const char* const kNames[] = {"arrays.txt", "engines.txt", "configs.xml", "master.xml"};
// What the files hold when they are not the input: nothing, as a store
// saves nothing.
const char* const kEmpty[] = {"[[FILERS_START]]\n[[FILERS_END]]\n", "[[ENGINES_START]]\n[[ENGINES_END]]\n",
                              "<SMConfigs>\n</SMConfigs>\n", "<SMMasterConfigs>\n</SMMasterConfigs>\n"};
std::string g_folder;

std::string pathOf(int a_file) { return g_folder + "/" + kNames[a_file]; }

std::string readFile(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& a_path, const std::string& a_text)
{
    std::ofstream(a_path, std::ios::binary | std::ios::trunc) << a_text;
}

void removeFolder()
{
    for (int i = 0; i < 4; ++i)
        std::remove(pathOf(i).c_str());
    ::rmdir(g_folder.c_str());
}

// Loads the files, saves them and gives the saved texts; false when the
// store does not save.
bool saved(std::string (&a_texts)[3])
{
    Store store;
    if (store.saveArrayData(false) != 0 || store.saveEngineData() != 0)
        return false;
    for (int i = 0; i < 3; ++i)
        a_texts[i] = readFile(pathOf(i));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = fuzzFolder("arrays");
    std::atexit(removeFolder);
    ::setenv("TRELVO_LOCAL_MODE", "", 1);
    ::setenv("KXSNAP_ARRAY_DBFILE", pathOf(0).c_str(), 1);
    ::setenv("KXSNAP_ENGINE_DBFILE", pathOf(1).c_str(), 1);
    ::setenv("KXSNAP_SM_CONFIGS_FILE", pathOf(2).c_str(), 1);
    ::setenv("KXSNAP_SM_MASTER_CONFIGS_FILE", pathOf(3).c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    if (a_size == 0)
        return 0;
    const int chosen = a_data[0] % 4;
    for (int i = 0; i < 4; ++i)
        writeFile(pathOf(i), i == chosen ? fuzzText(a_data + 1, a_size - 1) : std::string(kEmpty[i]));
    std::string first[3];
    if (!saved(first))
        return 0;
    std::string second[3];
    fuzzCheck(saved(second), "saved files load and save again");
    fuzzSame(first[0], second[0], "a saved array file saves the same");
    fuzzSame(first[1], second[1], "a saved engine file saves the same");
    fuzzSame(first[2], second[2], "a saved SMConfigs file saves the same");
    return 0;
}
