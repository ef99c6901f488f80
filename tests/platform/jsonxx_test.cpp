/*
 * Pins how jsonxx objects treat wrong types, bad input, replaced members and text that is not
 * UTF-8. A wrong type or a missing member reads as 0, "" or false instead of failing, so has() is
 * what tells an absent value from a real zero.
 */
#include <gtest/gtest.h>

#include "platform/text/jsonxx.h"

TEST(Jsonxx, MemberCountsOnlyWithItsType)
{
    jsonxx::Object o;
    ASSERT_TRUE(o.parse(R"({"name":"vm1","count":3,"on":true,"wrong":"7","neg":-2.9})"));
    EXPECT_TRUE(o.has<jsonxx::String>("name"));
    EXPECT_EQ(o.get<jsonxx::String>("name"), "vm1");
    EXPECT_EQ(o.get<jsonxx::Number>("count"), 3);
    EXPECT_TRUE(o.get<jsonxx::Boolean>("on"));
    // A number sent as text is no number: the reader keeps its default.
    EXPECT_FALSE(o.has<jsonxx::Number>("wrong"));
    EXPECT_EQ(o.get<jsonxx::Number>("wrong"), 0);
    EXPECT_EQ(o.get<jsonxx::String>("count"), "");
    EXPECT_FALSE(o.get<jsonxx::Boolean>("missing"));
    // The cast cuts toward zero: -2.9 becomes -2, not -3.
    EXPECT_EQ(static_cast<long>(o.get<jsonxx::Number>("neg")), -2);
}

TEST(Jsonxx, BadTextGivesEmptyObject)
{
    const char* kTexts[] = {"", "not json", "[1,2]", "{\"a\":", "42"};
    for (const char* text : kTexts) {
        jsonxx::Object o;
        // Gives the object a member first, so that being empty afterwards shows the failed parse
        // cleared it. "[1,2]" and "42" are valid JSON but not objects.
        o.import("old", true);
        EXPECT_FALSE(o.parse(text)) << text;
        EXPECT_TRUE(o.empty()) << text;
    }
}

TEST(Jsonxx, ImportReplacesAndWritesBack)
{
    jsonxx::Object o;
    ASSERT_TRUE(o.parse(R"({"HbaL":"h1","Rtrn":true})"));
    o.import("Rtrn", false);
    jsonxx::Object back;
    ASSERT_TRUE(back.parse(o.json()));
    EXPECT_FALSE(back.get<jsonxx::Boolean>("Rtrn"));
    EXPECT_TRUE(back.has<jsonxx::Boolean>("Rtrn"));
    EXPECT_EQ(back.get<jsonxx::String>("HbaL"), "h1");
    // Still two members: the import replaced "Rtrn" instead of adding a second one.
    EXPECT_EQ(back.size(), 2u);
}

TEST(Jsonxx, WritesTextThatIsNotUtf8WithoutThrowing)
{
    jsonxx::Object o;
    o.import("vm", std::string("caf\xe9 vm"));  // Latin-1 from a host name or label
    std::string text;
    EXPECT_NO_THROW(text = o.json());
    jsonxx::Object back;
    ASSERT_TRUE(back.parse(text));
    EXPECT_TRUE(back.has<jsonxx::String>("vm"));
}
