#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Clock.h"
#include "platform/mounts/MountNamespaces.h"

// /proc and the kernel as a test sets them, installed for its lifetime: this
// thread's mount namespace and table, other processes and threads with
// theirs, and each namespace as the join and the mount calls read it whole.
// Where kernelLists is set, the kernel also lists the namespaces (ours, those
// of the processes in their order, then those no process is in) and counts
// their mounts. Counts the reads. A pass calls it from several threads at
// once.
class FakeProcessMounts : public ProcessMounts {
public:
    struct Thread {
        std::string space;  // what its ns/mnt links to
        std::string table;  // its mountinfo
        // It was made without CLONE_FILES: its descriptors are these, else
        // the table it shares with the process (descriptors).
        bool ownTable = false;
        std::vector<std::string> descriptors{};
        // Reads of it answered before it ends (-1: it runs on).
        int endsAfter = -1;
    };
    struct Process {
        std::string space;  // what ns/mnt links to
        std::string table;  // its mountinfo: below its own root folder
        uid_t uid = 0;
        // Reads of it answered before it ends (-1: it runs on).
        int endsAfter = -1;
        // Ended, not yet reaped: the kernel shows it in no namespace and
        // gives no table, but its status still reads.
        bool zombie = false;
        // Once its namespace link has been read, it answers as a process of
        // this namespace with this table: it moved, or its id was taken
        // again ("" : it stays).
        std::string movedTo;
        std::string movedTable;
        // Its other threads, by id.
        std::map<pid_t, Thread> threads;
        // Its first thread has ended, the others run on: /proc/<pid>/fd
        // lists nothing, the table they share is still held; its link and
        // its mountinfo answer as a zombie's.
        bool firstEnded = false;
        // The id of the mount its root folder lies on (0: not known).
        uint64_t rootMount = 0;
    };

    FakeProcessMounts() : m_use(*this) {}

