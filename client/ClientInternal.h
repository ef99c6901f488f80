#pragma once

#include <string>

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
