/*
 * Looks for a number that is unused both as a uid and as a gid, and keeps it for the process.
 * readSeen gathers what /proc and the subordinate id files show, pickFreeId narrows that down with
 * sorted spans, and a callback refuses ids that have an account or that another process has
 * claimed through a bound socket. The pick lives in one Own object behind a mutex. ownTestUid
 * picks once and repeats its answer, while ownTestUidLacks checks the pick again and may replace
 * it, so a uid read before that call can be out of date.
 */
#include "OwnUid.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "HeldBy.h"

namespace {

using Span = std::pair<uint64_t, uint64_t>;  // [first, end)
using Spans = std::vector<Span>;             // sorted, apart

// (uid_t)-1 is no id: it leaves an id as it was.
constexpr uint64_t kNoId = 0xFFFFFFFFull;

// Sorts and joins spans, dropping empty ones. Spans that touch are joined too: {1,3} and {3,5}
// become {1,5}. The other helpers count on this form, since sizeOf would count an overlap twice
// and without needs its second list in order.
Spans merged(Spans a_spans)
{
    std::sort(a_spans.begin(), a_spans.end());
    Spans out;
    for (const Span& span : a_spans) {
        if (span.first >= span.second)
            continue;
        if (!out.empty() && span.first <= out.back().second)
            out.back().second = std::max(out.back().second, span.second);
        else
            out.push_back(span);
    }
    return out;
}

Spans spansOf(const std::vector<IdRange>& a_ranges)
{
    Spans spans;
    for (const IdRange& range : a_ranges)
        spans.push_back({range.first, std::min(range.first + range.count, kNoId)});
    return merged(spans);
}

Spans pointsOf(const std::set<uint64_t>& a_ids)
{
    Spans spans;
    for (uint64_t id : a_ids)
        spans.push_back({id, id + 1});
    return merged(spans);
}

Spans common(const Spans& a_one, const Spans& a_other)
{
    Spans out;
    for (const Span& one : a_one)
        for (const Span& other : a_other) {
            const uint64_t first = std::max(one.first, other.first), end = std::min(one.second, other.second);
            if (first < end)
                out.push_back({first, end});
        }
    return merged(out);
}

// Each taken span cuts the front off what is left of span, so a_taken must be sorted: {10,20}
// without {12,14} first puts out {10,12}, then goes on with {14,20}.
Spans without(const Spans& a_spans, const Spans& a_taken)
{
    Spans out;
    for (Span span : a_spans) {
        for (const Span& taken : a_taken) {
            if (taken.second <= span.first || taken.first >= span.second)
                continue;
            if (taken.first > span.first)
                out.push_back({span.first, taken.first});
            span.first = std::min(span.second, taken.second);
        }
        if (span.first < span.second)
            out.push_back(span);
    }
    return out;
}

uint64_t sizeOf(const Spans& a_spans)
{
    uint64_t size = 0;
    for (const Span& span : a_spans)
        size += span.second - span.first;
    return size;
}

bool within(const Spans& a_spans, uint64_t a_id)
{
    for (const Span& span : a_spans)
        if (a_id >= span.first && a_id < span.second)
            return true;
    return false;
}

// Counts a_place through the spans as if they were one list: in {10,12},{20,25} place 3 skips two
// ids and gives 21. A place past the end gives kNoId.
uint64_t idAt(const Spans& a_spans, uint64_t a_place)
{
    for (const Span& span : a_spans) {
        if (a_place < span.second - span.first)
            return span.first + a_place;
        a_place -= span.second - span.first;
    }
    return kNoId;
}

// In order of preference. Far above what accounts and most containers'
// ranges are given from; above 16 bits; the 16-bit ids past the ones
// useradd gives; those it gives; the system's.
const Spans kPreferred[] = {
    {{0x7A000000, 0x7B000000}},
    {{65536, 0x7A000000}, {0x7B000000, kNoId - 1}},
    {{60001, 65536}},
    {{1000, 60001}},
    {{1, 1000}},
};

// Ids of the usable kind that are not free, counted by what takes them.
struct Taken {
    uint64_t mapped = 0;
    uint64_t aside = 0;
    uint64_t subordinate = 0;
    uint64_t held = 0;
    std::map<std::string, uint64_t> other;
    bool cut = false;

