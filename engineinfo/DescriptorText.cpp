#include "engineinfo/DescriptorText.h"

namespace {

std::string escape(const std::string& a_text, bool a_separators)
{
    std::string out;
    // Room for the worst case, so that a secret is never left behind in a
    // buffer given up while growing.
    out.reserve(a_text.size() * 2 + 1);
    for (char c : a_text) {
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '/': out += "\\/"; break;
        case '\\': out += "\\\\"; break;
        case ',':
        case '}':
            if (a_separators)
                out += '\\';
            out += c;
            break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace

std::string formatString(const std::string& a_text) { return escape(a_text, false); }

std::string formatRecordValue(const std::string& a_text) { return escape(a_text, true); }

std::string deformatString(const std::string& a_text)
{
    std::string out;
    out.reserve(a_text.size());
    for (size_t i = 0; i < a_text.size(); ++i) {
        char c = a_text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 == a_text.size())
            break;  // a lone trailing backslash is dropped
        char next = a_text[++i];
        switch (next) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += next; break;  // no numeric escapes: "\u0041" gives "u0041"
        }
    }
    return out;
}
