#pragma once

#include <cstdint>

#include "platform/services/CNMessageBase.h"

// Where a field of a typed message lives.
struct CNFieldKey {
    int index;
    int id;
    uint32_t typeHash;
    uint32_t fieldHash;
};

namespace Vek {

// Clean-up options of a database on a test clone.
class CloneCleanUpOptions : public CNMessageBase {
public:
    CloneCleanUpOptions() : CNMessageBase(22, 352) {}

    static constexpr uint32_t kTypeHash = 0x16a331d7;
    static constexpr CNFieldKey kLogDir{1, 1, kTypeHash, 0x7f5b00};
    static constexpr CNFieldKey kDataDir{2, 5, kTypeHash, 0x54de3};
    static constexpr CNFieldKey kBinDir{3, 9, kTypeHash, 0xd87ed6};
    static constexpr CNFieldKey kSocketPath{4, 13, kTypeHash, 0x349881};
    static constexpr CNFieldKey kUserName{6, 21, kTypeHash, 0x1afcf6};
    static constexpr CNFieldKey kCredential{7, 25, kTypeHash, 0xc40f86};
    static constexpr CNFieldKey kHanaSid{11, 29, kTypeHash, 0x903557};
    static constexpr CNFieldKey kTenantName{12, 33, kTypeHash, 0x69e6c0};
    static constexpr CNFieldKey kCleanupPath1{15, 45, kTypeHash, 0x9772a9};
    static constexpr CNFieldKey kCleanupPath2{16, 49, kTypeHash, 0xdc55f0};
    // The nested credential message (its kind) and its password field.
    static constexpr int kCredentialGroup = 20;
    static constexpr int kCredentialType = 0;
    static constexpr CNFieldKey kPassword{2, 5, 0x148f63a6, 0x89ba9b};

    std::string get(const CNFieldKey& a_key) const
    {
        return getstring(a_key.index, a_key.id, a_key.typeHash, a_key.fieldHash);
    }
    void set(const CNFieldKey& a_key, const std::string& a_value)
    {
        setstring(a_key.index, a_key.id, a_key.typeHash, a_key.fieldHash, a_value);
    }
    // The credential message, added when a_create is true and it is missing.
    CNMessageBase* credential(bool a_create)
    {
        return getObjectAccessor(a_create, false, kCredential.index, kCredential.id, kCredential.typeHash,
                                 kCredential.fieldHash, kCredentialGroup, kCredentialType);
    }
};

// What a test clone of an Oracle database records about itself.
class OracleTestCloneMetaData : public CNMessageBase {
public:
    OracleTestCloneMetaData() : CNMessageBase(22, 194) {}
};

} // namespace Vek

namespace TMMsg {

// Clean-up options of a file-system application on a test clone.
class FSCloneCleanupOptions : public CNMessageBase {
public:
    FSCloneCleanupOptions() : CNMessageBase(12, 599) {}

    static constexpr CNFieldKey kCleanupCommand{2, 2, 0xc7cb40a, 0x28154};
};

} // namespace TMMsg
