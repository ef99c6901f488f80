#pragma once

#include <string>

namespace kxrecords {

// One line of a record dump: "  name=[value]".
inline void appendField(std::string& a_out, const char* a_name, const std::string& a_value)
{
    a_out += "  ";
    a_out += a_name;
    a_out += "=[";
    a_out += a_value;
    a_out += "]\n";
}

}  // namespace kxrecords