    std::string text() const
    {
        std::ostringstream out;
        out << "no uid of the test's own is free here: this user namespace maps " << mapped
            << (mapped == 1 ? " id" : " ids") << " as a uid and as a gid (/proc/self/uid_map and gid_map), of which "
            << aside << " kept aside (root, nobody, the overflow ids), " << subordinate
            << " in an /etc/subuid or /etc/subgid range, " << held << " held by a process";
        for (const auto& [why, count] : other)
            out << ", " << count << " " << why;
        if (cut)
            out << "; the rest not all looked at";
        return out.str();
    }
};

// The ids looked at by name (an account's, a claim) in one pick, at most:
// a look at every id of a full namespace would not end.
constexpr uint64_t kLookedAt = 65536;

} // namespace

// Takes the first id for which a_whyNot returns an empty text; when there is none, a_id is left
// alone and a_why gets the counts. Only ids mapped both as a uid and as a gid are considered.
bool pickFreeId(const IdsSeen& a_seen, uint64_t a_spread, const std::function<std::string(uid_t)>& a_whyNot,
                uid_t& a_id, std::string& a_why)
{
    Spans everyKind;
    for (const Spans& kind : kPreferred)
        everyKind.insert(everyKind.end(), kind.begin(), kind.end());
    const Spans mapped = common(spansOf(a_seen.uids), spansOf(a_seen.gids));
    const Spans usable = without(common(mapped, merged(everyKind)), pointsOf(a_seen.aside));
    const Spans open = without(usable, spansOf(a_seen.subordinate));
    Taken taken;
    taken.mapped = sizeOf(mapped);
    // Mapped ids outside the preferred kinds, 0 among them, are counted here too, because usable
    // is already limited to those kinds.
    taken.aside = taken.mapped - sizeOf(usable);
    taken.subordinate = sizeOf(usable) - sizeOf(open);
    uint64_t looked = 0;
    for (const Spans& kind : kPreferred) {
        const Spans ids = common(open, kind);
        const uint64_t size = sizeOf(ids);
        for (uint64_t step = 0; step < size && !taken.cut; ++step) {
            // Starts at a place set by a_spread and wraps round the kind: with 3 ids and a spread
            // of 7 the places are 1, 2, 0.
            const uint64_t id = idAt(ids, (a_spread + step) % size);
            if (a_seen.held.count(id) != 0) {
                ++taken.held;
                continue;
            }
            // Held ids do not use up this limit. The count runs on across the kinds, and once cut
            // is set the later kinds are not searched either.
            if (looked++ == kLookedAt) {
                taken.cut = true;
                break;
            }
            const std::string why = a_whyNot(static_cast<uid_t>(id));
            if (why.empty()) {
                a_id = static_cast<uid_t>(id);
                return true;
            }
            ++taken.other[why];
        }
    }
    a_why = taken.text();
    return false;
}

