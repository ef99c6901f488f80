/*
 * Turns the text of an LVM2 metadata backup into an LVM::VG record. Parser reads the text into a
 * tree of Section objects, and parseLVM2Metadata then picks the group's section and fills the
 * record from it. Segments refer to physical volumes by names local to the text, so these are
 * mapped to ids first, and pvNamesOf follows a volume's segments through its image volumes down to
 * them. Malformed or too deeply nested text raises KxException, so no half-filled record is
 * returned.
 */
#include "platform/lvm/LVM2Metadata.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "KxException.h"

namespace {

constexpr const char* kFunction = "parseLVM2Metadata";
// Real metadata nests sections a few levels deep and stacks volumes a few
// images deep; a text beyond these is refused rather than followed until
// the stack runs out.
constexpr int kMaxDepth = 64;

// One section of the text: its values (a text, or the items of a list, all
// as texts) and its subsections, in the order they appear.
struct Section {
    // A single value is stored as a list of one item, so value() and list() read the same map;
    // numbers stay text.
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::pair<std::string, std::unique_ptr<Section>>> children;

    // Of several subsections with one name the first wins. The pointer is good for as long as this
    // section lives.
    const Section* child(const std::string& a_name) const
    {
        for (const auto& item : children)
            if (item.first == a_name)
                return item.second.get();
        return nullptr;
    }
    // An absent key and an empty list both give an empty text; a longer list gives its first item.
    std::string value(const std::string& a_key) const
    {
        auto it = values.find(a_key);
        return it == values.end() || it->second.empty() ? std::string() : it->second.front();
    }
    const std::vector<std::string>* list(const std::string& a_key) const
    {
        auto it = values.find(a_key);
        return it == values.end() ? nullptr : &it->second;
    }
};

// Recursive descent over one shared position: a nested parse() call consumes the text through its
// own closing brace, so the caller goes on right after it.
class Parser {
public:
    // The text is held by reference and must outlive the parser; the sections copy what they keep.
    explicit Parser(const std::string& a_text) : m_text(a_text) {}

    void parse(Section& a_section, bool a_top, int a_depth = 0)
    {
        if (a_depth > kMaxDepth)
            fail("sections are nested too deep");
        while (true) {
            // An empty token can only mean the end of the text, since an empty string literal
            // comes back as its two quotes.
            std::string word = token();
            if (word.empty()) {
                if (!a_top)
                    fail("the text ends inside a section");
                return;
            }
            if (word == "}") {
                if (a_top)
                    fail("'}' without a section");
                return;
            }
            std::string next = token();
            if (next == "{") {
                auto child = std::make_unique<Section>();
                parse(*child, false, a_depth + 1);
                a_section.children.emplace_back(word, std::move(child));
            } else if (next == "=") {
                std::vector<std::string>& items = a_section.values[word];
                // A key that appears twice keeps its last value instead of collecting both.
                items.clear();
                std::string value = token();
                if (value == "[") {
                    // Commas are skipped, not checked: ["pv0", 0] gives the items pv0 and 0. A
                    // quoted "]" does not end the list, because its token still has its quotes.
                    for (std::string item = token(); item != "]"; item = token()) {
                        if (item.empty())
                            fail("the text ends inside a list");
                        if (item != ",")
                            items.push_back(unquoted(item));
                    }
                } else if (value.empty() || value == "{" || value == "}") {
                    fail("no value for " + word);
                } else {
                    items.push_back(unquoted(value));
                }
            } else {
                fail("'" + word + "' is followed by '" + next + "'");
            }
        }
    }

private:
    [[noreturn]] void fail(const std::string& a_why)
    {
        throw KxException(kFunction, "Malformed LVM2 metadata: " + a_why, __FILE__, __LINE__, -1);
    }
    // Strings keep their quotes, so a quoted "{" is no brace.
    std::string token()
    {
        // Loops because spaces and comments can follow each other in any mix before the next
        // token.
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '#') {
                while (m_at < m_text.size() && m_text[m_at] != '\n')
                    ++m_at;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++m_at;
            } else {
                break;
            }
        }
        if (m_at >= m_text.size())
            return std::string();
        const char c = m_text[m_at];
        if (std::strchr("{}[]=,", c)) {
            ++m_at;
            return std::string(1, c);
        }
        if (c == '"') {
            std::string out(1, '"');
            // The backslash is dropped and the character after it taken as it is, so an escaped
            // quote does not end the string.
            for (++m_at; m_at < m_text.size() && m_text[m_at] != '"'; ++m_at) {
                if (m_text[m_at] == '\\' && m_at + 1 < m_text.size())
                    ++m_at;
                out += m_text[m_at];
            }
            if (m_at >= m_text.size())
                fail("a string is not closed");
            ++m_at;
            return out + '"';
        }
        const size_t start = m_at;
        // A bare word also ends at a delimiter, a comment or a quote, so id="x" without spaces
        // still gives three tokens.
        while (m_at < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[m_at])) &&
               !std::strchr("{}[]=,#\"", m_text[m_at]))
            ++m_at;
        return m_text.substr(start, m_at - start);
    }
    static std::string unquoted(const std::string& a_token)
    {
        return a_token.size() >= 2 && a_token.front() == '"' ? a_token.substr(1, a_token.size() - 2) : a_token;
    }

    const std::string& m_text;
    size_t m_at = 0;
};

