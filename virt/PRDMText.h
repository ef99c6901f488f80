#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// The texts of the physical-RDM road: the "%%" entry texts of the state
// record and the snapshots' mount records, the list encodings and the
// attach/detach answers of the snap handler.

constexpr int kPRDMJobRefType = 4;
constexpr int kPRDMSnapRefType = 2;
constexpr int kPRDMStateMetaData = 132;
constexpr int kPRDMMountMetaData = 133;

// Where the value of a_key starts and ends in an entry text; a key counts
// only at the start of the text or right after a "%%", followed by ":".
// False when the key is not there.
bool prdmFindEntry(const std::string& a_text, const std::string& a_key, size_t& a_begin, size_t& a_end);
bool prdmFindValue(const std::string& a_text, const std::string& a_key, std::string& a_value);
// Replaces the value of a_key in place, or appends the entry (ending an unterminated last entry first).
void prdmSetValue(std::string& a_text, const std::string& a_key, const std::string& a_value);

// Every item followed by "|"; text after the last "|" is no item.
std::vector<std::string> prdmBarItems(const std::string& a_text);
// Items separated by a_delimiter, each ended by it (none for an empty delimiter).
std::vector<std::string> prdmDelimitedItems(const std::string& a_text, const std::string& a_delimiter);
// Items separated by ","; a non-empty text has one more item after the last ",".
std::vector<std::string> prdmCommaItems(const std::string& a_text);
// The proxy list: "|" separated, double quotes group, backslash escapes; no empty names.
std::vector<std::string> prdmProxyNames(const std::string& a_text);

// The "lunuuid:" value of a device path (up to the next "," or the end).
bool prdmLunOfPath(const std::string& a_path, std::string& a_lun);

// One answer of the snap handler's attach or detach, by LUN: the LUN is
// the text of an item (at the start or after a ",") up to its ":".
struct PRDMAnswer {
    bool complete = false;   // the item has its "|" and its closing ","
    int code = 0;
    std::string diskName;
};
class PRDMAnswers {
public:
    explicit PRDMAnswers(const std::string& a_reply);
    // Null when the reply names no item for the LUN.
    const PRDMAnswer* find(const std::string& a_lun) const;

private:
    std::string m_reply;
    mutable std::unordered_map<std::string, PRDMAnswer> m_byLun;
};

// Overwrites a text that held a secret before it is released.
void prdmWipe(std::string& a_text);
