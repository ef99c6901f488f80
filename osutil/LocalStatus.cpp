#include "LocalStatus.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CRoDirectory.h"
#include "CRoFile.h"
#include "CRoPath.h"
#include "CRoUTFOSAPI.h"
#include "FXNamedMutex.h"
#include "KXPlatformInfo.h"
#include "KxException.h"
#include "MMS2BaseError.h"
#include "SRoDirEntry.h"
#include "auto_lock.h"
#include "osutil/LocalStatusKey.h"

namespace {

constexpr const char* kSetInt = "bool KXSO::LocalStatus::set(KXSO::LocalStatus::Item_t, int, int)";
constexpr const char* kGetInt = "int KXSO::LocalStatus::get(KXSO::LocalStatus::Item_t, int)";
constexpr const char* kSetText = "bool KXSO::LocalStatus::set(KXSO::LocalStatus::Item_t, int, int, const char*)";
constexpr const char* kGetText = "int KXSO::LocalStatus::get(KXSO::LocalStatus::Item_t, int, int, int, char*)";

constexpr const char* kHomeSection = "Pellam/";
constexpr const char* kHomeKey = "dHOME";
// One host-wide lock for the whole store: its operations are a few file calls.
constexpr const char* kStoreLock = "KX_SnapStatus";
constexpr mode_t kFileMode = 0660;
constexpr size_t kReadPiece = 1023;

[[noreturn]] void fail(const char* a_function, const CRoError& a_error)
{
    throw KxException(a_function, a_error.AsString(), __FILE__, __LINE__, a_error.GetErrorCode());
}

void check(const char* a_function, const CRoError& a_error)
{
    if (a_error.IsError())
        fail(a_function, a_error);
}

// The names of the entries of a_directory that match a_pattern.
std::vector<std::string> list(const char* a_function, const std::string& a_directory, const char* a_pattern)
{
    CRoDirectory directory;
    check(a_function, directory.Open(a_directory.c_str(), a_pattern));
    std::vector<std::string> names;
    for (;;) {
        SRoDirEntry entry;
        bool done = false;
        check(a_function, directory.Read(entry, done));
        if (done)
            break;
        names.push_back(entry.m_name.str());
    }
    return names;
}

std::string slotName(int a_slot) { return "V" + std::to_string(a_slot); }

} // namespace

std::string KXSO::getKey(LocalStatus::Item_t a_kind, int a_id, const char* a_function)
{
    KXPlatformInfo info;
    std::string home;
    // Without a home the tree would land at the root of the file system.
    if (!info.getString(kHomeSection, kHomeKey, home) || home.empty())
        throw KxException(a_function,
                          std::string("No home directory is configured (\"") + kHomeKey + "\" of section \"" +
                              kHomeSection + "\"): the local status store cannot be used",
                          __FILE__, __LINE__, MMS2BaseError::kServiceNotConfigured);
    return home + "/KX_SnapStatus/" + std::to_string(static_cast<int>(a_kind)) + "/" + std::to_string(a_id) + "/";
}

bool KXSO::LocalStatus::set(Item_t a_kind, int a_id, int a_value)
{
    std::string key = getKey(a_kind, a_id, kSetInt);
    FXNamedMutex mutex(kStoreLock);
    auto_lock lock(&mutex);
    if (a_value < 0) {
        if (!CRoPath::IsDirectory(key.c_str()))
            return true;
        return !CRoDirectory::Remove(key.c_str()).IsError();
    }
    if (!CRoPath::IsDirectory(key.c_str()))
        check(kSetInt, CRoDirectory::Create(key.c_str()));

    // The new value exists before the old ones go, so a crash in between
    // leaves a value rather than none.
    std::string wanted = "S" + std::to_string(a_value);
    check(kSetInt, CRoUTFOSAPI::creat((key + wanted).c_str(), kFileMode));
    for (const std::string& name : list(kSetInt, key, "S*"))
        if (name != wanted)
            CRoUTFOSAPI::unlink((key + name).c_str());
    return true;
}

int KXSO::LocalStatus::get(Item_t a_kind, int a_id)
{
    std::string key = getKey(a_kind, a_id, kGetInt);
    FXNamedMutex mutex(kStoreLock);
    auto_lock lock(&mutex);
    if (!CRoPath::IsDirectory(key.c_str()))
        return 0;
    int result = 0;
    for (const std::string& name : list(kGetInt, key, "S*")) {
        int value = 0;
        if (std::sscanf(name.c_str(), "S%d", &value) == 1)
            result = value;
    }
    return result;
}

bool KXSO::LocalStatus::set(Item_t a_kind, int a_id, int a_slot, const char* a_text)
{
    std::string key = getKey(a_kind, a_id, kSetText);
    FXNamedMutex mutex(kStoreLock);
    auto_lock lock(&mutex);
    if (!CRoPath::IsDirectory(key.c_str()))
        check(kSetText, CRoDirectory::Create(key.c_str()));
    std::string path = key + slotName(a_slot);
    if (!a_text || !*a_text) {
        CRoUTFOSAPI::unlink(path.c_str());
        return true;
    }
    CRoFile file;
    check(kSetText, file.Open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, kFileMode));
    check(kSetText, file.Write(a_text, std::strlen(a_text)));
    file.Close();
    return true;
}

int KXSO::LocalStatus::get(Item_t a_kind, int a_id, int a_slot, int a_bufferLength, char* a_buffer)
{
    if (!a_buffer || a_bufferLength <= 0)
        return 0;
    a_buffer[0] = '\0';
    std::string key = getKey(a_kind, a_id, kGetText);
    FXNamedMutex mutex(kStoreLock);
    auto_lock lock(&mutex);
    std::string path = key + slotName(a_slot);
    if (!CRoPath::IsFile(path.c_str()))
        return 0;

    CRoFile file;
    check(kGetText, file.Open(path.c_str(), O_RDONLY));
    struct stat status;
    check(kGetText, file.Stat(status));
    if (status.st_size >= a_bufferLength)
        return static_cast<int>(status.st_size);

    // Never more than the buffer holds, even if the file grew meanwhile.
    size_t room = static_cast<size_t>(a_bufferLength) - 1;
    size_t used = 0;
    char piece[kReadPiece + 1];
    for (;;) {
        size_t got = 0;
        check(kGetText, file.Read(piece, kReadPiece, got));
        if (got == 0)
            break;
        size_t take = std::min(got, room - used);
        std::memcpy(a_buffer + used, piece, take);
        used += take;
        if (used == room)
            break;
    }
    a_buffer[used] = '\0';
    file.Close();
    return 0;
}