bool holds(const std::vector<std::string>* a_list, const char* a_item)
{
    return a_list && std::find(a_list->begin(), a_list->end(), a_item) != a_list->end();
}

// The physical volumes (by their names in the text) under a logical
// volume, through the images its segments name; each once, in order.
struct PvWalk {
    const std::map<std::string, const Section*>& volumes;  // the group's LVs by name
    std::vector<std::string> names;
    std::set<std::string> named;
    // Sections already entered. This stops volumes that refer to each other in a loop, and an
    // image reached by two paths is read once.
    std::set<const Section*> seen;
};

void pvNamesOf(const Section& a_lv, PvWalk& a_walk, int a_depth = 0)
{
    if (a_depth > kMaxDepth)
        throw KxException(kFunction, "Malformed LVM2 metadata: volumes are stacked too deep", __FILE__, __LINE__,
                          -1);
    if (!a_walk.seen.insert(&a_lv).second)
        return;
    for (const auto& item : a_lv.children) {
        const Section& segment = *item.second;
        if (const std::vector<std::string>* stripes = segment.list("stripes")) {
            // The list alternates a volume name and its start extent, hence the step of two:
            // ["pv0", 0, "pv1", 0] gives pv0 and pv1.
            for (size_t i = 0; i < stripes->size(); i += 2)
                if (a_walk.named.insert((*stripes)[i]).second)
                    a_walk.names.push_back((*stripes)[i]);
        }
        // Under these keys stands a list or a single name, and list() gives both in the same form.
        // An item that names no volume of the group, such as an extent number, is not found below
        // and is passed over.
        for (const char* key : {"mirrors", "raids", "thin_pool", "pool", "origin", "cow_store", "metadata"}) {
            const std::vector<std::string>* images = segment.list(key);
            if (!images)
                continue;
            for (const std::string& image : *images) {
                auto sub = a_walk.volumes.find(image);
                if (sub != a_walk.volumes.end())
                    pvNamesOf(*sub->second, a_walk, a_depth + 1);
            }
        }
    }
}

} // namespace

LVM::VG parseLVM2Metadata(const std::string& a_text, const std::string& a_vendor)
{
    Section top;
    Parser(a_text).parse(top, true);
    const Section* group = nullptr;
    std::string name;
    for (const auto& item : top.children) {
        if (item.second->child("physical_volumes") || !item.second->value("id").empty()) {
            name = item.first;
            group = item.second.get();
            break;
        }
    }
    if (!group)
        throw KxException(kFunction, "Malformed LVM2 metadata: no volume group in the text", __FILE__, __LINE__,
                          -1);
    LVM::VG vg;
    vg.name = name;
    vg.uuid = vg.old_uuid = group->value("id");
    vg.vendor = a_vendor;
    vg.metadata = a_text;

    std::map<std::string, std::string> pvIds;  // name in the text -> id
    if (const Section* pvs = group->child("physical_volumes")) {
        for (const auto& item : pvs->children) {
            LVM::PV pv;
            pv.uuid = pv.old_uuid = item.second->value("id");
            pv.device = item.second->value("device");
            pvIds[item.first] = pv.uuid;
            vg.pv_map[pv.uuid] = pv;
        }
    }
    if (const Section* lvs = group->child("logical_volumes")) {
        // Holds the volumes that are not visible too: the loop below leaves them out of the
        // result, but the walk needs them to get from a mirror to its images. The pointers stay
        // good while top lives.
        std::map<std::string, const Section*> volumes;
        for (const auto& item : lvs->children)
            volumes.emplace(item.first, item.second.get());
        for (const auto& item : lvs->children) {
            const Section& section = *item.second;
            if (!holds(section.list("status"), "VISIBLE"))
                continue;
            LVM::LV lv;
            lv.uuid = lv.old_uuid = section.value("id");
            lv.device = "/dev/" + name + "/" + item.first;
            // The text cannot tell the live state, so 1 is a starting value; LVM2Module::read sets
            // 2 for a suspended or partial volume.
            lv.status = 1;
            PvWalk walk{volumes, {}, {}, {}};
            pvNamesOf(section, walk);
            for (const std::string& pvName : walk.names) {
                auto id = pvIds.find(pvName);
                // A name not among the physical volumes is kept as it stands rather than dropped,
                // so pv_list can hold a name between the ids.
                lv.pv_list.push_back(id == pvIds.end() ? pvName : id->second);
            }
            vg.lv_map[lv.uuid] = lv;
        }
    }
    return vg;
}
