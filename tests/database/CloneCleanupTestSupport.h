#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FakeAccountDatabase.h"
#include "KXPassword.h"
#include "MemoryConfigStore.h"
#include "SMMetaDataInfo.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"
#include "platform/services/CloneMessages.h"

// Settings of a clean-up test: a private temporary folder ("tmp" in dir), the
// product's folder ("product" in dir, not made) and a password key of the
// test's own.
struct CleanupSettings {
    CleanupSettings()
    {
        std::filesystem::create_directories(dir.file("tmp"));
        ::chmod(dir.file("tmp").c_str(), 0755);  // no one else may write it, whatever the umask
        config.set("Platform", "dTempDirectory", dir.file("tmp"));
        config.set("Platform", "dInstallDirectory", dir.file("product"));
        std::ofstream(dir.file("key")) << "clone clean-up test key\n";
        ::chmod(dir.file("key").c_str(), 0600);
        config.set("Platform", "sPasswordKeyFile", dir.file("key"));
    }

    // The password as the central server stores it.
    std::string seal(const char* a_plain)
    {
        char area[2048] = {};
        unsigned long length = sizeof(area);
        KXPassword cipher(0);
        EXPECT_TRUE(cipher.encrypt(a_plain, area, &length));
        return area;
    }

    TempDir dir;
    MemoryConfigStore config;
};

// A job record carrying the given metadata texts, each (type, text).
inline SMVolSnapInfo cloneRecord(const std::vector<std::pair<int, std::string>>& a_metaData, int a_jobId = 4711)
{
    SMVolSnapInfo record;
    record.setJobId(a_jobId);
    for (const auto& [type, text] : a_metaData) {
        SMMetaDataInfo entry;
        entry.setMetaDataType(type);
        entry.setMetaData(text);
        record.addMetaData(entry, true);
    }
    return record;
}

inline SMVolSnapInfo cloneRecord(const std::string& a_appInfo) { return cloneRecord({{38, a_appInfo}}); }

// The clean-up options of a database clone, as the central server sends them.
struct DbOptions {
    DbOptions(std::string a_logDir = "", std::string a_dataDir = "", std::string a_binDir = "",
              std::string a_socketPath = "", std::string a_userName = "", std::string a_sealedPassword = "")
        : logDir(std::move(a_logDir)), dataDir(std::move(a_dataDir)), binDir(std::move(a_binDir)),
          socketPath(std::move(a_socketPath)), userName(std::move(a_userName)),
          sealedPassword(std::move(a_sealedPassword))
    {
    }

    std::string logDir, dataDir, binDir, socketPath, userName, sealedPassword, hanaSid, tenantName, cleanupPath1,
        cleanupPath2;

    std::string text() const
    {
        Vek::CloneCleanUpOptions options;
        using O = Vek::CloneCleanUpOptions;
        const std::pair<const CNFieldKey*, const std::string*> kFields[] = {
            {&O::kLogDir, &logDir},           {&O::kDataDir, &dataDir},       {&O::kBinDir, &binDir},
            {&O::kSocketPath, &socketPath},   {&O::kUserName, &userName},     {&O::kHanaSid, &hanaSid},
            {&O::kTenantName, &tenantName},   {&O::kCleanupPath1, &cleanupPath1},
            {&O::kCleanupPath2, &cleanupPath2}};
        for (const auto& [key, value] : kFields)
            if (!value->empty())
                options.set(*key, *value);
        if (!sealedPassword.empty())
            options.credential(true)->setpstringobject(O::kPassword.index, O::kPassword.id, O::kPassword.typeHash,
                                                       O::kPassword.fieldHash, pstring(sealedPassword));
        return options.serialize();
    }
};

inline std::string fsOptions(const std::string& a_command)
{
    TMMsg::FSCloneCleanupOptions options;
    const CNFieldKey& key = options.kCleanupCommand;
    options.setstring(key.index, key.id, key.typeHash, key.fieldHash, a_command);
    return options.serialize();
}

// A socket at a_path, as a server leaves it there while it listens (bound,
// nobody answering); false when it cannot be made.
inline bool makeSocket(const std::string& a_path)
{
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (a_path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, a_path.c_str(), a_path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return made;
}

// Runs a_then once, as the check of a clean-up path reads the accounts'
// homes: after the clean-up has read the marks for its data path.
class AtTheCheck : public FakeAccountDatabase {
public:
    explicit AtTheCheck(std::function<void()> a_then) : m_then(std::move(a_then)) {}
    bool homes(std::vector<std::string>& a_homes) override
    {
        if (m_then)
            std::exchange(m_then, nullptr)();
        return FakeAccountDatabase::homes(a_homes);
    }

private:
    std::function<void()> m_then;
};
