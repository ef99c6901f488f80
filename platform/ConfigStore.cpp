#include "platform/ConfigStore.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace {

// The settings file: "[section]" lines, then "name=value" lines; "#" starts
// a comment line. It is read again whenever it changes on disk.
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
    struct Stamp {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        struct timespec modified = {};
        bool operator==(const Stamp& a_other) const
        {
            return path == a_other.path && device == a_other.device && inode == a_other.inode &&
                   size == a_other.size && modified.tv_sec == a_other.modified.tv_sec &&
                   modified.tv_nsec == a_other.modified.tv_nsec;
        }
    };

    void refresh()
    {
        Stamp stamp;
        const char* path = std::getenv(kConfigFileVariable);
        struct stat info;
        if (path && *path && ::stat(path, &info) == 0) {
            stamp.path = path;
            stamp.device = info.st_dev;
            stamp.inode = info.st_ino;
            stamp.size = info.st_size;
            stamp.modified = info.st_mtim;
        }
        if (m_loaded && stamp == m_stamp)
            return;
        m_values.clear();
        m_stamp = stamp;
        m_loaded = true;
        if (!stamp.path.empty())
            parse(stamp.path);
    }

    void parse(const std::string& a_path)
    {
        std::ifstream in(a_path);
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
    bool m_loaded = false;
    Stamp m_stamp;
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
