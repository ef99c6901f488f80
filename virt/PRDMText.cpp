/*
 * Reads and writes the small text formats of physical-RDM handling: "%%"-terminated key entries,
 * delimited lists, device paths and attach or detach answers. The entry functions all rest on
 * prdmFindEntry, which uses entryEnd to step from one entry to the next. PRDMAnswers splits a
 * reply once and then looks answers up by LUN.
 */
#include "virt/PRDMText.h"

#include <cstdlib>

namespace {

const std::string kEntryEnd = "%%";

// Where the entry that goes on at a_from ends: its "%%", the last two of a
// run of "%" (a value may end in "%"); npos when the entry is not ended.
size_t entryEnd(const std::string& a_text, size_t a_from)
{
    size_t end = a_text.find(kEntryEnd, a_from);
    if (end == std::string::npos)
        return end;
    // In "50%%%" the first "%%" is at 2, but a third "%" follows, so the end moves to 3 and the
    // value is "50%".
    while (end + kEntryEnd.size() < a_text.size() && a_text[end + kEntryEnd.size()] == '%')
        ++end;
    return end;
}

int leadingInt(const std::string& a_text)
{
    // Text without leading digits gives 0.
    return static_cast<int>(std::strtol(a_text.c_str(), nullptr, 10));
}

// The answer of the item that starts at a_start and names a LUN of a_colon - a_start characters.
PRDMAnswer answerAt(const std::string& a_reply, size_t a_colon)
{
    PRDMAnswer answer;
    const size_t comma = a_reply.find(',', a_colon);
    const size_t bar = a_reply.find('|', a_colon);
    // A bar behind the comma belongs to the next item. The answer then stays incomplete with code
    // 0, so complete must be checked before the code. "L1:0|disk1," gives code 0 and disk "disk1".
    if (comma == std::string::npos || bar == std::string::npos || bar > comma)
        return answer;
    answer.complete = true;
    answer.code = leadingInt(a_reply.substr(a_colon + 1, bar - a_colon - 1));
    answer.diskName = a_reply.substr(bar + 1, comma - bar - 1);
    return answer;
}

} // namespace

// Going entry by entry keeps a key inside another value from matching. In "a:1%%b:2%%" the key "b"
// is tried at 0 and then at 5, giving 7 and 8. The outputs are left alone when nothing is found.
bool prdmFindEntry(const std::string& a_text, const std::string& a_key, size_t& a_begin, size_t& a_end)
{
    if (a_key.empty())
        return false;
    for (size_t at = 0; at < a_text.size();) {
        if (a_text.compare(at, a_key.size(), a_key) == 0 && at + a_key.size() < a_text.size() &&
            a_text[at + a_key.size()] == ':') {
            a_begin = at + a_key.size() + 1;
            a_end = entryEnd(a_text, a_begin);
            if (a_end == std::string::npos)
                a_end = a_text.size();
            return true;
        }
        const size_t next = entryEnd(a_text, at);
        if (next == std::string::npos)
            return false;
        at = next + kEntryEnd.size();
    }
    return false;
}

bool prdmFindValue(const std::string& a_text, const std::string& a_key, std::string& a_value)
{
    size_t begin = 0, end = 0;
    if (!prdmFindEntry(a_text, a_key, begin, end))
        return false;
    a_value = a_text.substr(begin, end - begin);
    return true;
}

// The value is written without escaping, so it must not contain "%%". Setting "b" to "2" in "a:1"
// gives "a:1%%b:2%%".
void prdmSetValue(std::string& a_text, const std::string& a_key, const std::string& a_value)
{
    size_t begin = 0, end = 0;
    if (prdmFindEntry(a_text, a_key, begin, end))
        a_text.replace(begin, end - begin, a_value);
    else {
        // A last entry written without its "%%" would otherwise take the new key into its value.
        if (!a_text.empty() && a_text.compare(a_text.size() >= 2 ? a_text.size() - 2 : 0, 2, kEntryEnd) != 0)
            a_text += kEntryEnd;
        a_text += a_key + ":" + a_value + kEntryEnd;
    }
}

