/*
 * Rewrites text so that control bytes cannot break up a log line or a mount table field. Log text
 * gets readable escapes and is left unchanged where it has no control bytes, while the mount table
 * form uses octal and also covers blanks, quotes and backslashes.
 */
#include "platform/text/LogText.h"

void appendEscaped(std::string& a_out, const char* a_text, std::size_t a_size)
{
    static const char kDigits[] = "0123456789abcdef";
    const char* plain = a_text;  // the start of the bytes not yet appended
    const char* end = a_text + a_size;
    for (const char* at = a_text; at != end; ++at) {
        const unsigned byte = static_cast<unsigned char>(*at);
        // Tabs and bytes from 0x80 up stay as they are, so UTF-8 text passes unchanged.
        if ((byte >= 0x20u || byte == '\t') && byte != 0x7fu)
            continue;
        a_out.append(plain, at);
        if (byte == '\r')
            a_out += "\\r";
        else if (byte == '\n')
            a_out += "\\n";
        else {
            // The high and low half of the byte pick the digits: 0x1b becomes "\x1b". The array
            // has no terminator, hence the explicit size.
            const char escaped[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xfu]};
            a_out.append(escaped, sizeof(escaped));
        }
        plain = at + 1;
    }
    // Adds the run after the last escaped byte, or the whole text if nothing was escaped.
    a_out.append(plain, end);
}

std::string noticeLine(const std::string& a_notice)
{
    std::size_t body = a_notice.size();
    // One final newline ends the line and is kept; earlier ones are escaped as "\n".
    if (body > 0 && a_notice[body - 1] == '\n')
        --body;
    if (!holdsControlBytes(a_notice.data(), body))
        return a_notice;
    std::string line;
    line.reserve(a_notice.size() + 16);
    appendEscaped(line, a_notice.data(), body);
    line.append(a_notice, body, std::string::npos);
    return line;
}

std::string mountTableForm(const std::string& a_text)
{
    std::string out;
    out.reserve(a_text.size());
    for (const char c : a_text) {
        const unsigned byte = static_cast<unsigned char>(c);
        if (byte > 0x20u && byte != 0x7fu && c != '\\' && c != '\'' && c != '"') {
            out += c;
            continue;
        }
        // Three octal digits, highest first: a space, 0x20, becomes "\040" and a backslash "\134".
        // Escaping the backslash itself keeps it distinct from the start of an escape.
        const char escaped[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7u)),
                                static_cast<char>('0' + (byte & 7u))};
        out.append(escaped, sizeof(escaped));
    }
    return out;
}
