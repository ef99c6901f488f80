#pragma once

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/MountNamespaces.h"

// /proc as a test sets it, installed for its lifetime: this process's mount
// namespace and table, and other processes with theirs. Counts the reads.
class FakeProcessMounts : public ProcessMounts {
public:
    struct Process {
        std::string space;  // what ns/mnt links to
        std::string table;  // its mountinfo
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
    };

    FakeProcessMounts() : m_use(*this) {}

    bool processes(std::vector<pid_t>& a_pids) override
    {
        if (!listable)
            return false;
        for (const auto& process : running)
            a_pids.push_back(process.first);
        return true;
    }
    int mountNamespace(pid_t a_pid, std::string& a_namespace) override
    {
        const bool readBefore = linkReads[a_pid]++ > 0;
        if (a_pid == 0) {
            a_namespace = ownSpace;
            return 0;
        }
        Process* process = answering(a_pid);
        if (!process || process->zombie)
            return ENOENT;
        a_namespace = readBefore && !process->movedTo.empty() ? process->movedTo : process->space;
        return 0;
    }
    int mountInfo(pid_t a_pid, std::string& a_text) override
    {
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
        a_text = !process->movedTo.empty() && linkReads[a_pid] > 0 ? process->movedTable : process->table;
        return 0;
    }
    int owner(pid_t a_pid, uid_t& a_uid) override
    {
        Process* process = answering(a_pid);
        if (!process)
            return ESRCH;
        a_uid = process->uid;
        return 0;
    }

    std::string ownSpace = "mnt:[4026531841]";
    std::string ownTable;
    std::map<pid_t, Process> running;
    bool listable = true;
    std::map<pid_t, int> linkReads;   // pid 0: this process
    std::map<pid_t, int> tableReads;  // pid 0: this process

private:
    Process* answering(pid_t a_pid)
    {
        auto found = running.find(a_pid);
        if (found == running.end() || found->second.endsAfter == 0)
            return nullptr;
        if (found->second.endsAfter > 0)
            --found->second.endsAfter;
        return &found->second;
    }

    ScopedProcessMounts m_use;
};