namespace {

// A read broken by a signal is tried again; another error gives false, with the part read so far
// left in a_text.
bool readWhole(const std::string& a_path, std::string& a_text)
{
    a_text.clear();
    const int fd = ::open(a_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            a_text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return got == 0;
}

bool readMap(const char* a_path, std::vector<IdRange>& a_ranges)
{
    std::string text;
    if (!readWhole(a_path, text))
        return false;
    std::istringstream lines(text);
    for (IdRange range; lines >> range.first >> range.outside >> range.count;)
        a_ranges.push_back(range);
    return true;
}

// "name:first:count" lines; a name may be a number. No file: no ranges.
void readSubordinate(const char* a_path, std::vector<IdRange>& a_ranges)
{
    std::string text;
    readWhole(a_path, text);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find(':'), count = line.find(':', first + 1);
        if (line.empty() || line[0] == '#' || first == std::string::npos || count == std::string::npos)
            continue;
        char* end = nullptr;
        IdRange range;
        range.first = std::strtoull(line.c_str() + first + 1, &end, 10);
        // The first id must fill its field up to the second colon, so name:100000:65536 is read
        // and name:10x:65536 is skipped. A count without digits reads as 0, which merged later
        // drops as an empty span.
        if (end != line.c_str() + count)
            continue;
        range.count = std::strtoull(line.c_str() + count + 1, &end, 10);
        a_ranges.push_back(range);
    }
}

// Every uid, gid and group of every thread /proc shows.
bool readHeld(std::set<uint64_t>& a_held)
{
    // Without this test a missing /proc would look like a host where no id is held.
    if (::access("/proc/self/status", R_OK) != 0)
        return false;
    std::string text;
    for (const std::string& pid : numberedNames("/proc")) {
        std::vector<std::string> tasks;
        for (const std::string& tid : numberedNames("/proc/" + pid + "/task"))
            tasks.push_back("/proc/" + pid + "/task/" + tid + "/status");
        if (tasks.empty())
            tasks.push_back("/proc/" + pid + "/status");
        for (const std::string& status : tasks) {
            if (!readWhole(status, text))
                continue;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                const bool ids = line.compare(0, 4, "Uid:") == 0 || line.compare(0, 4, "Gid:") == 0 ||
                                 line.compare(0, 7, "Groups:") == 0;
                if (!ids)
                    continue;
                // A Uid: or Gid: line holds the real, effective, saved and file system id. Uids
                // and gids go into one set, so an id used only as a gid counts as held too.
                std::istringstream numbers(line.substr(line.find(':') + 1));
                for (uint64_t id = 0; numbers >> id;)
                    a_held.insert(id);
            }
        }
    }
    return true;
}

uint64_t overflowId(const char* a_path)
{
    std::string text;
    return readWhole(a_path, text) && !text.empty() ? std::strtoull(text.c_str(), nullptr, 10) : 65534;
}

// a_seen must come in empty, because ranges and held ids are added to it. Missing subordinate
// files are no failure, unlike missing maps.
bool readSeen(IdsSeen& a_seen, std::string& a_why)
{
    if (!readMap("/proc/self/uid_map", a_seen.uids) || !readMap("/proc/self/gid_map", a_seen.gids) ||
        !readHeld(a_seen.held)) {
        a_why = "no /proc of this process's own here: the ids its user namespace maps and the processes that run "
                "as them are not known, and the test's own uid is not picked";
        return false;
    }
    readSubordinate("/etc/subuid", a_seen.subordinate);
    readSubordinate("/etc/subgid", a_seen.subordinate);
    // A process of an id this namespace does not map shows the overflow id.
    a_seen.aside = {0, 65534, 65535, overflowId("/proc/sys/kernel/overflowuid"),
                    overflowId("/proc/sys/kernel/overflowgid")};
    return true;
}

// Still free as a_seen shows it; its claim is this process's.
bool stillFree(const IdsSeen& a_seen, uid_t a_id)
{
    const Spans mapped = common(spansOf(a_seen.uids), spansOf(a_seen.gids));
    return within(mapped, a_id) && a_seen.aside.count(a_id) == 0 && !within(spansOf(a_seen.subordinate), a_id) &&
           a_seen.held.count(a_id) == 0 && ::getpwuid(a_id) == nullptr && ::getgrgid(a_id) == nullptr;
}

// A socket bound to a name of a_id's, as the parent user namespace knows
// the id (two runs in namespaces that map it alike then meet); -1 where
// another has it (a_taken) or no socket is to be had.
int claimOf(uid_t a_id, const std::vector<IdRange>& a_uids, bool& a_taken)
{
    a_taken = false;
    uint64_t outside = a_id;
    for (const IdRange& range : a_uids)
        if (a_id >= range.first && a_id - range.first < range.count) {
            // With a map line of 0 100000 65536, id 1000 is claimed as 101000.
            outside = range.outside + (a_id - range.first);
            break;
        }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const std::string name = "kxsnap-test-uid-" + std::to_string(outside);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: no file
    // The length covers just the leading zero byte and the name. In an abstract address the
    // trailing zeros of sun_path would count as part of the name.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0)
        return fd;
    // close may change errno, and the caller puts it into its message.
    const int error = errno;
    a_taken = error == EADDRINUSE;
    ::close(fd);
    errno = error;
    return -1;
}