std::vector<std::string> prdmDelimitedItems(const std::string& a_text, const std::string& a_delimiter)
{
    std::vector<std::string> items;
    // An empty delimiter matches everywhere without advancing, so the loop below would not end.
    if (a_delimiter.empty())
        return items;
    size_t start = 0;
    for (size_t end; (end = a_text.find(a_delimiter, start)) != std::string::npos; start = end + a_delimiter.size())
        items.push_back(a_text.substr(start, end - start));
    return items;
}

std::vector<std::string> prdmBarItems(const std::string& a_text) { return prdmDelimitedItems(a_text, "|"); }

std::vector<std::string> prdmCommaItems(const std::string& a_text)
{
    std::vector<std::string> items;
    if (a_text.empty())
        return items;
    size_t start = 0;
    for (size_t end; (end = a_text.find(',', start)) != std::string::npos; start = end + 1)
        items.push_back(a_text.substr(start, end - start));
    // "a," therefore gives "a" and an empty item.
    items.push_back(a_text.substr(start));
    return items;
}

// The text a\|b|"c|d" gives the names a|b and c|d. A backslash at the very end is kept as a
// character, and an unclosed quote takes in the rest of the text.
std::vector<std::string> prdmProxyNames(const std::string& a_text)
{
    std::vector<std::string> names;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < a_text.size(); ++i) {
        const char c = a_text[i];
        if (c == '\\' && i + 1 < a_text.size()) {
            current += a_text[++i];
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '|' && !quoted) {
            if (!current.empty())
                names.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        names.push_back(current);
    return names;
}

bool prdmLunOfPath(const std::string& a_path, std::string& a_lun)
{
    static const std::string kLunKey = "lunuuid:";
    const size_t at = a_path.find(kLunKey);
    if (at == std::string::npos)
        return false;
    const size_t begin = at + kLunKey.size();
    const size_t end = a_path.find(',', begin);
    a_lun = a_path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    return true;
}

PRDMAnswers::PRDMAnswers(const std::string& a_reply) : m_reply(a_reply)
{
    for (size_t start = 0; start < m_reply.size();) {
        const size_t colon = m_reply.find(':', start);
        const size_t comma = m_reply.find(',', start);
        // The colon must come before the comma, or an item without one would borrow the next
        // item's. emplace keeps the first answer when a LUN appears twice.
        if (colon != std::string::npos && (comma == std::string::npos || colon < comma))
            m_byLun.emplace(m_reply.substr(start, colon - start), answerAt(m_reply, colon));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

// A late match is stored in the mutable map, so concurrent calls need a lock outside. Returned
// pointers stay valid for the object's life, because unordered_map does not move its elements. For
// the LUN "a:b" the constructor filed the item under "a", which is why the reply is searched
// again.
const PRDMAnswer* PRDMAnswers::find(const std::string& a_lun) const
{
    auto found = m_byLun.find(a_lun);
    if (found != m_byLun.end() || a_lun.find(':') == std::string::npos)
        return found != m_byLun.end() ? &found->second : nullptr;
    // A LUN that holds a ":" itself: the item that starts with it and its ":".
    const std::string key = a_lun + ":";
    for (size_t start = 0; start < m_reply.size();) {
        if (m_reply.compare(start, key.size(), key) == 0)
            return &m_byLun.emplace(a_lun, answerAt(m_reply, start + a_lun.size())).first->second;
        const size_t comma = m_reply.find(',', start);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return nullptr;
}

void prdmWipe(std::string& a_text)
{
    // Writes through a volatile pointer cannot be dropped as useless, as plain writes before clear
    // could be.
    volatile char* p = a_text.empty() ? nullptr : &a_text[0];
    for (size_t i = 0; i < a_text.size(); ++i)
        p[i] = 0;
    a_text.clear();
}
