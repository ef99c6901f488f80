/*
 * Checks the text form of messages whose fields are stored under numeric keys of index, id, type
 * hash and field hash. One message is filled, serialized and decoded into a second one, which must
 * give back the same values and the same text. Other tests show that a near-miss key finds
 * nothing, that malformed text is refused and leaves the message empty, and that the log text
 * hides sealed and credential values.
 */
#include <gtest/gtest.h>

#include "platform/services/CNMessageBase.h"
#include "platform/services/CloneMessages.h"

namespace {

constexpr uint32_t kType = 0x161cf25c;

} // namespace

TEST(CNMessageBase, FieldsRoundTripThroughTheText)
{
    Vek::OracleTestCloneMetaData written;
    written.setstring(9, 18, kType, 0x7f5b00, "/clone/path|more");
    // The value lies below the 32-bit minimum of -2147483648, so a field cut down to an int on the
    // way would come back different.
    written.setint64(10, 22, kType, 0xa8d6a, -5000000000LL);
    written.setpstringobject(3, 7, kType, 0x1234, pstring("sealed"));
    // With true as first argument the accessor creates the nested message. The same key with
    // false, as used on the decoded side, only finds one that is already there.
    CNMessageBase* nested = written.getObjectAccessor(true, false, 4, 8, kType, 0x4444, 20, 0);
    ASSERT_NE(nested, nullptr);
    nested->setstring(1, 1, 0x1, 0x2, "inner");

    Vek::OracleTestCloneMetaData read;
    ASSERT_EQ(read.unserialize(written.serialize()), 0);
    EXPECT_EQ(read.getstring(9, 18, kType, 0x7f5b00), "/clone/path|more");
    // This getter takes the id 22 but no index, while isSet takes the index 10 but no id; both
    // must find the one field.
    EXPECT_EQ(read.getint64(22, kType, 0xa8d6a), -5000000000LL);
    EXPECT_TRUE(read.isSet(10, kType, 0xa8d6a));
    EXPECT_EQ(read.getpstringobject(3, 7, kType, 0x1234).str(), "sealed");
    CNMessageBase* readNested = read.getObjectAccessor(false, false, 4, 8, kType, 0x4444, 20, 0);
    ASSERT_NE(readNested, nullptr);
    EXPECT_EQ(readNested->getstring(1, 1, 0x1, 0x2), "inner");
    EXPECT_EQ(read.serialize(), written.serialize());
}

TEST(CNMessageBase, AFieldReadsOnlyUnderItsOwnKey)
{
    Vek::CloneCleanUpOptions options;
    // The named setter stores under index 1, id 1, type 0x16a331d7 and field 0x7f5b00, which is
    // why the first row below finds the text by raw numbers.
    options.set(options.kLogDir, "/clone/logs");
    struct Case {
        int index, id;
        uint32_t typeHash, fieldHash;
        const char* want;
    };
    const Case kCases[] = {
        {1, 1, 0x16a331d7, 0x7f5b00, "/clone/logs"},
        {2, 1, 0x16a331d7, 0x7f5b00, ""},  // another index
        {1, 2, 0x16a331d7, 0x7f5b00, ""},  // another id
        {1, 1, 0x161cf25c, 0x7f5b00, ""},  // another type
        {3, 9, 0x16a331d7, 0xd87ed6, ""},  // not set
    };
    for (const Case& c : kCases)
        EXPECT_EQ(options.getstring(c.index, c.id, c.typeHash, c.fieldHash), c.want) << c.index << "/" << c.id;
    EXPECT_EQ(options.getint64(1, 0x16a331d7, 0x7f5b00), 0);  // a text is no number
    EXPECT_FALSE(options.isSet(3, 0x16a331d7, 0xd87ed6));
    EXPECT_EQ(options.getObjectAccessor(false, false, 7, 25, 0x16a331d7, 0xc40f86, 20, 0), nullptr);
    // Creation is asked for, but the key already holds a text, so no nested message takes its
    // place.
    EXPECT_EQ(options.getObjectAccessor(true, false, 1, 1, 0x16a331d7, 0x7f5b00, 20, 0), nullptr);
}

