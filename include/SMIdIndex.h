#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// Positions of a record list's elements by one integer key (an id), so that
// look-ups and adders of the job record need not walk the whole list.
//
// The owner reports appends (added) and any other change of size or order
// (invalidate); it calls exposed() whenever it hands out a mutable iterator
// or element, since a key may then change behind its back. A hit is always
// checked against the element, and a stale index is rebuilt in one pass, so
// a look-up never gives an element with another key; a miss rebuilds only
// when the list was exposed since the last build. (When a caller gives an
// element a key that an earlier element already has, a hit found before the
// next rebuild may be the later of the two.)
class SMIdIndex {
public:
    void added(int a_key, size_t a_position)
    {
        if (!m_built)
            return;
        m_positions[a_key].push_back(static_cast<uint32_t>(a_position));
        ++m_size;
        if (a_key > m_maxKey)
            m_maxKey = a_key;
    }
    void invalidate() { m_built = false; }
    void exposed() { m_exposed = true; }

    // Position of the first element whose key is a_key, or -1.
    template <class T, class Key>
    long findFirst(const std::vector<T>& a_list, int a_key, Key a_keyOf) const
    {
        const std::vector<uint32_t>* hits = lookup(a_list, a_key, a_keyOf);
        return hits ? static_cast<long>((*hits)[0]) : -1;
    }

    // Positions of all elements whose key is a_key, in list order.
    template <class T, class Key>
    std::vector<uint32_t> findAll(const std::vector<T>& a_list, int a_key, Key a_keyOf) const
    {
        if (m_exposed)
            rebuild(a_list, a_keyOf);
        const std::vector<uint32_t>* hits = lookup(a_list, a_key, a_keyOf);
        return hits ? *hits : std::vector<uint32_t>();
    }

    // The highest key in the list, or a_atLeast when that is higher. Keys
    // changed behind the owner's back are counted too.
    template <class T, class Key>
    int highest(const std::vector<T>& a_list, Key a_keyOf, int a_atLeast) const
    {
        if (m_exposed || !m_built || m_size != a_list.size())
            rebuild(a_list, a_keyOf);
        return m_maxKey > a_atLeast ? m_maxKey : a_atLeast;
    }

private:
    template <class T, class Key>
    const std::vector<uint32_t>* lookup(const std::vector<T>& a_list, int a_key, Key a_keyOf) const
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_built || m_size != a_list.size())
                rebuild(a_list, a_keyOf);
            auto it = m_positions.find(a_key);
            if (it == m_positions.end()) {
                if (m_exposed) {
                    rebuild(a_list, a_keyOf);
                    continue;
                }
                return nullptr;
            }
            bool fresh = true;
            for (uint32_t position : it->second)
                if (position >= a_list.size() || a_keyOf(a_list[position]) != a_key)
                    fresh = false;
            if (fresh)
                return &it->second;
            m_built = false;
        }
        return nullptr;
    }

    template <class T, class Key>
    void rebuild(const std::vector<T>& a_list, Key a_keyOf) const
    {
        m_positions.clear();
        m_maxKey = INT_MIN;
        for (size_t i = 0; i < a_list.size(); ++i) {
            const int key = a_keyOf(a_list[i]);
            m_positions[key].push_back(static_cast<uint32_t>(i));
            if (key > m_maxKey)
                m_maxKey = key;
        }
        m_size = a_list.size();
        m_built = true;
        m_exposed = false;
    }

    mutable std::unordered_map<int, std::vector<uint32_t>> m_positions;
    mutable size_t m_size = 0;
    mutable int m_maxKey = INT_MIN;   // highest key while built
    mutable bool m_built = false;
    mutable bool m_exposed = false;
};
