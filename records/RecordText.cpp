#include "RecordText.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <deque>

thread_local std::string _ident;

std::string getIdent() { return _ident; }

void incIdent() { _ident += '\t'; }

void decIdent()
{
    if (!_ident.empty())
        _ident.erase(0, 1);
}

namespace kxrecords {

namespace {

// The first "<" in [a_begin, a_end), or null; a long text is left to memchr.
const char* findOpen(const char* a_begin, const char* a_end)
{
    const char* near = a_end - a_begin > 32 ? a_begin + 32 : a_end;
    for (const char* p = a_begin; p < near; ++p)
        if (*p == '<')
            return p;
    return near < a_end ? static_cast<const char*>(std::memchr(near, '<', static_cast<size_t>(a_end - near)))
                        : nullptr;
}

// A deque: the buffers of the outer readers stay where they are as it grows.
thread_local std::deque<std::string> t_lines;
thread_local size_t t_lineDepth = 0;
// A buffer grown past this by one long line is let go.
constexpr size_t kKeptLine = 64 * 1024;

} // namespace

LineBuffer::LineBuffer()
{
    if (t_lines.size() <= t_lineDepth)
        t_lines.emplace_back();
    m_text = &t_lines[t_lineDepth++];
}

LineBuffer::~LineBuffer()
{
    --t_lineDepth;
    if (m_text->capacity() > kKeptLine)
        std::string().swap(*m_text);
}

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

    size_t slots = 16;
    while (slots < 4 * (2 * m_open.size() + m_nested.size() + 1))
        slots *= 2;
    m_slots.resize(slots);
    // The strings above no longer move, so pointers to them stay good.
    // A tag met twice keeps its first meaning.
    for (size_t i = 0; i < m_open.size(); ++i) {
        add(m_open[i], TagType::Open, static_cast<int>(i));
        add(m_close[i], TagType::Close, static_cast<int>(i));
    }
    for (size_t i = 0; i < m_nested.size(); ++i)
        add(m_nested[i], TagType::Nested, static_cast<int>(i));
    add(m_recordClose, TagType::RecordClose, 0);
    for (size_t i = 0; i < m_open.size(); ++i) {
        const Entry* open = find(m_open[i].data(), m_open[i].size());
        const Entry* close = find(m_close[i].data(), m_close[i].size());
        const int index = static_cast<int>(i);
        m_openEntry.push_back(open->type == TagType::Open && open->index == index ? open : nullptr);
        m_closeEntry.push_back(close->type == TagType::Close && close->index == index ? close : nullptr);
        PlainTags plain;
        if (m_openEntry.back() && m_closeEntry.back())
            plain = PlainTags{m_open[i].data(), m_close[i].data(), m_open[i].size(), m_close[i].size()};
        m_plain.push_back(plain);
    }
}

// A tag is at least "<>": its length and three of its bytes tell the tags
// of one record apart well enough.
size_t TagTable::hashOf(const char* a_tag, size_t a_size)
{
    uint64_t h = a_size;
    h = h * 257 + static_cast<unsigned char>(a_tag[1]);
    h = h * 257 + static_cast<unsigned char>(a_tag[a_size / 2]);
    h = h * 257 + static_cast<unsigned char>(a_tag[a_size - 2]);
    return static_cast<size_t>((h * 0x9E3779B97F4A7C15ULL) >> 32);
}

void TagTable::add(const std::string& a_tag, TagType a_type, int a_index)
{
    if (find(a_tag.data(), a_tag.size()))
        return;
    const size_t mask = m_slots.size() - 1;
    size_t slot = hashOf(a_tag.data(), a_tag.size()) & mask;
    while (m_slots[slot].tag)
        slot = (slot + 1) & mask;
    m_slots[slot] = Entry{&a_tag, a_type, a_index};
}

