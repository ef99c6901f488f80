#include "platform/ConfigStore.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

namespace {

// The settings file: "[section]" lines, then "name=value" lines; "#" starts
// a comment line. It is read at every look-up and parsed again when its
// text changed.
class FileConfigStore : public ConfigStore {
public:
    std::optional<std::string> get(const std::string& a_section, const std::string& a_name) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        refresh();
        auto section = m_values.find(a_section);
        if (section == m_values.end())
            return std::nullopt;
        auto value = section->second.find(a_name);
        if (value == section->second.end())
            return std::nullopt;
        return value->second;
    }

private:
    // The file is small: reading it is cheaper than trusting its time stamp,
    // which a rewrite of the same size within one clock tick leaves alone.
    void refresh()
    {
        const char* path = std::getenv(kConfigFileVariable);
        std::string source = path ? path : "";
        std::string text;
        if (!source.empty()) {
            std::ifstream in(source, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (source == m_source && text == m_text)
            return;
        m_source = source;
        m_text = text;
        m_values.clear();
        parse(text);
    }

    void parse(const std::string& a_text)
    {
        std::istringstream in(a_text);
        std::string line, section;
        while (std::getline(in, line)) {
            trim(line);
            if (line.empty() || line[0] == '#' || line[0] == ';')
                continue;
            if (line.front() == '[' && line.back() == ']') {
                section = line.substr(1, line.size() - 2);
                continue;
            }
            size_t equals = line.find('=');
            if (equals == std::string::npos)
                continue;
            std::string name = line.substr(0, equals);
            std::string value = line.substr(equals + 1);
            trim(name);
            trim(value);
            m_values[section][name] = value;
        }
    }

    static void trim(std::string& a_text)
    {
        const char* blanks = " \t\r\n";
        size_t first = a_text.find_first_not_of(blanks);
        if (first == std::string::npos) {
            a_text.clear();
            return;
        }
        a_text = a_text.substr(first, a_text.find_last_not_of(blanks) - first + 1);
    }

    std::mutex m_mutex;
    std::string m_source;
    std::string m_text;
    std::map<std::string, std::map<std::string, std::string>> m_values;
};

FileConfigStore& fileStore()
{
    static FileConfigStore* store = new FileConfigStore;  // lives until the process ends
    return *store;
}

std::atomic<ConfigStore*> g_current{nullptr};

} // namespace

ConfigStore& configStore()
{
    ConfigStore* current = g_current.load();
    return current ? *current : fileStore();
}

ScopedConfigStore::ScopedConfigStore(ConfigStore& a_store) : m_previous(g_current.exchange(&a_store)) {}

ScopedConfigStore::~ScopedConfigStore() { g_current.store(m_previous); }
