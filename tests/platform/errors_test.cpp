#include <gtest/gtest.h>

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
    kept.Push(FXCodeLocation("KXSnapEngine", "bool g()", 30));
    // Copies share one detail, as the platform's error value does.
    EXPECT_EQ(error.detail()->m_locations.size(), 2u);
    EXPECT_NE(error.AsString(eErrorOutputFull).find("bool g() (KXSnapEngine:30)"), std::string::npos);
}

TEST(CRoError, PushOnSuccessStaysSuccess)
{
    CRoError ok = CRoError::Success();
    ok.Push(FXCodeLocation("a", "b", 1));
    EXPECT_FALSE(ok.IsError());
    EXPECT_FALSE(ok.detail());
}

TEST(CRoError, CatalogueGivesTextOfCodeWithoutFormat)
{
    CRoError error = FXErrorUtil::ErrorMM(FXCodeLocation("s", "f", 1), MMS2BaseError::kServiceNotConfigured);
    EXPECT_EQ(error.AsString(), MMS2BaseError::getText(MMS2BaseError::kServiceNotConfigured));
    EXPECT_EQ(MMS2BaseError::getText(1), nullptr);
}

TEST(CRoError, OperatingSystemErrorIsNegativeErrno)
{
    CRoError error = FXErrorUtil::ErrorOS(FXCodeLocation("s", "f", 1), 2, "No such file");
    EXPECT_TRUE(error.IsError());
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
