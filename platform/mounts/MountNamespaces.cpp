#include "platform/mounts/MountNamespaces.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <new>
#include <string_view>
#include <unordered_map>

#include "platform/Clock.h"
#include "platform/ForkGuard.h"
#include "platform/mounts/MountHolders.h"
#include "platform/text/TextFormat.h"

namespace {

// The text of a field with mountinfo's escapes (\ooo) read back.
std::string unescaped(std::string_view a_field)
{
    std::string out;
    out.reserve(a_field.size());
    for (size_t i = 0; i < a_field.size(); ++i) {
        const bool octal = a_field[i] == '\\' && i + 3 < a_field.size() && a_field[i + 1] >= '0' &&
                           a_field[i + 1] <= '3' && a_field[i + 2] >= '0' && a_field[i + 2] <= '7' &&
                           a_field[i + 3] >= '0' && a_field[i + 3] <= '7';
        if (octal) {
            out += static_cast<char>((a_field[i + 1] - '0') * 64 + (a_field[i + 2] - '0') * 8 + (a_field[i + 3] - '0'));
            i += 3;
        } else {
            out += a_field[i];
        }
    }
    return out;
}

// The blank-separated field that starts at a_from, and where the next one starts.
std::string_view field(std::string_view a_line, size_t& a_from)
{
    const size_t end = std::min(a_line.find(' ', a_from), a_line.size());
    const std::string_view text = a_line.substr(a_from, end - a_from);
    a_from = end < a_line.size() ? end + 1 : end;
    return text;
}

bool number(std::string_view a_text, unsigned long a_limit, unsigned long& a_value)
{
    if (a_text.empty() || a_text.size() > 10)
        return false;
    unsigned long value = 0;
    for (char c : a_text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > a_limit)
        return false;
    a_value = value;
    return true;
}

// The ids and the device field alone: most lines of another namespace's
// table are of no interest.
bool headOfLine(std::string_view a_line, int& a_id, int& a_parent, unsigned& a_major, unsigned& a_minor)
{
    size_t at = 0;
    unsigned long id = 0, parent = 0;
    if (!number(field(a_line, at), INT_MAX, id) || !number(field(a_line, at), INT_MAX, parent))
        return false;
    const std::string_view device = field(a_line, at);
    const size_t colon = device.find(':');
    unsigned long major = 0, minor = 0;
    if (colon == std::string_view::npos || !number(device.substr(0, colon), UINT_MAX, major) ||
        !number(device.substr(colon + 1), UINT_MAX, minor))
        return false;
    a_id = static_cast<int>(id);
    a_parent = static_cast<int>(parent);
    a_major = static_cast<unsigned>(major);
    a_minor = static_cast<unsigned>(minor);
    return true;
}

bool parseLine(std::string_view a_line, MountInfoEntry& a_entry)
{
    MountInfoEntry entry;
    if (!headOfLine(a_line, entry.id, entry.parent, entry.major, entry.minor))
        return false;
    size_t at = 0;
    for (int skip = 0; skip < 3; ++skip)
        field(a_line, at);
    entry.root = unescaped(field(a_line, at));
    entry.mountPoint = unescaped(field(a_line, at));
    field(a_line, at);  // the mount's options
    bool separated = false;
    while (at < a_line.size()) {
        const std::string_view optional = field(a_line, at);
        if (optional == "-") {
            separated = true;
            break;
        }
        const size_t colon = optional.find(':');
        unsigned long group = 0;
        if (colon == std::string_view::npos || !number(optional.substr(colon + 1), INT_MAX, group))
            continue;  // "unbindable", or a field a later kernel adds
        const std::string_view tag = optional.substr(0, colon);
        int* slot = tag == "shared" ? &entry.shared
                    : tag == "master" ? &entry.master
                    : tag == "propagate_from" ? &entry.propagateFrom
                                              : nullptr;
        if (slot)
            *slot = static_cast<int>(group);
    }
    if (!separated || entry.mountPoint.empty())
        return false;
    a_entry = std::move(entry);
    return true;
}

// Which peer group each slave peer group receives propagation from, as the
// tables read so far show it (every member of a group shows its master).
using Masters = std::unordered_map<int, int>;

// One namespace's mounts as the rule reads them: every mount's id, parent
// and device, and the rest only of the few mounts the rule looks at.
class SpaceTable {
public:
    struct Mount {
        uint64_t id = 0;
        uint64_t parent = 0;
        dev_t device = 0;
    };
    virtual ~SpaceTable() = default;
    const std::vector<Mount>& mounts() const { return m_mounts; }
    // Whether it lists the mount a_id; true for 0 (not known).
    bool holds(uint64_t a_id) const
    {
        return a_id == 0 ||
               std::any_of(m_mounts.begin(), m_mounts.end(), [&](const Mount& a_mount) { return a_mount.id == a_id; });
    }
    // The mounts the kernel counts: all but the namespace's own root mount
    // (its own parent), which a reader from its top does not see anyway.
    size_t counted() const
    {
        return static_cast<size_t>(std::count_if(m_mounts.begin(), m_mounts.end(),
                                                 [](const Mount& a_mount) { return a_mount.parent != a_mount.id; }));
    }
    // Root, mount point and peer groups of the mount at a_index: 0; EFBIG
    // where its paths are larger than kMountTableBound; else they cannot be
    // had (gone since it was listed).
    virtual int details(size_t a_index, MountInfoEntry& a_entry) = 0;
    // Adds the masters of the slave peer groups it shows to a_masters.
    virtual void learn(Masters& a_masters) = 0;

protected:
    std::vector<Mount> m_mounts;
};

// A mountinfo text: each line's head is read where it lies, and a line is
// read whole only when the rule asks for it, or to learn a master.
class TextTable : public SpaceTable {
public:
    explicit TextTable(std::string_view a_text) : m_text(a_text) { index(); }
    int details(size_t a_index, MountInfoEntry& a_entry) override
    {
        return parseLine(m_lines[a_index], a_entry) ? 0 : EINVAL;
    }
    void learn(Masters& a_masters) override
    {
        for (std::string_view line : m_lines) {
            if (line.find(" master:") == std::string_view::npos)
                continue;
            MountInfoEntry entry;
            if (parseLine(line, entry) && entry.shared != 0 && entry.master != 0)
                a_masters[entry.shared] = entry.master;
        }
    }

private:
    void index()
    {
        for (size_t start = 0; start < m_text.size();) {
            const size_t end = std::min(m_text.find('\n', start), m_text.size());
            const std::string_view line = m_text.substr(start, end - start);
            start = end + 1;
            int id = 0, parent = 0;
            unsigned major = 0, minor = 0;
            if (!headOfLine(line, id, parent, major, minor))
                continue;
            m_mounts.push_back({static_cast<uint64_t>(id), static_cast<uint64_t>(parent), makedev(major, minor)});
            m_lines.push_back(line);
        }
    }