const TagTable::Entry* TagTable::find(const char* a_tag, size_t a_size) const
{
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = hashOf(a_tag, a_size) & mask;; slot = (slot + 1) & mask) {
        const Entry& entry = m_slots[slot];
        if (!entry.tag)
            return nullptr;
        if (entry.tag->size() == a_size && std::memcmp(entry.tag->data(), a_tag, a_size) == 0)
            return &entry;
    }
}

const TagTable::Entry* TagTable::identify(const char* a_tag, size_t a_size, int a_next, int a_open) const
{
    auto is = [&](const std::vector<const Entry*>& a_entries, int a_index) -> const Entry* {
        if (a_index < 0 || static_cast<size_t>(a_index) >= a_entries.size())
            return nullptr;
        const Entry* entry = a_entries[static_cast<size_t>(a_index)];
        return entry && entry->tag->size() == a_size && std::memcmp(entry->tag->data(), a_tag, a_size) == 0
                   ? entry
                   : nullptr;
    };
    if (const Entry* entry = is(a_tag[1] == '/' ? m_closeEntry : m_openEntry, a_tag[1] == '/' ? a_open : a_next))
        return entry;
    return find(a_tag, a_size);
}

// The indentation runs to the line's first "<"; a line feed met first ends
// the line, and no tag of the line starts after it.
const char* TagTable::plainEnd(const char* a_begin, const char* a_end, size_t a_field, std::string_view& a_value) const
{
    if (a_field >= m_plain.size() || !m_plain[a_field].open)
        return nullptr;
    const PlainTags& tags = m_plain[a_field];
    const char* open = a_begin;
    while (open < a_end && *open != '<' && *open != '\n')
        ++open;
    if (static_cast<size_t>(a_end - open) < tags.openSize || !shortbytes::same(open, tags.open, tags.openSize))
        return nullptr;
    const char* value = open + tags.openSize;
    const char* close = value;
    while (close < a_end && *close != '<' && *close != '\n')
        ++close;
    if (static_cast<size_t>(a_end - close) < tags.closeSize || !shortbytes::same(close, tags.close, tags.closeSize))
        return nullptr;
    a_value = std::string_view(value, static_cast<size_t>(close - value));
    return close + tags.closeSize;
}

bool TagTable::plainLine(std::string_view a_line, size_t a_field, std::string_view& a_value) const
{
    const char* end = a_line.data() + a_line.size();
    return plainEnd(a_line.data(), end, a_field, a_value) == end;
}

const char* TagTable::plainLineIn(const char* a_begin, const char* a_end, size_t a_field,
                                  std::string_view& a_value) const
{
    const char* end = plainEnd(a_begin, a_end, a_field, a_value);
    return end && end < a_end && *end == '\n' ? end : nullptr;
}

const char* TagTable::tagLineIn(const char* a_begin, const char* a_end, TagLine& a_kind, int& a_nested) const
{
    const char* open = a_begin;
    while (open < a_end && *open != '<' && *open != '\n')
        ++open;
    if (open == a_end || *open != '<')
        return nullptr;
    const char* close = open + 1;
    while (close < a_end && *close != '<' && *close != '>' && *close != '\n')
        ++close;
    if (a_end - close < 2 || *close != '>' || close[1] != '\n')
        return nullptr;
    const Entry* entry = find(open, static_cast<size_t>(close - open + 1));
    if (!entry) {
        a_kind = TagLine::Nothing;
    } else if (entry->type == TagType::Nested) {
        a_kind = TagLine::Nested;
        a_nested = entry->index;
    } else if (entry->type == TagType::RecordClose) {
        a_kind = TagLine::RecordClose;
    } else {
        return nullptr;
    }
    return close + 1;
}

size_t LineTags::closeOf(std::string_view a_line, const std::string& a_tag, int a_field) const
{
    const int kept = closes < kKeptCloses ? closes : kKeptCloses;
    for (int i = 0; i < kept; ++i) {
        if (closeIndex[i] == a_field)
            return closeAt[i];
    }
    return closes > kKeptCloses ? a_line.find(a_tag) : std::string_view::npos;
}

