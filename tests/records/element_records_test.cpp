/*
 * Checks four record classes by setting fields and reading them back. The control host and engine
 * records are also filled from C transfer structs whose texts are on the heap. Those structs are
 * freed before the records are read, so a record that kept a pointer instead of its own copy would
 * show here.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MMMsgSnapWrapper.h"
#include "SMControlHostInfo.h"
#include "SMSnapInfo.h"
#include "SMSnapShotEngineInfo.h"
#include "SMVolumeInfo.h"

TEST(SnapRecord, InquiryResponsesByPage)
{
    SMSnapInfo s;
    s.newInquiry(0);
    s.newInquiry(0x83);
    EXPECT_EQ(s.getResponse(0), nullptr);

    unsigned char data[255];
    for (int i = 0; i < 255; ++i)
        data[i] = static_cast<unsigned char>(i);
    // The data starts with a zero byte, so a copy that treated it as text would stop at once; the
    // length and memcmp checks cover all 255 bytes.
    s.setInquiry(0x83, data, 255);
    ASSERT_NE(s.getResponse(0x83), nullptr);
    EXPECT_EQ(std::memcmp(s.getResponse(0x83), data, 255), 0);
    EXPECT_EQ(s.getResponseLength(0x83), 255u);

    std::vector<int> flags;
    for (auto it = s.inquiryListBegin(); it != s.inquiryListEnd(); ++it)
        flags.push_back(it->getFlag());
    // Entries keep the order they were added in, and only page 0x83, which was given data, has its
    // flag raised.
    EXPECT_EQ(flags, (std::vector<int>{0, 1}));
}

TEST(VolumeRecord, OriginalSourcePathIsTheTextField)
{
    SMVolumeInfo v;
    v.setOriginalSourcePath("/data");
    EXPECT_EQ(v.getOriginSourcePath(), "/data");
    v.setSMVolumeId(12);
    EXPECT_EQ(v.getMountVolumeId(), 12);
    v.setMountPathFlag(5);
    EXPECT_TRUE(v.getMountPathFlag());
}

TEST(ControlHostRecord, FillsFromTransferFormAndResets)
{
    MM_SMControlHostInfo xdr = {};
    xdr.ControlHostId = 7;
    xdr.SMHostPortNumber = 443;
    xdr.SMArrayId = strdup("array01");
    xdr.SMHostPassword = strdup("cipher");
    xdr.ReserveField4 = -2;

    SMControlHostInfo host;
    host.setSMHostName("stale");
    host = xdr;
    MMMsgSnapWrapper::freeXDRStruct(xdr);
    EXPECT_EQ(xdr.SMArrayId, nullptr);
    EXPECT_EQ(host.getControlHostId(), 7);
    EXPECT_EQ(host.getSMHostPortNumber(), 443);
    EXPECT_EQ(host.getSMArrayId(), "array01");
    EXPECT_EQ(host.getSMHostPassword(), "cipher");
    EXPECT_EQ(host.getSMHostName(), "");   // an absent text is empty
    EXPECT_EQ(host.getReserveField4(), -2);

    std::string details;
    host.getInputDetails(0x3, details);
    EXPECT_EQ(details, "ControlHostId[7] ArrayId[array01]");

    host.reset();
    EXPECT_EQ(host.getControlHostId(), 0);
    EXPECT_EQ(host.getSMArrayId(), "");
}

TEST(EngineRecord, TransferCapabilitiesStayInTheLowHalf)
{
    MM_SMSnapShotEngineInfo xdr = {};
    xdr.SnapShotEngineId = 15;
    xdr.SnapEngineDLL = strdup("libddr.so");
    // This value does not fit a positive int, so the field goes negative. Widened with its sign it
    // would fill the upper half of a 64-bit long; the expected 0x90000000L shows that half stays
    // clear.
    xdr.Capabilities = static_cast<int>(0x90000000u);
    SMSnapShotEngineInfo engine(xdr);
    MMMsgSnapWrapper::freeXDRStruct(xdr);
    EXPECT_EQ(engine.getSnapShotEngineId(), 15);
    EXPECT_EQ(engine.getSnapEngineDLL(), "libddr.so");
    EXPECT_EQ(engine.getCapabilitiesEx(), 0x90000000L);
    EXPECT_EQ(engine.getSnapVendorName(), "");
}
