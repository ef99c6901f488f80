#include "records/PasswordMask.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>
#include <vector>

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

// Parts of a text, [begin, end), each shown as kHidden.
using Spans = std::vector<std::pair<size_t, size_t>>;

// The state records' "$3pass:" values, each up to the "%%" that ends it
// (as the state's reader ends it).
Spans stateValues(const std::string& a_text)
{
    Spans spans;
    for (size_t at = a_text.find(kStatePassword); at != std::string::npos; at = a_text.find(kStatePassword, at)) {
        const size_t value = at + kStatePassword.size();
        size_t end = a_text.find(kStateEnd, value);
        if (end == std::string::npos)
            end = a_text.size();
        // A value may end in "%": the entry ends at the last two of the run.
        while (end + kStateEnd.size() < a_text.size() && a_text[end + kStateEnd.size()] == '%')
            ++end;
        spans.emplace_back(value, end);
        at = end;
    }
    return spans;
}

// The password values of a name-value text read as JSON or as a flat
// record: a quoted value is hidden through its closing quote, and a key
// may follow any "{" or a "," that a backslash escapes.
void jsonValues(const std::string& a_text, Spans& a_spans)
{
    // Where the key of the current field starts: at the text's start (as the
    // record finder reads it), after "{" or ","; npos inside a value.
    size_t keyStart = 0;
    for (size_t i = 0; i < a_text.size(); ++i) {
        const char c = a_text[i];
        if (c == '\\') {
            // A reader that knows no escapes would take a password key
            // after an escaped "," or "{": it is hidden as well.
            if (i + 1 < a_text.size() && (a_text[i + 1] == ',' || a_text[i + 1] == '{'))
                keyStart = i + 2;
            ++i;
        } else if (c == '{' || c == ',') {
            keyStart = i + 1;
            // A quoted key may hold any byte.
            size_t key = keyStart;
            while (key < a_text.size() && blank(a_text[key]))
                ++key;
            if (key < a_text.size() && a_text[key] == '"')
                i = pastQuoted(a_text, key) - 1;
        } else if (c == ':' && keyStart != std::string::npos) {
            const bool secret = kxNamesPassword(a_text.substr(keyStart, i - keyStart));
            keyStart = std::string::npos;
            size_t value = i + 1;
            while (value < a_text.size() && blank(a_text[value]))
                ++value;
            const bool quoted = value < a_text.size() && a_text[value] == '"';
            if (!secret) {
                if (quoted)  // its "," and "}" are its own
                    i = pastQuoted(a_text, value) - 1;
                continue;
            }
            const size_t end = quoted ? pastQuoted(a_text, value) : valueEnd(a_text, value);
            a_spans.emplace_back(i + 1, end);
            i = end - 1;
        }
    }
}

// The password values the record finder (KxFindRecordField) reads: a key
// at the text's start, after its first "{" or after a "," that no
// backslash escapes, whatever quotes stand before it, and its value up to
// the finder's separator. The JSON reading above skips a quoted value, so
// on its own it would miss a key after a quote the finder knows nothing of.
void finderValues(const std::string& a_text, Spans& a_spans)
{
    // The key of a field runs to the first ":" before the next separator.
    auto field = [&](size_t a_from) {
        for (size_t i = a_from; i < a_text.size(); ++i) {
            if (a_text[i] == '\\' && i + 1 < a_text.size() && (a_text[i + 1] == '\\' || a_text[i + 1] == ','))
                ++i;
            else if (a_text[i] == ',')
                return;
            else if (a_text[i] == ':') {
                if (!kxNamesPassword(a_text.substr(a_from, i - a_from)))
                    return;
                // A quoted value is hidden through its closing quote too.
                size_t value = i + 1;
                while (value < a_text.size() && blank(a_text[value]))
                    ++value;
                size_t end = valueEnd(a_text, value);
                if (value < a_text.size() && a_text[value] == '"')
                    end = std::max(end, pastQuoted(a_text, value));
                a_spans.emplace_back(i + 1, end);
                return;
            }
        }
    };
    field(0);
    const size_t brace = a_text.find('{');
    if (brace != std::string::npos)
        field(brace + 1);
    for (size_t i = 0; i < a_text.size(); ++i) {
        if (a_text[i] == '\\')
            ++i;
        else if (a_text[i] == ',')
            field(i + 1);
    }
}

// a_text with each run of overlapping or touching spans shown as kHidden.
std::string hidden(const std::string& a_text, Spans a_spans)
{
    std::sort(a_spans.begin(), a_spans.end());
    std::string out;
    out.reserve(a_text.size());
    size_t copied = 0;
    for (size_t i = 0; i < a_spans.size();) {
        const size_t begin = a_spans[i].first;
        size_t end = a_spans[i].second;
        for (++i; i < a_spans.size() && a_spans[i].first <= end; ++i)
            end = std::max(end, a_spans[i].second);
        out.append(a_text, copied, begin - copied).append(kHidden);
        copied = end;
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

// Every reader's password values are hidden: what the state's reader, a
// JSON reader and the record finder each take for one.
std::string kxMaskPasswordValues(const std::string& a_text)
{
    Spans spans = stateValues(a_text);
    // The JSON reading sees the state's values as hidden ones, so nothing in
    // them opens a quote or a key.
    std::string plain = a_text;
    for (const auto& span : spans)
        std::fill(plain.begin() + static_cast<std::ptrdiff_t>(span.first),
                  plain.begin() + static_cast<std::ptrdiff_t>(span.second), '*');
    jsonValues(plain, spans);
    finderValues(a_text, spans);
    return hidden(a_text, std::move(spans));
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
