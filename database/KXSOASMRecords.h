#pragma once

#include <sstream>
#include <string>

#include "ASMMetaData.h"
#include "EvDebug.h"
#include "SMVolSnapInfo.h"

// Record texts and dumps as the ASM layout code writes them.

// The tagged text form of one record; false when the writer refuses a value
// that would not read back (the text is then cut short and must not be kept).
template <class Record>
bool asmRecordText(const Record& a_record, std::string& a_text)
{
    Record copy = a_record;  // the record writers take a mutable record
    std::ostringstream out;
    out << copy;
    a_text = out.str();
    return !out.fail();
}

// The stored text of a layout (the bytes its writer writes); false when it
// would not read back after convertMetaData: a value holds a reader's tag,
// or convertMetaData would put a line break inside a value of the snapshot,
// map or volume records or inside a disk-group name, disk name or device
// path. A metadata item's text may hold tags of its own.
bool asmLayoutText(const ASMMetaData& a_layout, std::string& a_text);

// A level-7 line with the record's dump, built only when the level is on.
inline void logRecordDump(const char* a_function, int a_line, long long a_jobId, const char* a_format,
                          const SMVolSnapInfo& a_record)
{
    if (!KxLogEnabled(7))
        return;
    std::string text;
    a_record.dump(text);
    KxLogWrite(7, a_function, a_line, a_jobId, a_format, text.c_str());
}