    std::string_view m_text;
    std::vector<std::string_view> m_lines;
};

// The mount calls: the device, the ids and the peer groups of every mount
// first, the rest only where the rule asks.
class CallTable : public SpaceTable {
public:
    struct Groups {
        int shared = 0;
        int master = 0;
    };
    CallTable(ProcessMounts& a_proc, const OpenSpace& a_space, std::vector<Mount> a_mounts, std::vector<Groups> a_groups)
        : m_proc(a_proc), m_space(a_space), m_groups(std::move(a_groups))
    {
        m_mounts = std::move(a_mounts);
    }
    int details(size_t a_index, MountInfoEntry& a_entry) override
    {
        MountFacts facts;
        if (const int error = m_proc.statMount(m_space, m_mounts[a_index].id, true, facts))
            return error == EOVERFLOW ? EFBIG : error;
        a_entry.id = static_cast<int>(facts.id);
        a_entry.major = facts.major;
        a_entry.minor = facts.minor;
        a_entry.root = std::move(facts.root);
        a_entry.mountPoint = std::move(facts.mountPoint);
        a_entry.shared = facts.shared;
        a_entry.master = facts.master;
        a_entry.propagateFrom = facts.propagateFrom;
        return a_entry.mountPoint.empty() ? ENODATA : 0;
    }
    void learn(Masters& a_masters) override
    {
        for (const Groups& groups : m_groups)
            if (groups.shared != 0 && groups.master != 0)
                a_masters[groups.shared] = groups.master;
    }

private:
    ProcessMounts& m_proc;
    const OpenSpace& m_space;
    std::vector<Groups> m_groups;
};

// The kernel's work for many processes or namespaces is spread over a few
// threads where the kernel does not list the namespaces: finding them
// through /proc is most of a revert's wait on a busy host. a_work(slice,
// begin, end) runs over slices of [0, a_count) of at least a_least each, in
// their order, the first on the calling thread; every thread has ended when
// this returns.
constexpr size_t kThreads = 4;
// The descriptors the reading of a batch of namespaces needs beside the
// namespaces themselves: each joining thread's /proc folder and table, and
// a file of /proc (a namespace's owner) or the sanitizers' runtime's pipe.
constexpr size_t kSpare = 2 * kThreads + 2;

// Room for reading a batch: kSpare descriptors (or as many as there are)
// held while the batch is opened, however its opening ends (no descriptor
// left, the end of the list, a full batch), and let go before it is read.
class Room {
public:
    explicit Room(ProcessMounts& a_proc) : m_proc(a_proc)
    {
        int spare = -1;
        while (m_held.size() < kSpare && m_proc.holdSpare(spare) == 0)
            m_held.push_back(spare);
    }
    ~Room() { letGo(); }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    // One descriptor for a batch that could open none; false where none is held.
    bool lend()
    {
        if (m_held.empty())
            return false;
        m_proc.letGoSpare(m_held.back());
        m_held.pop_back();
        return true;
    }
    void letGo()
    {
        while (lend()) {
        }
    }

private:
    ProcessMounts& m_proc;
    std::vector<int> m_held;
};

void inSlices(size_t a_count, size_t a_least, const std::function<void(size_t, size_t, size_t)>& a_work)
{
    const size_t threads = std::max<size_t>(1, std::min(kThreads, a_count / std::max<size_t>(a_least, 1)));
    std::vector<std::thread> others;
    std::vector<std::exception_ptr> failed(threads);
    auto slice = [&](size_t a_index) {
        try {
            a_work(a_index, a_count * a_index / threads, a_count * (a_index + 1) / threads);
        } catch (...) {
            failed[a_index] = std::current_exception();
        }
    };
    for (size_t i = 1; i < threads; ++i) {
        try {
            others.emplace_back(slice, i);
        } catch (const std::system_error&) {
            slice(i);  // no thread to be had: this one does it
        }
    }
    slice(0);
    for (std::thread& other : others)
        other.join();
    for (const std::exception_ptr& failure : failed)
        if (failure)
            std::rethrow_exception(failure);
}

// Where our unmounts take mounts down, by the place a mount sits within its
// parent's file system: the peer groups of its parent (0: not shared, so
// nothing receives propagation from it).
using TakenPlaces = std::unordered_map<std::string, std::vector<int>>;

// What the rule knows of propagation during a pass.
struct Propagation {
    TakenPlaces taken;
    Masters masters;
    // Every table has been read: a group no table showed a master of has none.
    bool final = false;
};

enum State : char { kUnknown, kNo, kYes, kUndecided, kAsking };

// What the rule read of one mount: its peer groups.
struct Known {
    State read = kUnknown;  // kYes, or kNo where it could not be had
    int shared = 0;
    int master = 0;
    int propagateFrom = 0;
};

// Where a mount sits on its parent, once both were read; no path is kept.
struct Placed {
    State read = kUnknown;  // kYes, or kNo where either could not be had
    bool onParentsRoot = false;  // its mount point is its parent's
    const std::vector<int>* taken = nullptr;  // our unmounts reach its place from these groups
};

// Whether a mount receives propagation from the peer group a_group: it is a
// peer, a slave, or a slave of a slave of it.
State receives(const Known& a_mount, int a_group, const Propagation& a_propagation)
{
    if (a_group == 0)
        return kNo;
    if (a_mount.shared == a_group || a_mount.master == a_group || a_mount.propagateFrom == a_group)
        return kYes;
    int group = a_mount.master;
    for (int depth = 0; group != 0 && depth < 64; ++depth) {
        const auto up = a_propagation.masters.find(group);
        if (up == a_propagation.masters.end())
            return a_propagation.final ? kNo : kUndecided;
        group = up->second;
        if (group == a_group)
            return kYes;
    }
    return kNo;
}

// The devices of a_wanted that one namespace holds mounted where our
// unmounts will not take them down. It asks the table for the paths of a
// mount only while it places it, and keeps no path: what it learns is a few
// numbers per mount it looked at.
class Judge {
public:
    Judge(SpaceTable& a_table, const Propagation& a_propagation)
        : m_table(&a_table), m_mounts(&a_table.mounts()), m_propagation(a_propagation)
    {
    }

    // False where it cannot tell yet: a copy sits on a slave of a group
    // whose master no table read so far has shown.
    bool held(const std::set<dev_t>& a_wanted, std::vector<dev_t>& a_found)
    {
        const auto& mounts = *m_mounts;
        std::vector<size_t> copies;
        for (size_t i = 0; i < mounts.size(); ++i)
            if (a_wanted.count(mounts[i].device) != 0)
                copies.push_back(i);
        if (copies.empty())
            return true;
        index();
        bool told = true;
        for (size_t copy : copies) {
            const dev_t device = mounts[copy].device;
            if (std::find(a_found.begin(), a_found.end(), device) != a_found.end())
                continue;
            const State goes = follows(copy);
            const State kept = goes == kNo ? kYes : keptBelow(copy);
            if (m_tooLarge)
                return true;
            if (goes == kNo || kept == kYes)
                a_found.push_back(device);
            else if (goes == kUndecided || kept == kUndecided)
                told = false;
        }
        return told;
    }

    // The table gave a path larger than kMountTableBound: it was not read
    // whole, and what held() found counts for nothing.
    bool tooLarge() const { return m_tooLarge; }

    // What it learnt, to judge the namespace again once every table has been
    // read, without its table: the mounts it looked at, in their order (a
    // later judgement asks of no other: it only settles what was undecided).
    std::unique_ptr<Judge> kept() const
    {
        std::unique_ptr<Judge> later(new Judge(m_propagation));
        for (size_t i = 0; i < m_known.size(); ++i)
            if (m_known[i].read != kUnknown || m_placed[i].read != kUnknown) {
                later->m_own.push_back((*m_mounts)[i]);
                later->m_known.push_back(m_known[i]);
                later->m_placed.push_back(m_placed[i]);
            }
        return later;
    }

private:
    explicit Judge(const Propagation& a_propagation) : m_mounts(&m_own), m_propagation(a_propagation) {}

    void index()
    {
        const auto& mounts = *m_mounts;
        if (m_known.size() != mounts.size()) {
            m_known.assign(mounts.size(), Known());
            m_placed.assign(mounts.size(), Placed());
        }
        std::unordered_map<uint64_t, size_t> byId;
        byId.reserve(mounts.size());
        for (size_t i = 0; i < mounts.size(); ++i)
            byId.emplace(mounts[i].id, i);
        // The children of each mount, one run per parent.
        m_parent.assign(mounts.size(), -1);
        m_firstChild.assign(mounts.size() + 1, 0);
        for (size_t i = 0; i < mounts.size(); ++i) {
            const auto parent = byId.find(mounts[i].parent);
            if (parent != byId.end() && parent->second != i) {
                m_parent[i] = static_cast<long>(parent->second);
                ++m_firstChild[parent->second + 1];
            }
        }
        for (size_t i = 0; i < mounts.size(); ++i)
            m_firstChild[i + 1] += m_firstChild[i];
        m_children.resize(m_firstChild.back());
        std::vector<size_t> filled(m_firstChild.begin(), m_firstChild.end() - 1);
        for (size_t i = 0; i < mounts.size(); ++i)
            if (m_parent[i] >= 0)
                m_children[filled[static_cast<size_t>(m_parent[i])]++] = i;
        m_follows.assign(mounts.size(), kUnknown);
        m_kept.assign(mounts.size(), kUnknown);
    }

