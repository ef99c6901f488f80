/*
 * Checks the tagged text form that the snapshot records are written to and read from with the
 * stream operators. The helper templates walk the same field table as the writer: one fills a
 * record with distinct values, one turns it into text, one compares two records field by field.
 * Some tests go from record to text and back, while others feed hand-made text to the reader to
 * pin its line rules and the stream state it leaves. The indentation depth is shared by all tests
 * on a thread, so whatever raises it must lower it again before the next test runs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <locale>
#include <sstream>
#include <thread>

#include "MMMsgSnapWrapper.h"
#include "SMVolSnapInfo.h"
#include "records/RecordTables.h"

using kxrecords::FieldKind;
using kxrecords::recordText;

namespace {

// Splits on line feeds. The line feed that ends the text adds no empty element, so the size of the
// result is the number of lines written.
std::vector<std::string> lines(const std::string& a_text)
{
    std::vector<std::string> out;
    std::istringstream in(a_text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Gives every field of a record its own value, from a seed, through the
// same table the writer walks.
template <class R>
void fill(R& a_record, int a_seed)
{
    const auto& text = recordText<R>();
    for (size_t i = 0; i < text.count; ++i) {
        const auto& field = text.fields[i];
        // Seed 3 gives 301, 302 and so on. Seeds one apart cannot overlap while a table has at
        // most 100 fields, so a value that lands in the wrong field or the wrong element shows up
        // in the comparison.
        const long n = a_seed * 100 + static_cast<long>(i) + 1;
        switch (field.kind) {
        case FieldKind::Text:
            // The trailing blank, tab and non-ASCII bytes would be lost or changed if either side
            // trimmed values or treated them as anything but raw bytes.
            field.setText(a_record, std::string(field.name) + " value " + std::to_string(n) + " \t\x80\xff");
            break;
        case FieldKind::Int64:
            // Sets bits 63 and 32 above the small number, so a value that passes through an int on
            // the way loses its upper half and the comparison fails.
            field.setNumber(a_record, static_cast<long>(0x8000000100000000UL) | n);
            break;
        case FieldKind::Bool:
            // A truth value cannot carry a number such as 305, so these fields are the one kind
            // that is not distinct.
            field.setNumber(a_record, 1);
            break;
        default:
            // Signs alternate with the index: with seed 3, field 0 gets 301 and field 1 gets -302,
            // so both signs travel through the text.
            field.setNumber(a_record, i % 2 ? -n : n);
        }
    }
}

// Compares only what the field table lists. The nested elements of a job are not part of it, so
// callers compare those one by one. A mismatch is reported with the field's name and the loop goes
// on, so one run shows all differing fields.
template <class R>
void expectSameFields(const R& a_want, const R& a_got)
{
    const auto& text = recordText<R>();
    for (size_t i = 0; i < text.count; ++i) {
        const auto& field = text.fields[i];
        if (field.kind == FieldKind::Text)
            EXPECT_EQ(field.getText(a_want), field.getText(a_got)) << field.name;
        else
            EXPECT_EQ(field.getNumber(a_want), field.getNumber(a_got)) << field.name;
    }
}

// Returns whatever reached the stream and does not look at its state, so a test that expects the
// writer to refuse a value has to use its own stream.
template <class R>
std::string written(R& a_record)
{
    std::ostringstream out;
    out << a_record;
    return out.str();
}

// Writes a filled record with the indentation raised a_depth times, checks the frame of the text,
// then reads it back. It fits records without nested lists, whose text is one line for each field
// plus the opening and closing lines.
template <class R>
void roundTripsAtDepth(int a_depth)
{
    R record;
    fill(record, 3);
    for (int i = 0; i < a_depth; ++i)
        incIdent();
    std::string text = written(record);
    // Lowered before the first assertion that can leave this function, so a failure here does not
    // indent the text of later tests.
    for (int i = 0; i < a_depth; ++i)
        decIdent();
    EXPECT_EQ(getIdent(), "");

    const auto& table = recordText<R>();
    std::vector<std::string> got = lines(text);
    // Fatal, because the lines below index into the result. For SMMetaDataInfo this is 12 fields +
    // 2 = 14 lines.
    ASSERT_EQ(got.size(), table.count + 2);
    const std::string tabs(static_cast<size_t>(a_depth), '\t');
    EXPECT_EQ(got.front(), tabs + table.tags.recordOpen());
    EXPECT_EQ(got.back(), tabs + table.tags.recordClose());
    // Fields stand one tab deeper than the record's own tags: at depth 3 the first field line
    // starts with four tabs.
    EXPECT_EQ(got[1].substr(0, static_cast<size_t>(a_depth) + 2), tabs + "\t<");

    R back;
    std::istringstream in(text);
    in >> back;
    // Not even the end-of-file bit may be set: the reader stops after the closing line and does
    // not try to read further.
    EXPECT_TRUE(in.good());
    expectSameFields(record, back);
}

}  // namespace

TEST(RecordText, EveryRecordRoundTripsAtAnyDepth)
{
    // SMVolSnapInfo is left out because its list blocks add lines beyond the fields, which the
    // line count in the helper does not allow for. It has its own tests below.
    for (int depth : {0, 1, 3}) {
        SCOPED_TRACE(depth);
        roundTripsAtDepth<SMVolumeInfo>(depth);
        roundTripsAtDepth<SMSnapInfo>(depth);
        roundTripsAtDepth<SMMetaDataInfo>(depth);
        roundTripsAtDepth<SMVolSnapMapInfo>(depth);
        roundTripsAtDepth<SMControlHostInfo>(depth);
        roundTripsAtDepth<SMSnapShotEngineInfo>(depth);
    }
}

// The line totals in the job tests rest on these counts, so adding a field to a table means
// changing both: 56 volume fields, for example, become the 58 lines that one volume takes.
TEST(RecordText, FieldCountsOfTheSevenRecords)
{
    EXPECT_EQ(recordText<SMVolSnapInfo>().count, 30u);
    EXPECT_EQ(recordText<SMVolumeInfo>().count, 56u);
    EXPECT_EQ(recordText<SMSnapInfo>().count, 31u);
    EXPECT_EQ(recordText<SMMetaDataInfo>().count, 12u);
    EXPECT_EQ(recordText<SMVolSnapMapInfo>().count, 12u);
    EXPECT_EQ(recordText<SMControlHostInfo>().count, 21u);
    EXPECT_EQ(recordText<SMSnapShotEngineInfo>().count, 16u);
}

TEST(RecordText, EmptyJobWritesFortyFourLines)
{
    SMVolSnapInfo job;
    job.setJobId(123);
    std::vector<std::string> got = lines(written(job));
    // 44 is the opening line, 12 lines for six empty list blocks, 30 fields and the closing line.
    // The check is fatal since fixed indexes follow.
    ASSERT_EQ(got.size(), 44u);
    EXPECT_EQ(got[0], "<SMVolSnapInfo>");
    // The list blocks come before the job's own fields and are written even when they hold
    // nothing.
    const std::vector<std::string> blocks = {
        "\t<VolumeListArray>",       "\t</VolumeListArray>",       "\t<SnapListArray>",
        "\t</SnapListArray>",        "\t<MetaDataListArray>",      "\t</MetaDataListArray>",
        "\t<VolSnapMapListArray>",   "\t</VolSnapMapListArray>",   "\t<ControlHostListArray>",
        "\t</ControlHostListArray>", "\t<SnapShotEngineListArray>", "\t</SnapShotEngineListArray>"};
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.begin() + 13), blocks);
    EXPECT_EQ(got[13], "\t<JobId>123</JobId>");
    // The first field is at index 13, so the 17th, SnapActionFlags, is at 13 + 16 = 29, and the
    // 30th is at 42.
    EXPECT_EQ(got[29], "\t<SnapActionFlags>0</SnapActionFlags>");
    EXPECT_EQ(got[42], "\t<ReserveFieldStr></ReserveFieldStr>");
    EXPECT_EQ(got[43], "</SMVolSnapInfo>");
}

TEST(RecordText, JobWithElementsRoundTripsWithItsIds)
{
    SMVolSnapInfo job;
    fill(job, 1);
    job.setMountHostName("");   // outside the text form
    // Each element gets a seed of its own, 10 and 11 for volumes, 20 and 21 for snaps and so on,
    // so swapped elements or elements put in the wrong list are noticed.
    for (int i = 0; i < 2; ++i) {
        SMVolumeInfo v;
        fill(v, 10 + i);
        job.addVolume(v, false);
        SMSnapInfo s;
        fill(s, 20 + i);
        job.addSnap(s, false);
        SMMetaDataInfo m;
        fill(m, 30 + i);
        job.addMetaData(m, false);
        SMVolSnapMapInfo l;
        fill(l, 40 + i);
        job.addVolSnapMap(l, false);
        SMControlHostInfo h;
        fill(h, 50 + i);
        job.addControlHost(h);
        SMSnapShotEngineInfo e;
        fill(e, 60 + i);
        job.addSnapShotEngine(e);
    }
    const std::string text = written(job);
    // Each element takes its field count plus two lines. One of each kind makes 160 lines, so two
    // of each add 320 to the 44 of an empty job, 364 in all.
    EXPECT_EQ(lines(text).size(), 44u + 2 * (58 + 33 + 14 + 14 + 23 + 18));

    SMVolSnapInfo back;
    std::istringstream in(text);
    in >> back;
    EXPECT_TRUE(in.good());
    expectSameFields<SMVolSnapInfo>(job, back);
    // The sizes are checked fatally because the loop below indexes both jobs' lists without
    // looking at their length.
    ASSERT_EQ(back.numOfVolume(), 2);
    ASSERT_EQ(back.numOfSnap(), 2);
    ASSERT_EQ(back.numOfMetaData(), 2);
    ASSERT_EQ(back.numOfVolSnapMap(), 2);
    ASSERT_EQ(back.numOfControlHost(), 2);
    ASSERT_EQ(back.numOfSnapShotEngine(), 2);
    for (int i = 0; i < 2; ++i) {
        expectSameFields(job.volumeListBegin()[i], back.volumeListBegin()[i]);
        expectSameFields(job.snapListBegin()[i], back.snapListBegin()[i]);
        expectSameFields(job.metaDataListBegin()[i], back.metaDataListBegin()[i]);
        expectSameFields(job.volSnapMapListBegin()[i], back.volSnapMapListBegin()[i]);
        expectSameFields(job.controlHostListBegin()[i], back.controlHostListBegin()[i]);
        expectSameFields(job.snapEngineListBegin()[i], back.snapEngineListBegin()[i]);
    }
    // The ids in the text are kept, so look-ups find the elements.
    const int volumeId = job.volumeListBegin()->getSMVolumeId();
    ASSERT_NE(back.findVolume(volumeId), nullptr);

    // Written deeper, the job reads back the same.
    incIdent();
    incIdent();
    const std::string deeper = written(job);
    decIdent();
    decIdent();
    // Two tabs and the 15 characters of the opening tag make 17.
    EXPECT_EQ(deeper.substr(0, 17), "\t\t<SMVolSnapInfo>");
    SMVolSnapInfo deep;
    std::istringstream deepIn(deeper);
    deepIn >> deep;
    expectSameFields<SMVolSnapInfo>(job, deep);
    ASSERT_EQ(deep.numOfVolume(), 2);
    expectSameFields(job.volumeListBegin()[1], deep.volumeListBegin()[1]);
}

TEST(RecordText, SixtyFourBitWordsKeepBitSixtyThree)
{
    SMVolumeInfo v;
    // Bit 63 together with bit 0 is the smallest long plus one, -9223372036854775807. The low bit
    // shows that the value is not rounded on the way, the high one that it is written as a signed
    // decimal.
    const long flags = static_cast<long>(0x8000000000000001UL);
    v.setVolumeFlagsEx(flags);
    const std::string text = written(v);
    EXPECT_NE(text.find("\t<VolumeFlags>-9223372036854775807</VolumeFlags>\n"), std::string::npos);
    SMVolumeInfo back;
    std::istringstream in(text);
    in >> back;
    EXPECT_EQ(back.getVolumeFlagsEx(), flags);

    // A bit set through the 32-bit view travels in the text.
    SMVolSnapInfo job;
    job.setSnapActionFlags(0x800);
    // Bit 31 is added through the wide view on top of 0x800 set through the narrow one. The
    // expected 0x80000800 is positive in a 64-bit long; passing through an int would extend the
    // sign into the upper half.
    job.setSnapActionFlagsEx(job.getSnapActionFlagsEx() | 0x80000000L);
    SMVolSnapInfo jobBack;
    std::istringstream jobIn(written(job));
    jobIn >> jobBack;
    EXPECT_EQ(jobBack.getSnapActionFlagsEx(), 0x80000800L);
    EXPECT_EQ(jobBack.getSnapActionFlags() & 0x800, 0x800);
}

TEST(RecordText, JobWithoutClosingLineReadsEverythingAndFails)
{
    SMVolSnapInfo job;
    job.setJobId(7);
    job.setReserveFieldStr("last");
    SMVolumeInfo v;
    v.setSMVolumeId(4);
    job.addVolume(v, false);
    SMSnapShotEngineInfo e;
    e.setSnapShotEngineId(15);
    job.addSnapShotEngine(e);
    std::string text = written(job);
    // Cuts the text right after the last field's line, so only the closing line of the job is
    // missing.
    text.erase(text.rfind("</SMVolSnapInfo>"));

    SMVolSnapInfo back;
    std::istringstream in(text);
    in >> back;
    // End of input before the closing line gives fail and eof but not bad, which tells a cut
    // record from one with a value left open. What was read up to there stays in the record, from
    // the volume at the top to the last field.
    EXPECT_TRUE(in.fail());
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.bad());
    EXPECT_EQ(back.getJobId(), 7);
    EXPECT_EQ(back.getReserveFieldStr(), "last");
    EXPECT_EQ(back.numOfVolume(), 1);
    EXPECT_EQ(back.numOfSnapShotEngine(), 1);
}

TEST(RecordText, MultiLineValuesReadBackExactly)
{
    // The cases cover empty lines inside a value, a value that is nothing but a line feed, and
    // carriage returns, none of which may be dropped or added when the lines are joined again.
    const std::string kValues[] = {"a\nb", "a\nb\nc", "a\n\n\nd", "ends in a line feed\n", "\n",
                                   "cr\r\nline\r\n"};
    for (const std::string& value : kValues) {
        SMMetaDataInfo m;
        m.setMetaData(value);
        // MetaData has other fields after it, while ReserveFieldStr is the last one. The reader
        // must therefore find its place again both before a further field and before the record's
        // closing line.
        m.setReserveFieldStr(value);
        m.setRefId(5);
        SMMetaDataInfo back;
        std::istringstream in(written(m));
        in >> back;
        EXPECT_TRUE(in.good()) << value;
        EXPECT_EQ(back.getMetaData(), value);
        EXPECT_EQ(back.getReserveFieldStr(), value);
        EXPECT_EQ(back.getRefId(), 5);
    }
}

TEST(RecordText, ValueLeftOpenLeavesExactlyBadbit)
{
    const char* kTexts[] = {
        "<SMVolSnapMapInfo>\n\t<ReserveFieldStr>open\nmore\n",
        "<SMVolSnapMapInfo>\n\t<ReserveFieldStr>open\n</SMVolSnapMapInfo>\n",
    };
    for (const char* text : kTexts) {
        SMVolSnapMapInfo l;
        l.setReserveFieldStr("before");
        std::istringstream in(text);
        in >> l;
        // The whole state is compared, so eof and fail must be clear although the input has run
        // out. In the second text the record's closing line is swallowed as part of the open value
        // and does not end the record.
        EXPECT_EQ(in.rdstate(), std::ios_base::badbit) << text;
        // A value that never closes is not stored, not even in part; the field keeps what it held
        // before the read.
        EXPECT_EQ(l.getReserveFieldStr(), "before");
    }

    // A nested element left open: added without the value, job read stops bad.
    SMVolSnapInfo job;
    std::istringstream in("<SMVolSnapInfo>\n<SMSnapInfo>\n<SMSnapId>4</SMSnapId>\n<ErrorString>x\n"
                          "</SMSnapInfo>\n<JobId>9</JobId>\n</SMVolSnapInfo>\n");
    in >> job;
    EXPECT_TRUE(in.bad());
    // The snap is added with the id read before the open value. The value swallows the rest of the
    // input, including the JobId line, so the job's id stays 0.
    ASSERT_EQ(job.numOfSnap(), 1);
    EXPECT_EQ(job.snapListBegin()->getSMSnapId(), 4);
    EXPECT_EQ(job.getJobId(), 0);
}

TEST(RecordText, WriterIgnoresTheCallersFormatting)
{
    SMVolumeInfo v;
    fill(v, 7);
    const std::string plain = written(v);

    std::ostringstream odd;
    // The locale takes ownership of the facet, so nothing here has to delete it.
    odd.imbue(std::locale(std::locale::classic(), new std::numpunct<char>()));
    // If any of these settings leaked into the text, the first field, 701, could come out as 0x2bd
    // or padded with stars.
    odd << std::boolalpha << std::hex << std::showpos << std::showbase << std::setw(12);
    odd.fill('*');
    odd << v;
    EXPECT_EQ(odd.str(), plain);
    // Comparing with the plain text would not notice a wrong plain form, so this pins a truth
    // value as 1 and not as a word.
    EXPECT_NE(plain.find("\t<MountPathFlag>1</MountPathFlag>\n"), std::string::npos);
}

TEST(RecordText, NumbersSaturateInsteadOfOverflowing)
{
    struct Case {
        const char* text;
        int want;
    };
    // Numbers too large for an int stop at its limits. Blanks, tabs and a line feed before the
    // digits are skipped, a plus sign is accepted, reading ends at the first character that is no
    // digit, and a value without digits gives 0.
    const Case kCases[] = {
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN}, {" \t42abc", 42},          {"abc", 0},
        {"", 0},                  {"+7", 7},                 {"\n12", 12},
    };
    for (const Case& c : kCases) {
        SMVolSnapMapInfo l;
        std::istringstream in(std::string("<GroupId>") + c.text + "</GroupId>\n</SMVolSnapMapInfo>\n");
        in >> l;
        EXPECT_EQ(l.getGroupId(), c.want) << c.text;
    }
    SMSnapShotEngineInfo e;
    // There is no closing line, so the read itself fails; the number is stored all the same, and
    // only that is checked. 64-bit fields stop at the limits of long.
    std::istringstream in("<Capabilities>-99999999999999999999999</Capabilities>\n");
    in >> e;
    EXPECT_EQ(e.getCapabilitiesEx(), LONG_MIN);
}

TEST(RecordText, ReaderLineRules)
{
    // The three values and the volume count are what the job must hold afterwards; 0 and the empty
    // string mean that the reader left the field alone.
    struct Case {
        const char* name;
        const char* text;
        int jobId;
        int snapJobId;
        const char* errorString;
        int volumes;
    };
    // The reader takes one thing from a line: an element's opening tag first, wherever it stands,
    // then the first field in table order, and only then the record's closing tag. So JobId beats
    // SnapJobId although it stands later on the line, and a closing tag behind a field is passed
    // over.
    const Case kCases[] = {
        {"two fields on a line: the first in table order wins",
         "<SnapJobId>2</SnapJobId><JobId>1</JobId>\n</SMVolSnapInfo>\n", 1, 0, "", 0},
        {"an earlier field's opening tag inside a value is misread",
         "<ErrorString>see <JobId>5</JobId> here</ErrorString>\n</SMVolSnapInfo>\n", 5, 0, "", 0},
        {"a nested opening tag inside a one-line value starts an element",
         "<ErrorString><SMVolumeInfo></ErrorString>\n<SMVolumeId>3</SMVolumeId>\n</SMVolumeInfo>\n"
         "</SMVolSnapInfo>\n",
         0, 0, "", 1},
        {"a field on the line of an element's opening tag is lost",
         "<SMVolumeInfo><JobId>4</JobId>\n</SMVolumeInfo>\n</SMVolSnapInfo>\n", 0, 0, "", 1},
        {"a line with a field and the closing tag does not end the record",
         "<JobId>6</JobId></SMVolSnapInfo>\n<SnapJobId>8</SnapJobId>\n</SMVolSnapInfo>\n", 6, 8, "", 0},
        {"closing tag before the opening one: the value runs to the line's end",
         "</ErrorString><ErrorString>tail\n</SMVolSnapInfo>\n", 0, 0, "tail", 0},
        {"a carriage return outside a value changes nothing",
         "<JobId>3</JobId>\r\n<ErrorString>e</ErrorString>\r\n</SMVolSnapInfo>\r\n", 3, 0, "e", 0},
        {"a volume block after the job's fields is still read",
         "<JobId>2</JobId>\n<SMVolumeInfo>\n</SMVolumeInfo>\n</SMVolSnapInfo>\n", 2, 0, "", 1},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job;
        std::istringstream in(c.text);
        in >> job;
        // Odd lines are misread quietly and never count as a damaged stream.
        EXPECT_FALSE(in.bad()) << c.name;
        EXPECT_EQ(job.getJobId(), c.jobId) << c.name;
        EXPECT_EQ(job.getSnapJobId(), c.snapJobId) << c.name;
        EXPECT_EQ(job.getErrorString(), c.errorString) << c.name;
        EXPECT_EQ(job.numOfVolume(), c.volumes) << c.name;
    }
}

TEST(RecordText, ReaderStopsAfterTheClosingLine)
{
    std::istringstream in("<MetaDataId>3</MetaDataId>\n</SMMetaDataInfo>\nnext\n");
    SMMetaDataInfo m;
    in >> m;
    EXPECT_TRUE(in.good());
    std::string rest;
    std::getline(in, rest);
    // The reader takes the closing line with its line feed and nothing after it, so records can
    // follow each other in one stream.
    EXPECT_EQ(rest, "next");

    // Read from the opening line or from the line after it: the same record.
    SMSnapInfo s;
    s.setSMSnapId(9);
    s.setSnapSourceDevice("/dev/sdb");
    const std::string text = written(s);
    SMSnapInfo fromOpening, fromNext;
    // The second stream starts behind the first line feed, that is, without the opening line.
    std::istringstream a(text), b(text.substr(text.find('\n') + 1));
    a >> fromOpening;
    b >> fromNext;
    expectSameFields(fromOpening, fromNext);
    // Two reads that both came back empty would also be equal, so one value is checked against the
    // original.
    EXPECT_EQ(fromNext.getSnapSourceDevice(), "/dev/sdb");
}

TEST(RecordText, StreamStateOnEntry)
{
    SMMetaDataInfo m;
    m.setMetaDataId(1);
    std::istringstream bad("<MetaDataId>2</MetaDataId>\n");
    // On a stream that is already bad the reader changes neither the state nor the record.
    bad.setstate(std::ios_base::badbit);
    bad >> m;
    EXPECT_EQ(bad.rdstate(), std::ios_base::badbit);
    EXPECT_EQ(m.getMetaDataId(), 1);

    std::istringstream failed("<MetaDataId>2</MetaDataId>\n");
    // With only the end-of-file bit set, the attempt to read adds fail, and the field line that is
    // still in the buffer is not used.
    failed.setstate(std::ios_base::eofbit);
    failed >> m;
    EXPECT_TRUE(failed.fail());
    EXPECT_EQ(m.getMetaDataId(), 1);

    // The closing line lacks its line feed. It still ends the record, so the read succeeds and
    // only eof is set.
    std::istringstream lastLine("<MetaDataId>2</MetaDataId>\n</SMMetaDataInfo>");
    lastLine >> m;
    EXPECT_FALSE(lastLine.fail());
    EXPECT_TRUE(lastLine.eof());
}

TEST(RecordText, IndentationIsPerThreadAndSurvivesExceptions)
{
    EXPECT_EQ(getIdent(), "");
    // Lowering at depth zero does nothing; the depth does not go negative and swallow a later
    // raise.
    decIdent();
    EXPECT_EQ(getIdent(), "");

    incIdent();
    std::string other;
    // The new thread starts at depth zero although this one stands at one. It writes to a local of
    // this function by reference, so it is joined before that string is read.
    std::thread([&] {
        SMMetaDataInfo m;
        other = written(m);
    }).join();
    EXPECT_EQ(other.substr(0, 16), "<SMMetaDataInfo>");
    EXPECT_EQ(getIdent(), "\t");

    // A stream that throws half-way through a job leaves the indentation as
    // the writer found it.
    struct Throwing : std::streambuf {
        // The buffer has no room of its own, so the first characters written already end up here.
        int_type overflow(int_type) override { throw std::runtime_error("disk full"); }
    } buffer;
    std::ostream out(&buffer);
    // Without this mask the stream would catch the exception and merely set its bad bit, and
    // nothing would unwind through the writer.
    out.exceptions(std::ios_base::badbit);
    SMVolSnapInfo job;
    // A nested volume makes the writer go one level deeper than the job itself, which gives it
    // more depth to undo.
    job.addVolume(SMVolumeInfo(), true);
    EXPECT_ANY_THROW(out << job);
    // One tab is the depth set at the top of this test; the last line takes it back for the tests
    // that follow.
    EXPECT_EQ(getIdent(), "\t");
    decIdent();
}

// The tag names and their order are the text form's, read by peers and
// stored files; a change of the tables must not change them.
TEST(RecordText, FieldTagsInTheirWrittenOrder)
{
    // Keeps the lines that hold a closing tag behind their first tag, which are the field lines.
    // Opening and closing lines of records and blocks have a single tag and drop out. It relies on
    // the default records having no value of several lines.
    auto tagsOf = [](const std::string& a_text) {
        std::vector<std::string> out;
        for (const std::string& line : lines(a_text)) {
            const size_t open = line.find('<');
            const size_t close = line.find('>', open);
            const size_t end = line.find("</", close);
            if (end != std::string::npos)
                out.push_back(line.substr(open + 1, close - open - 1));
        }
        return out;
    };
    // Splits at blanks, so each piece of the lists below that is continued must end in one, or two
    // names would run together.
    auto words = [](const char* a_names) {
        std::vector<std::string> out;
        std::istringstream in(a_names);
        for (std::string name; in >> name;)
            out.push_back(name);
        return out;
    };
    SMVolSnapInfo job;
    SMVolumeInfo volume;
    SMSnapInfo snap;
    SMMetaDataInfo metaData;
    SMVolSnapMapInfo map;
    SMControlHostInfo host;
    SMSnapShotEngineInfo engine;
    EXPECT_EQ(tagsOf(written(job)),
              words("JobId SnapJobId TesselId ArchFileId SMVolumeId SourceClientId MountHostId MountProxyId "
                    "SnapShotEngineId BackupSetId RecoveryPointId CopyParam CopyParamType OpSource OpMode "
                    "SnapOpType SnapActionFlags RetrieveValidFlags HopCount OpFlags OpExecModule RequestId "
                    "Status ErrorCode ErrorString ReserveField1 ReserveField2 ReserveField3 ReserveField4 "
                    "ReserveFieldStr"));
    EXPECT_EQ(tagsOf(written(volume)),
              words("SMVolumeId SourceClientId MountHostId TesselId JobId ArchFileId CopyId AppId AppTypeId "
                    "PruneFlags VolumeFlags VolumeStatus VolumeStatusUpdateTime MountStatus "
                    "MountStatusUpdateTime LogicalUnmountTime CreationTime RetryCount DevMode UserId GroupId "
                    "SnapSource MountProxyId RemoteOp RemoteOpStatus VmHostId RecoveryPointId OriginClientId "
                    "MountPathFlag SourcePath MountPath SourceGUID MountGUID SourceDevice MountDevice "
                    "MountOptions ShadowSetId ShadowCopyId RepBasePath RepRelativePath OriginSourcePath "
                    "IsValidArchFile IsReserved OpCompleted UnmountMode DbOpMode RPMountPath UnmountedPath "
                    "Status ErrorCode ErrorString ReserveField1 ReserveField2 ReserveField3 ReserveField4 "
                    "ReserveFieldStr"));
    EXPECT_EQ(tagsOf(written(snap)),
              words("SMSnapId SnapShotEngineId OriginalSnapEngineId ControlHostId GroupId SnapType SnapFlags "
                    "PruneFlags SnapStatus SnapStatusUpdateTime CreationTime RetryCount DeviceEntryType "
                    "ConnectionType SnapSourceDevice SnapDevice ShadowCopyId UniqueIdentifier "
                    "SourceIdentifier TargetIdentifier SnapAged DbOpMode UnmapMode Status ErrorCode "
                    "ErrorString ReserveField1 ReserveField2 ReserveField3 ReserveField4 ReserveFieldStr"));
    EXPECT_EQ(tagsOf(written(metaData)),
              words("MetaDataId MetaDataType RefType RefId PruneFlags MetaData DbOpMode ReserveField1 "
                    "ReserveField2 ReserveField3 ReserveField4 ReserveFieldStr"));
    EXPECT_EQ(tagsOf(written(map)),
              words("SMVolSnapMapId SMVolumeId SMSnapId MetaDataId GroupId PruneFlags DbOpMode ReserveField1 "
                    "ReserveField2 ReserveField3 ReserveField4 ReserveFieldStr"));
    EXPECT_EQ(tagsOf(written(host)),
              words("ControlHostId SnapShotEngineId SMHostPortNumber SMHostFlags SMHostStatus SMHostOption "
                    "SourceId SnapVendorName SMArrayId SMHostIP SMHostName SMHostUserName SMHostPassword "
                    "SMHostDescription SnapShotEngineName DeviceGroupName ReserveField1 ReserveField2 "
                    "ReserveField3 ReserveField4 ReserveFieldStr"));
    EXPECT_EQ(tagsOf(written(engine)),
              words("SnapShotEngineId SnapVendorName SnapEngineName SnapEngineDLL Version SnapEngineExePath "
                    "Capabilities SnapShotEngineFlags SnapEngineType MountCacheExpiryInterval "
                    "MountStatusUpdateExpiryInterval ReserveField1 ReserveField2 ReserveField3 ReserveField4 "
                    "ReserveFieldStr"));
}

// The writer refuses a value that the reader would take back as something
// else: the stream fails instead of carrying a cut value or extra elements.
TEST(RecordText, WriterRefusesValuesThatWouldNotReadBack)
{
    struct Case {
        const char* name;
        const char* value;
        bool written;
    };
    // A value is judged by how the reader would meet it. On its first line, earlier fields and
    // element tags would be misread. On later lines the reader looks only for closing tags, so the
    // same element tag is harmless there, but a line closing another field or the record is not.
    const Case cases[] = {
        {"plain", "disk full", true},
        {"lines", "a\nb\n\nc\n", true},
        {"tags the reader passes over", "x <NoSuchTag> </SnapJobId> <Reserve>", true},
        {"nested tag on a later line", "a\n<SMVolumeInfo>", true},
        {"own closing tag", "x</ErrorString>y", false},
        {"earlier field on the line", "see <JobId>5</JobId>", false},
        {"nested record on the line", "<SMVolumeInfo>", false},
        {"line that closes another field", "a\n</JobId>\nb", false},
        {"line that closes the record", "a\n</SMVolSnapInfo>\nb", false},
        {"last line closes an earlier field", "a\n</SnapJobId>", false},
        {"own closing tag on a later line", "a\nb</ErrorString>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SMVolSnapInfo job;
        job.setJobId(7);
        SMVolumeInfo volume;
        volume.setSourcePath("/data");
        job.addVolume(volume, true);
        job.setErrorString(c.value);
        // A stream of its own is needed here, since the outcome is in its state.
        std::ostringstream out;
        out << job;
        EXPECT_EQ(!out.fail(), c.written);
        // The indentation must be back at zero after a refusal too, although the writer stops in
        // the middle of the job.
        EXPECT_EQ(getIdent(), "");
        if (!c.written) {
            MM_SMVolSnapInfo xdr = {};
            EXPECT_FALSE(job.fillXDRStruct(xdr));
            // A refused job leaves no text behind in the structure, and freeing the structure
            // afterwards must still work.
            EXPECT_EQ(xdr.Text, nullptr);
            MMMsgSnapWrapper::freeXDRStruct(xdr);
            continue;
        }
        SMVolSnapInfo back;
        std::istringstream in(out.str());
        in >> back;
        EXPECT_EQ(back.getErrorString(), c.value);
        EXPECT_EQ(back.getJobId(), 7);
        EXPECT_EQ(back.numOfVolume(), 1);
    }
}

// A job longer than the pieces the writer hands to the stream, refused at
// its last volume, leaves exactly the text before the refused line; the
// same job with a value that reads back is written whole.
TEST(RecordText, ALongJobRefusedLateKeepsTheTextBeforeTheLine)
{
    // Builds jobs that differ only in the mount path of volume 2999, so their texts are the same
    // up to that line.
    auto job = [](const std::string& a_lastMountPath) {
        SMVolSnapInfo record;
        record.setJobId(3);
        for (int i = 0; i < 3000; ++i) {
            SMVolumeInfo volume;
            volume.setSourcePath("/data/" + std::to_string(i));
            volume.setMountPath(i == 2999 ? a_lastMountPath : "/mnt/" + std::to_string(i));
            record.addVolume(volume, true);
        }
        return record;
    };
    SMVolSnapInfo good = job("/mnt/last");
    std::ostringstream whole;
    whole << good;
    ASSERT_FALSE(whole.fail());
    const std::string text = whole.str();
    // Makes sure that the text is long enough for the writer to have passed on pieces before it
    // meets the refused value.
    ASSERT_GT(text.size(), 1000000u);
    // Finds the line feed before the last mount path and steps over it, which gives the start of
    // that line including its tabs.
    const size_t line = text.rfind('\n', text.find("<MountPath>/mnt/last</MountPath>")) + 1;

    // The second line of this value would close the volume early when read back, so the writer has
    // to refuse it.
    SMVolSnapInfo refused = job("a\n</SMVolumeInfo>\nb");
    std::ostringstream cut;
    cut << refused;
    EXPECT_TRUE(cut.fail());
    // Fields of the last volume that come before MountPath, such as SourcePath, are still there,
    // but nothing of the refused line is, not even its opening tag.
    EXPECT_EQ(cut.str(), text.substr(0, line));
    EXPECT_EQ(getIdent(), "");
}

// A line whose value holds the closing tags of other fields reads up to the
// field's own first closing tag, however many others stand before it.
TEST(RecordText, AValueReadsUpToItsOwnClosingTag)
{
    struct Case {
        const char* line;
        const char* value;
    };
    // In the second case the value ends at the first of two own closing tags, and the c behind it
    // is dropped. In the fourth the only closing tag stands before the opening one and does not
    // count, so the value runs to the end of the line.
    const Case kCases[] = {
        {"<ErrorString>a</JobId>b</ErrorString>", "a</JobId>b"},
        {"<ErrorString>a</ReserveField1></ReserveField2>b</ErrorString>c</ErrorString>",
         "a</ReserveField1></ReserveField2>b"},
        {"<ErrorString>a</ReserveField1></ReserveField2></ReserveField3></ReserveField4></ReserveFieldStr>b"
         "</ErrorString>",
         "a</ReserveField1></ReserveField2></ReserveField3></ReserveField4></ReserveFieldStr>b"},
        {"</ErrorString>x<ErrorString>y", "y"},
        {"\t\t<ErrorString></ErrorString>", ""},
    };
    for (const Case& c : kCases) {
        SMVolSnapInfo job;
        std::istringstream in(std::string("<SMVolSnapInfo>\n") + c.line + "\n</SMVolSnapInfo>\n");
        in >> job;
        EXPECT_EQ(job.getErrorString(), c.value) << c.line;
    }
}
