#include "records/PasswordMask.h"

#include <algorithm>
#include <cctype>

#include "localconfig/ArrayRecordText.h"

namespace {

const char* const kHidden = "******";
const std::string kStatePassword = "$3pass:";
const std::string kStateEnd = "%%";

bool blank(char a_c) { return a_c == ' ' || a_c == '\t' || a_c == '\r' || a_c == '\n'; }

// The index just past a quoted text that starts at a_open (a '"'): past the
// first quote no backslash escapes, or the text's end.
size_t pastQuoted(const std::string& a_text, size_t a_open)
{
    for (size_t i = a_open + 1; i < a_text.size(); ++i) {
        if (a_text[i] == '\\')
            ++i;
        else if (a_text[i] == '"')
            return i + 1;
    }
    return a_text.size();
}

// Where an unquoted value that starts at a_from ends as its readers end it:
// at the first "," or "}" that no backslash escapes (the record texts put
// one before those bytes in values), or at the text's end.
size_t valueEnd(const std::string& a_text, size_t a_from)
{
    return std::min(KxRecordSeparatorAfter(a_text, a_from), a_text.size());
}

// The state records' "$3pass:" values, each up to the "%%" that ends it
// (as the state's reader ends it).
std::string maskStateValues(const std::string& a_text)
{
    size_t at = a_text.find(kStatePassword);
    if (at == std::string::npos)
        return a_text;
    std::string out;
    size_t copied = 0;
    for (; at != std::string::npos; at = a_text.find(kStatePassword, at)) {
        const size_t value = at + kStatePassword.size();
        size_t end = a_text.find(kStateEnd, value);
        if (end == std::string::npos)
            end = a_text.size();
        // A value may end in "%": the entry ends at the last two of the run.
        while (end + kStateEnd.size() < a_text.size() && a_text[end + kStateEnd.size()] == '%')
            ++end;
        out.append(a_text, copied, value - copied).append(kHidden);
        copied = end;
        at = end;
    }
    return out.append(a_text, copied, std::string::npos);
}

} // namespace

bool kxNamesPassword(const std::string& a_key)
{
    // The whole name, without the quotes and blanks around it.
    size_t first = 0, last = a_key.size();
    while (first < last && (blank(a_key[first]) || a_key[first] == '"'))
        ++first;
    while (last > first && (blank(a_key[last - 1]) || a_key[last - 1] == '"'))
        --last;
    std::string lower;
    for (size_t i = first; i < last; ++i)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(a_key[i])));
    return lower == "pass" || lower == "passwd" || lower == "pwd" || lower.find("password") != std::string::npos;
}

std::string kxMaskPasswordValues(const std::string& a_text)
{
    const std::string text = maskStateValues(a_text);
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    // Where the key of the current field starts: at the text's start (as the
    // record finder reads it), after "{" or ","; npos inside a value.
    size_t keyStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            // A reader that knows no escapes would take a password key
            // after an escaped "," or "{": it is hidden as well.
            if (i + 1 < text.size() && (text[i + 1] == ',' || text[i + 1] == '{'))
                keyStart = i + 2;
            ++i;
        } else if (c == '{' || c == ',') {
            keyStart = i + 1;
            // A quoted key may hold any byte.
            size_t key = keyStart;
            while (key < text.size() && blank(text[key]))
                ++key;
            if (key < text.size() && text[key] == '"')
                i = pastQuoted(text, key) - 1;
        } else if (c == ':' && keyStart != std::string::npos) {
            const bool secret = kxNamesPassword(text.substr(keyStart, i - keyStart));
            keyStart = std::string::npos;
            size_t value = i + 1;
            while (value < text.size() && blank(text[value]))
                ++value;
            const bool quoted = value < text.size() && text[value] == '"';
            if (!secret) {
                if (quoted)  // its "," and "}" are its own
                    i = pastQuoted(text, value) - 1;
                continue;
            }
            const size_t end = quoted ? pastQuoted(text, value) : valueEnd(text, value);
            out.append(text, copied, i + 1 - copied).append(kHidden);
            copied = end;
            i = end - 1;
        }
    }
    return out.append(text, copied, std::string::npos);
}


namespace {

// Whether a double quote is left open at the end of a_piece, reading from
// a_from with a_open telling whether one was open there; a backslash
// escapes the byte after it.
bool quoteOpenAfter(const std::string& a_piece, size_t a_from, bool a_open)
{
    for (size_t i = a_from; i < a_piece.size(); ++i) {
        if (a_piece[i] == '\\')
            ++i;
        else if (a_piece[i] == '"')
            a_open = !a_open;
    }
    return a_open;
}

struct MaskedPiece {
    std::string shown;
    bool inValue;  // a piece the split cut from the quoted value of the option before it
};

// The pieces of an option text cut at its commas, password values hidden: a
// value that leaves a quote open ("password="a,b"") runs on, hidden, through
// the piece that closes it.
std::vector<MaskedPiece> maskPieces(const std::vector<std::string>& a_pieces)
{
    std::vector<MaskedPiece> out;
    out.reserve(a_pieces.size());
    bool inQuotes = false;
    for (const std::string& piece : a_pieces) {
        if (inQuotes) {
            out.push_back({kHidden, true});
            inQuotes = quoteOpenAfter(piece, 0, true);
            continue;
        }
        const size_t equals = piece.find('=');
        if (equals == std::string::npos || !kxNamesPassword(piece.substr(0, equals))) {
            out.push_back({piece, false});
            continue;
        }
        out.push_back({piece.substr(0, equals + 1) + kHidden, false});
        inQuotes = quoteOpenAfter(piece, equals + 1, false);
    }
    return out;
}

} // namespace

std::vector<std::string> kxMaskOptionPieces(const std::vector<std::string>& a_pieces)
{
    std::vector<std::string> shown;
    shown.reserve(a_pieces.size());
    for (MaskedPiece& piece : maskPieces(a_pieces))
        shown.push_back(std::move(piece.shown));
    return shown;
}

std::string kxMaskOptionPasswords(const std::string& a_options)
{
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        const size_t end = a_options.find(',', start);
        pieces.push_back(a_options.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string out;
    bool first = true;
    for (const MaskedPiece& piece : maskPieces(pieces)) {
        if (piece.inValue)
            continue;
        if (!first)
            out += ',';
        out += piece.shown;
        first = false;
    }
    return out;
}

std::string kxMaskedCommandText(const std::vector<std::string>& a_argv)
{
    std::string text;
    for (size_t i = 0; i < a_argv.size(); ++i) {
        if (i)
            text += ' ';
        text += kxMaskOptionPasswords(kxMaskPasswordValues(a_argv[i]));
    }
    return text;
}