    // The paths and groups of the mount at a_index, from the table: the last
    // two read are at hand (a parent and the mount being placed on it).
    const MountInfoEntry* read(size_t a_index)
    {
        for (size_t at = 0; at < 2; ++at)
            if (m_recent[at].index == a_index) {
                m_older = 1 - at;
                return m_recent[at].read ? &m_recent[at].entry : nullptr;
            }
        Recent& slot = m_recent[m_older];
        m_older = 1 - m_older;
        slot.index = a_index;
        slot.entry = MountInfoEntry();
        const int error = m_table->details(a_index, slot.entry);
        m_tooLarge = m_tooLarge || error == EFBIG;
        slot.read = error == 0;
        Known& known = m_known[a_index];
        known.read = slot.read ? kYes : kNo;
        known.shared = slot.entry.shared;
        known.master = slot.entry.master;
        known.propagateFrom = slot.entry.propagateFrom;
        return slot.read ? &slot.entry : nullptr;
    }

    // Where the mount at a_index sits on its parent: the same place whatever
    // root folder the table was read from.
    const Placed& place(size_t a_index)
    {
        Placed& placed = m_placed[a_index];
        if (placed.read != kUnknown || !m_table)
            return placed;
        placed.read = kNo;
        const long parent = m_parent[a_index];
        const MountInfoEntry* above = parent < 0 ? nullptr : read(static_cast<size_t>(parent));
        const MountInfoEntry* mount = above ? read(a_index) : nullptr;
        if (!mount)
            return placed;
        placed.read = kYes;
        placed.onParentsRoot = mount->mountPoint == above->mountPoint;
        const auto taken = m_propagation.taken.find(placeInParent(mount->mountPoint, above->root, above->mountPoint));
        placed.taken = taken == m_propagation.taken.end() ? nullptr : &taken->second;
        return placed;
    }

    // Whether the kernel takes this mount down with one of ours: whatever
    // sits at that place on each mount that receives propagation from our
    // mount's parent.
    State follows(size_t a_index)
    {
        if (m_follows[a_index] == kUnknown) {
            State goes = kNo;
            const Placed& placed = place(a_index);
            if (placed.read == kYes && placed.taken)
                for (int group : *placed.taken) {
                    const State from =
                        receives(m_known[static_cast<size_t>(m_parent[a_index])], group, m_propagation);
                    if (from == kYes || (from == kUndecided && goes == kNo))
                        goes = from;
                }
            m_follows[a_index] = goes;
        }
        return m_follows[a_index];
    }

    // A mount below that stays keeps its parent mounted; one on the
    // parent's root is moved down onto the grandparent instead. A chain of
    // mounts below is as deep as any user makes it: walked with a stack of
    // our own.
    State keptBelow(size_t a_index)
    {
        if (m_kept[a_index] != kUnknown)
            return m_kept[a_index] == kAsking ? kYes : m_kept[a_index];
        struct Frame {
            size_t index;
            size_t next;         // of its children, the next to ask
            State kept;          // so far
            State childGoes;     // of the child asked below it
        };
        std::vector<Frame> stack{{a_index, m_firstChild[a_index], kNo, kUnknown}};
        m_kept[a_index] = kAsking;
        State answered = kUnknown;  // what the frame just left found
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (answered != kUnknown) {
                if (answered == kYes)
                    frame.kept = kYes;
                else if (frame.childGoes == kUndecided || answered == kUndecided)
                    frame.kept = kUndecided;
                answered = kUnknown;
            }
            bool below = false;
            while (frame.next < m_firstChild[frame.index + 1] && frame.kept != kYes) {
                const size_t child = m_children[frame.next++];
                const Placed& placed = place(child);
                if (placed.read == kYes && placed.onParentsRoot)
                    continue;
                const State goes = follows(child);
                State stays = goes == kNo ? kYes : m_kept[child];
                if (stays == kAsking)
                    stays = kYes;  // a loop no kernel table has: keep it
                if (stays == kUnknown) {
                    frame.childGoes = goes;
                    m_kept[child] = kAsking;
                    stack.push_back({child, m_firstChild[child], kNo, kUnknown});
                    below = true;
                    break;
                }
                if (goes == kNo || stays == kYes)
                    frame.kept = kYes;
                else if (goes == kUndecided || stays == kUndecided)
                    frame.kept = kUndecided;
            }
            if (below)
                continue;
            m_kept[frame.index] = frame.kept;
            answered = frame.kept;
            stack.pop_back();
        }
        return m_kept[a_index];
    }

    SpaceTable* m_table = nullptr;  // none for a judgement kept for later
    std::vector<SpaceTable::Mount> m_own;
    const std::vector<SpaceTable::Mount>* m_mounts;
    const Propagation& m_propagation;
    std::vector<Known> m_known;
    std::vector<Placed> m_placed;
    std::vector<long> m_parent;
    std::vector<size_t> m_firstChild;
    std::vector<size_t> m_children;
    std::vector<State> m_follows;
    std::vector<State> m_kept;
    struct Recent {
        size_t index = SIZE_MAX;
        bool read = false;
        MountInfoEntry entry;
    };
    Recent m_recent[2];
    size_t m_older = 0;  // of m_recent, the one read less lately
    bool m_tooLarge = false;
};

// What judging one namespace's table found, kept once the table is let go.
struct Judged {
    bool read = false;  // judged whole
    bool tooLarge = false;
    std::vector<dev_t> found;
    std::unique_ptr<Judge> later;  // where it could not tell: judged again at the end
};

Judged judge(SpaceTable& a_table, Propagation& a_propagation, const std::set<dev_t>& a_wanted)
{
    Judged judged;
    a_table.learn(a_propagation.masters);
    Judge judge(a_table, a_propagation);
    const bool told = judge.held(a_wanted, judged.found);
    if (judge.tooLarge()) {
        judged.tooLarge = true;
        judged.found.clear();
        return judged;
    }
    judged.read = true;
    if (!told)
        judged.later = judge.kept();
    return judged;
}

// A namespace judged again once every table has been read, with who holds
// what it is found to hold.
struct Deferred {
    std::unique_ptr<Judge> judge;
    MountHolder holder;
    size_t named = SIZE_MAX;  // the kernel's list: the index of its entry to name
};

// Of a_devices (the judged ones, or those a table was found to hold), the
// devices not yet found held, in their order.
template <class Devices, class Held>
Devices notYetHeld(const Devices& a_devices, const Held& a_held)
{
    Devices left;
    for (dev_t device : a_devices)
        if (a_held.count(device) == 0)
            left.insert(left.end(), device);
    return left;
}

// A thread of some process, by which a namespace is reached.
struct Member {
    pid_t pid = 0;
    pid_t tid = 0;  // 0: the process's first thread
};

struct Space {
    std::string name;
    std::vector<Member> members;  // in the order /proc lists them
};

// The namespaces other than a_own that the host's threads are in, in the
// order /proc first lists them.
std::vector<Space> otherSpaces(ProcessMounts& a_proc, const std::vector<pid_t>& a_pids, const std::string& a_own)
{
    // Each slice of /proc lists its threads' namespaces in its order.
    std::vector<std::vector<std::pair<std::string, Member>>> found(kThreads);
    inSlices(a_pids.size(), 256, [&](size_t a_slice, size_t a_begin, size_t a_end) {
        for (size_t at = a_begin; at < a_end; ++at) {
            const pid_t pid = a_pids[at];
            if (pid <= 0)
                continue;
            std::string space;
            if (a_proc.mountNamespace(pid, 0, space) == 0 && space != a_own)
                found[a_slice].emplace_back(std::move(space), Member{pid, 0});
            // A thread may have made a namespace of its own, and the first
            // thread of a process may have ended before the others.
            std::vector<pid_t> tids;
            if (a_proc.threads(pid, tids) != 0)
                continue;
            for (pid_t tid : tids)
                if (tid != pid && a_proc.mountNamespace(pid, tid, space) == 0 && space != a_own)
                    found[a_slice].emplace_back(std::move(space), Member{pid, tid});
        }
    });
    std::vector<Space> spaces;
    std::unordered_map<std::string, size_t> known;
    for (auto& slice : found)
        for (auto& member : slice) {
            const auto added = known.emplace(std::move(member.first), spaces.size());
            if (added.second)
                spaces.push_back({added.first->first, {}});
            spaces[added.first->second].members.push_back(member.second);
        }
    return spaces;
}

// Whether a read of a process in /proc answered that it has ended (a
// zombie shows no table: EINVAL); any other error (EMFILE) leaves unknown
// what it would have shown.
bool endedMeanwhile(int a_error) { return goneMeanwhile(a_error) || a_error == EINVAL; }

