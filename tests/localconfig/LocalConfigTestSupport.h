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

// Sets (or, with a null value, removes) environment variables for its
// lifetime and puts the old values back.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> a_vars)
    {
        for (const auto& var : a_vars) {
            const char* old = std::getenv(var.first);
            m_saved.emplace_back(var.first, old ? std::optional<std::string>(old) : std::nullopt);
            if (var.second)
                ::setenv(var.first, var.second, 1);
            else
                ::unsetenv(var.first);
        }
    }
    ~ScopedEnv()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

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

inline std::string readFile(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const std::string& a_path, const std::string& a_text)
{
    std::ofstream(a_path, std::ios::binary) << a_text;
}
