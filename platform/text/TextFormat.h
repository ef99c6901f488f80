#pragma once

#include <cstdarg>
#include <string>

// printf-style text of any length; empty for a null format.
std::string formatText(const char* a_format, va_list a_args);

// The system's text for an errno value.
std::string errorText(int a_error);