// A namespace whose reading failed for another reason than its processes
// having ended: it may hold any of the judged file systems, and a_holder,
// the process it was seen through, is named without its user; a_id the
// kernel's id of it where known (else 0).
void failedToRead(const Space& a_space, uint64_t a_id, pid_t a_pid, int a_error, std::vector<UnreadSpace>& a_unread)
{
    UnreadSpace unread;
    unread.space = a_id;
    unread.holder.pid = a_pid;
    unread.name = a_space.name;
    unread.failed = unreadProc(a_error);
    a_unread.push_back(std::move(unread));
}

// A process that is still in the namespace once it was read, and its user:
// 0; ESRCH where it has left or ended; else the error of a read that failed.
int stillThere(ProcessMounts& a_proc, const Space& a_space, const Member& a_member, MountHolder& a_holder)
{
    a_holder.pid = a_member.pid;
    std::string now;
    int error = a_proc.owner(a_member.pid, a_holder.uid);
    if (error == 0)
        error = a_proc.mountNamespace(a_member.pid, a_member.tid, now);
    if (error == 0 && now != a_space.name)
        error = ESRCH;
    return endedMeanwhile(error) ? ESRCH : error;
}

// The first of a namespace's processes from a_from on that is still there:
// 0; ESRCH where every one has left or ended; else the first error of a read
// that failed, a_failed the process it failed for.
int firstStillThere(ProcessMounts& a_proc, const Space& a_space, size_t a_from, MountHolder& a_holder,
                    pid_t& a_failed)
{
    int failed = ESRCH;
    for (size_t at = a_from; at < a_space.members.size(); ++at) {
        const int error = stillThere(a_proc, a_space, a_space.members[at], a_holder);
        if (error == 0)
            return 0;
        if (error != ESRCH && failed == ESRCH) {
            failed = error;
            a_failed = a_space.members[at].pid;
        }
    }
    return failed;
}

// A namespace read whole: the devices it was found to hold, named by the
// first of its processes from a_from on that is still there; judged again
// at the end of the pass where the tables read so far could not tell. One
// whose processes could not be read again is not read whole.
void nameHolder(ProcessMounts& a_proc, const Space& a_space, uint64_t a_id, size_t a_from, Judged& a_judged,
                std::map<dev_t, MountHolder>& a_held, std::vector<Deferred>& a_deferred,
                std::vector<UnreadSpace>& a_unread)
{
    const std::vector<dev_t> found = notYetHeld(a_judged.found, a_held);
    if (found.empty() && !a_judged.later)
        return;
    MountHolder holder;
    pid_t failed = 0;
    const int error = firstStillThere(a_proc, a_space, a_from, holder, failed);
    if (error != 0) {
        if (error != ESRCH)
            failedToRead(a_space, a_id, failed, error, a_unread);
        return;
    }
    for (dev_t device : found)
        a_held.emplace(device, holder);
    if (a_judged.later)
        a_deferred.push_back({std::move(a_judged.later), holder});
}

// A namespace read as its processes show it, each below its own root: the
// first whose table reads and who is still there once it was read (a
// process that moved, or an id taken again, showed another's table). One
// whose table is larger than the bound is not read whole, nor one none of
// whose processes could be read for another reason than its having ended
// (the library out of descriptors): the revert's look decides.
void judgeByProcesses(ProcessMounts& a_proc, const Space& a_space, Propagation& a_propagation,
                      const std::set<dev_t>& a_judged, std::map<dev_t, MountHolder>& a_held,
                      std::vector<Deferred>& a_deferred, std::vector<UnreadSpace>& a_unread, JoinedText& a_text)
{
    // The first read that failed other than for an ended process, and its
    // process.
    int failed = 0;
    pid_t failedFor = 0;
    auto note = [&](int a_error, pid_t a_pid) {
        if (a_error != 0 && !endedMeanwhile(a_error) && failed == 0) {
            failed = a_error;
            failedFor = a_pid;
        }
    };
    for (const Member& member : a_space.members) {
        JoinedTable read;
        // It decides the revert: read whole, however long it takes.
        const int error = a_proc.readMountInfo(member.pid, member.tid, a_text, read, [] { return true; });
        MountHolder holder;
        if (error == EFBIG) {
            const int there = stillThere(a_proc, a_space, member, holder);
            note(there, member.pid);
            if (there != 0)
                continue;
            UnreadSpace unread;
            unread.holder = holder;
            unread.name = a_space.name;
            unread.tooLarge = true;
            a_unread.push_back(std::move(unread));
            return;
        }
        if (error != 0) {
            note(error, member.pid);
            continue;  // another process of the namespace may show it
        }
        TextTable table(a_text.text(read.start, read.size));
        Judged judged = judge(table, a_propagation, notYetHeld(a_judged, a_held));
        holder.pid = member.pid;
        if (!judged.found.empty() || judged.later) {
            const int owner = a_proc.owner(member.pid, holder.uid);
            note(owner, member.pid);
            if (owner != 0)
                continue;
        }
        std::string now;
        const int link = a_proc.mountNamespace(member.pid, member.tid, now);
        note(link, member.pid);
        if (link != 0 || now != a_space.name)
            continue;
        for (dev_t device : judged.found)
            a_held.emplace(device, holder);
        if (judged.later)
            a_deferred.push_back({std::move(judged.later), holder});
        return;
    }
    if (failed != 0)
        failedToRead(a_space, 0, failedFor, failed, a_unread);
}

// Opens a namespace through the first of its threads whose link still
// leads there, a_through the index of that member: 0; ESRCH when every one
// has gone; EMFILE or ENFILE when no descriptor is left; else the error
// that kept it shut.
int openThrough(ProcessMounts& a_proc, const Space& a_space, OpenSpace& a_open, size_t& a_through)
{
    int shut = ESRCH;
    for (size_t at = 0; at < a_space.members.size(); ++at) {
        OpenSpace open;
        const int error = a_proc.openSpace(a_space.members[at].pid, a_space.members[at].tid, open);
        if (error == EMFILE || error == ENFILE)
            return error;
        if (error != 0) {
            if (error != ENOENT && error != ESRCH)
                shut = error;
            continue;
        }
        if (open.name == a_space.name) {
            a_open = std::move(open);
            a_through = at;
            return 0;
        }
        a_proc.closeSpace(open);
    }
    return shut;
}

// Joins the namespaces a_open, reading into a_text as many of their tables
// as fit and handing each to a_read(index, table) before the text is cleared
// for the rest: one that alone is larger than the bound answers EFBIG.
void joinInTurn(ProcessMounts& a_proc, const std::vector<const OpenSpace*>& a_open, JoinedText& a_text,
                const std::function<void(size_t, const JoinedTable&)>& a_read)
{
    std::vector<size_t> pending(a_open.size());
    for (size_t i = 0; i < pending.size(); ++i)
        pending[i] = i;
    while (!pending.empty()) {
        std::vector<const OpenSpace*> open;
        for (size_t i : pending)
            open.push_back(a_open[i]);
        std::vector<JoinedTable> read;
        a_text.clear();
        a_proc.readJoined(open, read, a_text);
        std::vector<size_t> later;
        for (size_t k = 0; k < pending.size(); ++k) {
            const JoinedTable table = k < read.size() ? read[k] : JoinedTable{EINVAL, 0, 0};
            if (table.error == ENOBUFS && k > 0)  // the first always fits an empty text
                later.push_back(pending[k]);
            else
                a_read(pending[k], table);
        }
        pending = std::move(later);
    }
    a_text.clear();
}

