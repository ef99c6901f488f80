#include "platform/ConfigStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <sstream>

#include "platform/Clock.h"
#include "platform/ForkGuard.h"
#include "platform/StateFile.h"

namespace {

// The settings file: "[section]" lines, then "name=value" lines; "#" starts
// a comment line. Its text is kept, and read again (and parsed again when
// it changed) only when the file changed, so a change is seen by the next
// look-up.
//
// It is a state file (StateFile.h), with the owner rule kept strict: read
// only when it is a regular file of root's or ours, with one name, in a
// folder others cannot write, reached by an absolute path no other user's
// link or folder steers. Anything else there counts as no settings file and
// is said once on standard error. The log reads its settings under its own
// lock, so nothing here logs.
class FileConfigStore : public ConfigStore {
public:
    std::optional<std::string> get(const std::string& a_section, const std::string& a_name) override
    {
        std::string notice;
        std::optional<std::string> found;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            refresh(notice);
            auto section = m_values.find(a_section);
            if (section != m_values.end()) {
                auto value = section->second.find(a_name);
                if (value != section->second.end())
                    found = value->second;
            }
        }
        sayOnStandardError(notice);
        return found;
    }

    std::mutex& forkLock() { return m_mutex; }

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
    // A save renames a new file over the old one: an opening that met one
    // looks again, and gives up only when the file was replaced about this
    // many times while it looked.
    static constexpr int kOpenTries = 1000;

    static Stamp stampOf(const struct stat& a_info)
    {
        Stamp stamp;
        stamp.exists = true;
        stamp.device = a_info.st_dev;
        stamp.inode = a_info.st_ino;
        stamp.size = a_info.st_size;
        stamp.modified = a_info.st_mtim;
        stamp.changed = a_info.st_ctim;
        return stamp;
    }

    // One stat, through links: a change behind a link of root's is seen.
    static Stamp stampOf(const std::string& a_path)
    {
        struct stat info;
        if (a_path.empty() || a_path[0] != '/' || ::stat(a_path.c_str(), &info) != 0)
            return Stamp();
        return stampOf(info);
    }

    static bool settled(const Stamp& a_stamp, std::time_t a_now)
    {
        const time_t last = std::max(a_stamp.modified.tv_sec, a_stamp.changed.tv_sec);
        return !a_stamp.exists || last + kTimeTick < a_now;
    }

    // What reading the settings file gave.
    struct Reading {
        std::string text;
        Stamp stamp;         // the opened file's
        bool whole = false;  // all of it, as its status had it
        std::string refusal; // why the path is not used
    };

    // Reads the file through the path walk, from the descriptor opened (a
    // FIFO or device there is refused without being opened, so nothing
    // waits), and no further than its size: one byte more shows it grew.
    static Reading load(const std::string& a_path)
    {
        Reading reading;
        if (a_path[0] != '/') {
            reading.refusal = "not an absolute path";
            return reading;
        }
        StateFile file;
        std::string why;
        int error = 0;
        // A file replaced while it was opened: the next one is taken.
        for (int attempt = 0; attempt < kOpenTries; ++attempt) {
            error = openStateFile(a_path, O_RDONLY, 0, file, why);
            if (error != ESTALE && error != EAGAIN)
                break;
        }
        if (error != 0) {
            if (stateFileRefused(error, file))
                reading.refusal = file.reason;
            return reading;
        }
        // Whatever state files others may share, the settings are root's or ours.
        if (file.status.st_uid != 0 && file.status.st_uid != ::geteuid()) {
            reading.refusal = "owned by another user (uid " + std::to_string(file.status.st_uid) + ")";
            return reading;
        }
        reading.stamp = stampOf(file.status);
        const size_t size = static_cast<size_t>(file.status.st_size);
        try {
            char buffer[8192];
            while (reading.text.size() <= size) {
                const size_t want = std::min(sizeof(buffer), size + 1 - reading.text.size());
                const ssize_t got = ::read(file.fd.get(), buffer, want);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return reading;
                if (got == 0)
                    break;
                reading.text.append(buffer, static_cast<size_t>(got));
            }
        } catch (const std::bad_alloc&) {
            reading.text.clear();
            return reading;
        }
        reading.whole = reading.text.size() == size;
        return reading;
    }

    // A refused path leaves in a_notice what standard error is to say, once
    // per path, when the lock is let go.
    void refresh(std::string& a_notice)
    {
        const char* path = std::getenv(kConfigFileVariable);
        std::string source = path ? path : "";
        const std::time_t now = platformClock().time();
        const Stamp seen = stampOf(source);
        const bool relative = !source.empty() && source[0] != '/';
        if (m_settled && source == m_source && seen == m_stamp)
            return;
        Reading reading;
        reading.stamp = seen;
        reading.whole = true;
        if (seen.exists || relative) {
            reading = load(source);
            if (!reading.refusal.empty()) {
                // Judged again by the next look-up (a folder or link on the
                // way may be mended without the file changing), unless
                // only another name can mend it.
                reading.stamp = seen;
                reading.whole = relative;
                if (source != m_saidPath) {
                    a_notice = "KxSnap: not reading settings from " + source + ": " + reading.refusal + "\n";
                    m_saidPath = source;
                }
            }
        }
        // A read that failed or fell short (no descriptor left, an I/O
        // error) is used this once but not kept, or the settings would stay
        // lost until the file changes.
        m_stamp = reading.stamp;
        m_settled = reading.whole && settled(reading.stamp, now);
        if (source == m_source && reading.text == m_text)
            return;
        m_source = source;
        m_text = reading.text;
        m_values.clear();
        parse(reading.text);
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
    std::string m_saidPath;  // the last refused path said on standard error
    std::map<std::string, std::map<std::string, std::string>> m_values;
};

FileConfigStore& fileStore()
{
    static FileConfigStore* store = new FileConfigStore;  // lives until the process ends
    return *store;
}

const KeptAcrossFork g_storeKept(ForkLock::kSettings, [] () -> std::mutex& { return fileStore().forkLock(); });

std::atomic<ConfigStore*> g_current{nullptr};

} // namespace

ConfigStore& configStore()
{
    ConfigStore* current = g_current.load();
    return current ? *current : fileStore();
}

ScopedConfigStore::ScopedConfigStore(ConfigStore& a_store) : m_previous(g_current.exchange(&a_store)) {}

ScopedConfigStore::~ScopedConfigStore() { g_current.store(m_previous); }
