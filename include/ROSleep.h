#pragma once

#include "KxSnapExport.h"

// Sleeps the calling thread a_milliseconds through the process-wide clock.
KXSNAP_API void ROSLEEP_InTeRnAl(unsigned int a_milliseconds, const char* a_file, int a_line);

#define ROSLEEP(ms) ROSLEEP_InTeRnAl((ms), __FILE__, __LINE__)