// The places of our mounts about to be taken down, and the masters our
// table shows. Our table leaves out a mount outside our root folder, the
// parent of a mount of ours among them: then our namespace is read whole,
// where we may join it, however large (it is root's, not any user's).
void takenPlaces(ProcessMounts& a_proc, const std::vector<MountInfoEntry>& a_own, const std::vector<int>& a_taken,
                 std::vector<std::string>& a_notes, Propagation& a_propagation)
{
    std::unordered_map<int, const MountInfoEntry*> byId;
    for (const MountInfoEntry& entry : a_own)
        byId.emplace(entry.id, &entry);
    bool parentLeftOut = false;
    for (int id : a_taken) {
        const auto mount = byId.find(id);
        parentLeftOut = parentLeftOut || (mount != byId.end() && byId.count(mount->second->parent) == 0);
    }
    std::vector<MountInfoEntry> whole;
    if (parentLeftOut) {
        OpenSpace own;
        int error = a_proc.openSpace(0, 0, own);
        if (error == 0) {
            std::vector<JoinedTable> tables;
            JoinedText text(SIZE_MAX - 1);
            a_proc.readJoined({&own}, tables, text);
            error = tables.empty() ? EINVAL : tables[0].error;
            if (error == 0)
                whole = parseMountInfo(std::string(text.text(tables[0].start, tables[0].size)));
            a_proc.closeSpace(own);
        }
        if (error == 0) {
            byId.clear();
            for (const MountInfoEntry& entry : whole)
                byId.emplace(entry.id, &entry);
        } else {
            a_notes.push_back("This mount namespace not read whole: " + errorText(error) +
                              "; a copy of a mount of ours whose parent lies outside our root folder counts as "
                              "kept");
        }
    }
    for (const auto& entry : byId)
        if (entry.second->shared != 0 && entry.second->master != 0)
            a_propagation.masters[entry.second->shared] = entry.second->master;
    TakenPlaces& places = a_propagation.taken;
    for (int id : a_taken) {
        const auto mount = byId.find(id);
        if (mount == byId.end())
            continue;
        const auto parent = byId.find(mount->second->parent);
        if (parent == byId.end() || parent->second == mount->second)
            continue;
        const std::string place =
            placeInParent(mount->second->mountPoint, parent->second->root, parent->second->mountPoint);
        if (!place.empty())
            places[place].push_back(parent->second->shared);
    }
}

// Namespaces are opened a batch at a time: a host may have thousands, and
// each open one holds a descriptor: an eighth of what the process may open,
// at most 512.
size_t batchSize()
{
    rlimit files{};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
    return static_cast<size_t>(std::clamp<rlim_t>(soft / 8, 16, 512));
}

// How many times each road reads a namespace at once, before any wait.
constexpr int kReadings = 3;

// While a namespace's mounts change (a container starting, a user's tmpfs
// mounted and unmounted), its readings are taken again after growing
// pauses, the first of kFirstPause, each twice the last, until the pass has
// waited kChangingWait in all.
constexpr std::chrono::milliseconds kFirstPause(50);
constexpr std::chrono::milliseconds kChangingWait(2000);

// The waits of one pass for namespaces whose mounts change while they are
// read: one budget for the whole pass.
class Waits {
public:
    // The next pause, through the library's clock; false, at once, where the
    // pass has waited its all, or where a signal ended a pause (a stop asked
    // for): there is no more waiting in this pass.
    bool pause()
    {
        Clock& clock = platformClock();
        const auto now = clock.now();
        if (!m_started) {
            m_started = true;
            m_deadline = deadlineAfter(now, kChangingWait);
        }
        if (m_stopped || now >= m_deadline)
            return false;
        const auto pause = std::min(m_next, std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now));
        m_next *= 2;
        m_stopped = !clock.sleepUnlessSignalled(pause);
        m_waited += std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - now);
        return !m_stopped;
    }
    bool started() const { return m_started; }
    bool stopped() const { return m_stopped; }
    std::chrono::milliseconds waited() const { return m_waited; }
    // A namespace read again after a pause, which the log names, so that who
    // made the pass wait can be told: by the kernel's id, as its number
    // ("mnt:[<inode>]") may have gone to another since.
    void waitedFor(const OpenSpace& a_space) { m_spaces.emplace(a_space.id, a_space.name); }
    const std::set<std::pair<uint64_t, std::string>>& spaces() const { return m_spaces; }

private:
    std::set<std::pair<uint64_t, std::string>> m_spaces;
    bool m_started = false;
    bool m_stopped = false;
    std::chrono::steady_clock::time_point m_deadline{};
    std::chrono::milliseconds m_next = kFirstPause;
    std::chrono::milliseconds m_waited{0};
};

// A namespace of the kernel's list, and what was found of it once a reading
// showed as many mounts as the kernel counts.
struct Listed {
    OpenSpace open;
    ProcessMounts::Road first = ProcessMounts::Road::MountCalls;  // the road it is read by first
    Judged judged;          // read whole where judged.read
    bool tooLarge = false;  // a reading was larger than the bound
    // The last reading that gave a table, which a refusal names: the mounts
    // it showed and the kernel's count before and after it.
    bool read = false;
    size_t seen = 0;
    size_t before = 0;
    size_t after = 0;
    // What the last reading by each road (the join, the mount calls) showed.
    size_t lastSeen[2] = {SIZE_MAX, SIZE_MAX};
    // In its last try: the count changed across a reading, or a road's
    // reading showed another number than the try before.
    bool changed = false;
};

// A namespace of the kernel's list to name once the list has been read:
// one that holds a copy, or that no road read whole.
struct ToName {
    std::string name;
    uint64_t id = 0;
    uid_t owner = 0;
    bool unread = false;
    bool tooLarge = false;
    size_t seen = 0;
    size_t counted = 0;
    size_t countedAfter = 0;
};

// The root mount of a namespace (the one that is its own parent), from a
// mount of it up; 0 where it cannot be had.
uint64_t rootMountOf(ProcessMounts& a_proc, const OpenSpace& a_space, uint64_t a_from)
{
    for (int depth = 0; depth < 64; ++depth) {
        MountFacts facts;
        if (a_proc.statMount(a_space, a_from, false, facts) != 0)
            return 0;
        if (facts.parent == facts.id)
            return facts.id;
        a_from = facts.parent;
    }
    return 0;
}

// A namespace read by the mount calls: from its "/" as the kernel chooses
// it, and where that shows fewer mounts than the kernel counts, from the
// namespace's own root mount, below which every other mount lies. Null
// with a_error where they are refused.
std::unique_ptr<SpaceTable> readByCalls(ProcessMounts& a_proc, const OpenSpace& a_space, size_t a_counted,
                                        int& a_error)
{
    std::vector<uint64_t> ids;
    a_error = a_proc.listMounts(a_space, 0, ids);
    if (a_error != 0)
        return nullptr;
    if (ids.size() < a_counted && !ids.empty()) {
        const uint64_t root = rootMountOf(a_proc, a_space, ids.front());
        std::vector<uint64_t> all;
        if (root != 0 && a_proc.listMounts(a_space, root, all) == 0 && all.size() > ids.size())
            ids = std::move(all);
    }
    std::vector<SpaceTable::Mount> mounts;
    std::vector<CallTable::Groups> groups;
    mounts.reserve(ids.size());
    groups.reserve(ids.size());
    for (uint64_t id : ids) {
        MountFacts facts;
        const int error = a_proc.statMount(a_space, id, false, facts);
        if (error == ENOENT)
            continue;  // unmounted since it was listed: the count tells
        if (error != 0) {
            a_error = error;
            return nullptr;
        }
        mounts.push_back({facts.id, facts.parent, makedev(facts.major, facts.minor)});
        groups.push_back({facts.shared, facts.master});
    }
    return std::make_unique<CallTable>(a_proc, a_space, std::move(mounts), std::move(groups));
}

// The road a namespace is read by first: the one the pass takes, but for a
// namespace of at least kLargeSpace mounts whose newest mount is stacked on
// its parent (at the same mount point), joined first where the mount calls
// come first. The kernel's time to list a stack of mounts grows with the
// square of its height, by every road, and the mount calls pay it twice
// (listmount, then statmount for each mount) where the join pays it once
// (about half the time). A chain of mounts nested each in the one
// before is not stacked: its table grows with the square of its depth, and
// the mount calls, which write none, are the cheaper road there. Only the
// order changes: a namespace either road reads short is read by the other.
constexpr size_t kLargeSpace = 1000;

ProcessMounts::Road firstRoad(ProcessMounts& a_proc, ProcessMounts::Road a_road, bool a_calls,
                              const OpenSpace& a_space)
{
    using Road = ProcessMounts::Road;
    if (a_road != Road::MountCalls || !a_calls || a_space.counted < kLargeSpace)
        return a_road;
    uint64_t newest = 0;
    MountFacts top, below;
    if (a_proc.lastMount(a_space, newest) != 0 || a_proc.statMount(a_space, newest, true, top) != 0 ||
        top.parent == top.id || a_proc.statMount(a_space, top.parent, true, below) != 0)
        return a_road;
    return !top.mountPoint.empty() && top.mountPoint == below.mountPoint ? Road::Join : a_road;
}