// Another of each pick, whatever its pid (another pid namespace's test
// may have the same).
uint64_t spread()
{
    // Clock and pid are mixed so that processes starting close together tend to begin their search
    // far apart. Where two still meet, the claim decides.
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<uint64_t>(::getpid()) << 32);
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// An id a_uids does not map, which no process can switch to and none shows.
uid_t unmapped(const std::vector<IdRange>& a_uids)
{
    // One pass is enough because spansOf gives sorted spans that do not touch: the end of one is
    // never inside the next. With ids 0 to 65535 mapped, this starting value is returned as it is.
    uint64_t id = 0x7A000000;
    for (const Span& span : spansOf(a_uids))
        if (id >= span.first && id < span.second)
            id = span.second;
    if (id < kNoId - 1)
        return static_cast<uid_t>(id);
    id = 1;
    for (const Span& span : spansOf(a_uids))
        if (id >= span.first && id < span.second)
            id = span.second;
    return static_cast<uid_t>(id < kNoId - 1 ? id : 0x7A000000);
}

// lacks is empty while uid is a usable pick, and claim then holds the socket that keeps other runs
// off it. The members are read and written with lock held.
struct Own {
    std::mutex lock;
    bool picked = false;
    uid_t uid = 0;
    std::string lacks;
    int claim = -1;
};

Own& own()
{
    static Own* const once = new Own;  // never destroyed: the claim goes with the process
    return *once;
}

void pickNow(Own& a_own)
{
    // The old claim goes first; otherwise its name would still be bound and this process would
    // refuse its own id as taken.
    if (a_own.claim >= 0)
        ::close(a_own.claim);
    a_own.claim = -1;
    // Set even if the pick fails, so that ownTestUid keeps giving one answer rather than searching
    // at each call.
    a_own.picked = true;
    IdsSeen seen;
    if (!readSeen(seen, a_own.lacks)) {
        a_own.uid = unmapped({});
        return;
    }
    auto whyNot = [&](uid_t a_id) -> std::string {
        if (::getpwuid(a_id) != nullptr || ::getgrgid(a_id) != nullptr)
            return "named by an account or group";
        bool taken = false;
        // A socket opened here belongs to the id being accepted, as the empty answer ends the
        // search at once. On failure claim is -1 again.
        a_own.claim = claimOf(a_id, seen.uids, taken);
        if (taken)
            return "claimed by another test process";
        // Unclaimed, another run could pick it too.
        return a_own.claim < 0 ? std::string("not claimable (") + std::strerror(errno) + ")" : "";
    };
    uid_t id = 0;
    if (pickFreeId(seen, spread(), whyNot, id, a_own.lacks)) {
        a_own.uid = id;
        a_own.lacks.clear();
    } else {
        a_own.uid = unmapped(seen.uids);
    }
}

std::string setgroupsLacks()
{
    std::string text;
    if (readWhole("/proc/self/setgroups", text) && text.compare(0, 4, "deny") == 0)
        return "this user namespace denies setgroups (/proc/self/setgroups): the test's own processes could not "
               "leave root's groups";
    return "";
}

} // namespace

uid_t ownTestUid()
{
    Own& o = own();
    std::lock_guard<std::mutex> hold(o.lock);
    if (!o.picked)
        pickNow(o);
    return o.uid;
}

// Says what keeps the uid from being used, empty when nothing was found. The pick is checked anew
// on each call, because a process or account may have taken the id since. A failed pick is tried
// again too, as the obstacle may have gone.
std::string ownTestUidLacks()
{
    Own& o = own();
    std::lock_guard<std::mutex> hold(o.lock);
    IdsSeen seen;
    std::string why;
    if (!o.picked || !o.lacks.empty() || !readSeen(seen, why) || !stillFree(seen, o.uid))
        pickNow(o);
    return o.lacks.empty() ? setgroupsLacks() : o.lacks;
}