// Every tag is "<", a name without angle brackets, ">". So a tag occurs at
// position p exactly when the line has "<" at p and the next angle bracket
// after it is a ">" ending that tag: one pass over the line finds them all.
void TagTable::scan(std::string_view a_line, LineTags& a_out, int a_watch, int a_next) const
{
    a_out.openField = -1;
    a_out.openPos = 0;
    a_out.closeField = -1;
    a_out.closePos = 0;
    a_out.nested = -1;
    a_out.recordClose = false;
    a_out.watchedClose = false;
    a_out.closes = 0;
    const char* begin = a_line.data();
    const char* end = begin + a_line.size();
    const char* p = findOpen(begin, end);
    while (p) {
        const char* q = p + 1;
        while (q < end && *q != '<' && *q != '>')
            ++q;
        if (q == end)
            break;
        if (*q == '>') {
            const Entry* hit = identify(p, static_cast<size_t>(q - p + 1), a_next, a_out.openField);
            if (hit) {
                const int index = hit->index;
                const size_t pos = static_cast<size_t>(p - begin);
                switch (hit->type) {
                case TagType::Open:
                    if (a_out.openField < 0 || index < a_out.openField) {
                        a_out.openField = index;
                        a_out.openPos = pos;
                    }
                    break;
                case TagType::Close:
                    if (a_out.closeField < 0 || index < a_out.closeField) {
                        a_out.closeField = index;
                        a_out.closePos = pos;
                    }
                    if (index == a_watch)
                        a_out.watchedClose = true;
                    keepClose(a_out, index, pos);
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

void TagTable::keepClose(LineTags& a_out, int a_index, size_t a_pos)
{
    const int kept = a_out.closes < LineTags::kKeptCloses ? a_out.closes : LineTags::kKeptCloses;
    for (int i = 0; i < kept; ++i) {
        if (a_out.closeIndex[i] == a_index)
            return;
    }
    if (a_out.closes < LineTags::kKeptCloses) {
        a_out.closeIndex[a_out.closes] = a_index;
        a_out.closeAt[a_out.closes] = a_pos;
    }
    if (a_out.closes <= LineTags::kKeptCloses)
        ++a_out.closes;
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
    if (!shortbytes::holds(a_value.data(), a_value.size(), '<'))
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

long parseNumber(std::string_view a_text, long a_min, long a_max)
{
    const char* p = a_text.data();
    const char* end = p + a_text.size();
    // As the writer writes a number that is not negative: digits alone, too
    // few to overflow.
    if (a_text.size() - 1 < 18) {
        unsigned long value = 0;
        const char* q = p;
        for (; q < end && static_cast<unsigned>(*q - '0') <= 9; ++q)
            value = value * 10 + static_cast<unsigned>(*q - '0');
        if (q == end)
            return value > static_cast<unsigned long>(a_max) ? a_max : static_cast<long>(value);
    }
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // Gather as a negative number, whose range is the larger one.
    long value = 0;
    bool overflow = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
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

TextWriter::TextWriter(std::ostream& a_out)
    : m_out(a_out), m_indent(_ident), m_buffer(new char[kPiece]), m_size(kPiece)
{
}

void TextWriter::drain()
{
    if (m_used)
        m_out.write(m_buffer.get(), static_cast<std::streamsize>(m_used));
    m_used = 0;
}

void TextWriter::make(size_t a_size)
{
    // The text goes to the stream a full buffer at a time; the buffer grows
    // only for a line longer than itself.
    drain();
    if (a_size <= m_size)
        return;
    size_t size = m_size;
    while (size < a_size)
        size *= 2;
    m_buffer.reset(new char[size]);
    m_size = size;
}

void TextWriter::refuse()
{
    drain();
    m_stopped = true;
    m_out.setstate(std::ios_base::failbit);
}

std::ostream& TextWriter::finish()
{
    drain();
    m_out.flush();
    if (_ident != m_indent)
        _ident = m_indent;
    return m_out;
}

}  // namespace kxrecords