// Reads each namespace of a batch until a reading shows as many mounts as
// the kernel counts, before and after it: by its first road, and where that
// falls short by the other (the mount calls where a_calls), a few times
// over; then, for the namespaces whose count or reading changed in their
// last try, again after each of the pass's pauses. A reading that counts is
// judged at once (for a_wanted) and let go, as is one that falls short: one
// table at a time is held.
void readWhole(ProcessMounts& a_proc, bool a_calls, std::vector<Listed>& a_batch, JoinedText& a_text,
               Propagation& a_propagation, const std::set<dev_t>& a_wanted, Waits& a_waits)
{
    using Road = ProcessMounts::Road;
    // A reading of a_space by a_road (null: none to be had), after which the
    // kernel counts its mounts again.
    auto take = [&](Listed& a_space, Road a_road, SpaceTable* a_table) {
        size_t after = 0;
        const bool counts = a_proc.countMounts(a_space.open, after) == 0;
        const size_t before = a_space.open.counted;
        const bool steady = counts && after == before;
        a_space.changed = a_space.changed || (counts && !steady);
        if (a_table) {
            const size_t seen = a_table->counted();
            size_t& last = a_space.lastSeen[a_road == Road::Join ? 0 : 1];
            a_space.changed = a_space.changed || (last != SIZE_MAX && last != seen);
            last = seen;
            a_space.read = true;
            a_space.seen = seen;
            a_space.before = before;
            a_space.after = counts ? after : before;
            if (steady && seen == before) {
                Judged judged = judge(*a_table, a_propagation, a_wanted);
                if (judged.tooLarge)
                    a_space.tooLarge = true;
                else
                    a_space.judged = std::move(judged);
            }
        }
        if (counts)
            a_space.open.counted = after;
    };
    auto join = [&](const std::vector<size_t>& a_which) {
        std::vector<const OpenSpace*> open;
        for (size_t i : a_which)
            open.push_back(&a_batch[i].open);
        joinInTurn(a_proc, open, a_text, [&](size_t a_at, const JoinedTable& a_table) {
            Listed& space = a_batch[a_which[a_at]];
            space.tooLarge = space.tooLarge || a_table.error == EFBIG;
            if (a_table.error != 0) {
                take(space, Road::Join, nullptr);
                return;
            }
            TextTable table(a_text.text(a_table.start, a_table.size));
            take(space, Road::Join, &table);
        });
    };
    // One try of each of a_which: by its first road, then by the other
    // where that fell short.
    auto once = [&](const std::vector<size_t>& a_which) {
        for (size_t i : a_which)
            a_batch[i].changed = false;
        for (int turn = 0; turn < 2; ++turn) {
            std::vector<size_t> joined, called;
            for (size_t i : a_which) {
                const Listed& space = a_batch[i];
                if (space.judged.read)
                    continue;
                const bool joinNow = (space.first == Road::Join) == (turn == 0);
                (joinNow ? joined : called).push_back(i);
            }
            if (!joined.empty())
                join(joined);
            for (size_t i : called) {
                int error = 0;
                std::unique_ptr<SpaceTable> table =
                    a_calls ? readByCalls(a_proc, a_batch[i].open, a_batch[i].open.counted, error) : nullptr;
                take(a_batch[i], Road::MountCalls, table.get());
            }
        }
    };
    for (int attempt = 0;; ++attempt) {
        std::vector<size_t> which;
        for (size_t i = 0; i < a_batch.size(); ++i)
            if (!a_batch[i].judged.read && (attempt < kReadings || a_batch[i].changed))
                which.push_back(i);
        if (which.empty() || (attempt >= kReadings && !a_waits.pause()))
            return;
        // A reading counts against a count taken before it, not before the
        // pause, while which the mounts may have changed and changed back.
        if (attempt >= kReadings)
            for (size_t i : which) {
                a_waits.waitedFor(a_batch[i].open);
                size_t counted = 0;
                if (a_proc.countMounts(a_batch[i].open, counted) == 0)
                    a_batch[i].open.counted = counted;
            }
        once(which);
    }
}

// The pass over the kernel's list of mount namespaces, from ours back to the
// first and on to the last, a batch at a time. False with the reason where
// the list cannot be walked.
bool passByKernelList(ProcessMounts& a_proc, Propagation& a_propagation, const std::set<dev_t>& a_judged,
                      std::map<dev_t, MountHolder>& a_held, std::vector<UnreadSpace>& a_unread,
                      std::vector<std::string>& a_notes, std::string& a_failed)
{
    OpenSpace own;
    if (const int error = a_proc.openSpace(0, 0, own)) {
        a_failed = "this thread's mount namespace cannot be opened: " + errorText(error);
        return false;
    }
    // Asked before any namespace is open: the host opens a file to tell.
    const ProcessMounts::Road first = a_proc.road();
    const bool calls = a_proc.offers(ProcessMounts::Road::MountCalls);
    size_t batchOf = batchSize();
    std::vector<ToName> toName;
    std::map<dev_t, size_t> heldBy;  // the entry of toName that holds it
    std::vector<Deferred> deferred;
    JoinedText text;  // for the join, kept for the pass
    Waits waits;
    auto name = [&](const Listed& a_space, bool a_unread) {
        ToName entry;
        entry.name = a_space.open.name;
        entry.id = a_space.open.id;
        entry.unread = a_unread;
        entry.tooLarge = a_unread && a_space.tooLarge;
        entry.seen = a_space.seen;
        entry.counted = a_space.read ? a_space.before : a_space.open.counted;
        entry.countedAfter = a_space.read ? a_space.after : a_space.open.counted;
        a_proc.spaceOwner(a_space.open, entry.owner);
        toName.push_back(std::move(entry));
        return toName.size() - 1;
    };
    for (bool previous : {true, false}) {
        OpenSpace cursor = own;  // where the walk goes on from; ours is closed last
        for (bool end = false; !end && a_failed.empty();) {
            std::vector<Listed> batch;
            Room room(a_proc);
            while (batch.size() < batchOf) {
                Listed next;
                const int error = a_proc.nextSpace(batch.empty() ? cursor : batch.back().open, previous, next.open);
                const bool noneLeft = error == EMFILE || error == ENFILE;
                if (noneLeft && batch.empty() && room.lend())
                    continue;  // a batch of one, read with the rest of the room
                if (error == ENOENT) {
                    end = true;
                } else if (noneLeft) {
                    // Only the room is left: the walk goes on from the last
                    // one opened, the later batches as small.
                    if (batch.empty())
                        a_failed = "no descriptor left: " + errorText(error);
                    batchOf = std::max<size_t>(batch.size(), 1);
                } else if (error != 0) {
                    a_failed = "walking the kernel's list: " + errorText(error);
                } else {
                    batch.push_back(std::move(next));
                    continue;
                }
                break;
            }
            room.letGo();
            // Judged for what no namespace before the batch holds, then
            // named in the kernel's order.
            for (Listed& space : batch)
                space.first = firstRoad(a_proc, first, calls, space.open);
            readWhole(a_proc, calls, batch, text, a_propagation, notYetHeld(a_judged, heldBy), waits);
            for (Listed& space : batch) {
                if (!space.judged.read) {
                    name(space, true);
                    continue;
                }
                const std::vector<dev_t> found = notYetHeld(space.judged.found, heldBy);
                if (found.empty() && !space.judged.later)
                    continue;
                const size_t named = name(space, false);
                for (dev_t device : found)
                    heldBy.emplace(device, named);
                if (space.judged.later)
                    deferred.push_back({std::move(space.judged.later), {}, named});
            }
            // The last one opened is where the walk goes on.
            if (!batch.empty()) {
                if (cursor.fd != own.fd)
                    a_proc.closeSpace(cursor);
                cursor = batch.back().open;
                batch.back().open.fd = -1;
            }
            for (Listed& space : batch)
                a_proc.closeSpace(space.open);
        }
        if (cursor.fd != own.fd)
            a_proc.closeSpace(cursor);
    }
    a_proc.closeSpace(own);
    if (!a_failed.empty())
        return false;
    a_propagation.final = true;
    for (Deferred& later : deferred) {
        std::vector<dev_t> found;
        later.judge->held(notYetHeld(a_judged, heldBy), found);
        for (dev_t device : found)
            heldBy.emplace(device, later.named);
    }
    // Each namespace to name (its entry of toName: once each, as two may
    // have had one number in turn), with the user that made its user
    // namespace, whose processes are looked at first.
    std::vector<size_t> sought;
    for (const auto& held : heldBy)
        sought.push_back(held.second);
    for (size_t i = 0; i < toName.size(); ++i)
        if (toName[i].unread)
            sought.push_back(i);
    std::sort(sought.begin(), sought.end());
    sought.erase(std::unique(sought.begin(), sought.end()), sought.end());
    std::vector<MountHolder> processes(toName.size());
    std::vector<Keeper> keepers(toName.size());
    bool cut = false;
    std::string cutAfter;
    if (!sought.empty()) {
        HolderLookup lookup(a_proc);
        auto soughtOf = [&](const std::vector<size_t>& a_which) {
            std::vector<SoughtSpace> spaces;
            for (size_t i : a_which)
                spaces.push_back({toName[i].name, toName[i].id, toName[i].owner});
            return spaces;
        };
        const std::vector<MountHolder> in = lookup.processesIn(soughtOf(sought));
        std::vector<size_t> noProcess;
        for (size_t k = 0; k < sought.size(); ++k) {
            processes[sought[k]] = in[k];
            if (in[k].pid == 0)
                noProcess.push_back(sought[k]);
        }
        const std::vector<Keeper> kept = lookup.keepersOf(soughtOf(noProcess));
        for (size_t k = 0; k < noProcess.size(); ++k)
            keepers[noProcess[k]] = kept[k];
        cut = lookup.cut();
        cutAfter = lookup.cutAfter();
        if (cut)
            a_notes.push_back(lookup.cutShort());
    }
    auto holderOf = [&](size_t a_entry) {
        if (processes[a_entry].pid != 0)
            return processes[a_entry];
        const ToName& entry = toName[a_entry];
        MountHolder holder;
        holder.uid = entry.owner;
        holder.space = entry.id;
        holder.name = entry.name;
        const Keeper& keeper = keepers[a_entry];
        holder.keeper = keeper.pid;
        holder.keeperUid = keeper.uid;
        holder.keptAt = keeper.at;
        holder.keeperThread = keeper.thread;
        holder.lookupCut = cut && holder.keeper == 0;
        if (holder.lookupCut)
            holder.cutAfter = cutAfter;
        // What /proc showed under its number but could not tell: a
        // process's also beside a keeper (whether a process is in it is not
        // known), a descriptor's only where no keeper was found.
        holder.untold = processes[a_entry].untold.empty() && holder.keeper == 0 ? keeper.untold
                                                                                 : processes[a_entry].untold;
        return holder;
    };
    for (const auto& held : heldBy)
        a_held.emplace(held.first, holderOf(held.second));
    for (size_t i = 0; i < toName.size(); ++i)
        if (toName[i].unread) {
            const ToName& entry = toName[i];
            UnreadSpace unread;
            unread.holder = holderOf(i);
            unread.space = entry.id;
            unread.name = entry.name;
            unread.seen = entry.seen;
            unread.counted = entry.counted;
            unread.tooLarge = entry.tooLarge;
            unread.countedAfter = entry.countedAfter;
            a_unread.push_back(std::move(unread));
        }
    if (waits.started())
        a_notes.push_back("Waited " + std::to_string(waits.waited().count()) +
                          " ms for mount namespaces whose mounts changed while they were read" +
                          (waits.stopped() ? "; a signal ended the wait" : ""));
    for (const auto& space : waits.spaces())
        a_notes.push_back("Mount namespace " + space.second +
                          (space.first != 0 ? " (id " + std::to_string(space.first) + ")" : std::string()) +
                          " read again after a pause: its mounts changed while it was read");
    return true;
}

