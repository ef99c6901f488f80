/*
 * Reads the metadata text of a volume group or a partition into fields and writes those fields
 * back as text. The header at the start selects the form; the LVM form then takes its tagged parts
 * one by one, and its UUID maps go through a small "[key=value]" parser. A malformed text raises
 * KxException out of the constructor, so no half-read object is left. Writing escapes the volume
 * manager's own text, which keeps its markup from being taken for one of the tags when the text is
 * read again.
 */
#include "unix/UNIXLVInfo.h"

#include <algorithm>
#include <atomic>

#include "KxException.h"

namespace {

constexpr const char* kFunction = "UNIXLVInfo::UNIXLVInfo";
const std::string kLvmHeader = "<metatype>LVM</metatype>";
const std::string kPartitionHeader = "<metatype>PARTITION</metatype>";
// The longest map item the reader takes, brackets included.
constexpr size_t kItemWindow = 1023;

// The caller passes its own line number, so the exception points at the check that failed.
[[noreturn]] void malformed(const std::string& a_message, int a_line)
{
    throw KxException(kFunction, a_message, __FILE__, a_line, -1);
}

// The text between <tag> and </tag>, the opening one searched from the start
// of the text, the closing one after it; false when either is missing.
bool tagContent(const std::string& a_text, const std::string& a_tag, std::string& a_content)
{
    // The angle brackets are part of the search, so "vgmap" does not match inside <vglastmap>.
    const std::string open = "<" + a_tag + ">";
    const size_t start = a_text.find(open);
    if (start == std::string::npos)
        return false;
    const size_t from = start + open.size();
    const size_t end = a_text.find("</" + a_tag + ">", from);
    if (end == std::string::npos)
        return false;
    // The output changes only on success; a caller's earlier content survives a false return.
    a_content.assign(a_text, from, end - from);
    return true;
}

struct MapMessages {
    const char* prefix;  // names the map in the messages
};

const MapMessages kVgMap{"Invalud format for VG map. vgmap data invalid, expecting '"};
const MapMessages kVgLastMap{"Invalud format for VG last map. vgmap data invalid, expecting '"};
const MapMessages kVgRevertMap{"Invalud format for VG revert map. vgrevertmap data invalid, expecting '"};

// Items "[key=value]" one after another; the parse stops at the first
// character that does not open an item.
void parseMap(const std::string& a_content, const MapMessages& a_messages, std::map<std::string, std::string>& a_map)
{
    size_t position = 0;
    const char* text = a_content.data();
    while (position < a_content.size() && a_content[position] == '[') {
        // Both searches below stop here: 1023 characters from the opening bracket, or the end of
        // the text if that is nearer.
        const size_t limit = std::min(a_content.size(), position + kItemWindow);
        const char* equals = std::find(text + position + 1, text + limit, '=');
        if (equals == text + limit)
            malformed(std::string(a_messages.prefix) + "='. buffer '" + a_content.substr(position, limit - position) +
                          "'",
                      __LINE__);
        // The value runs to the first "]" and may hold further "=" signs: "[a=b=c]" gives key "a"
        // and value "b=c".
        const char* close = std::find(equals + 1, text + limit, ']');
        if (close == text + limit)
            malformed(std::string(a_messages.prefix) + "]'. buffer '" +
                          std::string(text + position, equals) + "'",
                      __LINE__);
        // The tags are found from the start of the text, so an item holding
        // a tag would be read as that tag once the map is written back.
        if (std::find(text + position, close, '<') != close)
            malformed(std::string(a_messages.prefix) + "=' and ']' without '<'. buffer '" +
                          std::string(text + position, close + 1) + "'",
                      __LINE__);
        // Of two items with one key the later stays.
        a_map[std::string(text + position + 1, equals)] = std::string(equals + 1, close);
        // Moves just past the bracket: in "[a=1][b=2]" the first "]" is at 4, so the next item is
        // looked for at 5.
        position = static_cast<size_t>(close - text) + 1;
    }
}

void writeMap(std::string& a_out, const std::map<std::string, std::string>& a_map)
{
    for (const auto& item : a_map) {
        a_out += '[';
        a_out += item.first;
        a_out += '=';
        a_out += item.second;
        a_out += ']';
    }
}

// A plain tally that orders no other data, hence the relaxed memory order.
std::atomic<uint64_t> g_lvmTextsRead{0};

} // namespace

uint64_t UNIXLVInfo::lvmTextsRead() { return g_lvmTextsRead.load(std::memory_order_relaxed); }

