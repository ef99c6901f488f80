/*
 * Turns a snapshot request into a flat byte image and back. The image is a fixed block of
 * kImageSize bytes holding the numbers, followed by three texts, each a 32-bit length and its
 * bytes. write and read must agree on field order and offsets, and numbers keep the host's byte
 * order. The object owns the strings in volSnapInfo and releases them before a read and on
 * destruction.
 */
#include "osutil/RIRIVolSnapOperationReq.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "MMMsgSnapWrapper.h"

namespace {

template <typename T>
void put(std::vector<unsigned char>& a_out, size_t a_offset, T a_value)
{
    // memcpy because the offset need not be aligned for T; the caller ensures the bytes exist.
    std::memcpy(a_out.data() + a_offset, &a_value, sizeof(T));
}

template <typename T>
T get(const std::vector<unsigned char>& a_in, size_t a_offset)
{
    T value;
    std::memcpy(&value, a_in.data() + a_offset, sizeof(T));
    return value;
}

void appendText(std::vector<unsigned char>& a_out, const char* a_text, size_t a_length)
{
    uint32_t length = static_cast<uint32_t>(a_length);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&length);
    a_out.insert(a_out.end(), bytes, bytes + sizeof(length));
    a_out.insert(a_out.end(), a_text, a_text + a_length);
}

bool readText(const std::vector<unsigned char>& a_in, size_t& a_offset, std::string& a_text)
{
    // The offset must not exceed the size, or this unsigned subtraction would wrap; read starts at
    // kImageSize only after checking that.
    if (a_in.size() - a_offset < sizeof(uint32_t))
        return false;
    uint32_t length = get<uint32_t>(a_in, a_offset);
    a_offset += sizeof(uint32_t);
    // Comparing with what remains avoids a sum that could overflow on a huge length.
    if (a_in.size() - a_offset < length)
        return false;
    a_text.assign(reinterpret_cast<const char*>(a_in.data() + a_offset), length);
    a_offset += length;
    return true;
}

char* duplicate(const std::string& a_text)
{
    char* copy = static_cast<char*>(std::malloc(a_text.size() + 1));
    if (copy)
        std::memcpy(copy, a_text.c_str(), a_text.size() + 1);
    return copy;
}

} // namespace

RIRIVolSnapOperationReq::RIRIVolSnapOperationReq() { std::memset(&volSnapInfo, 0, sizeof(volSnapInfo)); }

RIRIVolSnapOperationReq::~RIRIVolSnapOperationReq() { releaseVolSnapInfo(); }

void RIRIVolSnapOperationReq::releaseVolSnapInfo()
{
    MMMsgSnapWrapper::freeXDRStruct(volSnapInfo);
    // Clears the freed pointers, so a second release finds none.
    std::memset(&volSnapInfo, 0, sizeof(volSnapInfo));
}

std::vector<unsigned char> RIRIVolSnapOperationReq::write() const
{
    std::vector<unsigned char> out(kImageSize, 0);
    put<int64_t>(out, kJobIdOffset, jobId);
    const MM_SMVolSnapInfo& v = volSnapInfo;
    // This order is the format: read assigns the same ten positions.
    const int32_t fields[] = {v.numOfVolume, v.numOfSnap,      v.JobId,          v.SnapShotEngineId, v.SnapOpType,
                              v.RequestId,   v.RemoteOp,       v.RemoteOpStatus, v.VmHostId,         v.MountCloneArrayInfo};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i)
        put<int32_t>(out, kVolSnapInfoOffset + i * sizeof(int32_t), fields[i]);
    // With identity "ab" and both texts null, the image is kImageSize + 6 + 4 + 4 bytes.
    appendText(out, requestIdentity.data(), requestIdentity.size());
    appendText(out, v.MountHostName ? v.MountHostName : "", v.MountHostName ? std::strlen(v.MountHostName) : 0);
    appendText(out, v.Text ? v.Text : "", v.Text ? std::strlen(v.Text) : 0);
    return out;
}

bool RIRIVolSnapOperationReq::read(const std::vector<unsigned char>& a_bytes)
{
    releaseVolSnapInfo();
    requestIdentity.clear();
    jobId = 0;
    if (a_bytes.size() < kImageSize)
        return false;
    size_t offset = kImageSize;
    std::string identity, mountHost, text;
    // Leftover bytes are refused too. Fields are filled only after this, so a failed read leaves
    // the request empty.
    if (!readText(a_bytes, offset, identity) || !readText(a_bytes, offset, mountHost) ||
        !readText(a_bytes, offset, text) || offset != a_bytes.size())
        return false;
    jobId = get<int64_t>(a_bytes, kJobIdOffset);
    int32_t fields[10];
    for (size_t i = 0; i < 10; ++i)
        fields[i] = get<int32_t>(a_bytes, kVolSnapInfoOffset + i * sizeof(int32_t));
    MM_SMVolSnapInfo& v = volSnapInfo;
    v.numOfVolume = fields[0];
    v.numOfSnap = fields[1];
    v.JobId = fields[2];
    v.SnapShotEngineId = fields[3];
    v.SnapOpType = fields[4];
    v.RequestId = fields[5];
    v.RemoteOp = fields[6];
    v.RemoteOpStatus = fields[7];
    v.VmHostId = fields[8];
    v.MountCloneArrayInfo = fields[9];
    // A text written as null comes back as an allocated empty string.
    v.MountHostName = duplicate(mountHost);
    v.Text = duplicate(text);
    requestIdentity = identity;
    return true;
}