// One pass at a time: a pass's own thread, while it is in another
// namespace, is no holder for another pass to find. Made before any code
// runs (a constant), so that no fork meets it half made.
std::mutex g_passLock;

// A pass of another thread is over in the child.
const RenewedAfterFork g_passRenewed(ForkLock::kNamespacePass, [] { new (&g_passLock) std::mutex; });

} // namespace

int ProcessMounts::lastMount(const OpenSpace&, uint64_t&) { return ENOSYS; }

int ProcessMounts::processUser(pid_t a_pid, uid_t& a_uid) { return owner(a_pid, a_uid); }

int ProcessMounts::spaceDescriptors(pid_t, pid_t, std::vector<SpaceDescriptor>&, const std::function<bool()>&)
{
    return ENOSYS;
}

int ProcessMounts::mountNamespaceId(pid_t, pid_t, uint64_t&) { return ENOSYS; }

int ProcessMounts::descriptorSpaceId(pid_t, pid_t, const SpaceDescriptor&, uint64_t&) { return ENOSYS; }

int ProcessMounts::descriptorLink(pid_t, pid_t, int, std::string&) { return ENOSYS; }

int ProcessMounts::sameDescriptors(pid_t, pid_t, pid_t, bool&) { return ENOSYS; }

int ProcessMounts::sameFileSystem(pid_t, pid_t, pid_t, bool&) { return ENOSYS; }

std::string ProcessMounts::unlistedBecause() { return ""; }

int ProcessMounts::readMountInfo(pid_t a_pid, pid_t a_tid, JoinedText& a_text, JoinedTable& a_table,
                                 const std::function<bool()>&)
{
    a_text.clear();
    std::string text;
    if (const int error = mountInfo(a_pid, a_tid, text))
        return error;
    size_t at = 0;
    a_table = a_text.append([&](char* a_buffer, size_t a_size) {
        const size_t size = text.copy(a_buffer, a_size, at);
        at += size;
        return static_cast<long>(size);
    });
    return a_table.error;
}

JoinedText::~JoinedText()
{
    if (m_data)
        ::munmap(m_data, m_capacity);
}

bool JoinedText::room()
{
    if (m_used < m_capacity)
        return true;
    if (m_capacity >= m_limit)
        return false;
    const size_t capacity = std::min(m_capacity ? m_capacity * 2 : std::min<size_t>(m_limit, 1024 * 1024), m_limit);
    void* data = m_data ? ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        return false;
    m_data = static_cast<char*>(data);
    m_capacity = capacity;
    return true;
}

bool parseMountInfoLine(const std::string& a_line, MountInfoEntry& a_entry) { return parseLine(a_line, a_entry); }

bool parseMountInfoHead(std::string_view a_line, int& a_id, int& a_parent, unsigned& a_major, unsigned& a_minor)
{
    return headOfLine(a_line, a_id, a_parent, a_major, a_minor);
}

std::vector<MountInfoEntry> parseMountInfo(const std::string& a_text)
{
    std::vector<MountInfoEntry> entries;
    const std::string_view text = a_text;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        MountInfoEntry entry;
        if (parseLine(text.substr(start, end - start), entry))
            entries.push_back(std::move(entry));
        start = end + 1;
    }
    return entries;
}

std::string placeInParent(const std::string& a_mountPoint, const std::string& a_parentRoot,
                          const std::string& a_parentMountPoint)
{
    std::string below;
    if (a_parentMountPoint == "/") {
        if (a_mountPoint.empty() || a_mountPoint[0] != '/')
            return "";
        below = a_mountPoint == "/" ? "" : a_mountPoint;
    } else {
        if (a_mountPoint.compare(0, a_parentMountPoint.size(), a_parentMountPoint) != 0 ||
            (a_mountPoint.size() > a_parentMountPoint.size() && a_mountPoint[a_parentMountPoint.size()] != '/'))
            return "";
        below = a_mountPoint.substr(a_parentMountPoint.size());
    }
    std::string place = a_parentRoot == "/" ? std::string() : a_parentRoot;
    place += below;
    return place.empty() ? "/" : place;
}

