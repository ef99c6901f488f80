#pragma once

#include <cstdarg>
#include <string>

#include "EvEvent.h"
#include "KxSnapExport.h"

// A logger for one function or object. Lines below the process-wide level
// are dropped before their text is formatted.
class KXSNAP_API EvDebug {
public:
    EvDebug() = default;                      // bound to no file instance
    explicit EvDebug(const EvEvent& a_event) : m_event(a_event) {}

    // A line without a level of its own (written at level 0).
    void Debug(const char* a_format, ...) __attribute__((format(printf, 2, 3)));
    void DebugLvl(const char* a_function, int a_level, const char* a_format, ...)
        __attribute__((format(printf, 4, 5)));
    void DebugLvl(const char* a_function, int a_level, long long a_jobId, const char* a_format, ...)
        __attribute__((format(printf, 5, 6)));
    void DebugJob(int a_level, const char* a_function, long long a_jobId, const char* a_format, ...)
        __attribute__((format(printf, 5, 6)));
    void handleMsgEventDebug_NEW(int a_level, const char* a_file, unsigned a_line, int a_reserved,
                                 long long a_jobId, const char* a_function, const char* a_format,
                                 va_list a_args);

    // The debug level configured for one named part of the application
    // (a "n"-less name in the log settings' section); 0 when none is set.
    static int getAppDebugLevel(const char* a_name);
    // The level of the process-wide log writer; -2 while it writes nothing.
    static int getDefaultDebugLevel();
    // This host's client name at the central server (KXPlatformInfo::getRavonnerClientName).
    static std::string getClientName();

    const EvEvent& event() const { return m_event; }

private:
    EvEvent m_event;
};

// The process-wide log writer: (level, function, source line, job id, format).
KXSNAP_API bool KxLogEnabled(int a_level);
KXSNAP_API void KxLogWrite(int a_level, const char* a_function, int a_line, long long a_jobId,
                           const char* a_format, ...) __attribute__((format(printf, 5, 6)));
KXSNAP_API void KxLogWriteV(int a_level, const char* a_function, int a_line, long long a_jobId,
                            const char* a_format, va_list a_args);
