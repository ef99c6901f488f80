/*
 * Checks how a tagged volume-group text is read into a UNIXLVInfo and written back by ToString.
 * Texts go in through the fixture's read, and the tests compare the public fields, the state flags
 * and the rewritten text. Failing texts go through a helper that turns the exception into its
 * message, so a table of cases can pin the wording and which problem is reported first. The last
 * two groups need no fixture: they cover the escaping that protects the metadata and the static
 * helpers for devices outside LVM.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KxException.h"
#include "SMSnapInfo.h"
#include "SMVolSnapInfo.h"
#include "unix/UNIXLVInfo.h"

namespace {

// The LVM form is recognised only when the text begins with exactly this. A space before it or a
// cut inside it gives an unknown text that raises nothing, while a full header with a tag missing
// raises an exception.
const std::string kHeader = "<metatype>LVM</metatype>";

class LVInfoTest : public ::testing::Test {
protected:
    // The 7 is the job id that the first test expects to find again in job_id.
    UNIXLVInfo read(const std::string& a_text) { return UNIXLVInfo(7, a_text, m_snaps, m_job); }
    // The message of the exception reading a_text raises; empty when none.
    std::string failure(const std::string& a_text)
    {
        // The function name and error number are checked here for each failure, so the case tables
        // need to list messages only. A text that reads without an exception gives "", which
        // matches none of the expected messages and so fails its case.
        try {
            read(a_text);
        } catch (const KxException& e) {
            EXPECT_EQ(e.getFunction(), "UNIXLVInfo::UNIXLVInfo");
            EXPECT_EQ(e.getErrno(), -1);
            return e.getMessage();
        }
        return "";
    }

    std::vector<SMSnapInfo> m_snaps;
    SMVolSnapInfo m_job;
};

TEST_F(LVInfoTest, TheLvmFormReadsAndWritesBackStably)
{
    // These texts are already in the form ToString writes: vendor, vguuid, vgmap, vglastmap,
    // vgrevertmap, vgmeta, then a newline, with map keys sorted. Only such a text can come back
    // unchanged; a new case in another order would fail although it reads well.
    const std::string kTexts[] = {
        // every part, maps in order
        kHeader + "<vendor>LVM2</vendor><vguuid>vg1</vguuid><vgmap>[lv1=lv1][pv1=pv1][vg1=vg1]</vgmap>"
                  "<vglastmap>[lv1=lvA][vg1=vgA][vgname=copy_vg]</vglastmap>"
                  "<vgrevertmap>[lv1=lvR]</vgrevertmap><vgmeta>a &lt;b&gt; &amp; c\nd</vgmeta>\n",
        // no last-mount or revert map: the last map becomes the map
        kHeader + "<vendor>LVM2</vendor><vguuid>vg1</vguuid><vgmap>[a=a][b=b]</vgmap>"
                  "<vglastmap>[a=a][b=b]</vglastmap><vgrevertmap></vgrevertmap><vgmeta>m</vgmeta>\n",
        // an empty map
        kHeader + "<vendor>x</vendor><vguuid>u</vguuid><vgmap></vgmap><vglastmap></vglastmap>"
                  "<vgrevertmap></vgrevertmap><vgmeta></vgmeta>\n",
    };
    for (const std::string& text : kTexts) {
        UNIXLVInfo info = read(text);
        EXPECT_TRUE(info.IsLVMGood());
        EXPECT_FALSE(info.IsBad());
        EXPECT_EQ(info.ToString(), text);
        // Reading the output once more shows that the written form is itself readable and no
        // longer changes, so repeated saving and loading does not alter a record.
        EXPECT_EQ(read(info.ToString()).ToString(), text);
    }
    UNIXLVInfo info = read(kTexts[0]);
    EXPECT_EQ(info.vendor, "LVM2");
    // The field holds the metadata unescaped, and ToString puts the escapes back. The newline
    // inside it passes both ways as it is.
    EXPECT_EQ(info.vg_meta, "a <b> & c\nd");
    EXPECT_EQ(info.vg_lastmap.at("vgname"), "copy_vg");
    EXPECT_EQ(info.vg_revertmap.at("lv1"), "lvR");
    EXPECT_EQ(info.job_id, 7);
}

TEST_F(LVInfoTest, ReadingNormalisesOrderAndFillsTheLastMap)
{
    // The tags come in reverse order, key a appears twice, a space stands before the last item and
    // text follows the final tag. None of this raises an exception; it only shapes the result.
    UNIXLVInfo info = read(kHeader + "<vgmeta>m</vgmeta><vgmap>[b=2][a=1][a=3] [c=4]</vgmap>"
                                     "<vguuid>u</vguuid><vendor>v</vendor>trailing");
    // The later a=3 replaces a=1. The item c=4, which follows the space, is missing from the map
    // without any error.
    EXPECT_EQ(info.vg_map, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
    // With no vglastmap tag the last map is filled from vg_map, and ToString then writes it out as
    // if it had been given.
    EXPECT_EQ(info.vg_lastmap, info.vg_map);
    EXPECT_EQ(info.ToString(), kHeader + "<vendor>v</vendor><vguuid>u</vguuid><vgmap>[a=3][b=2]</vgmap>"
                                         "<vglastmap>[a=3][b=2]</vglastmap><vgrevertmap></vgrevertmap>"
                                         "<vgmeta>m</vgmeta>\n");
    // A value may hold "=", a key "]".
    UNIXLVInfo odd = read(kHeader + "<vendor>v</vendor><vguuid>u</vguuid><vgmeta></vgmeta>"
                                    "<vgmap>[k]x=v=w]</vgmap>");
    // The key runs up to the first "=" and the value from there to the next "]". For "[k]x=v=w]"
    // that gives the key "k]x" and the value "v=w".
    EXPECT_EQ(odd.vg_map.at("k]x"), "v=w");
}

TEST_F(LVInfoTest, ThePartitionFormAndUnknownTexts)
{
    // The content between the partition tags is kept as one string and not split into its numbers.
    // A partition record reads correctly and yet is not IsLVMGood, so that flag alone cannot tell
    // whether a text was understood.
    const std::string partition = "<metatype>PARTITION</metatype><partition>/dev/sdb1 :1 2 3 4 8 17</partition>\n";
    UNIXLVInfo info = read(partition);
    EXPECT_TRUE(info.is_partition);
    EXPECT_FALSE(info.IsLVMGood());
    EXPECT_EQ(info.partition, "/dev/sdb1 :1 2 3 4 8 17");
    EXPECT_EQ(info.ToString(), partition);

    // Empty, shifted, cut and foreign texts give an object that is neither good nor bad nor a
    // partition and that writes just a newline. Callers get no exception for these and must look
    // at the flags.
    for (const std::string& text : {std::string(), std::string(" ") + kHeader + "<vendor>v</vendor>",
                                   std::string("<metatype>LVM</metatyp"), std::string("anything")}) {
        UNIXLVInfo unknown = read(text);
        EXPECT_FALSE(unknown.IsLVMGood()) << text;
        EXPECT_FALSE(unknown.IsBad()) << text;
        EXPECT_FALSE(unknown.is_partition) << text;
        EXPECT_EQ(unknown.ToString(), "\n") << text;
    }
}

TEST_F(LVInfoTest, AMissingTagFailsWithItsMessageInTagOrder)
{
    struct Case {
        std::string text;
        const char* message;
    };
    // The tags are looked for in the order vendor, vgmeta, vguuid, vgmap, and the first one
    // missing is reported. The second case lacks both vgmeta and vguuid and names vgmeta. An
    // opening tag without its closing tag counts as not found. Messages are compared letter for
    // letter, so the vgmap one has to stay without a final period.
    const Case kCases[] = {
        {kHeader + "<vguuid>u</vguuid>", "Invalud format for VG map. vendor tag not found."},
        {kHeader + "<vendor>v</vendor><vgmap></vgmap>", "Invalud format for VG map. vgmeta tag not found."},
        {kHeader + "<vendor>v</vendor><vgmeta></vgmeta>", "Invalud format for VG map. vguuid tag not found."},
        {kHeader + "<vendor>v</vendor><vgmeta></vgmeta><vguuid></vguuid>",
         "Invalud format for VG map. vgmap tag not found"},
        {kHeader, "Invalud format for VG map. vendor tag not found."},
        {kHeader + "<vendor>v", "Invalud format for VG map. vendor tag not found."},  // cut after the header
        {"<metatype>PARTITION</metatype><partition>x", "Invalud format for VG map 1."},
        {"<metatype>PARTITION</metatype>", "Invalud format for VG map 1."},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(failure(c.text), c.message) << c.text;
}

// A value holding a tag would read as another tag once written back: the
// vendor below would make the group id "<vgmap></vendor>".
TEST_F(LVInfoTest, AValueHoldingATagIsRefused)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // The vendor value ends at the first "</vendor>", so the first case yields "<vguuid><vgmap>"
    // and is refused for its "<". In the maps a "<" is refused in a value (a=<vgmeta>x) as well as
    // in a key (<x=y), and the message quotes the whole item.
    const Case kCases[] = {
        {kHeader + "<vendor><vguuid><vgmap></vendor></vguuid></vgmap><vgmeta></vgmeta>",
         "Invalud format for VG map. vendor tag holds '<'."},
        {kHeader + "<vendor>v</vendor><vguuid>u<vgmeta></vguuid><vgmap></vgmap><vgmeta></vgmeta>",
         "Invalud format for VG map. vguuid tag holds '<'."},
        {kHeader + "<vendor>v</vendor><vguuid>u</vguuid><vgmap>[a=<vgmeta>x]</vgmap><vgmeta>m</vgmeta>",
         "Invalud format for VG map. vgmap data invalid, expecting '=' and ']' without '<'. buffer '[a=<vgmeta>x]'"},
        {kHeader + "<vendor>v</vendor><vguuid>u</vguuid><vgmap></vgmap><vglastmap>[<x=y]</vglastmap>"
                   "<vgmeta>m</vgmeta>",
         "Invalud format for VG last map. vgmap data invalid, expecting '=' and ']' without '<'. buffer '[<x=y]'"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(failure(c.text), c.message) << c.text;
    // The metadata is written escaped: it may hold anything.
    const std::string escaped = kHeader + "<vendor>v</vendor><vguuid>u</vguuid><vgmap></vgmap><vglastmap></vglastmap>"
                                          "<vgrevertmap></vgrevertmap><vgmeta>&lt;vguuid&gt;</vgmeta>\n";
    EXPECT_EQ(read(escaped).ToString(), escaped);
}

TEST_F(LVInfoTest, AMalformedItemFailsWithItsMapsMessage)
{
    // Holds the tags that are checked before the maps, so a failure in the cases below comes from
    // a map item and not from a missing tag.
    const std::string base = kHeader + "<vendor>v</vendor><vguuid>u</vguuid><vgmeta></vgmeta>";
    struct Case {
        std::string text;
        std::string message;
    };
    // An item without "=" is quoted whole, as '[ab]', but one without "]" is quoted only up to its
    // "=", so "[a=b" is reported as '[a'. The start of the message tells the three maps apart; the
    // last map's message still speaks of vgmap data, while the revert map's names vgrevertmap.
    const Case kCases[] = {
        {base + "<vgmap>[ab]</vgmap>",
         "Invalud format for VG map. vgmap data invalid, expecting '='. buffer '[ab]'"},
        {base + "<vgmap>[a=b</vgmap>", "Invalud format for VG map. vgmap data invalid, expecting ']'. buffer '[a'"},
        {base + "<vgmap></vgmap><vglastmap>[x]</vglastmap>",
         "Invalud format for VG last map. vgmap data invalid, expecting '='. buffer '[x]'"},
        {base + "<vgmap></vgmap><vglastmap>[x=</vglastmap>",
         "Invalud format for VG last map. vgmap data invalid, expecting ']'. buffer '[x'"},
        {base + "<vgmap></vgmap><vgrevertmap>[q]</vgrevertmap>",
         "Invalud format for VG revert map. vgrevertmap data invalid, expecting '='. buffer '[q]'"},
        {base + "<vgmap></vgmap><vgrevertmap>[q=1</vgrevertmap>",
         "Invalud format for VG revert map. vgrevertmap data invalid, expecting ']'. buffer '[q'"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(failure(c.text), c.message) << c.text;
}

TEST_F(LVInfoTest, AnItemLongerThanTheWindowFails)
{
    const std::string base = kHeader + "<vendor>v</vendor><vguuid>u</vguuid><vgmeta></vgmeta>";
    // 1,023 characters fit; one more and the "]" falls outside.
    const std::string fits = "[k=" + std::string(1023 - 4, 'v') + "]";
    ASSERT_EQ(fits.size(), 1023u);
    EXPECT_EQ(read(base + "<vgmap>" + fits + "</vgmap>").vg_map.at("k").size(), 1019u);
    const std::string tooLong = "[k=" + std::string(1023 - 3, 'v') + "]";
    EXPECT_EQ(failure(base + "<vgmap>" + tooLong + "</vgmap>"),
              "Invalud format for VG map. vgmap data invalid, expecting ']'. buffer '[k'");
    // Here even the "=" lies outside the window, so the missing "=" is reported first. The quoted
    // buffer is the first 1,023 characters, with the opening "[" among them.
    const std::string longKey = "[" + std::string(1100, 'k') + "=v]";
    EXPECT_EQ(failure(base + "<vgmap>" + longKey + "</vgmap>"),
              "Invalud format for VG map. vgmap data invalid, expecting '='. buffer '" + longKey.substr(0, 1023) +
                  "'");
}

TEST(LVInfoEscaping, UndoesItself)
{
    // The awkward ones are "&lt" without its semicolon and "&quot;", which look like escapes but
    // are plain text. They survive because each "&" is itself escaped on the way out.
    const std::string kTexts[] = {"", "plain", "<a href=\"x\">&amp;</a>", "&&&", "line\nline&", "&lt", "&quot;"};
    for (const std::string& text : kTexts)
        EXPECT_EQ(convertFromXML(convertToXML(text)), text) << text;
    EXPECT_EQ(convertToXML("&&"), "&amp;&amp;");
    // Each "&" grows to the five characters of "&amp;", so 7 become 35.
    EXPECT_EQ(convertToXML(std::string(7, '&')).size(), 35u);
    // "&quot;" is not among the escapes that are undone, and a lone "&" stays as it is.
    EXPECT_EQ(convertFromXML("&quot;&lt;&"), "&quot;<&");
    // Unescaping is a single pass: the "&" that comes out of "&amp;" is not joined with the
    // following "lt;" to make "<". A second pass would break the round trip for a text that holds
    // "&lt;" literally.
    EXPECT_EQ(convertFromXML("&amp;lt;"), "&lt;");
}

TEST(LVInfoStatics, NonLvmDevicesAreTheirOwnGuid)
{
    std::string guid;
    std::list<std::string> devices{"/dev/sda"};
    // The guid and the device list are filled in by the call. The device name becomes the guid and
    // is appended after the entries already in the list, and the record carries no metadata.
    // constructHostInfo still accepts that record.
    SMMetaDataInfo record = UNIXLVInfo::constructNonLVMMetaData(1, "/dev/sdc", "rw", guid, devices);
    EXPECT_EQ(guid, "/dev/sdc");
    EXPECT_EQ(devices, (std::list<std::string>{"/dev/sda", "/dev/sdc"}));
    EXPECT_EQ(record.getMetaData(), "");
    EXPECT_TRUE(UNIXLVInfo::constructHostInfo(1, "/dev/sdc", "rw", record));
}

} // namespace
