#include "platform/ConfigStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/Clock.h"

namespace {

// The settings file: "[section]" lines, then "name=value" lines; "#" starts
// a comment line. Its text is kept, and read again (and parsed again when
// it changed) only when the file changed, so a change is seen by the next
// look-up.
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
    // What tells one state of the file from another without reading it.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified = {};
        struct timespec changed = {};

        bool operator==(const Stamp& a_other) const
        {
            return exists == a_other.exists && device == a_other.device && inode == a_other.inode &&
                   size == a_other.size && same(modified, a_other.modified) && same(changed, a_other.changed);
        }
        static bool same(const struct timespec& a_one, const struct timespec& a_two)
        {
            return a_one.tv_sec == a_two.tv_sec && a_one.tv_nsec == a_two.tv_nsec;
        }
    };

    // File systems stamp times in ticks (up to two seconds): a rewrite of
    // the same size within the tick of the last change keeps identity, size
    // and times. So the kept text is trusted only once the file's last
    // change is older than that when it was read; until then every look-up
    // reads the file again.
    static constexpr time_t kTimeTick = 2;

    static Stamp stampOf(const std::string& a_path)
    {
        Stamp stamp;
        struct stat info;
        if (a_path.empty() || ::stat(a_path.c_str(), &info) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.modified = info.st_mtim;
        stamp.changed = info.st_ctim;
        return stamp;
    }

    static bool settled(const Stamp& a_stamp, std::time_t a_now)
    {
        const time_t last = std::max(a_stamp.modified.tv_sec, a_stamp.changed.tv_sec);
        return !a_stamp.exists || last + kTimeTick < a_now;
    }

    void refresh()
    {
        const char* path = std::getenv(kConfigFileVariable);
        std::string source = path ? path : "";
        const std::time_t now = platformClock().time();
        const Stamp stamp = stampOf(source);
        if (m_settled && source == m_source && stamp == m_stamp)
            return;
        std::string text;
        bool whole = !stamp.exists;
        if (stamp.exists) {
            std::ifstream in(source, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // A read that failed or fell short (no descriptor left, an I/O
            // error) is used this once but not kept, or the settings would
            // stay lost until the file changes.
            whole = in.is_open() && !in.bad() && text.size() == static_cast<size_t>(stamp.size);
        }
        m_stamp = stamp;
        m_settled = whole && settled(stamp, now);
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
    Stamp m_stamp;
    bool m_settled = false;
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
