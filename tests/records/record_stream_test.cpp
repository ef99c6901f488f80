// The record reader takes a line that lies wholly in the stream buffer in
// place and any other through std::getline: whatever the stream buffer, a
// record reads back the same, the stream ends in the same state, and the
// text after the record stays in the stream.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "SMVolSnapInfo.h"
#include "ShapedStreamBufs.h"
#include "TempDir.h"
#include "records/RecordText.h"

namespace {

// What one read leaves behind, in a form that lets reads through different stream buffers be
// compared as a whole.
struct Outcome {
    std::ios_base::iostate state;
    std::string record;  // the record read, written again
    std::string rest;    // what the stream still holds

    bool operator==(const Outcome& a_other) const
    {
        return state == a_other.state && record == a_other.record && rest == a_other.rest;
    }
};

// Lets the test framework print a mismatch. It gives the record's size only, so two records of
// equal length but different content print alike.
std::ostream& operator<<(std::ostream& a_out, const Outcome& a_outcome)
{
    return a_out << "state " << a_outcome.state << ", " << a_outcome.record.size() << " bytes read, rest \""
                 << a_outcome.rest << "\"";
}

// Reads one job and collects the result. The state is saved before clear() wipes it, the record is
// compared by writing it out again, and the iterators then drain the stream buffer byte by byte,
// white space included.
Outcome readJob(std::istream& a_in)
{
    SMVolSnapInfo job;
    a_in >> job;
    Outcome out{a_in.rdstate(), {}, {}};
    std::ostringstream again;
    again << job;
    out.record = again.str();
    a_in.clear();
    out.rest.assign(std::istreambuf_iterator<char>(a_in), std::istreambuf_iterator<char>());
    return out;
}

SMVolSnapInfo makeJob(int a_volumes)
{
    SMVolSnapInfo job;
    job.setJobId(41);
    // A text with a line feed spreads over several lines of the record, which the reader has to
    // join again; the mount options below add an empty line in the middle.
    job.setErrorString("two\nlines");
    for (int i = 0; i < a_volumes; ++i) {
        SMVolumeInfo volume;
        volume.setSourcePath("/data/volume" + std::to_string(i));
        volume.setMountOptions("ro,\n\nnoatime");
        // Needs more than 32 bits from the second volume on: i = 1 gives 2^40.
        volume.setVolumeFlagsEx(static_cast<long>(i) << 40);
        const int volumeId = job.addVolume(volume, true);
        SMSnapInfo snap;
        snap.setSnapDevice("/dev/sd" + std::to_string(i));
        const int snapId = job.addSnap(snap, true);
        SMMetaDataInfo metaData;
        metaData.setRefId(volumeId);
        metaData.setMetaData("<metatype>lvm</metatype>");
        job.addMetaData(metaData, true);
        SMVolSnapMapInfo map;
        map.setSMVolumeId(volumeId);
        map.setSMSnapId(snapId);
        job.addVolSnapMap(map, true);
    }
    return job;
}

std::string written(SMVolSnapInfo& a_job)
{
    std::ostringstream out;
    out << a_job;
    return out.str();
}

}  // namespace

