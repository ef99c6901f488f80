/*
 * Keeps a message's fields in a map keyed by type hash and field hash, and turns the message into
 * JSON and back. The setters and getObjectAccessor put Field objects into the map, the value
 * getters look them up through find, and CNMessageCodec walks the map to write it or fills it
 * through the same setters when reading. serialize and logText share one writer and differ in
 * masking. unserialize reads into a separate message and swaps the fields in once the whole text
 * is accepted.
 */
#include "platform/services/CNMessageBase.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

// One stored value. kind tells which member counts: text for Text and Protected, number for
// Number, object for Object; the others keep their defaults.
struct CNMessageBase::Field {
    enum class Kind { Text, Protected, Number, Object };

    int index = 0;
    int id = 0;
    Kind kind = Kind::Text;
    std::string text;
    int64_t number = 0;
    std::unique_ptr<CNMessageBase> object;

    Field() = default;
    // Written by hand because a unique_ptr cannot be copied. The nested message is cloned through
    // CNMessageBase's copy constructor, which comes back here for its own fields, so the whole
    // tree is duplicated.
    Field(const Field& a_other)
        : index(a_other.index), id(a_other.id), kind(a_other.kind), text(a_other.text), number(a_other.number),
          object(a_other.object ? std::make_unique<CNMessageBase>(*a_other.object) : nullptr)
    {
    }
};

namespace {

constexpr int kAny = -1;  // a reader that does not give the index or the id

// Results of unserialize: text that is not a JSON object, a missing or different message kind, and
// a malformed or repeated field. Failures inside a nested message count as the last.
constexpr int kNotJson = 1;
constexpr int kOtherMessage = 2;
constexpr int kBadField = 3;

constexpr const char* kMask = "********";
constexpr int kMaxDepth = 16;  // nested messages; deeper texts are refused, not recursed into

// Lower case without padding, so at most 10 characters and the terminator.
std::string hashText(uint32_t a_hash)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%" PRIx32, a_hash);
    return text;
}

bool readHash(const Json& a_value, uint32_t& a_hash)
{
    if (!a_value.is_string())
        return false;
    const std::string& text = a_value.get_ref<const std::string&>();
    // After 0x come one to eight characters, so the value fits 32 bits: 0x16a331d7 has the full
    // length of 10.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str() + 2, &end, 16);
    // strtoul would skip a leading space and take a sign, so the first character after 0x is
    // checked as well as the end.
    if (*end != '\0' || text[2] == '-' || text[2] == '+' || text[2] == ' ')
        return false;
    a_hash = static_cast<uint32_t>(value);
    return true;
}

bool readInt(const Json& a_value, int& a_number)
{
    if (!a_value.is_number_integer())
        return false;
    int64_t value = a_value.get<int64_t>();
    // A value such as 2147483648 is refused here, because the cast below would change it.
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    a_number = static_cast<int>(value);
    return true;
}

} // namespace

CNMessageBase::CNMessageBase(int a_group, int a_type) : m_group(a_group), m_type(a_type) {}

CNMessageBase::~CNMessageBase() = default;

CNMessageBase::CNMessageBase(const CNMessageBase& a_other) : m_group(a_other.m_group), m_type(a_other.m_type)
{
    // Each Field is cloned. With shared pointers, a change made through getObjectAccessor in the
    // copy would show in the original too.
    for (const auto& [key, field] : a_other.m_fields)
        m_fields[key] = std::make_shared<Field>(*field);
}

CNMessageBase& CNMessageBase::operator=(const CNMessageBase& a_other)
{
    if (this != &a_other) {
        // The copy is finished before anything here changes, so an exception leaves this message
        // intact. Assigning from a message nested in this one works too, although its old owner is
        // freed at the end.
        CNMessageBase copy(a_other);
        m_group = copy.m_group;
        m_type = copy.m_type;
        m_fields.swap(copy.m_fields);
    }
    return *this;
}

// The JSON form of a message, both ways.
struct CNMessageCodec {
    // Reads one message into a_message, which is empty; a_depth counts the
    // messages around it.
    static int fromJson(const Json& a_json, CNMessageBase& a_message, int a_depth = 0);
    // a_masked masks what logText hides; a_nested is true inside a nested message.
    static Json toJson(const CNMessageBase& a_message, bool a_masked, bool a_nested);
};

