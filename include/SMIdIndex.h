#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "SMRecordKey.h"

// Positions of a record list's elements by one integer key (an id), so that
// look-ups and adders of the job record need not walk the whole list.
//
// The index keeps the key it saw at every position and the process-wide
// count of listed key changes (SMRecordKey) at which those keys were last
// known to be the elements' own. While that count has not moved, no key anywhere can
// have changed, through whatever element, pointer or iterator was handed
// out, and the index answers in O(1). Otherwise the owner's next non-const
// call (sync) compares the kept keys with the elements' in one pass and
// mends what moved; until then a const look-up walks the list itself.
//
// Const look-ups write nothing, so any number of threads may run them at
// once while no thread changes the record.
class SMIdIndex {
public:
    // The owner appended the element at a_position.
    void added(int a_key, size_t a_position)
    {
        if (!m_built || a_position != m_keys.size())
            return;
        m_keys.push_back(a_key);
        m_positions[a_key].push_back(static_cast<uint32_t>(a_position));
        if (a_key > m_maxKey)
            m_maxKey = a_key;
    }
    // Any other change of size or order.
    void invalidate() { m_built = false; }

    // Brings the index up to date with the list (non-const callers only).
    template <class T, class Key>
    void sync(const std::vector<T>& a_list, Key a_keyOf)
    {
        if (!m_built || m_keys.size() != a_list.size()) {
            rebuild(a_list, a_keyOf);
            return;
        }
        const uint64_t now = SMRecordKey::changes();
        if (now == m_seen)
            return;
        for (size_t i = 0; i < a_list.size(); ++i) {
            const int key = a_keyOf(a_list[i]);
            if (key != m_keys[i])
                move(static_cast<uint32_t>(i), m_keys[i], key);
        }
        m_seen = now;
    }

    // Position of the first element whose key is a_key, or -1.
    template <class T, class Key>
    long findFirst(const std::vector<T>& a_list, int a_key, Key a_keyOf) const
    {
        if (!current(a_list)) {
            for (size_t i = 0; i < a_list.size(); ++i)
                if (a_keyOf(a_list[i]) == a_key)
                    return static_cast<long>(i);
            return -1;
        }
        auto it = m_positions.find(a_key);
        return it == m_positions.end() || it->second.empty() ? -1 : static_cast<long>(it->second.front());
    }

    // Calls a_visit with the position of each element whose key is a_key,
    // in list order, until it returns true.
    template <class T, class Key, class Visit>
    void visit(const std::vector<T>& a_list, int a_key, Key a_keyOf, Visit a_visit) const
    {
        if (!current(a_list)) {
            for (size_t i = 0; i < a_list.size(); ++i)
                if (a_keyOf(a_list[i]) == a_key && a_visit(static_cast<uint32_t>(i)))
                    return;
            return;
        }
        auto it = m_positions.find(a_key);
        if (it == m_positions.end())
            return;
        for (uint32_t position : it->second)
            if (a_visit(position))
                return;
    }

    // Positions of all elements whose key is a_key, in list order.
    template <class T, class Key>
    std::vector<uint32_t> findAll(const std::vector<T>& a_list, int a_key, Key a_keyOf) const
    {
        std::vector<uint32_t> out;
        if (!current(a_list)) {
            for (size_t i = 0; i < a_list.size(); ++i)
                if (a_keyOf(a_list[i]) == a_key)
                    out.push_back(static_cast<uint32_t>(i));
            return out;
        }
        auto it = m_positions.find(a_key);
        if (it != m_positions.end())
            out = it->second;
        return out;
    }

    // A key for a new element: one above a_atLeast and every key in the list,
    // or, when that would pass the top of the int range, the lowest positive
    // key that no element has. Needs a synced index.
    int newKey(int a_atLeast) const
    {
        const int highest = std::max(a_atLeast, m_maxKey);
        if (highest < INT_MAX)
            return highest + 1;
        for (int key = 1; key < INT_MAX; ++key) {
            auto it = m_positions.find(key);
            if (it == m_positions.end() || it->second.empty())
                return key;
        }
        throw std::overflow_error("no free record id is left");
    }

private:
    template <class T>
    bool current(const std::vector<T>& a_list) const
    {
        return m_built && m_keys.size() == a_list.size() && m_seen == SMRecordKey::changes();
    }

    void move(uint32_t a_position, int a_from, int a_to)
    {
        std::vector<uint32_t>& from = m_positions[a_from];
        from.erase(std::find(from.begin(), from.end(), a_position));
        if (from.empty())
            m_positions.erase(a_from);
        std::vector<uint32_t>& to = m_positions[a_to];
        to.insert(std::lower_bound(to.begin(), to.end(), a_position), a_position);
        m_keys[a_position] = a_to;
        if (a_to > m_maxKey)
            m_maxKey = a_to;
    }

    template <class T, class Key>
    void rebuild(const std::vector<T>& a_list, Key a_keyOf)
    {
        // Taken first: a change made during the pass is seen by the next sync.
        m_seen = SMRecordKey::changes();
        m_positions.clear();
        m_keys.clear();
        m_keys.reserve(a_list.size());
        m_maxKey = INT_MIN;
        for (size_t i = 0; i < a_list.size(); ++i) {
            const int key = a_keyOf(a_list[i]);
            m_keys.push_back(key);
            m_positions[key].push_back(static_cast<uint32_t>(i));
            if (key > m_maxKey)
                m_maxKey = key;
        }
        m_built = true;
    }

    std::unordered_map<int, std::vector<uint32_t>> m_positions;
    std::vector<int> m_keys;          // the key seen at each position
    uint64_t m_seen = 0;              // key change count m_keys hold for
    int m_maxKey = INT_MIN;           // highest key the list has held since the last build
    bool m_built = true;
};