    bool processes(std::vector<pid_t>& a_pids) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++procListings;
        if (!listable || listRefused != 0) {
            errno = listRefused != 0 ? listRefused : EACCES;
            return false;
        }
        for (const auto& process : running)
            a_pids.push_back(process.first);
        return true;
    }
    int threads(pid_t a_pid, std::vector<pid_t>& a_tids) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++threadLists;
        const auto found = running.find(a_pid);
        if (found == running.end() || found->second.endsAfter == 0)
            return ESRCH;
        if (found->second.threads.empty())
            return 0;
        a_tids.push_back(a_pid);
        for (const auto& thread : found->second.threads)
            a_tids.push_back(thread.first);
        return 0;
    }
    int mountNamespace(pid_t a_pid, pid_t a_tid, std::string& a_namespace) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const bool readBefore = linkReads[a_pid]++ > 0;
        if (a_pid == 0) {
            a_namespace = ownSpace;
            return 0;
        }
        const auto refused = linkRefusedTo.find(a_pid);
        if (refused != linkRefusedTo.end())
            return refused->second;
        if (a_tid != 0 && a_tid != a_pid)
            ++threadLinkReads;
        Process* process = answering(a_pid, a_tid);
        if (!process || process->zombie || (process->firstEnded && !threadOf(*process, a_tid)))
            return ENOENT;
        if (readingALink)
            readingALink(a_pid, a_tid);
        if (const Thread* thread = threadOf(*process, a_tid)) {
            a_namespace = thread->space;
            return 0;
        }
        a_namespace = readBefore && !process->movedTo.empty() ? process->movedTo : process->space;
        return 0;
    }
    // Not counted as a read: the id of the namespace its link names (or of
    // the one givenAgain its number).
    int mountNamespaceId(pid_t a_pid, pid_t a_tid, uint64_t& a_id) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (idRefused != 0)
            return idRefused;
        const auto refused = idRefusedTo.find(a_pid);
        if (refused != idRefusedTo.end())
            return refused->second;
        std::string space = ownSpace;
        if (a_pid != 0) {
            const auto found = running.find(a_pid);
            if (found == running.end() || found->second.endsAfter == 0)
                return ESRCH;
            const Process& process = found->second;
            const Thread* thread = threadOf(process, a_tid);
            if (process.zombie || (process.firstEnded && !thread) || m_endedThreads.count(a_tid) != 0)
                return ENOENT;
            const auto reads = linkReads.find(a_pid);
            const bool moved = reads != linkReads.end() && reads->second > 0 && !process.movedTo.empty();
            space = thread ? thread->space : moved ? process.movedTo : process.space;
        }
        a_id = idShownAs(space);
        return 0;
    }
    int mountInfo(pid_t a_pid, pid_t a_tid, std::string& a_text) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (outOfDescriptors(1))
            return EMFILE;
        ++tableReads[a_pid];
        if (a_pid == 0) {
            a_text = ownTable;
            return 0;
        }
        const auto refused = tableRefusedTo.find(a_pid);
        if (refused != tableRefusedTo.end())
            return refused->second;
        Process* process = answering(a_pid, a_tid);
        if (!process)
            return ESRCH;
        const Thread* thread = threadOf(*process, a_tid);
        if (process->zombie || (process->firstEnded && !thread))
            return EINVAL;
        const std::string& table = thread                                                   ? thread->table
                                   : !process->movedTo.empty() && linkReads[a_pid] > 0 ? process->movedTable
                                                                                         : process->table;
        if (table.size() > kMountTableBound)
            return EFBIG;  // the host stops reading there
        a_text = table;
        return 0;
    }
    // As the host reads another's table: a few KiB a read, a_goOn asked
    // between them; each read calls readingATable (a test moves its clock
    // on).
    int readMountInfo(pid_t a_pid, pid_t a_tid, JoinedText& a_text, JoinedTable& a_table,
                      const std::function<bool()>& a_goOn) override
    {
        a_text.clear();
        std::string table;
        if (const int error = mountInfo(a_pid, a_tid, table))
            return error;
        size_t at = 0;
        bool first = true;
        a_table = a_text.append([&](char* a_buffer, size_t a_size) -> long {
            if (!first && !a_goOn()) {
                errno = ECANCELED;
                return -1;
            }
            first = false;
            if (readingATable)
                readingATable(a_pid);
            const size_t size = table.copy(a_buffer, std::min<size_t>(a_size, kTableRead), at);
            at += size;
            return static_cast<long>(size);
        });
        return a_table.error;
    }
    int owner(pid_t a_pid, uid_t& a_uid) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++ownerReads;
        if (outOfDescriptors(1))
            return EMFILE;
        const auto refused = ownerRefusedTo.find(a_pid);
        if (refused != ownerRefusedTo.end())
            return refused->second;
        Process* process = answering(a_pid);
        if (!process)
            return ESRCH;
        a_uid = process->uid;
        return 0;
    }

    Road road() override { return roadTaken; }
    // The host opens a file of /proc to tell.
    bool offers(Road a_road) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return a_road != Road::MountCalls || (callsOffered && !outOfDescriptors(1));
    }
    bool listsSpaces() override { return kernelLists; }
    int nextSpace(const OpenSpace& a_from, bool a_previous, OpenSpace& a_next) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!kernelLists)
            return ENOTTY;
        const std::vector<std::string> list = kernelList();
        const std::string from = m_opened.at(static_cast<size_t>(a_from.fd)).space;
        const size_t at = static_cast<size_t>(std::find(list.begin(), list.end(), from) - list.begin());
        if (at == list.size() || (a_previous && at == 0) || (!a_previous && at + 1 == list.size()))
            return ENOENT;
        if (outOfDescriptors(1))
            return EMFILE;
        const std::string& name = list[a_previous ? at - 1 : at + 1];
        const std::string* whole = &wholeTable(name);
        Opened opened{name, whole, whole, whole};
        const auto joined = joinedTables.find(name);
        if (joined != joinedTables.end())
            opened.table = &joined->second;
        const auto called = calledTables.find(name);
        if (called != calledTables.end())
            opened.called = &called->second;
        a_next.name = name;
        a_next.fd = static_cast<int>(m_opened.size());
        a_next.id = idOf(name, 4096 + static_cast<uint64_t>(a_previous ? at - 1 : at + 1));
        a_next.counted = counted(name) + changing(name);
        m_countedAt[name] = platformClock().now();
        a_next.root = 0;
        m_opened.push_back(opened);
        ++m_openNow;
        ++listed;
        return 0;
    }
    int countMounts(const OpenSpace& a_space, size_t& a_count) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::string& name = m_opened.at(static_cast<size_t>(a_space.fd)).space;
        flip(name);
        a_count = counted(name) + changing(name);
        m_countedAt[name] = platformClock().now();
        int& changes = countChanges[name];
        if (changes > 0) {
            --changes;
            ++a_count;  // a mount made meanwhile, gone again
        }
        return 0;
    }
    // The host opens the user namespace to ask it.
    int spaceOwner(const OpenSpace& a_space, uid_t& a_uid) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (outOfDescriptors(1))
            return EMFILE;
        const auto owner = spaceOwners.find(m_opened.at(static_cast<size_t>(a_space.fd)).space);
        a_uid = owner == spaceOwners.end() ? 0 : owner->second;
        return 0;
    }
    // Counts as a read of the process's table: the namespace is read
    // through it.
    int openSpace(pid_t a_pid, pid_t a_tid, OpenSpace& a_space) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (outOfDescriptors(1))
            return EMFILE;
        ++tableReads[a_pid];
        const std::string* own = ownWholeTable.empty() ? &ownTable : &ownWholeTable;
        Opened opened{ownSpace, own, own, own};
        if (a_pid != 0) {
            Process* process = answering(a_pid);
            if (!process)
                return ESRCH;
            if (process->zombie)
                return ENOENT;
            const Thread* thread = threadOf(*process, a_tid);
            const bool moved = !process->movedTo.empty() && linkReads[a_pid] > 0;
            opened.space = thread ? thread->space : moved ? process->movedTo : process->space;
            opened.table = thread ? &thread->table : moved ? &process->movedTable : &process->table;
            a_space.root = process->rootMount;
            const auto whole = wholeTables.find(opened.space);
            if (whole != wholeTables.end())
                opened.table = &whole->second;
            opened.whole = opened.called = opened.table;
        }
        a_space.name = opened.space;
        a_space.fd = static_cast<int>(m_opened.size());
        a_space.id = idOf(opened.space, m_opened.size() + 1);
        m_opened.push_back(opened);
        ++m_openNow;
        return 0;
    }
    void closeSpace(OpenSpace& a_space) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (a_space.fd >= 0)
            --m_openNow;
        a_space.fd = -1;
    }
    // Counts against openLimit as a namespace opened does.
    int holdSpare(int& a_spare) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (outOfDescriptors(1))
            return EMFILE;
        ++m_openNow;
        a_spare = 0;
        return 0;
    }
    void letGoSpare(int) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_openNow;
    }
    // As the host's joining thread reads: a table after another into the
    // room the text leaves, none after one that does not fit.
    void readJoined(const std::vector<const OpenSpace*>& a_spaces, std::vector<JoinedTable>& a_tables,
                    JoinedText& a_text) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        a_tables.assign(a_spaces.size(), JoinedTable());
        // The joining thread's /proc folder and a table at a time.
        const int refused = outOfDescriptors(2) ? EMFILE : joinRefused;
        for (size_t i = 0; i < a_spaces.size(); ++i) {
            ++joins;
            a_tables[i].error = refused;
            if (refused != 0)
                continue;
            const Opened& opened = m_opened.at(static_cast<size_t>(a_spaces[i]->fd));
            std::string withChange;  // a copy only while its mounts change
            if (changing(opened.space))
                withChange = *opened.table + changingLine(*opened.table);
            const auto paused = madeWhilePaused.find(opened.space);
            if (paused != madeWhilePaused.end() && platformClock().now() > m_countedAt[opened.space])
                withChange = (withChange.empty() ? *opened.table : withChange) + paused->second;
            const std::string& table = withChange.empty() ? *opened.table : withChange;
            size_t at = 0;
            a_tables[i] = a_text.append([&](char* a_buffer, size_t a_size) {
                const size_t size = table.copy(a_buffer, a_size, at);
                at += size;
                return static_cast<long>(size);
            });
            if (a_tables[i].error == ENOBUFS) {
                for (size_t later = i + 1; later < a_spaces.size(); ++later)
                    a_tables[later].error = ENOBUFS;
                break;
            }
        }
    }
    // From a_below, every mount of the whole table but a_below itself; from
    // "/", what the kernel chooses to list.
    int listMounts(const OpenSpace& a_space, uint64_t a_below, std::vector<uint64_t>& a_ids) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++listings;
        const Opened& opened = m_opened.at(static_cast<size_t>(a_space.fd));
        const auto refused = callsRefusedIn.find(opened.space);
        if (refused != callsRefusedIn.end())
            return refused->second;
        if (callsRefused != 0)
            return callsRefused;
        for (const Line& line : lines(a_below == 0 ? *opened.called : *opened.whole).lines)
            if (static_cast<uint64_t>(line.id) != a_below)
                a_ids.push_back(static_cast<uint64_t>(line.id));
        if (changing(opened.space))
            a_ids.push_back(kChangingMount);
        return 0;
    }
    // The newest mount of what listmount gives from "/": the largest id.
    int lastMount(const OpenSpace& a_space, uint64_t& a_id) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const Opened& opened = m_opened.at(static_cast<size_t>(a_space.fd));
        const auto refused = callsRefusedIn.find(opened.space);
        if (!reverseListed)
            return EINVAL;
        if (refused != callsRefusedIn.end() || callsRefused != 0)
            return refused != callsRefusedIn.end() ? refused->second : callsRefused;
        a_id = 0;
        for (const Line& line : lines(*opened.called).lines)
            a_id = std::max(a_id, static_cast<uint64_t>(line.id));
        return a_id == 0 ? ENOENT : 0;
    }
    // As the kernel answers a process of another namespace: propagate_from
    // is worked out from the asker's root, where that namespace has none.
    // Paths larger than the bound overflow, as the host's buffer does.
    int statMount(const OpenSpace& a_space, uint64_t a_id, bool a_details, MountFacts& a_facts) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const Opened& opened = m_opened.at(static_cast<size_t>(a_space.fd));
        const Lines& whole = lines(*opened.whole);
        if (a_id == kChangingMount && changing(opened.space)) {
            a_facts.id = a_id;
            a_facts.parent = whole.lines.empty() ? 1 : static_cast<uint64_t>(whole.lines.front().id);
            a_facts.major = 0;
            a_facts.minor = 98;
            a_facts.root = a_facts.mountPoint = "/";
            return 0;
        }
        const auto found = whole.byId.find(static_cast<int>(a_id));
        if (found == whole.byId.end()) {
            if (whole.parents.count(static_cast<int>(a_id)) == 0)
                return ENOENT;
            // The namespace's root mount, which no table shows.
            a_facts.id = a_facts.parent = a_id;
            a_facts.major = 0;
            a_facts.minor = 2;
            return 0;
        }
        const Line& line = whole.lines[found->second];
        a_facts.id = a_id;
        a_facts.parent = static_cast<uint64_t>(line.parent);
        a_facts.major = line.major;
        a_facts.minor = line.minor;
        a_facts.shared = line.shared;
        a_facts.master = line.master;
        if (a_details) {
            ++detailsAsked;
            MountInfoEntry entry;
            parseMountInfoLine(std::string(line.text), entry);
            if (entry.root.size() + entry.mountPoint.size() > kMountTableBound)
                return EOVERFLOW;
            a_facts.root = entry.root;
            a_facts.mountPoint = entry.mountPoint;
        }
        return 0;
    }
    // Each descriptor read in turn, a_goOn asked before each; its number is
    // its place in the table.
    int spaceDescriptors(pid_t a_pid, pid_t a_tid, std::vector<SpaceDescriptor>& a_found,
                         const std::function<bool()>& a_goOn) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const bool first = a_tid == 0 || a_tid == a_pid;
        ++(first ? descriptorLists : threadDescriptorLists);
        const auto refused = first ? descriptorsRefusedTo.find(a_pid) : threadDescriptorsRefusedTo.find(a_tid);
        if (refused != (first ? descriptorsRefusedTo.end() : threadDescriptorsRefusedTo.end()))
            return refused->second;
        Process* process = answering(a_pid, a_tid);
        if (!process || (!first && !threadOf(*process, a_tid)))
            return ENOENT;
        const std::vector<std::string>* open = tableOf(*process, a_pid, a_tid);
        if (!open)
            return 0;
        for (size_t fd = 0; fd < open->size(); ++fd) {
            if (!a_goOn())
                return ECANCELED;
            ++descriptorsRead;
            if (readingADescriptor)
                readingADescriptor();
            if ((*open)[fd].rfind("mnt:[", 0) == 0)
                a_found.push_back({static_cast<int>(fd), (*open)[fd]});
        }
        return 0;
    }
    // The id of the namespace of that name (or of the one givenAgain its
    // number) where the thread's descriptor of that number is so named.
    int descriptorSpaceId(pid_t a_pid, pid_t a_tid, const SpaceDescriptor& a_held, uint64_t& a_id) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!descriptorNow(a_pid, a_tid, a_held.fd, a_held.name))
            return ENOENT;
        if (idRefused != 0)
            return idRefused;
        const auto refused = idRefusedTo.find(a_pid);
        if (refused != idRefusedTo.end())
            return refused->second;
        a_id = idShownAs(a_held.name);
        return 0;
    }
    int descriptorLink(pid_t a_pid, pid_t a_tid, int a_fd, std::string& a_name) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::string* name = descriptorNow(a_pid, a_tid, a_fd);
        if (!name)
            return ENOENT;
        a_name = *name;
        return 0;
    }
    // As kcmp tells where tablesTold, else not told.
    int sameDescriptors(pid_t a_pid, pid_t a_tid, pid_t a_other, bool& a_same) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!tablesTold)
            return ENOSYS;
        const auto found = running.find(a_pid);
        if (found == running.end())
            return ESRCH;
        a_same = tableOf(found->second, a_pid, a_tid) == tableOf(found->second, a_pid, a_other);
        return 0;
    }
    // The same where tablesTold: threads in one namespace share them, a
    // first thread that ended has none.
    int sameFileSystem(pid_t a_pid, pid_t a_tid, pid_t a_other, bool& a_same) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!tablesTold)
            return ENOSYS;
        const auto found = running.find(a_pid);
        if (found == running.end())
            return ESRCH;
        auto spaceOf = [&](pid_t a_tid) -> const std::string* {
            const Thread* thread = a_tid != a_pid ? threadOf(found->second, a_tid) : nullptr;
            return thread ? &thread->space : found->second.firstEnded ? nullptr : &found->second.space;
        };
        const std::string* one = spaceOf(a_tid);
        const std::string* other = spaceOf(a_other);
        a_same = one && other && *one == *other;
        return 0;
    }
    // Not counted as a read of it: only an order is made of it.
    int processUser(pid_t a_pid, uid_t& a_uid) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = running.find(a_pid);
        if (found == running.end())
            return ESRCH;
        a_uid = found->second.uid;
        return 0;
    }
    std::string unlistedBecause() override { return unlistedWhy; }
    void endPass() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++passesEnded;
        m_lines.clear();  // a test may change the tables before the next pass
    }

    std::string ownSpace = "mnt:[4026531841]";
    std::string ownTable;       // this thread's: below its root folder
    std::string ownWholeTable;  // read whole from the namespace's root ("": ownTable)
    std::map<pid_t, Process> running;
    // A namespace read whole ("" : as the process it is opened through shows it).
    std::map<std::string, std::string> wholeTables;
    bool listable = true;
    int listRefused = 0;  // the error of a listing that fails (EMFILE), else it lists
    // What reads of one process answer instead (EMFILE where no descriptor
    // is left, ESRCH where it ended meanwhile): its namespace link, its
    // status (owner), its descriptors and its mount table.
    std::map<pid_t, int> linkRefusedTo;
    std::map<pid_t, int> ownerRefusedTo;
    std::map<pid_t, int> descriptorsRefusedTo;
    std::map<pid_t, int> threadDescriptorsRefusedTo;  // by thread: what its table's read answers
    std::map<pid_t, int> tableRefusedTo;
    Road roadTaken = Road::Join;
    int joinRefused = 0;   // what the join answers: EPERM for one that is refused
    int callsRefused = 0;  // what listmount answers
    bool callsOffered = true;
    // The kernel's list and count.
    bool kernelLists = false;
    // Namespaces no process is in, in the kernel's list after the others.
    std::vector<std::string> withoutProcess;
    // Where ours stands in the kernel's list: those before it are walked
    // backwards from it.
    size_t ownListedAt = 0;
    std::map<std::string, uid_t> spaceOwners;          // who made its user namespace
    std::map<std::string, std::string> joinedTables;   // what the join reads, where not the whole table
    std::map<std::string, std::string> calledTables;   // what listmount gives from "/", where not the whole table
    std::map<std::string, int> callsRefusedIn;         // what listmount answers for one namespace
    std::map<std::string, int> countChanges;           // counts read one higher before it settles
    // Mounts made and unmounted until the library's clock shows this time
    // (FakeClock: from its start): a tmpfs on "/" (kChangingMount) mounted,
    // then unmounted, as each count of it is taken, and so seen by the
    // readings between. After that time it is gone.
    std::map<std::string, std::chrono::milliseconds> changingFor;
    static constexpr int kChangingMount = 999999;
    // Lines a user mounts while the pass pauses, and unmounts as the kernel
    // counts again: the join reads them where the library's clock moved on
    // since the namespace's last count.
    std::map<std::string, std::string> madeWhilePaused;
    bool reverseListed = true;  // else listmount refuses to list in reverse (before Linux 6.14)
    // What a process's descriptors link to: the namespaces it holds open
    // ("mnt:[<inode>]"), and others ("pipe:[…]", read as such).
    std::map<pid_t, std::vector<std::string>> descriptors;
    std::function<void()> readingADescriptor;  // as each is read: a test moves its clock on
    std::function<void()> readingADescriptorAlone;  // the same of a read of one descriptor
    std::function<void(pid_t, pid_t)> readingALink;  // as a process's or a thread's ns/mnt is read
    std::function<void(pid_t)> readingATable;        // as each piece of a process's table is read
    static constexpr size_t kTableRead = 4096;        // the most a read of a process's table gives
    // A process that takes the id of one of running once that one has ended
    // (its endsAfter reads answered), holding no descriptor.
    std::map<pid_t, Process> takenAgain;
    // As a process ends (at the read after its endsAfter reads answered):
    // its successor, a new process that a listing shows from then on and
    // that holds the descriptors it held (a child that inherited them),
    // given its id and made from a copy of it (endsAfter -1); false: none.
    std::function<bool(pid_t a_ended, pid_t& a_next, Process& a_process)> succeededBy;
    // The same of a thread, whose successor joins its process (a thread
    // with a table of its own that made a new one, which copied it).
    std::function<bool(pid_t a_pid, pid_t a_ended, pid_t& a_next, Thread& a_thread)> threadSucceededBy;
    // A chain of such successors, of processes (the first new one 200, then
    // each the next id) or of a process's threads (each the next id): a_count
    // of them, the last running on; -1: without end, a_each called as each
    // is made.
    void chainSuccessors(bool a_threads, int a_count, std::function<void()> a_each = {})
    {
        auto made = std::make_shared<int>(0);
        auto next = [=] {
            if (a_count < 0 && a_each)
                a_each();
            return a_count >= 0 && ++*made >= a_count ? -1 : 0;
        };
        if (a_threads)
            threadSucceededBy = [=](pid_t, pid_t a_ended, pid_t& a_next, Thread& a_thread) {
                a_next = a_ended + 1;
                a_thread.endsAfter = next();
                return true;
            };
        else
            succeededBy = [=](pid_t a_ended, pid_t& a_next, Process& a_process) {
                a_next = a_ended < 200 ? 200 : a_ended + 1;
                a_process.endsAfter = next();
                return true;
            };
    }
    // A namespace's number given to another since the kernel's list gave
    // it: the id of that other, which /proc's links and descriptors of that
    // name now lead to.
    std::map<std::string, uint64_t> givenAgain;
    // What the look-ups of a namespace's id answer instead (0: the id):
    // ENOTTY as a kernel without ids, EMFILE where no descriptor is left.
    int idRefused = 0;
    // The same for one process's look-ups alone: EPERM, EMFILE, or ESRCH
    // where it ended meanwhile.
    std::map<pid_t, int> idRefusedTo;
    std::string unlistedWhy;  // why the kernel does not list the namespaces
    int listings = 0;         // listmount calls
    int descriptorLists = 0;  // processes whose descriptors were listed
    int threadDescriptorLists = 0;  // the same of threads but the first
    int threadLinkReads = 0;        // namespace links read of threads but the first
    bool tablesTold = false;  // the kernel tells which threads share a table and file-system attributes (kcmp)
    int descriptorsRead = 0;         // by the walks of the tables
    int descriptorsReadAlone = 0;    // one descriptor each, after a walk
    int ownerReads = 0;              // of a process's status
    int procListings = 0;            // of /proc's processes
    int listed = 0;  // namespaces the kernel's list gave
    std::map<pid_t, int> linkReads;   // pid 0: this thread
    std::map<pid_t, int> tableReads;  // pid 0: this thread
    int joins = 0;
    int threadLists = 0;  // processes whose threads were listed
    int detailsAsked = 0;
    int passesEnded = 0;
    // The descriptors the process may hold (-1: no limit): each open
    // namespace holds one, and a call that opens a file needs one more.
    int openLimit = -1;