int CNMessageBase::unserialize(const std::string& a_text)
{
    // Cleared before parsing, so that the failure returns leave the message empty.
    m_fields.clear();
    // The last argument turns a parse error into a discarded value instead of an exception.
    Json json = Json::parse(a_text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return kNotJson;
    // Fields accepted before a bad one stay behind in this temporary.
    CNMessageBase read(m_group, m_type);
    int rc = CNMessageCodec::fromJson(json, read);
    if (rc == 0)
        m_fields.swap(read.m_fields);
    return rc;
}

int CNMessageCodec::fromJson(const Json& a_json, CNMessageBase& a_message, int a_depth)
{
    // The outermost message has depth 0, so 16 levels below it pass and the 17th is refused.
    if (a_depth > kMaxDepth)
        return kBadField;
    auto kind = a_json.find("message");
    int group = 0, type = 0;
    // The kind in the text must equal the one the receiving object was built with: [22,194] read
    // into a message of kind 22, 352 is refused.
    if (kind == a_json.end() || !kind->is_array() || kind->size() != 2 || !readInt((*kind)[0], group) ||
        !readInt((*kind)[1], type) || group != a_message.getGroup() || type != a_message.getType())
        return kOtherMessage;
    auto fields = a_json.find("fields");
    // A message without a fields entry is valid and simply has no fields.
    if (fields == a_json.end())
        return 0;
    if (!fields->is_array())
        return kBadField;
    for (const Json& field : *fields) {
        int index = 0, id = 0;
        uint32_t typeHash = 0, fieldHash = 0;
        // The size test leaves room for the four address entries and one value. An unknown extra
        // entry, or two values at once, makes six and is refused.
        if (!field.is_object() || !field.contains("index") || !readInt(field["index"], index) ||
            !field.contains("id") || !readInt(field["id"], id) || !field.contains("type") ||
            !readHash(field["type"], typeHash) || !field.contains("field") || !readHash(field["field"], fieldHash) ||
            field.size() != 5)
            return kBadField;
        // Looked up with any index, since the two hashes alone are the map key; a setter would
        // otherwise silently replace the first value.
        if (a_message.isSet(kAny, typeHash, fieldHash))
            return kBadField;  // one value per field
        if (field.contains("string") && field["string"].is_string()) {
            a_message.setstring(index, id, typeHash, fieldHash, field["string"].get<std::string>());
        } else if (field.contains("pstring") && field["pstring"].is_string()) {
            a_message.setpstringobject(index, id, typeHash, fieldHash, pstring(field["pstring"].get<std::string>()));
        } else if (field.contains("int64") && field["int64"].is_number_integer()) {
            a_message.setint64(index, id, typeHash, fieldHash, field["int64"].get<int64_t>());
        } else if (field.contains("object") && field["object"].is_object()) {
            const Json& nested = field["object"];
            auto nestedKind = nested.find("message");
            int nestedGroup = 0, nestedType = 0;
            if (nestedKind == nested.end() || !nestedKind->is_array() || nestedKind->size() != 2 ||
                !readInt((*nestedKind)[0], nestedGroup) || !readInt((*nestedKind)[1], nestedType))
                return kBadField;
            // The nested kind is taken from the text, so the kind test in the recursive call
            // compares it with itself and passes.
            CNMessageBase* object = a_message.getObjectAccessor(true, false, index, id, typeHash, fieldHash,
                                                                nestedGroup, nestedType);
            int rc = object ? fromJson(nested, *object, a_depth + 1) : kBadField;
            if (rc != 0)
                return kBadField;
        } else {
            return kBadField;
        }
    }
    return 0;
}

Json CNMessageCodec::toJson(const CNMessageBase& a_message, bool a_masked, bool a_nested)
{
    using Kind = CNMessageBase::Field::Kind;
    Json fields = Json::array();
    // Written in map order, by type hash and then field hash, not by index: in
    // CloneCleanUpOptions, kDataDir (0x54de3) comes before kLogDir (0x7f5b00).
    for (const auto& [key, field] : a_message.m_fields) {
        Json entry = {{"index", field->index}, {"id", field->id}, {"type", hashText(key.first)},
                      {"field", hashText(key.second)}};
        // At the top level only protected values are masked; inside a nested message plain text
        // and numbers are masked too. Indexes, ids and hashes stay readable.
        bool mask = a_masked && (a_nested || field->kind == Kind::Protected);
        switch (field->kind) {
        case Kind::Text:
            entry["string"] = mask ? kMask : field->text;
            break;
        case Kind::Protected:
            entry["pstring"] = mask ? kMask : field->text;
            break;
        case Kind::Number:
            // The mask is a string where a number belongs, so fromJson refuses such an entry and a
            // log text holding one cannot be read back.
            if (mask)
                entry["int64"] = kMask;
            else
                entry["int64"] = field->number;
            break;
        case Kind::Object:
            entry["object"] = toJson(*field->object, a_masked, true);
            break;
        }
        fields.push_back(std::move(entry));
    }
    return Json{{"message", {a_message.m_group, a_message.m_type}}, {"fields", std::move(fields)}};
}

std::string CNMessageBase::serialize() const
{
    // Bytes that are not valid UTF-8 are written as the replacement character, so they do not
    // survive a round trip; with the default handler dump would throw.
    return CNMessageCodec::toJson(*this, false, false).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string CNMessageBase::logText() const
{
    return CNMessageCodec::toJson(*this, true, false).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string CNMessageBase::lengthOnly(const std::string& a_text)
{
    return "<" + std::to_string(a_text.size()) + " bytes>";
}

const CNMessageBase::Field* CNMessageBase::find(int a_index, int a_id, uint32_t a_typeHash,
                                                uint32_t a_fieldHash) const
{
    auto it = m_fields.find({a_typeHash, a_fieldHash});
    if (it == m_fields.end())
        return nullptr;
    const Field& field = *it->second;
    // A match on the hashes with another index or id counts as not set. kAny skips a test:
    // getint64 leaves out the index, isSet the id.
    if ((a_index != kAny && field.index != a_index) || (a_id != kAny && field.id != a_id))
        return nullptr;
    return &field;
}

std::string CNMessageBase::getstring(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash) const
{
    const Field* field = find(a_index, a_id, a_typeHash, a_fieldHash);
    // Protected text is returned unmasked as well, which getpstringobject relies on.
    if (!field || (field->kind != Field::Kind::Text && field->kind != Field::Kind::Protected))
        return std::string();
    return field->text;
}

pstring CNMessageBase::getpstringobject(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash) const
{
    return pstring(getstring(a_index, a_id, a_typeHash, a_fieldHash));
}

int64_t CNMessageBase::getint64(int a_id, uint32_t a_typeHash, uint32_t a_fieldHash) const
{
    const Field* field = find(kAny, a_id, a_typeHash, a_fieldHash);
    // A stored 0 and a missing field look alike here; isSet tells them apart.
    return field && field->kind == Field::Kind::Number ? field->number : 0;
}

bool CNMessageBase::isSet(int a_index, uint32_t a_typeHash, uint32_t a_fieldHash) const
{
    return find(a_index, kAny, a_typeHash, a_fieldHash) != nullptr;
}

CNMessageBase* CNMessageBase::getObjectAccessor(bool a_create, bool, int a_index, int a_id, uint32_t a_typeHash,
                                                uint32_t a_fieldHash, int a_group, int a_type)
{
    auto it = m_fields.find({a_typeHash, a_fieldHash});
    if (it != m_fields.end()) {
        Field& field = *it->second;
        // A different index or id gives null even when a_create is true, so an existing field is
        // not overwritten.
        if (field.kind != Field::Kind::Object || field.index != a_index || field.id != a_id)
            return nullptr;
        return field.object.get();
    }
    if (!a_create)
        return nullptr;
    auto field = std::make_shared<Field>();
    field->index = a_index;
    field->id = a_id;
    field->kind = Field::Kind::Object;
    field->object = std::make_unique<CNMessageBase>(a_group, a_type);
    // Taken before field is moved from. The map entry owns the message, so the pointer is dead
    // once that field is replaced or this message is destroyed.
    CNMessageBase* object = field->object.get();
    m_fields[{a_typeHash, a_fieldHash}] = std::move(field);
    return object;
}

namespace {

std::shared_ptr<CNMessageBase::Field> valueField(int a_index, int a_id, CNMessageBase::Field::Kind a_kind)
{
    auto field = std::make_shared<CNMessageBase::Field>();
    field->index = a_index;
    field->id = a_id;
    field->kind = a_kind;
    return field;
}

} // namespace

void CNMessageBase::setstring(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash,
                              const std::string& a_value)
{
    auto field = valueField(a_index, a_id, Field::Kind::Text);
    field->text = a_value;
    // Replaces whatever the two hashes held before, of any kind and under any index or id,
    // including a nested message that callers may still point to.
    m_fields[{a_typeHash, a_fieldHash}] = std::move(field);
}

void CNMessageBase::setpstringobject(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash,
                                     const pstring& a_value)
{
    auto field = valueField(a_index, a_id, Field::Kind::Protected);
    field->text = a_value.str();
    m_fields[{a_typeHash, a_fieldHash}] = std::move(field);
}

void CNMessageBase::setint64(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash, int64_t a_value)
{
    // A fresh Field is stored instead of changing the old one, so no text or nested message of an
    // earlier value is left behind.
    auto field = valueField(a_index, a_id, Field::Kind::Number);
    field->number = a_value;
    m_fields[{a_typeHash, a_fieldHash}] = std::move(field);
}
