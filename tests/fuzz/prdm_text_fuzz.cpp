// The physical-RDM texts: the "%%" entry texts of the state and mount
// records, the list encodings and the snap handler's attach and detach
// answers. The input is read as each of them; it is also cut into an entry
// text, a key and a value, and a value that is set must read back whole
// while the other entries keep theirs.

#include <vector>

#include "FuzzCheck.h"
#include "virt/PRDMText.h"

namespace {

std::string joined(const std::vector<std::string>& a_items, const std::string& a_delimiter, bool a_ended)
{
    std::string text;
    for (size_t i = 0; i < a_items.size(); ++i) {
        if (i > 0 && !a_ended)
            text += a_delimiter;
        text += a_items[i];
        if (a_ended)
            text += a_delimiter;
    }
    return text;
}

void readsLists(const std::string& a_text)
{
    const std::vector<std::string> bars = prdmBarItems(a_text);
    fuzzSame(a_text.substr(0, a_text.rfind('|') + 1), joined(bars, "|", true), "bar items join back");
    const std::vector<std::string> commas = prdmCommaItems(a_text);
    fuzzSame(a_text, joined(commas, ",", false), "comma items join back");
    for (const std::string& name : prdmProxyNames(a_text))
        fuzzCheck(!name.empty(), "no proxy name is empty");
    std::string lun;
    if (prdmLunOfPath(a_text, lun))
        fuzzCheck(lun.find(',') == std::string::npos, "a LUN ends at a \",\"");
    const PRDMAnswers answers(a_text);
    for (const std::string& item : commas) {
        const PRDMAnswer* answer = answers.find(item.substr(0, item.find(':')));
        if (answer && answer->complete)
            fuzzCheck(answer->diskName.find(',') == std::string::npos, "a disk name ends at a \",\"");
    }
}

// The keys the road reads, each a "$<n><name>" text.
bool keyLike(const std::string& a_key)
{
    return !a_key.empty() && a_key.find(':') == std::string::npos && a_key.find('%') == std::string::npos;
}

void setsValue(const std::string& a_text)
{
    const std::vector<std::string> parts = fuzzFields(a_text, 4);
    std::string text = parts[0];
    const std::string& key = parts[1];
    const std::string& value = parts[2];
    const std::string& other = parts[3];
    std::string value2;
    prdmFindValue(text, key, value2);
    // A "%%" inside a value ends it: the entry text cannot hold one.
    if (!keyLike(key) || value.find("%%") != std::string::npos)
        return;
    std::string before;
    const bool otherThere = keyLike(other) && other != key && prdmFindValue(text, other, before);
    prdmSetValue(text, key, value);
    std::string read;
    fuzzCheck(prdmFindValue(text, key, read), "a value that is set is found");
    fuzzSame(value, read, "a value that is set reads back whole");
    if (otherThere) {
        std::string after;
        fuzzCheck(prdmFindValue(text, other, after), "another entry stays");
        fuzzSame(before, after, "another entry keeps its value");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size)
{
    const std::string text = fuzzText(a_data, a_size);
    readsLists(text);
    setsValue(text);
    std::string copy = text;
    prdmWipe(copy);
    fuzzCheck(copy.empty(), "a wiped text is empty");
    return 0;
}
