#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

// A text value of a message.
class bstring {
public:
    bstring() = default;
    explicit bstring(std::string a_text) : m_text(std::move(a_text)) {}
    std::string& str() { return m_text; }
    const std::string& str() const { return m_text; }

private:
    std::string m_text;
};

// A protected text value (a password, sealed or not): stored and read like
// any text, masked in the log form.
class pstring : public bstring {
public:
    using bstring::bstring;
};

// A typed message: a message kind (two numbers) and fields, each addressed by
// its index, id, type hash and field hash. A field is found by its two
// hashes; the index or id a reader gives must match as well. A field that is
// not set, or holds another kind of value, reads as empty (0 for numbers).
//
// Text form, JSON:
//   {"message":[22,352],"fields":[
//     {"index":1,"id":1,"type":"0x16a331d7","field":"0x7f5b00","string":"/logs"},
//     {"index":9,"id":30,"type":"0x...","field":"0x...","int64":42},
//     {"index":2,"id":5,"type":"0x...","field":"0x...","pstring":"..."},
//     {"index":7,"id":25,"type":"0x...","field":"0x...","object":{"message":[20,0],"fields":[...]}}]}
class CNMessageBase {
public:
    CNMessageBase(int a_group, int a_type);
    virtual ~CNMessageBase();
    CNMessageBase(const CNMessageBase& a_other);
    CNMessageBase& operator=(const CNMessageBase& a_other);

    int getGroup() const { return m_group; }
    int getType() const { return m_type; }

    // Fills the message from its text form: 0 on success. A text that is not
    // this kind of message, or holds a malformed field, gives a non-zero
    // result and leaves the message empty.
    int unserialize(const std::string& a_text);
    std::string serialize() const;
    // The text form for a log line: protected values, and every value inside
    // a nested message (credentials travel there), are masked.
    std::string logText() const;
    // What a log line may show of a text that is not known to be safe: its length.
    static std::string lengthOnly(const std::string& a_text);

    std::string getstring(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash) const;
    pstring getpstringobject(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash) const;
    int64_t getint64(int a_id, uint32_t a_typeHash, uint32_t a_fieldHash) const;
    bool isSet(int a_index, uint32_t a_typeHash, uint32_t a_fieldHash) const;
    // The nested message in a field. a_create true adds an empty one (kind
    // a_group, a_type) when the field is not set; null when the field holds
    // another kind of value, or is not set and a_create is false.
    // a_reserved is kept for the callers' signature.
    CNMessageBase* getObjectAccessor(bool a_create, bool a_reserved, int a_index, int a_id, uint32_t a_typeHash,
                                     uint32_t a_fieldHash, int a_group, int a_type);

    void setstring(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash, const std::string& a_value);
    void setpstringobject(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash, const pstring& a_value);
    void setint64(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash, int64_t a_value);

    struct Field;

private:
    friend struct CNMessageCodec;

    const Field* find(int a_index, int a_id, uint32_t a_typeHash, uint32_t a_fieldHash) const;

    int m_group;
    int m_type;
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<Field>> m_fields;  // by (type hash, field hash)
};
