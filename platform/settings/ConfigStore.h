#pragma once

#include <optional>
#include <string>

// Where registry-style settings come from: a value by section and name.
class ConfigStore {
public:
    virtual ~ConfigStore() = default;
    virtual std::optional<std::string> get(const std::string& a_section, const std::string& a_name) = 0;
};

// The process-wide store: the settings file, unless a test installed another.
ConfigStore& configStore();

class ScopedConfigStore {
public:
    explicit ScopedConfigStore(ConfigStore& a_store);
    ~ScopedConfigStore();
    ScopedConfigStore(const ScopedConfigStore&) = delete;
    ScopedConfigStore& operator=(const ScopedConfigStore&) = delete;

private:
    ConfigStore* m_previous;
};

// The environment variable naming the settings file.
constexpr const char* kConfigFileVariable = "KXSNAP_CONFIG_FILE";
