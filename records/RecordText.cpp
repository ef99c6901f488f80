#include "RecordText.h"

#include <charconv>
#include <climits>
#include <cstring>

thread_local std::string _ident;

std::string getIdent() { return _ident; }

void incIdent() { _ident += '\t'; }

void decIdent()
{
    if (!_ident.empty())
        _ident.erase(0, 1);
}

namespace kxrecords {

TagTable::TagTable(std::string_view a_record, const std::vector<std::string_view>& a_fields,
                   const std::vector<std::string_view>& a_nested)
{
    m_recordOpen = "<" + std::string(a_record) + ">";
    m_recordClose = "</" + std::string(a_record) + ">";
    for (std::string_view field : a_fields) {
        m_open.push_back("<" + std::string(field) + ">");
        m_close.push_back("</" + std::string(field) + ">");
    }
    for (std::string_view nested : a_nested)
        m_nested.push_back("<" + std::string(nested) + ">");

    // The strings above no longer move, so views of them are stable keys.
    // A tag met twice keeps its first meaning.
    for (size_t i = 0; i < m_open.size(); ++i) {
        m_lookup.emplace(m_open[i], Entry{TagType::Open, static_cast<int>(i)});
        m_lookup.emplace(m_close[i], Entry{TagType::Close, static_cast<int>(i)});
    }
    for (size_t i = 0; i < m_nested.size(); ++i)
        m_lookup.emplace(m_nested[i], Entry{TagType::Nested, static_cast<int>(i)});
    m_lookup.emplace(m_recordClose, Entry{TagType::RecordClose, 0});
}

// Every tag is "<", a name without angle brackets, ">". So a tag occurs at
// position p exactly when the line has "<" at p and the next angle bracket
// after it is a ">" ending that tag: one pass over the line finds them all.
void TagTable::scan(std::string_view a_line, LineTags& a_out, int a_watch) const
{
    a_out = LineTags();
    const char* begin = a_line.data();
    const char* end = begin + a_line.size();
    const char* p = a_line.empty() ? nullptr : static_cast<const char*>(std::memchr(begin, '<', a_line.size()));
    while (p) {
        const char* q = p + 1;
        while (q < end && *q != '<' && *q != '>')
            ++q;
        if (q == end)
            break;
        if (*q == '>') {
            auto hit = m_lookup.find(std::string_view(p, static_cast<size_t>(q - p + 1)));
            if (hit != m_lookup.end()) {
                const int index = hit->second.index;
                switch (hit->second.type) {
                case TagType::Open:
                    if (a_out.openField < 0 || index < a_out.openField) {
                        a_out.openField = index;
                        a_out.openPos = static_cast<size_t>(p - begin);
                    }
                    break;
                case TagType::Close:
                    if (a_out.closeField < 0 || index < a_out.closeField)
                        a_out.closeField = index;
                    if (index == a_watch)
                        a_out.watchedClose = true;
                    break;
                case TagType::Nested:
                    if (a_out.nested < 0 || index < a_out.nested)
                        a_out.nested = index;
                    break;
                case TagType::RecordClose:
                    a_out.recordClose = true;
                    break;
                }
            }
            ++q;
        }
        p = static_cast<const char*>(std::memchr(q, '<', static_cast<size_t>(end - q)));
    }
}

// The value's lines stand in the written text as: opening tag + first line;
// interior lines alone; last line + closing tag (a one-line value has all
// three around it). The reader takes them back as written exactly when:
// - the first line holds no nested record's tag, no opening tag of an
//   earlier field, and not the field's own closing tag (which would cut it);
// - an interior line holds no closing tag of any field nor the record's;
// - the last line holds no closing tag of this or an earlier field.
// Tags cannot be made across the joins: every tag starts with "<" and ends
// with ">", and each written tag ends or starts there.
bool TagTable::readsBack(size_t a_field, std::string_view a_value) const
{
    if (a_value.find('<') == std::string_view::npos)
        return true;
    const int field = static_cast<int>(a_field);
    LineTags found;
    size_t start = 0;
    for (bool first = true;; first = false) {
        const size_t end = a_value.find('\n', start);
        const bool last = end == std::string_view::npos;
        scan(a_value.substr(start, last ? std::string_view::npos : end - start), found, field);
        if (found.watchedClose)
            return false;
        if (first && (found.nested >= 0 || (found.openField >= 0 && found.openField < field)))
            return false;
        if (!first && !last && (found.closeField >= 0 || found.recordClose))
            return false;
        if (!first && last && found.closeField >= 0 && found.closeField < field)
            return false;
        if (last)
            return true;
        start = end + 1;
    }
}

void appendNumber(std::string& a_out, long a_value)
{
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), a_value);
    a_out.append(buffer, result.ptr);
}

long parseNumber(const std::string& a_text, long a_min, long a_max)
{
    const char* p = a_text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Gather as a negative number, whose range is the larger one.
    long value = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        if (value < (LONG_MIN + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow)
        return negative ? a_min : a_max;
    if (!negative)
        return value < -a_max ? a_max : -value;
    return value < a_min ? a_min : value;
}

long parseField(FieldKind a_kind, const std::string& a_text)
{
    if (a_kind == FieldKind::Int64)
        return parseNumber(a_text, LONG_MIN, LONG_MAX);
    return parseNumber(a_text, INT_MIN, INT_MAX);
}

void putLine(std::ostream& a_out, std::string& a_line)
{
    a_line += '\n';
    a_out.write(a_line.data(), static_cast<std::streamsize>(a_line.size()));
    a_out.flush();
}

}  // namespace kxrecords
