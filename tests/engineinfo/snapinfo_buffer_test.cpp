/*
 * Checks how the text getters of KXSOSnapInfo fill a buffer that the caller owns. A getter returns
 * 0 when the text and its terminating null fit, and 2 when the buffer is null or too small; with a
 * 2 the length comes back as the size needed, so a caller can ask first and allocate afterwards.
 * Tables of closures run getters with different parameters through the same steps on a job built
 * by jobWithValues(). Further tests cover 32-bit lengths, a text longer than a short can count,
 * and a negative length.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CaptureLog.h"
#include "KXSOSnapInfo.h"
#include "SnapJob.h"

namespace {

// Every text getter with a short length answers the same three cases.
struct Getter {
    const char* name;
    // The closure fixes the type, reference and index arguments, so one loop can drive getters
    // whose parameters differ.
    std::function<int(KXSOSnapInfo&, char*, short&)> call;
    // Expected text without its terminating null, so the size a getter asks for is value.size() +
    // 1.
    std::string value;
};

std::vector<Getter> shortGetters()
{
    return {
        {"getSourceDevice", [](KXSOSnapInfo& s, char* b, short& l) { return s.getSourceDevice(b, l); }, "/dev/sdb"},
        {"getSnapDevice", [](KXSOSnapInfo& s, char* b, short& l) { return s.getSnapDevice(b, l); }, "/dev/sdc"},
        {"getShadowCopyId", [](KXSOSnapInfo& s, char* b, short& l) { return s.getShadowCopyId(b, l); }, "shadow-1"},
        {"getMountHostName", [](KXSOSnapInfo& s, char* b, short& l) { return s.getMountHostName(b, l); }, "mounter"},
        {"getMetaData", [](KXSOSnapInfo& s, char* b, short& l) { return s.getMetaData(60, b, l); }, "meta text"},
        {"getMetaDataEx",
         [](KXSOSnapInfo& s, char* b, short& l) { return s.getMetaDataEx(2, 60, 7, b, l, 0); }, "meta text"},
        {"getValueString", [](KXSOSnapInfo& s, char* b, short& l) { return s.getValueString(10, b, l); },
         "//filer1:/vol"},
        {"getHostIdentifier", [](KXSOSnapInfo& s, char* b, short& l) { return s.getHostIdentifier(b, l); }, "filer1"},
        {"getSnapUUID", [](KXSOSnapInfo& s, char* b, short& l) { return s.getSnapUUID(b, l); }, "SP_5_812_7"},
    };
}

// The expected "//filer1:/vol" and "filer1" are not set here but rest on SnapJob::basic(), and
// getSnapUUID makes "SP_5_812_7" itself on first use.
SMVolSnapInfo jobWithValues()
{
    SMVolSnapInfo job = SnapJob::basic();
    SMSnapInfo& snap = SnapJob::snapOf(job, 7);
    snap.setSnapSourceDevice("/dev/sdb");
    snap.setSnapDevice("/dev/sdc");
    snap.setShadowCopyId("shadow-1");
    job.setMountHostName("mounter");
    // The arguments are entry id, reference type, reference id, metadata type and text, so this is
    // the entry that getMetaDataEx(2, 60, 7, ...) reads.
    job.addMetaData(SnapJob::metaData(1, 2, 7, 60, "meta text"), false);
    return job;
}

} // namespace

TEST(SnapInfoCallerBuffer, NullExactAndOneMore)
{
    CaptureLog log;
    for (const Getter& g : shortGetters()) {
        // A getter may write to the job, as getSnapUUID does with its default identifier, so each
        // round gets a fresh one.
        SMVolSnapInfo job = jobWithValues();
        KXSOSnapInfo info(job, 7, EvEvent(812));
        const short n = static_cast<short>(g.value.size());

        // A length of 50 would be enough for these texts, yet a null buffer still gives 2 and the
        // size needed: 9 for the 8 characters of "/dev/sdb".
        short len = 50;
        EXPECT_EQ(g.call(info, nullptr, len), 2) << g.name << ": null buffer";
        EXPECT_EQ(len, n + 1) << g.name;

        std::string exact(static_cast<size_t>(n), 'x');
        // The call above left n + 1 in len. Without this reset the getter would be told of one
        // byte more than the string holds and would write past it.
        len = n;
        EXPECT_EQ(g.call(info, &exact[0], len), 2) << g.name << ": exact length";
        EXPECT_EQ(len, n + 1) << g.name;
        EXPECT_EQ(exact, std::string(static_cast<size_t>(n), '\0')) << g.name << ": zeroed, nothing copied";

        std::string roomy(static_cast<size_t>(n) + 1, 'x');
        len = static_cast<short>(n + 1);
        EXPECT_EQ(g.call(info, &roomy[0], len), 0) << g.name << ": one more";
        EXPECT_EQ(len, n + 1) << g.name << ": length unchanged";
        EXPECT_EQ(roomy, g.value + '\0') << g.name;
    }
}

TEST(SnapInfoCallerBuffer, ThirtyTwoBitLengths)
{
    SMVolSnapInfo job = jobWithValues();
    // This entry has reference type 4 and id 0. getClientIQN takes no key, and its 28 characters
    // make it ask for 29.
    job.addMetaData(SnapJob::metaData(2, 4, 0, 113, "iqn.1994-05.com.example:host"), false);
    KXSOSnapInfo info(job, 7, EvEvent(812));
    using Call = std::function<int(char*, unsigned&)>;
    struct Case {
        const char* name;
        Call call;
        std::string value;
    };
    const Case kCases[] = {
        {"getMetaDataExBuf32", [&](char* b, unsigned& l) { return info.getMetaDataExBuf32(2, 60, 7, b, l, 0); },
         "meta text"},
        {"getMetaDataBuf32", [&](char* b, unsigned& l) { return info.getMetaDataBuf32(60, b, l); }, "meta text"},
        {"getClientIQN", [&](char* b, unsigned& l) { return info.getClientIQN(b, l); },
         "iqn.1994-05.com.example:host"},
    };
    for (const auto& c : kCases) {
        const unsigned n = static_cast<unsigned>(c.value.size());
        unsigned len = 50;
        EXPECT_EQ(c.call(nullptr, len), 2) << c.name;
        EXPECT_EQ(len, n + 1) << c.name;
        std::string exact(n, 'x');
        len = n;
        EXPECT_EQ(c.call(&exact[0], len), 2) << c.name;
        EXPECT_EQ(len, n + 1) << c.name;
        std::string roomy(n + 1, 'x');
        len = n + 1;
        EXPECT_EQ(c.call(&roomy[0], len), 0) << c.name;
        EXPECT_EQ(roomy, c.value + '\0') << c.name;
    }
}

TEST(SnapInfoCallerBuffer, TextTooLongForShortLengthIsRefusedSaturated)
{
    SMVolSnapInfo job = SnapJob::basic();
    // With its null this text needs 40001 bytes, more than a short can hold, so the reported size
    // stops at 32767.
    SnapJob::snapOf(job, 7).setSnapDevice(std::string(40000, 'd'));
    KXSOSnapInfo info(job, 7, EvEvent(812));

    short len = 0;
    EXPECT_EQ(info.getSnapDevice(nullptr, len), 2);
    EXPECT_EQ(len, 32767);

    // Even the largest buffer a short can describe is refused, and nothing
    // beyond it is written.
    std::vector<char> buffer(32767 + 16, 'x');
    len = 32767;
    EXPECT_EQ(info.getSnapDevice(buffer.data(), len), 2);
    EXPECT_EQ(len, 32767);
    EXPECT_EQ(std::string(buffer.begin() + 32767, buffer.end()), std::string(16, 'x'));

    // The string form has no length to overflow and returns the whole text.
    std::string out;
    EXPECT_TRUE(info.getSnapDevicev2(out));
    EXPECT_EQ(out.size(), 40000u);
}

TEST(SnapInfoCallerBuffer, NegativeLengthCountsAsTooSmall)
{
    SMVolSnapInfo job = jobWithValues();
    KXSOSnapInfo info(job, 7, EvEvent(812));
    char buffer[4] = {'x', 'x', 'x', 'x'};
    short len = -5;
    EXPECT_EQ(info.getShadowCopyId(buffer, len), 2);
    EXPECT_EQ(len, 9);
    // The exact-length case zeroes the buffer, but a negative length gives no size to clear, so
    // the bytes stay as they were.
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
}
