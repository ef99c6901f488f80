#pragma once

// Present (with any value) when arrays, engines and configuration values
// come from the local files instead of the central server.
constexpr const char* kLocalModeVariable = "TRELVO_LOCAL_MODE";
