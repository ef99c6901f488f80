#pragma once

// The machine shared by the seven record writers and readers: a record is a
// table of fields (tag, value kind, accessors); one writer and one reader
// walk any such table.

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "SMRecordText.h"

namespace kxrecords {

// A record's pieces are short: a tag, a number, a path. These copy and
// compare them a word at a time, the last word overlapping the one before,
// without a library call per piece; none depends on the order of the bytes
// in a word.
namespace shortbytes {

inline void copy(char* a_out, const char* a_in, size_t a_size)
{
    if (a_size >= 8) {
        for (size_t i = 0; i + 8 < a_size; i += 8)
            std::memcpy(a_out + i, a_in + i, 8);
        std::memcpy(a_out + a_size - 8, a_in + a_size - 8, 8);
    } else if (a_size >= 4) {
        std::memcpy(a_out, a_in, 4);
        std::memcpy(a_out + a_size - 4, a_in + a_size - 4, 4);
    } else {
        for (size_t i = 0; i < a_size; ++i)
            a_out[i] = a_in[i];
    }
}

inline uint64_t word(const char* a_in)
{
    uint64_t w;
    std::memcpy(&w, a_in, 8);
    return w;
}

inline uint32_t half(const char* a_in)
{
    uint32_t w;
    std::memcpy(&w, a_in, 4);
    return w;
}

inline bool same(const char* a_left, const char* a_right, size_t a_size)
{
    if (a_size < 4)
        return std::memcmp(a_left, a_right, a_size) == 0;
    if (a_size < 8)
        return half(a_left) == half(a_right) && half(a_left + a_size - 4) == half(a_right + a_size - 4);
    for (size_t i = 0; i + 8 < a_size; i += 8) {
        if (word(a_left + i) != word(a_right + i))
            return false;
    }
    return word(a_left + a_size - 8) == word(a_right + a_size - 8);
}

// Whether any byte of a_word is a_byte: a byte of x is zero exactly where
// a_word holds a_byte, and (x - 0x01..) & ~x & 0x80.. is not zero exactly
// when some byte of x is.
inline bool holds(uint64_t a_word, unsigned char a_byte)
{
    const uint64_t ones = 0x0101010101010101ULL;
    const uint64_t x = a_word ^ (ones * a_byte);
    return ((x - ones) & ~x & (ones << 7)) != 0;
}

inline bool holds(const char* a_begin, size_t a_size, unsigned char a_byte)
{
    if (a_size < 8) {
        for (size_t i = 0; i < a_size; ++i) {
            if (static_cast<unsigned char>(a_begin[i]) == a_byte)
                return true;
        }
        return false;
    }
    for (size_t i = 0; i + 8 < a_size; i += 8) {
        if (holds(word(a_begin + i), a_byte))
            return true;
    }
    return holds(word(a_begin + a_size - 8), a_byte);
}

}  // namespace shortbytes

enum class FieldKind : uint8_t { Int32, Int64, Enum, Bool, Text };

template <class R>
struct FieldDef {
    const char* name;   // also the tag: <name> ... </name>
    FieldKind kind;
    long (*getNumber)(const R&);
    void (*setNumber)(R&, long);
    std::string (*getText)(const R&);
    void (*setText)(R&, std::string&&);
    bool secret;        // masked in dumps
};

#define KX_NUMBER_FIELD_(R, F, KIND, GET, SETEXPR)                                    \
    {                                                                                 \
        #F, kxrecords::FieldKind::KIND, [](const R& r) -> long { return r.GET(); },   \
            [](R& r, long v) { SETEXPR; }, nullptr, nullptr, false                    \
    }
#define KX_INT_FIELD(R, F) KX_NUMBER_FIELD_(R, F, Int32, get##F, r.set##F(static_cast<int>(v)))
#define KX_LONG_FIELD(R, F) KX_NUMBER_FIELD_(R, F, Int64, get##F##Ex, r.set##F##Ex(v))
#define KX_ENUM_FIELD(R, F, E) KX_NUMBER_FIELD_(R, F, Enum, get##F, r.set##F(static_cast<E>(v)))
#define KX_BOOL_FIELD(R, F) KX_NUMBER_FIELD_(R, F, Bool, get##F, r.set##F(static_cast<int>(v)))
#define KX_TEXT_FIELD_(R, F, SECRET)                                                        \
    {                                                                                       \
        #F, kxrecords::FieldKind::Text, nullptr, nullptr,                                   \
            [](const R& r) -> std::string { return r.get##F(); },                           \
            [](R& r, std::string&& v) { r.set##F(std::move(v)); }, SECRET                   \
    }
#define KX_TEXT_FIELD(R, F) KX_TEXT_FIELD_(R, F, false)
#define KX_SECRET_FIELD(R, F) KX_TEXT_FIELD_(R, F, true)

// What one line holds of the tags a reader knows.
struct LineTags {
    int openField = -1;     // first field in table order whose opening tag occurs
    size_t openPos = 0;     // where that tag first occurs
    int closeField = -1;    // first field in table order whose closing tag occurs
    size_t closePos = 0;    // where that tag first occurs
    int nested = -1;        // first nested record, in the caller's order, whose opening tag occurs
    bool recordClose = false;
    bool watchedClose = false;  // the closing tag of the field scan() was asked to watch occurs
    // The first few closing tags met, each at its first occurrence, so the
    // reader finds any field's closing tag without searching the line again.
    static constexpr int kKeptCloses = 4;
    int closes = 0;  // how many were met; more than kKeptCloses: not all kept
    int closeIndex[kKeptCloses];
    size_t closeAt[kKeptCloses];

    // Where field a_field's closing tag first occurs in a_line, or npos.
    size_t closeOf(std::string_view a_line, const std::string& a_tag, int a_field) const;
};

// The tags of one record type, found in a line in one pass.
class TagTable {
public:
    TagTable(std::string_view a_record, const std::vector<std::string_view>& a_fields,
             const std::vector<std::string_view>& a_nested = {});
    // The look-up holds pointers into the tag strings, which a copy would not own.
    TagTable(const TagTable&) = delete;
    TagTable& operator=(const TagTable&) = delete;

    // a_next names the field whose opening tag is likely on the line (the
    // one after the last read): it is tried first, as is, after an opening
    // tag, that field's closing tag; the answer is the same without it.
    void scan(std::string_view a_line, LineTags& a_out, int a_watch = -1, int a_next = -1) const;

    // Whether a_line is as the writer writes field a_field: the line's
    // first "<" starts the field's opening tag, a value without "<"
    // follows, and its closing tag ends the line (both tags meaning that
    // field). Those two are then the line's only tags, and a_value is the
    // value.
    bool plainLine(std::string_view a_line, size_t a_field, std::string_view& a_value) const;
    // The same for the line that starts at a_begin, when it and its line
    // feed lie before a_end: where that line feed is; else null.
    const char* plainLineIn(const char* a_begin, const char* a_end, size_t a_field, std::string_view& a_value) const;

    // What a line of one tag alone after its indentation means to the
    // reader while no value is open, as scan() finds it: nothing (a list's
    // line), a nested record's opening line (a_nested says which) or the
    // record's closing line.
    enum class TagLine : uint8_t { Nothing, Nested, RecordClose };
    // When the line that starts at a_begin is such a line and it and its
    // line feed lie before a_end: where that line feed is; else null.
    const char* tagLineIn(const char* a_begin, const char* a_end, TagLine& a_kind, int& a_nested) const;

    // Whether a text value written for field a_field reads back as the same
    // value: no tag in it that the reader would act on first, nor its own
    // closing tag, nor, on a line of its own, a tag that would end it early.
    bool readsBack(size_t a_field, std::string_view a_value) const;

    const std::string& openTag(size_t a_field) const { return m_open[a_field]; }
    const std::string& closeTag(size_t a_field) const { return m_close[a_field]; }
    const std::string& recordOpen() const { return m_recordOpen; }
    const std::string& recordClose() const { return m_recordClose; }

private:
    enum class TagType : uint8_t { Open, Close, RecordClose, Nested };
    struct Entry {
        const std::string* tag = nullptr;  // empty slot when null
        TagType type = TagType::Open;
        int index = 0;
    };

    // An open-addressed table keyed by the tag's text: a tag is found with
    // one cheap hash of a few of its bytes and one comparison.
    static size_t hashOf(const char* a_tag, size_t a_size);
    void add(const std::string& a_tag, TagType a_type, int a_index);
    static void keepClose(LineTags& a_out, int a_index, size_t a_pos);
    // Where field a_field's line as plainLine() takes it would end, if the
    // line started at a_begin and ended there; else null.
    const char* plainEnd(const char* a_begin, const char* a_end, size_t a_field, std::string_view& a_value) const;
    const Entry* find(const char* a_tag, size_t a_size) const;
    // The entry of the tag at a_tag, trying the likely ones first.
    const Entry* identify(const char* a_tag, size_t a_size, int a_next, int a_open) const;

    std::vector<std::string> m_open;
    std::vector<std::string> m_close;
    std::vector<std::string> m_nested;
    std::string m_recordOpen;
    std::string m_recordClose;
    std::vector<Entry> m_slots;  // a power of two long, at most a quarter full
    // Each field's own entries, where its tag means that field (a tag met
    // twice keeps its first meaning); null elsewhere.
    std::vector<const Entry*> m_openEntry;
    std::vector<const Entry*> m_closeEntry;
    // Each field's two tags side by side, for plainLine(); null where a
    // tag does not mean that field.
    struct PlainTags {
        const char* open = nullptr;
        const char* close = nullptr;
        size_t openSize = 0;
        size_t closeSize = 0;
    };
    std::vector<PlainTags> m_plain;
};

// One record type's text form.
template <class R>
struct RecordText {
    const FieldDef<R>* fields;
    size_t count;
    TagTable tags;

    template <size_t N>
    RecordText(std::string_view a_record, const FieldDef<R> (&a_fields)[N],
               const std::vector<std::string_view>& a_nested = {})
        : fields(a_fields), count(N), tags(a_record, names(a_fields, N), a_nested)
    {
    }

private:
    static std::vector<std::string_view> names(const FieldDef<R>* a_fields, size_t a_count)
    {
        std::vector<std::string_view> out;
        for (size_t i = 0; i < a_count; ++i)
            out.push_back(a_fields[i].name);
        return out;
    }
};

// Decimal, whatever flags or locale the caller's stream carries.
void appendNumber(std::string& a_out, long a_value);
// As atoi/atoll read: leading white space, a sign, digits; the first other
// character ends the number; no digits give 0. Out of range saturates.
long parseNumber(std::string_view a_text, long a_min, long a_max);
inline long parseField(FieldKind a_kind, std::string_view a_text)
{
    // Most numbers of a record are one digit.
    if (a_text.size() == 1 && a_text[0] >= '0' && a_text[0] <= '9')
        return a_text[0] - '0';
    if (a_kind == FieldKind::Int64)
        return parseNumber(a_text, LONG_MIN, LONG_MAX);
    return parseNumber(a_text, INT_MIN, INT_MAX);
}

// The text of one write of a record (a job with all its elements is one
// write): gathered in large pieces and handed to the stream a piece at a
// time, flushed once at the end. The indentation starts as the thread's and
// is given back to it at the end, changed as the per-line writer changed it;
// a write left by an exception leaves the thread's indentation as it was.
class TextWriter {
public:
    explicit TextWriter(std::ostream& a_out);
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Whether a refused value ended the text.
    bool stopped() const { return m_stopped; }
    // One line at the current indentation: the parts and a line feed;
    // nothing once stopped.
    void line(std::string_view a_first, std::string_view a_second = {}, std::string_view a_third = {})
    {
        if (m_stopped)
            return;
        const size_t size = m_indent.size() + a_first.size() + a_second.size() + a_third.size() + 1;
        if (m_used + size > m_size)
            make(size);
        char* out = m_buffer.get() + m_used;
        out = put(out, m_indent);
        out = put(out, a_first);
        out = put(out, a_second);
        out = put(out, a_third);
        *out++ = '\n';
        m_used = static_cast<size_t>(out - m_buffer.get());
    }
    // The next line would hold a value that reads back as another: the
    // text ends before it and the stream fails, as on any other write that
    // cannot be done.
    void refuse();
    void indent() { m_indent += '\t'; }
    void outdent()
    {
        if (!m_indent.empty())
            m_indent.erase(0, 1);
    }
    std::ostream& finish();

private:
    static constexpr size_t kPiece = 16 * 1024;
    static char* put(char* a_out, std::string_view a_part)
    {
        shortbytes::copy(a_out, a_part.data(), a_part.size());
        return a_out + a_part.size();
    }
    // Hands the text to the stream and makes room for a_size more.
    void make(size_t a_size);
    void drain();

    std::ostream& m_out;
    std::string m_indent;
    // Grown without being cleared first: only the used part is ever read.
    std::unique_ptr<char[]> m_buffer;
    size_t m_size = 0;
    size_t m_used = 0;
    bool m_stopped = false;
};


template <class R>
void appendValue(std::string& a_line, const FieldDef<R>& a_field, const R& a_record)
{
    switch (a_field.kind) {
    case FieldKind::Text:
        a_line += a_field.getText(a_record);
        break;
    case FieldKind::Bool:
        a_line += a_field.getNumber(a_record) != 0 ? '1' : '0';
        break;
    default:
        appendNumber(a_line, a_field.getNumber(a_record));
    }
}

// A number field's value as written, in a_buffer.
template <class R>
std::string_view numberText(char (&a_buffer)[24], const FieldDef<R>& a_field, const R& a_record)
{
    const long value = a_field.getNumber(a_record);
    if (a_field.kind == FieldKind::Bool)
        return value != 0 ? "1" : "0";
    // Most numbers of a record are one digit.
    if (value >= 0 && value <= 9) {
        a_buffer[0] = static_cast<char>('0' + value);
        return std::string_view(a_buffer, 1);
    }
    return std::string_view(a_buffer, static_cast<size_t>(std::to_chars(a_buffer, a_buffer + 24, value).ptr - a_buffer));
}

// The common writer; a_lists(a_text) writes what comes between the opening
// line and the fields (the job's list blocks), at the deeper indentation.
template <class R, class Lists>
void appendRecord(TextWriter& a_text, const R& a_record, const RecordText<R>& a_form, Lists a_lists)
{
    const TagTable& tags = a_form.tags;
    a_text.line(tags.recordOpen());
    a_text.indent();
    a_lists(a_text);
    for (size_t i = 0; i < a_form.count && !a_text.stopped(); ++i) {
        const FieldDef<R>& field = a_form.fields[i];
        if (field.kind == FieldKind::Text) {
            const std::string value = field.getText(a_record);
            if (!tags.readsBack(i, value)) {
                a_text.refuse();
                break;
            }
            a_text.line(tags.openTag(i), value, tags.closeTag(i));
        } else {
            char buffer[24];
            a_text.line(tags.openTag(i), numberText(buffer, field, a_record), tags.closeTag(i));
        }
    }
    a_text.outdent();
    a_text.line(tags.recordClose());
}

template <class R>
void appendRecord(TextWriter& a_text, const R& a_record, const RecordText<R>& a_form)
{
    appendRecord(a_text, a_record, a_form, [](TextWriter&) {});
}

template <class R, class Lists>
std::ostream& writeRecord(std::ostream& a_out, const R& a_record, const RecordText<R>& a_form, Lists a_lists)
{
    TextWriter text(a_out);
    appendRecord(text, a_record, a_form, a_lists);
    return text.finish();
}

template <class R>
std::ostream& writeRecord(std::ostream& a_out, const R& a_record, const RecordText<R>& a_form)
{
    TextWriter text(a_out);
    appendRecord(text, a_record, a_form);
    return text.finish();
}

template <class R>
void setField(R& a_record, const FieldDef<R>& a_field, std::string&& a_value)
{
    if (a_field.kind == FieldKind::Text)
        a_field.setText(a_record, std::move(a_value));
    else
        a_field.setNumber(a_record, parseField(a_field.kind, a_value));
}

template <class R>
void setField(R& a_record, const FieldDef<R>& a_field, std::string_view a_value)
{
    if (a_field.kind == FieldKind::Text)
        a_field.setText(a_record, std::string(a_value));
    else
        a_field.setNumber(a_record, parseField(a_field.kind, a_value));
}

// The line buffer of one reader: one per nesting level on each thread, kept
// between records, so reading a job's elements one after another costs no
// allocation per element.
class LineBuffer {
public:
    LineBuffer();
    ~LineBuffer();
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    std::string& text() { return *m_text; }

private:
    std::string* m_text;
};

// The stream buffer's get area, reached through its protected members as
// a derived class may name them; this works on any stream buffer.
struct GetArea : std::streambuf {
    static const char* begin(std::streambuf& a_buf) { return (a_buf.*&GetArea::gptr)(); }
    static const char* end(std::streambuf& a_buf) { return (a_buf.*&GetArea::egptr)(); }
    static void skip(std::streambuf& a_buf, int a_count) { (a_buf.*&GetArea::gbump)(a_count); }
};

// The lines of a stream, each taken exactly as std::getline takes it. A
// line that lies wholly in the stream buffer's get area is handed out as a
// view into it, without a copy; it stays good until the stream is read
// again. Any other line (one that crosses the end of the buffer, the last
// one without a line feed, a stream that is not good, has a tied stream
// or no get area) is read by std::getline itself.
class LineSource {
public:
    LineSource(std::istream& a_in, std::string& a_spare) : m_in(a_in), m_spare(a_spare) {}

    bool next(std::string_view& a_line)
    {
        const char* begin;
        const char* end;
        if (inPlace(begin, end)) {
            const void* feed = begin < end ? std::memchr(begin, '\n', static_cast<size_t>(end - begin)) : nullptr;
            if (feed) {
                a_line = std::string_view(begin, static_cast<size_t>(static_cast<const char*>(feed) - begin));
                skip(a_line.size() + 1);
                return true;
            }
        }
        if (!std::getline(m_in, m_spare))
            return false;
        a_line = m_spare;
        return true;
    }

    // The unread text a next line may be taken from in place: false when
    // the line must come from std::getline. Its get area is [a_begin,
    // a_end), at most INT_MAX long.
    bool inPlace(const char*& a_begin, const char*& a_end)
    {
        // A good stream without a tied one: std::getline's sentry would do nothing.
        if (!m_in.good() || m_in.tie())
            return false;
        std::streambuf& buf = *m_in.rdbuf();
        a_begin = GetArea::begin(buf);
        a_end = GetArea::end(buf);
        if (a_end - a_begin > INT_MAX)
            a_end = a_begin + INT_MAX;
        return true;
    }
    // Takes a line of a_size bytes and its line feed from the text inPlace() gave.
    void skip(size_t a_size) { GetArea::skip(*m_in.rdbuf(), static_cast<int>(a_size)); }

private:
    std::istream& m_in;
    std::string& m_spare;
};

// The common reader. a_nested(index) reads one nested record on the same
// stream; it is asked only while no multi-line value is open.
template <class R, class Nested>
std::istream& readRecord(std::istream& a_in, R& a_record, const RecordText<R>& a_text, Nested a_nested)
{
    if (a_in.bad())
        return a_in;
    const TagTable& tags = a_text.tags;
    LineBuffer buffer;
    LineSource lines(a_in, buffer.text());
    std::string_view line;
    std::string gathered;
    bool open = false;
    LineTags found;
    int next = 0;
    for (;;) {
        std::string_view value;
        const char* begin;
        const char* end;
        if (!open && lines.inPlace(begin, end)) {
            // The lines the writer writes, taken without looking for their
            // end first: the next field's, a record's or a list's.
            if (const char* feed = tags.plainLineIn(begin, end, static_cast<size_t>(next), value)) {
                // Taken first, as std::getline takes a line before its value
                // is set; the text stays where it is until the next read.
                lines.skip(static_cast<size_t>(feed - begin) + 1);
                setField(a_record, a_text.fields[next], value);
                ++next;
                continue;
            }
            TagTable::TagLine kind;
            int nested;
            if (const char* feed = tags.tagLineIn(begin, end, kind, nested)) {
                lines.skip(static_cast<size_t>(feed - begin) + 1);
                if (kind == TagTable::TagLine::RecordClose)
                    break;
                if (kind == TagTable::TagLine::Nested)
                    a_nested(nested);
                continue;
            }
        }
        if (!lines.next(line))
            break;
        if (!open && tags.plainLine(line, static_cast<size_t>(next), value)) {
            setField(a_record, a_text.fields[next], value);
            ++next;
            continue;
        }
        tags.scan(line, found, -1, next);
        if (!open && found.nested >= 0) {
            a_nested(found.nested);
            continue;
        }
        if (open && found.closeField >= 0) {
            gathered.append(line.substr(0, found.closePos));
            setField(a_record, a_text.fields[found.closeField], std::move(gathered));
            gathered.clear();
            open = false;
            continue;
        }
        if (!open && found.openField >= 0) {
            const size_t field = static_cast<size_t>(found.openField);
            next = found.openField + 1;
            const size_t v = found.openPos + tags.openTag(field).size();
            const size_t c = found.closeOf(line, tags.closeTag(field), found.openField);
            if (c != std::string::npos) {
                const std::string_view rest = line.substr(v);
                setField(a_record, a_text.fields[field], c >= v ? rest.substr(0, c - v) : rest);
            } else {
                // A value that goes on over the next lines; it reads back
                // exactly as written, line feeds included.
                gathered.assign(line.substr(v));
                gathered += '\n';
                open = true;
            }
            continue;
        }
        if (found.recordClose)
            break;
        if (open) {
            gathered += line;
            gathered += '\n';
        }
    }
    if (open)
        a_in.clear(std::ios_base::badbit);
    return a_in;
}

template <class R>
std::istream& readRecord(std::istream& a_in, R& a_record, const RecordText<R>& a_text)
{
    return readRecord(a_in, a_record, a_text, [](int) {});
}

// Every field as "name=[value]" on a line of its own, secrets masked.
template <class R>
void dumpFields(std::string& a_out, const R& a_record, const RecordText<R>& a_text, const std::string& a_indent)
{
    a_out += a_indent;
    a_out += a_text.tags.recordOpen();
    a_out += '\n';
    for (size_t i = 0; i < a_text.count; ++i) {
        const FieldDef<R>& field = a_text.fields[i];
        a_out += a_indent;
        a_out += "  ";
        a_out += field.name;
        a_out += "=[";
        if (field.secret) {
            if (!field.getText(a_record).empty())
                a_out += "********";
        } else {
            appendValue(a_out, field, a_record);
        }
        a_out += "]\n";
    }
}

}  // namespace kxrecords
