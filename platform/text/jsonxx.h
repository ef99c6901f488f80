#pragma once

#include <string>

#include <nlohmann/json.hpp>

// A small JSON object in the manner of jsonxx, over nlohmann::json: a member
// counts only when it holds the type asked for; any other member is absent.
namespace jsonxx {

using String = std::string;
using Number = double;
using Boolean = bool;

class Object {
public:
    // Parses one JSON object. On failure the object is left empty and false
    // is returned; an empty text gives an empty object.
    bool parse(const std::string& a_text);

    template <typename T>
    bool has(const std::string& a_key) const;

    // The member's value, or T's default when has<T>(a_key) is false.
    template <typename T>
    T get(const std::string& a_key) const
    {
        return has<T>(a_key) ? m_value.at(a_key).get<T>() : T();
    }

    // Sets the member, replacing one of the same name.
    template <typename T>
    Object& import(const std::string& a_key, const T& a_value)
    {
        m_value[a_key] = a_value;
        return *this;
    }

    void reset() { m_value = nlohmann::json::object(); }
    bool empty() const { return m_value.empty(); }
    size_t size() const { return m_value.size(); }

    // The object's JSON text. Bytes that are not UTF-8 (outside text) become
    // U+FFFD instead of an exception.
    std::string json() const { return m_value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

private:
    nlohmann::json m_value = nlohmann::json::object();
};

template <>
inline bool Object::has<String>(const std::string& a_key) const
{
    auto it = m_value.find(a_key);
    return it != m_value.end() && it->is_string();
}

template <>
inline bool Object::has<Number>(const std::string& a_key) const
{
    auto it = m_value.find(a_key);
    return it != m_value.end() && it->is_number();
}

template <>
inline bool Object::has<Boolean>(const std::string& a_key) const
{
    auto it = m_value.find(a_key);
    return it != m_value.end() && it->is_boolean();
}

inline bool Object::parse(const std::string& a_text)
{
    reset();
    if (a_text.empty())
        return false;
    nlohmann::json parsed = nlohmann::json::parse(a_text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return false;
    m_value = std::move(parsed);
    return true;
}

} // namespace jsonxx
