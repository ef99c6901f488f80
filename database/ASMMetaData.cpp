#include "ASMMetaData.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <vector>
#include <istream>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>

#include "database/KXSOASMRecords.h"
#include "records/RecordText.h"

using kxrecords::LineTags;

namespace {

// The tags of the three readers, in each reader's order.
enum LayoutTag { kElement, kOsLvmMetaDataElement, kOsLvmSnapElement, kOsLvmVolSnapMapElement };
enum ElementTag {
    kOrigVolumeId, kOsLvmVolumeId, kVolInfo, kDiskGroupName, kDiskName, kDevicePath,
    kMetaDataId, kSnapId, kVolSnapMapId
};
enum TextTag { kTextId, kText };

// The tags of one layout reader, found in a line in one pass. The readers
// know a handful of names each, so a name is matched by length and bytes.
class ReaderTags {
public:
    ReaderTags(std::initializer_list<const char*> a_names)
    {
        for (const char* name : a_names) {
            m_names.emplace_back(name);
            m_open.push_back("<" + m_names.back() + ">");
            m_close.push_back("</" + m_names.back() + ">");
        }
    }

    // First tag in the reader's order whose opening tag occurs, and where;
    // first tag whose closing tag occurs.
    void scan(std::string_view a_line, LineTags& a_out) const
    {
        a_out = LineTags();
        const char* begin = a_line.data();
        const char* end = begin + a_line.size();
        const char* p = static_cast<const char*>(std::memchr(begin, '<', a_line.size()));
        while (p) {
            // A tag is "<", a name without angle brackets, ">"; names are short.
            const char* gt = p + 1;
            while (gt < end && *gt != '>' && *gt != '<')
                ++gt;
            if (gt == end)
                break;
            if (*gt == '<') {
                p = gt;
                continue;
            }
            const size_t at = static_cast<size_t>(p - begin);
            const bool closing = gt > p + 1 && p[1] == '/';
            const size_t nameAt = at + (closing ? 2 : 1);
            const int index = find(a_line.substr(nameAt, static_cast<size_t>(gt - begin) - nameAt));
            if (index >= 0 && closing && (a_out.closeField < 0 || index < a_out.closeField))
                a_out.closeField = index;
            if (index >= 0 && !closing && (a_out.openField < 0 || index < a_out.openField)) {
                a_out.openField = index;
                a_out.openPos = at;
            }
            p = static_cast<const char*>(std::memchr(gt + 1, '<', static_cast<size_t>(end - gt - 1)));
        }
    }

    const std::string& openTag(size_t a_tag) const { return m_open[a_tag]; }
    const std::string& closeTag(size_t a_tag) const { return m_close[a_tag]; }

private:
    int find(std::string_view a_name) const
    {
        for (size_t i = 0; i < m_names.size(); ++i)
            if (m_names[i].size() == a_name.size() && std::memcmp(m_names[i].data(), a_name.data(), a_name.size()) == 0)
                return static_cast<int>(i);
        return -1;
    }

    std::vector<std::string> m_names;
    std::vector<std::string> m_open;
    std::vector<std::string> m_close;
};

const ReaderTags& layoutTags()
{
    static const ReaderTags tags{"ASMMetaDataElement", "OsLvmMetaDataElement", "OsLvmSnapElement",
                                 "OsLvmVolSnapMapElement"};
    return tags;
}

const ReaderTags& elementTags()
{
    static const ReaderTags tags{"ASMOrigVolumeId", "AsmOsLvmVolumeId", "AsmOsLvmVolInfo",  "AsmDiskGroupName",
                                 "AsmDiskName",     "AsmDevicePath",    "OsLvmMetaDataId", "OsLvmSnapId",
                                 "osLVMVolSnapMapId"};
    return tags;
}

const ReaderTags& textTags()
{
    static const ReaderTags tags{"OsLvmMetaDataId", "OsLvmMetaData"};
    return tags;
}

// Every tag any of the three readers acts on, opening or closing.
bool holdsReaderTag(std::string_view a_value)
{
    if (a_value.find('<') == std::string_view::npos)
        return false;
    LineTags found;
    for (const ReaderTags* tags : {&layoutTags(), &elementTags(), &textTags()}) {
        tags->scan(a_value, found);
        if (found.openField >= 0 || found.closeField >= 0)
            return true;
    }
    return false;
}

// One write of layout text: sound turns false for a value that would not
// read back; with spans on, the spans of the values that convertMetaData must
// leave whole are noted too.
struct LayoutText {
    explicit LayoutText(bool a_spans) : spans(a_spans) {}