// The snapshot list and the volume's snapshot info are kept as references, so both must outlive
// the object. The valid flag is set last on each path.
UNIXLVInfo::UNIXLVInfo(int64_t a_jobId, const std::string& a_text, std::vector<SMSnapInfo>& a_snaps,
                       SMVolSnapInfo& a_volSnapInfo)
    : job_id(a_jobId), snaps(a_snaps), vol_snap_info(a_volSnapInfo)
{
    if (a_text.compare(0, kPartitionHeader.size(), kPartitionHeader) == 0) {
        is_partition = true;
        if (!tagContent(a_text, "partition", partition))
            malformed("Invalud format for VG map 1.", __LINE__);
        valid = true;
        return;
    }
    if (a_text.compare(0, kLvmHeader.size(), kLvmHeader) != 0) {
        // With both form flags off the object is neither bad nor a good LVM one. The text is not
        // kept, so ToString gives a lone newline.
        valid = true;  // neither form: nothing to read
        return;
    }
    is_lvm = true;
    g_lvmTextsRead.fetch_add(1, std::memory_order_relaxed);
    if (!tagContent(a_text, "vendor", vendor))
        malformed("Invalud format for VG map. vendor tag not found.", __LINE__);
    std::string escaped;
    if (!tagContent(a_text, "vgmeta", escaped))
        malformed("Invalud format for VG map. vgmeta tag not found.", __LINE__);
    // Undoes the escaping done by ToString, so vg_meta holds the volume manager's text as it was.
    vg_meta = convertFromXML(escaped);
    if (!tagContent(a_text, "vguuid", vg_uuid))
        malformed("Invalud format for VG map. vguuid tag not found.", __LINE__);
    // The vendor and the group id are written ahead of the other tags: one
    // holding a tag would hide the real one from the next reader.
    if (vendor.find('<') != std::string::npos)
        malformed("Invalud format for VG map. vendor tag holds '<'.", __LINE__);
    if (vg_uuid.find('<') != std::string::npos)
        malformed("Invalud format for VG map. vguuid tag holds '<'.", __LINE__);
    // The first map is required; the other two may be absent, and each then stays empty at this
    // point.
    std::string items;
    if (!tagContent(a_text, "vgmap", items))
        malformed("Invalud format for VG map. vgmap tag not found", __LINE__);
    parseMap(items, kVgMap, vg_map);
    if (tagContent(a_text, "vglastmap", items))
        parseMap(items, kVgLastMap, vg_lastmap);
    if (tagContent(a_text, "vgrevertmap", items))
        parseMap(items, kVgRevertMap, vg_revertmap);
    // Without last-mount entries the look-ups by source UUID start from the pairs of vg_map.
    if (vg_lastmap.empty())
        vg_lastmap = vg_map;
    valid = true;
}

std::string UNIXLVInfo::ToString()
{
    std::string out;
    if (is_partition) {
        out = kPartitionHeader + "<partition>" + partition + "</partition>";
    } else if (is_lvm) {
        if (vg_lastmap.empty())
            vg_lastmap = vg_map;
        // Only an estimate, with 64 bytes per map item and 256 for the tags; the string still
        // grows if they need more.
        out.reserve(vg_meta.size() + 64 * (vg_map.size() + vg_lastmap.size() + vg_revertmap.size()) + 256);
        out += kLvmHeader;
        out += "<vendor>" + vendor + "</vendor>";
        out += "<vguuid>" + vg_uuid + "</vguuid>";
        out += "<vgmap>";
        writeMap(out, vg_map);
        out += "</vgmap><vglastmap>";
        writeMap(out, vg_lastmap);
        out += "</vglastmap><vgrevertmap>";
        writeMap(out, vg_revertmap);
        out += "</vgrevertmap><vgmeta>";
        // The escaping turns each "<" into "&lt;", so a tag inside the group's own text cannot end
        // this one early.
        out += convertToXML(vg_meta);
        out += "</vgmeta>";
    }
    out += '\n';
    return out;
}

// The device is appended to the list, whose earlier entries stay, and the returned record is a
// blank one.
SMMetaDataInfo UNIXLVInfo::constructNonLVMMetaData(int64_t, const std::string& a_srcDevice, const std::string&,
                                                   std::string& a_guid, std::list<std::string>& a_devices)
{
    a_guid = a_srcDevice;
    a_devices.push_back(a_srcDevice);
    return SMMetaDataInfo();
}

// Reports success and leaves the record untouched.
bool UNIXLVInfo::constructHostInfo(int64_t, const std::string&, const std::string&, SMMetaDataInfo&) { return true; }

// "&" has to be escaped too, or a literal "&lt;" would come back as "<". It is written as
// "&amp;lt;" and reads back as "&lt;".
std::string convertToXML(const std::string& a_text)
{
    std::string out;
    out.reserve(a_text.size() + a_text.size() / 8);
    for (char c : a_text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string convertFromXML(const std::string& a_text)
{
    static const struct {
        const char* entity;
        size_t length;
        char c;
    } kEntities[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}};
    std::string out;
    out.reserve(a_text.size());
    // One pass from left to right that does not look again at its own output: "&amp;lt;" yields
    // "&", then "lt;" is copied as plain text.
    for (size_t i = 0; i < a_text.size();) {
        bool replaced = false;
        if (a_text[i] == '&') {
            for (const auto& e : kEntities) {
                if (a_text.compare(i, e.length, e.entity) == 0) {
                    out += e.c;
                    i += e.length;
                    replaced = true;
                    break;
                }
            }
        }
        // A "&" that starts none of the three entities, or one cut off by the end of the text, is
        // copied as it is.
        if (!replaced)
            out += a_text[i++];
    }
    return out;
}
