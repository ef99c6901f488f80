#include "platform/settings/ConfigStore.h"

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
#include "platform/paths/StateFile.h"
#include "platform/paths/TrustedCode.h"

namespace {

// The settings file: "[section]" lines, then "name=value" lines; "#" starts
// a comment line. Its text is kept, and read again (and parsed again when
// it changed) only when the file changed, so a change is seen by the next
// look-up.
//
// It decides what root logs, locks and removes, so it is read only where
// the trust rule for code would take it (TrustedCode.h): a regular file of
// root's or ours with one name, that no one else may write, reached by an
// absolute path whose every folder and link only root and we can change.
// Anything else counts as no settings file and is said once on standard
// error. The log reads its settings under its own lock, so nothing here logs.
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
        bool sameObject(const Stamp& a_other) const
        {
            return exists && a_other.exists && device == a_other.device && inode == a_other.inode;
        }
        time_t lastChange() const { return std::max(modified.tv_sec, changed.tv_sec); }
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
    static constexpr int kSameFileTries = 3;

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

    // One stat, through links: a change behind a link of root's is seen. A
    // link whose target is gone as it is followed may be one flipped to a
    // new target, the old one then removed: it is followed again, and names
    // nothing only when it keeps doing so (once found so, at once until the
    // link changes).
    Stamp stampOf(const std::string& a_path, struct stat& a_info)
    {
        if (a_path.empty() || a_path[0] != '/')
            return Stamp();
        for (int attempt = 0; attempt < kOpenTries; ++attempt) {
            if (::stat(a_path.c_str(), &a_info) == 0) {
                m_dangling = Stamp();
                return stampOf(a_info);
            }
            struct stat link;
            if (errno != ENOENT || ::lstat(a_path.c_str(), &link) != 0)
                break;
            if (stampOf(link) == m_dangling)
                break;
            if (attempt + 1 == kOpenTries)
                m_dangling = stampOf(link);
        }
        return Stamp();
    }

    static bool settled(const Stamp& a_stamp, std::time_t a_now)
    {
        return !a_stamp.exists || a_stamp.lastChange() + kTimeTick < a_now;
    }

    // What reading the settings file gave.
    struct Reading {
        std::string text;
        Stamp stamp;         // the opened file's
        bool whole = false;  // all of it, as its status had it
        bool read = false;   // the file was read
        std::string refusal; // why the path is not used
        WalkFd file;         // the file judged, when it was opened
    };

    // Reads a_fd from its start and no further than a_size: one byte more
    // shows it grew. Whether all of it came.
    static bool readWhole(int a_fd, off_t a_size, std::string& a_text)
    {
        a_text.clear();
        const size_t size = static_cast<size_t>(a_size);
        try {
            char buffer[8192];
            while (a_text.size() <= size) {
                const size_t want = std::min(sizeof(buffer), size + 1 - a_text.size());
                const ssize_t got = ::pread(a_fd, buffer, want, static_cast<off_t>(a_text.size()));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return false;
                if (got == 0)
                    break;
                a_text.append(buffer, static_cast<size_t>(got));
            }
        } catch (const std::bad_alloc&) {
            a_text.clear();
            return false;
        }
        return a_text.size() == size;
    }

    // Opens the file by the trust rule and reads it from the descriptor
    // opened (nothing but a regular file is opened, so nothing waits).
    // a_seen: the path's stamp before.
    Reading load(const std::string& a_path, Stamp a_seen)
    {
        Reading reading;
        TrustedFile file;
        int error = 0;
        int sameFile = 0;
        for (int attempt = 0; attempt < kOpenTries; ++attempt) {
            error = openTrustedFile(a_path, file);
            // A file replaced while it was opened, or a name gone on the way
            // while the path names another file since (a link renamed over
            // it, its old target then removed): the next one is taken. A
            // name the walk never finds where stat still sees the same file
            // (a pipe's name in /proc) is no flip; but a flip's new file may
            // get the inode and clock tick of the one before, so a regular
            // file is looked up a few times before it is taken for one.
            if (error == ENOENT) {
                struct stat info;
                const Stamp now = stampOf(a_path, info);
                if (!now.exists || (now == a_seen && (!S_ISREG(info.st_mode) || ++sameFile == kSameFileTries)))
                    break;
                a_seen = now;
            } else if (error != ESTALE && error != EAGAIN) {
                break;
            }
        }
        if (error != 0) {
            if (file.refused)
                reading.refusal = file.reason;
            return reading;
        }
        reading.stamp = stampOf(file.status);
        reading.whole = readWhole(file.fd.get(), file.status.st_size, reading.text);
        reading.read = true;
        reading.file = std::move(file.fd);
        return reading;
    }

    // In the tick after a change, a path that still names the file judged
    // last (a_seen, by its one stat) is read again through the descriptor
    // kept from that judgement instead of walked: only root and we can
    // change what was judged. A judgement older than the change, or a file
    // that no longer passes its own part of the rule, is walked again.
    bool readKept(const std::string& a_source, const Stamp& a_seen, const struct stat& a_info, std::time_t a_now,
                  Reading& a_reading) const
    {
        if (!m_kept || a_source != m_source || !a_seen.sameObject(m_keptStamp) || settled(a_seen, a_now) ||
            a_seen.lastChange() > m_keptAt + kTimeTick || !trustedFileFault(m_kept.get(), a_info).empty())
            return false;
        a_reading.stamp = a_seen;
        a_reading.whole = readWhole(m_kept.get(), a_seen.size, a_reading.text);
        a_reading.read = true;
        return true;
    }

    // A refused path leaves in a_notice what standard error is to say, once
    // per path, when the lock is let go.
    void refresh(std::string& a_notice)
    {
        const char* path = std::getenv(kConfigFileVariable);
        std::string source = path ? path : "";
        const std::time_t now = platformClock().time();
        struct stat info;
        const Stamp seen = stampOf(source, info);
        const bool relative = !source.empty() && source[0] != '/';
        if (source == m_source && seen == m_stamp) {
            if (m_settled)
                return;
            // A refused path is judged again at once when its stamp changes
            // (a folder or link on the way may also be mended without that,
            // so in the next second at the latest).
            if (m_refused && now == m_judgedAt)
                return;
        }
        Reading reading;
        reading.stamp = seen;
        reading.whole = true;
        const bool kept = seen.exists && readKept(source, seen, info, now, reading);
        if (!kept && (seen.exists || relative))
            reading = load(source, seen);
        if (!kept) {
            m_kept = std::move(reading.file);
            m_keptStamp = reading.stamp;
            m_keptAt = now;
        }
        m_refused = !reading.refusal.empty();
        m_judgedAt = now;
        if (m_refused) {
            // Only another name can mend a relative one.
            reading.stamp = seen;
            reading.whole = relative;
            if (source != m_saidPath) {
                a_notice = "KxSnap: not reading settings from " + source + ": " + reading.refusal + "\n";
                m_saidPath = source;
            }
        } else if (reading.read && source == m_saidPath) {
            m_saidPath.clear();  // refused again later, it is said again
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
    bool m_refused = false;   // m_source was refused when last judged
    std::time_t m_judgedAt = 0;
    WalkFd m_kept;            // the file last opened by its judgement
    Stamp m_keptStamp;        // its stamp then
    Stamp m_dangling;         // a link at the path found to name nothing
    std::time_t m_keptAt = 0; // when it was judged
    std::string m_saidPath;   // the last refused path said on standard error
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