TEST(RecordStream, AnyStreamBufferReadsTheSame)
{
    SMVolSnapInfo job = makeJob(3);
    const std::string text = written(job);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case kCases[] = {
        {"a job and more text", text + "after\nthe record\n"},
        {"a job alone", text},
        {"a job whose last line has no line feed", text.substr(0, text.size() - 1)},
        {"a job without its closing line", text.substr(0, text.rfind("</SMVolSnapInfo>"))},
        {"a value left open", "<JobId>3</JobId>\n<ErrorString>open\nstill open\n"},
        {"a value closed after lines", "<ErrorString>a\n\n b</ErrorString>\n</SMVolSnapInfo>\nx"},
        {"carriage returns", "<JobId>3</JobId>\r\n</SMVolSnapInfo>\r\nnext\r\n"},
        {"no line at all", ""},
        {"a line feed only", "\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A string stream holds the complete text in its buffer; its outcome is the measure for
        // the other buffers reading the same case.
        std::istringstream whole(c.text);
        const Outcome want = readJob(whole);
        // Windows shorter than a line send the reader through std::getline; larger ones can hold
        // some lines whole and cut others at a window's edge.
        for (size_t window : {1, 2, 3, 7, 16, 61, 4096}) {
            WindowStreamBuf buf(c.text, window);
            std::istream in(&buf);
            EXPECT_EQ(readJob(in), want) << "window " << window;
        }
        UnbufferedStreamBuf unbuffered(c.text);
        std::istream in(&unbuffered);
        EXPECT_EQ(readJob(in), want) << "no get area";

        // Formatted and line input flush a tied stream first, so a tie must not change what is
        // read.
        std::istringstream tied(c.text);
        std::ostringstream other;
        tied.tie(&other);
        EXPECT_EQ(readJob(tied), want) << "tied";
    }
    // The comparisons above would also pass if every buffer gave the same wrong result, so this
    // read is held against known values.
    std::istringstream in(text + "after\n");
    const Outcome got = readJob(in);
    EXPECT_EQ(got.state, std::ios_base::goodbit);
    EXPECT_EQ(got.record, text);
    EXPECT_EQ(got.rest, "after\n");
}

TEST(RecordStream, FileLargerThanItsBuffer)
{
    SMVolSnapInfo job = makeJob(300);
    const std::string text = written(job);
    // Guards the test's premise: a much shorter record might fit into the file stream's buffer,
    // and then no line would cross its end.
    ASSERT_GT(text.size(), 256u * 1024);
    TempDir dir;
    const std::string path = dir.file("job");
    {
        // The block closes the file, and so flushes it, before it is opened for reading.
        std::ofstream out(path, std::ios::binary);
        out << text << "after\n";
    }
    std::ifstream in(path, std::ios::binary);
    const Outcome got = readJob(in);
    EXPECT_EQ(got.state, std::ios_base::goodbit);
    EXPECT_EQ(got.record, text);
    EXPECT_EQ(got.rest, "after\n");
}

namespace {

// A record whose field refuses one value by throwing, as a value that
// cannot be stored (memory runs out) shows to the reader.
struct Refusing {
    std::string first;
    std::string second;
};

const kxrecords::FieldDef<Refusing> kRefusingFields[] = {
    {"First", kxrecords::FieldKind::Text, nullptr, nullptr, [](const Refusing& r) { return r.first; },
     [](Refusing& r, std::string&& v) {
         // Throws before the assignment, so the field keeps its old value.
         if (v == "refused")
             throw std::runtime_error("refused");
         r.first = std::move(v);
     },
     false},
    {"Second", kxrecords::FieldKind::Text, nullptr, nullptr, [](const Refusing& r) { return r.second; },
     [](Refusing& r, std::string&& v) { r.second = std::move(v); }, false},
};

// What the stream still holds after the read threw.
std::string restAfterThrow(std::istream& a_in)
{
    static const kxrecords::RecordText<Refusing> text("Refusing", kRefusingFields);
    Refusing record;
    EXPECT_THROW(kxrecords::readRecord(a_in, record, text), std::runtime_error);
    a_in.clear();
    return std::string(std::istreambuf_iterator<char>(a_in), std::istreambuf_iterator<char>());
}

}  // namespace

// A value the record refuses by throwing leaves the stream after that
// value's line, as std::getline took it, whatever the stream buffer.
TEST(RecordStream, AThrowingValueLeavesTheStreamAfterItsLine)
{
    const std::string text = "<Refusing>\n\t<First>refused</First>\n\t<Second>kept</Second>\n</Refusing>\n";
    // The refused value sits on the second line, so the next read must start at the third; none of
    // that line may be consumed.
    const std::string after = "\t<Second>kept</Second>\n</Refusing>\n";
    std::istringstream whole(text);
    EXPECT_EQ(restAfterThrow(whole), after) << "in place";
    // Each line of this text is longer than five bytes, so none lies wholly in the window.
    WindowStreamBuf window(text, 5);
    std::istream windowIn(&window);
    EXPECT_EQ(restAfterThrow(windowIn), after) << "through std::getline";
}
