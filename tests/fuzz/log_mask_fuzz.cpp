// The masks of the log lines: a record text's password values, the
// physical-RDM state's "$3pass" entry and the password options of a mount
// option text. A password value that the text's own reader finds is never
// left in the masked text.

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

void masksRecord(const std::string& a_text)
{
    const std::string masked = kxMaskPasswordValues(a_text);
    // The record finder knows no quotes; the mask keeps to JSON's in a quoted text.
    const bool quoted = a_text.find('"') != std::string::npos;
    for (const char* key : {"hostPassword", "password", "Password", "pass", "pwd"}) {
        const std::string value = KxRecordValue(a_text, key);
        // A value already masked stays as it is.
        if (quoted || value.empty() || value.compare(0, 6, kHidden) == 0)
            continue;
        fuzzCheck(KxRecordValue(masked, key) != value, "a record's password value is masked");
    }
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

void masksOptions(const std::string& a_text)
{
    std::vector<std::string> options, masked;
    ParseNFSMountOptions(a_text.c_str(), options);
    ParseNFSMountOptions(kxMaskOptionPasswords(a_text).c_str(), masked);
    fuzzCheck(options.size() == masked.size(), "masking keeps the options");
    for (size_t i = 0; i < options.size(); ++i) {
        const size_t equals = options[i].find('=');
        if (equals == std::string::npos || !kxNamesPassword(options[i].substr(0, equals)))
            fuzzSame(options[i], masked[i], "an option without a password stays");
        else
            fuzzSame(options[i].substr(0, equals + 1) + kHidden, masked[i], "a password option is masked");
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