TEST(CNMessageBase, TextsThatAreNotTheMessageDoNotDecode)
{
    // The message pair must be 22 and 352 here, so 12 and 599 is refused. Later rows each spoil
    // one detail, such as a field without a value, a hash without 0x, or one key given twice.
    const char* kTexts[] = {
        "",
        "not json",
        "[1,2]",
        R"({"fields":[]})",
        R"({"message":[12,599],"fields":[]})",
        R"({"message":[22,352],"fields":{}})",
        R"({"message":[22,352],"fields":[{"index":1,"id":1,"type":"0x16a331d7","field":"0x7f5b00"}]})",
        R"({"message":[22,352],"fields":[{"index":1,"id":1,"type":"16a331d7","field":"0x7f5b00","string":"a"}]})",
        R"({"message":[22,352],"fields":[{"index":1,"id":1,"type":"0x16a331d7","field":"0x7f5b00","string":1}]})",
        (R"({"message":[22,352],"fields":[{"index":1,"id":1,"type":"0x16a331d7","field":"0x7f5b00","string":"a"},)"
         R"({"index":1,"id":1,"type":"0x16a331d7","field":"0x7f5b00","string":"b"}]})"),
        R"({"message":[22,352],"fields":[{"index":7,"id":25,"type":"0x16a331d7","field":"0xc40f86","object":{}}]})",
    };
    for (const char* text : kTexts) {
        Vek::CloneCleanUpOptions options;
        // Set beforehand so that the check after decoding shows a refused text also clears earlier
        // fields.
        options.set(options.kBinDir, "/before");
        EXPECT_NE(options.unserialize(text), 0) << text;
        EXPECT_EQ(options.get(options.kBinDir), "") << text;
    }
    // Messages nested without end are refused, not recursed into.
    std::string deep = R"({"message":[22,352],"fields":[{"index":1,"id":1,"type":"0x1","field":"0x2","object":)";
    for (int i = 0; i < 5000; ++i)
        deep += R"({"message":[20,0],"fields":[{"index":1,"id":1,"type":"0x1","field":"0x2","object":)";
    deep += R"({"message":[20,0]})";
    // The opening text plus 5000 repeats leave 5001 levels to close, so the JSON is balanced and
    // is not refused for a missing bracket.
    for (int i = 0; i < 5001; ++i)
        deep += "}]}";
    Vek::CloneCleanUpOptions deepest;
    EXPECT_NE(deepest.unserialize(deep), 0);
    Vek::CloneCleanUpOptions empty;
    // Leaving out the field list is allowed and gives an empty message, whereas a list of the
    // wrong kind is refused above.
    EXPECT_EQ(empty.unserialize(R"({"message":[22,352]})"), 0);
}

TEST(CNMessageBase, TheLogFormMasksCredentials)
{
    Vek::CloneCleanUpOptions options;
    options.set(options.kUserName, "dbadmin");
    options.setpstringobject(40, 41, 0x1, 0x2, pstring("top-level-secret"));
    options.credential(true)->setstring(1, 1, 0x148f63a6, 0x1, "nested-user");
    options.credential(true)->setpstringobject(2, 5, 0x148f63a6, 0x89ba9b, pstring("sealed-password"));
    std::string shown = options.logText();
    // An ordinary top-level text stays readable; without this check an empty log text would pass
    // the loop below.
    EXPECT_NE(shown.find("dbadmin"), std::string::npos);
    for (const char* hidden : {"top-level-secret", "nested-user", "sealed-password"})
        EXPECT_EQ(shown.find(hidden), std::string::npos) << hidden;
    EXPECT_EQ(CNMessageBase::lengthOnly("password=x"), "<10 bytes>");
}
