#include "ASMMetaData.h"

#include <climits>
#include <istream>
#include <ostream>
#include <sstream>
#include <string_view>

#include "records/RecordText.h"

using kxrecords::LineTags;
using kxrecords::TagTable;

namespace {

// The tags of the three readers, in each reader's order.
enum LayoutTag { kElement, kOsLvmMetaDataElement, kOsLvmSnapElement, kOsLvmVolSnapMapElement };
enum ElementTag {
    kOrigVolumeId, kOsLvmVolumeId, kVolInfo, kDiskGroupName, kDiskName, kDevicePath,
    kMetaDataId, kSnapId, kVolSnapMapId
};
enum TextTag { kTextId, kText };

const TagTable& layoutTags()
{
    static const TagTable tags("ASMMetaData", {"ASMMetaDataElement", "OsLvmMetaDataElement", "OsLvmSnapElement",
                                               "OsLvmVolSnapMapElement"});
    return tags;
}

const TagTable& elementTags()
{
    static const TagTable tags("ASMMetaDataElement",
                               {"ASMOrigVolumeId", "AsmOsLvmVolumeId", "AsmOsLvmVolInfo", "AsmDiskGroupName",
                                "AsmDiskName", "AsmDevicePath", "OsLvmMetaDataId", "OsLvmSnapId",
                                "osLVMVolSnapMapId"});
    return tags;
}

const TagTable& textTags()
{
    static const TagTable tags("OsLvmMetaDataElement", {"OsLvmMetaDataId", "OsLvmMetaData"});
    return tags;
}

// Every tag any of the three readers acts on, opening or closing.
bool holdsReaderTag(std::string_view a_value)
{
    if (a_value.find('<') == std::string_view::npos)
        return false;
    LineTags found;
    for (const TagTable* tags : {&layoutTags(), &elementTags(), &textTags()}) {
        tags->scan(a_value, found);
        if (found.openField >= 0 || found.closeField >= 0)
            return true;
    }
    return false;
}

// Appends "<name>value</name>\n"; a_sound turns false for a value that would
// not read back.
void appendText(std::string& a_out, const char* a_name, const std::string& a_value, bool& a_sound)
{
    if (holdsReaderTag(a_value))
        a_sound = false;
    a_out.append("<").append(a_name).append(">").append(a_value).append("</").append(a_name).append(">\n");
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

void appendElement(std::string& a_out, const ASMMetaDataElement& a_element, bool& a_sound)
{
    a_out.append("<ASMMetaDataElement>\n");
    appendNumber(a_out, "ASMOrigVolumeId", a_element.ASMOrigVolumeId);
    appendNumber(a_out, "AsmOsLvmVolumeId", a_element.AsmOsLvmVolumeId);
    std::ostringstream volume;
    volume << const_cast<SMVolumeInfo&>(a_element.AsmOsLvmVolInfo);
    if (!volume)
        a_sound = false;
    const std::string volumeText = volume.str();
    if (holdsReaderTag(volumeText))
        a_sound = false;
    a_out.append("<AsmOsLvmVolInfo>").append(volumeText).append("</AsmOsLvmVolInfo>\n");
    appendText(a_out, "AsmDiskGroupName", a_element.AsmDiskGroupName, a_sound);
    appendText(a_out, "AsmDiskName", a_element.AsmDiskName, a_sound);
    appendText(a_out, "AsmDevicePath", a_element.AsmDevicePath, a_sound);
    appendIds(a_out, "OsLvmMetaDataIdList", "OsLvmMetaDataId", a_element.OsLvmMetaDataIdList);
    appendIds(a_out, "OsLvmSnapIdList", "OsLvmSnapId", a_element.OsLvmSnapIdList);
    appendIds(a_out, "OsLvmVolSnapMapIdList", "osLVMVolSnapMapId", a_element.OsLvmVolSnapMapIdList);
    a_out.append("</ASMMetaDataElement>\n");
}

void appendTextElement(std::string& a_out, const OsLvmMetaDataElement& a_element, bool& a_sound)
{
    appendNumber(a_out, "OsLvmMetaDataId", a_element.OsLvmMetaDataId);
    if (holdsReaderTag(a_element.OsLvmMetaData))
        a_sound = false;
    a_out.append("<OsLvmMetaData>").append(a_element.OsLvmMetaData).append("</OsLvmMetaData>\n");
}

void appendTextList(std::string& a_out, const char* a_list, const char* a_wrapper,
                    const std::list<OsLvmMetaDataElement>& a_elements, bool& a_sound)
{
    a_out.append("<").append(a_list).append(">\n");
    for (const OsLvmMetaDataElement& element : a_elements) {
        a_out.append("<").append(a_wrapper).append(">\n");
        appendTextElement(a_out, element, a_sound);
        a_out.append("</").append(a_wrapper).append(">\n");
    }
    a_out.append("</").append(a_list).append(">\n");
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

int toInt(const std::string& a_text) { return static_cast<int>(kxrecords::parseNumber(a_text, INT_MIN, INT_MAX)); }

// The line machine the three readers share: a_act(tag, value) for every
// value of a tag of a_tags, in the order the values end.
template <class Action>
std::istream& readLines(std::istream& a_in, const TagTable& a_tags, Action a_act)
{
    if (a_in.bad())
        return a_in;
    std::string line;
    std::string gathered;
    bool open = false;
    LineTags found;
    while (std::getline(a_in, line)) {
        if (line.find('<') == std::string::npos) {
            if (open)
                gathered.append(line).append(1, '\n');
            continue;
        }
        a_tags.scan(line, found);
        if (!open && found.openField >= 0) {
            const size_t tag = static_cast<size_t>(found.openField);
            const size_t v = found.openPos + a_tags.openTag(tag).size();
            const size_t c = line.find(a_tags.closeTag(tag));
            if (c != std::string::npos) {
                a_act(found.openField, c >= v ? line.substr(v, c - v) : line.substr(v));
            } else {
                gathered.assign(line, v, std::string::npos);
                gathered += '\n';
                open = true;
            }
        } else if (open && found.closeField >= 0) {
            const size_t c = line.find(a_tags.closeTag(static_cast<size_t>(found.closeField)));
            gathered.append(line, 0, c);
            open = false;
            a_act(found.closeField, std::move(gathered));
            gathered.clear();
        } else if (open) {
            gathered.append(line).append(1, '\n');
        }
    }
    if (open)
        a_in.clear(std::ios_base::badbit);  // the unfinished value is dropped
    return a_in;
}

template <class Record>
Record readNested(std::string&& a_text)
{
    Record record;
    std::istringstream in(std::move(a_text));
    in >> record;  // a nested stream's state is not passed on
    return record;
}

} // namespace

std::ostream& operator<<(std::ostream& a_out, const ASMMetaData& a_layout)
{
    std::string text;
    bool sound = true;
    text.append("<ASMMetaDataElementList>\n");
    for (const ASMMetaDataElement& element : a_layout.ASMMetaDataElementList)
        appendElement(text, element, sound);
    text.append("</ASMMetaDataElementList>\n");
    appendTextList(text, "OsLvmMetaDataElementList", "OsLvmMetaDataElement", a_layout.OsLvmMetaDataElementList,
                   sound);
    appendTextList(text, "OsLvmSnapElementList", "OsLvmSnapElement", a_layout.OsLvmSnapElementList, sound);
    appendTextList(text, "OsLvmVolSnapMapElementList", "OsLvmVolSnapMapElement",
                   a_layout.OsLvmVolSnapMapElementList, sound);
    return put(a_out, text, sound);
}

std::ostream& operator<<(std::ostream& a_out, const ASMMetaDataElement& a_element)
{
    std::string text;
    bool sound = true;
    appendElement(text, a_element, sound);
    return put(a_out, text, sound);
}

std::ostream& operator<<(std::ostream& a_out, const OsLvmMetaDataElement& a_element)
{
    std::string text;
    bool sound = true;
    appendTextElement(text, a_element, sound);
    return put(a_out, text, sound);
}

std::istream& operator>>(std::istream& a_in, ASMMetaData& a_layout)
{
    return readLines(a_in, layoutTags(), [&a_layout](int a_tag, std::string&& a_value) {
        switch (a_tag) {
        case kElement:
            a_layout.ASMMetaDataElementList.push_back(readNested<ASMMetaDataElement>(std::move(a_value)));
            break;
        case kOsLvmMetaDataElement:
            a_layout.OsLvmMetaDataElementList.push_back(readNested<OsLvmMetaDataElement>(std::move(a_value)));
            break;
        case kOsLvmSnapElement:
            a_layout.OsLvmSnapElementList.push_back(readNested<OsLvmMetaDataElement>(std::move(a_value)));
            break;
        case kOsLvmVolSnapMapElement:
            a_layout.OsLvmVolSnapMapElementList.push_back(readNested<OsLvmMetaDataElement>(std::move(a_value)));
            break;
        }
    });
}

std::istream& operator>>(std::istream& a_in, ASMMetaDataElement& a_element)
{
    return readLines(a_in, elementTags(), [&a_element](int a_tag, std::string&& a_value) {
        switch (a_tag) {
        case kOrigVolumeId:
            a_element.ASMOrigVolumeId = toInt(a_value);
            break;
        case kOsLvmVolumeId:
            a_element.AsmOsLvmVolumeId = toInt(a_value);
            break;
        case kVolInfo: {
            std::istringstream in(std::move(a_value));
            in >> a_element.AsmOsLvmVolInfo;
            break;
        }
        case kDiskGroupName:
            a_element.AsmDiskGroupName = std::move(a_value);
            break;
        case kDiskName:
            a_element.AsmDiskName = std::move(a_value);
            break;
        case kDevicePath:
            a_element.AsmDevicePath = std::move(a_value);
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

std::istream& operator>>(std::istream& a_in, OsLvmMetaDataElement& a_element)
{
    return readLines(a_in, textTags(), [&a_element](int a_tag, std::string&& a_value) {
        if (a_tag == kTextId)
            a_element.OsLvmMetaDataId = toInt(a_value);
        else
            a_element.OsLvmMetaData = std::move(a_value);
    });
}

std::string convertMetaData(const std::string& a_text)
{
    std::string out;
    out.reserve(a_text.size() + a_text.size() / 16);
    size_t done = 0;  // a_text[0, done) is in out
    size_t pos = 0;
    for (;;) {
        const size_t open = a_text.find('<', pos);
        if (open == std::string::npos)
            break;
        const size_t close = a_text.find('>', open + 1);
        if (close == std::string::npos)
            break;
        const bool closing = open + 1 < a_text.size() && a_text[open + 1] == '/';
        const bool selfClosing = a_text[close - 1] == '/';
        if ((closing || selfClosing) && (close + 1 == a_text.size() || a_text[close + 1] != '\n')) {
            out.append(a_text, done, close + 1 - done);
            out += '\n';
            done = close + 1;
        }
        pos = close + 1;
    }
    out.append(a_text, done, std::string::npos);
    return out;
}
