#pragma once

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mounts/MountNamespaces.h"

// /proc and the kernel as a test sets them, installed for its lifetime: this
// thread's mount namespace and table, other processes and threads with
// theirs, and each namespace as the join and the mount calls read it whole.
// Counts the reads. A pass calls it from several threads at once.
class FakeProcessMounts : public ProcessMounts {
public:
    struct Thread {
        std::string space;  // what its ns/mnt links to
        std::string table;  // its mountinfo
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
        // The id of the mount its root folder lies on (0: not known).
        uint64_t rootMount = 0;
    };

    FakeProcessMounts() : m_use(*this) {}

    bool processes(std::vector<pid_t>& a_pids) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!listable)
            return false;
        for (const auto& process : running)
            a_pids.push_back(process.first);
        return true;
    }
    int threads(pid_t a_pid, std::vector<pid_t>& a_tids) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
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
        Process* process = answering(a_pid);
        if (!process || process->zombie)
            return ENOENT;
        if (const Thread* thread = threadOf(*process, a_tid)) {
            a_namespace = thread->space;
            return 0;
        }
        a_namespace = readBefore && !process->movedTo.empty() ? process->movedTo : process->space;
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
        Process* process = answering(a_pid);
        if (!process)
            return ESRCH;
        if (process->zombie)
            return EINVAL;
        if (const Thread* thread = threadOf(*process, a_tid)) {
            a_text = thread->table;
            return 0;
        }
        a_text = !process->movedTo.empty() && linkReads[a_pid] > 0 ? process->movedTable : process->table;
        return 0;
    }
    int owner(pid_t a_pid, uid_t& a_uid) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (outOfDescriptors(1))
            return EMFILE;
        Process* process = answering(a_pid);
        if (!process)
            return ESRCH;
        a_uid = process->uid;
        return 0;
    }

    Road road() override { return roadTaken; }
    // Counts as a read of the process's table: the namespace is read
    // through it.
    int openSpace(pid_t a_pid, pid_t a_tid, OpenSpace& a_space) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (outOfDescriptors(1))
            return EMFILE;
        ++tableReads[a_pid];
        Opened opened{ownSpace, ownWholeTable.empty() ? ownTable : ownWholeTable};
        if (a_pid != 0) {
            Process* process = answering(a_pid);
            if (!process)
                return ESRCH;
            if (process->zombie)
                return ENOENT;
            const Thread* thread = threadOf(*process, a_tid);
            const bool moved = !process->movedTo.empty() && linkReads[a_pid] > 0;
            opened.space = thread ? thread->space : moved ? process->movedTo : process->space;
            opened.table = thread ? thread->table : moved ? process->movedTable : process->table;
            a_space.root = process->rootMount;
            const auto whole = wholeTables.find(opened.space);
            if (whole != wholeTables.end())
                opened.table = whole->second;
        }
        a_space.name = opened.space;
        a_space.fd = static_cast<int>(m_opened.size());
        a_space.id = m_opened.size() + 1;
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
            const std::string& table = m_opened.at(static_cast<size_t>(a_spaces[i]->fd)).table;
            if (refused != 0 || !a_text.room(table.size()))
                continue;
            a_tables[i].start = a_text.used();
            a_tables[i].size = table.size();
            table.copy(a_text.end(), table.size());
            a_text.added(table.size());
        }
    }
    int listMounts(const OpenSpace& a_space, std::vector<uint64_t>& a_ids) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (callsRefused != 0)
            return callsRefused;
        for (const MountInfoEntry& entry : parseMountInfo(m_opened.at(static_cast<size_t>(a_space.fd)).table))
            a_ids.push_back(static_cast<uint64_t>(entry.id));
        return 0;
    }
    // As the kernel answers a process of another namespace: propagate_from
    // is worked out from the asker's root, where that namespace has none.
    int statMount(const OpenSpace& a_space, uint64_t a_id, bool a_details, MountFacts& a_facts) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const MountInfoEntry& entry : parseMountInfo(m_opened.at(static_cast<size_t>(a_space.fd)).table)) {
            if (static_cast<uint64_t>(entry.id) != a_id)
                continue;
            a_facts.id = a_id;
            a_facts.parent = static_cast<uint64_t>(entry.parent);
            a_facts.major = entry.major;
            a_facts.minor = entry.minor;
            a_facts.shared = entry.shared;
            a_facts.master = entry.master;
            if (a_details) {
                ++detailsAsked;
                a_facts.root = entry.root;
                a_facts.mountPoint = entry.mountPoint;
            }
            return 0;
        }
        return ENOENT;
    }
    void endPass() override { ++passesEnded; }

    std::string ownSpace = "mnt:[4026531841]";
    std::string ownTable;       // this thread's: below its root folder
    std::string ownWholeTable;  // read whole from the namespace's root ("": ownTable)
    std::map<pid_t, Process> running;
    // A namespace read whole ("" : as the process it is opened through shows it).
    std::map<std::string, std::string> wholeTables;
    bool listable = true;
    Road roadTaken = Road::Join;
    int joinRefused = 0;   // what the join answers: EPERM for one that is refused
    int callsRefused = 0;  // what listmount answers
    std::map<pid_t, int> linkReads;   // pid 0: this thread
    std::map<pid_t, int> tableReads;  // pid 0: this thread
    int joins = 0;
    int detailsAsked = 0;
    int passesEnded = 0;
    // The descriptors the process may hold (-1: no limit): each open
    // namespace holds one, and a call that opens a file needs one more.
    int openLimit = -1;

private:
    struct Opened {
        std::string space;
        std::string table;
    };

    Process* answering(pid_t a_pid)
    {
        auto found = running.find(a_pid);
        if (found == running.end() || found->second.endsAfter == 0)
            return nullptr;
        if (found->second.endsAfter > 0)
            --found->second.endsAfter;
        return &found->second;
    }
    bool outOfDescriptors(int a_needed) const { return openLimit >= 0 && m_openNow + a_needed > openLimit; }
    static const Thread* threadOf(const Process& a_process, pid_t a_tid)
    {
        const auto found = a_process.threads.find(a_tid);
        return found == a_process.threads.end() ? nullptr : &found->second;
    }

    std::mutex m_lock;
    std::vector<Opened> m_opened;
    int m_openNow = 0;
    ScopedProcessMounts m_use;
};
