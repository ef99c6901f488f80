/*
 * Runs the XML row handlers over fixture files and small files written on the spot, and compares
 * the maps they hand back with known values. Many cases go through parseConfigs, which builds a
 * handler, parses one path and copies out whatever rows were finished, so a failed parse can still
 * be checked for its earlier rows. The cases range from field conversion and duplicate keys to
 * external entities and parallel parsing. The exception and text conversion cases bypass the rows
 * and need the parser library started first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>

#include "KxTrelvoXMLException.h"
#include "LocalArrayConfigHandler.h"
#include "SMConfigsHandler.h"
#include "SMMasterConfigsHandler.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "localconfig/XercesSupport.h"

namespace {

std::string fixture(const std::string& a_name) { return std::string(KXSNAP_TEST_DATA_DIR) + "/localconfig/data/" + a_name; }

std::string writeFile(const TempDir& a_dir, const std::string& a_name, const std::string& a_text)
{
    std::string path = a_dir.file(a_name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(path) << a_text;
    return path;
}

// Builds a new handler per call, so no rows carry over and threads share no handler. The rows are
// fetched whether or not the parse succeeded; the failure cases rely on that.
std::map<int, SMConfigs> parseConfigs(const std::string& a_path, bool& a_ok, std::string& a_error)
{
    SMConfigsHandler handler;
    a_ok = handler.ParseXML(a_path, a_error);
    std::map<int, SMConfigs> rows;
    handler.GetSMConfigsMap(rows);
    return rows;
}

} // namespace

TEST(ConfigXml, MasterRowsConvertEachFieldByItsKind)
{
    SMMasterConfigsHandler handler;
    std::string error;
    ASSERT_TRUE(handler.ParseXML(fixture("master_configs.xml"), error)) << error;
    // Row 99 is put in beforehand to show that the getter replaces the map's content: rows 4 and
    // 12 are expected alone, and a getter that only added would leave three.
    std::map<int, SMMasterConfigs> rows{{99, SMMasterConfigs()}};
    handler.GetSMMasterConfigsMap(rows);

    ASSERT_EQ(rows.size(), 2u);
    const SMMasterConfigs& row = rows.at(4);
    EXPECT_EQ(row.Name, "  Use tunneling  ");
    EXPECT_FALSE(row.CheckRange);     // 2 is not 1
    EXPECT_TRUE(row.ShowInGUI);
    EXPECT_FALSE(row.IsValid);        // absent
    EXPECT_TRUE(row.OverrideBitMap);  // 2 is not 0
    // 8589934592 is 2 to the power 33, so a conversion through a 32-bit integer could not give it.
    EXPECT_EQ(row.DefaultLL, 8589934592LL);
    EXPECT_EQ(row.DefaultStr, "a & b");
    EXPECT_EQ(row.KeyName, "SMCONFIG_NAME_USE_TUNNELING");
    EXPECT_EQ(rows.at(12).VendorId, 3);
}

TEST(ConfigXml, ConfigRowsAreKeyedByConfigId)
{
    bool ok = false;
    std::string error;
    auto rows = parseConfigs(fixture("configs.xml"), ok, error);
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.at(3).ShowInGUI, 1);
    EXPECT_EQ(rows.at(3).IsValid, 0);
    EXPECT_EQ(rows.at(3).ValueLL, 8589934593LL);
    EXPECT_EQ(rows.at(7).ValueStr, "later");
    EXPECT_EQ(rows.at(5).AssocId, 9);
}

TEST(ConfigXml, NumbersReadLikeTheCLibrary)
{
    struct Case {
        const char* text;
        int want;
    };
    // Leading blanks are skipped and reading stops at the first character that is no digit, so
    // "12abc" gives 12. "abc" and the empty text have no digits and give 0 without failing the
    // parse.
    const Case kCases[] = {{"12", 12}, {" 12 ", 12}, {"12abc", 12}, {"abc", 0}, {"-4", -4}, {"", 0}};
    TempDir dir;
    for (const Case& c : kCases) {
        // The row has no ConfigId and so lands under key 0, which is why the check below takes
        // rows.begin() and looks up no id.
        std::string path = writeFile(dir, "c.xml",
                                     std::string("<r><row><ValueStr>x</ValueStr><ValueInt>") + c.text +
                                         "</ValueInt></row></r>");
        bool ok = false;
        std::string error;
        auto rows = parseConfigs(path, ok, error);
        ASSERT_TRUE(ok) << error;
        ASSERT_EQ(rows.size(), 1u) << c.text;
        EXPECT_EQ(rows.begin()->second.ValueInt, c.want) << c.text;
    }
}

TEST(ConfigXml, FirstRowOfAKeyStaysAndKeylessRowsGoUnderZero)
{
    TempDir dir;
    std::string path = writeFile(dir, "c.xml",
                                 "<r><row><ConfigId>2</ConfigId><ValueStr>first</ValueStr></row>"
                                 "<row><ConfigId>2</ConfigId><ValueStr>second</ValueStr></row>"
                                 "<row><ValueStr>keyless</ValueStr></row>"
                                 "<row><ValueStr>keyless again</ValueStr></row></r>");
    bool ok = false;
    std::string error;
    auto rows = parseConfigs(path, ok, error);
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at(2).ValueStr, "first");
    EXPECT_EQ(rows.at(0).ValueStr, "keyless");
}

// The text of ValueStr comes in pieces around the note child: "ab" and "cd" are joined and the
// child's "zz" is left out. The empty Unknown element passes, unlike Bogus in
// ForeignElementEndsTheParseAsAFailure, which has a blank inside.
TEST(ConfigXml, NestedElementsAndAttributesAreIgnored)
{
    TempDir dir;
    std::string path = writeFile(dir, "c.xml",
                                 "<r a='1'><row b='2'><ConfigId>4</ConfigId>"
                                 "<ValueStr c='3'>ab<note>zz</note>cd</ValueStr><Unknown/></row></r>");
    bool ok = false;
    std::string error;
    auto rows = parseConfigs(path, ok, error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(rows.at(4).ValueStr, "abcd");
}

TEST(ConfigXml, MalformedFileFailsWithTheLine)
{
    // Starts as true so that the false expected below can only come from the parse.
    bool ok = true;
    std::string error;
    auto rows = parseConfigs(fixture("malformed.xml"), ok, error);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("Fatal Error: "), std::string::npos) << error;
    EXPECT_NE(error.find("at line:  8\n"), std::string::npos) << error;
    ASSERT_EQ(rows.size(), 1u);  // the row completed before the error
    EXPECT_EQ(rows.count(1), 1u);
}

TEST(ConfigXml, MissingFileFails)
{
    bool ok = true;
    std::string error;
    auto rows = parseConfigs("/nonexistent/kxsnap/configs.xml", ok, error);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(rows.empty());
}

TEST(ConfigXml, ForeignElementEndsTheParseAsAFailure)
{
    TempDir dir;
    struct Case {
        std::string path;
        const char* want;
    };
    // Both inputs finish one row, id 1, ahead of the offending element. The text inside Bogus is a
    // single blank, so even white space there is refused.
    const Case kCases[] = {
        {fixture("invalid_element.xml"), " invalid element <config>."},
        {writeFile(dir, "f.xml", "<r><row><ConfigId>1</ConfigId></row><row><Bogus> </Bogus></row></r>"),
         " invalid element <Bogus>."},
    };
    for (const Case& c : kCases) {
        bool ok = true;
        std::string error;
        auto rows = parseConfigs(c.path, ok, error);
        EXPECT_FALSE(ok) << c.path;
        EXPECT_EQ(error.rfind(c.want, 0), 0u) << error;
        EXPECT_NE(error.find("at line:"), std::string::npos) << error;
        ASSERT_EQ(rows.size(), 1u) << c.path;
        EXPECT_EQ(rows.count(1), 1u);
    }
}

TEST(ConfigXml, LocalArrayRowsAreKeyedByHostId)
{
    LocalArrayConfigHandler handler;
    std::string error;
    ASSERT_TRUE(handler.ParseXML(fixture("local_array_config.xml"), error)) << error;
    std::map<int, ArrayConfig> rows;
    handler.GetArrayConfigMap(rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at(3).arrayId, "A1");
    EXPECT_EQ(rows.at(3).hostPassword, "3f9a0c");
}

TEST(ConfigXml, ExternalEntitiesAreNotFetched)
{
    TempDir dir;
    // Lies next to c.xml, where the relative name in the entity resolves, so a parser that tried
    // would find it. Success of the parse is left open; only the text of rows that do come back is
    // checked.
    writeFile(dir, "secret.txt", "top secret");
    std::string path = writeFile(dir, "c.xml",
                                 "<!DOCTYPE r [<!ENTITY x SYSTEM \"secret.txt\">]>"
                                 "<r><row><ConfigId>1</ConfigId><ValueStr>&x;</ValueStr></row></r>");
    bool ok = false;
    std::string error;
    auto rows = parseConfigs(path, ok, error);
    for (const auto& row : rows)
        EXPECT_EQ(row.second.ValueStr.find("secret"), std::string::npos);
}

// A file naming a grammar of its own: an external one, or one reached
// through a parameter entity, is never read (it would declare the entity
// the row uses); a grammar in the file itself that the rows break is only
// looked at, the rows load.
TEST(ConfigXml, AFilesOwnGrammarIsNeverFetchedAndItsRulesDoNotRefuseRows)
{
    TempDir dir;
    // This grammar is the only place that declares x, so "leaked" can appear in a row only if the
    // parser read the file.
    const std::string grammar = writeFile(dir, "g.dtd", "<!ENTITY x \"leaked\">");
    const std::string row = "<r><row><ConfigId>1</ConfigId><ValueStr>&x;</ValueStr></row></r>";
    const std::string fetched[] = {
        writeFile(dir, "system.xml", "<!DOCTYPE r SYSTEM \"" + grammar + "\">" + row),
        writeFile(dir, "url.xml", "<!DOCTYPE r SYSTEM \"file://" + grammar + "\">" + row),
        writeFile(dir, "parameter.xml", "<!DOCTYPE r [<!ENTITY % g SYSTEM \"" + grammar + "\"> %g;]>" + row),
    };
    for (const std::string& path : fetched) {
        bool ok = true;
        std::string error;
        auto rows = parseConfigs(path, ok, error);
        for (const auto& found : rows)
            EXPECT_EQ(found.second.ValueStr.find("leaked"), std::string::npos) << path;
    }

    // The declared content of r is one element called nothing, so both rows break it; treating
    // validation errors as fatal would refuse the file. The blanks around "a" must survive as
    // well.
    const std::string broken = writeFile(dir, "broken.xml",
                                         "<!DOCTYPE r [<!ELEMENT r (nothing)>]>"
                                         "<r><row><ConfigId>1</ConfigId><ValueStr> a </ValueStr></row>"
                                         "<row><ConfigId>2</ConfigId></row></r>");
    bool ok = false;
    std::string error;
    auto rows = parseConfigs(broken, ok, error);
    EXPECT_TRUE(ok) << error;
    ASSERT_EQ(rows.size(), 2u) << error;
    EXPECT_EQ(rows.at(1).ValueStr, " a ");
}

TEST(ConfigXml, ParsesRunSafelyOnManyThreads)
{
    std::vector<std::thread> threads;
    // One int per thread, sized before the first thread starts, lets the threads count without a
    // lock because none touches another's element. The counts are checked on the main thread after
    // the joins.
    std::vector<int> good(8, 0);
    for (size_t t = 0; t < good.size(); ++t) {
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 20; ++i) {
                bool ok = false;
                std::string error;
                auto rows = parseConfigs(fixture("configs.xml"), ok, error);
                if (ok && rows.size() == 3)
                    ++good[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int count : good)
        EXPECT_EQ(count, 20);
}

TEST(ConfigXml, HandlerExceptionNamesItsType)
{
    SMConfigsHandler warmUp;  // the parser library must be running
    std::string error;
    warmUp.ParseXML(fixture("configs.xml"), error);
    KxTrelvoXMLException exc("KxTrelvoXMLException");
    KxTrelvoXMLException copy(exc);
    // transcode allocates the string, and the caller must give it back through XMLString::release.
    // EXPECT_STREQ does not leave the function on a mismatch, so the release is reached.
    char* type = XERCES_CPP_NAMESPACE::XMLString::transcode(copy.getType());
    EXPECT_STREQ(type, "KxTrelvoXMLException");
    XERCES_CPP_NAMESPACE::XMLString::release(&type);
    // nothing of its own beyond the type name
    EXPECT_STREQ(copy.getSrcFile() ? copy.getSrcFile() : "", "");
    EXPECT_EQ(copy.getSrcLine(), 0u);
    EXPECT_EQ(copy.getMessage(), nullptr);
}

// The parser's text converts to and from UTF-8 exactly as the library's
// own transcoder does, for every length of character, and for what is not
// well-formed.
TEST(ConfigXML, TextConvertsAsTheLibrarysTranscoder)
{
    using namespace XERCES_CPP_NAMESPACE;
    KxXercesInitialise();
    // Covers UTF-8 characters of one to four bytes. The four-byte one, U+1F600, takes two UTF-16
    // units, D83D DE00; the last text puts a two-byte character after 1000 plain ones, at bytes
    // 1001 and 1002.
    const std::string narrow[] = {
        "plain", "caf\xc3\xa9", "\xe2\x82\xac 1", "\xf0\x9f\x98\x80!", "a\tb\nc", std::string(1000, 'x') + "\xc3\xa9",
    };
    for (const std::string& text : narrow) {
        TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
        const std::basic_string<XMLCh> want(wide.str(), wide.length());
        EXPECT_EQ(KxNarrowToXML(text), want) << text;
        TranscodeToStr back(want.c_str(), "UTF-8");
        EXPECT_EQ(KxXMLToNarrow(want.c_str()), std::string(reinterpret_cast<const char*>(back.str()), back.length()));
        EXPECT_EQ(KxXMLToNarrow(want.c_str()), text);
    }
    // Not well-formed: left to the library, whatever it makes of it.
    for (const std::string& text : {std::string("\xc3"), std::string("\xed\xa0\x80"), std::string("\xc0\xaf")}) {
        // Each side gets its own text and flag because the library may either throw or return
        // something. A side that throws leaves its string empty, so a throw on one side only shows
        // in the flags.
        std::basic_string<XMLCh> ours;
        std::basic_string<XMLCh> theirs;
        bool oursThrew = false;
        bool theirsThrew = false;
        try {
            ours = KxNarrowToXML(text);
        } catch (...) {
            oursThrew = true;
        }
        try {
            TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
            theirs.assign(wide.str(), wide.length());
        } catch (...) {
            theirsThrew = true;
        }
        EXPECT_EQ(oursThrew, theirsThrew);
        EXPECT_EQ(ours, theirs);
    }
    // 0xD800 is the first half of a surrogate pair and 'b' is not a second half. The final 0 ends
    // the string, as neither conversion is given a length.
    const XMLCh lone[] = {'a', 0xD800, 'b', 0};
    std::string ours;
    std::string theirs;
    bool oursThrew = false;
    bool theirsThrew = false;
    try {
        ours = KxXMLToNarrow(lone);
    } catch (...) {
        oursThrew = true;
    }
    try {
        TranscodeToStr narrow(lone, "UTF-8");
        theirs.assign(reinterpret_cast<const char*>(narrow.str()), narrow.length());
    } catch (...) {
        theirsThrew = true;
    }
    EXPECT_EQ(oursThrew, theirsThrew);
    EXPECT_EQ(ours, theirs);
}

// A configuration file is read only when it is a regular file: a FIFO
// there fails the parse at once instead of holding it.
TEST(ConfigXml, AFifoAtTheFileFailsAtOnce)
{
    TempDir dir;
    const std::string path = dir.file("configs.xml");
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
    // does here.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The answer is 0 for a failure with the expected message and 1 for another outcome of the
    // parse. kHung is checked on its own, so a wait is told apart from a wrong message.
    const int answer = runWithin(10, [&] {
        bool ok = true;
        std::string error;
        parseConfigs(path, ok, error);
        return !ok && error.find("not a regular file") != std::string::npos ? 0 : 1;
    });
    EXPECT_NE(answer, kHung) << "the parse waited on the FIFO";
    EXPECT_EQ(answer, 0);
}
