#pragma once

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ArrayData.h"
#include "ScopedEnv.h"
#include "TempDir.h"

// A store of its own, built from the environment as the process's store is.
class TestStore : public ArrayData {
public:
    TestStore() = default;
};

// No local mode and no file names: a store that stays empty until a test fills it.
inline ScopedEnv noLocalFiles()
{
    return ScopedEnv{{"TRELVO_LOCAL_MODE", nullptr},
                     {"KXSNAP_ARRAY_DBFILE", nullptr},
                     {"KXSNAP_ENGINE_DBFILE", nullptr},
                     {"KXSNAP_SM_MASTER_CONFIGS_FILE", nullptr},
                     {"KXSNAP_SM_CONFIGS_FILE", nullptr}};
}

inline std::string fixturePath(const std::string& a_name)
{
    return std::string(KXSNAP_TEST_DATA_DIR) + "/localconfig/data/" + a_name;
}

inline void writeText(const std::string& a_path, const std::string& a_text)
{
    std::ofstream(a_path, std::ios::binary) << a_text;
}
