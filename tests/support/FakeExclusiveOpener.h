#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mounts/Unmount.h"

// Exclusive opens of block devices, installed for its lifetime: records the
// devices asked for and opens none. A device can be given a queue of errnos
// its next opens answer ("busy twice, then free"); then `otherwise`.
class FakeExclusiveOpener : public ExclusiveOpener {
public:
    FakeExclusiveOpener() : m_use(*this) {}

    void answer(const std::string& a_device, std::vector<int> a_errnos)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int e : a_errnos)
            m_answers[a_device].push_back(e);
    }

    int openExclusive(const std::string& a_device) override
    {
        if (onOpen)
            onOpen(a_device);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opened.push_back(a_device);
        auto answers = m_answers.find(a_device);
        if (answers == m_answers.end() || answers->second.empty())
            return otherwise;
        const int e = answers->second.front();
        answers->second.pop_front();
        return e;
    }

    std::vector<std::string> opened()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opened;
    }

    int otherwise = 0;
    // Called first on every open, e.g. to note what the host did before it.
    std::function<void(const std::string&)> onOpen;

private:
    std::mutex m_mutex;
    std::map<std::string, std::deque<int>> m_answers;
    std::vector<std::string> m_opened;
    ScopedExclusiveOpener m_use;
};
