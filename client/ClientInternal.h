#pragma once

#include <string>
#include <vector>

#include "EvDebug.h"
#include "MMS2BaseError.h"

// Every log line of the client object goes through its event, with its job id.
#define KXSCA_LOG(a_function, a_level, ...) \
    EvDebug(m_event).DebugLvl(a_function, a_level, static_cast<long long>(m_jobId), __VA_ARGS__)

// The catalogue text of a product code, at most 2047 characters.
inline std::string kxscaCatalogueText(int a_code)
{
    char buffer[2048] = {};
    MMS2BaseError::getErrorStringForCode(a_code, buffer, 2047, 0);
    return buffer;
}

// The reserve text of a control host: fields that each end with "|", read as
// decimal numbers (0 where a field is not one); text after the last "|" is
// not read.
std::vector<int> metroIds(const std::string& a_text);

// An engine's VPD page list: codes in hexadecimal separated by ",", each cut
// to its low byte; none for an empty list.
std::vector<unsigned char> vpdPageCodes(const std::string& a_pages);
