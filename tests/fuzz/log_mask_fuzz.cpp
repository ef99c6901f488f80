// The masks of the log lines: a record text's password values, the
// physical-RDM state's "$3pass" entry and the password options of a mount
// option text. A password value that the text's own reader finds is never
// left in the masked text, whatever quotes the text holds.

#include <algorithm>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "linux/KXSOUtilLinux.h"
#include "localconfig/ArrayRecordText.h"
#include "records/PasswordMask.h"
#include "virt/PRDMText.h"

namespace {

constexpr const char* kHidden = "******";

size_t entryEnds(const std::string& a_text)
{
    size_t count = 0;
    for (size_t at = a_text.find("%%"); at != std::string::npos; at = a_text.find("%%", at + 2))
        ++count;
    return count;
}

constexpr const char* kPasswordKeys[] = {"hostPassword", "password", "Password", "pass", "pwd", "passwd", "userPassword"};

// Where a_part stands in a_text, overlaps counted.
size_t occurrences(const std::string& a_text, const std::string& a_part)
{
    size_t count = 0;
    for (size_t at = a_text.find(a_part); at != std::string::npos; at = a_text.find(a_part, at + 1))
        ++count;
    return count;
}

// Every password value the record finder reads, quotes or none, is gone
// from the masked text: it may stand there only as often as the text
// holds it outside that value. ("*" means nothing to the finder or the
// mask: read without any, the text shows no value of the finder's that a
// "******" of the mask could complete.)
void masksFoundValues(std::string a_text)
{
    std::replace(a_text.begin(), a_text.end(), '*', '#');
    const std::string masked = kxMaskPasswordValues(a_text);
    for (const char* key : kPasswordKeys) {
        size_t begin = 0;
        size_t end = 0;
        if (!KxFindRecordField(a_text, key, begin, end) || begin == end)
            continue;
        const std::string value = a_text.substr(begin, end - begin);
        fuzzCheck(occurrences(masked, value) <=
                      occurrences(a_text.substr(0, begin), value) + occurrences(a_text.substr(end), value),
                  "a password value the record finder reads is masked");
    }
}

void masksRecord(const std::string& a_text)
{
    const std::string masked = kxMaskPasswordValues(a_text);
    for (const char* key : kPasswordKeys) {
        const std::string value = KxRecordValue(a_text, key);
        // A value already masked stays as it is.
        if (value.empty() || value.compare(0, 6, kHidden) == 0)
            continue;
        fuzzCheck(KxRecordValue(masked, key) != value, "a record's password value is masked");
    }
    masksFoundValues(a_text);
    std::string value;
    if (prdmFindValue(a_text, "$3pass", value) && !value.empty() && value != kHidden) {
        std::string shown;
        // (A record field masked around it may take entry ends away; then
        // the entry reads longer, with no byte of the password.)
        if (entryEnds(masked) == entryEnds(a_text) && prdmFindValue(masked, "$3pass", shown)) {
            const std::string hidden = kHidden;
            fuzzCheck(shown.compare(0, hidden.size(), hidden) == 0, "the state's password is masked");
            const std::string tail = shown.substr(hidden.size());
            fuzzCheck(tail.empty() || tail.size() > value.size() ||
                          value.compare(value.size() - tail.size(), tail.size(), tail) != 0,
                      "the state's password is masked whole");
        }
    }
}

// Where the password values of an option text lie: each from just after
// the "=" of an option whose name names a password up to the first comma
// outside double quotes (a backslash escapes the byte after it, but never
// the comma: the split cuts there whatever stands before it), or the end.
std::vector<std::pair<size_t, size_t>> passwordValues(const std::string& a_text)
{
    std::vector<std::pair<size_t, size_t>> values;
    for (size_t start = 0; start <= a_text.size();) {
        const size_t comma = std::min(a_text.find(',', start), a_text.size());
        const size_t equals = a_text.find('=', start);
        if (equals >= comma || !kxNamesPassword(a_text.substr(start, equals - start))) {
            start = comma + 1;
            continue;
        }
        bool quoted = false;
        size_t end = equals + 1;
        for (; end < a_text.size() && (quoted || a_text[end] != ','); ++end) {
            if (a_text[end] == '\\' && end + 1 < a_text.size() && a_text[end + 1] != ',')
                ++end;
            else if (a_text[end] == '"')
                quoted = !quoted;
        }
        values.emplace_back(equals + 1, end);
        start = end + 1;
    }
    return values;
}

void masksOptions(const std::string& a_text)
{
    // The whole text: each password value hidden, the rest as it was.
    std::string want;
    size_t copied = 0;
    for (const auto& value : passwordValues(a_text)) {
        want.append(a_text, copied, value.first - copied).append(kHidden);
        copied = value.second;
    }
    want.append(a_text, copied, std::string::npos);
    fuzzSame(want, kxMaskOptionPasswords(a_text), "an option text is masked through each password value");

    // The options as the mount's split cuts them, one log line each.
    std::vector<std::string> options;
    ParseNFSMountOptions(a_text.c_str(), options);
    const std::vector<std::string> shown = kxMaskOptionPieces(options);
    fuzzCheck(shown.size() == options.size(), "one line per option");
    std::string joined;
    std::vector<size_t> starts;
    for (const std::string& option : options) {
        joined += joined.empty() && starts.empty() ? "" : ",";
        starts.push_back(joined.size());
        joined += option;
    }
    const auto values = passwordValues(joined);
    for (size_t i = 0; i < options.size(); ++i) {
        std::string line = options[i];
        for (const auto& value : values) {
            if (value.first < starts[i] && starts[i] <= value.second)
                line = kHidden;  // a piece cut from a quoted value
            else if (starts[i] <= value.first && value.first <= starts[i] + options[i].size())
                line = options[i].substr(0, value.first - starts[i]) + kHidden;
        }
        fuzzSame(line, shown[i], "an option's line hides its password value");
    }
    kxMaskedCommandText({"mount", "-o", a_text, a_text});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    masksRecord(text);
    // The options reach the mount as a C string.
    masksOptions(text.substr(0, text.find('\0')));
    return 0;
}
