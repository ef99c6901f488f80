#include "platform/mounts/MountHolders.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/text/TextFormat.h"

HolderLookup::HolderLookup(ProcessMounts& a_proc)
    : m_proc(a_proc), m_start(platformClock().now()), m_deadline(deadlineAfter(m_start, kNamingTime))
{
}

bool HolderLookup::inTime()
{
    if (!m_ranOut) {
        const auto now = platformClock().now();
        m_took = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start);
        m_ranOut = now >= m_deadline;
    }
    return !m_ranOut;
}

bool HolderLookup::goOn()
{
    if (inTime() && !m_stopped)
        m_stopped = platformClock().signalled();
    return !cut();
}

void HolderLookup::reached(const char* a_what, size_t a_at, size_t a_of)
{
    if (!cut() || m_cutIn)
        return;
    m_cutIn = a_what;
    m_reached = a_at;
    m_of = a_of;
}

std::string HolderLookup::cutShort() const
{
    if (!cut())
        return "";
    return "Looked through /proc for what keeps mount namespaces for " + std::to_string(m_took.count()) +
           " ms and stopped, " + (m_cutIn ? m_cutIn : "the processes") + " of " + std::to_string(m_reached) + " of " +
           std::to_string(m_of) + " processes read: " + cutWhy();
}

