#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process/CommandRunner.h"

using Argv = std::vector<std::string>;
using Calls = std::vector<Argv>;

// Records every command and answers from a script, installed for its
// lifetime. Several answers for one command are given in turn, the last one
// again and again. A command without an answer gets `otherwise` (by default
// status 127, as a shell reports a missing program).
class FakeCommandRunner : public CommandRunner {
public:
    FakeCommandRunner() : m_use(*this) {}

    void answer(const Argv& a_argv, const CommandResult& a_result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[a_argv].push_back(a_result);
    }
    void otherwise(const CommandResult& a_result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_otherwise = a_result;
    }

    CommandResult run(const Argv& a_argv) override { return respond(a_argv, ""); }
    CommandResult runAs(const Argv& a_argv, const std::string& a_user) override { return respond(a_argv, a_user); }

    Calls calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // The user of each call, "" for the caller's own.
    std::vector<std::string> users()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_users;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
        m_users.clear();
    }

private:
    CommandResult respond(const Argv& a_argv, const std::string& a_user)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(a_argv);
        m_users.push_back(a_user);
        auto it = m_answers.find(a_argv);
        if (it == m_answers.end() || it->second.empty())
            return m_otherwise;
        CommandResult result = it->second.front();
        if (it->second.size() > 1)
            it->second.pop_front();
        return result;
    }

    std::mutex m_mutex;
    std::map<Argv, std::deque<CommandResult>> m_answers;
    CommandResult m_otherwise{127, "", "command not scripted"};
    Calls m_calls;
    std::vector<std::string> m_users;
    ScopedCommandRunner m_use;
};