bool mountsHeldElsewhere(const std::vector<MountInfoEntry>& a_own, const std::vector<int>& a_taken,
                         const std::set<dev_t>& a_judged, std::map<dev_t, MountHolder>& a_held,
                         std::vector<UnreadSpace>& a_unread, std::vector<std::string>& a_notes, std::string& a_why)
{
    if (a_judged.empty())
        return true;
    std::lock_guard<std::mutex> onePass(g_passLock);
    ProcessMounts& proc = processMounts();
    struct Ended {
        ProcessMounts& proc;
        ~Ended() { proc.endPass(); }
    } ended{proc};
    Propagation propagation;
    takenPlaces(proc, a_own, a_taken, a_notes, propagation);
    const ProcessMounts::Road road = proc.road();
    if (road != ProcessMounts::Road::ProcessTables && proc.listsSpaces()) {
        std::string failed;
        if (passByKernelList(proc, propagation, a_judged, a_held, a_unread, a_notes, failed))
            return true;
        a_notes.push_back("Mount namespaces found through /proc, as the kernel's list could not be read (" + failed +
                          "): a namespace no process is in is not seen");
    } else {
        const std::string because = proc.unlistedBecause();
        a_notes.push_back("Mount namespaces found through /proc, not by the kernel's list: a namespace no process is "
                          "in is not seen, nor what a mount on a namespace's \"/\" hides" +
                          (because.empty() ? "" : " (" + because + ")"));
    }
    std::string own;
    if (const int error = proc.mountNamespace(0, 0, own)) {
        a_why = "this thread's mount namespace cannot be read: " + errorText(error);
        return false;
    }
    std::vector<pid_t> pids;
    if (!proc.processes(pids)) {
        a_why = "the processes cannot be listed";
        return false;
    }
    const std::vector<Space> spaces = otherSpaces(proc, pids, own);
    std::vector<Deferred> deferred;
    // Judges again what the tables read before could not tell.
    auto judgeDeferred = [&] {
        propagation.final = true;
        for (Deferred& later : deferred) {
            std::vector<dev_t> found;
            later.judge->held(notYetHeld(a_judged, a_held), found);
            for (dev_t device : found)
                a_held.emplace(device, later.holder);
        }
    };
    // One a reading thread, kept for the pass; the first also for the
    // tables read as processes show them, once the joins are done.
    std::vector<JoinedText> texts(kThreads);
    if (road == ProcessMounts::Road::ProcessTables) {
        for (const Space& space : spaces)
            judgeByProcesses(proc, space, propagation, a_judged, a_held, deferred, a_unread, texts[0]);
        judgeDeferred();
        return true;
    }
    size_t batchOf = batchSize();
    size_t notWhole = 0;
    std::string firstRefusal;
    // A namespace that cannot be read whole is read as its processes show it.
    auto asProcessesShow = [&](const Space& a_space, const std::string& a_why) {
        if (notWhole++ == 0)
            firstRefusal = a_why;
        judgeByProcesses(proc, a_space, propagation, a_judged, a_held, deferred, a_unread, texts[0]);
    };
    for (size_t next = 0; next < spaces.size();) {
        struct Opened {
            const Space* space;
            size_t through;  // the member it was opened through
            OpenSpace open;
        };
        std::vector<Opened> batch;
        std::vector<std::pair<const Space*, int>> shut;
        Room room(proc);
        while (next < spaces.size() && batch.size() < batchOf) {
            Opened opened{&spaces[next], 0, {}};
            const int error = openThrough(proc, spaces[next], opened.open, opened.through);
            const bool noneLeft = error == EMFILE || error == ENFILE;
            if (noneLeft && batch.empty() && room.lend())
                continue;  // a batch of one, read with the rest of the room
            if (noneLeft) {
                // Only the room is left: this one waits for a later batch,
                // and the later ones are as small.
                batchOf = std::max<size_t>(batch.size(), 1);
                if (batch.empty())
                    shut.emplace_back(&spaces[next++], error);
                break;
            }
            if (error == 0)
                batch.push_back(std::move(opened));
            else if (error != ESRCH)
                shut.emplace_back(&spaces[next], error);  // else every thread of it has gone
            ++next;
        }
        room.letGo();
        // Each namespace is judged as soon as it is read, its table then let
        // go; what was found is named in the order /proc lists them, so the
        // batch is judged for what no namespace before it holds.
        const std::set<dev_t> wantedNow = notYetHeld(a_judged, a_held);
        std::vector<int> refused(batch.size(), 0);
        std::vector<char> covered(batch.size(), 0);
        std::vector<Judged> judged(batch.size());
        std::mutex judging;  // the masters learnt: one judgement at a time
        auto judgeOne = [&](size_t a_index, SpaceTable& a_table) {
            std::lock_guard<std::mutex> one(judging);
            judged[a_index] = judge(a_table, propagation, wantedNow);
        };
        // The namespaces of the batch at a_which read by threads that join
        // them, a few at once.
        auto join = [&](const std::vector<size_t>& a_which) {
            inSlices(a_which.size(), 16, [&](size_t a_slice, size_t a_begin, size_t a_end) {
                std::vector<const OpenSpace*> open;
                for (size_t at = a_begin; at < a_end; ++at)
                    open.push_back(&batch[a_which[at]].open);
                JoinedText& text = texts[a_slice];
                joinInTurn(proc, open, text, [&](size_t a_at, const JoinedTable& a_table) {
                    const size_t i = a_which[a_begin + a_at];
                    if (a_table.error == EFBIG) {
                        judged[i].tooLarge = true;
                    } else if (a_table.error != 0) {
                        refused[i] = a_table.error;
                    } else {
                        TextTable table(text.text(a_table.start, a_table.size));
                        covered[i] = !table.holds(batch[i].open.root);
                        judgeOne(i, table);
                    }
                });
            });
        };
        if (road == ProcessMounts::Road::Join) {
            std::vector<size_t> all(batch.size());
            for (size_t i = 0; i < batch.size(); ++i)
                all[i] = i;
            join(all);
        } else {
            // Every mount's id, then its device, a namespace at a time; the
            // namespaces spread over the threads.
            inSlices(batch.size(), 16, [&](size_t, size_t a_begin, size_t a_end) {
                for (size_t i = a_begin; i < a_end; ++i) {
                    std::vector<uint64_t> ids;
                    refused[i] = proc.listMounts(batch[i].open, 0, ids);
                    std::vector<SpaceTable::Mount> mounts;
                    std::vector<CallTable::Groups> groups;
                    for (size_t at = 0; at < ids.size() && refused[i] == 0; ++at) {
                        MountFacts facts;
                        const int error = proc.statMount(batch[i].open, ids[at], false, facts);
                        if (error == ENOENT)
                            continue;  // unmounted since it was listed
                        refused[i] = error;
                        mounts.push_back({facts.id, facts.parent, makedev(facts.major, facts.minor)});
                        groups.push_back({facts.shared, facts.master});
                    }
                    if (refused[i] != 0)
                        continue;
                    CallTable table(proc, batch[i].open, std::move(mounts), std::move(groups));
                    judgeOne(i, table);
                }
            });
            // A namespace they do not list is joined: the kernel answers
            // ENOENT for one whose root is a mount older than the namespace,
            // which a user may pivot into.
            std::vector<size_t> unlisted;
            for (size_t i = 0; i < batch.size(); ++i)
                if (refused[i] != 0) {
                    refused[i] = 0;
                    unlisted.push_back(i);
                }
            if (!unlisted.empty())
                join(unlisted);
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            const Space& space = *batch[i].space;
            if (judged[i].tooLarge) {
                UnreadSpace unread;
                pid_t failed = 0;
                const int error = firstStillThere(proc, space, batch[i].through, unread.holder, failed);
                if (error == 0) {
                    unread.space = batch[i].open.id;
                    unread.name = space.name;
                    unread.tooLarge = true;
                    a_unread.push_back(std::move(unread));
                } else if (error != ESRCH) {
                    failedToRead(space, batch[i].open.id, failed, error, a_unread);
                }
            } else if (judged[i].read) {
                nameHolder(proc, space, batch[i].open.id, batch[i].through, judged[i], a_held, deferred, a_unread);
            }
            proc.closeSpace(batch[i].open);
            if (refused[i] != 0)  // by the join, tried wherever the mount calls refused
                asProcessesShow(space, "joining " + space.name + ": " + errorText(refused[i]));
            else if (covered[i])
                asProcessesShow(space, "joining " + space.name + ": the root folder of process " +
                                           std::to_string(space.members[batch[i].through].pid) +
                                           " lies below a mount on its \"/\"");
        }
        for (const auto& space : shut)
            asProcessesShow(*space.first, "opening " + space.first->name + ": " + errorText(space.second));
    }
    judgeDeferred();
    if (notWhole != 0)
        a_notes.push_back("Mount namespaces not read whole: " + std::to_string(notWhole) + " of " +
                          std::to_string(spaces.size()) +
                          " read as their processes show them, below each one's root folder (" + firstRefusal + ")");
    return true;
}
