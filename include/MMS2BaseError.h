#pragma once

#include "KxSnapExport.h"

// The catalogue of product error texts.
class KXSNAP_API MMS2BaseError {
public:
    // Our own code for a remote service (central server, application
    // manager) that this host has not been set up to reach.
    static constexpr int kServiceNotConfigured = 62999;
    // Our own code for a mount after which volumes were neither mounted nor
    // reported as failed.
    static constexpr int kVolumesNotMounted = 62920;
    // Our own code for a request the in-process central-server service does
    // not serve.
    static constexpr int kLocalServiceUnserved = 62930;
    // Our own code for a client request whose arguments name nothing to
    // look up (a test-clone list without an instance or an application).
    static constexpr int kInvalidRequestArguments = 62921;
    // Our own code for an answer of the central server to a job request
    // that is not about the job the request carried.
    static constexpr int kAnswerNotForRequest = 62922;
    // Our own code for a record that holds a value its text form cannot
    // carry: no text is written rather than one that reads back otherwise.
    static constexpr int kRecordTextRefused = 62923;

    // The text of a product code, or null when the catalogue has none.
    static const char* getText(int a_code);
    // Copies at most a_size characters of the code's text (none for a code
    // the catalogue lacks) into a_buffer, which holds a_size + 1 bytes, and
    // ends it there. Returns the number of characters copied. a_flags is
    // not used.
    static int getErrorStringForCode(int a_code, char* a_buffer, int a_size, int a_flags);
    // The id of the job event that reports a product code: our own
    // numbering, kEventIdBase plus the code.
    static constexpr unsigned int kEventIdBase = 0x30000000u;
    static unsigned int getEvEventErrorCodeID(int a_code);
};