private:
    // What a namespace opened reads as, the tables held where the test put them.
    struct Opened {
        std::string space;
        const std::string* table;   // what the join reads
        const std::string* whole;   // every mount
        const std::string* called;  // what listmount gives from "/"
    };
    // A table's lines, read once a pass without a copy of their text.
    struct Line {
        int id = 0;
        int parent = 0;
        unsigned major = 0;
        unsigned minor = 0;
        int shared = 0;
        int master = 0;
        std::string_view text;
    };
    struct Lines {
        std::vector<Line> lines;
        std::unordered_map<int, size_t> byId;
        std::unordered_set<int> parents;
        size_t counted = 0;  // all but a mount that is its own parent
    };

    // The peer group of a propagation field ("shared:7") of a_line.
    static int group(std::string_view a_line, std::string_view a_tag)
    {
        const size_t end = a_line.find(" - ");
        const size_t at = a_line.find(a_tag);
        if (at == std::string_view::npos || at > end)
            return 0;
        int value = 0;
        for (size_t digit = at + a_tag.size(); digit < a_line.size() && a_line[digit] >= '0' && a_line[digit] <= '9';
             ++digit)
            value = value * 10 + (a_line[digit] - '0');
        return value;
    }
    const Lines& lines(const std::string& a_table)
    {
        const auto known = m_lines.find(&a_table);
        if (known != m_lines.end())
            return known->second;
        Lines& lines = m_lines[&a_table];
        const std::string_view text = a_table;
        for (size_t start = 0; start < text.size();) {
            const size_t end = std::min(text.find('\n', start), text.size());
            Line line;
            line.text = text.substr(start, end - start);
            start = end + 1;
            if (!parseMountInfoHead(line.text, line.id, line.parent, line.major, line.minor) ||
                line.text.find(" - ") == std::string_view::npos)
                continue;
            line.shared = group(line.text, " shared:");
            line.master = group(line.text, " master:");
            lines.byId.emplace(line.id, lines.lines.size());
            lines.parents.insert(line.parent);
            lines.counted += line.id != line.parent ? 1 : 0;
            lines.lines.push_back(line);
        }
        return lines;
    }

    std::vector<std::string> kernelList() const
    {
        std::vector<std::string> list;
        std::set<std::string> known;
        auto add = [&](const std::string& a_name) {
            if (!a_name.empty() && a_name != ownSpace && known.insert(a_name).second)
                list.push_back(a_name);
        };
        for (const auto& process : running) {
            if (process.second.zombie || process.second.endsAfter == 0)
                continue;
            add(process.second.space);
            for (const auto& thread : process.second.threads)
                add(thread.second.space);
        }
        for (const std::string& name : withoutProcess)
            add(name);
        list.insert(list.begin() + static_cast<long>(std::min(ownListedAt, list.size())), ownSpace);
        return list;
    }
    // The namespace read whole: as given, else as its first process shows it.
    const std::string& wholeTable(const std::string& a_name) const
    {
        static const std::string none;
        const auto whole = wholeTables.find(a_name);
        if (whole != wholeTables.end())
            return whole->second;
        for (const auto& process : running) {
            if (process.second.space == a_name)
                return process.second.table;
            for (const auto& thread : process.second.threads)
                if (thread.second.space == a_name)
                    return thread.second.table;
        }
        return none;
    }
    size_t counted(const std::string& a_name) { return lines(wholeTable(a_name)).counted; }
    // Whether a namespace's mounts change now.
    bool changingNow(const std::string& a_name)
    {
        const auto until = changingFor.find(a_name);
        return until != changingFor.end() && std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  platformClock().now().time_since_epoch()) < until->second;
    }
    // 1 while the changing mount is there.
    size_t changing(const std::string& a_name) { return changingNow(a_name) && m_changes[a_name] % 2 == 1 ? 1 : 0; }
    void flip(const std::string& a_name)
    {
        if (changingNow(a_name))
            ++m_changes[a_name];
    }
    // The line of the changing mount, on the first mount of a_table.
    std::string changingLine(const std::string& a_table)
    {
        const Lines& table = lines(a_table);
        const int parent = table.lines.empty() ? 1 : table.lines.front().id;
        return std::to_string(kChangingMount) + " " + std::to_string(parent) + " 0:98 / / rw - tmpfs changing rw\n";
    }

    Process* answering(pid_t a_pid)
    {
        auto found = running.find(a_pid);
        const auto next = takenAgain.find(a_pid);
        if (found != running.end() && found->second.endsAfter == 0 && next != takenAgain.end()) {
            found->second = next->second;
            takenAgain.erase(next);
            descriptors.erase(a_pid);
        }
        if (found != running.end() && found->second.endsAfter == 0 && succeededBy && m_handedOn.insert(a_pid).second) {
            Process next = found->second;
            next.endsAfter = -1;
            pid_t pid = 0;
            if (succeededBy(a_pid, pid, next)) {
                const auto held = descriptors.find(a_pid);
                if (held != descriptors.end())
                    descriptors[pid] = held->second;
                running[pid] = next;
            }
        }
        if (found == running.end() || found->second.endsAfter == 0)
            return nullptr;
        if (found->second.endsAfter > 0)
            --found->second.endsAfter;
        return &found->second;
    }
    // The same for a read of thread a_tid (0 or a_pid: the first): nullptr
    // also where that thread has ended, by this read or before (its
    // endsAfter reads answered), its successor then joining the process.
    Process* answering(pid_t a_pid, pid_t a_tid)
    {
        Process* process = answering(a_pid);
        if (!process || a_tid == 0 || a_tid == a_pid)
            return process;
        if (m_endedThreads.count(a_tid) != 0)
            return nullptr;
        const auto found = process->threads.find(a_tid);
        if (found == process->threads.end() || found->second.endsAfter != 0) {
            if (found != process->threads.end() && found->second.endsAfter > 0)
                --found->second.endsAfter;
            return process;
        }
        Thread next = found->second;
        next.endsAfter = -1;
        process->threads.erase(found);
        m_endedThreads.insert(a_tid);
        pid_t tid = 0;
        if (threadSucceededBy && threadSucceededBy(a_pid, a_tid, tid, next))
            process->threads[tid] = next;
        return nullptr;
    }
    // A namespace keeps the id it was first given, by the list or by an open.
    uint64_t idOf(const std::string& a_name, uint64_t a_new) { return m_ids.emplace(a_name, a_new).first->second; }
    uint64_t idShownAs(const std::string& a_name)
    {
        const auto other = givenAgain.find(a_name);
        return other != givenAgain.end() ? other->second : idOf(a_name, 1 + m_opened.size());
    }
    bool outOfDescriptors(int a_needed) const { return openLimit >= 0 && m_openNow + a_needed > openLimit; }
    static const Thread* threadOf(const Process& a_process, pid_t a_tid)
    {
        const auto found = a_process.threads.find(a_tid);
        return found == a_process.threads.end() ? nullptr : &found->second;
    }
    // The descriptors a thread (0: the first) holds; nullptr: none.
    const std::vector<std::string>* tableOf(const Process& a_process, pid_t a_pid, pid_t a_tid) const
    {
        const Thread* thread = a_tid != a_pid ? threadOf(a_process, a_tid) : nullptr;
        if (thread && thread->ownTable)
            return &thread->descriptors;
        if (!thread && a_process.firstEnded)
            return nullptr;
        const auto open = descriptors.find(a_pid);
        return open == descriptors.end() ? nullptr : &open->second;
    }

    // What a thread's descriptor a_fd links to now (where a_name is given,
    // only where that); nullptr where it is closed or the thread has ended.
    // A read of one descriptor.
    const std::string* descriptorNow(pid_t a_pid, pid_t a_tid, int a_fd, const std::string& a_name = "")
    {
        ++descriptorsReadAlone;
        if (readingADescriptorAlone)
            readingADescriptorAlone();
        Process* process = answering(a_pid, a_tid);
        if (!process || (a_tid != 0 && a_tid != a_pid && !threadOf(*process, a_tid)))
            return nullptr;
        const std::vector<std::string>* open = tableOf(*process, a_pid, a_tid);
        if (!open || a_fd < 0 || static_cast<size_t>(a_fd) >= open->size() ||
            (!a_name.empty() && (*open)[static_cast<size_t>(a_fd)] != a_name))
            return nullptr;
        return &(*open)[static_cast<size_t>(a_fd)];
    }

    std::mutex m_lock;
    std::set<pid_t> m_handedOn;     // processes whose successor was made
    std::set<pid_t> m_endedThreads;
    std::map<std::string, int> m_changes;
    std::map<std::string, uint64_t> m_ids;
    std::map<std::string, std::chrono::steady_clock::time_point> m_countedAt;
    std::vector<Opened> m_opened;
    std::map<const std::string*, Lines> m_lines;
    int m_openNow = 0;
    ScopedProcessMounts m_use;
};
