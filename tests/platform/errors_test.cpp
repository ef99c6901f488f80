/*
 * Checks how product and operating system errors are built, copied and printed, and that the
 * catalogue covers the codes used in the sources. A CRoError holds its code, text and code
 * locations in a detail that copies share, while a KxException carries its parts itself. The last
 * test reads the library's source tree from disk, picks out numbers that look like product codes
 * and asks the catalogue for each one's text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CRoError.h"
#include "FXErrorUtil.h"
#include "KxException.h"
#include "MMS2BaseError.h"

TEST(CRoError, ProductErrorCarriesCodeTextAndLocations)
{
    CRoError error = FXErrorUtil::ErrorMM(FXCodeLocation("KXSnapOSUtil", "bool f()", 12), 60607,
                                          "Volume (%d)in the list", 4);
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(error.GetErrorCode(), 60607);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 60607);
    EXPECT_TRUE(FXErrorUtil::IsMM(error, 60607));
    EXPECT_FALSE(FXErrorUtil::IsMM(error, 60608));
    EXPECT_EQ(error.AsString(), "Volume (4)in the list");
    EXPECT_EQ(error.AsString(eErrorOutputMessage), "Volume (4)in the list");

    CRoError kept;
    kept = error;
    // The location is pushed on the copy and counted on the first error: one from its creation and
    // one from here make two.
    kept.Push(FXCodeLocation("KXSnapEngine", "bool g()", 30));
    // Copies share one detail, as the platform's error value does.
    EXPECT_EQ(error.detail()->m_locations.size(), 2u);
    EXPECT_NE(error.AsString(eErrorOutputFull).find("bool g() (KXSnapEngine:30)"), std::string::npos);
}

TEST(CRoError, PushOnSuccessStaysSuccess)
{
    CRoError ok = CRoError::Success();
    // A push on success creates no detail, so a caller may add its location without first asking
    // whether there was an error.
    ok.Push(FXCodeLocation("a", "b", 1));
    EXPECT_FALSE(ok.IsError());
    EXPECT_FALSE(ok.detail());
}

TEST(CRoError, CatalogueGivesTextOfCodeWithoutFormat)
{
    // Without a format the text is taken from the catalogue by the code.
    CRoError error = FXErrorUtil::ErrorMM(FXCodeLocation("s", "f", 1), MMS2BaseError::kServiceNotConfigured);
    EXPECT_EQ(error.AsString(), MMS2BaseError::getText(MMS2BaseError::kServiceNotConfigured));
    EXPECT_EQ(MMS2BaseError::getText(1), nullptr);
}

TEST(CRoError, OperatingSystemErrorIsNegativeErrno)
{
    CRoError error = FXErrorUtil::ErrorOS(FXCodeLocation("s", "f", 1), 2, "No such file");
    EXPECT_TRUE(error.IsError());
    // The sign tells the two kinds apart: errno 2 is kept as -2, product codes stay positive, and
    // GetMM gives 0 for a system error.
    EXPECT_EQ(error.GetErrorCode(), -2);
    EXPECT_EQ(FXErrorUtil::GetMM(error), 0);
}

TEST(KxException, KeepsItsPartsAndFormats)
{
    KxException e("void f()", "it broke", "File.cpp", 7, 60607);
    EXPECT_EQ(e.getFunction(), "void f()");
    EXPECT_EQ(e.getMessage(), "it broke");
    EXPECT_EQ(e.getErrno(), 60607);
    EXPECT_EQ(e.getLine(), 7);
    EXPECT_STREQ(e.what(), "void f(): it broke [60607] (File.cpp:7)");
}

namespace {

// The five-digit numbers 60000 to 62999 standing alone in a source text.
std::vector<int> productCodesIn(const std::string& a_text)
{
    // Letters, digits and the underscore join a number to a name. The cast is needed because
    // isalnum is undefined for negative char values, which bytes beyond ASCII can be.
    auto word = [](char a_c) { return std::isalnum(static_cast<unsigned char>(a_c)) || a_c == '_'; };
    std::vector<int> out;
    size_t i = 0;
    while (i < a_text.size()) {
        if (!std::isdigit(static_cast<unsigned char>(a_text[i])) || (i > 0 && word(a_text[i - 1]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < a_text.size() && std::isdigit(static_cast<unsigned char>(a_text[end])))
            ++end;
        // For example, 60207 followed by a comma is taken, while 63000 fails on its second digit,
        // 602071 on its length and 60207u on the letter behind it.
        if (end - i == 5 && (end == a_text.size() || !word(a_text[end])) && a_text[i] == '6' && a_text[i + 1] <= '2')
            out.push_back(std::stoi(a_text.substr(i, 5)));
        i = end;
    }
    return out;
}

} // namespace

// Every product code the library's sources name has a text in the catalogue,
// so no failure reaches a record or a log line without one. Codes the
// library only reads from a central server's answer are listed here.
TEST(MMS2BaseError, EveryCodeInTheSourcesHasACatalogueText)
{
    // These two would otherwise be reported, as the scan cannot tell a code that is read from one
    // that is raised.
    const std::set<int> onlyRead = {60207, 60355};
    const std::filesystem::path root = std::filesystem::path(KXSNAP_TEST_DATA_DIR).parent_path();
    std::map<int, std::string> missing;
    size_t files = 0;
    for (const char* folder : {"records", "osutil", "engineinfo", "engine", "mediahandler", "client", "unix", "linux",
                               "database", "variants", "virt", "localconfig", "platform", "include"}) {
        if (!std::filesystem::is_directory(root / folder))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h")
                continue;
            ++files;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (int value : productCodesIn(text)) {
                const char* known = MMS2BaseError::getText(value);
                // An empty text counts as missing, just like an unknown code. emplace keeps the
                // first file found for a code, so each code is reported once.
                if (!onlyRead.count(value) && (!known || !*known))
                    missing.emplace(value, entry.path().lexically_relative(root).string());
            }
        }
    }
    // Folders that do not exist are skipped silently, so with a wrong root the scan would find
    // nothing and pass; this count prevents that.
    EXPECT_GT(files, 100u);
    // ADD_FAILURE does not end the test, so one run lists all the missing codes.
    for (const auto& [value, file] : missing)
        ADD_FAILURE() << value << " (in " << file << ") has no catalogue text";
}
