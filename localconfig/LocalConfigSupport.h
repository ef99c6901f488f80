#pragma once

#include "MM_SMControlHostInfo.h"
#include "MM_SMSnapShotEngineInfo.h"

// Present (with any value) when arrays, engines and configuration values
// come from the local files instead of the central server.
constexpr const char* kLocalModeVariable = "TRELVO_LOCAL_MODE";

// Release the texts of a transfer record and leave them null.
void KxFreeEngineTexts(MM_SMSnapShotEngineInfo& a_engine);
void KxFreeControlHostTexts(MM_SMControlHostInfo& a_info);
