#pragma once

#include <cstddef>
#include <string>

// Finds the value of a_key in an array record text ({key:value,...}): the
// key must start a field (after the text's first "{" or after ","; blanks
// allowed around it) and be followed by ":"; the value runs to the next ","
// or "}". A separator after an odd run of backslashes is part of a value:
// it neither ends one nor starts a key.
bool KxFindRecordField(const std::string& a_data, const std::string& a_key, size_t& a_begin, size_t& a_end);

// The first "," or "}" at or after a_from that no backslash escapes, or
// npos: where a value the readers read ends.
size_t KxRecordSeparatorAfter(const std::string& a_text, size_t a_from);

// The value of a_key, empty when the key is missing.
std::string KxRecordValue(const std::string& a_data, const char* a_key);

// The record text with every password value hidden, for log lines; a text
// that is not a plain record ({key:value,...}, each key once, unquoted)
// keeps only what comes before its first ":".
std::string KxMaskRecord(const std::string& a_data);

// A host id as the record carries it: a whole decimal number within int,
// blanks around it allowed. False for anything else.
bool KxParseHostId(const std::string& a_text, int& a_id);

// The host id of a record text, or false when it has none or no number.
bool KxRecordHostId(const std::string& a_data, int& a_id);
