#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

// Positions of the elements of one list of a job record by a key, kept for
// the length of one job-level operation, so that the operation finds what it
// needs without walking the list. Positions keep list order, so the first
// one is the Part-wise first match.
//
// The list may change under the index (a variant reaches the job record
// during its calls): a list whose size differs from the indexed one is
// indexed again, and every hit is checked against its element, so a found
// position always holds the key. An element whose key a variant changed in
// place without changing the list's size is only found again after the next
// rebuild.
template <class T, class Key, class Hash = std::hash<Key>>
class KXSOPositionIndex {
public:
    typedef typename std::vector<T>::const_iterator Iterator;
    // Fills the key of an element; false leaves the element out of the index.
    typedef std::function<bool(const T&, Key&)> KeyOf;

    explicit KXSOPositionIndex(KeyOf a_keyOf) : m_keyOf(std::move(a_keyOf)) {}

    // Every position of the key in list order; empty when none.
    const std::vector<size_t>& find(Iterator a_begin, Iterator a_end, const Key& a_key)
    {
        const size_t size = static_cast<size_t>(a_end - a_begin);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_built || size != m_size)
                rebuild(a_begin, size);
            auto it = m_positions.find(a_key);
            if (it == m_positions.end())
                return m_none;
            if (holds(a_begin, size, it->second, a_key))
                return it->second;
            m_built = false;
        }
        return m_none;
    }

    // The first position of the key, or -1.
    long first(Iterator a_begin, Iterator a_end, const Key& a_key)
    {
        const std::vector<size_t>& hits = find(a_begin, a_end, a_key);
        return hits.empty() ? -1 : static_cast<long>(hits.front());
    }

    // The caller appended one element to the indexed list.
    void appended(Iterator a_begin, Iterator a_end)
    {
        const size_t size = static_cast<size_t>(a_end - a_begin);
        if (!m_built || size != m_size + 1) {
            m_built = false;
            return;
        }
        index(a_begin[static_cast<long>(size - 1)], size - 1);
        m_size = size;
    }

    // The caller changed an element's key in place.
    void invalidate() { m_built = false; }

private:
    void rebuild(Iterator a_begin, size_t a_size)
    {
        m_positions.clear();
        for (size_t i = 0; i < a_size; ++i)
            index(a_begin[static_cast<long>(i)], i);
        m_size = a_size;
        m_built = true;
    }

    void index(const T& a_element, size_t a_position)
    {
        Key key;
        if (m_keyOf(a_element, key))
            m_positions[key].push_back(a_position);
    }

    bool holds(Iterator a_begin, size_t a_size, const std::vector<size_t>& a_positions, const Key& a_key) const
    {
        for (size_t position : a_positions) {
            Key key;
            if (position >= a_size || !m_keyOf(a_begin[static_cast<long>(position)], key) || !(key == a_key))
                return false;
        }
        return true;
    }

    KeyOf m_keyOf;
    std::unordered_map<Key, std::vector<size_t>, Hash> m_positions;
    std::vector<size_t> m_none;
    size_t m_size = 0;
    bool m_built = false;
};

// A pair of ints as one key (reference type and id, and the like).
struct KXSOIntPairHash {
    size_t operator()(const std::pair<int, int>& a_key) const
    {
        return std::hash<long long>()((static_cast<long long>(a_key.first) << 32) ^
                                      static_cast<unsigned int>(a_key.second));
    }
};