    // Appends a value; a_whole: a value of the snapshot, map or volume
    // records or a name, not a metadata item's text.
    void value(std::string_view a_value, bool a_whole)
    {
        if (holdsReaderTag(a_value))
            sound = false;
        if (spans && a_whole)
            whole.emplace_back(text.size(), text.size() + a_value.size());
        text.append(a_value.data(), a_value.size());
    }

    std::string text;
    bool sound = true;
    bool spans;
    std::vector<std::pair<size_t, size_t>> whole;  // [begin, end) in text, in order
};

// Appends "<name>value</name>\n".
void appendText(LayoutText& a_out, const char* a_name, const std::string& a_value)
{
    a_out.text.append("<").append(a_name).append(">");
    a_out.value(a_value, true);
    a_out.text.append("</").append(a_name).append(">\n");
}

void appendNumber(std::string& a_out, const char* a_name, int a_value)
{
    a_out.append("<").append(a_name).append(">");
    kxrecords::appendNumber(a_out, a_value);
    a_out.append("</").append(a_name).append(">\n");
}

void appendIds(std::string& a_out, const char* a_list, const char* a_name, const std::list<int>& a_ids)
{
    a_out.append("<").append(a_list).append(">\n");
    for (int id : a_ids)
        appendNumber(a_out, a_name, id);
    a_out.append("</").append(a_list).append(">\n");
}

void appendElement(LayoutText& a_out, const ASMMetaDataElement& a_element)
{
    std::string& text = a_out.text;
    text.append("<ASMMetaDataElement>\n");
    appendNumber(text, "ASMOrigVolumeId", a_element.ASMOrigVolumeId);
    appendNumber(text, "AsmOsLvmVolumeId", a_element.AsmOsLvmVolumeId);
    std::ostringstream volume;
    volume << const_cast<SMVolumeInfo&>(a_element.AsmOsLvmVolInfo);
    if (!volume)
        a_out.sound = false;
    text.append("<AsmOsLvmVolInfo>");
    a_out.value(volume.str(), true);
    text.append("</AsmOsLvmVolInfo>\n");
    appendText(a_out, "AsmDiskGroupName", a_element.AsmDiskGroupName);
    appendText(a_out, "AsmDiskName", a_element.AsmDiskName);
    appendText(a_out, "AsmDevicePath", a_element.AsmDevicePath);
    appendIds(text, "OsLvmMetaDataIdList", "OsLvmMetaDataId", a_element.OsLvmMetaDataIdList);
    appendIds(text, "OsLvmSnapIdList", "OsLvmSnapId", a_element.OsLvmSnapIdList);
    appendIds(text, "OsLvmVolSnapMapIdList", "osLVMVolSnapMapId", a_element.OsLvmVolSnapMapIdList);
    text.append("</ASMMetaDataElement>\n");
}

void appendTextElement(LayoutText& a_out, const OsLvmMetaDataElement& a_element, bool a_whole)
{
    appendNumber(a_out.text, "OsLvmMetaDataId", a_element.OsLvmMetaDataId);
    a_out.text.append("<OsLvmMetaData>");
    a_out.value(a_element.OsLvmMetaData, a_whole);
    a_out.text.append("</OsLvmMetaData>\n");
}

void appendTextList(LayoutText& a_out, const char* a_list, const char* a_wrapper,
                    const std::list<OsLvmMetaDataElement>& a_elements, bool a_whole)
{
    a_out.text.append("<").append(a_list).append(">\n");
    for (const OsLvmMetaDataElement& element : a_elements) {
        a_out.text.append("<").append(a_wrapper).append(">\n");
        appendTextElement(a_out, element, a_whole);
        a_out.text.append("</").append(a_wrapper).append(">\n");
    }
    a_out.text.append("</").append(a_list).append(">\n");
}

// A metadata item's text may hold tags of its own (the LVM and partition
// forms): its readers do not mind the line breaks convertMetaData adds.
void appendLayout(LayoutText& a_out, const ASMMetaData& a_layout)
{
    a_out.text.append("<ASMMetaDataElementList>\n");
    for (const ASMMetaDataElement& element : a_layout.ASMMetaDataElementList)
        appendElement(a_out, element);
    a_out.text.append("</ASMMetaDataElementList>\n");
    appendTextList(a_out, "OsLvmMetaDataElementList", "OsLvmMetaDataElement", a_layout.OsLvmMetaDataElementList,
                   false);
    appendTextList(a_out, "OsLvmSnapElementList", "OsLvmSnapElement", a_layout.OsLvmSnapElementList, true);
    appendTextList(a_out, "OsLvmVolSnapMapElementList", "OsLvmVolSnapMapElement",
                   a_layout.OsLvmVolSnapMapElementList, true);
}

// Where convertMetaData puts a line break: a_at(position) for each, in
// order, the break going in before a_text[position]; a_at returns false to
// stop.
template <class At>
void forEachLineBreak(std::string_view a_text, At a_at)
{
    size_t pos = 0;
    for (;;) {
        const size_t open = a_text.find('<', pos);
        if (open == std::string_view::npos)
            return;
        const size_t close = a_text.find('>', open + 1);
        if (close == std::string_view::npos)
            return;
        const bool closing = a_text[open + 1] == '/';
        const bool selfClosing = a_text[close - 1] == '/';
        if ((closing || selfClosing) && (close + 1 == a_text.size() || a_text[close + 1] != '\n') &&
            !a_at(close + 1))
            return;
        pos = close + 1;
    }
}

// All bytes are written, also when a value will not read back; the fail
// state then tells the caller.
std::ostream& put(std::ostream& a_out, const std::string& a_text, bool a_sound)
{
    a_out.write(a_text.data(), static_cast<std::streamsize>(a_text.size()));
    if (!a_sound)
        a_out.setstate(std::ios_base::failbit);
    return a_out;
}

int toInt(std::string_view a_text)
{
    return static_cast<int>(kxrecords::parseNumber(std::string(a_text), INT_MIN, INT_MAX));
}

// Lines of a text in memory, split as getline splits them; a value that
// spans lines is the view of the text it covers, line breaks included.
class TextLines {
public:
    explicit TextLines(std::string_view a_text) : m_text(a_text) {}
    bool next(std::string_view& a_line)
    {
        if (m_pos >= m_text.size())
            return false;
        const size_t end = m_text.find('\n', m_pos);
        const size_t stop = end == std::string_view::npos ? m_text.size() : end;
        a_line = m_text.substr(m_pos, stop - m_pos);
        m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
        return true;
    }
    void open(std::string_view a_rest) { m_start = static_cast<size_t>(a_rest.data() - m_text.data()); }
    void add(std::string_view) {}
    std::string_view close(std::string_view a_last)
    {
        const size_t stop = static_cast<size_t>(a_last.data() - m_text.data()) + a_last.size();
        return m_text.substr(m_start, stop - m_start);
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_start = 0;
};

// The line machine the three readers share: a_act(tag, value) for every
// value of a tag of a_tags, in the order the values end. False when a value
// was still open at the end (it is dropped).
template <class Lines, class Action>
bool readLines(Lines& a_lines, const ReaderTags& a_tags, Action a_act)
{
    std::string_view line;
    bool open = false;
    LineTags found;
    while (a_lines.next(line)) {
        // Inside a value only a closing tag matters; outside, any tag.
        if (line.find(open ? "</" : "<") == std::string_view::npos) {
            if (open)
                a_lines.add(line);
            continue;
        }
        a_tags.scan(line, found);
        if (!open && found.openField >= 0) {
            const size_t tag = static_cast<size_t>(found.openField);
            const size_t v = found.openPos + a_tags.openTag(tag).size();
            const size_t c = line.find(a_tags.closeTag(tag));
            if (c != std::string_view::npos) {
                a_act(found.openField, c >= v ? line.substr(v, c - v) : line.substr(v));
            } else {
                a_lines.open(line.substr(v));
                open = true;
            }
        } else if (open && found.closeField >= 0) {
            const size_t c = line.find(a_tags.closeTag(static_cast<size_t>(found.closeField)));
            open = false;
            a_act(found.closeField, a_lines.close(line.substr(0, c)));
        } else if (open) {
            a_lines.add(line);
        }
    }
    return !open;
}

template <class Lines>
bool readRecord(Lines& a_lines, OsLvmMetaDataElement& a_element)
{
    return readLines(a_lines, textTags(), [&a_element](int a_tag, std::string_view a_value) {
        if (a_tag == kTextId)
            a_element.OsLvmMetaDataId = toInt(a_value);
        else
            a_element.OsLvmMetaData.assign(a_value.data(), a_value.size());
    });
}

template <class Lines>
bool readRecord(Lines& a_lines, ASMMetaDataElement& a_element)
{
    return readLines(a_lines, elementTags(), [&a_element](int a_tag, std::string_view a_value) {
        switch (a_tag) {
        case kOrigVolumeId:
            a_element.ASMOrigVolumeId = toInt(a_value);
            break;
        case kOsLvmVolumeId:
            a_element.AsmOsLvmVolumeId = toInt(a_value);
            break;
        case kVolInfo: {
            std::istringstream in{std::string(a_value)};
            in >> a_element.AsmOsLvmVolInfo;
            break;
        }
        case kDiskGroupName:
            a_element.AsmDiskGroupName.assign(a_value.data(), a_value.size());
            break;
        case kDiskName:
            a_element.AsmDiskName.assign(a_value.data(), a_value.size());
            break;
        case kDevicePath:
            a_element.AsmDevicePath.assign(a_value.data(), a_value.size());
            break;
        case kMetaDataId:
            a_element.OsLvmMetaDataIdList.push_back(toInt(a_value));
            break;
        case kSnapId:
            a_element.OsLvmSnapIdList.push_back(toInt(a_value));
            break;
        case kVolSnapMapId:
            a_element.OsLvmVolSnapMapIdList.push_back(toInt(a_value));
            break;
        }
    });
}

template <class Lines>
bool readRecord(Lines& a_lines, ASMMetaData& a_layout);

// An element of a layout, read from the text its wrapper held; a nested
// reader's state is not passed on.
template <class Record>
Record readNested(std::string_view a_text)
{
    Record record;
    TextLines lines(a_text);
    readRecord(lines, record);
    return record;
}

template <class Lines>
bool readRecord(Lines& a_lines, ASMMetaData& a_layout)
{
    return readLines(a_lines, layoutTags(), [&a_layout](int a_tag, std::string_view a_value) {
        switch (a_tag) {
        case kElement:
            a_layout.ASMMetaDataElementList.push_back(readNested<ASMMetaDataElement>(a_value));
            break;
        case kOsLvmMetaDataElement:
            a_layout.OsLvmMetaDataElementList.push_back(readNested<OsLvmMetaDataElement>(a_value));
            break;
        case kOsLvmSnapElement:
            a_layout.OsLvmSnapElementList.push_back(readNested<OsLvmMetaDataElement>(a_value));
            break;
        case kOsLvmVolSnapMapElement:
            a_layout.OsLvmVolSnapMapElementList.push_back(readNested<OsLvmMetaDataElement>(a_value));
            break;
        }
    });
}

// Each reader reads to the end of its input: the whole input is taken at
// once and read in place, and the stream is left as a line read at its end
// leaves it. A value still open at the end leaves it bad (and only bad).
template <class Record>
std::istream& readStream(std::istream& a_in, Record& a_record)
{
    if (a_in.bad())
        return a_in;
    std::string text;
    char chunk[65536];
    while (a_in.read(chunk, sizeof(chunk)) || a_in.gcount() > 0)
        text.append(chunk, static_cast<size_t>(a_in.gcount()));
    if (!a_in.bad())
        a_in.setstate(std::ios_base::eofbit | std::ios_base::failbit);
    TextLines lines(text);
    if (!readRecord(lines, a_record))
        a_in.clear(std::ios_base::badbit);
    return a_in;
}

} // namespace

std::ostream& operator<<(std::ostream& a_out, const ASMMetaData& a_layout)
{
    LayoutText text(false);
    appendLayout(text, a_layout);
    return put(a_out, text.text, text.sound);
}

std::ostream& operator<<(std::ostream& a_out, const ASMMetaDataElement& a_element)
{
    LayoutText text(false);
    appendElement(text, a_element);
    return put(a_out, text.text, text.sound);
}

std::ostream& operator<<(std::ostream& a_out, const OsLvmMetaDataElement& a_element)
{
    LayoutText text(false);
    appendTextElement(text, a_element, false);
    return put(a_out, text.text, text.sound);
}

std::istream& operator>>(std::istream& a_in, ASMMetaData& a_layout) { return readStream(a_in, a_layout); }

std::istream& operator>>(std::istream& a_in, ASMMetaDataElement& a_element) { return readStream(a_in, a_element); }

std::istream& operator>>(std::istream& a_in, OsLvmMetaDataElement& a_element) { return readStream(a_in, a_element); }

std::string convertMetaData(const std::string& a_text)
{
    std::string out;
    out.reserve(a_text.size() + a_text.size() / 16);
    size_t done = 0;  // a_text[0, done) is in out
    forEachLineBreak(a_text, [&](size_t a_at) {
        out.append(a_text, done, a_at - done);
        out += '\n';
        done = a_at;
        return true;
    });
    out.append(a_text, done, std::string::npos);
    return out;
}

bool asmLayoutText(const ASMMetaData& a_layout, std::string& a_text)
{
    LayoutText out(true);
    appendLayout(out, a_layout);
    a_text = std::move(out.text);
    if (!out.sound)
        return false;
    // A break at a span's end is inside it too: the value would come back
    // with a line break added.
    auto span = out.whole.begin();
    bool broken = false;
    forEachLineBreak(a_text, [&](size_t a_at) {
        while (span != out.whole.end() && span->second < a_at)
            ++span;
        broken = span != out.whole.end() && span->first < a_at;
        return !broken;
    });
    return !broken;
}
