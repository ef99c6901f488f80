#pragma once

// The machine shared by the seven record writers and readers: a record is a
// table of fields (tag, value kind, accessors); one writer and one reader
// walk any such table.

#include <cstdint>
#include <exception>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "SMRecordText.h"

namespace kxrecords {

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
    int nested = -1;        // first nested record, in the caller's order, whose opening tag occurs
    bool recordClose = false;
    bool watchedClose = false;  // the closing tag of the field scan() was asked to watch occurs
};

// The tags of one record type, found in a line in one pass.
class TagTable {
public:
    TagTable(std::string_view a_record, const std::vector<std::string_view>& a_fields,
             const std::vector<std::string_view>& a_nested = {});
    // The look-up holds views of the tag strings, which a copy would not own.
    TagTable(const TagTable&) = delete;
    TagTable& operator=(const TagTable&) = delete;

    void scan(std::string_view a_line, LineTags& a_out, int a_watch = -1) const;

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
        TagType type;
        int index;
    };

    std::vector<std::string> m_open;
    std::vector<std::string> m_close;
    std::vector<std::string> m_nested;
    std::string m_recordOpen;
    std::string m_recordClose;
    std::unordered_map<std::string_view, Entry> m_lookup;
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
long parseNumber(const std::string& a_text, long a_min, long a_max);
long parseField(FieldKind a_kind, const std::string& a_text);

// Writes one line: the text and a line feed (appended to a_line), then
// flushes, as std::endl does.
void putLine(std::ostream& a_out, std::string& a_line);

// Puts the indentation back if a writer is left by an exception.
class IdentGuard {
public:
    IdentGuard() : m_saved(_ident), m_exceptions(std::uncaught_exceptions()) {}
    ~IdentGuard()
    {
        if (std::uncaught_exceptions() > m_exceptions)
            _ident = m_saved;
    }
    IdentGuard(const IdentGuard&) = delete;
    IdentGuard& operator=(const IdentGuard&) = delete;

private:
    std::string m_saved;
    int m_exceptions;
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

// The common writer; a_lists writes what comes between the opening line and
// the fields (the job's list blocks), at the deeper indentation.
template <class R, class Lists>
std::ostream& writeRecord(std::ostream& a_out, R& a_record, const RecordText<R>& a_text, Lists a_lists)
{
    IdentGuard guard;
    std::string line;
    line.reserve(128);
    line.assign(_ident).append(a_text.tags.recordOpen());
    putLine(a_out, line);
    incIdent();
    a_lists();
    for (size_t i = 0; i < a_text.count; ++i) {
        line.assign(_ident).append(a_text.tags.openTag(i));
        const FieldDef<R>& field = a_text.fields[i];
        if (field.kind == FieldKind::Text) {
            // A value that would read back as another is not written: the
            // stream fails, as on any other write that cannot be done.
            const std::string value = field.getText(static_cast<const R&>(a_record));
            if (!a_text.tags.readsBack(i, value))
                a_out.setstate(std::ios_base::failbit);
            line.append(value);
        } else {
            appendValue(line, field, static_cast<const R&>(a_record));
        }
        line.append(a_text.tags.closeTag(i));
        putLine(a_out, line);
    }
    decIdent();
    line.assign(_ident).append(a_text.tags.recordClose());
    putLine(a_out, line);
    return a_out;
}

template <class R>
std::ostream& writeRecord(std::ostream& a_out, R& a_record, const RecordText<R>& a_text)
{
    return writeRecord(a_out, a_record, a_text, [] {});
}

template <class R>
void setField(R& a_record, const FieldDef<R>& a_field, std::string&& a_value)
{
    if (a_field.kind == FieldKind::Text)
        a_field.setText(a_record, std::move(a_value));
    else
        a_field.setNumber(a_record, parseField(a_field.kind, a_value));
}

// The common reader. a_nested(index) reads one nested record on the same
// stream; it is asked only while no multi-line value is open.
template <class R, class Nested>
std::istream& readRecord(std::istream& a_in, R& a_record, const RecordText<R>& a_text, Nested a_nested)
{
    if (a_in.bad())
        return a_in;
    const TagTable& tags = a_text.tags;
    std::string line;
    std::string gathered;
    bool open = false;
    LineTags found;
    while (std::getline(a_in, line)) {
        tags.scan(line, found);
        if (!open && found.nested >= 0) {
            a_nested(found.nested);
            continue;
        }
        if (open && found.closeField >= 0) {
            const size_t c = line.find(tags.closeTag(static_cast<size_t>(found.closeField)));
            gathered.append(line, 0, c);
            setField(a_record, a_text.fields[found.closeField], std::move(gathered));
            gathered.clear();
            open = false;
            continue;
        }
        if (!open && found.openField >= 0) {
            const size_t field = static_cast<size_t>(found.openField);
            const size_t v = found.openPos + tags.openTag(field).size();
            const size_t c = line.find(tags.closeTag(field));
            if (c != std::string::npos) {
                std::string value = c >= v ? line.substr(v, c - v) : line.substr(v);
                setField(a_record, a_text.fields[field], std::move(value));
            } else {
                // A value that goes on over the next lines; it reads back
                // exactly as written, line feeds included.
                gathered.assign(line, v, std::string::npos);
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