namespace {

// 3050 as "3,050".
std::string grouped(size_t a_count)
{
    std::string digits = std::to_string(a_count);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

} // namespace

std::string HolderLookup::cutAfter() const
{
    if (!cut())
        return "";
    return std::string(cutWhy()) + " after " + grouped(m_reached) + " of " + grouped(m_of) + " processes";
}

int HolderLookup::list()
{
    const bool first = !m_listed;
    m_listed = true;
    std::vector<pid_t> pids;
    errno = 0;
    if (!m_proc.processes(pids)) {
        const int error = errno != 0 ? errno : EIO;
        if (first)
            m_listError = error;
        return error;
    }
    for (pid_t pid : pids)
        if (m_known.insert(pid).second)
            m_pids.push_back(pid);
    m_users.resize(m_pids.size(), 0);
    m_userKnown.resize(m_pids.size(), false);
    return 0;
}

std::vector<pid_t> HolderLookup::ordered(const std::vector<SoughtSpace>& a_spaces, size_t a_from, size_t& a_first)
{
    if (!m_listed)
        list();
    std::set<uid_t> users;
    for (const SoughtSpace& space : a_spaces)
        users.insert(space.owner);
    std::vector<pid_t> first, then;
    for (size_t at = a_from; at < m_pids.size(); ++at) {
        if (m_pids[at] <= 0)
            continue;
        if (!m_userKnown[at] && inTime())
            m_userKnown[at] = m_proc.processUser(m_pids[at], m_users[at]) == 0;
        (m_userKnown[at] && users.count(m_users[at]) != 0 ? first : then).push_back(m_pids[at]);
    }
    a_first = first.size();
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

namespace {

// The namespaces not yet found, by name: two may share one, where the first
// had ended before the other was made.
using Left = std::unordered_multimap<std::string, size_t>;

Left byName(const std::vector<SoughtSpace>& a_spaces)
{
    Left left;
    for (size_t i = 0; i < a_spaces.size(); ++i)
        left.emplace(a_spaces[i].name, i);
    return left;
}

// Whether a look-up of a namespace's id answered that no id is given at
// all (the seam's default, a kernel without them), so that the name alone
// must do; any other error leaves what /proc shows unconfirmed.
bool noIdGiven(int a_error) { return a_error == ENOSYS || a_error == ENOTTY || a_error == EINVAL; }

// Says a_why for each of those named a_name that has nothing said yet.
template <typename Found>
void noteUntold(const Left& a_left, const std::string& a_name, const std::string& a_why, std::vector<Found>& a_found)
{
    const auto range = a_left.equal_range(a_name);
    for (auto it = range.first; it != range.second; ++it)
        if (a_found[it->second].untold.empty())
            a_found[it->second].untold = a_why;
}

// The same for every one not yet found: a read whose answer could have
// named any of them.
template <typename Found>
void noteAllUntold(const Left& a_left, const std::string& a_why, std::vector<Found>& a_found)
{
    for (const auto& space : a_left)
        if (a_found[space.second].untold.empty())
            a_found[space.second].untold = a_why;
}

// Of those named a_name, the one whose id is a_id (0: not told, the first
// so named), taken from a_left; SIZE_MAX where none is.
size_t take(Left& a_left, const std::vector<SoughtSpace>& a_spaces, const std::string& a_name, uint64_t a_id)
{
    const auto range = a_left.equal_range(a_name);
    for (auto it = range.first; it != range.second; ++it) {
        const uint64_t id = a_spaces[it->second].id;
        if (a_id == 0 || id == 0 || id == a_id) {
            const size_t index = it->second;
            a_left.erase(it);
            return index;
        }
    }
    return SIZE_MAX;
}

} // namespace

bool goneMeanwhile(int a_error) { return a_error == ENOENT || a_error == ESRCH; }

std::string unreadProc(int a_error)
{
    if (a_error == EFBIG)
        return "a mount table in /proc is larger than " + std::to_string(kMountTableBound / (1024 * 1024)) + " MiB";
    return std::string(a_error == EMFILE || a_error == ENFILE ? "the library ran out of descriptors reading /proc"
                                                              : "the library could not read /proc") +
           " (" + errorText(a_error) + ")";
}

std::vector<MountHolder> HolderLookup::processesIn(const std::vector<SoughtSpace>& a_spaces)
{
    std::vector<MountHolder> found(a_spaces.size());
    Left left = byName(a_spaces);
    if (left.empty())
        return found;
    size_t first = 0, from = 0;
    std::vector<pid_t> pids = ordered(a_spaces, from, first);
    if (m_listError != 0)
        noteAllUntold(left, unreadProc(m_listError), found);
    Ended ended;
    auto look = [&](pid_t a_pid, pid_t a_tid) {
        std::string space;
        if (const int error = m_proc.mountNamespace(a_pid, a_tid, space)) {
            if (!goneMeanwhile(error))
                noteAllUntold(left, unreadProc(error), found);
            else
                ended.gone(a_pid, a_tid);
            return;
        }
        if (left.count(space) == 0)
            return;
        MountHolder holder;
        holder.pid = a_pid;
        std::string now;
        int error = m_proc.owner(a_pid, holder.uid);
        if (error == 0)
            error = m_proc.mountNamespace(a_pid, a_tid, now);
        if (error != 0 && !goneMeanwhile(error))
            noteUntold(left, space, unreadProc(error), found);
        if (goneMeanwhile(error))
            ended.gone(a_pid, a_tid);
        if (error != 0 || now != space)
            return;
        uint64_t id = 0;
        const int told = m_proc.mountNamespaceId(a_pid, a_tid, id);
        if (told != 0 && !noIdGiven(told)) {
            if (!goneMeanwhile(told))
                noteUntold(left, space,
                           "process " + std::to_string(a_pid) +
                               " is in a namespace of its number whose id could not be had (" + errorText(told) + ")",
                           found);
            else
                ended.gone(a_pid, a_tid);
            return;
        }
        const size_t index = take(left, a_spaces, space, told == 0 ? id : 0);
        if (index != SIZE_MAX)
            found[index] = holder;
    };
    // The threads whose links were read, by process.
    std::map<pid_t, std::set<pid_t>> threadsRead;
    // Rounds: the processes listed, then while something ended, those a new
    // listing shows, with the threads of a process one of whose threads
    // ended listed again.
    std::set<pid_t> again;
    for (;;) {
        size_t at = 0;
        for (; at < pids.size() && !left.empty() && inTime(); ++at)
            look(pids[at], 0);
        reached("the namespace links", from + at, m_pids.size());
        std::vector<pid_t> listing = pids;
        listing.insert(listing.end(), again.begin(), again.end());
        for (at = 0; at < listing.size() && !left.empty() && inTime(); ++at) {
            const pid_t pid = listing[at];
            std::vector<pid_t> tids;
            if (const int error = m_proc.threads(pid, tids)) {
                if (!goneMeanwhile(error))
                    noteAllUntold(left, unreadProc(error), found);
                else
                    ended.gone(pid, 0);
                continue;
            }
            // One process may have tens of thousands of threads.
            std::set<pid_t>& read = threadsRead[pid];
            size_t thread = 0;
            for (; thread < tids.size() && !left.empty() && inTime(); ++thread)
                if (tids[thread] != pid && read.insert(tids[thread]).second)
                    look(pid, tids[thread]);
            if (thread < tids.size() && !left.empty())
                break;  // its threads not all read
        }
        reached("the threads' namespace links", from + std::min(at, pids.size()), m_pids.size());
        if (left.empty() || !ended.any || cut())
            break;
        if (!inTime()) {
            reached("the namespace links", m_pids.size(), m_pids.size());
            break;
        }
        again = std::move(ended.threadsOf);
        ended = Ended();
        from = m_pids.size();
        if (const int error = list())
            noteAllUntold(left, unreadProc(error), found);
        pids = ordered(a_spaces, from, first);
    }
    return found;
}

std::vector<Keeper> HolderLookup::keepersOf(const std::vector<SoughtSpace>& a_spaces)
{
    std::vector<Keeper> found(a_spaces.size());
    Left left = byName(a_spaces);
    if (left.empty() || cut())
        return found;
    size_t first = 0, from = 0;
    std::vector<pid_t> pids = ordered(a_spaces, from, first);
    if (m_listError != 0)
        noteAllUntold(left, unreadProc(m_listError), found);
    const std::function<bool()> goOn = [this] { return this->goOn(); };
    Ended ended;
    // The user of the process whose table is read, read once for all the
    // table shows (it may show thousands of one number), or why not.
    struct Owner {
        bool read = false;
        int error = 0;
        uid_t uid = 0;
    };
    // a_now(id): whether the process still shows it once its owner was
    // read, with the kernel's id of what it shows where told (else 0).
    // False where the process was passed over as it had ended or no longer
    // showed it.
    auto keep = [&](Owner& a_owner, const std::string& a_name, pid_t a_pid, pid_t a_thread, const std::string& a_at,
                    const std::function<bool(uint64_t&)>& a_now) {
        if (left.count(a_name) == 0)
            return true;  // found before
        if (!a_owner.read) {
            a_owner.read = true;
            a_owner.error = m_proc.owner(a_pid, a_owner.uid);
        }
        if (a_owner.error != 0) {
            if (!goneMeanwhile(a_owner.error))
                noteUntold(left, a_name, unreadProc(a_owner.error), found);
            else
                ended.gone(a_pid, 0);
            return !goneMeanwhile(a_owner.error);
        }
        uint64_t id = 0;
        if (!a_now(id))
            return false;  // ended or moved since
        const size_t index = take(left, a_spaces, a_name, id);
        if (index == SIZE_MAX)
            return true;
        Keeper keeper;
        keeper.pid = a_pid;
        keeper.uid = a_owner.uid;
        keeper.thread = a_thread;
        keeper.at = a_at;
        found[index] = std::move(keeper);
        return true;
    };
    // Whether a thread's descriptors (a_tid 0: the first thread's) were
    // read through, not cut short. The table is walked once, however many
    // of the namespaces sought it holds: each such descriptor is then read
    // alone, by its number, the time and a stop looked at before each. One
    // gone from its number by then may have been moved to another (dup,
    // then close), its holder running on: the table is walked again.
    auto byDescriptors = [&](pid_t a_pid, pid_t a_tid) {
        for (bool moved = true; moved;) {
            moved = false;
            std::vector<SpaceDescriptor> open;
            const int error = m_proc.spaceDescriptors(a_pid, a_tid, open, goOn);
            if (error == ECANCELED)
                return false;
            if (error != 0) {
                if (!goneMeanwhile(error))
                    noteAllUntold(left, unreadProc(error), found);
                else
                    ended.gone(a_pid, a_tid);
                return true;
            }
            Owner owner;
            for (const SpaceDescriptor& held : open) {
                if (left.empty())
                    break;
                if (left.count(held.name) == 0)
                    continue;
                if (!goOn())
                    return false;
                keep(owner, held.name, a_pid, 0, "", [&](uint64_t& a_id) {
                    const int told = m_proc.descriptorSpaceId(a_pid, a_tid, held, a_id);
                    if (told != 0 && !noIdGiven(told) && !goneMeanwhile(told))
                        noteUntold(left, held.name,
                                   "process " + std::to_string(a_pid) +
                                       " holds a namespace of its number open whose id could not be had (" +
                                       errorText(told) + ")",
                                   found);
                    // Gone from its number, or its process ended: the
                    // walk again tells which.
                    moved = moved || goneMeanwhile(told);
                    if (told == 0 || !noIdGiven(told))
                        return told == 0;
                    // No id given: that descriptor's name, read again.
                    a_id = 0;
                    std::string now;
                    const int again = m_proc.descriptorLink(a_pid, a_tid, held.fd, now);
                    if (again != 0 && !goneMeanwhile(again))
                        noteUntold(left, held.name, unreadProc(again), found);
                    moved = moved || goneMeanwhile(again) || (again == 0 && now != held.name);
                    return again == 0 && now == held.name;
                });
            }
        }
        return true;
    };
    JoinedText text;
    std::set<std::string> read;  // the namespaces whose table was read
    // A namespace whose table could not be read through a process of it,
    // and why: a file mounted there is not seen unless another shows it.
    std::map<std::string, int> unreadTables;
    // Whether the table of a thread's namespace (a_tid 0: the first
    // thread's), where none was read yet, was read through, not cut short.
    auto byTable = [&](pid_t a_pid, pid_t a_tid) {
        std::string space;
        JoinedTable table;
        if (const int error = m_proc.mountNamespace(a_pid, a_tid, space)) {
            if (!goneMeanwhile(error))
                noteAllUntold(left, unreadProc(error), found);
            else
                ended.gone(a_pid, a_tid);
            return true;
        }
        if (read.count(space) != 0)
            return true;
        const int error = m_proc.readMountInfo(a_pid, a_tid, text, table, goOn);
        if (error == ECANCELED)
            return false;
        // A process or thread that ended meanwhile, not yet reaped, shows
        // no table (EINVAL).
        if (error != 0 && !goneMeanwhile(error) && error != EINVAL)
            unreadTables.emplace(space, error);
        else if (error != 0)
            ended.gone(a_pid, a_tid);
        if (error != 0)
            return true;  // another process of that namespace may show its table
        // A thread may have joined another namespace meanwhile (a pass
        // over the host's namespaces does): what it gave is then not
        // surely that namespace's table, which another of it may show.
        std::string after;
        const int moved = m_proc.mountNamespace(a_pid, a_tid, after);
        if (moved != 0 && !goneMeanwhile(moved))
            noteAllUntold(left, unreadProc(moved), found);
        else if (moved != 0)
            ended.gone(a_pid, a_tid);
        if (moved != 0 || after != space)
            return true;
        const std::string_view lines = text.text(table.start, table.size);
        Owner owner;
        // A mount it shows whose reader left before being named is still
        // there: another process of the namespace then names it.
        bool passedOver = false;
        size_t parsed = 0;
        for (size_t start = 0; start < lines.size() && !left.empty();) {
            const size_t end = std::min(lines.find('\n', start), lines.size());
            const std::string_view line = lines.substr(start, end - start);
            start = end + 1;
            // A table may hold a hundred thousand lines: asked every 64.
            if (++parsed % 64 == 0 && !goOn())
                return false;
            MountInfoEntry entry;
            if (line.find(" mnt:[") == std::string_view::npos || !parseMountInfoLine(std::string(line), entry) ||
                left.count(entry.root) == 0)
                continue;
            // One table may have thousands of one number mounted.
            if (!goOn())
                return false;
            passedOver |= !keep(owner, entry.root, a_pid, a_tid, entry.mountPoint, [&](uint64_t& a_id) {
                a_id = 0;
                std::string now;
                const int error = m_proc.mountNamespace(a_pid, a_tid, now);
                if (error != 0 && !goneMeanwhile(error))
                    noteUntold(left, entry.root, unreadProc(error), found);
                if (goneMeanwhile(error))
                    ended.gone(a_pid, a_tid);
                return error == 0 && now == space;
            });
        }
        if (!passedOver)
            read.insert(space);
        return true;
    };
    // The threads whose tables were looked at, by process.
    std::map<pid_t, std::set<pid_t>> threadsRead;
    // Rounds: the processes listed, then while something ended, those a new
    // listing shows, with the threads of a process one of whose threads
    // ended listed again.
    std::set<pid_t> again;
    for (;;) {
        // The users' processes, then the others: for each, descriptors first.
        for (const auto& group : {std::make_pair(size_t{0}, first), std::make_pair(first, pids.size())}) {
            size_t at = group.first;
            for (; at < group.second && !left.empty() && goOn(); ++at)
                if (!byDescriptors(pids[at], 0))
                    break;
            reached("the descriptors", from + at, m_pids.size());
            for (at = group.first; at < group.second && !left.empty() && goOn(); ++at)
                if (!byTable(pids[at], 0))
                    break;
            reached("the mount tables", from + at, m_pids.size());
        }
        // Only for those still not found, the other threads: one made
        // without CLONE_FILES has a descriptor table of its own, and once
        // the first thread has ended, /proc/<pid>/fd lists nothing of the
        // table the others share, nor do its link and mountinfo show the
        // namespace they are in; a thread may enter a namespace of its own.
        // A thread the kernel tells shares the first's table is not read
        // again, nor the namespace of one it tells shares the first's
        // file-system attributes (the first's), nor a namespace's table
        // read before.
        std::vector<pid_t> listing = pids;
        listing.insert(listing.end(), again.begin(), again.end());
        size_t at = 0;
        for (; at < listing.size() && !left.empty() && goOn(); ++at) {
            const pid_t pid = listing[at];
            std::vector<pid_t> tids;
            if (const int error = m_proc.threads(pid, tids)) {
                if (!goneMeanwhile(error))
                    noteAllUntold(left, unreadProc(error), found);
                else
                    ended.gone(pid, 0);
                continue;
            }
            std::set<pid_t>& read = threadsRead[pid];
            size_t thread = 0;
            for (; thread < tids.size() && !left.empty() && goOn(); ++thread) {
                const pid_t tid = tids[thread];
                if (tid == pid || !read.insert(tid).second)
                    continue;
                bool same = false;
                if ((m_proc.sameDescriptors(pid, 0, tid, same) != 0 || !same) && !byDescriptors(pid, tid))
                    break;
                if (!left.empty() && (m_proc.sameFileSystem(pid, 0, tid, same) != 0 || !same) && !byTable(pid, tid))
                    break;
            }
            if (thread < tids.size() && !left.empty())
                break;  // its threads not all read
        }
        reached("the threads' descriptors and tables", from + std::min(at, pids.size()), m_pids.size());
        if (left.empty() || !ended.any || cut())
            break;
        if (!goOn()) {
            reached("the descriptors", m_pids.size(), m_pids.size());
            break;
        }
        again = std::move(ended.threadsOf);
        ended = Ended();
        from = m_pids.size();
        if (const int error = list())
            noteAllUntold(left, unreadProc(error), found);
        pids = ordered(a_spaces, from, first);
    }
    for (const auto& table : unreadTables)
        if (read.count(table.first) == 0)
            noteAllUntold(left, unreadProc(table.second), found);
    return found;
}
