/*
 * Checks the tagged text form of an ASM layout by writing layouts to string streams, reading the
 * text back, and comparing fields, exact bytes and stream state. The shared two-disk fixture holds
 * values with line breaks, negative ids and record text that carries tags of its own, so a reader
 * that splits in the wrong place shows up as a mismatch. Closing tags that share a line can cost a
 * value, which is why the conversion that adds line breaks is tested both alone and in front of
 * the reader. The last tests cover text that ends too early, numbers with other characters around
 * them, and values that look like the format's own tags.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ASMMetaData.h"
#include "SMMetaDataInfo.h"
#include "SMSnapInfo.h"
#include "SMVolSnapMapInfo.h"

namespace {

// The stream check sits inside the helper, so a layout the writer rejects fails the calling test.
// EXPECT rather than ASSERT lets the text still be returned.
std::string write(const ASMMetaData& a_layout)
{
    std::ostringstream out;
    out << a_layout;
    EXPECT_TRUE(out.good());
    return out.str();
}

// Works for any type with an output operator. The stream state is not checked here, so a failed
// write would show only through the text.
template <class Record>
std::string recordText(Record a_record)
{
    std::ostringstream out;
    out << a_record;
    return out.str();
}

ASMMetaDataElement disk(int a_orig, int a_volumeId, const std::string& a_name)
{
    ASMMetaDataElement element;
    element.ASMOrigVolumeId = a_orig;
    element.AsmOsLvmVolumeId = a_volumeId;
    element.AsmOsLvmVolInfo.setSMVolumeId(a_volumeId);
    element.AsmOsLvmVolInfo.setSourcePath("/dev/" + a_name);
    // The line break makes this value span two lines, so the reader has to go on collecting until
    // the closing tag.
    element.AsmOsLvmVolInfo.setMountPath("/mnt/multi\nline");
    element.AsmDiskGroupName = "DATA";
    element.AsmDiskName = "DATA_" + a_name;
    element.AsmDevicePath = "/dev/" + a_name;
    // Volume 11 gets ids 110 and 111, volume 12 gets 120 and 121. The layout stores a record for
    // 110 alone, so the ids have to survive without a matching record.
    element.OsLvmMetaDataIdList = {a_volumeId * 10, a_volumeId * 10 + 1};
    element.OsLvmSnapIdList = {7};
    // A negative id and a zero show that neither the sign nor a zero entry gets lost in a list.
    element.OsLvmVolSnapMapIdList = {-3, 0};
    return element;
}

ASMMetaData twoDisks()
{
    ASMMetaData layout;
    // Both disks share original volume id 1 and differ in the rest, so swapped or merged elements
    // are caught when front and back are compared.
    layout.ASMMetaDataElementList = {disk(1, 11, "sdb"), disk(1, 12, "sdc")};
    SMMetaDataInfo meta;
    meta.setMetaDataId(110);
    meta.setMetaDataType(3);
    meta.setMetaData("lvm text\nsecond line");
    SMSnapInfo snap;
    snap.setSMSnapId(7);
    snap.setSnapSourceDevice("/dev/sdb");
    SMVolSnapMapInfo map;
    map.setSMVolSnapMapId(5);
    map.setSMVolumeId(11);
    map.setSMSnapId(7);
    // The record's own tagged text becomes the value of the outer element. The reader must treat
    // those inner tags as plain content.
    layout.OsLvmMetaDataElementList = {{110, recordText(meta)}};
    layout.OsLvmSnapElementList = {{7, recordText(snap)}};
    layout.OsLvmVolSnapMapElementList = {{5, recordText(map)}, {6, "plain"}};
    return layout;
}

void expectSame(const ASMMetaDataElement& a_want, const ASMMetaDataElement& a_got)
{
    EXPECT_EQ(a_got.ASMOrigVolumeId, a_want.ASMOrigVolumeId);
    EXPECT_EQ(a_got.AsmOsLvmVolumeId, a_want.AsmOsLvmVolumeId);
    EXPECT_EQ(a_got.AsmOsLvmVolInfo.getSMVolumeId(), a_want.AsmOsLvmVolInfo.getSMVolumeId());
    EXPECT_EQ(a_got.AsmOsLvmVolInfo.getSourcePath(), a_want.AsmOsLvmVolInfo.getSourcePath());
    EXPECT_EQ(a_got.AsmOsLvmVolInfo.getMountPath(), a_want.AsmOsLvmVolInfo.getMountPath());
    EXPECT_EQ(a_got.AsmDiskGroupName, a_want.AsmDiskGroupName);
    EXPECT_EQ(a_got.AsmDiskName, a_want.AsmDiskName);
    EXPECT_EQ(a_got.AsmDevicePath, a_want.AsmDevicePath);
    EXPECT_EQ(a_got.OsLvmMetaDataIdList, a_want.OsLvmMetaDataIdList);
    EXPECT_EQ(a_got.OsLvmSnapIdList, a_want.OsLvmSnapIdList);
    EXPECT_EQ(a_got.OsLvmVolSnapMapIdList, a_want.OsLvmVolSnapMapIdList);
}

void expectSame(const std::list<OsLvmMetaDataElement>& a_want, const std::list<OsLvmMetaDataElement>& a_got)
{
    // The size check keeps the iterator below from running past the end of a shorter list. ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(a_got.size(), a_want.size());
    auto got = a_got.begin();
    for (const OsLvmMetaDataElement& want : a_want) {
        EXPECT_EQ(got->OsLvmMetaDataId, want.OsLvmMetaDataId);
        EXPECT_EQ(got->OsLvmMetaData, want.OsLvmMetaData);
        ++got;
    }
}

} // namespace

TEST(ASMLayout, EmptyLayoutIsTheEightWrapperLines)
{
    const std::string text = write(ASMMetaData());
    // An empty list still writes its opening and closing line, so four lists give eight lines.
    EXPECT_EQ(text,
              "<ASMMetaDataElementList>\n</ASMMetaDataElementList>\n"
              "<OsLvmMetaDataElementList>\n</OsLvmMetaDataElementList>\n"
              "<OsLvmSnapElementList>\n</OsLvmSnapElementList>\n"
              "<OsLvmVolSnapMapElementList>\n</OsLvmVolSnapMapElementList>\n");
    ASMMetaData back;
    std::istringstream in(text);
    in >> back;
    EXPECT_FALSE(in.bad());
    EXPECT_TRUE(back.ASMMetaDataElementList.empty());
    EXPECT_TRUE(back.OsLvmMetaDataElementList.empty());
    EXPECT_TRUE(back.OsLvmSnapElementList.empty());
    EXPECT_TRUE(back.OsLvmVolSnapMapElementList.empty());
}

TEST(ASMLayout, ElementBytesAreAsStored)
{
    ASMMetaDataElement element;
    element.ASMOrigVolumeId = 4;
    element.AsmOsLvmVolumeId = -2;
    element.AsmDiskGroupName = "DG";
    element.OsLvmVolSnapMapIdList = {9};
    std::ostringstream out;
    out << element;
    const std::string volume = recordText(element.AsmOsLvmVolInfo);
    // The volume record follows its opening tag with no line break between them, and the list
    // entry's tag starts with a lower-case letter. Both are part of the stored form, so tidying
    // them up would change the bytes.
    EXPECT_EQ(out.str(), "<ASMMetaDataElement>\n<ASMOrigVolumeId>4</ASMOrigVolumeId>\n"
                         "<AsmOsLvmVolumeId>-2</AsmOsLvmVolumeId>\n<AsmOsLvmVolInfo>" +
                             volume +
                             "</AsmOsLvmVolInfo>\n<AsmDiskGroupName>DG</AsmDiskGroupName>\n"
                             "<AsmDiskName></AsmDiskName>\n<AsmDevicePath></AsmDevicePath>\n"
                             "<OsLvmMetaDataIdList>\n</OsLvmMetaDataIdList>\n<OsLvmSnapIdList>\n</OsLvmSnapIdList>\n"
                             "<OsLvmVolSnapMapIdList>\n<osLVMVolSnapMapId>9</osLVMVolSnapMapId>\n"
                             "</OsLvmVolSnapMapIdList>\n</ASMMetaDataElement>\n");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(volume.rfind("<SMVolumeInfo>\n", 0), 0u);
}

TEST(ASMLayout, TwoElementsRoundTripFieldForField)
{
    const ASMMetaData layout = twoDisks();
    const std::string text = write(layout);
    ASMMetaData back;
    std::istringstream in(text);
    in >> back;
    EXPECT_FALSE(in.bad());
    // Must stop the test on a wrong size, because front() and back() on an empty list are
    // undefined.
    ASSERT_EQ(back.ASMMetaDataElementList.size(), 2u);
    expectSame(layout.ASMMetaDataElementList.front(), back.ASMMetaDataElementList.front());
    expectSame(layout.ASMMetaDataElementList.back(), back.ASMMetaDataElementList.back());
    expectSame(layout.OsLvmMetaDataElementList, back.OsLvmMetaDataElementList);
    expectSame(layout.OsLvmSnapElementList, back.OsLvmSnapElementList);
    expectSame(layout.OsLvmVolSnapMapElementList, back.OsLvmVolSnapMapElementList);

    // Parsing the inner record from the text that was read back shows that it came through whole,
    // with its line break and its own tags.
    SMMetaDataInfo meta;
    std::istringstream metaText(back.OsLvmMetaDataElementList.front().OsLvmMetaData);
    metaText >> meta;
    EXPECT_EQ(meta.getMetaDataId(), 110);
    EXPECT_EQ(meta.getMetaData(), "lvm text\nsecond line");
}

TEST(ASMLayout, ConvertMetaData)
{
    struct Case {
        const char* in;
        const char* want;
    };
    // A line break goes after each closing or self-closing tag unless one is there already. In
    // "<a>1</a><b>2</b>x" that gives breaks after </a> and </b>, and none after the x. Opening
    // tags and an unclosed "<" add nothing.
    const Case kCases[] = {
        {"", ""},
        {"no tags", "no tags"},
        {"<a>1</a>", "<a>1</a>\n"},
        {"<a>1</a>\n", "<a>1</a>\n"},
        {"<a>1</a><b>2</b>x", "<a>1</a>\n<b>2</b>\nx"},
        {"<x/>y<z/>\n", "<x/>\ny<z/>\n"},
        {"<open>text", "<open>text"},
        {"< unclosed", "< unclosed"},
        {"<v><i>3</i></v>", "<v><i>3</i>\n</v>\n"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(convertMetaData(c.in), c.want) << c.in;

    const std::string text = write(twoDisks());
    // Text from the writer already has its breaks in place, so converting it must change nothing.
    EXPECT_EQ(convertMetaData(text), text);
}

TEST(ASMLayout, TwoClosingTagsOnOneLineReadAfterConvert)
{
    const std::string squeezed = "<ASMMetaDataElement><ASMOrigVolumeId>3</ASMOrigVolumeId><AsmDiskName>d1"
                                 "</AsmDiskName></ASMMetaDataElement>";
    ASMMetaData direct;
    std::istringstream in(squeezed);
    in >> direct;
    ASSERT_EQ(direct.ASMMetaDataElementList.size(), 1u);
    EXPECT_EQ(direct.ASMMetaDataElementList.front().ASMOrigVolumeId, 3);
    EXPECT_EQ(direct.ASMMetaDataElementList.front().AsmDiskName, "");  // lost on the shared line

    // After conversion </AsmDiskName> and </ASMMetaDataElement> stand on separate lines, so the
    // name d1 is found this time.
    ASMMetaData converted;
    std::istringstream again(convertMetaData(squeezed));
    again >> converted;
    ASSERT_EQ(converted.ASMMetaDataElementList.size(), 1u);
    EXPECT_EQ(converted.ASMMetaDataElementList.front().ASMOrigVolumeId, 3);
    EXPECT_EQ(converted.ASMMetaDataElementList.front().AsmDiskName, "d1");
}

TEST(ASMLayout, UnclosedValueLeavesTheStreamBadAndKeepsWhatWasRead)
{
    OsLvmMetaDataElement element;
    // The id is complete on its line and is kept as 12. The second value never closes, so its two
    // lines are dropped rather than stored in part.
    std::istringstream in("<OsLvmMetaDataId>12</OsLvmMetaDataId>\n<OsLvmMetaData>first\nsecond\n");
    in >> element;
    EXPECT_TRUE(in.bad());
    EXPECT_FALSE(in.fail() && !in.bad());
    EXPECT_EQ(element.OsLvmMetaDataId, 12);
    EXPECT_EQ(element.OsLvmMetaData, "");

    // A bad stream is not read.
    OsLvmMetaDataElement untouched;
    std::istringstream bad("<OsLvmMetaDataId>5</OsLvmMetaDataId>\n");
    bad.setstate(std::ios_base::badbit);
    bad >> untouched;
    EXPECT_EQ(untouched.OsLvmMetaDataId, 0);
}

TEST(ASMLayout, NumbersReadAsTheirLeadingDigits)
{
    struct Case {
        const char* text;
        int want;
    };
    // A leading blank and a sign are accepted, and reading stops at the first character that is no
    // digit: "-7x" gives -7. Text without digits gives 0, not an error.
    const Case kCases[] = {{" 42", 42}, {"-7x", -7}, {"+3", 3}, {"abc", 0}, {"", 0}};
    for (const Case& c : kCases) {
        OsLvmMetaDataElement element;
        std::istringstream in(std::string("<OsLvmMetaDataId>") + c.text + "</OsLvmMetaDataId>\n");
        in >> element;
        EXPECT_EQ(element.OsLvmMetaDataId, c.want) << c.text;
    }
}

TEST(ASMLayout, ValueHoldingAReaderTagFailsTheWriterButWritesAllBytes)
{
    struct Case {
        const char* what;
        void (*spoil)(ASMMetaData&);
    };
    // Each case puts one tag the reader acts on into a single value. It need not be the field's
    // own tag: the group name gets the opening tag of a snap element.
    const Case kCases[] = {
        {"disk name", [](ASMMetaData& l) { l.ASMMetaDataElementList.front().AsmDiskName = "x</AsmDiskName>"; }},
        {"group name", [](ASMMetaData& l) { l.ASMMetaDataElementList.front().AsmDiskGroupName = "<OsLvmSnapElement>"; }},
        {"device path", [](ASMMetaData& l) { l.ASMMetaDataElementList.front().AsmDevicePath = "</ASMMetaDataElement>"; }},
        {"volume source", [](ASMMetaData& l) {
             l.ASMMetaDataElementList.front().AsmOsLvmVolInfo.setSourcePath("</AsmOsLvmVolInfo>");
         }},
        {"record text", [](ASMMetaData& l) { l.OsLvmSnapElementList.front().OsLvmMetaData = "a</OsLvmMetaData>"; }},
    };
    for (const Case& c : kCases) {
        ASMMetaData layout = twoDisks();
        c.spoil(layout);
        std::ostringstream out;
        out << layout;
        // fail() is true for both the fail and the bad flag, so the test does not fix which one
        // the writer sets.
        EXPECT_TRUE(out.fail()) << c.what;
        // The last wrapper line must still be there, so the error is reported without cutting the
        // output short.
        EXPECT_NE(out.str().find("</OsLvmVolSnapMapElementList>\n"), std::string::npos) << c.what;
    }

    // A record text with tags of its own, such as an LVM record, is fine.
    OsLvmMetaDataElement lvm;
    SMMetaDataInfo meta;
    meta.setMetaData("<vg>data</vg>");
    lvm.OsLvmMetaData = recordText(meta);
    std::ostringstream out;
    out << lvm;
    EXPECT_TRUE(out.good());
}
