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

// A list of records, each element's dump indented under the list's name;
// a_separator, when given, follows every element.
template <class Iterator>
void appendList(std::string& a_out, const char* a_name, Iterator a_begin, Iterator a_end,
                const char* a_separator = nullptr)
{
    a_out += "  <";
    a_out += a_name;
    a_out += ">\n";
    std::string element;
    for (Iterator it = a_begin; it != a_end; ++it) {
        it->dump(element);
        size_t start = 0;
        while (start < element.size()) {
            size_t end = element.find('\n', start);
            if (end == std::string::npos)
                end = element.size();
            a_out += "    ";
            a_out.append(element, start, end - start);
            a_out += '\n';
            start = end + 1;
        }
        if (a_separator)
            a_out += a_separator;
    }
}

}  // namespace kxrecords
